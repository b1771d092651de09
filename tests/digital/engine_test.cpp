// The playback engine and its control, heard at the DSP's output.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "koru.h"
#include "vpc.h"
#include "../../lib/digital/dig_engine.h"
#include "wav_file.h"
#include "../../platform/vpc/sb_dsp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using wavtest::cat;
using wavtest::mix;
using wavtest::sat;
using wavtest::slice;
constexpr vpc::ns_t kSecond = vpc::kSecond;

Bytes ramp(std::size_t n, unsigned start = 0, unsigned step = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++) b[i] = std::uint8_t(start + i * step);
    return b;
}

Bytes fill(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

// A sound descriptor over bytes the test keeps.
struct Sound {
    Bytes bytes;
    SOUND snd;
    Sound(Bytes b, UINT rate = 22050) : bytes(std::move(b)) {
        snd.filename = nullptr;
        snd.data = bytes.empty() ? nullptr : bytes.data();
        snd.length = LONG(bytes.size());
        snd.rate = rate;
    }
    SOUND* operator&() { return &snd; }
};

// What the DAC converted after detection (whose DMA probe plays a byte).
std::size_t g_dac_base = 0;
Bytes heard() { return Bytes(vpc::dac_bytes().begin() + g_dac_base, vpc::dac_bytes().end()); }

class Engine : public ::testing::Test {
protected:
    void boot(const vpc::CardConfig& card = vpc::CardConfig(), const vpc::Faults& faults = vpc::Faults()) {
        vpc::power_on(card, faults);
        SndCardType();
        mark();
    }
    // The library keeps its state for the life of the process, so the rows
    // of a table share one machine: each row listens from here on.
    void mark() {
        g_dac_base = vpc::dac_bytes().size();
        blocks_base_ = vpc::dsp() ? vpc::dsp()->blocks_completed() : 0;
    }
    // Lets the machine play until the engine is idle again.
    void play_out(vpc::ns_t max = 20 * kSecond) {
        ASSERT_TRUE(vpc::run_until([] { return DSPplaying() == 0; }, max)) << "still playing";
        // Nothing further may come.
        vpc::run_for(50 * vpc::kMillisecond);
    }
    std::uint64_t blocks() { return vpc::dsp()->blocks_completed() - blocks_base_; }
    std::uint64_t blocks_base_ = 0;
};

}  // namespace

// One sound started afresh: the blocks the DSP plays, byte for byte.
TEST_F(Engine, FreshStartPlaysTheSoundInBlocks) {
    struct Row {
        const char* what;
        std::vector<std::size_t> lengths;   // started together: first afresh, the rest at once
        std::uint64_t blocks;
    } rows[] = {
        {"100 samples", {100}, 1},
        {"exactly 4096", {4096}, 1},
        {"4097", {4097}, 2},
        {"one sample", {1}, 1},
        {"10000 samples", {10000}, 3},
    };
    boot();
    for (const Row& r : rows) {
        mark();
        Sound s(ramp(r.lengths[0], 3, 7));
        ASSERT_EQ(DSPplay(&s, -1), 3) << r.what;
        play_out();
        EXPECT_EQ(heard(), s.bytes) << r.what;
        EXPECT_EQ(blocks(), r.blocks) << r.what;
        EXPECT_EQ(DSPplaying(), 0) << r.what;
    }
}

// The first block of a 100-sample sound: the count in the 8237 and the
// rest of the half silent; the queued half empty.
TEST_F(Engine, FirstBlockOfAShortSound) {
    boot();
    Sound s(ramp(100, 50));
    ASSERT_EQ(DSPplay(&s, -1), 3);
    EXPECT_EQ(DSPplaying(), 1);
    EXPECT_EQ(vpc::dma(1).base_count, 99);   // 100 bytes: count less one
    EXPECT_EQ(sb_buflen[1], 0);
    const BYTE* half0 = sb_buf[0];
    for (int i = 100; i < DSP_HALF_SIZE; i++) ASSERT_EQ(half0[i], 128) << "position " << i;
    EXPECT_EQ(vpc::dma(1).page << 16 | vpc::dma(1).base_address, std::uint32_t(std::uintptr_t(half0)));
    play_out();
    EXPECT_EQ(blocks(), 1u);

    // One sample: the count 1 goes to the 8237 (and the DSP) as 0.
    Sound one(fill(1, 200));
    ASSERT_EQ(DSPplay(&one, -1), 3);
    EXPECT_EQ(vpc::dma(1).base_count, 0);
    play_out();
    EXPECT_EQ(heard(), cat({s.bytes, one.bytes}));
}

