// Interrupts through the 8259 pair and the CPU shim: the DSP's 0xF2 and
// end-of-block requests, masks, the interrupt flag, IRQ 2 on an AT,
// nesting, the BIOS timer, and the real-mode window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine.h"

namespace {

unsigned g_base = 0x220;
int g_irq = 5;
volatile int g_calls = 0;
volatile vpc::ns_t g_when = 0;
volatile int g_depth_seen = 0;

// A card handler: acknowledges the DSP and ends the interrupt.
void card_isr() {
    g_calls = g_calls + 1;
    g_when = vpc::now();
    g_depth_seen = vpc::handler_depth();
    inp(static_cast<unsigned short>(g_base + vpct::kStatus));
    if (g_irq >= 8) outp(0xA0, 0x20);
    outp(0x20, 0x20);
}

void reset_counts() {
    g_calls = 0;
    g_when = 0;
    g_depth_seen = 0;
}

vpc::CardConfig card_on(int irq, int dma = 1) {
    vpc::CardConfig c;
    c.irq = irq;
    c.dma = dma;
    g_irq = irq;
    g_base = 0x220;
    return c;
}

void hook(unsigned vector, intr_handler_t fn) { _dos_setvect(vector, _far_handler(fn)); }

// Powers on with the card at `irq` and `dma`, resets the DSP, and hooks
// card_isr at the IRQ's vector with the IRQ unmasked.  False when the DSP
// does not come out of reset.
bool card_hooked(int irq, int dma = 1, const vpc::Faults& faults = vpc::Faults()) {
    vpc::power_on(card_on(irq, dma), faults);
    reset_counts();
    if (!vpct::dsp_reset(g_base)) return false;
    hook(vpct::vector_of(irq), card_isr);
    vpct::unmask_irq(irq);
    return true;
}

}  // namespace

TEST(Interrupts, DefaultVectorsAreDistinctNonNullBiosHandlers) {
    vpc::power_on();
    for (unsigned v = 0; v < 256; ++v) {
        const far_handler_t h = _dos_getvect(v);
        ASSERT_FALSE(_far_is_null(h)) << "vector " << v;
        EXPECT_TRUE(vpc::pm_vector_is_bios(v));
        if (v > 0) {
            EXPECT_NE(h.offset, _dos_getvect(v - 1).offset) << "vector " << v;
        }
    }
    EXPECT_EQ(vpc::pic(0).imr, vpc::kBiosMasterMask);
    EXPECT_EQ(vpc::pic(1).imr, vpc::kBiosSlaveMask);
    EXPECT_EQ(vpc::pic(0).vector_base, 0x08);
    EXPECT_EQ(vpc::pic(1).vector_base, 0x70);
}

