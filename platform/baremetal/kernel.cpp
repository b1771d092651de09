// kernel.cpp - the kernel's start and end: the multiboot information
// (command line, modules, memory), the serial lines, the program's
// arguments, main(), the C library's files (the modules, read-only, and
// the console on handles 1 and 2), and the end of the run through
// QEMU's isa-debug-exit or Bochs's shutdown port.
//
// Kernel command line (QEMU puts the kernel's path first, GRUB does not):
//   [trace] [keys="WORD ..."] [tsc-ns=N] [sb16=IRQ,DMA,DMA16] -- PROGRAM ARG...
// `trace` records every port access of the program for the machine
// channel; `keys` is the key script (keys.cpp); `tsc-ns` is the length of
// a time-stamp counter tick in ns (machine.h); `sb16` sets the resources
// of an SB16 at 0x220 through its mixer's registers 0x80 and 0x81 before
// the program starts, as the card's own set-up program does at boot (a
// card without jumpers for them).  Double quotes group words and a
// backslash takes the next character as it is, as GRUB writes the line
// from its words.  The program's files are the multiboot
// modules, each named by its module string.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libc/libc.h"
#include "machine.h"

extern "C" int main(int argc, char** argv);
extern "C" char __kernel_end[];
typedef void (*ctor_t)(void);
extern "C" ctor_t __init_array_start[], __init_array_end[];

