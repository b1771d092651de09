// Real time: interrupts preempt the main line through the timer signal.
// These tests check order and content, never durations; waits are polls
// bounded by seconds of host time.
#include <gtest/gtest.h>

#include <chrono>

#include "machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Spins (no port access, interrupts as they are) until `done` or 5 s.
template <class F>
bool spin_until(F done) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!done())
        if (Clock::now() > end) return false;
    return true;
}

void spin_for(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
    }
}

// What the handlers saw, in order: fixed storage, nothing allocated at
// interrupt time.
volatile int g_log[64];
volatile int g_log_n = 0;
void note(int what) {
    const int n = g_log_n;
    if (n < 64) g_log[n] = what;
    g_log_n = n + 1;
}

enum { kCardIn = 1, kCardOut = 2, kTimerNested = 3, kVia18 = 5 };

volatile int g_ticks = 0;

// Counts every tick; only a tick nested in another handler goes into the
// log, so that the log does not fill with ticks however long the host
// keeps the main line from running.
void timer_isr() {
    g_ticks = g_ticks + 1;
    if (vpc::handler_depth() > 1) note(kTimerNested);
    outp(0x20, 0x20);
}

vpc::CardConfig card_on(int irq) {
    vpc::CardConfig c;
    c.irq = irq;
    return c;
}

// Powers on in real time with the card at IRQ 5, clears the log and the
// tick count, resets the DSP and hooks timer_isr.  False when the DSP does
// not come out of reset.
bool card_and_timer_hooked() {
    vpc::power_on(card_on(5), vpc::Faults(), vpc::TimeMode::real_time);
    g_log_n = 0;
    g_ticks = 0;
    if (!vpct::dsp_reset(0x220)) return false;
    _dos_setvect(8, _far_handler(timer_isr));
    return true;
}

}  // namespace

TEST(RealTime, TimerNestsInsideAnEnabledCardHandler) {
    ASSERT_TRUE(card_and_timer_hooked());
    // One nested tick is what the test looks for: the nested tick masks the
    // timer, so that a host running late cannot deliver a burst of ticks
    // inside the card's handler before it notes its end.
    _dos_setvect(8, _far_handler([] {
        g_ticks = g_ticks + 1;
        if (vpc::handler_depth() > 1) {
            note(kTimerNested);
            outp(0x21, inp(0x21) | 0x01);
        }
        outp(0x20, 0x20);
    }));
    _dos_setvect(0x0D, _far_handler([] {
        note(kCardIn);
        inp(0x22E);
        _enable();
        const int t0 = g_ticks;
        // Works without touching a port until the timer has come in.
        spin_until([&] { return g_ticks > t0; });
        note(kCardOut);
        outp(0x20, 0x20);
    }));
    vpct::program_timer(1193);
    vpct::unmask_irq(5);
    vpct::dsp_write(0x220, 0xF2);
    ASSERT_TRUE(spin_until([] { return g_log_n >= 3; }));
    _disable();
    int first_card = -1;
    for (int i = 0; i < g_log_n && i < 64; ++i)
        if (g_log[i] == kCardIn) {
            first_card = i;
            break;
        }
    ASSERT_GE(first_card, 0);
    ASSERT_LT(first_card + 2, 64);
    EXPECT_EQ(g_log[first_card + 1], kTimerNested);
    EXPECT_EQ(g_log[first_card + 2], kCardOut);
    _enable();
}

TEST(RealTime, InterruptWaitsAcrossADisabledStretchAndComesAtEnable) {
    ASSERT_TRUE(card_and_timer_hooked());
    _dos_setvect(0x0D, _far_handler([] {
        note(kCardIn);
        inp(0x22E);
        outp(0x20, 0x20);
    }));
    vpct::program_timer(1193);
    vpct::unmask_irq(5);
    ASSERT_TRUE(spin_until([] { return g_ticks > 2; }));
    _disable();
    const int ticks = g_ticks;
    const int notes = g_log_n;
    // The card's request (held until acknowledged) and the timer's many
    // periods all wait while IF is clear, across port accesses too.
    vpct::dsp_write(0x220, 0xF2);
    spin_for(std::chrono::milliseconds(30));
    for (int i = 0; i < 1000; ++i) inp(0x80);
    EXPECT_EQ(g_ticks, ticks);
    EXPECT_EQ(g_log_n, notes);
    _enable();
    // Taken at _enable(): the card's request, and the timer's if its line
    // is high at that moment (a timer request whose line has fallen again
    // is withdrawn, as on the 8259).
    bool card_seen = false;
    for (int i = notes; i < g_log_n && i < 64; ++i) card_seen = card_seen || g_log[i] == kCardIn;
    EXPECT_TRUE(card_seen);
    EXPECT_TRUE(spin_until([&] { return g_ticks > ticks; })) << "the timer goes on";
}

