// The Sound Blaster Pro / 16 mixer alone, on a stand-in board.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "../vpc/sb_dsp.h"
#include "../vpc/sb_mixer.h"
#include "stand_in.h"

namespace {

using devtest::RecordingSink;
using devtest::StandIn;
using vpc::ns_t;
using vpc::SbMixer;
using Model = SbMixer::Model;
using Source = SbMixer::Source;
using Side = SbMixer::Side;

struct Mixer {
    explicit Mixer(Model model, SbMixer::Resources resources = SbMixer::Resources())
        : mixer(model, sink, resources), bus(mixer, now) {}
    // Port 0 selects the register and port 1 carries its data, so the index has to go out first.
    void set(std::uint8_t index, std::uint8_t value) {
        bus.out(0, index);
        bus.out(1, value);
    }
    // Selects the register again before reading, so the result doesn't depend on which index an
    // earlier call left behind.
    std::uint8_t get(std::uint8_t index) {
        bus.out(0, index);
        return bus.in(1);
    }
    // The bus follows this variable rather than a copy: a test that assigns it changes the time of
    // the next access.
    ns_t now = 0;
    RecordingSink sink;
    SbMixer mixer;
    StandIn bus;
};

const char* name(Model m) { return m == Model::pro ? "pro" : "sb16"; }

// Callers pass register bytes, so four characters and the terminator fit; snprintf would cut a
// longer value short.
std::string hex(int v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

// What detection and the start values write must read back on both chips.
TEST(SbMixer, DetectionAndStartValuesReadBackOnBothModels) {
    struct Step {
        std::uint8_t reg, value;
    };
    // Every value in these two tables has bits 4 and 0 set, because the Pro reads those bits as 1
    // and any other value would come back changed.
    const Step detection[] = {{0x26, 0xFF}, {0x04, 0x33}};
    const Step start[] = {{0x22, 0xFF}, {0x04, 0xFF}, {0x2E, 0xBB}, {0x26, 0xFF},
                          {0x28, 0x11}, {0x0A, 0x11}, {0x0C, 0x31}, {0x0E, 0x31}};
    for (Model m : {Model::pro, Model::sb16}) {
        SCOPED_TRACE(name(m));
        Mixer mx(m);
        // All writes come before the first read, so a register that disturbs another one also
        // fails. A register may therefore appear only once per table.
        for (const Step& s : detection) mx.set(s.reg, s.value);
        for (const Step& s : detection) EXPECT_EQ(mx.get(s.reg), s.value) << "register " << hex(s.reg);
        for (const Step& s : start) mx.set(s.reg, s.value);
        for (const Step& s : start) EXPECT_EQ(mx.get(s.reg), s.value) << "register " << hex(s.reg);
    }
}

// On the SB16 a nibble written to a Pro register becomes a 5-bit level in the top bits of its own
// register, with the added low bit set if the nibble isn't zero: 3 gives level 7, read as 0x38.
// Reading back the Pro register takes the upper four bits of each side, so 0x47 written to 0x33
// shows as the low nibble 4 of 0x04.
TEST(SbMixer, ReadBackAsTheChipsStoreIt) {
    struct Row {
        Model model;
        std::uint8_t reg, written, write2_reg, write2, read_reg, expected;
    };
    // write2_reg 0xFF: no second write.
    const Row rows[] = {
        // CT1345: bits 4 and 0 of the volume registers read as 1.
        {Model::pro, 0x04, 0x33, 0xFF, 0, 0x04, 0x33},
        {Model::pro, 0x04, 0x00, 0xFF, 0, 0x04, 0x11},
        {Model::pro, 0x04, 0x22, 0xFF, 0, 0x04, 0x33},
        {Model::pro, 0x22, 0xFF, 0xFF, 0, 0x22, 0xFF},
        {Model::pro, 0x28, 0x5A, 0xFF, 0, 0x28, 0x5B},
        {Model::pro, 0x0A, 0xFF, 0xFF, 0, 0x0A, 0x17},   // mic: bits 2-1 only
        {Model::pro, 0x0E, 0xFF, 0xFF, 0, 0x0E, 0x33},   // output: bits 1 and 5 only
        {Model::pro, 0x0E, 0x22, 0xFF, 0, 0x0F, 0x33},   // shown at 0x0F too
        {Model::pro, 0x0E, 0x02, 0xFF, 0, 0x1E, 0x13},
        {Model::pro, 0x0C, 0xFF, 0xFF, 0, 0x0C, 0x3F},
        {Model::pro, 0x30, 0x40, 0xFF, 0, 0x30, 0xFF},   // no CT1745 registers
        {Model::pro, 0x40, 0x12, 0xFF, 0, 0x40, 0xFF},
        // CT1745: the Pro registers are views of the 5-bit pairs.
        {Model::sb16, 0x04, 0x00, 0xFF, 0, 0x04, 0x00},
        {Model::sb16, 0x04, 0x5A, 0xFF, 0, 0x04, 0x5A},
        {Model::sb16, 0x04, 0x33, 0xFF, 0, 0x32, 0x38},
        {Model::sb16, 0x04, 0x33, 0xFF, 0, 0x33, 0x38},
        {Model::sb16, 0x22, 0xF1, 0xFF, 0, 0x30, 0xF8},
        {Model::sb16, 0x22, 0xF1, 0xFF, 0, 0x31, 0x18},
        {Model::sb16, 0x26, 0x9C, 0xFF, 0, 0x35, 0xC8},
        {Model::sb16, 0x28, 0x77, 0xFF, 0, 0x36, 0x78},
        {Model::sb16, 0x2E, 0x12, 0xFF, 0, 0x39, 0x28},
        {Model::sb16, 0x32, 0x40, 0xFF, 0, 0x04, 0x4C},   // 5-bit write shows through
        {Model::sb16, 0x04, 0xFF, 0x33, 0x47, 0x04, 0xF4},
        {Model::sb16, 0x30, 0xFF, 0xFF, 0, 0x30, 0xF8},   // bits 2-0 not stored
        {Model::sb16, 0x3C, 0xFF, 0xFF, 0, 0x3C, 0x1F},
        {Model::sb16, 0x44, 0xFF, 0xFF, 0, 0x44, 0xF0},
        {Model::sb16, 0x0A, 0x06, 0xFF, 0, 0x0A, 0x17},
        {Model::sb16, 0x0A, 0x06, 0xFF, 0, 0x3A, 0xE0},
        {Model::sb16, 0x50, 0x12, 0xFF, 0, 0x50, 0xFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(name(r.model)) + " write " + hex(r.written) + " to " + hex(r.reg) + ", read " +
                     hex(r.read_reg));
        // A fresh mixer for each row leaves the unwritten side at its power-on level. That is
        // where the low nibble of 0x4C comes from after 0x40 is written to 0x32 alone.
        Mixer mx(r.model);
        mx.set(r.reg, r.written);
        if (r.write2_reg != 0xFF) mx.set(r.write2_reg, r.write2);
        EXPECT_EQ(mx.get(r.read_reg), r.expected);
        // The direct accessor must agree with what the port returns.
        EXPECT_EQ(mx.mixer.reg(r.read_reg), r.expected);
    }
}

// Power-on values, and the reset register bringing them back.
TEST(SbMixer, ResetRegisterRestoresPowerOnValues) {
    struct Row {
        Model model;
        std::uint8_t reg, value;
    };
    // The SB16 starts at level 24, which 0x30 shows as 0xC0. Writing nibble 0xC gives 0xC8
    // instead, so a reset can't be replaced by writing 0xCC to 0x22.
    const Row rows[] = {
        {Model::pro, 0x22, 0x99}, {Model::pro, 0x04, 0x99}, {Model::pro, 0x26, 0x99},
        {Model::pro, 0x28, 0x11}, {Model::pro, 0x2E, 0x11}, {Model::pro, 0x0A, 0x11},
        {Model::pro, 0x0C, 0x11}, {Model::pro, 0x0E, 0x11},
        {Model::sb16, 0x22, 0xCC}, {Model::sb16, 0x04, 0xCC}, {Model::sb16, 0x26, 0xCC},
        {Model::sb16, 0x28, 0x00}, {Model::sb16, 0x2E, 0x00}, {Model::sb16, 0x30, 0xC0},
        {Model::sb16, 0x3C, 0x1F}, {Model::sb16, 0x46, 0x80},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(name(r.model)) + " register " + hex(r.reg));
        Mixer mx(r.model);
        EXPECT_EQ(mx.get(r.reg), r.value) << "at power-on";
        // 0x66 reads back as none of the expected values, so a register that the reset misses is
        // noticed.
        for (std::uint8_t reg : {0x04, 0x0A, 0x0C, 0x0E, 0x22, 0x26, 0x28, 0x2E, 0x30, 0x3C, 0x46}) mx.set(reg, 0x66);
        mx.set(0x00, 0x00);
        EXPECT_EQ(mx.get(r.reg), r.value) << "after the reset register";
    }
}

TEST(SbMixer, Sb16ReportsItsResources) {
    struct Row {
        int irq, dma;
        std::uint8_t irq_bits, dma_bits;
    };
    const Row rows[] = {{5, 1, 0x02, 0x02}, {2, 0, 0x01, 0x01}, {7, 3, 0x04, 0x08}, {10, 1, 0x08, 0x02}};
    for (const Row& r : rows) {
        SCOPED_TRACE("irq " + std::to_string(r.irq) + " dma " + std::to_string(r.dma));
        Mixer mx(Model::sb16, {r.irq, r.dma});
        // Neither this write nor the reset after it may alter what 0x80 and 0x81 report.
        mx.set(0x80, 0xFF);   // jumpers, not registers
        mx.set(0x00, 0);
        EXPECT_EQ(mx.get(0x80), r.irq_bits);
        EXPECT_EQ(mx.get(0x81), r.dma_bits);
    }
}

TEST(SbMixer, GainsForTheSink) {
    struct Row {
        Model model;
        std::uint8_t reg, value;
        Source source;
        float left_db, right_db;
    };
    // The Pro values follow 8 dB steps over the top three bits of a nibble: 9 is level 4 of 7,
    // hence -24 dB. The SB16 uses 2 dB steps below level 31, so the untouched power-on level 24
    // gives -14 dB.
    const Row rows[] = {
        {Model::pro, 0x22, 0xFF, Source::master, 0.0f, 0.0f},
        {Model::pro, 0x04, 0xF1, Source::voice, 0.0f, -56.0f},
        {Model::pro, 0x26, 0x9D, Source::fm, -24.0f, -8.0f},
        {Model::sb16, 0x22, 0xFF, Source::master, 0.0f, 0.0f},
        {Model::sb16, 0x30, 0xF8, Source::master, 0.0f, -14.0f},
        {Model::sb16, 0x35, 0x80, Source::fm, -14.0f, -30.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(name(r.model)) + " write " + hex(r.value) + " to " + hex(r.reg));
        Mixer mx(r.model);
        mx.set(r.reg, r.value);
        EXPECT_FLOAT_EQ(mx.mixer.gain_db(r.source, Side::left), r.left_db);
        EXPECT_FLOAT_EQ(mx.mixer.gain_db(r.source, Side::right), r.right_db);
        // The linear factor is an amplitude ratio, hence the division by 20: -24 dB is about
        // 0.063.
        EXPECT_NEAR(mx.mixer.gain(r.source, Side::left), std::pow(10.0f, r.left_db / 20.0f), 1e-6);
    }
    // By the 2 dB steps level 0 would be -62 dB, a small but audible factor; the linear gain must
    // be exactly zero instead.
    Mixer silent(Model::sb16);
    silent.set(0x32, 0x00);
    EXPECT_EQ(silent.mixer.gain(Source::voice, Side::left), 0.0f) << "level 0 is silence";
}

TEST(SbMixer, StereoBitOnlyOnThePro) {
    Mixer pro(Model::pro), sb16(Model::sb16);
    // Bit 1 of 0x0E is the stereo switch.
    pro.set(0x0E, 0x02);
    sb16.set(0x0E, 0x02);
    EXPECT_TRUE(pro.mixer.stereo());
    EXPECT_FALSE(sb16.mixer.stereo());
    EXPECT_EQ(sb16.get(0x0E), 0x13) << "but it reads back";
}

TEST(SbMixer, WritesReportAChangeAtTheTimeOfTheWrite) {
    Mixer mx(Model::pro);
    mx.now = 1234;
    mx.bus.out(0, 0x22);
    EXPECT_TRUE(mx.sink.mixer_changes.empty()) << "selecting a register changes nothing";
    mx.now = 5678;
    mx.bus.out(1, 0x33);
    // ASSERT ends the test here on a wrong count, which keeps the index below within bounds.
    ASSERT_EQ(mx.sink.mixer_changes.size(), 1u);
    EXPECT_EQ(mx.sink.mixer_changes[0], 5678);
    EXPECT_EQ(mx.bus.in(0), 0x22) << "the index port reads the index back";
}

}  // namespace

