// bios.cpp - the interrupt handlers a BIOS leaves, for a kernel that has
// no BIOS code to run in protected mode, and the check at exit that the
// program left every vector and both 8259 masks as found.
#include "machine.h"

namespace bm {
namespace {

constexpr uint16_t kPic1Cmd = 0x20, kPic1Data = 0x21;
constexpr uint16_t kPic2Cmd = 0xA0, kPic2Data = 0xA1;
constexpr uint8_t kEoi = 0x20;

uint8_t bios_mask[2];

void bios_timer() { out8(kPic1Cmd, kEoi); }
void bios_master_irq() { out8(kPic1Cmd, kEoi); }
void bios_slave_irq() {
    out8(kPic2Cmd, kEoi);
    out8(kPic1Cmd, kEoi);
}
// IRQ 9, where an AT wires the bus's IRQ 2: end it at the slave and pass
// it on as INT 0Ah, to the handler of IRQ 2 (which ends it at the master).
void bios_irq9_redirect() {
    out8(kPic2Cmd, kEoi);
    call_as_interrupt(0x0A);
}
void bios_nothing() {}

}  // namespace

far_handler_t bios_vector(unsigned v) {
    if (v == kMasterBase)
        return far_of(bios_timer);
    if (v > kMasterBase && v < kMasterBase + 8)
        return far_of(bios_master_irq);
    if (v == kSlaveBase + 1)
        return far_of(bios_irq9_redirect);
    if (v >= kSlaveBase && v < kSlaveBase + 8)
        return far_of(bios_slave_irq);
    return far_of(bios_nothing);
}

void bios_save_masks() {
    bios_mask[0] = in8(kPic1Data);
    bios_mask[1] = in8(kPic2Data);
}

int machine_check() {
    int changes = 0;
    for (unsigned v = 0; v < 256; v++) {
        const far_handler_t h = vector_of(v), b = initial_vector(v);
        if (h.offset != b.offset || h.selector != b.selector) {
            machine_printf("#machine changed: vector 0x%02x is %04x:%08x, not the BIOS's %04x:%08x\n", v,
                           h.selector, h.offset, b.selector, b.offset);
            changes++;
        }
    }
    const uint8_t mask[2] = {in8(kPic1Data), in8(kPic2Data)};
    for (int c = 0; c < 2; c++) {
        if (mask[c] != bios_mask[c]) {
            machine_printf("#machine changed: %s mask is 0x%02x, not the BIOS's 0x%02x\n", c ? "slave" : "master",
                           mask[c], bios_mask[c]);
            changes++;
        }
    }
    return changes + rm_vectors_changed();
}

}  // namespace bm

namespace pc32 {
// Nothing runs in real mode here: a vector's change needs no follow-up.
void vector_changed(unsigned v, far_handler_t h) {
    (void)v;
    (void)h;
}
}  // namespace pc32
