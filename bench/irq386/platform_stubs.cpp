// platform_stubs.cpp - what the DOS build's interrupt entry
// (platform/pc32/interrupts.cpp) and library ask of the rest of the DOS
// platform, for the stepping harness: nothing happens, nothing is printed
// (the harness runs as a Linux process; the extender's real-mode half
// does not exist there).  Compiled with the DOS build's own options.
#include "pc32.h"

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
