// The Sound Blaster DSP alone, on a stand-in board.
#include <gtest/gtest.h>

#include <string>

#include "../vpc/sb_dsp.h"
#include "stand_in.h"

namespace {

using devtest::ArrayDma;
using devtest::RecordingIrq;
using devtest::RecordingSink;
using devtest::StandIn;
using vpc::kMicrosecond;
using vpc::ns_t;
using vpc::SbDsp;
using Model = SbDsp::Model;

constexpr std::uint16_t kReset = 0x06, kRead = 0x0A, kWrite = 0x0C, kStatus = 0x0E;

const char* name(Model m) {
    switch (m) {
    case Model::sb2: return "sb2";
    case Model::sbpro: return "sbpro";
    case Model::sbpro2: return "sbpro2";
    case Model::sb16: return "sb16";
    }
    return "?";
}

constexpr Model kModels[] = {Model::sb2, Model::sbpro, Model::sbpro2, Model::sb16};

// One DSP on a stand-in board with 64 KB of DMA memory.  The helpers
// drive it as a careful driver does: every port access takes about 1 us
// (an ISA cycle), bit 7 of the write status is polled before every byte,
// and a reset waits out the DSP's start-up time.
struct Card {
    explicit Card(Model model, SbDsp::Options options = SbDsp::Options())
        : irq(now), dsp(model, irq, dma, sink, options), bus(dsp, now) {
        for (int i = 0; i < 65536; ++i) dma.memory.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    }
    std::uint8_t in(std::uint16_t port) {
        bus.run_for(kMicrosecond);
        return bus.in(port);
    }
    void out(std::uint16_t port, std::uint8_t value) {
        bus.run_for(kMicrosecond);
        bus.out(port, value);
    }
    void reset() {
        out(kReset, 1);
        bus.run_for(SbDsp::kResetPulse);
        out(kReset, 0);
        bus.run_for(SbDsp::kStartupTime);
    }
    // Reads everything waiting at the data port.
    std::vector<std::uint8_t> drain() {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 32 && (in(kStatus) & 0x80); ++i) bytes.push_back(in(kRead));
        return bytes;
    }
    void cmd(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) {
            for (int i = 0; i < 1000 && (in(kWrite) & 0x80); ++i) {
            }
            out(kWrite, b);
            last_write = now;
        }
    }
    // 0x14 for a block of `length` bytes, the channel set up for as many.
    void single_cycle(std::uint32_t length) {
        dma.count = length;
        cmd({0x14, static_cast<std::uint8_t>((length - 1) & 0xFF), static_cast<std::uint8_t>((length - 1) >> 8)});
    }

    ns_t last_write = 0;   // time of the last byte cmd() wrote
    ns_t now = 0;
    RecordingIrq irq;
    ArrayDma dma;
    RecordingSink sink;
    SbDsp dsp;
    StandIn bus;
};