TEST(RealTime, FastTimerLosesNoTickWhenTheHostRunsLate) {
    // About 5 kHz: the timer's line falls again 100 us after each rising
    // edge, less than the host's signal latency.  Every edge still reaches
    // the handler, in the main line's spin and in its port accesses alike.
    vpc::power_on(vpc::CardConfig(), vpc::Faults(), vpc::TimeMode::real_time);
    g_ticks = 0;
    _dos_setvect(8, _far_handler(timer_isr));
    vpct::program_timer(239);
    spin_for(std::chrono::milliseconds(10));
    // Counted from a moment with interrupts off: every edge so far has
    // been taken.
    _disable();
    const std::uint64_t edges0 = vpc::pit().ticks;
    const int ticks0 = g_ticks;
    _enable();
    spin_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 20000; ++i) inp(0x80);
    spin_for(std::chrono::milliseconds(100));
    _disable();
    const std::uint64_t edges = vpc::pit().ticks - edges0;
    EXPECT_GT(edges, 500u);
    EXPECT_EQ(static_cast<std::uint64_t>(g_ticks - ticks0), edges);
    _enable();
}

TEST(RealTime, HandlersRunBetweenPortAccessesNeverInside) {
    vpc::power_on(vpc::CardConfig(), vpc::Faults(), vpc::TimeMode::real_time);
    g_ticks = 0;
    vpc::set_trace_enabled(true);
    _dos_setvect(8, _far_handler([] {
        g_ticks = g_ticks + 1;
        inp(0x21);
        outp(0x20, 0x20);
    }));
    vpct::program_timer(1193);
    vpc::clear_trace();
    // The main line hammers one port; the timer comes in between accesses.
    const auto end = Clock::now() + std::chrono::milliseconds(50);
    while (Clock::now() < end && g_ticks < 20) inp(0x80);
    _disable();
    const auto& t = vpc::trace();
    int handler_runs = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!t[i].in_handler) {
            ASSERT_EQ(t[i].port, 0x80) << "entry " << i;
            continue;
        }
        // A handler's accesses come whole: 0x21 read then the EOI.
        ASSERT_EQ(t[i].port, 0x21) << "entry " << i;
        ASSERT_LT(i + 1, t.size());
        ASSERT_TRUE(t[i + 1].in_handler);
        ASSERT_EQ(t[i + 1].port, 0x20);
        ++handler_runs;
        ++i;
    }
    EXPECT_GT(handler_runs, 0);
    _enable();
}

TEST(RealTime, StubPathForIrq10InsideTheRealModeWindow) {
    vpc::power_on(card_on(10), vpc::Faults(), vpc::TimeMode::real_time);
    g_log_n = 0;
    ASSERT_TRUE(vpct::dsp_reset(0x220));
    auto isr = [] {
        note(vpc::in_real_mode() ? -1 : kVia18);
        inp(0x22E);
        outp(0xA0, 0x20);
        outp(0x20, 0x20);
    };
    _dos_setvect(0x18, _far_handler(isr));
    _dos_setvect(0x72, _far_handler([] {
        note(kCardIn);
        inp(0x22E);
        outp(0xA0, 0x20);
        outp(0x20, 0x20);
    }));
    const std::uint32_t block = vpct::dos_alloc(8);
    ASSERT_NE(block, 0u);
    vpct::install_rm_stub(0x72, block, 0x18);
    vpct::unmask_irq(10);
    // A 100-sample block (10 ms) ends while the window is open and the
    // main line runs no port access.
    vpct::dsp_write(0x220, 0x40);
    vpct::dsp_write(0x220, 0x9C);
    vpct::dma_program(1, block + 16, 99);
    vpc::enter_real_mode();
    vpct::dsp_write(0x220, 0x14);
    vpct::dsp_write(0x220, 99);
    vpct::dsp_write(0x220, 0);
    ASSERT_TRUE(spin_until([] { return g_log_n >= 1; }));
    vpc::leave_real_mode();
    EXPECT_EQ(g_log_n, 1);
    EXPECT_EQ(g_log[0], kVia18);
}

