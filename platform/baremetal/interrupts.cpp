// interrupts.cpp - the IDT, the table of installed handlers behind it,
// the default handlers a BIOS leaves, the 100 Hz clock of the timer
// interrupt, and the stop on a CPU exception.
//
// Every IDT entry leads to boot.S's frame builder and then to
// isr_dispatch, which calls the handler installed on that vector with
// _dos_setvect (the library's handlers are plain functions: the frame
// builder saves and restores the registers around them and IRET ends
// them).  SeaBIOS leaves the master 8259 on vectors 0x08-0x0F, which the
// CPU also uses for its exceptions: such a vector is a hardware interrupt
// only when its line is in service at the master.
#include <string.h>

#include "machine.h"

extern "C" const uint32_t isr_stub_table[256];

namespace bm {

volatile int handler_depth = 0;

namespace {

constexpr uint16_t kPic1Cmd = 0x20, kPic1Data = 0x21;
constexpr uint16_t kPic2Cmd = 0xA0, kPic2Data = 0xA1;
constexpr uint8_t kEoi = 0x20;
constexpr uint8_t kReadIsr = 0x0B, kReadIrr = 0x0A;
constexpr uint8_t kMasterBase = 0x08, kSlaveBase = 0x70;
constexpr uint16_t kCodeSelector = 0x08;

struct Gate {
    uint16_t offset_low, selector;
    uint8_t zero, type;
    uint16_t offset_high;
} __attribute__((packed));
Gate idt[256] __attribute__((aligned(8)));
struct {
    uint16_t limit;
    uint32_t base;
} __attribute__((packed)) idt_ptr;

volatile far_handler_t vectors[256];
far_handler_t bios_vectors[256];
uint8_t bios_mask[2];

// An entry of the table, read or written field by field (it is volatile).
far_handler_t vector_of(unsigned v) { return far_handler_t{vectors[v].offset, vectors[v].selector}; }
void set_vector(unsigned v, far_handler_t h) {
    vectors[v].offset = h.offset;
    vectors[v].selector = h.selector;
}

// 8254 channel 0 as the program programmed it.
volatile uint32_t pit_reload = 65536;
volatile uint64_t clocks = 0;   // input clocks of the IRQ 0 periods so far
int pit_access = 3;             // 1 low, 2 high, 3 low then high
bool pit_high_next = false;
uint32_t pit_latch = 0;

uint8_t read_isr(uint16_t cmd) {
    out8(cmd, kReadIsr);
    uint8_t isr = in8(cmd);
    out8(cmd, kReadIrr);
    return isr;
}

// ---- The default handlers, as a BIOS leaves them ----

void bios_timer() { out8(kPic1Cmd, kEoi); }
void bios_master_irq() { out8(kPic1Cmd, kEoi); }
void bios_slave_irq() {
    out8(kPic2Cmd, kEoi);
    out8(kPic1Cmd, kEoi);
}
void call_as_interrupt(unsigned vector);
// IRQ 9, where an AT wires the bus's IRQ 2: end it at the slave and pass
// it on as INT 0Ah, to the handler of IRQ 2 (which ends it at the master).
void bios_irq9_redirect() {
    out8(kPic2Cmd, kEoi);
    call_as_interrupt(0x0A);
}
void bios_nothing() {}

far_handler_t far_of(void (*fn)()) { return far_handler_t{(unsigned)(uintptr_t)fn, kCodeSelector}; }

void call_far(far_handler_t h) {
    if (_far_is_null(h))
        return;
    // pushf, far call; the handler's IRET restores the flags.
    uint32_t f = flags();
    ((void (*)())(uintptr_t)h.offset)();
    set_flags(f);
}

void call_as_interrupt(unsigned vector) {
    uint32_t f = flags();   // INT: flags pushed, interrupts off, far call
    cli();
    call_far(vector_of(vector));
    set_flags(f);
}

const char* exception_name(unsigned v) {
    static const char* const names[] = {
        "divide error", "debug", "NMI", "breakpoint", "overflow", "bound range",
        "invalid opcode", "device not available", "double fault", "coprocessor segment overrun",
        "invalid TSS", "segment not present", "stack fault", "general protection",
        "page fault", "reserved", "x87 floating point", "alignment check", "machine check",
        "SIMD floating point"};
    return v < sizeof names / sizeof names[0] ? names[v] : "reserved";
}

bool has_error_code(unsigned v) { return v == 8 || (v >= 10 && v <= 14) || v == 17; }

[[noreturn]] void exception(const Frame* f) {
    unsigned v = f->vector;
    const uint32_t* r = f->rest;
    uint32_t err = 0;
    if (has_error_code(v))
        err = *r++;
    uint32_t cr2;
    asm volatile("mov %%cr2, %0" : "=r"(cr2));
    console_printf("\nkoru kernel: CPU exception 0x%02x (%s), error code 0x%x\n", v, exception_name(v), err);
    console_printf("  EIP=%08x CS=%04x EFLAGS=%08x CR2=%08x handler depth %d\n", r[0], r[1] & 0xFFFF, r[2], cr2,
                   (int)handler_depth);
    console_printf("  EAX=%08x EBX=%08x ECX=%08x EDX=%08x\n", f->eax, f->ebx, f->ecx, f->edx);
    console_printf("  ESI=%08x EDI=%08x EBP=%08x ESP=%08x\n", f->esi, f->edi, f->ebp,
                   f->esp + 4 + (has_error_code(v) ? 4 : 0) + 12);
    console_printf("  DS=%04x ES=%04x FS=%04x GS=%04x\n", f->ds & 0xFFFF, f->es & 0xFFFF, f->fs & 0xFFFF,
                   f->gs & 0xFFFF);
    halt_machine(125);
}

}  // namespace

extern "C" void isr_dispatch(Frame* f) {
    const unsigned v = f->vector;
    if (v >= kMasterBase && v < kMasterBase + 8) {
        const unsigned irq = v - kMasterBase;
        if ((read_isr(kPic1Cmd) & (1u << irq)) == 0) {
            if (irq == 7)
                return;   // spurious IRQ 7: nothing is in service, no EOI
            exception(f);
        }
        if (irq == 0)
            clocks = clocks + pit_reload;
    } else if (v >= kSlaveBase && v < kSlaveBase + 8) {
        if (v == kSlaveBase + 7 && (read_isr(kPic2Cmd) & 0x80) == 0) {
            out8(kPic1Cmd, kEoi);   // spurious IRQ 15: the cascade was in service
            return;
        }
    } else if (v < 0x20) {
        exception(f);
    }
    handler_depth = handler_depth + 1;
    call_far(vector_of(v));
    cli();
    handler_depth = handler_depth - 1;
}

void interrupts_init() {
    for (unsigned v = 0; v < 256; v++) {
        uint32_t off = isr_stub_table[v];
        idt[v] = Gate{(uint16_t)off, kCodeSelector, 0, 0x8E, (uint16_t)(off >> 16)};
        far_handler_t h = far_of(bios_nothing);
        if (v == kMasterBase)
            h = far_of(bios_timer);
        else if (v > kMasterBase && v < kMasterBase + 8)
            h = far_of(bios_master_irq);
        else if (v == kSlaveBase + 1)
            h = far_of(bios_irq9_redirect);
        else if (v >= kSlaveBase && v < kSlaveBase + 8)
            h = far_of(bios_slave_irq);
        bios_vectors[v] = h;
        set_vector(v, h);
    }
    idt_ptr.limit = sizeof idt - 1;
    idt_ptr.base = (uint32_t)(uintptr_t)idt;
    asm volatile("lidt %0" : : "m"(idt_ptr));
    bios_mask[0] = in8(kPic1Data);
    bios_mask[1] = in8(kPic2Data);
}

void pit_port_write(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        if ((value >> 6) != 0 || ((value >> 4) & 3) == 0)
            return;   // another channel, or a counter latch
        pit_access = (value >> 4) & 3;
        pit_high_next = pit_access == 2;
        pit_latch = 0;
    } else if (port == 0x40) {
        uint32_t reload;
        if (pit_access == 3 && !pit_high_next) {
            pit_latch = value;
            pit_high_next = true;
            return;
        }
        if (pit_access == 1)
            reload = value;
        else if (pit_access == 2)
            reload = (uint32_t)value << 8;
        else
            reload = pit_latch | ((uint32_t)value << 8);
        pit_high_next = pit_access == 2;
        pit_reload = reload == 0 ? 65536 : reload;
    }
}

