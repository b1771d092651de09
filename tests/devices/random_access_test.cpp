// Every device under a long run of arbitrary port accesses: no crash, no
// read outside its state (run it under the sanitizers), and the state the
// inspection shows agrees with what the board side saw.
#include <gtest/gtest.h>

#include "../vpc/opl.h"
#include "../vpc/sb_dsp.h"
#include "../vpc/sb_mixer.h"
#include "stand_in.h"

namespace {

using vpc::ns_t;

// A fixed pseudo-random sequence (64-bit LCG), the same on every run.
struct Lcg {
    std::uint64_t state;
    // Unsigned arithmetic wraps modulo 2^64, which the generator relies on. The shift drops the
    // low bits, which repeat with short periods in such a generator, and leaves 31 bits, so bit 31
    // of the result is always 0.
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

TEST(RandomAccess, DspOfEveryModel) {
    for (auto model : {vpc::SbDsp::Model::sb2, vpc::SbDsp::Model::sbpro, vpc::SbDsp::Model::sbpro2,
                       vpc::SbDsp::Model::sb16}) {
        SCOPED_TRACE(static_cast<int>(model));
        ns_t now = 0;
        devtest::RecordingIrq irq(now);
        devtest::ArrayDma dma;
        dma.memory.assign(4096, 0x80);
        devtest::RecordingSink sink;
        vpc::SbDsp dsp(model, irq, dma, sink);
        devtest::StandIn bus(dsp, now);
        Lcg rng{static_cast<std::uint64_t>(model) + 1};
        for (int i = 0; i < 200000; ++i) {
            // One draw supplies the whole step, from overlapping bit fields: bits 0-3 the port,
            // bits 8-15 the value, bit 16 the direction. Changing a shift changes which
            // combinations can occur.
            const std::uint32_t r = rng.next();
            const std::uint16_t offset = static_cast<std::uint16_t>(r & 0x0F);
            const std::uint8_t value = static_cast<std::uint8_t>(r >> 8);
            // True when bits 16-21 are all 0, about one step in 64, and so on steps that read. The
            // count runs from 0 to 299, so an exhausted channel occurs too.
            if ((r >> 16) % 64 == 0) dma.count = (r >> 4) % 300;   // reprogram the channel now and then
            // Refuses service on about one step in eight, so blocks also stall and resume.
            dma.served = (r >> 24) % 8 != 0;
            if (r & 0x10000) bus.out(offset, value);
            else bus.in(offset);
            bus.run_for((r >> 20) % 200 * vpc::kMicrosecond);
            ASSERT_EQ(dsp.irq_level(), irq.level) << "access " << i;
            ASSERT_LE(dsp.output_pending(), 16u);
            // A running block that is not paused must have its next event ahead of the clock; one
            // at or before now would be an event the bus failed to carry out.
            ASSERT_TRUE(!dsp.in_block() || dsp.next_event() > now || dsp.paused()) << "access " << i;
        }
        EXPECT_EQ(dsp.bytes_converted(), sink.samples.size());
    }
}

TEST(RandomAccess, MixerOfBothModels) {
    for (auto model : {vpc::SbMixer::Model::pro, vpc::SbMixer::Model::sb16}) {
        ns_t now = 0;
        devtest::RecordingSink sink;
        vpc::SbMixer mixer(model, sink);
        devtest::StandIn bus(mixer, now);
        Lcg rng{7};
        for (int i = 0; i < 100000; ++i) {
            const std::uint32_t r = rng.next();
            bus.out(0, static_cast<std::uint8_t>(r));
            // Only half the steps write data, so the read below also covers registers that were
            // merely selected.
            if (r & 0x100) bus.out(1, static_cast<std::uint8_t>(r >> 16));
            ASSERT_EQ(bus.in(1), mixer.reg(static_cast<std::uint8_t>(r)));
            for (auto source : {vpc::SbMixer::Source::master, vpc::SbMixer::Source::voice, vpc::SbMixer::Source::fm}) {
                const float g = mixer.gain(source, vpc::SbMixer::Side::left);
                ASSERT_GE(g, 0.0f);
                ASSERT_LE(g, 1.0f);
            }
        }
    }
}

TEST(RandomAccess, OplOfBothModels) {
    for (auto model : {vpc::Opl::Model::opl2, vpc::Opl::Model::opl3}) {
        ns_t now = 0;
        devtest::RecordingSink sink;
        vpc::Opl opl(model, 0, sink);
        devtest::StandIn bus(opl, now);
        Lcg rng{11};
        const std::uint8_t low = model == vpc::Opl::Model::opl2 ? 0x06 : 0x00;
        for (int i = 0; i < 100000; ++i) {
            const std::uint32_t r = rng.next();
            const std::uint16_t offset = static_cast<std::uint16_t>(r & 3);
            if (r & 4) bus.out(offset, static_cast<std::uint8_t>(r >> 8));
            const std::uint8_t status = bus.in(0);
            ASSERT_EQ(status & 0x1F, low);
            ASSERT_EQ((status & 0x80) != 0, (status & 0x60) != 0) << "IRQ bit is the OR of the flags";
            // Waits of up to 499 us exceed one tick of either timer, so overflows fall between
            // accesses.
            bus.run_for((r >> 20) % 500 * vpc::kMicrosecond);
        }
        // The OPL2 sends no event for data written to its bank-1 ports, so such writes must stay
        // out of the count as well.
        EXPECT_EQ(opl.data_writes(), sink.fm.size());
    }
}

}  // namespace