TEST(RealTime, KeyTestIdlesInsideDosWhereTheStubServesIrq10) {
    // A program waiting in _kbhit() is mostly inside DOS: an IRQ 10 that
    // comes meanwhile takes the real-mode stub (INT 18h) to the handler of
    // vector 0x18; one that comes between two key tests reaches 0x72.
    vpc::power_on(card_on(10), vpc::Faults(), vpc::TimeMode::real_time);
    static volatile int via18 = 0, via72 = 0;
    via18 = 0;
    via72 = 0;
    ASSERT_TRUE(vpct::dsp_reset(0x220));
    const std::uint32_t block = vpct::dos_alloc(8);
    ASSERT_NE(block, 0u);
    ASSERT_EQ(vpc::dos_blocks().size(), 1u) << "the DPMI host keeps its log in real time too";
    EXPECT_EQ(vpc::dos_blocks()[0].linear(), block);
    vpct::install_rm_stub(0x72, block, 0x18);
    // Each end of block starts the next one, 20 samples (2 ms) long.
    static std::uint32_t data;
    data = block + 16;
    static auto restart = [] {
        inp(0x22E);
        if (via18 + via72 < 5) {
            vpct::dma_program(1, data, 19);
            vpct::dsp_write(0x220, 0x14);
            vpct::dsp_write(0x220, 19);
            vpct::dsp_write(0x220, 0);
        }
        outp(0xA0, 0x20);
        outp(0x20, 0x20);
    };
    _dos_setvect(0x18, _far_handler([] {
        via18 = via18 + 1;
        restart();
    }));
    _dos_setvect(0x72, _far_handler([] {
        via72 = via72 + 1;
        restart();
    }));
    vpct::unmask_irq(10);
    vpct::dma_program(1, data, 19);
    vpct::dsp_write(0x220, 0x14);
    vpct::dsp_write(0x220, 19);
    vpct::dsp_write(0x220, 0);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (via18 + via72 < 5 && Clock::now() < end) EXPECT_FALSE(_kbhit());
    EXPECT_EQ(via18 + via72, 5);
    EXPECT_GE(via18, 1) << "none came through the stub";
    EXPECT_FALSE(vpc::in_real_mode()) << "the window closes when the key test returns";
}

namespace {

// A double-buffered transfer: two halves of kHalf bytes; each end-of-block
// interrupt starts the other half and refills the one just played with the
// next values of a running counter.
constexpr unsigned kHalf = 512;
constexpr int kBlocks = 24;
std::uint8_t* g_buf = nullptr;
std::uint32_t g_phys = 0;
volatile int g_blocks_done = 0;
volatile int g_half = 0;
std::uint32_t g_counter = 0;

void fill(int half) {
    for (unsigned i = 0; i < kHalf; ++i) g_buf[half * kHalf + i] = static_cast<std::uint8_t>(g_counter++ * 31 + 7);
}

void start(int half) {
    vpct::dma_program(1, g_phys + half * kHalf, kHalf - 1);
    vpct::dsp_write(0x220, 0x14);
    vpct::dsp_write(0x220, (kHalf - 1) & 0xFF);
    vpct::dsp_write(0x220, (kHalf - 1) >> 8);
}

void block_isr() {
    inp(0x22E);
    g_blocks_done = g_blocks_done + 1;
    const int played = g_half;
    if (g_blocks_done < kBlocks) {
        g_half = 1 - played;
        start(g_half);
        if (g_blocks_done + 1 < kBlocks) fill(played);
    }
    outp(0x20, 0x20);
}

}  // namespace