// A sound added to a running mix whose queued half is full joins at the
// next refill: it is heard from the third block on, mixed.  The mix is
// saturated once per position.
TEST_F(Engine, SaturationAsTheDspPlaysIt) {
    struct Row {
        std::uint8_t a, b, out;
    } rows[] = {
        {0, 0, 0}, {255, 255, 255}, {200, 200, 255}, {100, 100, 72},
        {128, 0, 0}, {128, 1, 1}, {128, 127, 127}, {128, 200, 200}, {128, 255, 255},
        {0, 255, 127}, {1, 1, 0},
    };
    boot();
    for (const Row& r : rows) {
        mark();
        Sound a(fill(2 * 4096 + 100, r.a)), b(fill(100, r.b));
        ASSERT_EQ(DSPplay(&a, -1), 3);
        ASSERT_EQ(DSPplay(&b, -1), 2);
        play_out();
        EXPECT_EQ(heard(), cat({fill(2 * 4096, r.a), fill(100, r.out)}))
            << int(r.a) << " + " << int(r.b);
    }
}

// The mixer alone: channels loaded together, as the refill sees them.
class Mixer : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(dma, 0x55, sizeof dma);
        sb_buf[0] = dma;
        sb_buf[1] = dma + DSP_HALF_SIZE;
        for (auto& c : sb_chan) {
            c.data = nullptr;
            c.length = 0;
            c.rate = 0;
        }
    }
    void load(int chan, Bytes& b) {
        sb_chan[chan].data = b.data();
        sb_chan[chan].length = LONG(b.size());
    }
    Bytes half(int h) { return Bytes(sb_buf[h], sb_buf[h] + DSP_HALF_SIZE); }
    BYTE dma[DSP_BUF_SIZE];
};

TEST_F(Mixer, TwoSoundsStartedTogether) {
    Bytes a = ramp(5000, 0, 3), b = ramp(300, 90, 5);
    load(0, a);
    load(1, b);
    fill_buffer(0);
    fill_buffer(1);
    EXPECT_EQ(sb_buflen[0], 4096);
    EXPECT_EQ(sb_buflen[1], 904);
    EXPECT_EQ(half(0), mix({slice(a, 0, 4096), b}));
    EXPECT_EQ(half(1), cat({slice(a, 4096, 904), fill(4096 - 904, 128)}));
    EXPECT_EQ(sb_chan[0].length, 0);
    EXPECT_EQ(sb_chan[1].length, 0);
    EXPECT_EQ(sb_chan[0].data, a.data() + 5000);   // left where it stopped
    EXPECT_EQ(sb_chan[1].data, b.data() + 300);
    // Nothing left: an empty half, all silence.
    fill_buffer(0);
    EXPECT_EQ(sb_buflen[0], 0);
    EXPECT_EQ(half(0), fill(4096, 128));
}

// The block mixer against the plain one-position-at-a-time mix, over
// channel lengths that end anywhere in a half; with the SSE2 mixer and,
// where the processor has it, the AVX2 one.
TEST_F(Mixer, MatchesThePlainMix) {
    select_mixer();
    const INT wide_max = mix_avx2;
    std::uint32_t seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const std::size_t lengths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 100, 4095, 4096, 4097, 5000, 8191, 9000};
    for (int trial = 0; trial < 400; trial++) {
        mix_avx2 = trial % 2 ? wide_max : 0;
        SCOPED_TRACE(mix_avx2 ? "AVX2 mixer" : "SSE2 mixer");
        Bytes src[4];
        std::size_t pos[4] = {0, 0, 0, 0};
        for (int c = 0; c < 4; c++) {
            src[c].resize(lengths[rnd() % std::size(lengths)]);
            for (auto& v : src[c]) v = std::uint8_t(rnd());
            if (trial % 5 == 0)   // loud: saturation on both sides
                for (auto& v : src[c]) v = (v & 1) ? 255 - (v & 7) : (v & 7);
            load(c, src[c]);
        }
        for (int block = 0; block < 3; block++) {
            const int h = block & 1;
            Bytes expect(DSP_HALF_SIZE);
            std::size_t longest = 0;
            for (int c = 0; c < 4; c++) longest = std::max(longest, src[c].size() - pos[c]);
            for (int i = 0; i < DSP_HALF_SIZE; i++) {
                int sum = 128;
                for (int c = 0; c < 4; c++)
                    if (pos[c] < src[c].size()) sum += src[c][pos[c]++] - 128;
                expect[i] = sat(sum);
            }
            fill_buffer(h);
            ASSERT_EQ(half(h), expect) << "trial " << trial << " block " << block;
            ASSERT_EQ(sb_buflen[h], int(std::min<std::size_t>(longest, DSP_HALF_SIZE)))
                << "trial " << trial << " block " << block;
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(sb_chan[c].length, LONG(src[c].size() - pos[c])) << "trial " << trial;
        }
    }
}

