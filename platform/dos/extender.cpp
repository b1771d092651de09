// extender.cpp - the DOS extender's protected-mode core: the program's
// start (arguments and environment from the PSP, the key script, the
// trace, constructors, main), the end on every path with the machine put
// back as found, the real-mode calls, and the interrupt vectors in both
// modes.  The rest of platform/dos: stub.S (real mode: start, switches,
// exit), entry.S (the protected-mode ends of the switches), files.cpp
// (the C library's files), services.cpp (dos.h's other services, the
// clock, the BIOS keyboard, the trace), link.ld and dos-program.cmake
// (the .EXE).  Touches no card: only the 8259s' in-service register
// (platform/pc32), the master's vectors and, at exit, the timer's rate.
//
// The environment a runner (scripts/run-on-dosbox.sh) or a user sets:
//   KORU_KEYS=FILE    the key script of _kbhit()/_getch(), read at start:
//                     words separated by spaces or line ends, as
//                     run-on-qemu.sh's --keys takes them (a character,
//                     ESC, wait:MS); after the last word there are no
//                     more keys.  Without it the keys are the BIOS's.
//   KORU_TRACE=FILE   every inp()/outp() of the program recorded, and
//                     written to FILE at the end in the virtual PC's
//                     KORU_TRACE format (services.cpp).
//   KORU_STDERR=1     standard error onto standard output's handle (DOS's
//                     shell cannot redirect handle 2); KORU_STDERR=FILE
//                     into FILE, put in place at the end (files.cpp).
//
// Vectors.  The IDT (platform/pc32/) leads every vector to the table of
// _dos_setvect.  A hardware interrupt vector (0x08-0x0F, 0x70-0x77) the
// program has not taken is reflected: its protected-mode handler calls the
// real-mode handler DOS had on it when the program started, as an
// interrupt, so the BIOS tick, the keyboard and the disks go on working.
// A vector the program takes (and INT 18h, the library's path for IRQs 8
// to 15) also gets a real-mode hook in the stub, so that the interrupt
// arriving while DOS or the BIOS runs in real mode reaches the protected-
// mode handler; IRQ 0 is always hooked, so that the 100 Hz clock counts
// every timer interrupt.  DPMI 0x0200/0x0201 read and write DOS's own
// vector table; a vector the program sets there is the program's, and the
// extender's hook keeps off it (so an IRQ reaches its handler once).
//
// Leaving.  exit(), the end of main, Ctrl-C / Ctrl-Break (exit(130), as
// the virtual PC ends on SIGINT), and a CPU exception (its registers on
// standard error, status 125, no exit handlers) all end in
// platform_exit(): the program's exit hook (the library silences the
// card), the timer back at the BIOS's rate if the program
// changed it, every interrupt still in service ended, every real-mode
// vector the program or the extender changed back as found, the master
// 8259 back on vectors 0x08-0x0F (while the program runs it is
// elsewhere, so that no fault is taken for an IRQ), then the stub's
// rm_exit (8259 masks, INT 1Bh/23h/24h, A20, XMS, INT 21h 4Ch with the
// status).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dos_machine.h"
#include "libc.h"

extern "C" {
int main(int argc, char** argv);
typedef void (*ctor_t)(void);
extern ctor_t __init_array_start[], __init_array_end[];
extern char bss_end[];
// The stub's symbols: their addresses are offsets in the stub's segment.
extern char rmbuf_seg[], psp_seg[], load_seg[], xms_end[], exit_code[], break_seen[], cb_vector[];
extern char rm_irq_0x08[], rm_irq_0x09[], rm_irq_0x0a[], rm_irq_0x0b[], rm_irq_0x0c[], rm_irq_0x0d[],
    rm_irq_0x0e[], rm_irq_0x0f[], rm_irq_0x70[], rm_irq_0x71[], rm_irq_0x72[], rm_irq_0x73[], rm_irq_0x74[],
    rm_irq_0x75[], rm_irq_0x76[], rm_irq_0x77[], rm_irq_0x18[];
extern char rm_fwd_0[], rm_fwd_1[], rm_fwd_2[], rm_fwd_3[], rm_fwd_4[], rm_fwd_5[], rm_fwd_6[], rm_fwd_7[];
void rm_call(dosx::RmRegs* r, unsigned kind);
[[noreturn]] void pm_to_exit(void);
extern char pm_idtr[];
}

