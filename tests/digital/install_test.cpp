// Installing the playback engine on the card's interrupt, and taking it
// out again.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "koru.h"
#include "vpc.h"
#include "../../lib/digital/dig_engine.h"
#include "../../platform/vpc/sb_dsp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t addr_of(void (*fn)()) { return std::uint32_t(std::uintptr_t(fn)); }
bool same(far_handler_t a, far_handler_t b) { return a.offset == b.offset && a.selector == b.selector; }

Bytes ramp(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++) b[i] = std::uint8_t(i * 5 + 1);
    return b;
}

struct Sound {
    Bytes bytes;
    SOUND snd;
    explicit Sound(Bytes b, UINT rate = 22050) : bytes(std::move(b)) {
        snd.filename = nullptr;
        snd.data = bytes.data();
        snd.length = LONG(bytes.size());
        snd.rate = rate;
    }
};

// Sets of a protected-mode vector from event `from` on.
int pm_vector_sets(unsigned vector, std::size_t from) {
    int n = 0;
    for (std::size_t i = from; i < vpc::events().size(); i++) {
        const auto& e = vpc::events()[i];
        if (e.kind == vpc::MachineEvent::Kind::pm_vector && e.index == vector) n++;
    }
    return n;
}

// What the DAC converted from `base` on (detection's DMA probe plays a byte).
Bytes heard_since(std::size_t base) { return Bytes(vpc::dac_bytes().begin() + base, vpc::dac_bytes().end()); }

bool play_out() { return vpc::run_until([] { return DSPplaying() == 0; }, 20 * vpc::kSecond); }

}  // namespace

// The interrupt-time code lies in one range, in its fixed order, and that
// range is what gets locked (and later unlocked).
TEST(DigitalInstall, LocksTheInterruptTimeCode) {
    const std::uint32_t isr = addr_of(DSPISR);
    const std::uint32_t end = addr_of(dig_lock_end);
    EXPECT_LT(isr, addr_of(reinterpret_cast<void (*)()>(play_buffer)));
    EXPECT_LT(addr_of(reinterpret_cast<void (*)()>(play_buffer)),
              addr_of(reinterpret_cast<void (*)()>(fill_buffer)));
    EXPECT_LT(addr_of(reinterpret_cast<void (*)()>(fill_buffer)), end);
    // fill_buffer's AVX2 run mixer lies in the range as well.
    EXPECT_LT(addr_of(reinterpret_cast<void (*)()>(fill_buffer)),
              addr_of(reinterpret_cast<void (*)()>(mix_run_avx2)));
    EXPECT_LT(addr_of(reinterpret_cast<void (*)()>(mix_run_avx2)), end);

    vpc::power_on();
    ASSERT_EQ(DSPinit(), 1);
    ASSERT_FALSE(vpc::lock_log().empty());
    const vpc::LockOp& op = vpc::lock_log().back();
    EXPECT_TRUE(op.lock);
    EXPECT_EQ(op.address, isr);
    EXPECT_EQ(op.size, end - isr);
    EXPECT_TRUE(vpc::region_locked(isr, end - isr));
    DSPcleanup();
    EXPECT_FALSE(vpc::region_locked(isr, end - isr));
}

TEST(DigitalInstall, InitTwiceInstallsOnce) {
    vpc::power_on();
    ASSERT_EQ(SndCardType(), 5);
    const std::size_t from = vpc::events().size();   // after detection's probes
    ASSERT_EQ(DSPinit(), 1);
    const far_handler_t mine = _far_handler(DSPISR);
    EXPECT_TRUE(same(vpc::pm_vector(0x0D), mine));   // IRQ 5
    const auto blocks = vpc::dos_blocks().size();
    EXPECT_EQ(DSPinit(), 1);
    EXPECT_EQ(pm_vector_sets(0x0D, from), 1);
    EXPECT_EQ(vpc::dos_blocks().size(), blocks);
    EXPECT_EQ(CardInitDSP, 1);
    // DSPplay does not install again either.
    Sound s(ramp(300));
    EXPECT_EQ(DSPplay(&s.snd, -1), 3);
    ASSERT_TRUE(play_out());
    EXPECT_EQ(pm_vector_sets(0x0D, from), 1);
    DSPcleanup();
    EXPECT_TRUE(vpc::pm_vector_is_bios(0x0D));
    EXPECT_EQ(pm_vector_sets(0x0D, from), 2);
}

