// services.cpp - the DOS extender's calendar time (dos.h), the program's
// clock, the BIOS keyboard, DOS memory for DPMI 0x0100, and the port
// trace.
//
// The clock: time is the 8254 input clocks of the timer interrupts since
// the start (platform/pc32/interrupts.cpp counts them at each IRQ 0 with
// the rate the program gave the timer): it moves at each timer interrupt,
// 18.2 times a second at the BIOS's rate, and at the sequencer's rate
// while a song plays.  Waiting for it halts until the next interrupt.
//
// The trace: KORU_TRACE names a file.  While it is set, every inp() and
// outp() of the program (inline code, pc32_ports.h) is recorded in memory
// with the timer periods elapsed, and at the end the file gets one line
// per access, in the format of the virtual PC's KORU_TRACE:
//   <time ns> <port, 3 hex digits> <R|W> <value, 2 hex digits> <H|->
// (H: made by an interrupt handler).  All accesses within one timer
// period carry that period's start time.  The file is a DosOutput
// (files.cpp), made when the program starts (start_program(), which names
// its inputs): one that names an input, or that cannot be made, stops the
// program with status 2 before it runs; one that cannot be written whole
// turns a status of 0 into 2.  A program that produced nothing
// (discard_outputs()) leaves no trace, nor does one that never called
// start_program(), as on the virtual PC.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dos_machine.h"
#include "libc.h"

namespace dosx {
namespace {

constexpr uint32_t kPage64K = 0x1000;   // paragraphs
uint16_t next_selector = 0x0200;
int pending_scan = -1;                  // the second byte of an extended key
char trace_path[128];
DosOutput trace_out = {"KORU_TRACE", {0}, {0}, {0}, -1, 0};
const char* program_name = "koru";

bool dos_alloc(uint32_t paras, uint16_t* seg, uint32_t* largest) {
    RmRegs r;
    memset(&r, 0, sizeof r);
    r.eax = 0x4800;
    r.ebx = paras;
    rm_int(0x21, r);
    if (r.flags & kCarry) {
        *largest = r.ebx & 0xFFFF;
        return false;
    }
    *seg = (uint16_t)r.eax;
    return true;
}

}  // namespace

void trace_start() {
    const char* path = getenv("KORU_TRACE");
    if (path == nullptr || *path == 0 || strlen(path) >= sizeof trace_path)
        return;
    strcpy(trace_path, path);
    // A quarter of the free extended memory for the records.
    unsigned char *start, *end;
    kernel_heap(&start, &end);
    size_t bytes = (size_t)(end - start) / 4;
    void* buf = malloc(bytes);
    if (buf == nullptr)
        return;
    pc32::trace_init(buf, bytes);
}

bool trace_finish() {
    const koru_port_access* t = pc32::trace_stop();
    if (t == nullptr || trace_out.handle < 0)
        return true;
    sti();
    static char text[16384];
    size_t used = 0;
    for (unsigned i = 0; i <= koru_ports.trace_len; i++) {
        if (used > sizeof text - pc32::kTraceLine || i == koru_ports.trace_len) {
            output_write(trace_out, text, used);
            used = 0;
        }
        if (i == koru_ports.trace_len)
            break;
        used += (size_t)pc32::trace_line(text + used, t[i], (long long)clocks_to_ns(t[i].time));
    }
    used = (size_t)pc32::trace_lost_line(text);
    if (used)
        output_write(trace_out, text, used);
    char message[320];
    if (output_commit(trace_out, message, sizeof message))
        return true;
    fprintf(stderr, "%s: %s\n", program_name, message);
    return false;
}

}  // namespace dosx

using namespace dosx;