TEST(SbDsp, ResetHandshakeAndStatusBitsPerModel) {
    struct Row {
        Model model;
        std::uint8_t idle, waiting;   // +0x0E with nothing / with a byte waiting
    };
    const Row rows[] = {
        {Model::sb2, 0x2A, 0xAA},
        {Model::sbpro, 0x2A, 0xAA},
        {Model::sbpro2, 0x2A, 0xAA},
        {Model::sb16, 0x7F, 0xFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(name(r.model));
        Card card(r.model);
        EXPECT_EQ(card.bus.in(kStatus), r.idle) << "nothing waits at power-on";

        card.out(kReset, 0);   // release alone: no handshake
        card.bus.run_for(2 * SbDsp::kStartupTime);
        EXPECT_EQ(card.bus.in(kStatus), r.idle);

        card.out(kReset, 1);
        EXPECT_EQ(card.bus.in(kStatus), r.idle) << "no answer while reset is held";
        EXPECT_TRUE(card.bus.in(kWrite) & 0x80) << "busy while reset is held";
        card.bus.run_for(SbDsp::kResetPulse);
        card.out(kReset, 0);
        const ns_t released = card.now;
        card.bus.run_to(released + SbDsp::kStartupTime - 1);
        EXPECT_EQ(card.bus.in(kStatus), r.idle) << "no 0xAA before the start-up time";
        EXPECT_TRUE(card.bus.in(kWrite) & 0x80) << "busy while the firmware starts";
        EXPECT_EQ(card.dsp.next_event(), released + SbDsp::kStartupTime);
        card.bus.run_to(released + SbDsp::kStartupTime);
        EXPECT_EQ(card.bus.in(kStatus), r.waiting) << "0xAA waits once started";
        EXPECT_FALSE(card.dsp.busy_at(card.now)) << "ready with it";
        EXPECT_EQ(card.bus.in(kRead), 0xAA);
        EXPECT_EQ(card.bus.in(kStatus), r.idle);
        EXPECT_EQ(card.bus.in(kRead), 0xAA) << "an empty buffer gives its last byte again";
    }
}

// The output latch survives a reset: a byte the host never read comes out
// before the 0xAA, and answers still queued behind it are gone.
TEST(SbDsp, ResetKeepsAnUnreadByteAheadOfTheAnswer) {
    for (Model m : kModels) {
        SCOPED_TRACE(name(m));
        Card card(m);
        card.reset();
        ASSERT_EQ(card.drain(), std::vector<std::uint8_t>{0xAA});
        card.cmd({0xE1});   // major and minor, both left unread
        card.reset();
        EXPECT_EQ(card.drain(), (std::vector<std::uint8_t>{card.dsp.version_major(), 0xAA}));
    }
}

// The reset pulse: the DSP takes it only when the pin was held 3 us.  A
// shorter pulse leaves everything as it was: the block plays on and no
// 0xAA comes.
TEST(SbDsp, ResetPulseShorterThan3UsIsNotTaken) {
    struct Row {
        ns_t held;
        bool taken;
    };
    const Row rows[] = {{kMicrosecond, false}, {2 * kMicrosecond + 999, false}, {3 * kMicrosecond, true}, {20 * kMicrosecond, true}};
    for (Model m : kModels) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(name(m)) + " held " + std::to_string(r.held) + " ns");
            Card card(m);
            card.reset();
            card.drain();
            card.cmd({0x40, 0xD2});
            card.single_cycle(200);
            card.bus.run_for(5 * card.dsp.sample_period());
            card.bus.out(kReset, 1);
            card.bus.run_for(r.held);
            card.bus.out(kReset, 0);
            card.bus.run_for(2 * SbDsp::kStartupTime);
            EXPECT_EQ(card.dsp.in_block(), !r.taken);
            EXPECT_EQ(card.dsp.resets(), r.taken ? 2u : 1u);
            EXPECT_EQ(card.dsp.short_resets(), r.taken ? 0u : 1u);
            EXPECT_EQ(card.drain(), r.taken ? std::vector<std::uint8_t>{0xAA} : std::vector<std::uint8_t>{});
        }
    }
}

// The output is a latch of one byte.  With a byte unread, the firmware
// waits to put out the next one: busy, and the bytes written meanwhile
// are lost (the SB16 latches one and takes it once the host has read).
TEST(SbDsp, SecondAnswerByteWaitsForTheHostToReadTheFirst) {
    for (Model m : kModels) {
        SCOPED_TRACE(name(m));
        Card card(m);
        card.reset();
        card.drain();
        card.cmd({0xE1});
        card.bus.run_for(vpc::kMillisecond);
        EXPECT_EQ(card.dsp.output_pending(), 2u);
        EXPECT_TRUE(card.in(kWrite) & 0x80) << "busy while it waits";
        EXPECT_TRUE(card.dsp.busy_at(card.now + vpc::kSecond)) << "for as long as the host does not read";
        card.out(kWrite, 0xF2);   // forced in while it waits
        card.bus.run_for(vpc::kMillisecond);
        EXPECT_EQ(card.dsp.irqs_raised(), 0u) << "not taken while the firmware waits";
        EXPECT_TRUE(card.in(kStatus) & 0x80);
        EXPECT_EQ(card.in(kRead), card.dsp.version_major());
        EXPECT_EQ(card.dsp.output_pending(), 1u) << "the minor goes in as the major is read";
        EXPECT_TRUE(card.in(kStatus) & 0x80);
        EXPECT_EQ(card.in(kRead), card.dsp.version_minor());
        card.bus.run_for(SbDsp::kAcceptTime);
        if (m == Model::sb16) {
            EXPECT_EQ(card.dsp.bytes_lost(), 0u);
            EXPECT_EQ(card.dsp.irqs_raised(), 1u) << "the latched 0xF2 is taken once the firmware goes on";
        } else {
            EXPECT_EQ(card.dsp.bytes_lost(), 1u);
            EXPECT_EQ(card.dsp.irqs_raised(), 0u);
        }
        bool ready = false;
        for (int i = 0; i < 16; ++i) ready = ready || !(card.in(kWrite) & 0x80);
        EXPECT_TRUE(ready);
    }
}

