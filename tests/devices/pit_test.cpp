// The 8254's counter 0 alone: what its OUT pin (IRQ 0) does for the counts
// and modes the library and the BIOS use, and when a new count takes effect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vpc/pit.h"
#include "stand_in.h"

namespace {

using devtest::RecordingIrq;
using devtest::StandIn;
using vpc::ns_t;
using vpc::Pit8254;

ns_t clocks(std::uint64_t n) { return Pit8254::clocks_to_ns(n); }

struct Timer {
    Timer() : irq(now), pit(irq), bus(pit, now) { irq.level = true; }   // OUT is high at power-on
    // Control word for counter 0 with low-then-high access, then the count.
    void program(int mode, std::uint32_t count) {
        bus.out(3, static_cast<std::uint8_t>(0x30 | (mode << 1)));
        bus.out(0, static_cast<std::uint8_t>(count & 0xFF));
        bus.out(0, static_cast<std::uint8_t>((count >> 8) & 0xFF));
    }
    // Times of the rising edges of OUT from now on, over `span`.
    std::vector<ns_t> rising_edges(ns_t span) {
        irq.edges.clear();
        bus.run_for(span);
        std::vector<ns_t> t;
        for (const auto& e : irq.edges)
            if (e.high) t.push_back(e.time);
        return t;
    }
    ns_t now = 0;
    RecordingIrq irq;
    Pit8254 pit;
    StandIn bus;
};

}  // namespace

TEST(Pit8254, Mode3PeriodAndHalvesForEachCount) {
    // A count of 0 is 65536 (the BIOS's 18.2 Hz); in mode 3 a count of 1
    // acts as 65536 too; an odd count is high one clock longer than low.
    const struct { std::uint32_t count; std::uint64_t period, high; } rows[] = {
        {0, 65536, 32768}, {1, 65536, 32768}, {1193, 1193, 597}, {2, 2, 1}, {5, 5, 3}, {0x8000, 0x8000, 0x4000}};
    for (const auto& row : rows) {
        const std::string name = "count " + std::to_string(row.count);
        Timer t;
        t.program(3, row.count);
        const ns_t start = t.now;
        const std::uint64_t start_clock = [&] {
            std::uint64_t c = 0;
            while (clocks(c + 1) <= start) ++c;
            return c;
        }();
        EXPECT_EQ(t.pit.reload(), row.period) << name;
        t.irq.edges.clear();
        t.bus.run_for(clocks(3 * row.period) + 1);
        ASSERT_GE(t.irq.edges.size(), 6u) << name;
        // Falls after the high half, rises a full period after the load.
        EXPECT_FALSE(t.irq.edges[0].high) << name;
        EXPECT_EQ(t.irq.edges[0].time, clocks(start_clock + row.high)) << name;
        EXPECT_TRUE(t.irq.edges[1].high) << name;
        EXPECT_EQ(t.irq.edges[1].time, clocks(start_clock + row.period)) << name;
        EXPECT_EQ(t.irq.edges[3].time, clocks(start_clock + 2 * row.period)) << name;
        EXPECT_EQ(t.irq.edges[5].time, clocks(start_clock + 3 * row.period)) << name;
    }
}

TEST(Pit8254, PowerOnIsTheBiosTick) {
    Timer t;
    const auto edges = t.rising_edges(vpc::kSecond);
    ASSERT_EQ(edges.size(), 18u);
    EXPECT_EQ(edges[0], clocks(65536));
    EXPECT_EQ(edges[17], clocks(18 * 65536ull));
}

TEST(Pit8254, NewCountWithoutControlWordWaitsForTheHalfCycle) {
    Timer t;
    t.program(3, 1000);
    t.bus.run_to(clocks(200));   // inside the first (high) half of 500 clocks
    // Low byte then high byte of 100, with no control word: the current
    // half runs out on the old count, the new one takes over from there.
    t.bus.out(0, 100);
    t.bus.out(0, 0);
    EXPECT_EQ(t.pit.reload(), 1000u);
    const auto edges = t.rising_edges(clocks(1000));
    ASSERT_GE(edges.size(), 2u);
    // Fall at 500 (old half), then the new count: low for 50, high for 50.
    EXPECT_EQ(edges[0], clocks(550));
    EXPECT_EQ(edges[1], clocks(650));
    EXPECT_EQ(t.pit.reload(), 100u);
}

TEST(Pit8254, ControlWordAndCountRestartAtOnce) {
    Timer t;
    t.program(3, 1000);
    t.bus.run_to(clocks(300));
    // The control word stops the counter with OUT high; the first byte of
    // the count alone changes nothing; the second loads it and a fresh
    // cycle starts there.
    t.bus.out(3, 0x36);
    t.bus.out(0, 200);
    t.bus.run_to(clocks(2000));
    EXPECT_TRUE(t.pit.out());
    EXPECT_EQ(t.pit.next_event(), vpc::kNever) << "stopped until the count is complete";
    t.irq.edges.clear();
    const ns_t load = t.now;
    t.bus.out(0, 0);
    std::uint64_t c = 0;
    while (clocks(c + 1) <= load) ++c;
    const auto edges = t.rising_edges(clocks(450));
    ASSERT_GE(edges.size(), 2u);
    EXPECT_EQ(edges[0], clocks(c + 200));
    EXPECT_EQ(edges[1], clocks(c + 400));
}