TEST(Interrupts, F2ReachesTheHandlerOnlyWhenUnmaskedAndEnabled) {
    struct Row {
        const char* name;
        bool unmask;
        bool enabled;
        bool taken_at_write;
        bool taken_at_enable;
    } rows[] = {
        {"unmasked, enabled", true, true, true, false},
        {"masked, enabled", false, true, false, false},
        {"unmasked, disabled", true, false, false, true},
        {"masked, disabled", false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        vpc::power_on(card_on(5));
        reset_counts();
        ASSERT_TRUE(vpct::dsp_reset(g_base));
        hook(0x0D, card_isr);
        if (r.unmask) vpct::unmask_irq(5);
        if (!r.enabled) _disable();
        vpct::dsp_write(g_base, 0xF2);
        EXPECT_EQ(g_calls, r.taken_at_write ? 1 : 0);
        _enable();
        EXPECT_EQ(g_calls, (r.taken_at_write || r.taken_at_enable) ? 1 : 0);
        vpc::run_for(vpc::kMillisecond);
        EXPECT_EQ(g_calls, (r.taken_at_write || r.taken_at_enable) ? 1 : 0);
        EXPECT_EQ(vpc::pic(0).isr, 0) << "the handler's EOI";
    }
}

TEST(Interrupts, RequestRaisedWhileMaskedIsTakenAtTheUnmask) {
    vpc::power_on(card_on(7));
    reset_counts();
    ASSERT_TRUE(vpct::dsp_reset(g_base));
    hook(0x0F, card_isr);
    vpct::dsp_write(g_base, 0xF2);
    vpc::run_for(10 * vpc::kMillisecond);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(vpc::pic(0).irr & 0x80, 0x80);
    const vpc::ns_t before = vpc::now();
    outp(0x21, static_cast<unsigned char>(inp(0x21) & ~0x80));
    EXPECT_EQ(g_calls, 1);
    EXPECT_GT(g_when, before);
    EXPECT_EQ(vpc::interrupts().back().irq, 7);
    EXPECT_FALSE(vpc::interrupts().back().spurious);
}

// A DSP reset while its interrupt waits for the CPU (IF clear): the reset
// takes hold 3 us after the pin goes up and drops the line.  Before the
// acknowledge begins the interrupt is simply taken; a drop inside the
// acknowledge cycles gives a spurious IRQ 7 with nothing in service (the
// BIOS handler sends no EOI); after it, there is nothing to take.
TEST(Interrupts, DspResetAroundTheAcknowledge) {
    struct Row {
        const char* name;
        int reads;   // bus cycles between the reset write and STI
        int card_calls;
        bool spurious;
    } rows[] = {
        {"before the acknowledge", 1, 1, false},
        {"inside the acknowledge", 2, 0, true},
        {"after the line fell", 3, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(card_hooked(5));
        _disable();
        vpct::dsp_write(g_base, 0xF2);
        ASSERT_TRUE(vpc::dsp()->irq_level());
        const std::size_t before = vpc::interrupts().size();
        const std::uint64_t bios_before = vpc::bios_calls(0x0F);
        outp(g_base + vpct::kReset, 1);
        for (int i = 0; i < r.reads; ++i) (void)inp(0x80);
        _enable();
        EXPECT_EQ(g_calls, r.card_calls);
        ASSERT_EQ(vpc::interrupts().size() - before, r.card_calls || r.spurious ? 1u : 0u);
        if (r.spurious) {
            EXPECT_EQ(vpc::interrupts().back().irq, 7);
            EXPECT_EQ(vpc::interrupts().back().vector, 0x0Fu);
            EXPECT_TRUE(vpc::interrupts().back().spurious);
            EXPECT_EQ(vpc::bios_calls(0x0F), bios_before + 1);
        }
        EXPECT_EQ(vpc::pic(0).isr, 0);
        EXPECT_FALSE(vpc::dsp()->irq_level());
        outp(g_base + vpct::kReset, 0);
    }
}

// Faults::spurious_irq: a line that drops during the acknowledge gives
// IRQ 7 on the master, IRQ 15 for a slave line (the master's IR2 in
// service until the BIOS handler's EOI).
TEST(Interrupts, WithdrawnRequestKnob) {
    struct Row {
        int line;
        int irq;   // what the CPU takes
    } rows[] = {{1, 7}, {3, 7}, {12, 15}, {14, 15}};
    for (const Row& r : rows) {
        SCOPED_TRACE("line " + std::to_string(r.line));
        vpc::Faults f;
        f.spurious_irq = r.line;
        f.spurious_period = 100 * vpc::kMicrosecond;
        vpc::power_on(vpc::CardConfig(), f);
        outp(0x21, 0x00);   // every line open
        outp(0xA1, 0x00);
        const std::size_t before = vpc::interrupts().size();
        vpc::run_for(vpc::kMillisecond);
        ASSERT_GE(vpc::interrupts().size() - before, 9u);
        for (std::size_t i = before; i < vpc::interrupts().size(); ++i) {
            const vpc::InterruptEntry& e = vpc::interrupts()[i];
            if (e.irq == 0) continue;   // the BIOS timer
            EXPECT_EQ(e.irq, r.irq);
            EXPECT_TRUE(e.spurious);
        }
        EXPECT_EQ(vpc::pic(0).isr, 0) << "the BIOS handler ends the master's IR2 of a spurious IRQ 15";
        EXPECT_EQ(vpc::pic(1).isr, 0);
        EXPECT_EQ(vpc::pic(0).irr & ~0x01, 0);
    }
}

TEST(Interrupts, UnacknowledgedDspGivesNoSecondEdge) {
    vpc::power_on(card_on(5));
    reset_counts();
    ASSERT_TRUE(vpct::dsp_reset(g_base));
    // A handler that sends the EOI but never reads +0x0E: the line stays
    // high, so the second 0xF2 makes no new edge.
    static volatile int calls = 0;
    calls = 0;
    hook(0x0D, [] {
        calls = calls + 1;
        outp(0x20, 0x20);
    });
    vpct::unmask_irq(5);
    vpct::dsp_write(g_base, 0xF2);
    vpct::dsp_write(g_base, 0xF2);
    vpc::run_for(vpc::kMillisecond);
    EXPECT_EQ(calls, 1);
}

TEST(Interrupts, FaultsDisconnectTheCardsLines) {
    {
        vpc::Faults f;
        f.irq_unconnected = true;
        ASSERT_TRUE(card_hooked(5, 1, f));
        vpct::dsp_write(g_base, 0xF2);
        vpc::run_for(vpc::kMillisecond);
        EXPECT_EQ(g_calls, 0);
    }
    {
        vpc::Faults f;
        f.dma_unconnected = true;
        ASSERT_TRUE(card_hooked(5, 1, f));
        vpct::dma_program(1, 0x100000, 0);
        vpct::dsp_write(g_base, 0x14);
        vpct::dsp_write(g_base, 0);
        vpct::dsp_write(g_base, 0);
        vpc::run_for(10 * vpc::kMillisecond);
        EXPECT_EQ(g_calls, 0);
        EXPECT_TRUE(vpc::dac_bytes().empty());
    }
}

TEST(Interrupts, OneByteDmaBlockInterruptsAtOnce) {
    ASSERT_TRUE(card_hooked(5, 1));
    vpct::dma_program(1, 0x100000, 0);   // physical 1 MB: reads 0xFF
    vpct::dsp_write(g_base, 0x14);
    vpct::dsp_write(g_base, 0);
    vpct::dsp_write(g_base, 0);
    EXPECT_EQ(g_calls, 1);
    ASSERT_EQ(vpc::dac_bytes().size(), 1u);
    EXPECT_EQ(vpc::dac_bytes()[0], vpc::kOpenBusByte);
    EXPECT_TRUE(vpc::dma(1).masked);
    EXPECT_EQ(vpc::dma(1).current_count, 0xFFFF);
}

TEST(Interrupts, LongBlockInterruptsWhenItsLastByteIsFetched) {
    ASSERT_TRUE(card_hooked(5, 3));
    const std::uint32_t buf = vpct::dos_alloc(4096 / 16);
    ASSERT_NE(buf, 0u);
    auto* p = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(buf));
    for (int i = 0; i < 4096; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 1);
    vpct::dsp_write(g_base, 0x40);
    vpct::dsp_write(g_base, 0xD3);   // 256 - 0xD3 = 45 us a sample
    vpct::dma_program(3, buf, 4095);
    vpct::dsp_write(g_base, 0x14);
    vpct::dsp_write(g_base, 0xFF);
    vpct::dsp_write(g_base, 0x0F);
    const vpc::ns_t first = vpc::now();
    EXPECT_EQ(g_calls, 0);
    vpc::run_for(4094 * 45 * vpc::kMicrosecond);
    EXPECT_EQ(g_calls, 0) << "early by a sample";
    vpc::run_for(vpc::kSecond);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_when, first + 4095 * 45 * vpc::kMicrosecond + vpc::kInterruptAckTime);
    ASSERT_EQ(vpc::dac_bytes().size(), 4096u);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(vpc::dac_bytes()[i], p[i]) << "byte " << i;
}

