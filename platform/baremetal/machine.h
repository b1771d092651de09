// machine.h - the bare machine under the kernel's services, beyond what
// it shares with the DOS extender (platform/pc32/pc32.h): the serial
// lines, the virtual clock, the BIOS's state at start and the check at
// exit, the port trace.  Shared by the kernel's own files only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pc32.h"

namespace bm {

using namespace pc32;

// ---- Virtual time ----
// The time-stamp counter counts the emulator's instructions, and a fixed
// number of instructions makes a second: QEMU runs with -icount shift=0,
// one instruction a nanosecond; Bochs at its configured `ips`, which the
// runner tells the kernel as nanoseconds a tick (`tsc-ns=N` on the command
// line; 1 when not given).
extern uint32_t tsc_ns_per_tick;
inline int64_t tsc_ns() {
    uint32_t lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (int64_t)(((uint64_t)hi << 32) | lo) * tsc_ns_per_tick;
}

// ---- Serial lines ----
// COM1 (0x3F8): the program's console.  COM2 (0x2F8): the machine's
// own channel to the runner (trace, exit status, the check at exit).
void serial_init();
void console_write(const char* text, size_t length);
void machine_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- The BIOS's state (bios.cpp) ----
// The handler a vector has as the BIOS leaves it (interrupts_init's
// argument), the masks saved.
far_handler_t bios_vector(unsigned v);
void bios_save_masks();
// The check at exit: every vector and both masks as the BIOS left them.
// Prints each difference to the machine channel; returns their count.
int machine_check();

// ---- DPMI's tables (dpmi.cpp) ----
void dpmi_init();
int rm_vectors_changed();       // count, printed to the machine channel

// ---- Trace (services.cpp) ----
void trace_dump();

[[noreturn]] void halt_machine(int status);

}  // namespace bm
