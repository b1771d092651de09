// The card on the board, model by model, reached through the port bus.
#include <gtest/gtest.h>

#include <string>

#include "machine.h"

namespace {

const char* name(vpc::CardModel m) { return vpc::model_name(m); }

// IRQ and DMA keep CardConfig's own defaults, so the tests that use this vary nothing but the
// model and the base port.
vpc::CardConfig card(vpc::CardModel m, int port = 0x220) {
    vpc::CardConfig c;
    c.model = m;
    c.port = port;
    return c;
}

}  // namespace

// With no card every port listed is a floating bus. The write comes first so that a port which
// kept its value would show 0x12 instead of 0xFF.
TEST(Bus, UnconnectedPortsReadFFAndIgnoreWrites) {
    vpc::power_on(card(vpc::CardModel::none));
    for (unsigned port : {0x80u, 0x220u, 0x226u, 0x22Au, 0x388u, 0x300u, 0x3FFu, 0x1234u}) {
        outp(static_cast<unsigned short>(port), 0x12);
        EXPECT_EQ(inp(static_cast<unsigned short>(port)), 0xFF) << "port 0x" << std::hex << port;
    }
}

// The clock is virtual, so the comparison is exact: 1000 reads move it by 1000 microseconds,
// however long the host took. t0 is taken after power_on(), which keeps any time spent starting up
// out of the sum.
TEST(Bus, EveryAccessCostsAboutAMicrosecond) {
    vpc::power_on();
    const vpc::ns_t t0 = vpc::now();
    for (int i = 0; i < 1000; ++i) inp(0x80);
    EXPECT_EQ(vpc::now() - t0, 1000 * vpc::kMicrosecond);
}

TEST(Card, ResetHandshakeAndVersionPerModel) {
    struct Row {
        vpc::CardModel model;
        int port;
        bool dsp;
        int major, minor;
    } rows[] = {
        {vpc::CardModel::sb16, 0x220, true, 4, 5},  {vpc::CardModel::sbpro2, 0x220, true, 3, 2},
        {vpc::CardModel::sbpro, 0x240, true, 3, 0}, {vpc::CardModel::sb2, 0x260, true, 2, 1},
        {vpc::CardModel::adlib, 0x220, false, 0, 0}, {vpc::CardModel::none, 0x220, false, 0, 0},
    };
    for (const Row& r : rows) {
        // A fresh machine for each row, so no DSP state carries over from the model before.
        vpc::power_on(card(r.model, r.port));
        SCOPED_TRACE(std::string(name(r.model)) + " at 0x" + std::to_string(r.port));
        // The reset's result is itself the check for adlib and none, which have no DSP; for the
        // others it must succeed before a command can be sent.
        ASSERT_EQ(vpct::dsp_reset(static_cast<unsigned>(r.port)), r.dsp);
        if (!r.dsp) continue;
        // Command 0xE1 asks for the DSP's version. It answers with two bytes, major first, so the
        // order of the two reads below matters: the sb16 row gives 4, then 5.
        vpct::dsp_write(static_cast<unsigned>(r.port), 0xE1);
        EXPECT_EQ(vpct::dsp_read(static_cast<unsigned>(r.port)), r.major);
        EXPECT_EQ(vpct::dsp_read(static_cast<unsigned>(r.port)), r.minor);
        // Nothing answers at another base port.
        EXPECT_FALSE(vpct::dsp_reset(r.port == 0x220 ? 0x240u : 0x220u));
    }
}

// Three machines, each with one fault. The Faults are reset to their defaults in between, so that
// no knob is still set when the next one is tried.
TEST(Card, FaultKnobsReachTheDsp) {
    vpc::Faults f;
    f.dsp_no_version = true;
    vpc::power_on(vpc::CardConfig(), f);
    ASSERT_TRUE(vpct::dsp_reset(0x220));
    vpct::dsp_write(0x220, 0xE1);
    // The reset still succeeds under this fault; only the answer to 0xE1 is missing, which
    // dsp_read reports as -1.
    EXPECT_EQ(vpct::dsp_read(0x220), -1);

    f = vpc::Faults();
    // The major version is the high byte and the minor the low one: 0x0200 reads back as 2, then
    // 0, where an sb2 without the fault answers 2, then 1.
    f.dsp_version = 0x0200;
    vpc::power_on(card(vpc::CardModel::sb2), f);
    ASSERT_TRUE(vpct::dsp_reset(0x220));
    vpct::dsp_write(0x220, 0xE1);
    EXPECT_EQ(vpct::dsp_read(0x220), 2);
    EXPECT_EQ(vpct::dsp_read(0x220), 0);

    f = vpc::Faults();
    f.dsp_stuck_busy = true;
    vpc::power_on(vpc::CardConfig(), f);
    // Bit 7 of base + 0xC is the DSP's write-busy flag. The port is read directly because a
    // command could not be sent while the flag stays set.
    EXPECT_EQ(inp(0x22C) & 0x80, 0x80);
}