namespace dosx {
namespace {

constexpr int kMaxArgs = 64;
constexpr int kBreakStatus = 130;
constexpr unsigned kStubVector = 0x18;

// The real-mode vector table as DOS had it at the start, and who holds a
// vector's entry now.
uint32_t dos_ivt[256];
bool hooked[256];       // the extender's hook is in the table
bool program_rm[256];   // the program set the entry (DPMI 0x0201)
bool exiting = false;
unsigned master_moved_to = 0;   // the master 8259's vectors while the program runs (0: not moved)

char* argv_words[kMaxArgs + 1];
char command_tail[130];
char program_path[128];

volatile uint32_t* ivt(unsigned v) { return (volatile uint32_t*)real_ptr(0, (uint16_t)(v * 4)); }

bool passes_up(unsigned v) { return is_irq_vector(v) || v == kStubVector; }

uint16_t hook_offset(unsigned v) {
    static char* const master[8] = {rm_irq_0x08, rm_irq_0x09, rm_irq_0x0a, rm_irq_0x0b,
                                    rm_irq_0x0c, rm_irq_0x0d, rm_irq_0x0e, rm_irq_0x0f};
    static char* const slave[8] = {rm_irq_0x70, rm_irq_0x71, rm_irq_0x72, rm_irq_0x73,
                                   rm_irq_0x74, rm_irq_0x75, rm_irq_0x76, rm_irq_0x77};
    if (v == kStubVector)
        return (uint16_t)(uintptr_t)rm_irq_0x18;
    return (uint16_t)(uintptr_t)(v < kSlaveBase ? master[v - kMasterBase] : slave[v - kSlaveBase]);
}

void hook(unsigned v) {
    *ivt(v) = ((uint32_t)stub<uint16_t>(load_seg) << 16) | hook_offset(v);
    hooked[v] = true;
}

void unhook(unsigned v) {
    *ivt(v) = dos_ivt[v];
    hooked[v] = false;
}

// The handler a hardware interrupt has until the program takes it: DOS's.
template <unsigned V>
void reflect() {
    rm_far_intr((uint16_t)(dos_ivt[V] >> 16), (uint16_t)dos_ivt[V]);
}
void nothing() {}

far_handler_t initial(unsigned v) {
    static void (*const master[8])() = {reflect<0x08>, reflect<0x09>, reflect<0x0A>, reflect<0x0B>,
                                        reflect<0x0C>, reflect<0x0D>, reflect<0x0E>, reflect<0x0F>};
    static void (*const slave[8])() = {reflect<0x70>, reflect<0x71>, reflect<0x72>, reflect<0x73>,
                                       reflect<0x74>, reflect<0x75>, reflect<0x76>, reflect<0x77>};
    if (v >= kMasterBase && v < kMasterBase + 8)
        return far_of(master[v - kMasterBase]);
    if (v >= kSlaveBase && v < kSlaveBase + 8)
        return far_of(slave[v - kSlaveBase]);
    return far_of(nothing);
}

bool same(far_handler_t a, far_handler_t b) { return a.offset == b.offset && a.selector == b.selector; }

// IRQs of the master whose waiting request a move of its vectors dropped:
// their real-mode handlers run now, so that a device holding its line up
// (the keyboard with a byte for the BIOS) is served and can raise it again.
void serve_dropped(unsigned lines) {
    for (unsigned irq = 0; irq < 8; irq++)
        if (lines & (1u << irq)) {
            const uint32_t e = *ivt(kMasterBase + irq);
            rm_far_intr((uint16_t)(e >> 16), (uint16_t)e);
        }
}

// The master 8259 off the processor's exception vectors, onto eight
// real-mode vectors no one uses (all eight alike: DOS's default handler,
// or null), each of which passes its IRQ on to INT 8 + n in real mode.
// With none free the master stays, and its vectors are told apart from
// the exceptions by its in-service register.
void move_master() {
    static const unsigned kBases[] = {0x50, 0x58, 0x78, 0xF0, 0xF8};
    static char* const forward[8] = {rm_fwd_0, rm_fwd_1, rm_fwd_2, rm_fwd_3, rm_fwd_4, rm_fwd_5, rm_fwd_6, rm_fwd_7};
    for (unsigned base : kBases) {
        bool unused = true;
        for (unsigned n = 1; n < 8; n++) unused = unused && dos_ivt[base + n] == dos_ivt[base];
        if (!unused)
            continue;
        for (unsigned n = 0; n < 8; n++)
            *ivt(base + n) = ((uint32_t)stub<uint16_t>(load_seg) << 16) | (uint16_t)(uintptr_t)forward[n];
        master_moved_to = base;
        serve_dropped(pic_move_master(base));
        return;
    }
}

// The master back on 0x08-0x0F and its eight vectors as DOS had them.
void put_master_back() {
    if (master_moved_to == 0)
        return;
    const unsigned dropped = pic_move_master(kMasterBase);
    for (unsigned n = 0; n < 8; n++) *ivt(master_moved_to + n) = dos_ivt[master_moved_to + n];
    master_moved_to = 0;
    serve_dropped(dropped);
}

// The real-mode vectors back as DOS had them, wherever this program or
// the extender changed them.
void restore_ivt() {
    for (unsigned v = 0; v < 256; v++) {
        if (hooked[v] || program_rm[v])
            *ivt(v) = dos_ivt[v];
        hooked[v] = program_rm[v] = false;
    }
}

// Splits the command tail into words; double quotes group, and are
// removed.  Returns the number of words stored after argv[0].
int split(char* text, char** out, int max) {
    int n = 0;
    char* r = text;
    char* w = text;
    while (*r && n < max) {
        while (*r == ' ' || *r == '\t') r++;
        if (!*r)
            break;
        out[n++] = w;
        bool quoted = false;
        while (*r && (quoted || (*r != ' ' && *r != '\t'))) {
            if (*r == '"')
                quoted = !quoted;
            else
                *w++ = *r;
            r++;
        }
        if (*r)
            r++;
        *w++ = 0;
    }
    return n;
}

// The program's path after the environment's strings (DOS 3 and later).
void find_program_path(const char* env) {
    strcpy(program_path, "PROGRAM");
    if (env == nullptr)
        return;
    const char* e = env;
    while (*e) e += strlen(e) + 1;
    e++;
    if (e[0] == 1 && e[1] == 0) {
        strncpy(program_path, e + 2, sizeof program_path - 1);
        program_path[sizeof program_path - 1] = 0;
    }
}

void check_break() {
    if (stub<uint8_t>(break_seen) && !exiting && koru_ports.handler_depth == 0) {
        stub<uint8_t>(break_seen) = 0;
        exit(kBreakStatus);
    }
}

}  // namespace

uint16_t xfer_segment() { return stub<uint16_t>(rmbuf_seg); }
uint8_t* xfer_buffer() { return real_ptr(xfer_segment(), XFER_OFF); }

void rm_int(unsigned intno, RmRegs& r) {
    r.flags = 0x0202;   // interrupts on while DOS works
    rm_call(&r, intno);
    check_break();
}

void rm_far_intr(uint16_t segment, uint16_t offset) {
    RmRegs r;
    memset(&r, 0, sizeof r);
    r.flags = 0x0002;
    r.cs = segment;
    r.ip = offset;
    rm_call(&r, RM_FAR_INTR);
}

}  // namespace dosx

