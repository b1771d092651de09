// interrupts.cpp - the IDT, the table of installed handlers behind it,
// the 100 Hz clock of the timer interrupt, the stop on a CPU exception
// and the program's exit hook; the vector, interrupt-flag and exit-hook
// services of dos.h on them.
//
// Every IDT entry leads to one of isr.S's entries, which call the handler
// installed on the vector with _dos_setvect (the library's handlers are
// plain functions: the entry saves and restores the registers around
// them and IRET ends them).  A hardware IRQ's vector leads to its fast
// entry, which calls the handler itself (isr.S says what it keeps and
// why it loads no segment register), while the line has one (IRQs 0-6
// while the master is off the exception vectors, 8-14) and its handler is
// not null; every other vector, and those while they have none, lead to
// the frame builder and isr_dispatch.  The BIOS, and DOS after it, leave
// the master 8259 on vectors 0x08-0x0F, which the CPU also uses for its
// exceptions: the platform moves it elsewhere while the program runs
// (pic_move_master, which moves the fast entries with it) and back at the
// end, so that a fault is never taken for an IRQ (a #GP inside the
// handler of IRQ 5 for IRQ 5 again).  The program still sees IRQ n of the
// master on vector 8 + n, wherever the 8259 puts it.  Left on 0x08-0x0F,
// such a vector is an IRQ only when its line is in service at the master.
// What a vector holds before the program sets it is the platform's
// choice (interrupts_init's argument); a change is told to the platform
// (vector_changed), which may have to follow it in real mode.
//
// Touches the 8259s to read which line is in service, to move the
// master's vectors, and to end what is in service when a program ends.
#include <stddef.h>
#include <string.h>

#include "pc32.h"

extern "C" const uint32_t isr_stub_table[256];
extern "C" const uint32_t isr_fast_table[16];   // IRQ n's fast entry; 0 for 7 and 15
extern "C" {
struct koru_ports_state koru_ports = {65536, 3, 0, 0, 0, 0, 0, nullptr, 0, 0, 0};
// The handler of each vector, as _dos_setvect sets it: isr.S's fast
// entries call through it too.
volatile far_handler_t isr_vectors[256];
}
// isr.S's fast entries address these fields and entries by number.
static_assert(offsetof(koru_ports_state, pit_reload) == 0 && offsetof(koru_ports_state, clocks) == 8 &&
                  offsetof(koru_ports_state, handler_depth) == 16 && sizeof(far_handler_t) == 8 &&
                  offsetof(far_handler_t, offset) == 0,
              "isr.S's PORTS_* and VECTOR_SIZE");