TEST(DigitalInstall, FmOnlyCardAndNoCard) {
    for (vpc::CardModel model : {vpc::CardModel::adlib, vpc::CardModel::none}) {
        vpc::CardConfig card;
        card.model = model;
        vpc::power_on(card);
        EXPECT_EQ(DSPinit(), 0);
        Sound s(ramp(100));
        EXPECT_EQ(DSPplay(&s.snd, -1), -1);
        EXPECT_EQ(DSPplay(&s.snd, -1), -1);
        EXPECT_EQ(CardInitDSP, 0);
        for (const auto& e : vpc::events())
            EXPECT_NE(e.kind, vpc::MachineEvent::Kind::pm_vector) << "a vector was changed";
        EXPECT_TRUE(vpc::dos_blocks().empty());
    }
}

// Detection found no IRQ (0) or no DMA channel (255): nothing is
// installed, rather than a block that no interrupt would ever end.
TEST(DigitalInstall, RefusesACardWithoutIrqOrDma) {
    struct Row {
        const char* what;
        vpc::Faults faults;
    } rows[2];
    rows[0].what = "no IRQ";
    rows[0].faults.irq_unconnected = true;
    rows[1].what = "no DMA";
    rows[1].faults.dma_unconnected = true;
    for (const Row& r : rows) {
        vpc::power_on(vpc::CardConfig(), r.faults);
        ASSERT_NE(SndCardType(), 0) << r.what;
        EXPECT_EQ(DSPinit(), 0) << r.what;
        Sound s(ramp(100));
        EXPECT_EQ(DSPplay(&s.snd, -1), -1) << r.what;
        EXPECT_TRUE(vpc::pm_vector_is_bios(unsigned(sb_vec))) << r.what;
    }
}

TEST(DigitalInstall, NoDosMemoryPutsTheVectorsBack) {
    for (int irq : {5, 10}) {
        vpc::CardConfig card;
        card.irq = irq;
        vpc::Faults faults;
        faults.no_dos_memory = true;
        vpc::power_on(card, faults);
        ASSERT_NE(SndCardType(), 0);
        EXPECT_EQ(DSPinit(), 0) << "IRQ " << irq;
        EXPECT_EQ(CardInitDSP, 0);
        EXPECT_TRUE(vpc::pm_vector_is_bios(unsigned(sb_vec))) << "IRQ " << irq;
        EXPECT_TRUE(vpc::pm_vector_is_bios(0x18)) << "IRQ " << irq;
        EXPECT_TRUE(vpc::rm_vector_is_bios(unsigned(sb_vec))) << "IRQ " << irq;
        EXPECT_TRUE(_far_is_null(oldDSPHandler2));
    }
}