using namespace dosx;

namespace pc32 {

const char kPlatformName[] = "koru dos";

void vector_changed(unsigned v, far_handler_t h) {
    if (!passes_up(v) || v == kMasterBase)
        return;   // IRQ 0 stays hooked for the clock
    const bool taken = !same(h, initial_vector(v));
    if (taken && !hooked[v] && !program_rm[v])
        hook(v);
    else if (!taken && hooked[v])
        unhook(v);
}

void rm_vector_get(unsigned v, uint16_t* segment, uint16_t* offset) {
    const uint32_t e = hooked[v] ? dos_ivt[v] : *ivt(v);   // the hook is the extender's, not DOS's
    *segment = (uint16_t)(e >> 16);
    *offset = (uint16_t)e;
}

void rm_vector_set(unsigned v, uint16_t segment, uint16_t offset) {
    NoInterrupts guard;
    const uint32_t e = ((uint32_t)segment << 16) | offset;
    if (e == dos_ivt[v]) {
        // Given back: the extender's hook again where the vector needs one.
        program_rm[v] = false;
        hooked[v] = false;
        *ivt(v) = e;
        if (v == kMasterBase || (passes_up(v) && !same(vector_of(v), initial_vector(v))))
            hook(v);
        return;
    }
    hooked[v] = false;
    program_rm[v] = true;
    *ivt(v) = e;
}

[[noreturn]] void platform_exit(int status) {
    cli();
    exiting = true;
    if (!trace_finish() && status == 0)
        status = 2;   // the trace was not written whole: a failure, as on Linux
    if (!stderr_finish() && status == 0)
        status = 2;
    run_exit_hook();   // the card silent before the machine goes back
    if (koru_ports.pit_changed && koru_ports.pit_reload != 65536) {
        // The BIOS's rate: 18.2 Hz, mode 3, as DOS keeps the timer.
        out8(0x43, 0x36);
        out8(0x40, 0);
        out8(0x40, 0);
    }
    // What the program's handlers still hold in service (it ends inside
    // one, or after a fault in one) ends here, or DOS would get no timer
    // or keyboard interrupt again.
    pic_end_in_service();
    restore_ivt();
    put_master_back();
    stub<uint8_t>(exit_code) = (uint8_t)status;
    pm_to_exit();
}

}  // namespace pc32