namespace pc32 {
namespace {

constexpr uint16_t kPic1Cmd = 0x20, kPic1Data = 0x21;
constexpr uint16_t kPic2Cmd = 0xA0, kPic2Data = 0xA1;
constexpr uint8_t kEoi = 0x20;
constexpr uint8_t kReadIsr = 0x0B, kReadIrr = 0x0A;

struct Gate {
    uint16_t offset_low, selector;
    uint8_t zero, type;
    uint16_t offset_high;
} __attribute__((packed));
Gate idt[256] __attribute__((aligned(8)));

far_handler_t initial_vectors[256];
unsigned master_base = kMasterBase;   // where the master 8259 puts IRQ 0 now

// _dos_exit_hook's function, and whether it has run.
intr_handler_t volatile exit_hook = nullptr;
volatile bool exit_hook_ran = false;

// The IRQ line whose fast entry IDT vector v may lead to, or -1: IRQs 0-6
// on the master's vectors while it is off the exception vectors (there a
// vector may be an exception), IRQs 8-14 on the slave's.
int fast_line(unsigned v) {
    if (master_base != kMasterBase && v >= master_base && v < master_base + 7)
        return (int)(v - master_base);
    if (v >= kSlaveBase && v < kSlaveBase + 7)
        return (int)(v - kSlaveBase) + 8;
    return -1;
}

// IDT entry v: the fast entry of its line while the line's handler is
// not null (the fast entry calls it unchecked), else the frame builder.
// Interrupts are off.
void set_gate(unsigned v) {
    uint32_t off = isr_stub_table[v];
    const int line = fast_line(v);
    if (line >= 0) {
        const unsigned handler_v = line < 8 ? kMasterBase + (unsigned)line : kSlaveBase + (unsigned)line - 8;
        if (!_far_is_null(vector_of(handler_v)))
            off = isr_fast_table[line];
    }
    idt[v] = Gate{(uint16_t)off, kCodeSelector, 0, 0x8E, (uint16_t)(off >> 16)};
}

void set_vector(unsigned v, far_handler_t h) {
    isr_vectors[v].offset = h.offset;
    isr_vectors[v].selector = h.selector;
    // The IDT entry that leads to this handler: the fast one only while
    // the handler is not null.
    if (v >= kMasterBase && v < kMasterBase + 8)
        set_gate(master_base + v - kMasterBase);
    else if (v >= kSlaveBase && v < kSlaveBase + 8)
        set_gate(v);
}

uint8_t read_isr(uint16_t cmd) {
    out8(cmd, kReadIsr);
    uint8_t isr = in8(cmd);
    out8(cmd, kReadIrr);
    return isr;
}

uint8_t read_irr(uint16_t cmd) {
    out8(cmd, kReadIrr);
    return in8(cmd);
}

void call_far(far_handler_t h) {
    if (_far_is_null(h))
        return;
    // pushf, far call; the handler's IRET restores the flags.
    uint32_t f = flags();
    ((void (*)())(uintptr_t)h.offset)();
    set_flags(f);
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
    console_printf("\n%s: CPU exception 0x%02x (%s), error code 0x%x\n", kPlatformName, v, exception_name(v), err);
    console_printf("  EIP=%08x CS=%04x EFLAGS=%08x CR2=%08x handler depth %d\n", r[0], r[1] & 0xFFFF, r[2], cr2,
                   (int)koru_ports.handler_depth);
    console_printf("  EAX=%08x EBX=%08x ECX=%08x EDX=%08x\n", f->eax, f->ebx, f->ecx, f->edx);
    console_printf("  ESI=%08x EDI=%08x EBP=%08x ESP=%08x\n", f->esi, f->edi, f->ebp,
                   f->esp + 4 + (has_error_code(v) ? 4 : 0) + 12);
    console_printf("  DS=%04x ES=%04x FS=%04x GS=%04x\n", f->ds & 0xFFFF, f->es & 0xFFFF, f->fs & 0xFFFF,
                   f->gs & 0xFFFF);
    platform_exit(125);
}

}  // namespace

const char* exception_name(unsigned v) {
    static const char* const names[] = {
        "divide error", "debug", "NMI", "breakpoint", "overflow", "bound range",
        "invalid opcode", "device not available", "double fault", "coprocessor segment overrun",
        "invalid TSS", "segment not present", "stack fault", "general protection",
        "page fault", "reserved", "x87 floating point", "alignment check", "machine check",
        "SIMD floating point"};
    return v < sizeof names / sizeof names[0] ? names[v] : "reserved";
}

far_handler_t vector_of(unsigned v) { return far_handler_t{isr_vectors[v].offset, isr_vectors[v].selector}; }
far_handler_t initial_vector(unsigned v) { return initial_vectors[v]; }
far_handler_t far_of(void (*fn)()) { return far_handler_t{(unsigned)(uintptr_t)fn, kCodeSelector}; }

void call_as_interrupt(unsigned vector) {
    uint32_t f = flags();   // INT: flags pushed, interrupts off, far call
    cli();
    call_far(vector_of(vector));
    set_flags(f);
}

// (isr.S's fast entries do the same for their lines.)
void run_irq(unsigned v) {
    if (v == kMasterBase)
        koru_ports.clocks = koru_ports.clocks + koru_ports.pit_reload;
    koru_ports.handler_depth = koru_ports.handler_depth + 1;
    call_far(vector_of(v));
    cli();
    koru_ports.handler_depth = koru_ports.handler_depth - 1;
}

extern "C" void isr_dispatch(Frame* f) {
    const unsigned v = f->vector;
    if (v >= master_base && v < master_base + 8) {
        const unsigned irq = v - master_base;
        // A line not in service: IRQ 7's spurious interrupt, or, with the
        // master on the exception vectors, an exception.
        if ((irq == 7 || master_base == kMasterBase) && (read_isr(kPic1Cmd) & (1u << irq)) == 0) {
            if (irq == 7)
                return;   // spurious IRQ 7: nothing is in service, no EOI
            exception(f);
        }
        run_irq(kMasterBase + irq);
        return;
    }
    if (v < 0x20)
        exception(f);
    else if (spurious_irq(v))
        return;
    run_irq(v);
}

bool spurious_irq(unsigned v) {
    if (v == kMasterBase + 7)
        return (read_isr(kPic1Cmd) & 0x80) == 0;   // nothing in service, no EOI
    if (v == kSlaveBase + 7 && (read_isr(kPic2Cmd) & 0x80) == 0) {
        out8(kPic1Cmd, kEoi);   // the cascade was in service
        return true;
    }
    return false;
}

unsigned pic_move_master(unsigned base) {
    const uint8_t mask = in8(kPic1Data), slave_mask = in8(kPic2Data);
    const uint8_t waiting = read_irr(kPic1Cmd);
    // ICW1: edges, cascaded, ICW4 follows; ICW2: the base; ICW3: the
    // slave on line 2; ICW4: 8086 mode, as the AT's BIOS sets it up.
    out8(kPic1Cmd, 0x11);
    out8(kPic1Data, (uint8_t)base);
    out8(kPic1Data, 0x04);
    out8(kPic1Data, 0x01);
    out8(kPic1Data, mask);   // initialisation clears the mask
    const unsigned old_base = master_base;
    master_base = base;
    for (unsigned n = 0; n < 8; n++) {   // the fast entries leave the old vectors, come to the new
        set_gate(old_base + n);
        set_gate(base + n);
    }
    // Initialisation also resets the edge detection: a line already high
    // raises no request until it falls and rises.  The slave's output
    // falls and rises again with its mask, for a request it holds.
    out8(kPic2Data, 0xFF);
    out8(kPic2Data, slave_mask);
    return waiting & ~read_irr(kPic1Cmd) & ~mask & ~0x04u;
}

void pic_end_in_service() {
    for (int n = 0; n < 8 && read_isr(kPic2Cmd) != 0; n++) out8(kPic2Cmd, kEoi);
    for (int n = 0; n < 8 && read_isr(kPic1Cmd) != 0; n++) out8(kPic1Cmd, kEoi);
}

void interrupts_init(far_handler_t (*initial)(unsigned vector), bool load_idt) {
    for (unsigned v = 0; v < 256; v++) {
        initial_vectors[v] = initial(v);
        set_vector(v, initial_vectors[v]);
    }
    for (unsigned v = 0; v < 256; v++) set_gate(v);
    struct {
        uint16_t limit;
        uint32_t base;
    } __attribute__((packed)) idt_ptr = {sizeof idt - 1, (uint32_t)(uintptr_t)idt};
    if (load_idt)
        asm volatile("lidt %0" : : "m"(idt_ptr));
}

uint64_t pit_clocks() {
    NoInterrupts guard;
    return koru_ports.clocks;
}

void run_exit_hook() {
    cli();
    if (exit_hook_ran || exit_hook == nullptr)
        return;
    exit_hook_ran = true;   // once, also when the hook itself faults
    // Not part of the program's port trace.
    koru_port_access* trace = koru_ports.trace;
    koru_ports.trace = nullptr;
    exit_hook();
    cli();
    koru_ports.trace = trace;
}

uint32_t idt_entry(unsigned v) { return idt[v].offset_low | (uint32_t)idt[v].offset_high << 16; }

int64_t pit_period_ns() { return (int64_t)koru_ports.pit_reload * 1000000000LL / 1193182; }

}  // namespace pc32

using namespace pc32;

extern "C" {

void _disable(void) { cli(); }
void _enable(void) { sti(); }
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
    vector_changed(vector, handler);
}
void _call_far_intr(far_handler_t handler) { call_far(handler); }
int _far_is_null(far_handler_t handler) { return handler.offset == 0 && handler.selector == 0; }
void _dos_exit_hook(intr_handler_t hook) { exit_hook = hook; }

long _dos_clock(void) { return (long)(pit_clocks() * 100 / 1193182); }

}  // extern "C"