namespace {

// In 0x82, bit 0 follows the request raised by command 0xF2 and bit 1 the one raised by 0xF3,
// while 0x20 stays set throughout.
TEST(SbMixer, Sb16IrqStatusShowsTheDspRequests) {
    vpc::ns_t now = 0;
    devtest::RecordingIrq irq(now);
    devtest::ArrayDma dma;
    devtest::RecordingSink sink;
    // Declared before mx, so the DSP outlives the mixer that is given a pointer to it.
    vpc::SbDsp dsp(vpc::SbDsp::Model::sb16, irq, dma, sink);
    // This mixer has its own clock and sink; the DSP runs on the local ones.
    Mixer mx(Model::sb16);
    EXPECT_EQ(mx.get(0x82), 0x20) << "no DSP connected";
    mx.mixer.connect_dsp(&dsp);
    dsp.write(0x0C, 0xF2);
    // The request shows at once, before any time has passed.
    EXPECT_EQ(mx.get(0x82), 0x21);
    dsp.advance(now += vpc::SbDsp::kAcceptTime);   // the DSP has parsed 0xF2
    dsp.write(0x0C, 0xF3);
    EXPECT_EQ(mx.get(0x82), 0x23);
    // Read only for its side effect: it acknowledges the 0xF2 request and leaves the other
    // pending, so 0x23 becomes 0x22.
    dsp.read(0x0E);
    EXPECT_EQ(mx.get(0x82), 0x22) << "each acknowledge clears its own bit";
}

}  // namespace
