// FM chip access: register writes in both banks and their delays, chip
// detection, reset, rhythm mode and close, on the OPL2 and OPL3 models.
#include "../card/card_globals.h"

#include <algorithm>

using namespace cardtest;
using vpc::CardModel;

namespace {

// Card globals as detection leaves them for each card type.
void as_type(INT type, INT base)
{
    sb_type = type;
    sb_base = base;
    sb_data = base + 1;
    sb_voices = type > 2 ? 18 : 9;
}

bool wrote_port(int port, std::size_t from = 0)
{
    return std::any_of(vpc::trace().begin() + from, vpc::trace().end(),
                       [&](const vpc::TraceEntry& e) { return e.write && e.port == port; });
}

TEST_F(CardTest, WriteFMReachesBothBanks)
{
    power(card(CardModel::sb16));
    as_type(5, 0x220);
    WriteFM2(0x05, 0x01);     // OPL3 mode: bank 1 reachable
    WriteFM(0x20, 0x1234);    // only the low byte goes out
    WriteFM2(0x20, 0x56);
    WriteFM(0x1A0, 0x77);     // register number's low byte
    EXPECT_EQ(vpc::opl()->reg(0, 0x20), 0x34);
    EXPECT_EQ(vpc::opl()->reg(1, 0x20), 0x56);
    EXPECT_EQ(vpc::opl()->reg(0, 0xA0), 0x77);
}

// The OPL2 wants 3.3 us after the address and 23 us after the data byte;
// below type 4 every write waits that long, the OPL3 cards less.
TEST_F(CardTest, WriteFMDelays)
{
    struct Row { INT type; bool long_wait; } rows[] = {
        { 1, true }, { 2, true }, { 3, true }, { 4, false }, { 5, false },
    };
    for (const Row& r : rows) {
        power(card(CardModel::sb16));
        as_type(r.type, 0x388);
        vpc::clear_trace();
        WriteFM(0x40, 0x10);
        WriteFM(0x43, 0x11);
        std::vector<vpc::TraceEntry> w;
        for (const auto& e : vpc::trace())
            if (e.write && (e.port == 0x388 || e.port == 0x389))
                w.push_back(e);
        ASSERT_EQ(w.size(), 4u) << "type " << r.type;
        EXPECT_GE(w[1].time - w[0].time, 3300) << "type " << r.type << " after address";
        vpc::ns_t after_data = w[2].time - w[1].time;
        if (r.long_wait)
            EXPECT_GE(after_data, 23 * vpc::kMicrosecond) << "type " << r.type;
        else
            EXPECT_LT(after_data, 23 * vpc::kMicrosecond) << "type " << r.type;
        EXPECT_GE(after_data, 3300) << "type " << r.type;
    }
}

// ---- DetectFM ----

// On every card, each FM write of detection, reset, rhythm mode and close
// comes after the chip's delay: none is counted early, none marked in the
// trace.  A careless writer (address and data back to back) is.
TEST_F(CardTest, FmWritesNeverComeEarly)
{
    for (CardModel m : { CardModel::adlib, CardModel::sb2, CardModel::sbpro, CardModel::sbpro2,
                         CardModel::sb16 }) {
        power(card(m));
        ASSERT_NE(SndCardType(), 0) << model_name(m);
        FMReset(0);
        FMSetPercusiveMode(1);
        FMSetPercusiveMode(0);
        FMClose();
        for (int chip = 0; chip < 2; chip++) {
            if (vpc::opl(chip)) {
                EXPECT_EQ(vpc::opl(chip)->early_writes(), 0u) << model_name(m) << " chip " << chip;
            }
        }
        EXPECT_TRUE(std::none_of(vpc::trace().begin(), vpc::trace().end(),
                                 [](const vpc::TraceEntry& e) { return e.flagged; }))
            << model_name(m);

        outp((unsigned short)sb_base, 0x20);       // no delay after the address
        outp((unsigned short)(sb_base + 1), 0x01);
        ASSERT_FALSE(vpc::trace().empty());
        EXPECT_TRUE(vpc::trace().back().flagged) << model_name(m);
        EXPECT_GT(vpc::opl(0)->early_writes(), 0u) << model_name(m);
    }
}

TEST_F(CardTest, DetectFMFindsTheChip)
{
    struct Row { CardModel model; int port; } rows[] = {
        { CardModel::adlib, 0x388 }, { CardModel::sb2, 0x388 }, { CardModel::sb16, 0x388 },
        { CardModel::sb16, 0x220 }, { CardModel::sbpro, 0x388 },
    };
    for (const Row& r : rows) {
        power(card(r.model, 0x220));
        sb_type = 1;
        sb_base = r.port;
        sb_data = r.port + 1;
        vpc::ns_t t0 = vpc::now();
        EXPECT_EQ(DetectFM(), 1) << model_name(r.model);
        // The one-second wait on the 100 Hz clock.
        EXPECT_GE(vpc::now() - t0, vpc::kSecond - 10 * vpc::kMillisecond);
        // Timers stopped and flags cleared afterwards.
        EXPECT_FALSE(vpc::opl()->timer_running(0)) << model_name(r.model);
        EXPECT_EQ(vpc::opl()->status() & 0xE0, 0) << model_name(r.model);
    }
}

TEST_F(CardTest, DetectFMNoChip)
{
    power(card(CardModel::none));
    sb_type = 1;
    sb_base = 0x388;
    sb_data = 0x389;
    vpc::ns_t t0 = vpc::now();
    EXPECT_EQ(DetectFM(), 0);
    // Gave up at the first status read, before the timer and the wait.
    EXPECT_LT(vpc::now() - t0, 10 * vpc::kMillisecond);
}

TEST_F(CardTest, DetectFMRejectsTheTimer2Flag)
{
    vpc::Faults f;
    f.fm_timer2_flag = true;
    power(card(CardModel::adlib, 0x388), f);
    sb_type = 1;
    sb_base = 0x388;
    sb_data = 0x389;
    EXPECT_EQ(DetectFM(), 0);
    // Detection as a whole then finds nothing.
    EXPECT_EQ(SndCardType(), 0);
    EXPECT_EQ(CardTested, 0);
}

// ---- FMReset ----

struct ResetCase {
    INT type;
    CardModel model;
    int base;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << "type " << c.type << " (" << model_name(c.model) << ")"; }

const ResetCase kResets[] = {
    { 1, CardModel::adlib, 0x388 },
    { 2, CardModel::sb2, 0x388 },
    { 3, CardModel::sbpro, 0x220 },
    { 4, CardModel::sbpro2, 0x220 },
    { 5, CardModel::sb16, 0x220 },
};

class FmReset : public CardTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(FmReset, SilentKnownState)
{
    const ResetCase& r = GetParam();
    // An OPL3 for every row, so that bank-1 writes show; the card type
    // decides what is written.
    power(card(CardModel::sb16));
    as_type(r.type, 0x220);
    // Start from a chip that plays in both banks, left in OPL2 mode by
    // an earlier program: while NEW is 0 the bank-1 address port reaches
    // bank 0, so a reset must set NEW before it silences bank 1.
    WriteFM2(0x05, 0x01);
    for (int n = 0; n < 9; n++) {
        WriteFM(0xB0 + n, 0x31);
        WriteFM2(0xB0 + n, 0x31);
        WriteFM(0x40 + n, 0x00);
        WriteFM2(0x40 + n, 0x00);
    }
    WriteFM2(0x05, 0x00);
    FMSetPercusiveMode(1);
    std::size_t mark = vpc::trace().size();