namespace pc32 {

void outputs_start(const char* progname, const char* const* inputs) {
    if (progname && *progname)
        program_name = progname;
    if (trace_path[0] == 0 || koru_ports.trace == nullptr || trace_out.handle >= 0)
        return;
    char message[320];
    if (!output_open(trace_out, "KORU_TRACE", trace_path, inputs, message, sizeof message)) {
        trace_stop();
        fprintf(stderr, "%s: %s\n", program_name, message);
        exit(2);
    }
}

void outputs_discard() {
    trace_stop();
    output_discard(trace_out);
}

int64_t now_ns() { return clocks_to_ns(pit_clocks()); }

void wait_until(int64_t deadline) {
    while (now_ns() < deadline) {
        if ((flags() & kIF) == 0)
            return;   // no interrupt could move the clock
        if (dpmi_client())
            halt_in_real_mode();
        else
            asm volatile("hlt" : : : "memory");
    }
}

void console_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// A block from DOS; one that fits in a 64 KB page but crosses into the
// next is cut back to end at the page boundary and kept aside (DOS frees
// it with the program), and the next block DOS gives is taken instead.
bool dos_block(uint32_t paras, uint16_t* segment, uint16_t* selector, uint32_t* largest) {
    if (paras == 0) {
        *largest = 0;
        return false;
    }
    for (int tries = 0; tries < 16; tries++) {
        uint16_t seg;
        if (!dos_alloc(paras, &seg, largest))
            return false;
        const uint32_t page_end = ((uint32_t)seg & ~(kPage64K - 1)) + kPage64K;
        if (paras > kPage64K || seg + paras <= page_end) {
            *segment = seg;
            *selector = next_selector;
            next_selector = (uint16_t)(next_selector + 8);
            return true;
        }
        RmRegs r;
        memset(&r, 0, sizeof r);
        r.eax = 0x4A00;   // keep the part below the page boundary aside
        r.es = seg;
        r.ebx = page_end - seg;
        rm_int(0x21, r);
    }
    *largest = 0;
    return false;
}

// Under a DPMI host INT 31h is the host's; its DOS memory (0100h) is
// held to the same rule as dos_block's: a block that fits in a 64 KB page
// but crosses into the next is cut back to end at the boundary (0102h) and
// kept aside, and the next one taken.
bool host_int31(const union REGS* in, union REGS* out) {
    if (!dpmi_client())
        return false;
    union REGS r = *in;
    if ((r.x.eax & 0xFFFF) != 0x0100 || (r.x.ebx & 0xFFFF) > kPage64K) {
        dpmi_host_call(&r);
        *out = r;
        return true;
    }
    for (int tries = 0; tries < 16; tries++) {
        r = *in;
        dpmi_host_call(&r);
        const uint32_t seg = r.x.eax & 0xFFFF, paras = in->x.ebx & 0xFFFF;
        const uint32_t page_end = (seg & ~(kPage64K - 1)) + kPage64K;
        if (r.x.cflag || seg + paras <= page_end)
            break;
        union REGS cut;
        memset(&cut, 0, sizeof cut);
        cut.x.eax = 0x0102;
        cut.x.ebx = page_end - seg;
        cut.x.edx = r.x.edx & 0xFFFF;
        dpmi_host_call(&cut);
    }
    *out = r;
    return true;
}

bool console_key_waiting() {
    if (pending_scan >= 0)
        return true;
    RmRegs r;
    memset(&r, 0, sizeof r);
    r.eax = 0x0100;
    rm_int(0x16, r);
    return (r.flags & 0x40) == 0;   // ZF clear: a key is waiting
}

// A key as _getch() gives it: an extended key is 0, then its scan code.
// Ctrl-C ends the program as Ctrl-Break does.
int console_key_read() {
    if (pending_scan >= 0) {
        const int s = pending_scan;
        pending_scan = -1;
        return s;
    }
    RmRegs r;
    memset(&r, 0, sizeof r);
    r.eax = 0x0000;
    rm_int(0x16, r);
    const int ascii = r.eax & 0xFF, scan = (r.eax >> 8) & 0xFF;
    if (ascii == 3)
        exit(130);
    if (ascii == 0 || ascii == 0xE0) {
        pending_scan = scan;
        return 0;
    }
    return ascii;
}

}  // namespace pc32

extern "C" {

// DOS's date and time (INT 21h 2Ah, 2Ch), read until the date is the same
// on both sides of the time; kept as UTC, as the C library's gmtime reads it.
long _dos_time(void) {
    RmRegs d, t, d2;
    do {
        memset(&d, 0, sizeof d);
        d.eax = 0x2A00;
        rm_int(0x21, d);
        memset(&t, 0, sizeof t);
        t.eax = 0x2C00;
        rm_int(0x21, t);
        memset(&d2, 0, sizeof d2);
        d2.eax = 0x2A00;
        rm_int(0x21, d2);
    } while ((d.edx & 0xFFFF) != (d2.edx & 0xFFFF));
    const long days = days_from_civil((long)(d.ecx & 0xFFFF), (d.edx >> 8) & 0xFF, d.edx & 0xFF);
    return days * 86400 + (long)((t.ecx >> 8) & 0xFF) * 3600 + (long)(t.ecx & 0xFF) * 60 + (long)((t.edx >> 8) & 0xFF);
}

}  // extern "C"

// The processor's features as __builtin_cpu_supports() reads them: none.
// DOS programs run on processors without CPUID, and the extender enables
// no SSE or AVX state; defining these keeps libgcc's CPUID probe (code for
// newer processors) out of the program.
extern "C" {
struct {
    unsigned int vendor, type, subtype;
    unsigned int features[1];
} __cpu_model = {0, 0, 0, {0}};
unsigned int __cpu_features2[8] = {0};
}