// A card on IRQ 10: the real-mode stub in DOS memory, vectors 0x72 (both
// tables) and 0x18 hooked and all three put back by DSPcleanup.  An
// interrupt taken while real-mode code runs reaches the handler through
// the stub.
TEST(DigitalInstall, Irq10RealModeStub) {
    vpc::CardConfig card;
    card.irq = 10;
    vpc::power_on(card);
    ASSERT_EQ(SndCardType(), 5);
    ASSERT_EQ(sb_vec, 0x72);
    const std::size_t base = vpc::dac_bytes().size();
    const far_handler_t pm72 = vpc::pm_vector(0x72), pm18 = vpc::pm_vector(0x18);
    const vpc::RealModeVector rm72 = vpc::rm_vector(0x72);
    ASSERT_EQ(DSPinit(), 1);

    const far_handler_t mine = _far_handler(DSPISR);
    EXPECT_TRUE(same(vpc::pm_vector(0x72), mine));
    EXPECT_TRUE(same(vpc::pm_vector(0x18), mine));
    const vpc::RealModeVector stub = vpc::rm_vector(0x72);
    bool in_a_block = false;
    for (const auto& b : vpc::dos_blocks())
        if (stub.linear() >= b.linear() && stub.linear() + 3 <= b.linear() + b.bytes()) in_a_block = true;
    EXPECT_TRUE(in_a_block) << "the stub is not in DOS memory";
    const BYTE* code = reinterpret_cast<const BYTE*>(std::uintptr_t(stub.linear()));
    EXPECT_EQ(code[0], 0xCD);
    EXPECT_EQ(code[1], 0x18);
    EXPECT_EQ(code[2], 0xCF);

    // Three blocks, every end-of-block interrupt taken in real mode.
    Sound s(ramp(3 * 4096 - 10));
    vpc::enter_real_mode();
    ASSERT_EQ(DSPplay(&s.snd, -1), 3);
    ASSERT_TRUE(play_out());
    vpc::leave_real_mode();
    EXPECT_EQ(heard_since(base), s.bytes);
    int via_stub = 0;
    for (const auto& i : vpc::interrupts())
        if (i.irq == 10 && i.real_mode) via_stub++;
    EXPECT_EQ(via_stub, 3);
    EXPECT_EQ(vpc::pic(1).isr, 0);   // both controllers got their EOI
    EXPECT_EQ(vpc::pic(0).isr, 0);

    DSPcleanup();
    EXPECT_TRUE(same(vpc::pm_vector(0x72), pm72));
    EXPECT_TRUE(same(vpc::pm_vector(0x18), pm18));
    EXPECT_EQ(vpc::rm_vector(0x72).segment, rm72.segment);
    EXPECT_EQ(vpc::rm_vector(0x72).offset, rm72.offset);
    EXPECT_NE(vpc::pic(1).imr & (1 << 2), 0);   // IRQ 10 masked again
    EXPECT_EQ(vpc::pic(0).imr, vpc::kBiosMasterMask) << "the cascade stays open";
}

namespace {

volatile int g_irq12_calls = 0;
void irq12_isr() {
    g_irq12_calls = g_irq12_calls + 1;
    outp(0xA0, 0x20);
    outp(0x20, 0x20);
}

// A card jumpered for IRQ 2 drives IRQ 9 on an AT.  Whatever the BIOS
// left at IRQ 9 (masked, as with no card set up for it, or open), the
// card is found on IRQ 2, plays through its interrupts, and removal puts
// every mask bit back as it was: the cascade, which IRQ 2 shares its
// master bit with and which every device on IRQs 8-15 needs, stays open.
void irq2_card_round_trip(int bios_slave_mask) {
    vpc::Faults f;
    f.bios_slave_mask = bios_slave_mask;
    vpc::CardConfig c;
    c.irq = 2;
    vpc::power_on(c, f);
    ASSERT_EQ(SndCardType(), 5);
    EXPECT_EQ(sb_irq, 2);
    EXPECT_EQ(vpc::pic(0).imr, vpc::kBiosMasterMask);
    EXPECT_EQ(vpc::pic(1).imr, bios_slave_mask) << "detection put IRQ 9 back";

    const std::size_t base = vpc::dac_bytes().size();
    Sound s(ramp(6000));   // two blocks: the first one's interrupt starts the second
    ASSERT_EQ(DSPplay(&s.snd, -1), 3);
    EXPECT_EQ(vpc::pic(1).imr & 0x02, 0) << "IRQ 9 open while the card plays";
    ASSERT_TRUE(play_out());
    EXPECT_EQ(heard_since(base), s.bytes);
    DSPcleanup();
    EXPECT_EQ(vpc::pic(0).imr, vpc::kBiosMasterMask) << "the cascade stays open";
    EXPECT_EQ(vpc::pic(1).imr, bios_slave_mask) << "IRQ 9 as the BIOS left it";

    // The other devices of the slave still interrupt (IRQ 12, the mouse).
    g_irq12_calls = 0;
    _dos_setvect(0x74, _far_handler(irq12_isr));
    vpc::set_irq_line(12, true);
    EXPECT_EQ(g_irq12_calls, 1);
}

}  // namespace

