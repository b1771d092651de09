// The FM chip as voices: register banks, operators, key on/off, patch
// loading; and the fixed tables the player plays from.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "koru.h"
#include "vpc.h"

namespace {

// One register write as the tests compare it. The bank is folded into bit 8 of the register
// number, so 0x1B0 is register 0xB0 in bank 1.
struct Reg {
    int reg;   // | 0x100 for bank 1
    int value;
};

class Voices : public ::testing::Test {
protected:
    // Must stay void, because ASSERT_NE leaves it with a plain return. That return ends this
    // helper only: the calling test goes on, and FMReset is skipped.
    void power(vpc::CardModel model)
    {
        vpc::CardConfig card;
        card.model = model;
        vpc::power_on(card);
        CardTested = 0;
        ASSERT_NE(SndCardType(), 0);
        FMReset(0);
    }
    // Position in the write log. Tests take it after power(), so the writes of detection and reset
    // stay out of what since() returns.
    std::size_t mark() const { return vpc::fm_writes().size(); }
    std::vector<Reg> since(std::size_t from) const
    {
        std::vector<Reg> out;
        const auto& log = vpc::fm_writes();
        for (std::size_t i = from; i < log.size(); i++)
            out.push_back({log[i].reg, log[i].value});
        return out;
    }
};

// Lets EXPECT_EQ compare whole vectors, so the order and number of the writes count as well as
// their values.
bool operator==(const Reg& a, const Reg& b) { return a.reg == b.reg && a.value == b.value; }
std::ostream& operator<<(std::ostream& o, const Reg& r)
{
    return o << std::hex << "0x" << r.reg << "<-0x" << r.value;
}

TEST_F(Voices, PatchLoadPerBankAndVoice)
{
    // Voices 9 to 17 are channels 0 to 8 of bank 1 with the same operator offsets: voice 17 is
    // channel 8, modulator 0x12.
    struct Case { vpc::CardModel model; int voice; int mod; int car; int bank; int channel; int c0_or; } cases[] = {
        {vpc::CardModel::sb16, 0, 0x00, 0x03, 0, 0, 0x30},
        {vpc::CardModel::sb16, 4, 0x09, 0x0C, 0, 4, 0x30},
        {vpc::CardModel::sb16, 8, 0x12, 0x15, 0, 8, 0x30},
        {vpc::CardModel::sb16, 9, 0x00, 0x03, 1, 0, 0x30},
        {vpc::CardModel::sb16, 17, 0x12, 0x15, 1, 8, 0x30},
        {vpc::CardModel::adlib, 0, 0x00, 0x03, 0, 0, 0x00},
        {vpc::CardModel::adlib, 6, 0x10, 0x13, 0, 6, 0x00},
        {vpc::CardModel::sb2, 3, 0x08, 0x0B, 0, 3, 0x00},
    };
    const BYTE* p = patch_m[61];
    for (const Case& c : cases) {
        power(c.model);
        std::size_t from = mark();
        FMSetVoice(c.voice, p);
        int b = c.bank ? 0x100 : 0;
        // Patch bytes alternate between modulator (even) and carrier (odd), but the modulator's
        // five registers go out first. Byte 10 comes last, to the channel register. For voice 17,
        // p[0] goes to 0x132 and p[10] | 0x30 to 0x1C8.
        std::vector<Reg> want = {
            {b | (0x20 + c.mod), p[0]}, {b | (0x40 + c.mod), p[2]}, {b | (0x60 + c.mod), p[4]},
            {b | (0x80 + c.mod), p[6]}, {b | (0xE0 + c.mod), p[8]},
            {b | (0x20 + c.car), p[1]}, {b | (0x40 + c.car), p[3]}, {b | (0x60 + c.car), p[5]},
            {b | (0x80 + c.car), p[7]}, {b | (0xE0 + c.car), p[9]},
            {b | (0xC0 + c.channel), p[10] | c.c0_or},
        };
        EXPECT_EQ(since(from), want) << "voice " << c.voice << " sb_voices " << sb_voices;
    }
}

// Byte 10 of patch 0 is 0x06. With 18 voices bits 4 and 5 are added, giving 0x36; they are the
// OPL3's left and right output bits.
TEST_F(Voices, OutputBitsOfPatchZero)
{
    struct Case { vpc::CardModel model; int voices; int c0; } cases[] = {
        {vpc::CardModel::adlib, 9, 0x06},
        {vpc::CardModel::sb2, 9, 0x06},
        {vpc::CardModel::sbpro, 18, 0x36},
        {vpc::CardModel::sb16, 18, 0x36},
    };
    for (const Case& c : cases) {
        power(c.model);
        ASSERT_EQ(sb_voices, c.voices);
        std::size_t from = mark();
        load_instrument(0, 0);
        auto w = since(from);
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.back(), (Reg{0xC0, c.c0})) << "sb_voices " << c.voices;
    }
}

TEST_F(Voices, KeyOnAndKeyOff)
{
    power(vpc::CardModel::sb16);
    struct Case { int voice; unsigned freq; int bank; int ch; } cases[] = {
        {0, 0x1244, 0, 0}, {8, 0x0204, 0, 8}, {9, 0x1E8B, 0x100, 0}, {17, 0x0EB1, 0x100, 8},
    };
    for (const Case& c : cases) {
        std::size_t from = mark();
        FMKeyOn(c.voice, c.freq);
        FMKeyOff(c.voice);
        // For voice 0, 0x1244 splits into 0x44 for 0xA0 and 0x12 | 0x20 = 0x32 for 0xB0. The low
        // byte goes first because bit 5 of the second write starts the note. Key-off writes 0xDF,
        // every bit but that one.
        std::vector<Reg> want = {{c.bank | (0xA0 + c.ch), int(c.freq & 0xFF)},
                                 {c.bank | (0xB0 + c.ch), int(c.freq >> 8) | 0x20},
                                 {c.bank | (0xB0 + c.ch), 0xDF}};
        EXPECT_EQ(since(from), want) << "voice " << c.voice;
    }
}

