// platform_stubs.cpp - what the DOS build's interrupt entry
// (platform/pc32/interrupts.cpp) and library ask of the rest of the DOS
// platform, for the stepping harness: nothing happens, nothing is printed
// (the harness runs as a Linux process; the extender's real-mode half
// does not exist there); and the extender's start of the interrupt entry
// on its raw switch, for the harness to step.  Compiled with the DOS
// build's own options.
#include "pc32.h"

namespace {
void nothing() {}
far_handler_t initial(unsigned) { return pc32::far_of(nothing); }
}  // namespace

extern "C" {
// The IDT and the handler table as dos_main makes them on the raw switch
// (the IDT not loaded: the harness is a Linux process), and the master
// 8259 moved to `master_base` (the ports played by the harness).
void irq386_start(unsigned master_base) {
    pc32::interrupts_init(initial, false);
    pc32::pic_move_master(master_base);
}
// Where IDT entry v leads.
uint32_t irq386_idt_entry(unsigned v) { return pc32::idt_entry(v); }
}

namespace pc32 {

extern const char kPlatformName[] = "irq386";
void console_printf(const char*, ...) {}
void vector_changed(unsigned, far_handler_t) {}
[[noreturn]] void platform_exit(int) {
    for (;;)
        asm volatile("ud2");
}

}  // namespace pc32

extern "C" {
int int386(int, union REGS* in, union REGS* out) {
    *out = *in;
    out->x.cflag = 1;   // every DOS and DPMI call fails
    return 0;
}
int _kbhit(void) { return 0; }
int _getch(void) { return 27; }
long _dos_time(void) { return 0; }
}
