// The machine's logs: kept only while keep_logs() is on (the tests' set-up
// turns it on); without them a long run keeps nothing that grows, and the
// devices work the same.
#include <gtest/gtest.h>

#include "machine.h"

namespace {

// Hardware activity of every logged kind: port accesses, a DAC byte, FM
// writes, a vector change, mask writes, a DOS block, a lock, and a virtual
// minute of BIOS timer interrupts.
void exercise() {
    ASSERT_TRUE(vpct::dsp_reset(0x220));
    vpct::dsp_write(0x220, 0x10);   // direct DAC output
    vpct::dsp_write(0x220, 0x80);
    outp(0x388, 0x20);
    outp(0x389, 0x01);
    _dos_setvect(0x0D, _dos_getvect(0x0D));
    vpct::unmask_irq(5);
    ASSERT_NE(vpct::dos_alloc(16), 0u);
    union REGS r {};
    r.x.eax = 0x0600;
    r.x.ecx = 0x1000;
    r.x.edi = 0x100;
    int386(0x31, &r, &r);
    vpc::run_for(60 * vpc::kSecond);
}

struct Counts {
    std::size_t trace, dac, interrupts, events, fm, blocks, locks;
    std::uint64_t ticks, timer_calls;
};

Counts run_with_logs(bool kept) {
    vpc::keep_logs(kept);
    vpc::power_on();
    exercise();
    Counts c{vpc::trace().size(),  vpc::dac_bytes().size(), vpc::interrupts().size(),
             vpc::events().size(), vpc::fm_writes().size(), vpc::dos_blocks().size(),
             vpc::lock_log().size(), vpc::pit().ticks,      vpc::bios_calls(0x08)};
    vpc::keep_logs(true);
    return c;
}

}  // namespace

TEST(Logs, KeptOnlyWhileTurnedOnAndTheMachineRunsTheSameWithout) {
    EXPECT_TRUE(vpc::logs_kept());   // the tests' set-up
    const Counts on = run_with_logs(true);
    const Counts off = run_with_logs(false);

    EXPECT_GT(on.trace, 0u);
    EXPECT_EQ(on.dac, 1u);
    EXPECT_GT(on.interrupts, 1000u);   // 18.2 Hz for a minute
    EXPECT_GT(on.events, 0u);
    EXPECT_EQ(on.fm, 1u);
    EXPECT_EQ(on.blocks, 1u);
    EXPECT_EQ(on.locks, 1u);

    for (std::size_t n : {off.trace, off.dac, off.interrupts, off.events, off.fm, off.blocks, off.locks})
        EXPECT_EQ(n, 0u);
    EXPECT_EQ(off.ticks, on.ticks);
    EXPECT_EQ(off.timer_calls, on.timer_calls);
    EXPECT_EQ(off.timer_calls, on.interrupts);
}

TEST(Logs, RealTimeWithoutLogsReservesNothing) {
    vpc::keep_logs(false);
    vpc::power_on(vpc::CardConfig(), vpc::Faults(), vpc::TimeMode::real_time);
    EXPECT_EQ(vpc::dac_bytes().capacity(), 0u);
    EXPECT_EQ(vpc::interrupts().capacity(), 0u);
    EXPECT_EQ(vpc::trace().capacity(), 0u);
    vpc::power_off();
    vpc::keep_logs(true);
}