// The classic FM timer test at a port pair: status & 0xE0 reads 0x00, then
// 0xC0 once timer 1 has run out.
static int fm_timer_test(unsigned address_port, int& before) {
    // Selects a register at the address port, then writes its value at the port above it; the
    // order is fixed, since the data goes to whichever register was selected last.
    auto reg = [&](int r, int v) {
        outp(static_cast<unsigned short>(address_port), static_cast<unsigned char>(r));
        outp(static_cast<unsigned short>(address_port + 1), static_cast<unsigned char>(v));
    };
    // Register 4 takes two writes: 0x60 masks both timers, then 0x80 clears their flags. They
    // can't be joined, as the chip ignores the other bits when bit 7 is set.
    reg(4, 0x60);
    reg(4, 0x80);
    before = inp(static_cast<unsigned short>(address_port)) & 0xE0;
    // Timer 1 counts up in steps of 80 microseconds and overflows past 0xFF, so a preset of 0xFF
    // runs out after one step, inside the 100 microseconds below. 0x21 starts timer 1 (bit 0) and
    // keeps timer 2 masked (bit 5).
    reg(2, 0xFF);
    reg(4, 0x21);
    vpc::run_for(100 * vpc::kMicrosecond);
    const int after = inp(static_cast<unsigned short>(address_port)) & 0xE0;
    // Masks and clears the timers again, after the status has been taken, so the chip is left as
    // the test found it ready to start.
    reg(4, 0x60);
    reg(4, 0x80);
    return after;
}

TEST(Card, FmTimerTestAtEveryFmPortOfEachModel) {
    struct Row {
        vpc::CardModel model;
        unsigned port;
        int expect_after;   // -1: no chip there
    } rows[] = {
        {vpc::CardModel::sb16, 0x388, 0xC0},   {vpc::CardModel::sb16, 0x220, 0xC0},
        {vpc::CardModel::sb16, 0x228, 0xC0},   {vpc::CardModel::sbpro2, 0x388, 0xC0},
        {vpc::CardModel::sbpro, 0x220, 0xC0},  {vpc::CardModel::sbpro, 0x222, 0xC0},
        {vpc::CardModel::sbpro, 0x388, 0xC0},  {vpc::CardModel::sbpro, 0x228, 0xC0},
        {vpc::CardModel::sb2, 0x388, 0xC0},    {vpc::CardModel::sb2, 0x228, 0xC0},
        {vpc::CardModel::sb2, 0x220, -1},      {vpc::CardModel::adlib, 0x388, 0xC0},
        {vpc::CardModel::adlib, 0x228, -1},    {vpc::CardModel::none, 0x388, -1},
    };
    for (const Row& r : rows) {
        // The base stays 0x220 for every model, so 0x220, 0x222 and 0x228 in the table are the
        // card's base + 0, + 2 and + 8.
        vpc::power_on(card(r.model));
        SCOPED_TRACE(std::string(name(r.model)) + " port 0x" + std::to_string(r.port));
        int before = 0;
        const int after = fm_timer_test(r.port, before);
        // Without a chip the port reads 0xFF, and 0xFF & 0xE0 is 0xE0, which differs from the 0xC0
        // of a timer that ran out.
        if (r.expect_after < 0) {
            EXPECT_EQ(after, 0xE0);   // floating bus
            continue;
        }
        EXPECT_EQ(before, 0x00);
        EXPECT_EQ(after, r.expect_after);
    }
}

// 0xE0 is the usual 0xC0 plus timer 2's flag, 0x20, which the fault raises although fm_timer_test
// masks that timer and never starts it.
TEST(Card, FmTimer2FlagFault) {
    vpc::Faults f;
    f.fm_timer2_flag = true;
    vpc::power_on(vpc::CardConfig(), f);
    int before = 0;
    EXPECT_EQ(fm_timer_test(0x388, before), 0xE0);
}