// Write-buffer status: busy for the parse of every byte.  A byte written
// inside that time is lost before the SB16 and latched on the SB16.
TEST(SbDsp, ByteWrittenWhileBusyIsLostBeforeTheSb16AndLatchedOnIt) {
    for (Model m : kModels) {
        SCOPED_TRACE(name(m));
        Card card(m);
        card.reset();
        card.drain();
        card.out(kWrite, 0xE0);   // invert the next byte ...
        const ns_t first = card.now;
        EXPECT_TRUE(card.bus.in(kWrite) & 0x80) << "busy right after a byte";
        card.bus.out(kWrite, 0x0F);   // ... written at once, inside the busy time
        card.bus.run_to(first + SbDsp::kAcceptTime - 1);
        EXPECT_TRUE(card.dsp.busy_at(card.now));
        card.bus.run_to(first + 3 * SbDsp::kAcceptTime);
        if (m == Model::sb16) {
            EXPECT_EQ(card.dsp.bytes_lost(), 0u);
            EXPECT_EQ(card.drain(), std::vector<std::uint8_t>{0xF0}) << "the latched byte was taken";
        } else {
            EXPECT_EQ(card.dsp.bytes_lost(), 1u);
            EXPECT_TRUE(card.drain().empty()) << "the argument was lost: 0xE0 still waits for it";
            card.cmd({0x0F});
            EXPECT_EQ(card.drain(), std::vector<std::uint8_t>{0xF0});
        }
        EXPECT_GT(card.dsp.busy_reads(), 0u);
    }
}

// While a block runs, the DSP 2.xx/3.xx shows busy at every sample tick;
// the SB16 toggles its status all the time.  Status depends on time only.
TEST(SbDsp, BusyTogglesWithTheSampleTicksAndOnTheSb16AllTheTime) {
    for (Model m : kModels) {
        SCOPED_TRACE(name(m));
        Card card(m);
        card.reset();
        card.cmd({0x40, 0x83});   // 125 us a sample
        card.bus.run_for(vpc::kMillisecond);
        int busy_idle = 0;
        for (ns_t t = 0; t < 10 * SbDsp::kSb16BusyPeriod; t += 125) busy_idle += card.dsp.busy_at(card.now + t);
        if (m == Model::sb16)
            EXPECT_EQ(busy_idle, 230) << "a quarter of every period";
        else
            EXPECT_EQ(busy_idle, 0) << "quiet without DMA";

        card.single_cycle(8);
        const ns_t start = card.last_write;
        card.bus.run_to(start + 3 * card.dsp.sample_period() + kMicrosecond);
        const ns_t tick = start + 3 * card.dsp.sample_period();
        EXPECT_TRUE(card.dsp.busy_at(tick + SbDsp::kTickBusy - 1) || m == Model::sb16);
        if (m != Model::sb16) {
            EXPECT_TRUE(card.dsp.busy_at(tick));
            EXPECT_FALSE(card.dsp.busy_at(tick + SbDsp::kTickBusy));
        }
    }
}