TEST(Interrupts, Irq2CardReachesVector0AThroughIrq9) {
    for (bool real_mode : {false, true}) {
        SCOPED_TRACE(real_mode ? "real-mode window" : "protected mode");
        vpc::power_on(card_on(2));
        reset_counts();
        g_irq = 2;   // the handler ends the interrupt at the master only
        ASSERT_TRUE(vpct::dsp_reset(g_base));
        hook(0x0A, card_isr);
        EXPECT_TRUE(vpc::pic(1).imr & 0x02) << "the BIOS leaves IRQ 9 masked";
        vpct::unmask_irq(9);
        if (real_mode) vpc::enter_real_mode();
        vpct::dsp_write(g_base, 0xF2);
        if (real_mode) vpc::leave_real_mode();
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(vpc::bios_calls(0x71), 1u);
        EXPECT_EQ(vpc::pic(0).isr, 0);
        EXPECT_EQ(vpc::pic(1).isr, 0);
        ASSERT_GE(vpc::interrupts().size(), 2u);
        EXPECT_EQ(vpc::interrupts()[0].irq, 9);
        EXPECT_EQ(vpc::interrupts()[0].vector, 0x71u);
        EXPECT_EQ(vpc::interrupts()[1].vector, 0x0Au);
    }
}

TEST(Interrupts, SlaveRequestWaitsForTheMastersEoi) {
    vpc::power_on(card_on(10));
    ASSERT_TRUE(vpct::dsp_reset(g_base));
    static volatile int calls = 0;
    calls = 0;
    // Ends the slave only: the master's IR2 stays in service.
    hook(0x72, [] {
        calls = calls + 1;
        inp(0x22E);
        outp(0xA0, 0x20);
    });
    vpct::unmask_irq(10);
    vpct::dsp_write(g_base, 0xF2);
    EXPECT_EQ(calls, 1);
    vpct::dsp_write(g_base, 0xF2);
    vpc::run_for(vpc::kMillisecond);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(vpc::pic(0).isr, 0x04);
    outp(0x20, 0x20);
    EXPECT_EQ(calls, 2);
}

