// Cost of the card devices on the paths the board runs most often.
#include <benchmark/benchmark.h>

#include "../vpc/opl.h"
#include "../vpc/sb_dsp.h"
#include "../vpc/sb_mixer.h"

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

// One 4096-byte block at 21739 Hz, fetched one sample at a time.
void BM_DspBlock(benchmark::State& state) {
    NullIrq irq;
    EndlessDma dma;
    vpc::AudioSink sink;
    vpc::SbDsp dsp(vpc::SbDsp::Model::sbpro2, irq, dma, sink);
    vpc::ns_t now = 0;
    dsp.write(0x0C, 0x40);
    dsp.write(0x0C, 0xD2);
    for (auto _ : state) {
        dsp.read(0x0E);
        dsp.write(0x0C, 0x14);
        dsp.write(0x0C, 0xFF);
        dsp.write(0x0C, 0x0F);
        for (vpc::ns_t e = dsp.next_event(); e != vpc::kNever; e = dsp.next_event()) {
            now = e;
            dsp.advance(now);
        }
    }
    state.SetItemsProcessed(state.iterations() * 4096);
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