TEST(SbDsp, VersionPerModel) {
    struct Row {
        Model model;
        SbDsp::Options options;
        std::vector<std::uint8_t> answer;
    };
    const Row rows[] = {
        {Model::sb2, {}, {2, 1}},
        {Model::sbpro, {}, {3, 0}},
        {Model::sbpro2, {}, {3, 2}},
        {Model::sb16, {}, {4, 5}},
        {Model::sb2, {.stuck_busy = false, .no_version = true, .version = -1}, {}},
        {Model::sb16, {.stuck_busy = false, .no_version = true, .version = -1}, {}},
        {Model::sb2, {.stuck_busy = false, .no_version = false, .version = 0x0200}, {2, 0}},
        {Model::sbpro, {.stuck_busy = false, .no_version = false, .version = 0x0301}, {3, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(name(r.model)) + (r.options.no_version ? " no_version" : "") + " version=" +
                     std::to_string(r.options.version));
        Card card(r.model, r.options);
        card.reset();
        ASSERT_EQ(card.drain(), std::vector<std::uint8_t>{0xAA});
        card.cmd({0xE1});
        EXPECT_EQ(card.drain(), r.answer);
    }
}

TEST(SbDsp, StuckBusyKnobHoldsWriteStatusOnEveryModel) {
    for (Model m : kModels) {
        SCOPED_TRACE(name(m));
        Card ready(m);
        Card stuck(m, {.stuck_busy = true, .no_version = false, .version = -1});
        ready.reset();
        stuck.reset();
        // Over a few reads: the ready DSP shows ready (the SB16 toggles
        // its status), the stuck one never does.
        bool ready_seen = false, stuck_seen = false;
        for (int i = 0; i < 16; ++i) {
            ready_seen = ready_seen || !(ready.in(kWrite) & 0x80);
            stuck_seen = stuck_seen || !(stuck.in(kWrite) & 0x80);
        }
        EXPECT_TRUE(ready_seen);
        EXPECT_FALSE(stuck_seen);
        EXPECT_EQ(stuck.drain(), std::vector<std::uint8_t>{0xAA}) << "a stuck DSP still answers the reset";
        stuck.cmd({0xF2});
        EXPECT_EQ(stuck.bus.in(kWrite) & 0x80, 0x80) << "and stays busy";
    }
}

TEST(SbDsp, F2RaisesTheLineUntilAcknowledged) {
    for (Model m : kModels) {
        SCOPED_TRACE(name(m));
        Card card(m);
        card.reset();
        card.drain();
        card.now = 100 * kMicrosecond;
        card.cmd({0xF2});
        ASSERT_EQ(card.irq.edges.size(), 1u);
        EXPECT_TRUE(card.irq.edges[0].high);
        EXPECT_EQ(card.irq.edges[0].time, card.last_write) << "raised by the write itself";

        card.bus.run_for(10 * vpc::kMillisecond);
        card.cmd({0xD1, 0xF2});   // a second request while the latch is set is absorbed
        card.bus.in(kRead);       // reading data does not acknowledge
        EXPECT_TRUE(card.irq.level);
        EXPECT_EQ(card.dsp.irqs_raised(), 1u);

        card.bus.in(kStatus);
        EXPECT_FALSE(card.irq.level);
        ASSERT_EQ(card.irq.edges.size(), 2u);

        card.cmd({0xF2});   // after the acknowledge it comes again
        EXPECT_TRUE(card.irq.level);
        card.reset();
        EXPECT_FALSE(card.irq.level) << "a reset drops the line";
    }
}

TEST(SbDsp, AcknowledgePortAliasingBeforeTheSb16) {
    struct Row {
        Model model;
        bool f_acks_8bit;
    };
    const Row rows[] = {{Model::sb2, true}, {Model::sbpro, true}, {Model::sbpro2, true}, {Model::sb16, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(name(r.model));
        Card card(r.model);
        card.reset();
        card.cmd({0xF2});
        card.bus.in(0x0F);
        EXPECT_EQ(card.irq.level, !r.f_acks_8bit);
    }
}

TEST(SbDsp, Sb16SixteenBitRequestHasItsOwnAcknowledge) {
    Card card(Model::sb16);
    card.reset();
    card.cmd({0xF2, 0xF3});
    card.bus.in(kStatus);
    EXPECT_TRUE(card.irq.level) << "the 16-bit latch still holds the line";
    card.bus.in(0x0F);
    EXPECT_FALSE(card.irq.level);
}

// Single-cycle 8-bit output: the first byte one period after the
// command's last byte before the SB16 (the command starts the sample
// timer), at once on the SB16 (its FIFO); one byte per period after it,
// the interrupt with the last fetch.
TEST(SbDsp, SingleCycleBlockTiming) {
    struct Row {
        std::uint8_t tc;
        std::uint32_t length;
    };
    const Row rows[] = {{0xD2, 1}, {0xD2, 2}, {0xD2, 4096}, {0xA5, 4096}, {0x83, 300}, {0x00, 3}};
    for (Model m : kModels) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(name(m)) + " tc=" + std::to_string(r.tc) + " length=" + std::to_string(r.length));
            Card card(m);
            card.reset();
            card.cmd({0x40, r.tc, 0xD1});
            const ns_t period = 1000 * static_cast<ns_t>(256 - r.tc);
            EXPECT_EQ(card.dsp.sample_period(), period);

            card.now += 5 * kMicrosecond + 123;
            card.single_cycle(r.length);
            const ns_t start = card.last_write + (m == Model::sb16 ? 0 : period);
            if (m != Model::sb16) {
                EXPECT_TRUE(card.sink.samples.empty()) << "no byte before the first sample tick";
                EXPECT_EQ(card.dsp.next_event(), start);
                card.bus.run_to(start - 1);
                EXPECT_TRUE(card.sink.samples.empty()) << "no byte before the first sample tick";
                card.bus.run_to(start);
            }
            ASSERT_GE(card.sink.samples.size(), 1u);
            EXPECT_EQ(card.sink.samples[0].time, start);

            const ns_t last = start + static_cast<ns_t>(r.length - 1) * period;
            if (r.length > 1) {
                EXPECT_EQ(card.dsp.next_interrupt(), last) << "known from the start of the block";
                card.bus.run_to(last - 1);
                EXPECT_FALSE(card.irq.level) << "no interrupt before the last byte";
                EXPECT_EQ(card.dsp.bytes_left(), 1u);
                EXPECT_EQ(card.dsp.next_event(), last);
                EXPECT_EQ(card.dsp.next_interrupt(), last);
            }
            card.bus.run_to(last + 10 * period);
            ASSERT_EQ(card.sink.samples.size(), r.length);
            for (std::uint32_t k = 0; k < r.length; ++k) {
                ASSERT_EQ(card.sink.samples[k].time, start + static_cast<ns_t>(k) * period) << "byte " << k;
                ASSERT_EQ(card.sink.samples[k].value, card.dma.memory[k]) << "byte " << k;
            }
            ASSERT_EQ(card.irq.edges.size(), 1u);
            EXPECT_EQ(card.irq.edges[0].time, last);
            EXPECT_FALSE(card.dsp.in_block());
            EXPECT_EQ(card.dsp.blocks_completed(), 1u);
            EXPECT_EQ(card.dsp.bytes_converted(), r.length);
            EXPECT_EQ(card.dsp.next_event(), vpc::kNever);
            EXPECT_EQ(card.dsp.next_interrupt(), vpc::kNever);
        }
    }
}

