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

// A careless reset, for contrast: one byte read after the release.
INT reset_reading_one_byte()
{
    outp((unsigned short)(sb_dsp + 0x06), 1);
    tenmusec();
    outp((unsigned short)(sb_dsp + 0x06), 0);
    for (int i = 0; i < 1000; i++)
        if (inp((unsigned short)(sb_dsp + 0x0E)) & 0x80)
            break;
    return inp((unsigned short)(sb_dsp + 0x0A)) == 0xAA;
}

// An earlier program left a byte in the DSP's output latch (here: a
// version query nobody read).  It comes out before the 0xAA, so a reset
// that trusts the first byte finds no DSP; ResetDSP reads on to 0xAA.
TEST_F(CardTest, ResetFindsTheDspBehindAByteLeftUnread)
{
    struct Row { CardModel model; INT type; } rows[] = {
        { CardModel::sb16, SB_16 }, { CardModel::sbpro2, SB_PRO2 },
        { CardModel::sbpro, SB_PRO }, { CardModel::sb2, SB_SB },
    };
    for (const Row& r : rows) {
        const CardModel m = r.model;
        power(card(m));
        sb_dsp = 0x220;
        ASSERT_EQ(ResetDSP(), 1) << model_name(m);
        ASSERT_EQ(DSP_Cmd(0xE1), 1);
        vpc::run_for(vpc::kMillisecond);
        EXPECT_EQ(reset_reading_one_byte(), 0) << model_name(m) << ": the stale byte came first";
        vpc::run_for(vpc::kMillisecond);
        (void)inp(0x22A);   // the 0xAA it left behind

        ASSERT_EQ(DSP_Cmd(0xE1), 1);
        vpc::run_for(vpc::kMillisecond);
        EXPECT_EQ(ResetDSP(), 1) << model_name(m);
        EXPECT_EQ(vpc::dsp()->output_pending(), 0u);

        ASSERT_EQ(DSP_Cmd(0xE1), 1);   // and detection still finds the card
        vpc::run_for(vpc::kMillisecond);
        EXPECT_EQ(SndCardType(), r.type) << model_name(m);
    }
}

// The DSP needs its start-up time before 0xAA: the reset's poll waits for
// it instead of reading the data port at once, and a port with nothing
// (every read 0xFF, status bit 7 always set) is still no DSP after the
// same bounded number of polls.
TEST_F(CardTest, ResetWaitsForTheStartUpAndGivesUpOnSilence)
{
    power(card(CardModel::sb2));
    sb_dsp = 0x220;
    vpc::clear_trace();
    ASSERT_EQ(ResetDSP(), 1);
    const std::vector<vpc::TraceEntry>& t = vpc::trace();
    vpc::ns_t released = -1, answered = -1;
    for (const vpc::TraceEntry& e : t) {
        if (e.write && e.port == 0x226 && e.value == 0) released = e.time;
        if (!e.write && e.port == 0x22A && e.value == 0xAA) answered = e.time;
    }
    ASSERT_GE(released, 0);
    EXPECT_GE(answered - released, vpc::SbDsp::kStartupTime);

    power(card(CardModel::none));
    sb_dsp = 0x220;
    vpc::clear_trace();
    EXPECT_EQ(ResetDSP(), 0);
    std::size_t status_reads = 0;
    for (const vpc::TraceEntry& e : vpc::trace())
        status_reads += !e.write && e.port == 0x22E;
    EXPECT_EQ(status_reads, 1000u);
}

// A command and its argument written without polling the busy bit: the
// DSP before the SB16 is still parsing the command and loses the
// argument.  DSP_Cmd polls, and the trace shows the busy reads it waited
// through.
TEST_F(CardTest, BytesWrittenWithoutTheBusyPollAreLost)
{
    for (CardModel m : { CardModel::sbpro2, CardModel::sbpro, CardModel::sb2 }) {
        power(card(m));
        sb_dsp = 0x220;
        ASSERT_EQ(ResetDSP(), 1);
        outp(0x22C, 0x40);   // no poll: time constant ...
        outp(0x22C, 0xA5);   // ... and its argument
        EXPECT_NE(vpc::dsp()->time_constant(), 0xA5) << model_name(m);
        EXPECT_EQ(vpc::dsp()->bytes_lost(), 1u);

        ASSERT_EQ(ResetDSP(), 1);
        vpc::clear_trace();
        ASSERT_EQ(DSP_Cmd(0x40), 1);
        ASSERT_EQ(DSP_Cmd(0xA5), 1);
        EXPECT_EQ(vpc::dsp()->time_constant(), 0xA5) << model_name(m);
        std::size_t busy_reads = 0;
        for (const vpc::TraceEntry& e : vpc::trace())
            busy_reads += !e.write && e.port == 0x22C && (e.value & 0x80);
        EXPECT_GT(busy_reads, 0u) << model_name(m);
    }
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