// Four sounds on any free channel: 3, 2, 1, 0, then none; a busy or
// unknown channel is refused.
TEST_F(Engine, ChannelChoice) {
    boot();
    Sound s(fill(20000, 140));
    EXPECT_EQ(DSPplay(&s, -1), 3);
    EXPECT_EQ(DSPplay(&s, -1), 2);
    EXPECT_EQ(DSPplay(&s, 2), -1);   // channel 2 plays
    EXPECT_EQ(DSPplay(&s, -1), 1);
    EXPECT_EQ(DSPplay(&s, -1), 0);
    EXPECT_EQ(DSPplay(&s, -1), -1);
    EXPECT_EQ(DSPplay(&s, 4), -1);
    EXPECT_EQ(DSPplay(&s, -2), -1);
    DSPstop(2);
    EXPECT_EQ(DSPplay(&s, 2), 2);   // free again
}

// Where an added sound is heard: after the block now playing when the
// queued half was empty (refilled at once), after the queued block
// otherwise.  No sample of it is lost.
TEST_F(Engine, SoundAddedToARunningMix) {
    struct Row {
        const char* what;
        std::size_t first;      // length of the sound started afresh
        vpc::ns_t after;        // virtual time before the second is added
        int chan;               // where it goes: 3 once the first is wholly mixed
        Bytes (*expect)(const Bytes& a, const Bytes& b);
    } rows[] = {
        {"queued half empty", 1000, 0, 3,
         [](const Bytes& a, const Bytes& b) { return cat({a, b}); }},
        {"queued half full", 9000, 0, 2,
         [](const Bytes& a, const Bytes& b) {
             return cat({slice(a, 0, 8192), mix({slice(a, 8192, 808), b})});
         }},
        {"during the second block", 9000, 4500 * 45 * vpc::kMicrosecond, 3,
         // The queued block holds the rest of the first sound; the
         // refill at the end of the second block mixes the fourth.
         [](const Bytes& a, const Bytes& b) { return cat({a, b}); }},
        {"at the very end of the last block", 1000, 999 * 45 * vpc::kMicrosecond + 20 * vpc::kMicrosecond, 3,
         [](const Bytes& a, const Bytes& b) { return cat({a, b}); }},
    };
    boot();
    for (const Row& r : rows) {
        mark();
        Sound a(ramp(r.first, 1, 3)), b(ramp(2000, 7, 11));
        ASSERT_EQ(DSPplay(&a, -1), 3) << r.what;
        if (r.after) vpc::run_for(r.after);
        EXPECT_EQ(DSPplay(&b, -1), r.chan) << r.what;
        play_out();
        EXPECT_EQ(heard(), r.expect(a.bytes, b.bytes)) << r.what;
    }
}

// DSPstop clears channels only: the block playing and the block queued
// still play out.
TEST_F(Engine, StoppingChannels) {
    struct Row {
        const char* what;
        int stop;
        bool a_stops, b_stops;   // a on channel 3, b on channel 2
    } rows[] = {
        {"all", -1, true, true},
        {"channel 3", 3, true, false},
        {"channel 2", 2, false, true},
        {"channel 0 (free)", 0, false, false},
        {"channel 4", 4, false, false},
        {"channel -2", -2, false, false},
    };
    boot();
    for (const Row& r : rows) {
        mark();
        Sound a(ramp(20000, 0, 1)), b(fill(20000, 150));
        ASSERT_EQ(DSPplay(&a, -1), 3);
        ASSERT_EQ(DSPplay(&b, -1), 2);   // joins in the third block
        DSPstop(r.stop);
        play_out();
        // Blocks 1 and 2 were mixed before the stop.
        Bytes a_rest = r.a_stops ? Bytes() : slice(a.bytes, 8192, 20000 - 8192);
        Bytes b_all = r.b_stops ? Bytes() : b.bytes;
        EXPECT_EQ(heard(), cat({slice(a.bytes, 0, 8192), mix({a_rest, b_all})})) << r.what;
    }
}

