// Cost of the card devices on the paths the board runs most often.
#include <benchmark/benchmark.h>

#include "../vpc/opl.h"
#include "../vpc/sb_dsp.h"
#include "../vpc/sb_mixer.h"

#include <string>

namespace {

struct NullIrq : vpc::IrqLine {
    void set(bool) override {}
};

struct EndlessDma : vpc::DmaChannel {
    std::uint8_t value = 0;
    bool transfer(vpc::ns_t, std::uint8_t& byte, bool& terminal) override {
        byte = value++;
        terminal = false;
        return true;
    }
};

// The board brings every device up to date before each port access.
void BM_IdleAdvance(benchmark::State& state) {
    NullIrq irq;
    EndlessDma dma;
    vpc::AudioSink sink;
    vpc::SbDsp dsp(vpc::SbDsp::Model::sb16, irq, dma, sink);
    vpc::Opl opl(vpc::Opl::Model::opl3, 0, sink);
    vpc::ns_t now = 0;
    for (auto _ : state) {
        now += 1000;
        dsp.advance(now);
        opl.advance(now);
        benchmark::DoNotOptimize(dsp.next_event());
        benchmark::DoNotOptimize(opl.next_event());
    }
}
BENCHMARK(BM_IdleAdvance);

// One 4096-byte block at 21739 Hz, fetched one sample at a time.  The DSP
// is reset first and every command byte waits for the DSP to be ready, as
// a driver does; each iteration checks that the block fetched its 4096
// bytes (an idle DSP, or command bytes lost while it is busy, would leave
// an empty loop) and that no command byte was lost.
void BM_DspBlock(benchmark::State& state) {
    constexpr std::uint64_t kBlock = 4096;
    NullIrq irq;
    EndlessDma dma;
    vpc::AudioSink sink;
    vpc::SbDsp dsp(vpc::SbDsp::Model::sbpro2, irq, dma, sink);
    vpc::ns_t now = 0;
    auto pass = [&](vpc::ns_t d) {
        now += d;
        dsp.advance(now);
    };
    auto command = [&](std::uint8_t b) {
        for (int i = 0; i < 1000 && dsp.busy_at(now); ++i) pass(1000);
        dsp.write(vpc::SbDsp::kWritePort, b);
    };
    dsp.write(vpc::SbDsp::kResetPort, 1);
    pass(10000);
    dsp.write(vpc::SbDsp::kResetPort, 0);
    for (int i = 0; i < 1000 && !(dsp.read(vpc::SbDsp::kReadStatusPort) & vpc::SbDsp::kStatusBit); ++i) pass(10000);
    if (dsp.read(vpc::SbDsp::kReadDataPort) != vpc::SbDsp::kResetAnswer) {
        state.SkipWithError("the DSP gives no reset answer");
        return;
    }
    command(0x40);   // time constant 0xD2: 21739 Hz
    command(0xD2);
    std::uint64_t fetched = 0;
    for (auto _ : state) {
        dsp.read(vpc::SbDsp::kReadStatusPort);   // acknowledges the block before
        const std::uint64_t before = dsp.bytes_converted();
        command(0x14);
        command(std::uint8_t((kBlock - 1) & 0xFF));
        command(std::uint8_t((kBlock - 1) >> 8));
        for (vpc::ns_t e = dsp.next_event(); e != vpc::kNever; e = dsp.next_event()) pass(e - now);
        const std::uint64_t got = dsp.bytes_converted() - before;
        if (got != kBlock) {
            state.SkipWithError(("a block fetched " + std::to_string(got) + " bytes, not 4096").c_str());
            return;
        }
        fetched += got;
    }
    if (dsp.bytes_lost() != 0) state.SkipWithError("command bytes were lost: the DSP was busy");
    state.counters["bytes_per_block"] = double(fetched) / double(state.iterations());
    state.SetItemsProcessed(std::int64_t(fetched));
}
BENCHMARK(BM_DspBlock);

void BM_OplWrite(benchmark::State& state) {
    vpc::AudioSink sink;
    vpc::Opl opl(vpc::Opl::Model::opl3, 0, sink);
    std::uint8_t v = 0;
    for (auto _ : state) {
        opl.write(0, 0xA0);
        opl.write(1, v++);
    }
}
BENCHMARK(BM_OplWrite);

}  // namespace

BENCHMARK_MAIN();