TEST_F(Voices, VolumeGoesToTheModulator)
{
    power(vpc::CardModel::sb16);
    std::size_t from = mark();
    FMVoiceVolume(4, 0x25);
    FMVoiceVolume(10, 0x1C5);
    // Voice 4's modulator is operator 0x09, hence 0x49. Voice 10 is channel 1 of bank 1, hence
    // 0x141, and only the low byte of 0x1C5 goes out.
    EXPECT_EQ(since(from), (std::vector<Reg>{{0x49, 0x25}, {0x141, 0xC5}}));
}

TEST_F(Voices, LoadInstrumentOnlyIntoExistingVoices)
{
    power(vpc::CardModel::adlib);
    std::size_t from = mark();
    load_instrument(9, 5);    // no voice 9 on a 9-voice chip
    load_instrument(18, 5);
    EXPECT_TRUE(since(from).empty());
    load_instrument(8, 200);  // a program byte above 127: its low 7 bits
    auto w = since(from);
    // Five registers for each operator plus the channel register. The first is 0x20 plus voice 8's
    // modulator offset 0x12, and program 200 becomes 72.
    ASSERT_EQ(w.size(), 11u);
    EXPECT_EQ(w[0], (Reg{0x32, patch_m[200 & 0x7F][0]}));
}

TEST(Tables, FrequencyWords)
{
    struct Case { int note; int word; } cases[] = {
        {19, 0x204}, {60, 0xEB1}, {69, 0x1244}, {107, 0x1E8B}, {0, 0}, {18, 0}, {108, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(freqTable[c.note], c.word) << "note " << c.note;
    // Bits 0 to 9 hold the F-number and the bits above them the block, so an octave up keeps the
    // first and adds one to the second.
    for (int n = 19; n + 12 <= 107; n++) {
        EXPECT_EQ(freqTable[n] & 0x3FF, freqTable[n + 12] & 0x3FF) << "note " << n;
        EXPECT_EQ((freqTable[n] >> 10) + 1, freqTable[n + 12] >> 10) << "note " << n;
    }
    // The F-numbers are those of 49716 Hz and A = 440 Hz, cut to whole numbers.
    for (int n = 19; n <= 30; n++) {
        // These twelve notes have block 0, so the whole word equals the F-number. Note 19 is about
        // 24.5 Hz, which gives 516.7, cut to 516 (0x204).
        double f = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        EXPECT_EQ(freqTable[n], int(f * 1048576.0 / 49716.0)) << "note " << n;
    }
    for (int n = 109; n <= 127; n++)
        EXPECT_EQ(fm_note_freq(n), 0u) << "note " << n;
    EXPECT_EQ(fm_note_freq(-1), 0u);
    EXPECT_EQ(fm_note_freq(69), 0x1244u);
}

TEST(Tables, VelocityCurve)
{
    struct Case { int v; int value; } cases[] = {
        {0, 0}, {1, 11}, {2, 16}, {4, 22}, {8, 32}, {16, 45}, {32, 64}, {33, 64}, {64, 90}, {100, 113}, {127, 127},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fm_vol_table[c.v], c.value) << "velocity " << c.v;
    for (int v = 0; v < 128; v++) {
        int r = fm_vol_table[v];
        // The value is the square root of 128 * v, rounded down and checked in whole numbers. For
        // v = 33 the product is 4224, one short of 65 * 65, so the entry stays 64.
        EXPECT_TRUE(r * r <= 128 * v && (r + 1) * (r + 1) > 128 * v) << "velocity " << v;
    }
}

TEST(Tables, PatchBank)
{
    struct Case { int program; BYTE bytes[11]; } cases[] = {
        {0, {0x21, 0x31, 0x4F, 0x00, 0xF2, 0xD2, 0x52, 0x73, 0x00, 0x00, 0x06}},
        {19, {0xB2, 0xB0, 0xC0, 0x80, 0x9F, 0xB4, 0x06, 0x0F, 0x01, 0x01, 0x09}},
        {63, {0xE1, 0xE1, 0x16, 0x06, 0x71, 0xA1, 0xAE, 0x9E, 0x00, 0x01, 0x0A}},
        {64, {0xE0, 0xE2, 0x23, 0x00, 0x71, 0xA1, 0xAE, 0x9E, 0x02, 0x01, 0x0A}},
        {125, {0xF0, 0xE2, 0x00, 0xC0, 0x1E, 0x11, 0x11, 0x11, 0x01, 0x01, 0x08}},
        {127, {0x0A, 0x86, 0x00, 0x00, 0xA0, 0xC5, 0xF0, 0x75, 0x00, 0x00, 0x0E}},
    };
    for (const Case& c : cases)
        for (int i = 0; i < 11; i++)
            EXPECT_EQ(patch_m[c.program][i], c.bytes[i]) << "program " << c.program << " byte " << i;
    // A patch takes 16 bytes, of which FMSetVoice sends the first 11; the other five stay zero.
    for (int p = 0; p < 128; p++)
        for (int i = 11; i < 16; i++)
            EXPECT_EQ(patch_m[p][i], 0) << "program " << p << " byte " << i;
}

}  // namespace
