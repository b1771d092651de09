// The OPL2 / OPL3 alone, on a stand-in board.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "../vpc/opl.h"
#include "stand_in.h"

namespace {

using devtest::RecordingSink;
using devtest::StandIn;
using vpc::kMicrosecond;
using vpc::ns_t;
using vpc::Opl;
using Model = Opl::Model;

// Members are built in declaration order, so sink has to stay above opl, which takes it, and opl
// above bus. The tests also assign now directly to move the clock, and the events sent to sink are
// expected to carry that time.
struct Chip {
    explicit Chip(Model model, Opl::Options options = Opl::Options(), int index = 0)
        : opl(model, index, sink, options), bus(opl, now) {}
    // Writes the address port and then the data port with no time passing in between. The chip
    // counts such writes as early but still carries them out, so the test of the write delays
    // drives the ports by hand instead.
    void set(std::uint8_t reg, std::uint8_t value, int bank = 0) {
        bus.out(bank ? 2 : 0, reg);
        bus.out(bank ? 3 : 1, value);
    }
    std::uint8_t status() { return bus.in(0); }
    ns_t now = 0;
    RecordingSink sink;
    Opl opl;
    StandIn bus;
};

const char* name(Model m) { return m == Model::opl2 ? "opl2" : "opl3"; }

TEST(Opl, IdleStatusPerModel) {
    struct Row {
        Model model;
        std::uint8_t status;
    };
    for (const Row& r : {Row{Model::opl2, 0x06}, Row{Model::opl3, 0x00}}) {
        SCOPED_TRACE(name(r.model));
        Chip chip(r.model);
        EXPECT_EQ(chip.status(), r.status);
        EXPECT_EQ(chip.bus.in(1), 0xFF) << "data port does not read back";
        EXPECT_EQ(chip.bus.in(2), 0xFF);
        EXPECT_EQ(chip.bus.in(3), 0xFF);
    }
}

// The library's detection sequence, with the status read at different
// times after the timer start.
TEST(Opl, DetectionSequence) {
    struct Row {
        Model model;
        Opl::Options options;
        ns_t wait;
        std::uint8_t before, after;   // status & 0xE0
    };
    // The third row stops 1 ns short of the overflow and must see no flag. In the last row 0xE0 is
    // timer 1's 0xC0 plus 0x20 for timer 2, although the control value 0x21 never starts timer 2.
    const Row rows[] = {
        {Model::opl2, {}, 80 * kMicrosecond, 0x00, 0xC0},
        {Model::opl3, {}, 80 * kMicrosecond, 0x00, 0xC0},
        {Model::opl2, {}, 80 * kMicrosecond - 1, 0x00, 0x00},
        {Model::opl3, {}, vpc::kSecond, 0x00, 0xC0},
        {Model::opl2, {.timer2_flag_stuck = true}, vpc::kSecond, 0x00, 0xE0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(name(r.model)) + " wait " + std::to_string(r.wait) + " ns" +
                     (r.options.timer2_flag_stuck ? " timer-2 flag stuck" : ""));
        Chip chip(r.model, r.options);
        // The low five bits tell the models apart and must read the same whether or not a timer
        // flag is up.
        const std::uint8_t low = r.model == Model::opl2 ? 0x06 : 0x00;
        // Masking and flag reset take two writes, because a write with bit 7 set ignores its other
        // bits. 0x60 masks both timers and, with bits 0 and 1 clear, stops them; 0x80 then clears
        // the flags.
        chip.set(4, 0x60);
        chip.set(4, 0x80);
        EXPECT_EQ(chip.status() & 0xE0, r.before);
        // A timer overflows after 256 minus the preset ticks, so 0xFF gives one tick of 80 us. In
        // 0x21, bit 0 starts timer 1 and bit 5 masks timer 2.
        chip.set(2, 0xFF);
        chip.set(4, 0x21);
        chip.bus.run_for(r.wait);
        const std::uint8_t status = chip.status();
        EXPECT_EQ(status & 0xE0, r.after);
        EXPECT_EQ(status & 0x1F, low);
        chip.set(4, 0x60);
        chip.set(4, 0x80);
        EXPECT_EQ(chip.status(), low) << "quiet again";
        // One second is 12500 periods of 80 us, so a timer 1 left running and unmasked would have
        // raised its flag again.
        chip.bus.run_for(vpc::kSecond);
        EXPECT_EQ(chip.status(), low) << "and the timers stopped";
    }
}

TEST(Opl, TimerPeriodsAndFlags) {
    struct Row {
        std::uint8_t reg, preset, control;
        ns_t period;
        std::uint8_t flags;   // status & 0xE0 once the period has passed
    };
    // The period is (256 - preset) ticks, of 80 us for register 2 and 320 us for register 3:
    // preset 0xF0 gives 16 * 320 = 5120 us. A flag comes with bit 7, hence 0x80 + 0x40 for timer 1
    // and 0x80 + 0x20 for timer 2.
    const Row rows[] = {
        {2, 0xFF, 0x21, 80 * kMicrosecond, 0xC0},          // timer 1 alone
        {2, 0x00, 0x01, 256 * 80 * kMicrosecond, 0xC0},    // longest timer 1
        {3, 0xFF, 0x42, 320 * kMicrosecond, 0xA0},         // timer 2 alone
        {3, 0xF0, 0x02, 16 * 320 * kMicrosecond, 0xA0},
        {2, 0xFF, 0x41, 80 * kMicrosecond, 0x00},          // masked timer 1 never flags
        {3, 0xFF, 0x22, 320 * kMicrosecond, 0x00},         // masked timer 2 never flags
        {2, 0xFF, 0xA1, 80 * kMicrosecond, 0x00},          // bit 7: flag reset only, no start
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("reg " + std::to_string(r.reg) + " preset " + std::to_string(r.preset) + " control " +
                     std::to_string(r.control));
        Chip chip(Model::opl3);
        chip.set(r.reg, r.preset);
        // The preset goes in at time 0 and the start at 1000, so the period must be measured from
        // the control write, neither from the preset nor from time zero.
        chip.now = 1000;
        chip.set(4, r.control);
        chip.bus.run_to(1000 + r.period - 1);
        EXPECT_EQ(chip.status() & 0xE0, 0x00) << "not yet";
        chip.bus.run_to(1000 + r.period);
        EXPECT_EQ(chip.status() & 0xE0, r.flags);
        // Ten more overflows and the earlier status reads must leave the flags as they are; only a
        // write to register 4 takes them down.
        chip.bus.run_for(10 * r.period);
        EXPECT_EQ(chip.status() & 0xE0, r.flags) << "flags stay until reset";
    }
}

TEST(Opl, FlagResetLeavesTimersRunningAndTheyRepeat) {
    Chip chip(Model::opl2);
    chip.set(2, 0xFE);   // 160 us
    chip.set(4, 0x01);
    // The first overflow is at 160 us, which leaves the reset to fall 10 us into the second
    // period.
    chip.bus.run_for(170 * kMicrosecond);
    ASSERT_EQ(chip.status() & 0xE0, 0xC0);
    chip.set(4, 0x80 | 0x60);   // reset; the mask bits of this write are ignored
    EXPECT_EQ(chip.status() & 0xE0, 0x00);
    EXPECT_TRUE(chip.opl.timer_running(0));
    EXPECT_FALSE(chip.opl.timer_masked(0));
    // If the reset restarted the count, the next overflow would come at 170 + 160 = 330 us; it has
    // to come at 320 us.
    chip.bus.run_to(2 * 160 * kMicrosecond - 1);
    EXPECT_EQ(chip.status() & 0xE0, 0x00);
    chip.bus.run_to(2 * 160 * kMicrosecond);
    EXPECT_EQ(chip.status() & 0xE0, 0xC0) << "the next overflow, on the same grid";
}

TEST(Opl, MaskingClearsAFlagAlreadySet) {
    Chip chip(Model::opl3);
    chip.set(3, 0xFF);
    chip.set(4, 0x02);
    // Timer 2 overflows three times in this millisecond, at 320, 640 and 960 us.
    chip.bus.run_for(vpc::kMillisecond);
    ASSERT_EQ(chip.status() & 0xE0, 0xA0);
    chip.set(4, 0x22);   // mask timer 2, keep it running
    EXPECT_EQ(chip.status() & 0xE0, 0x00);
    EXPECT_TRUE(chip.opl.timer_running(1));
    chip.bus.run_for(vpc::kMillisecond);
    EXPECT_EQ(chip.status() & 0xE0, 0x00);
    EXPECT_EQ(chip.opl.next_event(), vpc::kNever) << "nothing visible can change";
}

TEST(Opl, RegisterFileOfBothBanksAndWriteEvents) {
    Chip chip(Model::opl3, {}, 0);
    chip.now = 10;
    // This has to come first: with NEW still 0, the later bank-1 write to 0x40 would land in 0x040
    // and overwrite the 0x3F there.
    chip.set(0x05, 0x01, 1);   // NEW: bank 1 reachable
    chip.now = 20;
    chip.set(0x40, 0x3F);
    chip.now = 30;
    chip.set(0x40, 0x12, 1);
    chip.bus.out(3, 0xDE);   // the latch still selects 0x140
    chip.bus.out(1, 0x2A);   // one latch for both data ports
    EXPECT_EQ(chip.opl.reg(0, 0x40), 0x3F);
    EXPECT_EQ(chip.opl.reg(1, 0x40), 0x2A);
    EXPECT_TRUE(chip.opl.opl3_mode());
    struct Event {
        ns_t time;
        std::uint16_t reg;
        std::uint8_t value;
    };
    // Address writes give no event, only data writes do. Bank 1 shows as 0x100 in the register
    // number, and the three writes at time 30 must keep their order.
    const Event expected[] = {{10, 0x105, 0x01}, {20, 0x040, 0x3F}, {30, 0x140, 0x12}, {30, 0x140, 0xDE},
                              {30, 0x140, 0x2A}};
    ASSERT_EQ(chip.sink.fm.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(chip.sink.fm[i].time, expected[i].time) << "event " << i;
        EXPECT_EQ(chip.sink.fm[i].chip, 0) << "event " << i;
        EXPECT_EQ(chip.sink.fm[i].reg, expected[i].reg) << "event " << i;
        EXPECT_EQ(chip.sink.fm[i].value, expected[i].value) << "event " << i;
    }
}

// While NEW is 0 the bank-1 address port selects bank 0, all but 0x105.
TEST(Opl, Opl3BankOneOnlyInOpl3Mode) {
    struct Row {
        bool new_bit;
        std::uint8_t reg;
        std::uint16_t lands;   // register the write reaches (0x100: bank 1)
    };
    // With NEW at 0 even the timer control register is reached through the bank-1 port, as the
    // 0x04 row shows. The value written is 0, so no timer starts.
    const Row rows[] = {
        {false, 0xB0, 0x0B0}, {false, 0x40, 0x040}, {false, 0x04, 0x004},
        {false, 0x05, 0x105}, {true, 0xB0, 0x1B0},  {true, 0x04, 0x104},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("NEW=" + std::to_string(r.new_bit) + " register " + std::to_string(r.reg));
        Chip chip(Model::opl3);
        if (r.new_bit) chip.set(0x05, 0x01, 1);
        // Drops the event of the NEW write, so that the single event expected below is the write
        // under test.
        chip.sink.fm.clear();
        chip.set(r.reg, 0x00, 1);
        ASSERT_EQ(chip.sink.fm.size(), 1u);
        EXPECT_EQ(chip.sink.fm[0].reg, r.lands);
        // The latch itself holds the redirected number, so the bank is settled when the address is
        // written.
        EXPECT_EQ(chip.opl.address(), r.lands);
    }
}

TEST(Opl, Bank1TimerRegistersAreNotTimers) {
    Chip chip(Model::opl3);
    // Without NEW the next two writes would reach 0x002 and 0x004 and start timer 1, as in the
    // detection sequence.
    chip.set(0x05, 0x01, 1);
    chip.set(2, 0xFF, 1);
    chip.set(4, 0x21, 1);   // four-operator select in bank 1
    chip.bus.run_for(vpc::kSecond);
    EXPECT_EQ(chip.status(), 0x00);
    EXPECT_EQ(chip.opl.reg(1, 4), 0x21);
}

// A write before the chip's delay after the last one is carried out, but
// counted as early: address then data on the OPL2 needs 3.35 us between
// them and 23.47 us after the data; the OPL3 2.24 us after either.
TEST(Opl, WritesBeforeTheChipsDelayAreCountedEarly) {
    struct Row {
        Model model;
        ns_t after_address, after_data;   // gaps before the data, before the next address
        std::uint64_t early;
    };
    // Each gap is tried at its exact limit and 1 ns below it. Each early write counts once, so
    // with no gaps both the data write and the second address write count, giving 2.
    const Row rows[] = {
        {Model::opl2, 3352, 23467, 0}, {Model::opl2, 3351, 23467, 1}, {Model::opl2, 3352, 23466, 1},
        {Model::opl2, 0, 0, 2},        {Model::opl3, 2235, 2235, 0},  {Model::opl3, 2234, 2235, 1},
        {Model::opl3, 2235, 2234, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(name(r.model)) + " gaps " + std::to_string(r.after_address) + "/" +
                     std::to_string(r.after_data));
        Chip chip(r.model);
        chip.bus.out(0, 0x20);
        chip.bus.run_for(r.after_address);
        chip.bus.out(1, 0x01);
        chip.bus.run_for(r.after_data);
        // No data follows this address; it is here to end the gap after the data write, which is
        // judged when the next write arrives.
        chip.bus.out(0, 0x40);
        EXPECT_EQ(chip.opl.early_writes(), r.early);
        EXPECT_EQ(chip.opl.reg(0, 0x20), 0x01) << "carried out all the same";
    }
}

TEST(Opl, Opl2IgnoresBank1Ports) {
    Chip chip(Model::opl2, {}, 1);
    chip.set(0x20, 0x01);
    chip.set(0x20, 0x55, 1);
    chip.set(0x05, 0x01, 1);
    // Had the bank-1 address writes moved the latch, 0x77 would land in register 0x05, the last
    // one named there.
    chip.bus.out(1, 0x77);   // bank-0 latch still holds 0x20
    EXPECT_EQ(chip.opl.reg(0, 0x20), 0x77);
    EXPECT_EQ(chip.opl.reg(1, 0x20), 0x00);
    EXPECT_EQ(chip.opl.reg(1, 0x05), 0x00);
    EXPECT_FALSE(chip.opl.opl3_mode());
    ASSERT_EQ(chip.sink.fm.size(), 2u);
    EXPECT_EQ(chip.sink.fm[1].reg, 0x20);
    EXPECT_EQ(chip.sink.fm[1].value, 0x77);
    EXPECT_EQ(chip.sink.fm[1].chip, 1) << "events carry the chip index";
}

}  // namespace