TEST(RealTime, LongTransferThroughManyBlockInterruptsWhole) {
    vpc::power_on(vpc::CardConfig(), vpc::Faults(), vpc::TimeMode::real_time);
    g_phys = vpct::dos_alloc(2 * kHalf / 16);
    ASSERT_NE(g_phys, 0u);
    g_buf = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(g_phys));
    g_counter = 0;
    g_blocks_done = 0;
    g_half = 0;
    fill(0);
    fill(1);
    ASSERT_TRUE(vpct::dsp_reset(0x220));
    vpct::dsp_write(0x220, 0x40);
    vpct::dsp_write(0x220, 0xF0);   // 16 us a sample
    _dos_setvect(0x0D, _far_handler(block_isr));
    vpct::unmask_irq(5);
    start(0);
    // The main line meanwhile does work of its own, some of it with
    // interrupts off.
    volatile std::uint32_t work = 0;
    ASSERT_TRUE(spin_until([&] {
        for (int i = 0; i < 1000; ++i) work = work + 1;
        if ((work & 0xFFFF) < 1000) {
            _disable();
            for (int i = 0; i < 20000; ++i) work = work + 1;
            _enable();
        }
        return g_blocks_done >= kBlocks;
    }));
    _disable();
    const auto& dac = vpc::dac_bytes();
    ASSERT_EQ(dac.size(), kBlocks * kHalf);
    for (std::uint32_t i = 0; i < dac.size(); ++i)
        ASSERT_EQ(dac[i], static_cast<std::uint8_t>(i * 31 + 7)) << "byte " << i;
    _enable();
}

TEST(RealTime, KeyWaitSleepsUntilAnInterruptOrItsDeadline) {
    // The host sleeps in the wait; the first interrupt taken ends it, long
    // before its deadline.  With the timer masked it lasts to the deadline.
    vpc::power_on(vpc::CardConfig(), vpc::Faults(), vpc::TimeMode::real_time);
    g_ticks = 0;
    _dos_setvect(8, _far_handler(timer_isr));
    const vpc::ns_t t0 = vpc::now();
    EXPECT_FALSE(vpc::wait_key_or_interrupt(t0 + 60 * vpc::kSecond));
    EXPECT_GE(g_ticks, 1);
    EXPECT_LT(vpc::now() - t0, 30 * vpc::kSecond) << "the interrupt did not end the wait";
    EXPECT_FALSE(vpc::in_real_mode());

    outp(0x21, inp(0x21) | 0x01);
    const int ticks = g_ticks;
    const vpc::ns_t t1 = vpc::now();
    EXPECT_FALSE(vpc::wait_key_or_interrupt(t1 + 100 * vpc::kMillisecond));
    EXPECT_GE(vpc::now() - t1, 100 * vpc::kMillisecond);
    EXPECT_EQ(g_ticks, ticks);

    // A queued key ends it when it is due.
    const vpc::ns_t t2 = vpc::now();
    vpc::push_key_at(t2 + 50 * vpc::kMillisecond, 'q');
    EXPECT_TRUE(vpc::wait_key_or_interrupt(t2 + 60 * vpc::kSecond));
    EXPECT_LT(vpc::now() - t2, 30 * vpc::kSecond);
    EXPECT_EQ(_getch(), 'q');
}

TEST(RealTime, PortAccessesTakeTheirMicrosecondWithoutRunningAhead) {
    // Virtual time runs on by each access's cost, as the library's counted
    // polling loops need, and never more than a millisecond ahead of the
    // host's clock: a loop of accesses still runs at the host's pace.
    vpc::power_on(vpc::CardConfig(), vpc::Faults(), vpc::TimeMode::real_time);
    const auto h0 = Clock::now();
    const vpc::ns_t t0 = vpc::now();
    for (int i = 0; i < 20000; ++i) inp(0x80);
    const vpc::ns_t virt = vpc::now() - t0;
    const vpc::ns_t host = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - h0).count();
    EXPECT_GE(virt, 20000 * vpc::kMicrosecond);
    EXPECT_LE(virt, host + 2 * vpc::kMillisecond);
}
