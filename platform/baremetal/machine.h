// machine.h - the bare machine under the services: the processor's
// instructions the kernel needs, the serial lines, the interrupt entry
// and its bookkeeping, the virtual clock.  Shared by the kernel's own
// files only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dos.h"

namespace bm {

// ---- Processor ----
inline uint8_t in8(uint16_t port) {
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
inline void out8(uint16_t port, uint8_t v) { asm volatile("outb %0, %w1" : : "a"(v), "Nd"(port)); }
inline uint32_t flags() {
    uint32_t f;
    asm volatile("pushfl; popl %0" : "=r"(f) : : "memory");
    return f;
}
inline void set_flags(uint32_t f) { asm volatile("pushl %0; popfl" : : "r"(f) : "memory", "cc"); }
inline void cli() { asm volatile("cli" : : : "memory"); }
inline void sti() { asm volatile("sti" : : : "memory"); }
constexpr uint32_t kIF = 0x200;

// Interrupts off for a scope; the flag as it was afterwards.
class NoInterrupts {
public:
    NoInterrupts() : saved_(flags()) { cli(); }
    ~NoInterrupts() { set_flags(saved_); }
    NoInterrupts(const NoInterrupts&) = delete;
    NoInterrupts& operator=(const NoInterrupts&) = delete;
private:
    uint32_t saved_;
};

// ---- Virtual time ----
// QEMU runs with -icount shift=0: one instruction is one nanosecond of
// the virtual clock, and the time-stamp counter counts that clock.
inline int64_t now_ns() {
    uint32_t lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (int64_t)(((uint64_t)hi << 32) | lo);
}
// Waits, taking interrupts if they are enabled, until `deadline`.
void wait_until(int64_t deadline);

// ---- Serial lines ----
// COM1 (0x3F8): the program's console.  COM2 (0x2F8): the machine's
// own channel to the runner (trace, exit status, the check at exit).
void serial_init();
void console_write(const char* text, size_t length);
void machine_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void console_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Interrupts (interrupts.cpp) ----
struct Frame {   // what boot.S's isr_common leaves, lowest address first
    uint32_t gs, fs, es, ds;
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
    uint32_t vector;
    uint32_t rest[4];   // error code or EIP, CS, EFLAGS ...
};
void interrupts_init();        // IDT, default handlers, BIOS state saved
extern volatile int handler_depth;
// The 8254 channel 0: writes seen on ports 0x40/0x43 update the count the
// clock adds up at each IRQ 0.
void pit_port_write(uint16_t port, uint8_t value);
uint64_t pit_clocks();          // 1193182 Hz input clocks of the elapsed IRQ 0 periods
int64_t pit_period_ns();        // the time between two IRQ 0 as programmed now
// The check at exit: every vector and both masks as the BIOS left them.
// Prints each difference to the machine channel; returns their count.
int machine_check();

// ---- DPMI (dpmi.cpp) ----
void dpmi_init();
int dpmi_call(union REGS* in, union REGS* out);
int rm_vectors_changed();       // count, printed to the machine channel

// ---- Keys (keys.cpp) ----
bool keys_init(const char* script);   // false: a word not understood
bool keys_ended();                    // the script's last word has passed

// ---- Trace (services.cpp) ----
void trace_init(uint8_t* buffer, size_t bytes);
void trace_dump();

[[noreturn]] void halt_machine(int status);

}  // namespace bm