extern "C" {

// An interrupt that arrived in real mode on a hooked vector (entry.S).
void irq_from_real_mode(unsigned vector) { run_irq(vector); }

void kernel_heap(unsigned char** start, unsigned char** end) {
    *start = (unsigned char*)(((uintptr_t)bss_end + 15) & ~(uintptr_t)15);
    *end = (unsigned char*)(uintptr_t)stub<uint32_t>(xms_end);
}

const char* kernel_environment(void) {
    const uint16_t env_seg = *(const uint16_t*)real_ptr(stub<uint16_t>(psp_seg), 0x2C);
    return env_seg ? (const char*)real_ptr(env_seg, 0) : nullptr;
}

void kernel_exit(int status) { platform_exit(status & 0xFF); }

void kernel_panic(const char* what) {
    console_printf("\nkoru dos: %s: program stopped\n", what);
    platform_exit(125);
}

[[noreturn]] void dos_main(void) {
    for (unsigned v = 0; v < 256; v++) dos_ivt[v] = *ivt(v);
    interrupts_init(initial);
    asm volatile("sidt %0" : "=m"(*(char(*)[6])pm_idtr));
    move_master();
    hook(kMasterBase);
    sti();

    // The command tail: a length byte at PSP:80h, the text after it.
    const uint8_t* tail = real_ptr(stub<uint16_t>(psp_seg), 0x80);
    size_t n = tail[0] < sizeof command_tail - 1 ? tail[0] : sizeof command_tail - 1;
    memcpy(command_tail, tail + 1, n);
    command_tail[n] = 0;
    if (char* cr = strchr(command_tail, '\r'))
        *cr = 0;
    find_program_path(kernel_environment());
    argv_words[0] = program_path;
    int argc = 1 + split(command_tail, argv_words + 1, kMaxArgs - 1);
    argv_words[argc] = nullptr;

    stderr_init(argv_words + 1);
    trace_start();
    // The key script: KORU_KEYS names a file of words (newlines count as
    // spaces); without it the keys are the BIOS keyboard's.
    static char script[4096];
    const char* keys_file = getenv("KORU_KEYS");
    const char* keys = nullptr;
    if (keys_file != nullptr && *keys_file) {
        FILE* f = fopen(keys_file, "rb");
        size_t len = f ? fread(script, 1, sizeof script - 1, f) : 0;
        if (f == nullptr) {
            console_printf("koru dos: cannot read the key script %s\n", keys_file);
            platform_exit(2);
        }
        fclose(f);
        script[len] = 0;
        for (char* c = script; *c; c++)
            if (*c == '\r' || *c == '\n' || *c == '\t')
                *c = ' ';
        keys = script;
    }
    if (!keys_init(keys)) {
        console_printf("koru dos: key script not understood: \"%s\"\n", keys);
        platform_exit(2);
    }
    for (ctor_t* c = __init_array_start; c != __init_array_end; c++) (*c)();
    exit(main(argc, argv_words));
}

}  // extern "C"