namespace bm {
namespace {

constexpr uint32_t kLoaderMagic = 0x2BADB002;
constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;
constexpr uint16_t kDebugExit = 0xF4;      // QEMU's isa-debug-exit
// Bochs: its I/O debug port (0x8AE0 stops at the debugger's prompt, where
// the runner's command file quits, closing Bochs's files), and the
// shutdown port for a Bochs without a debugger.
constexpr uint16_t kBochsIoDebug = 0x8A00;
constexpr uint16_t kBochsShutdown = 0x8900;
// 115200 baud, 8N1: ten bit times a character.  QEMU's UART sends at
// once; the console keeps a real line's pace, so that a program that
// prints in a loop (a spinner) prints as much as it would on one.
constexpr int64_t kCharNs = 10 * 1000000000LL / 115200;
constexpr int64_t kExitDrainNs = 200 * 1000000LL;
// The master 8259's vectors while the program runs: the first past the
// processor's exceptions.
constexpr unsigned kPmMasterBase = 0x20;
bool pic_moved = false;
// The end's wait for QEMU's audio has been made.
bool drained = false;

struct MultibootInfo {
    uint32_t flags, mem_lower, mem_upper, boot_device, cmdline, mods_count, mods_addr;
};
struct MultibootModule {
    uint32_t start, end, string, reserved;
};

constexpr int kMaxModules = 16;
constexpr int kMaxArgs = 32;
constexpr size_t kLineMax = 4096;

struct Module {
    const unsigned char* data;
    size_t size;
    char name[256];
};
Module modules[kMaxModules];
int module_count = 0;

char cmdline[kLineMax];
char words[kLineMax];
char* argv_words[kMaxArgs + 1];

unsigned char* heap_start;
unsigned char* heap_end;
int64_t console_free_at = 0;

void serial_setup(uint16_t base) {
    out8(base + 1, 0x00);   // no UART interrupts
    out8(base + 3, 0x80);   // divisor latch
    out8(base + 0, 0x01);   // 115200 baud
    out8(base + 1, 0x00);
    out8(base + 3, 0x03);   // 8N1
    out8(base + 2, 0x07);   // FIFOs on and cleared
    out8(base + 4, 0x03);   // DTR, RTS
}

void serial_put(uint16_t base, char c) {
    while ((in8(base + 5) & 0x20) == 0) {
    }
    out8(base, (uint8_t)c);
}

// Until the line has sent its last bit (transmitter empty).
void serial_drain(uint16_t base) {
    while ((in8(base + 5) & 0x40) == 0) {
    }
}

void out16(uint16_t port, uint16_t v) { asm volatile("outw %0, %1" : : "a"(v), "Nd"(port)); }

void put_console(void* ctx, char c) {
    (void)ctx;
    console_write(&c, 1);
}

void put_machine(void* ctx, char c) {
    (void)ctx;
    serial_put(kCom2, c);
}

// Splits the command line into words; double quotes group, and are
// removed; a backslash is removed and the character after it kept as it
// is.  Returns the number of words.
int split(const char* line, char** out, int max) {
    char* w = words;
    int n = 0;
    const char* p = line;
    while (*p && n < max) {
        while (*p == ' ') p++;
        if (!*p) break;
        out[n++] = w;
        bool quoted = false;
        while (*p && (quoted || *p != ' ')) {
            if (*p == '\\' && p[1])
                *w++ = *++p;
            else if (*p == '"')
                quoted = !quoted;
            else
                *w++ = *p;
            p++;
        }
        *w++ = 0;
    }
    out[n] = nullptr;
    return n;
}

void copy_string(char* dst, size_t cap, const char* src) {
    size_t i = 0;
    for (; i + 1 < cap && src[i]; i++) dst[i] = src[i];
    dst[i] = 0;
}

unsigned char* max_ptr(unsigned char* a, uintptr_t b) {
    return (uintptr_t)a > b ? a : (unsigned char*)b;
}

// `sb16=IRQ,DMA,DMA16`: the SB16's interrupt and DMA select registers.
bool sb16_setup(const char* setting) {
    int v[3], n = 0;
    for (const char* p = setting; n < 3; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v[n] = 0;
        while (*p >= '0' && *p <= '9') v[n] = v[n] * 10 + (*p++ - '0');
        n++;
        if (*p != (n < 3 ? ',' : 0))
            return false;
    }
    const int irq_bit = v[0] == 2 ? 1 : v[0] == 5 ? 2 : v[0] == 7 ? 4 : v[0] == 10 ? 8 : 0;
    const bool dma_ok = v[1] == 0 || v[1] == 1 || v[1] == 3;
    const bool dma16_ok = v[2] == v[1] || (v[2] >= 5 && v[2] <= 7);
    if (irq_bit == 0 || !dma_ok || !dma16_ok)
        return false;
    constexpr uint16_t kMixerIndex = 0x224, kMixerData = 0x225;
    out8(kMixerIndex, 0x80);
    out8(kMixerData, (uint8_t)irq_bit);
    out8(kMixerIndex, 0x81);
    out8(kMixerData, (uint8_t)((1 << v[1]) | (v[2] != v[1] ? 1 << v[2] : 0)));
    return true;
}

}  // namespace

uint32_t tsc_ns_per_tick = 1;

void serial_init() {
    serial_setup(kCom1);
    serial_setup(kCom2);
}

void console_write(const char* text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        int64_t t = now_ns();
        if (t < console_free_at)
            wait_until(console_free_at);
        else
            console_free_at = t;
        console_free_at += kCharNs;
        serial_put(kCom1, text[i]);
    }
}

void machine_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    libc_format(put_machine, nullptr, fmt, ap);
    va_end(ap);
}

}  // namespace bm

namespace pc32 {

const char kPlatformName[] = "koru kernel";
const char* platform_way() { return nullptr; }

void console_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    libc_format(bm::put_console, nullptr, fmt, ap);
    va_end(ap);
}

int64_t now_ns() { return bm::tsc_ns(); }

// Halts while the next timer interrupt is sure to come before the
// deadline (the processor idles, and QEMU's clock skips ahead to the next
// event); the last stretch is spun, so the wait ends on time.
void wait_until(int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - now_ns();
        if (left <= 0)
            return;
        if ((flags() & kIF) && left > pit_period_ns())
            asm volatile("hlt");
        else
            asm volatile("" : : : "memory");
    }
}

[[noreturn]] void platform_exit(int status) { bm::halt_machine(status); }

// The key script is the only keyboard (keys_init is always given one).
bool console_key_waiting() { return false; }
int console_key_read() { return -1; }

}  // namespace pc32