// DSPstop(-1) in the middle of a mix: DSPplaying turns 0 after the two
// blocks already mixed, and nothing more is heard.
TEST_F(Engine, StopAllEndsWithinTwoBlocks) {
    boot();
    Sound a(ramp(40000, 0, 1));
    ASSERT_EQ(DSPplay(&a, -1), 3);
    vpc::run_for(6000 * 45 * vpc::kMicrosecond);   // inside the second block
    const std::uint64_t before = blocks();
    DSPstop(-1);
    EXPECT_EQ(DSPplaying(), 1);
    play_out();
    EXPECT_LE(blocks() - before, 2u);
    EXPECT_EQ(heard(), slice(a.bytes, 0, 3 * 4096));
}

// A sound joining a running mix plays at the mix's rate.
TEST_F(Engine, JoiningSoundPlaysAtTheMixRate) {
    boot();
    Sound slow(fill(6000, 100), 11025), fast(fill(500, 160), 22050);
    ASSERT_EQ(DSPplay(&slow, -1), 3);
    EXPECT_EQ(vpc::dsp()->time_constant(), 0xA6);   // about 11111 Hz
    ASSERT_EQ(DSPplaying(), 1);
    ASSERT_EQ(DSPplay(&fast, -1), 3);   // the slow sound is wholly mixed already
    play_out();
    EXPECT_EQ(vpc::dsp()->time_constant(), 0xA6);
    EXPECT_EQ(vpc::dsp()->rate_hz(), 11111u);
    // The queued block finished the slow sound; the fast one is the third.
    EXPECT_EQ(heard(), cat({slow.bytes, fast.bytes}));
    // A fresh start takes the new sound's rate.
    ASSERT_EQ(DSPplay(&fast, -1), 3);
    EXPECT_EQ(vpc::dsp()->time_constant(), 0xD3);
    play_out();
}

// A sound of no samples: a channel is given, nothing is heard.
TEST_F(Engine, EmptySound) {
    boot();
    Sound none(Bytes(), 11025);
    EXPECT_EQ(DSPplay(&none, -1), 3);
    EXPECT_EQ(DSPplaying(), 0);
    vpc::run_for(100 * vpc::kMillisecond);
    EXPECT_TRUE(heard().empty());
}

// Refusals that need no sound to play.
TEST_F(Engine, BadArgumentsAreRefused) {
    boot();
    Sound zero(fill(100, 1), 0);
    EXPECT_EQ(DSPplay(&zero, -1), -1);   // no time constant for 0 Hz
    EXPECT_EQ(DSPplay(nullptr, -1), -1);
    Sound s(fill(100, 1));
    EXPECT_EQ(DSPplay(&s, 7), -1);
    EXPECT_EQ(DSPplay(&s, -5), -1);
    // A record with a negative length or without samples to its length.
    Sound bad(fill(100, 1));
    bad.snd.length = -100;
    EXPECT_EQ(DSPplay(&bad, -1), -1);
    bad.snd.length = 100;
    bad.snd.data = nullptr;
    EXPECT_EQ(DSPplay(&bad, -1), -1);
    vpc::run_for(100 * vpc::kMillisecond);
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(DSPplay(&s, 1), 1);
    play_out();
    EXPECT_EQ(heard(), s.bytes);
}

// ---- Spurious interrupts on the card's line ----

namespace {

// Another device on IRQ 5, whose handler runs with interrupts enabled for
// a while (so that spurious interrupts come inside it) and then checks that
// its interrupt is still in service before it ends it.
volatile int g_other_calls = 0;
volatile int g_other_ended_early = 0;

void other_device_isr() {
    g_other_calls = g_other_calls + 1;
    _enable();
    for (int i = 0; i < 40; i++) (void)inp(0x80);
    _disable();
    outp(0x20, 0x0B);
    if (!(inp(0x20) & 0x20)) g_other_ended_early = g_other_ended_early + 1;
    outp(0x20, 0x0A);
    outp(0x20, 0x20);
}

struct SpuriousCase {
    const char* name;
    int card_irq;    // the card's line (and the handler's)
    int glitch_irq;  // the line whose request is withdrawn in the acknowledge
    bool other;      // a device on IRQ 5 interrupts meanwhile
};

void PrintTo(const SpuriousCase& c, std::ostream* os) { *os << c.name; }

class SpuriousOnTheCardsLine : public Engine, public ::testing::WithParamInterface<SpuriousCase> {};

}  // namespace