TEST(SbDsp, NextBlockStartedFromTheInterruptFollowsAtOnce) {
    Card card(Model::sb16);
    card.reset();
    card.cmd({0x40, 0xD2});
    card.single_cycle(4);
    card.bus.run_to(card.dsp.next_event());
    card.bus.run_to(card.dsp.next_event());
    card.bus.run_to(card.dsp.next_event());
    ASSERT_TRUE(card.irq.level);
    const ns_t end = card.now;
    card.in(kStatus);   // the handler's acknowledge and next 0x14
    card.single_cycle(2);
    const ns_t next = card.last_write;
    card.bus.run_for(vpc::kMillisecond);
    ASSERT_EQ(card.sink.samples.size(), 6u);
    EXPECT_LT(next - end, 50 * kMicrosecond);
    EXPECT_EQ(card.sink.samples[4].time, next);
    EXPECT_EQ(card.dsp.blocks_completed(), 2u);
    EXPECT_TRUE(card.irq.level);
}

// A second 0x14 while a block runs.  The DSP 2.xx keeps playing and takes
// only the length: the next block follows the current one at the next
// sample tick, each with its interrupt.  The later models start the new
// block afresh, its first byte a period after the command (at once on the
// SB16).
TEST(SbDsp, SecondSingleCycleCommandDuringABlock) {
    for (Model m : kModels) {
        SCOPED_TRACE(name(m));
        Card card(m);
        card.reset();
        card.drain();
        card.cmd({0x40, 0xD2});
        const ns_t period = card.dsp.sample_period();
        card.dma.count = 10;
        card.cmd({0x14, 5, 0});   // 6 bytes
        const ns_t first = card.sink.samples.empty() ? card.last_write + period : card.sink.samples[0].time;
        card.bus.run_to(first + 2 * period);   // 3 played
        card.cmd({0x14, 3, 0});                // 4 bytes
        const ns_t second = card.last_write;
        card.bus.run_for(20 * period);
        if (m == Model::sb2) {
            ASSERT_EQ(card.sink.samples.size(), 10u);
            for (std::size_t k = 0; k < 10; ++k) {
                EXPECT_EQ(card.sink.samples[k].time, first + static_cast<ns_t>(k) * period) << "byte " << k;
                EXPECT_EQ(card.sink.samples[k].value, card.dma.memory[k]) << "byte " << k;
            }
            EXPECT_EQ(card.dsp.blocks_completed(), 2u);
            ASSERT_EQ(card.irq.edges.size(), 1u) << "the second end is absorbed: the first was not acknowledged";
            EXPECT_EQ(card.irq.edges[0].time, first + 5 * period);
        } else {
            ASSERT_EQ(card.sink.samples.size(), 7u) << "3 of the first block, then the 4 of the new one";
            const ns_t start = second + (m == Model::sb16 ? 0 : period);
            for (std::size_t k = 3; k < 7; ++k)
                EXPECT_EQ(card.sink.samples[k].time, start + static_cast<ns_t>(k - 3) * period) << "byte " << k;
            EXPECT_EQ(card.dsp.blocks_completed(), 1u);
        }
        EXPECT_FALSE(card.dsp.in_block());
    }
}