namespace bm {

[[noreturn]] void halt_machine(int status) {
    pc32::run_exit_hook();   // the card silent, however the program ended
    cli();
    if (!drained) {
        // A CPU exception or a panic: QEMU's audio gets its drain too,
        // with interrupts off (the clock is the TSC), so that the capture
        // shows the card as the end left it.
        drained = true;
        wait_until(now_ns() + kExitDrainNs);
    }
    if (pic_moved) {
        // The 8259s as the BIOS left them: nothing in service, the master
        // on vectors 0x08-0x0F.
        pic_end_in_service();
        pic_move_master(kMasterBase);
    }
    machine_printf("#exit %d\n", status);
    serial_drain(kCom1);
    serial_drain(kCom2);
    out8(kDebugExit, (uint8_t)status);
    out16(kBochsIoDebug, 0x8A00);
    out16(kBochsIoDebug, 0x8AE0);
    for (const char* c = "Shutdown"; *c; c++) out8(kBochsShutdown, (uint8_t)*c);
    for (;;) asm volatile("hlt");
}

}  // namespace bm

using namespace bm;

extern "C" {

// Files: handle 0 reads nothing, 1 and 2 write to the console, handles
// from 3 on are open modules, read-only.
namespace {
constexpr int kFirstFile = 3;
struct OpenModule {
    const Module* module;
    size_t pos;
};
OpenModule open_files[kMaxModules];

OpenModule* open_file(int handle) {
    if (handle < kFirstFile || handle >= kFirstFile + kMaxModules || open_files[handle - kFirstFile].module == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    return &open_files[handle - kFirstFile];
}
}  // namespace

int kernel_open(const char* name, int how) {
    if (how != KORU_OPEN_READ) {
        errno = EACCES;   // the modules are read-only
        return -1;
    }
    for (int i = 0; i < module_count; i++) {
        if (strcmp(modules[i].name, name) != 0)
            continue;
        for (int h = 0; h < kMaxModules; h++) {
            if (open_files[h].module == nullptr) {
                open_files[h] = OpenModule{&modules[i], 0};
                return kFirstFile + h;
            }
        }
        errno = EMFILE;
        return -1;
    }
    errno = ENOENT;
    return -1;
}

long kernel_read(int handle, void* buf, size_t n) {
    if (handle == 0)
        return 0;
    OpenModule* f = open_file(handle);
    if (f == nullptr)
        return -1;
    const size_t left = f->pos < f->module->size ? f->module->size - f->pos : 0;
    if (n > left)
        n = left;
    memcpy(buf, f->module->data + f->pos, n);
    f->pos += n;
    return (long)n;
}

long kernel_write(int handle, const void* buf, size_t n) {
    if (handle == 1 || handle == 2) {
        console_write((const char*)buf, n);
        return (long)n;
    }
    errno = EBADF;
    return -1;
}

long kernel_seek(int handle, long offset, int whence) {
    OpenModule* f = open_file(handle);
    if (f == nullptr)
        return -1;
    const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (long)f->pos : (long)f->module->size;
    if (base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    f->pos = (size_t)(base + offset);
    return (long)f->pos;
}

int kernel_close(int handle) {
    OpenModule* f = open_file(handle);
    if (f == nullptr)
        return -1;
    f->module = nullptr;
    return 0;
}

// The serial console is no terminal a program could draw a status line on.
int kernel_isatty(int handle) {
    (void)handle;
    return 0;
}

const char* kernel_environment(void) { return nullptr; }

void kernel_heap(unsigned char** start, unsigned char** end) {
    *start = heap_start;
    *end = heap_end;
}

void kernel_exit(int status) {
    // The card silent first: only what it played before the end drains.
    pc32::run_exit_hook();
    // QEMU's audio backends hold the last tens of milliseconds of the
    // card's sound in their buffers: let them come out before QEMU ends.
    sti();
    wait_until(now_ns() + kExitDrainNs);
    cli();
    drained = true;
    int changes = machine_check();
    if (changes == 0)
        machine_printf("#machine as found: every vector and both masks as the BIOS left them\n");
    trace_dump();
    halt_machine(status & 0xFF);
}

void kernel_panic(const char* what) {
    cli();
    console_printf("\nkoru kernel: %s: machine stopped\n", what);
    halt_machine(125);
}

void kernel_main(uint32_t magic, const MultibootInfo* info) {
    // No coprocessor: CR0.EM on (and MP off), so that any x87 instruction
    // stops the machine with "device not available", as on a 386SX or
    // 486SX without one.  Nothing of ours needs it.
    uint32_t cr0;
    asm volatile("mov %%cr0, %0" : "=r"(cr0));
    asm volatile("mov %0, %%cr0" : : "r"((cr0 | 0x4) & ~0x2u));
    serial_init();
    if (magic != kLoaderMagic) {
        console_printf("koru kernel: not started by a multiboot loader\n");
        halt_machine(125);
    }
    heap_start = (unsigned char*)__kernel_end;
    if (info->flags & 4) {
        copy_string(cmdline, sizeof cmdline, (const char*)(uintptr_t)info->cmdline);
        heap_start = max_ptr(heap_start, info->cmdline + strlen(cmdline) + 1);
    }
    if (info->flags & 8) {
        const MultibootModule* m = (const MultibootModule*)(uintptr_t)info->mods_addr;
        heap_start = max_ptr(heap_start, info->mods_addr + info->mods_count * sizeof *m);
        for (uint32_t i = 0; i < info->mods_count && module_count < kMaxModules; i++) {
            Module& mod = modules[module_count++];
            mod.data = (const unsigned char*)(uintptr_t)m[i].start;
            mod.size = m[i].end - m[i].start;
            const char* s = m[i].string ? (const char*)(uintptr_t)m[i].string : "";
            copy_string(mod.name, sizeof mod.name, s);
            heap_start = max_ptr(heap_start, m[i].end);
            heap_start = max_ptr(heap_start, m[i].string + strlen(s) + 1);
        }
    }
    heap_start = max_ptr(heap_start, (uintptr_t)(info + 1));
    heap_start = (unsigned char*)(((uintptr_t)heap_start + 0xFFF) & ~(uintptr_t)0xFFF);
    uintptr_t top = 0x100000 + (uintptr_t)((info->flags & 1) ? info->mem_upper : 16384) * 1024;
    heap_end = (unsigned char*)top;

    char* w[kMaxArgs + 1];
    int n = split(cmdline, w, kMaxArgs);
    int first = n;
    const char* keys = "";
    const char* sb16 = nullptr;
    bool trace = false;
    for (int i = 0; i < n; i++) {
        if (strcmp(w[i], "--") == 0) {
            first = i + 1;
            break;
        }
        if (strcmp(w[i], "trace") == 0)
            trace = true;
        else if (strncmp(w[i], "keys=", 5) == 0)
            keys = w[i] + 5;
        else if (strncmp(w[i], "tsc-ns=", 7) == 0 && atoi(w[i] + 7) > 0)
            tsc_ns_per_tick = (uint32_t)atoi(w[i] + 7);
        else if (strncmp(w[i], "sb16=", 5) == 0)
            sb16 = w[i] + 5;
    }
    int argc = 0;
    for (int i = first; i < n; i++) argv_words[argc++] = w[i];
    argv_words[argc] = nullptr;
    if (argc == 0) {
        console_printf("koru kernel: no program on the command line (-- PROGRAM ARG...)\n");
        halt_machine(2);
    }
    // The master 8259 off the exception vectors while the program runs
    // (nothing can be waiting yet: interrupts have been off since boot),
    // before the trace records the program's ports.
    cli();
    pic_move_master(kPmMasterBase);
    pic_moved = true;
    if (trace) {
        // A quarter of the heap's memory, from its top, for the records.
        size_t bytes = (size_t)(heap_end - heap_start) / 4;
        heap_end -= bytes;
        pc32::trace_init(heap_end, bytes);
    }

    if (sb16 != nullptr && !sb16_setup(sb16)) {
        console_printf("koru kernel: sb16=%s is not IRQ,DMA,DMA16 of an SB16\n", sb16);
        halt_machine(2);
    }
    interrupts_init(bios_vector);
    bios_save_masks();
    dpmi_init();
    if (!keys_init(keys)) {
        console_printf("koru kernel: key script not understood: \"%s\"\n", keys);
        halt_machine(2);
    }
    for (ctor_t* c = __init_array_start; c != __init_array_end; c++) (*c)();
    sti();
    exit(main(argc, argv_words));
}

}  // extern "C"