TEST(Interrupts, BiosTimerRunsAt18Hz) {
    vpc::power_on();
    const vpc::PitState s = vpc::pit();
    EXPECT_EQ(s.reload, 65536u);
    EXPECT_EQ(s.mode, 3);
    vpc::run_for(vpc::kSecond);
    EXPECT_EQ(vpc::bios_calls(8), 18u);
    EXPECT_EQ(vpc::pic(0).isr, 0);
    vpc::run_for(9 * vpc::kSecond);
    EXPECT_EQ(vpc::bios_calls(8), 182u);
}

TEST(Interrupts, TimerReprogrammedAndChainedToTheBios) {
    vpc::power_on();
    static volatile int ticks = 0;
    static far_handler_t old;
    ticks = 0;
    old = _dos_getvect(8);
    // Chains to the BIOS every 10th tick, else ends the interrupt itself.
    hook(8, [] {
        ticks = ticks + 1;
        if (ticks % 10 == 0)
            _call_far_intr(old);
        else
            outp(0x20, 0x20);
    });
    vpct::program_timer(1193);
    EXPECT_EQ(vpc::pit().reload, 1193u);
    EXPECT_NEAR(vpc::pit().rate_hz, 1000.15, 0.01);
    vpc::run_for(100 * vpc::kMillisecond);
    EXPECT_EQ(ticks, 100);
    EXPECT_EQ(vpc::bios_calls(8), 10u);
    _dos_setvect(8, old);
    EXPECT_TRUE(vpc::pm_vector_is_bios(8));
}