    FMReset(0);

    const vpc::Opl* opl = vpc::opl();
    for (int n = 0; n < 9; n++) {
        EXPECT_EQ(opl->reg(0, 0x40 + n), 0x3F) << "bank 0 voice " << n;
        EXPECT_EQ(opl->reg(0, 0xB0 + n), 0xDF) << "bank 0 voice " << n;
        if (r.type > 2) {
            EXPECT_EQ(opl->reg(1, 0x40 + n), 0x3F) << "bank 1 voice " << n;
            EXPECT_EQ(opl->reg(1, 0xB0 + n), 0xDF) << "bank 1 voice " << n;
        } else {
            EXPECT_EQ(opl->reg(1, 0xB0 + n), 0x31) << "bank 1 touched, voice " << n;
        }
    }
    EXPECT_EQ(opl->reg(0, 0x01), 0x20);
    EXPECT_EQ(opl->reg(0, 0x04), 0x00);
    EXPECT_EQ(opl->reg(0, 0x08), 0x00);
    EXPECT_EQ(opl->reg(0, 0xBD), 0x00);
    if (r.type > 2) {
        EXPECT_TRUE(opl->opl3_mode());
        EXPECT_EQ(opl->reg(1, 0x05), 0x01);
        EXPECT_EQ(opl->reg(1, 0x04), 0x00);
    } else {
        EXPECT_FALSE(wrote_port(0x222, mark)) << "bank 1 written on type " << r.type;
        EXPECT_FALSE(opl->opl3_mode());
    }
    EXPECT_EQ(percussiveMode, 0);
    EXPECT_EQ(currentBDContents, 0xE0) << "reset keeps the copy of 0xBD";
}

// The same on the card's own chip.
TEST_P(FmReset, OnTheCardsOwnChip)
{
    const ResetCase& r = GetParam();
    power(card(r.model, 0x220));
    as_type(r.type, r.base);
    FMReset(0);
    const vpc::Opl* opl = vpc::opl();
    ASSERT_NE(opl, nullptr);
    for (int n = 0; n < 9; n++)
        EXPECT_EQ(opl->reg(0, 0xB0 + n), 0xDF) << "voice " << n;
    EXPECT_EQ(opl->reg(0, 0x01), 0x20);
    if (r.model == CardModel::sbpro) {
        // The right-hand OPL2 takes the second bank's voices.
        ASSERT_NE(vpc::opl(1), nullptr);
        for (int n = 0; n < 9; n++)
            EXPECT_EQ(vpc::opl(1)->reg(0, 0xB0 + n), 0xDF) << "right chip voice " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FmReset, ::testing::ValuesIn(kResets),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

// ---- Rhythm mode ----

TEST_F(CardTest, RhythmModeOnOffReset)
{
    power(card(CardModel::sb16));
    as_type(5, 0x220);

    FMSetPercusiveMode(1);
    const vpc::Opl* opl = vpc::opl();
    EXPECT_EQ(opl->reg(0, 0xBD), 0xE0);
    EXPECT_EQ(percussiveMode, 1);
    EXPECT_EQ(currentBDContents, 0xE0);
    // Drum pitches on channels 7 and 8, not keyed.
    EXPECT_EQ(opl->reg(0, 0xA7), 0x34);
    EXPECT_EQ(opl->reg(0, 0xB7), 0x07);
    EXPECT_EQ(opl->reg(0, 0xA8), 0xB4);
    EXPECT_EQ(opl->reg(0, 0xB8), 0x0E);

    FMSetPercusiveMode(0);
    EXPECT_EQ(opl->reg(0, 0xBD), 0xC0);
    EXPECT_EQ(percussiveMode, 0);
    EXPECT_EQ(currentBDContents, 0);

    FMSetPercusiveMode(1);
    FMReset(0);
    EXPECT_EQ(opl->reg(0, 0xBD), 0x00);
    EXPECT_EQ(percussiveMode, 0);

    // The operator tables stay as they are.
    const INT mod[9] = { 0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12 };
    const INT car[9] = { 0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15 };
    for (int v = 0; v < 18; v++) {
        EXPECT_EQ(voiceModulator[v], mod[v % 9]) << "voice " << v;
        EXPECT_EQ(voiceCarrier[v], car[v % 9]) << "voice " << v;
    }
}

// ---- FMClose ----

class FmClose : public CardTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(FmClose, LeavesOpl3Mode)
{
    const ResetCase& r = GetParam();
    power(card(CardModel::sb16));
    as_type(r.type, 0x220);
    FMReset(0);
    WriteFM(0x01, 0x00);
    std::size_t mark = vpc::trace().size();

    FMClose();

    const vpc::Opl* opl = vpc::opl();
    EXPECT_EQ(opl->reg(0, 0x01), 0x20);
    EXPECT_EQ(opl->reg(1, 0x05), 0x00);
    EXPECT_FALSE(opl->opl3_mode());
    for (int n = 0; n < 9; n++)
        EXPECT_EQ(opl->reg(0, 0xB0 + n), 0xDF) << "voice " << n;
    if (r.type <= 2) {
        EXPECT_FALSE(wrote_port(0x222, mark)) << "bank 1 written on type " << r.type;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FmClose, ::testing::ValuesIn(kResets),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

TEST(FmStart, Globals)
{
    EXPECT_EQ(kStart.percussiveMode, 0);
    EXPECT_EQ(kStart.currentBDContents, 0);
}

}  // namespace