// A request the channel does not serve stalls the block, with no
// interrupt.  The DSP 2.xx waits inside its sample tick with busy up: a
// byte forced into +0x0C is played as the sample it waits for.  The later
// models still take commands meanwhile.  A reset ends the stall.
TEST(SbDsp, UnservedChannelStallsWithoutInterruptUntilReset) {
    for (Model m : kModels) {
        SCOPED_TRACE(name(m));
        const bool holds = m == Model::sb2;
        Card card(m);
        card.reset();
        card.drain();
        card.cmd({0x40, 0xD2});
        card.dma.served = false;
        card.single_cycle(16);
        card.bus.run_for(100 * vpc::kMillisecond);
        EXPECT_TRUE(card.sink.samples.empty());
        EXPECT_FALSE(card.irq.level);
        EXPECT_TRUE(card.dsp.stalled());
        EXPECT_EQ(card.dsp.bytes_left(), 16u);
        // A waiting request may be served at any tick: the end is not known.
        EXPECT_EQ(card.dsp.next_interrupt(), card.dsp.next_event());

        std::size_t played = 0;
        if (holds) {
            bool ready = false;
            for (int i = 0; i < 100; ++i) ready = ready || !(card.in(kWrite) & 0x80);
            EXPECT_FALSE(ready) << "busy all through the stall";
            card.out(kWrite, 0xE1);   // forced in: the sample
            ASSERT_EQ(card.sink.samples.size(), 1u);
            EXPECT_EQ(card.sink.samples[0].value, 0xE1);
            EXPECT_EQ(card.sink.samples[0].time, card.now);
            EXPECT_EQ(card.dsp.bytes_left(), 15u);
            EXPECT_EQ(card.dsp.output_pending(), 0u) << "not taken as a command";
            card.bus.run_for(card.dsp.sample_period());
            EXPECT_TRUE(card.dsp.stalled()) << "the next tick waits again";
            played = 1;
        } else {
            card.cmd({0xE1});
            EXPECT_EQ(card.drain(), (std::vector<std::uint8_t>{card.dsp.version_major(), card.dsp.version_minor()}));
        }

        // Served again: the block goes on at the next tick and ends normally.
        card.dma.served = true;
        card.bus.run_for(16 * card.dsp.sample_period());
        EXPECT_EQ(card.sink.samples.size(), 16u);
        EXPECT_EQ(card.dma.count, played) << "the channel gave the rest";
        EXPECT_TRUE(card.irq.level);

        // Stalled again, then reset: the block is gone and nothing comes.
        card.bus.in(kStatus);
        card.dma.served = false;
        card.single_cycle(16);
        card.bus.run_for(vpc::kMillisecond);
        card.reset();
        EXPECT_FALSE(card.dsp.in_block());
        card.dma.served = true;
        card.bus.run_for(100 * vpc::kMillisecond);
        EXPECT_EQ(card.sink.samples.size(), 16u);
        EXPECT_FALSE(card.irq.level);
    }
}

