// pc32.h - the parts of a 32-bit flat protected-mode PC that the bare-metal
// kernel (platform/baremetal/) and the DOS extender (platform/dos/) share:
// the processor's instructions, the interrupt entry and its bookkeeping
// (interrupts.cpp, isr.S), the DPMI functions of INT 31h (dpmi.cpp), the
// key script (keys.cpp), the port trace's start, stop and lines
// (trace.cpp), and what each platform provides for them.  The C++
// run-time pieces of both are cxx_runtime.cpp.
// Included by the files of those three folders only.
//
// Both platforms use the same flat GDT layout: code at selector 0x08,
// data at 0x10, base 0, 4 GB.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dos.h"
#include "pc32_ports.h"

namespace pc32 {

constexpr uint16_t kCodeSelector = 0x08;
constexpr uint16_t kDataSelector = 0x10;

// ---- Processor ----
inline uint8_t in8(uint16_t port) { return koru_in8(port); }
inline void out8(uint16_t port, uint8_t v) { koru_out8(port, v); }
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

// ---- Interrupts (interrupts.cpp) ----
struct Frame {   // what isr.S's frame builder leaves, lowest address first
    uint32_t gs, fs, es, ds;
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
    uint32_t vector;
    uint32_t rest[4];   // error code or EIP, CS, EFLAGS ...
};
constexpr unsigned kMasterBase = 0x08, kSlaveBase = 0x70;   // the program's IRQ vectors
inline bool is_irq_vector(unsigned v) {
    return (v >= kMasterBase && v < kMasterBase + 8) || (v >= kSlaveBase && v < kSlaveBase + 8);
}
// The IDT and the table behind it, each vector on `initial(v)`; with
// `load_idt` false the table only (a DPMI host owns the IDT, and its
// vectors lead to the table through the platform's own entries).
void interrupts_init(far_handler_t (*initial)(unsigned vector), bool load_idt = true);
far_handler_t vector_of(unsigned v);
// Where IDT entry v leads now: one of isr.S's stubs.
uint32_t idt_entry(unsigned v);
// The name of CPU exception v, for the stop message.
const char* exception_name(unsigned v);
far_handler_t initial_vector(unsigned v);
far_handler_t far_of(void (*fn)());
// Runs the handler of hardware interrupt vector `v` (or INT 18h) for an
// interrupt known to be one: the clock's count, the handler depth (as
// isr.S's fast entries do for theirs).
void run_irq(unsigned v);
// True for a spurious IRQ 7 or 15 on program vector `v` (kMasterBase + 7,
// kSlaveBase + 7): the line is not in service at its 8259, and no handler
// runs; for IRQ 15 the master's cascade line gets its EOI here.  False,
// without touching a port, for any other vector.
bool spurious_irq(unsigned v);
// Calls a handler as INT does: flags kept, interrupts off.
void call_as_interrupt(unsigned vector);
// Runs the program's exit hook (_dos_exit_hook) once, interrupts off and
// the port trace paused: every end of the program calls it before the
// machine is given back.  Returns with interrupts off.
void run_exit_hook();
// Puts the master 8259's eight vectors at `base` (its mask kept), with
// interrupts off; the program still sees IRQ n of the master on vector
// 8 + n.  Returns the unmasked lines whose waiting request the 8259's
// initialisation dropped (bit n: IRQ n), for the caller to serve.
unsigned pic_move_master(unsigned base);
// Ends every interrupt in service at both 8259s (the program ends inside
// a handler, or after a fault in one).
void pic_end_in_service();
uint64_t pit_clocks();          // 1193182 Hz input clocks of the elapsed IRQ 0 periods
int64_t pit_period_ns();        // the time between two IRQ 0 as programmed now
inline int64_t clocks_to_ns(uint64_t clocks) {
    return (int64_t)(clocks / 1193182 * 1000000000ull + clocks % 1193182 * 1000000000ull / 1193182);
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
inline long days_from_civil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long)doe - 719468;
}

// ---- DPMI (dpmi.cpp) ----
int dpmi_call(union REGS* in, union REGS* out);
// INT 31h served by a DPMI host the platform runs under: true when the
// host did it (`out` its answer), false where the platform has none and
// dpmi_call serves it.
bool host_int31(const union REGS* in, union REGS* out);

// ---- Keys (keys.cpp) ----
// The key script: false when a word is not understood.  After the last
// word there are no keys.
bool keys_init(const char* script);
// True once the script has no keys left and none will come.
bool keys_ended();

// ---- The platform's output files ----
// Made once the program has named its inputs (start_program()), which an
// output may not overwrite: a platform that writes no file does nothing.
// A refusal ends the program with status 2.
void outputs_start(const char* progname, const char* const* inputs);
// The program produced nothing: no output file is made.
void outputs_discard();

// ---- The port trace (trace.cpp) ----
// Recording into `bytes` at `buffer`, and the stop: the records (null
// when the trace was off), koru_ports.trace_len of them.
void trace_init(void* buffer, size_t bytes);
koru_port_access* trace_stop();
// A record as a line of the KORU_TRACE format, "<ns> <port> <R|W>
// <value> <H|->\n", into `out` (kTraceLine bytes): its length.  `ns` is
// the record's time in ns.
constexpr size_t kTraceLine = 64;
int trace_line(char* out, const koru_port_access& a, long long ns);
// The line that ends a trace that was full, "#trace full: ...", into
// `out` (kTraceLine bytes): its length, 0 when no access was lost.
int trace_lost_line(char* out);

// ---- What each platform provides ----
// Its name in messages ("koru kernel", "koru dos").
extern const char kPlatformName[];
// The way it took to its machine where it has several (vpc::host::
// machine_way), else null.
const char* platform_way();
// Time since the program started, in ns, and a wait for it.
int64_t now_ns();
void wait_until(int64_t deadline);
// The program's console (standard error), for the stop messages.
void console_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Called after every change of a vector with _dos_setvect.
void vector_changed(unsigned v, far_handler_t h);
// Ends the program: the machine as found, the status to whatever started it.
[[noreturn]] void platform_exit(int status);
// DPMI 0x0100: a DOS block of `paras` paragraphs below 640 KB, never
// across a 64 KB page when it fits in one.  False with the largest block
// that could be had (paragraphs) when there is none.
bool dos_block(uint32_t paras, uint16_t* segment, uint16_t* selector, uint32_t* largest);
// DPMI 0x0200 / 0x0201: the real-mode vector table.
void rm_vector_get(unsigned v, uint16_t* segment, uint16_t* offset);
void rm_vector_set(unsigned v, uint16_t segment, uint16_t offset);
// The keyboard when there is no key script: a key waiting, and one read
// (-1: none will ever come).
bool console_key_waiting();
int console_key_read();

}  // namespace pc32