uint64_t pit_clocks() {
    NoInterrupts guard;
    return clocks;
}

int64_t pit_period_ns() { return (int64_t)pit_reload * 1000000000LL / 1193182; }

int machine_check() {
    int changes = 0;
    for (unsigned v = 0; v < 256; v++) {
        const far_handler_t h = vector_of(v);
        if (h.offset != bios_vectors[v].offset || h.selector != bios_vectors[v].selector) {
            machine_printf("#machine changed: vector 0x%02x is %04x:%08x, not the BIOS's %04x:%08x\n", v,
                           h.selector, h.offset, bios_vectors[v].selector, bios_vectors[v].offset);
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

using namespace bm;

extern "C" {

unsigned short _code_selector(void) { return kCodeSelector; }
far_handler_t _far_handler(intr_handler_t handler) { return far_of(handler); }
far_handler_t _dos_getvect(unsigned int vector) {
    if (vector > 0xFF)
        return far_handler_t{0, 0};
    NoInterrupts guard;
    return vector_of(vector);
}
void _dos_setvect(unsigned int vector, far_handler_t handler) {
    if (vector > 0xFF)
        return;
    NoInterrupts guard;
    set_vector(vector, handler);
}
void _call_far_intr(far_handler_t handler) { call_far(handler); }
int _far_is_null(far_handler_t handler) { return handler.offset == 0 && handler.selector == 0; }

long _dos_clock(void) { return (long)(pit_clocks() * 100 / 1193182); }

}  // extern "C"