TEST(Card, SbProWritesAtSharedPortsReachBothChips) {
    vpc::power_on(card(vpc::CardModel::sbpro));
    auto reg = [](unsigned port, int r, int v) {
        outp(static_cast<unsigned short>(port), static_cast<unsigned char>(r));
        outp(static_cast<unsigned short>(port + 1), static_cast<unsigned char>(v));
    };
    // Each write has a register and a value of its own, so the read-backs show which port it came
    // through: 0x388 and 0x228 reach both chips, 0x220 only chip 0 and 0x222 only chip 1.
    reg(0x388, 0x20, 0x11);
    reg(0x228, 0x21, 0x22);
    reg(0x220, 0x22, 0x33);
    reg(0x222, 0x23, 0x44);
    ASSERT_NE(vpc::opl(0), nullptr);
    ASSERT_NE(vpc::opl(1), nullptr);
    EXPECT_EQ(vpc::opl(0)->reg(0, 0x20), 0x11);
    EXPECT_EQ(vpc::opl(1)->reg(0, 0x20), 0x11);
    EXPECT_EQ(vpc::opl(0)->reg(0, 0x21), 0x22);
    EXPECT_EQ(vpc::opl(1)->reg(0, 0x21), 0x22);
    EXPECT_EQ(vpc::opl(0)->reg(0, 0x22), 0x33);
    // 0x00 here, and for chip 0's register 0x23 below, shows that the write stayed away from the
    // other chip.
    EXPECT_EQ(vpc::opl(1)->reg(0, 0x22), 0x00);
    EXPECT_EQ(vpc::opl(0)->reg(0, 0x23), 0x00);
    EXPECT_EQ(vpc::opl(1)->reg(0, 0x23), 0x44);
    // The FM log carries the chip of each write, in order.
    const auto& fm = vpc::fm_writes();
    // The two shared writes are logged once for each chip, which makes four entries; the single
    // ones follow as entries 4 and 5.
    ASSERT_EQ(fm.size(), 6u);
    EXPECT_EQ(fm[4].chip, 0);
    EXPECT_EQ(fm[4].reg, 0x22);
    EXPECT_EQ(fm[5].chip, 1);
    EXPECT_EQ(fm[5].reg, 0x23);
}

// Here both port pairs lead to the second register bank of one chip, opl(0), where the sbpro has a
// second chip at base + 2.
TEST(Card, Opl3SecondBankAtBasePlus2And38A) {
    vpc::power_on();
    outp(0x222, 0x05);
    outp(0x223, 0x01);
    outp(0x38A, 0xB0);
    outp(0x38B, 0x2A);
    EXPECT_EQ(vpc::opl(0)->reg(1, 0x05), 0x01);
    EXPECT_EQ(vpc::opl(0)->reg(1, 0xB0), 0x2A);
    ASSERT_EQ(vpc::fm_writes().size(), 2u);
    // The log puts the bank into bit 8 of the register number: bank 1, register 0xB0 is 0x1B0.
    EXPECT_EQ(vpc::fm_writes()[1].reg, 0x1B0);
}

TEST(Card, MixerReadBackThroughTheBus) {
    struct Row {
        vpc::CardModel model;
        int reg, value, expect;
    } rows[] = {
        {vpc::CardModel::sb16, 0x22, 0xFF, 0xFF},   {vpc::CardModel::sb16, 0x04, 0x33, 0x33},
        {vpc::CardModel::sbpro2, 0x26, 0xFF, 0xFF}, {vpc::CardModel::sbpro, 0x04, 0x33, 0x33},
        {vpc::CardModel::sbpro, 0x0E, 0x31, 0x31},  {vpc::CardModel::sb2, 0x22, 0x00, 0xFF},
    };
    for (const Row& r : rows) {
        vpc::power_on(card(r.model));
        SCOPED_TRACE(std::string(name(r.model)) + " reg " + std::to_string(r.reg));
        outp(0x224, static_cast<unsigned char>(r.reg));
        outp(0x225, static_cast<unsigned char>(r.value));
        // The index is selected again before the read, so the result doesn't depend on the
        // selection outlasting the data write.
        outp(0x224, static_cast<unsigned char>(r.reg));
        EXPECT_EQ(inp(0x225), r.expect);
        // The sb2 row is the one without a mixer. It writes 0x00 and expects 0xFF, so an echo of
        // the written value could not pass for the floating bus.
        EXPECT_EQ(vpc::mixer() != nullptr, r.model != vpc::CardModel::sb2);
    }
}