TEST(Interrupts, HigherPriorityNestsInAnEnabledHandlerLowerWaits) {
    vpc::power_on(card_on(5));
    ASSERT_TRUE(vpct::dsp_reset(g_base));
    static std::vector<std::string> order;
    order.clear();
    static volatile int timer_ticks = 0;
    timer_ticks = 0;
    hook(8, [] {
        order.push_back("timer " + std::to_string(vpc::handler_depth()));
        timer_ticks = timer_ticks + 1;
        outp(0x20, 0x20);
    });
    // The card's handler enables interrupts and works for 60 ms of port
    // time: the timer (IRQ 0, higher priority) nests inside it.
    hook(0x0D, [] {
        order.push_back("card in");
        inp(0x22E);
        _enable();
        for (int i = 0; i < 60000; ++i) inp(0x80);
        order.push_back("card out");
        outp(0x20, 0x20);
    });
    vpct::unmask_irq(5);
    vpct::dsp_write(g_base, 0xF2);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), "card in");
    EXPECT_EQ(order[1], "timer 2");
    EXPECT_EQ(order.back(), "card out");

    // The other way round: the card's request waits for the timer's EOI.
    order.clear();
    hook(8, [] {
        order.push_back("timer in");
        _enable();
        vpct::dsp_write(g_base, 0xF2);   // IRQ 5 now pending
        for (int i = 0; i < 100; ++i) inp(0x80);
        order.push_back("timer eoi");
        outp(0x20, 0x20);
        order.push_back("timer out");
    });
    hook(0x0D, [] {
        order.push_back("card " + std::to_string(vpc::handler_depth()));
        inp(0x22E);
        outp(0x20, 0x20);
    });
    vpc::run_for(60 * vpc::kMillisecond);
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], "timer in");
    EXPECT_EQ(order[1], "timer eoi");
    EXPECT_EQ(order[2], "card 2") << "taken right after the EOI, still inside the timer handler";
    EXPECT_EQ(order[3], "timer out");
}

