// The Sound Blaster Pro / 16 mixer: detection, start values after card
// detection, volume levels.
#include "../card/card_globals.h"

using namespace cardtest;
using vpc::CardModel;

namespace {

struct StartValue { BYTE reg, value; };
const StartValue kStartValues[] = {
    { 0x22, 0xFF }, { 0x04, 0xFF }, { 0x2E, 0xBB }, { 0x26, 0xFF },
    { 0x28, 0x11 }, { 0x0A, 0x11 }, { 0x0C, 0x31 }, { 0x0E, 0x31 },
};

class MixerAfterDetection : public CardTest, public ::testing::WithParamInterface<CardModel> {};

TEST_P(MixerAfterDetection, HoldsTheStartValues)
{
    power(card(GetParam(), 0x240, 5, 1));
    ASSERT_GE(SndCardType(), 3);
    ASSERT_NE(vpc::mixer(), nullptr);
    for (const StartValue& s : kStartValues) {
        EXPECT_EQ(ReadMixer(s.reg), s.value) << "register 0x" << std::hex << int(s.reg);
        EXPECT_EQ(vpc::mixer()->reg(s.reg), s.value) << "register 0x" << std::hex << int(s.reg);
    }
    // Mono output.
    EXPECT_FALSE(vpc::mixer()->stereo());
}

INSTANTIATE_TEST_SUITE_P(Cards, MixerAfterDetection,
                         ::testing::Values(CardModel::sbpro, CardModel::sbpro2, CardModel::sb16),
                         [](const auto& info) { return std::string(model_name(info.param)); });

TEST_F(CardTest, DetectMixerNeedsReadBack)
{
    struct Row { CardModel model; INT found; } rows[] = {
        { CardModel::sb16, 1 }, { CardModel::sbpro2, 1 }, { CardModel::sbpro, 1 },
        { CardModel::sb2, 0 }, { CardModel::none, 0 },
    };
    for (const Row& r : rows) {
        power(card(r.model, 0x220));
        sb_base = 0x220;
        EXPECT_EQ(DetectMixer(), r.found) << model_name(r.model);
    }
}

// The byte the mixer was last given for a register (the Pro mixer reads
// back only three bits per channel, so the bus is where to look).
int last_written(BYTE reg)
{
    int index = -1, value = -1;
    for (const auto& e : vpc::trace()) {
        if (!e.write)
            continue;
        if (e.port == sb_base + 4)
            index = e.value;
        else if (e.port == sb_base + 5 && index == reg)
            value = e.value;
    }
    return value;
}

// Level to both nibbles; above 127 counts as 127, no lower bound.
TEST_F(CardTest, SetMixerVolumeLevels)
{
    struct Row { INT level; INT stored; BYTE written; } rows[] = {
        { 127, 127, 0xFF }, { 200, 127, 0xFF }, { 64, 64, 0x88 }, { 8, 8, 0x11 },
        { 7, 7, 0x00 }, { 0, 0, 0x00 }, { -1, -1, 0x00 }, { -8, -8, 0xFF },
    };
    power(card(CardModel::sbpro));
    sb_base = 0x220;
    for (const Row& r : rows) {
        WriteMixer(0x22, 0x5A);
        SetMixerVolume(r.level, 0x22);
        EXPECT_EQ(volumelevel, r.stored) << "level " << r.level;
        EXPECT_EQ(last_written(0x22), r.written) << "level " << r.level;
        // Both channels the same, as the mixer holds it.
        EXPECT_EQ(vpc::mixer()->level(vpc::SbMixer::Source::master, vpc::SbMixer::Side::left),
                  vpc::mixer()->level(vpc::SbMixer::Source::master, vpc::SbMixer::Side::right))
            << "level " << r.level;
    }
    // Any register, here the FM volume.
    SetMixerVolume(100, 0x26);
    EXPECT_EQ(last_written(0x26), 0xCC);
    EXPECT_EQ(last_written(0x22), 0xFF);
}

TEST(MixerStart, VolumeLevel)
{
    EXPECT_EQ(kStart.volumelevel, 127);
}

}  // namespace