// The card on IRQ 7 (or 15) while a device on another line drops its
// request during the acknowledge every 7 us: the 8259 answers with IR7
// and no in-service bit, also while the card's own block end is being
// served (its block start enables interrupts) and while the other device
// on IRQ 5 is.  The card's handler passes each one by: the stream is
// exact, no interrupt is ended early, and the controllers end with
// nothing in service.
TEST_P(SpuriousOnTheCardsLine, StreamIsExactAndNothingEndsEarly) {
    const SpuriousCase& c = GetParam();
    vpc::CardConfig card;
    card.model = vpc::CardModel::sbpro2;
    card.irq = c.card_irq;
    card.dma = 1;
    vpc::Faults f;
    f.spurious_irq = c.glitch_irq;
    f.spurious_period = 7 * vpc::kMicrosecond;
    vpc::power_on(card, f);
    SndCardType();
    if (c.card_irq == 15) {   // not a line detection probes (nor so its DMA)
        sb_irq = 15;
        sb_vec = 0x77;
        sb_pic = 0xA1;
        sb_dma = 1;
    }
    ASSERT_EQ(sb_irq, c.card_irq);
    mark();
    if (c.other) {
        _disable();
        _dos_setvect(0x0D, _far_handler(other_device_isr));
        outp(0x21, inp(0x21) & ~0x20);
        _enable();
    }
    const std::size_t log_base = vpc::interrupts().size();

    Sound s(ramp(10000, 5, 3), 11025);
    ASSERT_EQ(DSPplay(&s, -1), 3);
    ASSERT_TRUE(vpc::run_until(
        [&] {
            if (c.other) {
                vpc::set_irq_line(5, true);
                vpc::set_irq_line(5, false);
            }
            return DSPplaying() == 0;
        },
        20 * kSecond, 150 * vpc::kMicrosecond));
    vpc::run_for(50 * vpc::kMillisecond);

    EXPECT_EQ(heard(), s.bytes);
    EXPECT_EQ(blocks(), 3u);
    EXPECT_EQ(g_other_ended_early, 0);
    EXPECT_EQ(vpc::pic(0).isr, 0);
    EXPECT_EQ(vpc::pic(1).isr, 0);
    // The case happened: spurious interrupts on the card's line, some of
    // them inside a handler.
    std::size_t spurious = 0, nested = 0;
    for (std::size_t i = log_base; i < vpc::interrupts().size(); i++) {
        const vpc::InterruptEntry& e = vpc::interrupts()[i];
        if (!e.spurious) continue;
        EXPECT_EQ(e.irq, c.card_irq);
        spurious++;
        if (e.depth > 1) nested++;
    }
    EXPECT_GT(spurious, 1000u);
    EXPECT_GT(nested, 0u);
    if (c.other) {
        EXPECT_GT(g_other_calls, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SpuriousOnTheCardsLine,
                         ::testing::Values(SpuriousCase{"irq7", 7, 1, true},
                                           SpuriousCase{"irq15", 15, 12, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A block that plays for less time than the refill after its start takes
// (the last byte of one sound, with a second one joining at that refill,
// at 100,000 samples a second: 10 us a sample, where the refill's
// readings of the clock alone take some 30 us of the machine's time):
// the block has ended before the refill is done and the card waits for
// the next start, one break; the blocks around it, and a mix of sounds at
// 22050 Hz, follow in time and count none.
TEST_F(Engine, LostCountsABlockRefilledTooLate) {
    boot();
    UINT before = 0;
    DSPlost(&before);
    struct Row {
        const char* what;
        UINT rate;
        std::size_t first, second;
        std::size_t joins;   // where the second sound joins: after both halves of the first
        UINT breaks;
    } rows[] = {
        {"in time", 22050, 9000, 6000, 8192, 0},
        {"a one-byte block at 100 kHz", 100000, 4097, 6000, 4097, 1},
    };
    for (const Row& r : rows) {
        mark();
        Sound a(ramp(r.first, 5, 3), r.rate), b(ramp(r.second, 9, 5), r.rate);
        ASSERT_GE(DSPplay(&a, -1), 0) << r.what;
        // The queued half holds the first sound's rest: the second joins
        // at the refill made at the first block's end.
        ASSERT_GE(DSPplay(&b, -1), 0) << r.what;
        play_out();
        EXPECT_EQ(heard(), mix({a.bytes, cat({fill(r.joins, 128), b.bytes})})) << r.what;
        UINT breaks = 0;
        const UINT ms = DSPlost(&breaks);
        EXPECT_EQ(breaks - before, r.breaks) << r.what;
        EXPECT_LE(ms, 1u) << r.what;
        before = breaks;
    }
}