// The real-mode window: an IRQ above 7 reaches protected mode only through
// a stub of INT 18h / IRET pointed at by the real-mode vector.
TEST(Interrupts, RealModeStubPathForIrq10) {
    struct Row {
        const char* name;
        bool window;
        bool stub;
        int via_72, via_18, bios_72;
    } rows[] = {
        {"protected mode", false, true, 1, 0, 0},
        {"window, stub", true, true, 0, 1, 0},
        {"window, no stub", true, false, 0, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        vpc::power_on(card_on(10));
        ASSERT_TRUE(vpct::dsp_reset(g_base));
        static volatile int via_72, via_18;
        via_72 = 0;
        via_18 = 0;
        hook(0x72, [] {
            via_72 = via_72 + 1;
            inp(0x22E);
            outp(0xA0, 0x20);
            outp(0x20, 0x20);
        });
        hook(0x18, [] {
            via_18 = via_18 + 1;
            inp(0x22E);
            outp(0xA0, 0x20);
            outp(0x20, 0x20);
        });
        if (r.stub) {
            const std::uint32_t block = vpct::dos_alloc(2);
            ASSERT_NE(block, 0u);
            vpct::install_rm_stub(0x72, block, 0x18);
            EXPECT_FALSE(vpc::rm_vector_is_bios(0x72));
        }
        vpct::unmask_irq(10);
        if (r.window) vpc::enter_real_mode();
        vpct::dsp_write(g_base, 0xF2);
        vpc::run_for(vpc::kMillisecond);
        if (r.window) vpc::leave_real_mode();
        EXPECT_EQ(via_72, r.via_72);
        EXPECT_EQ(via_18, r.via_18);
        EXPECT_EQ(vpc::bios_calls(0x72), static_cast<std::uint64_t>(r.bios_72));
        EXPECT_EQ(vpc::pic(0).isr, 0);
        EXPECT_EQ(vpc::pic(1).isr, 0);
    }
}

TEST(Interrupts, MasterIrqInTheWindowIsPassedUpToProtectedMode) {
    ASSERT_TRUE(card_hooked(5));
    vpc::enter_real_mode();
    vpct::dsp_write(g_base, 0xF2);
    vpc::leave_real_mode();
    EXPECT_EQ(g_calls, 1);
    EXPECT_TRUE(vpc::interrupts().back().real_mode);
}

TEST(Interrupts, GetchOpensTheWindowWhileItWaits) {
    vpc::power_on(card_on(10));
    ASSERT_TRUE(vpct::dsp_reset(g_base));
    static volatile int seen_real = -1;
    seen_real = -1;
    hook(0x18, [] {
        seen_real = 1;
        inp(0x22E);
        outp(0xA0, 0x20);
        outp(0x20, 0x20);
    });
    const std::uint32_t block = vpct::dos_alloc(1);
    vpct::install_rm_stub(0x72, block, 0x18);
    vpct::unmask_irq(10);
    // A block of 100 samples (10 ms) ends while _getch waits 50 ms for a key.
    vpct::dsp_write(g_base, 0x40);
    vpct::dsp_write(g_base, 0x9C);   // 100 us a sample
    vpct::dma_program(1, block, 99);
    vpct::dsp_write(g_base, 0x14);
    vpct::dsp_write(g_base, 99);
    vpct::dsp_write(g_base, 0);
    vpc::push_key_at(vpc::now() + 50 * vpc::kMillisecond, 'x');
    EXPECT_EQ(_getch(), 'x');
    EXPECT_EQ(seen_real, 1);
    EXPECT_FALSE(vpc::in_real_mode());
}

TEST(Interrupts, TimerDoesNotNestInItselfBeforeItsEoi) {
    vpc::power_on();
    static volatile int max_depth = 0;
    static volatile int runs = 0;
    max_depth = 0;
    runs = 0;
    // Runs for three timer periods with interrupts enabled, then disables
    // them and sends the EOI: the next IRQ 0 waits for the EOI (and, with
    // IF clear, for the return).
    hook(8, [] {
        runs = runs + 1;
        if (vpc::handler_depth() > max_depth) max_depth = vpc::handler_depth();
        _enable();
        for (int i = 0; i < 3000; ++i) inp(0x80);
        _disable();
        outp(0x20, 0x20);
    });
    vpct::program_timer(1193);
    vpc::run_for(20 * vpc::kMillisecond);
    EXPECT_GT(runs, 2);
    EXPECT_EQ(max_depth, 1);
}

TEST(Interrupts, KeyLoopWaitEndsOnAKeyOrOnWhatAnInterruptChanged) {
    // A keyboard loop's wait: `until` is looked at after each interrupt,
    // a key ends it at once, and with neither it lasts its whole length.
    vpc::power_on();
    static volatile int ticks = 0;
    ticks = 0;
    hook(8, [] {
        ticks = ticks + 1;
        outp(0x20, 0x20);
    });
    vpct::unmask_irq(0);
    const vpc::ns_t t0 = vpc::now();
    EXPECT_FALSE(vpc::run_until_key([] { return ticks >= 3; }, 10 * vpc::kSecond));
    EXPECT_EQ(ticks, 3) << "ended at the interrupt that made `until` true";
    EXPECT_LT(vpc::now() - t0, 4 * 55 * vpc::kMillisecond);

    vpc::push_key_at(vpc::now() + 20 * vpc::kMillisecond, 'k');
    EXPECT_TRUE(vpc::run_until_key([] { return false; }, 10 * vpc::kSecond));
    EXPECT_EQ(_getch(), 'k');
    EXPECT_FALSE(vpc::in_real_mode());

    const vpc::ns_t t1 = vpc::now();
    EXPECT_FALSE(vpc::run_until_key([] { return false; }, 200 * vpc::kMillisecond));
    EXPECT_GE(vpc::now() - t1, 200 * vpc::kMillisecond);
}