// The 8237 runs out (terminal count, channel masked) before the DSP's own
// length: the DSP waits without an interrupt, and goes on when the channel
// is programmed again.
TEST(SbDsp, ChannelEndingBeforeTheBlockStallsIt) {
    Card card(Model::sbpro);
    card.reset();
    card.cmd({0x40, 0xD2});
    card.dma.count = 4;
    card.cmd({0x14, 9, 0});   // the DSP expects 10 bytes
    card.bus.run_for(vpc::kMillisecond);
    EXPECT_EQ(card.sink.samples.size(), 4u);
    EXPECT_FALSE(card.irq.level);
    EXPECT_EQ(card.dsp.bytes_left(), 6u);

    card.dma.count = 100;
    card.bus.run_for(vpc::kMillisecond);
    EXPECT_EQ(card.sink.samples.size(), 10u);
    EXPECT_TRUE(card.irq.level);
    EXPECT_EQ(card.dma.count, 94u) << "no byte fetched past the block";
}

TEST(SbDsp, ResetStopsABlockAndDropsItsInterrupt) {
    Card card(Model::sbpro2);
    card.reset();
    card.drain();
    card.cmd({0x40, 0xD2});
    card.single_cycle(100);
    card.bus.run_for(10 * card.dsp.sample_period());
    card.reset();
    card.drain();
    const std::size_t played = card.sink.samples.size();
    card.bus.run_for(vpc::kSecond);
    EXPECT_EQ(card.sink.samples.size(), played);
    EXPECT_FALSE(card.dsp.in_block());
    EXPECT_EQ(card.dsp.next_event(), vpc::kNever);
    EXPECT_TRUE(card.irq.edges.empty());

    card.single_cycle(1);   // and a 1-byte block after the reset interrupts at its tick
    card.bus.run_for(card.dsp.sample_period());
    EXPECT_TRUE(card.irq.level);
}

TEST(SbDsp, TimeConstantSetsRateAndReportsIt) {
    struct Row {
        std::uint8_t tc;
        std::uint32_t hz;
    };
    const Row rows[] = {{0xA5, 10989}, {0xD2, 21739}, {0x83, 8000}, {0xE9, 43478}, {0x9C, 10000}};
    for (const Row& r : rows) {
        SCOPED_TRACE("tc=" + std::to_string(r.tc));
        Card card(Model::sb16);
        card.reset();
        card.sink.rates.clear();
        card.cmd({0x40, r.tc});
        EXPECT_EQ(card.dsp.rate_hz(), r.hz);
        EXPECT_EQ(card.dsp.time_constant(), r.tc);
        ASSERT_EQ(card.sink.rates.size(), 1u);
        EXPECT_EQ(card.sink.rates[0].hz, r.hz);
        EXPECT_EQ(card.sink.rates[0].time, card.last_write);
    }
}