TEST(DigitalInstall, Irq2CardWithIrq9LeftMaskedByTheBios) { irq2_card_round_trip(vpc::kBiosSlaveMask); }

TEST(DigitalInstall, Irq2CardWithIrq9LeftOpenByTheBios) { irq2_card_round_trip(vpc::kBiosSlaveMask & ~0x02); }

// The card's IRQ is masked before its handler goes, with interrupts off.
TEST(DigitalInstall, RemovalMasksFirst) {
    vpc::power_on();
    ASSERT_EQ(DSPinit(), 1);
    Sound s(ramp(200));
    ASSERT_EQ(DSPplay(&s.snd, -1), 3);
    ASSERT_TRUE(play_out());
    const std::size_t from = vpc::events().size();
    DSPcleanup();
    const auto& ev = vpc::events();
    ASSERT_GE(ev.size(), from + 2);
    EXPECT_EQ(ev[from].kind, vpc::MachineEvent::Kind::pic_mask);
    EXPECT_NE(ev[from].mask & (1 << 5), 0);
    EXPECT_FALSE(ev[from].interrupts_enabled);
    EXPECT_EQ(ev[from + 1].kind, vpc::MachineEvent::Kind::pm_vector);
    EXPECT_FALSE(ev[from + 1].interrupts_enabled);
}

// A DSP that stops taking bytes after detection: the block start gives up
// instead of hanging the machine, and the engine is idle.
TEST(DigitalInstall, DeadDspDoesNotHang) {
    vpc::power_on();
    ASSERT_EQ(SndCardType(), 5);
    vpc::Faults dead;
    dead.dsp_stuck_busy = true;
    vpc::power_on(vpc::CardConfig(), dead);   // same card, now stuck
    Sound s(ramp(500));
    EXPECT_EQ(DSPplay(&s.snd, -1), 3);
    EXPECT_EQ(DSPplaying(), 0);
    EXPECT_TRUE(vpc::dma(1).masked);
    vpc::run_for(100 * vpc::kMillisecond);
    EXPECT_TRUE(vpc::dac_bytes().empty());
}

// Each half of the DMA buffer lies inside one 64 KB page, although the
// host places every DOS block across a 64 KB boundary (a fault setting):
// the engine's page handling runs, and the sound comes out whole.
TEST(DigitalInstall, DmaHalvesNeverCrossA64KPage) {
    vpc::Faults f;
    f.dos_blocks_across_page = true;
    vpc::power_on(vpc::CardConfig(), f);
    ASSERT_NE(SndCardType(), 0);
    const std::size_t base = vpc::dac_bytes().size();

    ASSERT_EQ(DSPinit(), 1);
    ASSERT_FALSE(vpc::dos_blocks().empty());
    const vpc::DosBlock& first = vpc::dos_blocks()[0];
    EXPECT_NE(first.linear() >> 16, (first.linear() + first.bytes() - 1) >> 16) << "the host's block straddles";
    for (int h = 0; h < 2; h++) {
        const std::uint32_t start = std::uint32_t(std::uintptr_t(sb_buf[h]));
        EXPECT_EQ(start >> 16, (start + DSP_HALF_SIZE - 1) >> 16) << "half " << h;
    }
    EXPECT_EQ(sb_buf[1], sb_buf[0] + DSP_HALF_SIZE);
    Sound s(ramp(6000));
    ASSERT_EQ(DSPplay(&s.snd, -1), 3);
    ASSERT_TRUE(play_out());
    EXPECT_EQ(heard_since(base), s.bytes);
}