TEST(Card, ParseCard) {
    struct Row {
        const char* text;
        bool ok;
        vpc::CardModel model;
        // Port numbers are hexadecimal with or without 0x: "port=240" gives 0x240. In the refused
        // rows these three are fillers that nothing compares.
        int port, irq, dma;
        const char* says = nullptr;   // part of the refusal, where it matters
    } rows[] = {
        {"", true, vpc::CardModel::sb16, 0x220, 5, 1},
        {"sb16", true, vpc::CardModel::sb16, 0x220, 5, 1},
        {"SBPRO2", true, vpc::CardModel::sbpro2, 0x220, 5, 1},
        {"sbpro port=240 irq=7 dma=3", true, vpc::CardModel::sbpro, 0x240, 7, 3},
        {"sb2   irq=2  port=0x260", true, vpc::CardModel::sb2, 0x260, 2, 1},
        {"sb16 irq=10 dma=0", true, vpc::CardModel::sb16, 0x220, 10, 0},
        {"adlib", true, vpc::CardModel::adlib, 0x220, 5, 1},
        {"none", true, vpc::CardModel::none, 0x220, 5, 1},
        {"gus", false, vpc::CardModel::sb16, 0, 0, 0},
        {"sb16 irq=4", false, vpc::CardModel::sb16, 0, 0, 0},
        {"sb16 dma=2", false, vpc::CardModel::sb16, 0, 0, 0},
        {"sb16 port=300", false, vpc::CardModel::sb16, 0, 0, 0},
        {"sb16 port=22g", false, vpc::CardModel::sb16, 0, 0, 0},
        {"sb16 volume=3", false, vpc::CardModel::sb16, 0, 0, 0},
        {"sb16 irq", false, vpc::CardModel::sb16, 0, 0, 0},
        {"adlib irq=5", false, vpc::CardModel::adlib, 0, 0, 0},
        {"sb16 irq=7 irq=5", false, vpc::CardModel::sb16, 0, 0, 0},
        {"sbpro port=240 dma=3 port=220", false, vpc::CardModel::sbpro, 0, 0, 0},
        {"sb16 dma=1 DMA=3", false, vpc::CardModel::sb16, 0, 0, 0},
        // The BLASTER form: the type picks the model, the rest the jumpers.
        {"A220 I5 D1 H5 T6", true, vpc::CardModel::sb16, 0x220, 5, 1},
        {"t4 d3 i7 a240", true, vpc::CardModel::sbpro2, 0x240, 7, 3},
        {"A260 I2 D0 T2", true, vpc::CardModel::sbpro, 0x260, 2, 0},
        {"A220  I10 D1 T3", true, vpc::CardModel::sb2, 0x220, 10, 1},
        {"A220 I5 D1 H1 M220 P330 E620 T6", true, vpc::CardModel::sb16, 0x220, 5, 1},
        {"A220 I5 D1 T1", false, vpc::CardModel::sb16, 0, 0, 0, "T1 (Sound Blaster 1.0/1.5) has no model"},
        {"A220 I5 D1 T5", false, vpc::CardModel::sb16, 0, 0, 0, "T5 (Sound Blaster Pro for Micro Channel)"},
        {"A220 I5 D1 T7", false, vpc::CardModel::sb16, 0, 0, 0, "T7 is not"},
        {"A220 I5 D1", false, vpc::CardModel::sb16, 0, 0, 0, "needs the field T"},
        {"A220 I9 D1 T6", false, vpc::CardModel::sb16, 0, 0, 0, "field I \"9\" (IRQ 2 is I2)"},
        {"A300 I5 D1 T6", false, vpc::CardModel::sb16, 0, 0, 0, "field A \"300\""},
        {"A220 I5 D1 H4 T6", false, vpc::CardModel::sb16, 0, 0, 0, "field H \"4\""},
        {"A220 I5 D1 H5 T4", false, vpc::CardModel::sb16, 0, 0, 0, "T4 has none"},
        {"A220 I5 D1 M240 T6", false, vpc::CardModel::sb16, 0, 0, 0, "M:"},
        {"A220 I5 I7 D1 T6", false, vpc::CardModel::sb16, 0, 0, 0, "I is given twice"},
        {"A220 I5 D1 T6 X1", false, vpc::CardModel::sb16, 0, 0, 0, "\"x1\" is not a BLASTER field"},
        {"A220 irq=5 D1 T6", false, vpc::CardModel::sb16, 0, 0, 0, "\"irq=5\" is not a BLASTER field"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("KORU_CARD=\"") + r.text + "\"");
        // A new config for each row, so a field the text leaves out shows the parser's default and
        // not the value of an earlier row.
        vpc::CardConfig c;
        std::string error;
        ASSERT_EQ(vpc::parse_card(r.text, c, error), r.ok) << error;
        if (!r.ok) {
            // Whatever the reason, a refusal names the variable, lists the models to choose from
            // and stays on one line.
            EXPECT_NE(error.find("KORU_CARD"), std::string::npos);
            EXPECT_NE(error.find("sb16, sbpro2, sbpro, sb2, adlib, none"), std::string::npos);
            EXPECT_EQ(error.find('\n'), std::string::npos);
            if (r.says) {
                EXPECT_NE(error.find(r.says), std::string::npos) << error;
            }
            // After a refusal the contents of c are not checked; callers have no promise about
            // them here.
            continue;
        }
        EXPECT_EQ(c.model, r.model);
        EXPECT_EQ(c.port, r.port);
        EXPECT_EQ(c.irq, r.irq);
        EXPECT_EQ(c.dma, r.dma);
    }
}