TEST(SbDsp, SpeakerStateTravelsWithEverySample) {
    struct Row {
        Model model;
        bool mutes;
    };
    const Row rows[] = {{Model::sb2, true}, {Model::sbpro, true}, {Model::sbpro2, true}, {Model::sb16, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(name(r.model));
        Card card(r.model);
        EXPECT_EQ(card.dsp.speaker_mutes(), r.mutes);
        card.reset();
        EXPECT_FALSE(card.dsp.speaker_on()) << "off after reset";
        card.cmd({0x40, 0xD2});
        const ns_t period = card.dsp.sample_period();
        card.single_cycle(1);   // speaker off: still fetched, still interrupts
        card.bus.run_for(period);
        card.bus.in(kStatus);
        card.cmd({0xD1});
        EXPECT_TRUE(card.dsp.speaker_on());
        card.single_cycle(1);
        card.bus.run_for(period);
        card.bus.in(kStatus);
        card.cmd({0xD3});
        card.single_cycle(1);
        card.bus.run_for(period);
        ASSERT_EQ(card.sink.samples.size(), 3u);
        EXPECT_FALSE(card.sink.samples[0].speaker);
        EXPECT_TRUE(card.sink.samples[1].speaker);
        EXPECT_FALSE(card.sink.samples[2].speaker);
        EXPECT_EQ(card.dsp.irqs_raised(), 3u);
        card.drain();
        card.cmd({0xD8});
        EXPECT_EQ(card.drain(), std::vector<std::uint8_t>{0x00});
    }
}

TEST(SbDsp, ResetRestoresPowerOnOutputState) {
    Card card(Model::sbpro);
    card.reset();
    card.cmd({0xD1, 0x40, 0xD2});
    card.sink.rates.clear();
    card.reset();
    EXPECT_FALSE(card.dsp.speaker_on());
    EXPECT_EQ(card.dsp.time_constant(), SbDsp::kResetTimeConstant);
    ASSERT_EQ(card.sink.rates.size(), 1u) << "the rate change of the reset is reported";
    EXPECT_EQ(card.sink.rates[0].hz, 10000u);
}

// Argument bytes of commands the DSP does not act on must not be taken as
// commands: after each of these, 0xE1 still answers the version.
TEST(SbDsp, ArgumentsOfOtherCommandsAreSkipped) {
    struct Row {
        Model model;
        std::vector<std::uint8_t> bytes;
    };
    const Row rows[] = {
        {Model::sb2, {0x48, 0xE1, 0xE1}},
        {Model::sb2, {0x10, 0xE1}},
        {Model::sb2, {0xE4, 0xE1}},
        {Model::sb2, {0x80, 0xE1, 0xE1}},
        {Model::sb2, {0x38, 0xE1}},
        {Model::sb16, {0x41, 0xE1, 0xE1}},
        {Model::sb16, {0xC6, 0xE1, 0xE1, 0xE1}},
        {Model::sb2, {0x99}},   // unknown: no argument
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(name(r.model)) + " command " + std::to_string(r.bytes[0]));
        Card card(r.model);
        card.reset();
        card.drain();
        for (std::uint8_t b : r.bytes) card.cmd({b});
        card.cmd({0xE1});
        EXPECT_EQ(card.drain(), (std::vector<std::uint8_t>{card.dsp.version_major(), card.dsp.version_minor()}));
        EXPECT_EQ(card.dsp.last_command(), 0xE1);
    }
}

TEST(SbDsp, TestCommandsAnswer) {
    Card card(Model::sbpro);
    card.reset();
    card.drain();
    card.cmd({0xE0, 0x5A, 0xE4, 0x3C, 0xE8});
    EXPECT_EQ(card.drain(), (std::vector<std::uint8_t>{0xA5, 0x3C}));
}

TEST(SbDsp, PausedBlockHoldsUntilResumed) {
    Card card(Model::sbpro2);
    card.reset();
    card.cmd({0x40, 0xD2});
    card.single_cycle(10);
    card.bus.run_for(2 * card.dsp.sample_period());
    card.cmd({0xD0});
    const std::size_t played = card.sink.samples.size();
    card.bus.run_for(vpc::kSecond);
    EXPECT_EQ(card.sink.samples.size(), played);
    EXPECT_EQ(card.dsp.next_event(), vpc::kNever);
    card.cmd({0xD4});
    card.bus.run_for(vpc::kSecond);
    EXPECT_EQ(card.sink.samples.size(), 10u);
    EXPECT_TRUE(card.irq.level);
}

}  // namespace