TEST(Pit8254, LatchedCountReadsLowThenHigh) {
    Timer t;
    t.program(2, 0x1234);
    t.bus.run_to(t.now + clocks(0x34));
    t.bus.out(3, 0x00);   // latch counter 0
    t.bus.run_for(clocks(100));   // the latch holds while the counter runs
    const int lo = t.bus.in(0), hi = t.bus.in(0);
    const int latched = lo | (hi << 8);
    EXPECT_LE(latched, 0x1234 - 0x33);
    EXPECT_GE(latched, 0x1234 - 0x35);
    const int lo2 = t.bus.in(0), hi2 = t.bus.in(0);
    EXPECT_LT(lo2 | (hi2 << 8), latched - 90) << "after the latch is read, the live count";
}

TEST(Pit8254, NextRisingEdgeIsWhereOutRises) {
    // Asked at every change of OUT, and once more between two, the
    // prediction names the time of the next rise, across a count written
    // without a control word (mode 3 takes it at the end of the half cycle).
    const struct { int mode; std::uint32_t count, later; } rows[] = {
        {3, 1193, 0}, {3, 5, 0}, {3, 1000, 301}, {2, 1193, 0}, {2, 2, 0}, {0, 700, 0}};
    for (const auto& row : rows) {
        const std::string name = "mode " + std::to_string(row.mode) + " count " + std::to_string(row.count);
        Timer t;
        t.program(row.mode, row.count);
        if (row.later) {
            t.bus.out(0, static_cast<std::uint8_t>(row.later & 0xFF));
            t.bus.out(0, static_cast<std::uint8_t>(row.later >> 8));
        }
        int rises = 0;
        ns_t before_fall = vpc::kNever;   // what was predicted while OUT was high
        for (int step = 0; step < 12 && t.pit.next_event() != vpc::kNever; ++step) {
            const ns_t predicted = t.pit.next_rising_edge();
            const ns_t probe = (t.now + t.pit.next_event()) / 2;   // inside the phase under way
            t.bus.run_for(probe - t.now);
            EXPECT_EQ(t.pit.next_rising_edge(), predicted) << name;
            t.irq.edges.clear();
            while (t.irq.edges.empty() && t.pit.next_event() != vpc::kNever)
                t.bus.run_for(t.pit.next_event() - t.now);
            if (t.irq.edges.empty()) break;
            if (t.irq.edges.back().high) {
                EXPECT_EQ(t.irq.edges.back().time, predicted) << name;
                if (before_fall != vpc::kNever) {
                    EXPECT_EQ(t.irq.edges.back().time, before_fall) << name;
                }
                ++rises;
            } else {
                before_fall = predicted;
            }
        }
        EXPECT_GE(rises, row.mode == 0 ? 1 : 5) << name;
        if (row.mode == 0) {
            EXPECT_EQ(t.pit.next_rising_edge(), vpc::kNever) << name;
        }
    }
}

// Counter 2 as a free-running clock: in mode 2 with count 0 (65536) and
// its gate on, a latched count goes down by one for every input clock and
// wraps at 65536; a low gate holds it; counter 0 runs on unchanged.  Port
// 0x61 keeps its gate and speaker bits.
TEST(Pit8254, Counter2CountsWhileItsGateIsOn) {
    Timer t;
    auto latched = [&] {
        t.bus.out(3, 0x80);   // counter 2 latch
        const unsigned low = t.bus.in(2);
        return low | (unsigned)t.bus.in(2) << 8;
    };
    EXPECT_EQ(t.bus.in(4) & 0x03, 0);
    t.bus.out(4, 0x00);           // gate off, speaker off
    t.bus.out(3, 0xB4);           // counter 2, low then high, mode 2
    t.bus.out(2, 0x00);
    t.bus.out(2, 0x00);
    const unsigned held = latched();
    t.bus.run_for(clocks(5000));
    EXPECT_EQ(latched(), held) << "counted with the gate off";
    t.bus.out(4, 0x01);           // gate on: a fresh cycle from 65536
    EXPECT_EQ(t.bus.in(4) & 0x03, 0x01);
    const struct { std::uint64_t after; } steps[] = {{1}, {1000}, {30000}, {34535}, {65536}, {100000}};
    for (const auto& s : steps) {
        const unsigned a = latched();
        const ns_t from = t.now;
        t.bus.run_to(from + clocks(s.after));
        const unsigned b = latched();
        // The latch reads at whole clocks; the accesses take no time here.
        EXPECT_EQ((a - b) & 0xFFFF, s.after % 65536) << s.after << " clocks";
    }
    t.bus.out(4, 0x00);
    const unsigned stopped = latched();
    t.bus.run_for(clocks(777));
    EXPECT_EQ(latched(), stopped) << "counted after the gate went off";
    // Counter 0 kept its period throughout.
    EXPECT_EQ(t.pit.reload(), 65536u);
    EXPECT_EQ(t.pit.mode(), 3);
}
