// The DSP port protocol on the virtual PC: reset handshake, command
// writes and their time-out, the short bus delay.
#include "card_globals.h"

using namespace cardtest;
using vpc::CardModel;

namespace {

std::vector<vpc::TraceEntry> trace_since(std::size_t from)
{
    return std::vector<vpc::TraceEntry>(vpc::trace().begin() + from, vpc::trace().end());
}

TEST_F(CardTest, ResetAnswersPerModel)
{
    struct Row { CardModel model; INT ok; } rows[] = {
        { CardModel::sb16, 1 }, { CardModel::sbpro2, 1 }, { CardModel::sbpro, 1 },
        { CardModel::sb2, 1 }, { CardModel::adlib, 0 }, { CardModel::none, 0 },
    };
    for (const Row& r : rows) {
        power(card(r.model, 0x230));
        sb_dsp = 0x230;
        EXPECT_EQ(ResetDSP(), r.ok) << model_name(r.model);
        if (vpc::dsp()) {
            EXPECT_FALSE(vpc::dsp()->in_reset()) << model_name(r.model);
            EXPECT_EQ(vpc::dsp()->output_pending(), 0u) << "0xAA left unread";
        }
    }
}

// The reset line is held high for the bus delay before it drops.
TEST_F(CardTest, ResetHoldsTheLine)
{
    power(card(CardModel::sb16));
    sb_dsp = 0x220;
    vpc::clear_trace();
    ASSERT_EQ(ResetDSP(), 1);
    std::vector<vpc::TraceEntry> t = trace_since(0);
    ASSERT_GE(t.size(), 3u);
    EXPECT_TRUE(t[0].write && t[0].port == 0x226 && t[0].value == 1);
    std::size_t drop = 1;
    while (drop < t.size() && !(t[drop].write && t[drop].port == 0x226))
        drop++;
    ASSERT_LT(drop, t.size());
    EXPECT_EQ(t[drop].value, 0);
    EXPECT_GE(t[drop].time - t[0].time, 3 * vpc::kMicrosecond);
}

TEST_F(CardTest, CmdWritesAtOnceWhenReady)
{
    power(card(CardModel::sbpro));
    sb_dsp = 0x220;
    ASSERT_EQ(ResetDSP(), 1);
    EXPECT_EQ(DSP_Cmd(0xD1), 1);
    EXPECT_TRUE(vpc::dsp()->speaker_on());
    DSP_Cmd2(0xD3);
    EXPECT_FALSE(vpc::dsp()->speaker_on());
    EXPECT_EQ(vpc::dsp()->last_command(), 0xD3);
}

// A DSP that stays busy: both writers give up after their 5,000,000 status
// reads (about 5 s of bus time) without writing.
TEST_F(CardTest, CmdGivesUpOnABusyDsp)
{
    vpc::Faults f;
    f.dsp_stuck_busy = true;
    power(card(CardModel::sb16), f);
    vpc::set_trace_enabled(false);
    sb_dsp = 0x220;
    std::uint64_t written = vpc::dsp()->bytes_written();

    vpc::ns_t t0 = vpc::now();
    EXPECT_EQ(DSP_Cmd(0xD1), 0);
    vpc::ns_t spent = vpc::now() - t0;
    DSP_Cmd2(0xD1);

    EXPECT_EQ(vpc::dsp()->bytes_written(), written);
    EXPECT_FALSE(vpc::dsp()->speaker_on());
    // Bounded by the count of reads, not by a clock.
    EXPECT_GE(spent, 4 * vpc::kSecond);
    EXPECT_LE(spent, 20 * vpc::kSecond);
}

// The bus delay is sixteen reads of the POST port and nothing else.
TEST_F(CardTest, TenMicrosecondDelay)
{
    power(card(CardModel::sb16));
    vpc::clear_trace();
    vpc::ns_t t0 = vpc::now();
    tenmusec();
    std::vector<vpc::TraceEntry> t = trace_since(0);
    ASSERT_EQ(t.size(), 16u);
    for (const auto& e : t) {
        EXPECT_EQ(e.port, 0x80);
        EXPECT_FALSE(e.write);
    }
    EXPECT_GE(vpc::now() - t0, 10 * vpc::kMicrosecond);
}

}  // namespace
