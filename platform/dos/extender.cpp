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
// Under a DPMI host (the stub became its client) the host owns the IDT
// and the routing of interrupts in both modes: the IRQ vectors get
// entry.S's dpmi_irq_* entries (DPMI 0205h), which run the same table and
// chain to the host's own handlers until the program takes a vector; the
// CPU exceptions get dpmi_exc_* (0203h), which end the program as here;
// real mode is reached through 0300h-0302h, and real-mode INT 18h through
// a real-mode callback (0303h) while the program holds vector 18h; the
// real-mode vector table is not hooked.  The program runs at 2 MB, where
// it is linked, or, under a host without 0504h, relocated to the block
// the host gave (the stub's prog_delta: the exception report names both
// addresses).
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
// rm_exit (8259 masks, INT 1Bh/23h/24h, A20, XMS or EMS, INT 21h 4Ch with
// the status).  A DPMI client gives the host its vectors, exceptions and
// INT 18h back and ends in the stub's dpmi_exit16 instead (8259 masks,
// INT 1Bh/23h/24h through the host, its memory and descriptors freed, INT
// 21h 4Ch from protected mode).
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
extern char rmbuf_seg[], psp_seg[], load_seg[], xms_end[], exit_code[], break_seen[], cb_vector[], dos_way[], env_seg[], rm_halt[],
    xms_handle[], ems_handle_set[], dpmi_moved[], prog_delta[];
extern char dpmi_irq_0x08[], dpmi_irq_0x09[], dpmi_irq_0x0a[], dpmi_irq_0x0b[], dpmi_irq_0x0c[], dpmi_irq_0x0d[],
    dpmi_irq_0x0e[], dpmi_irq_0x0f[], dpmi_irq_0x70[], dpmi_irq_0x71[], dpmi_irq_0x72[], dpmi_irq_0x73[],
    dpmi_irq_0x74[], dpmi_irq_0x75[], dpmi_irq_0x76[], dpmi_irq_0x77[];
extern char dpmi_rm_int18[];
extern char dpmi_exc_0[], dpmi_exc_4[], dpmi_exc_5[], dpmi_exc_6[], dpmi_exc_7[], dpmi_exc_10[], dpmi_exc_11[],
    dpmi_exc_12[], dpmi_exc_13[], dpmi_exc_14[], dpmi_exc_16[];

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

void chain_host(unsigned v);

// The handler a hardware interrupt has until the program takes it: DOS's
// (under a DPMI host the host's own, which passes it to real mode: the
// real-mode vector may be the host's way back up).
template <unsigned V>
void reflect() {
    if (dpmi_client())
        chain_host(V);
    else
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

// ---- Under a DPMI host ----
// The host owns the IDT and both modes' interrupt routing: the program's
// entries (entry.S's dpmi_irq_*) are on the protected-mode vectors of the
// IRQs (DPMI 0205h) for the whole run, the host's own given back at the
// end; real mode is reached through DPMI 0300h-0302h; the real-mode
// vector table is not hooked (the host brings an IRQ that came in real
// mode to the protected-mode vector itself).
struct HostVector {
    uint32_t offset;
    uint16_t selector;
};
HostVector host_vectors[16];
bool host_vectors_taken = false;

unsigned irq_vector(unsigned i) { return i < 8 ? kMasterBase + i : kSlaveBase + i - 8; }

// A host's vector (0204h/0205h: protected-mode interrupts; 0202h/0203h:
// exceptions), read and set.
HostVector host_vector(unsigned get, unsigned v) {
    union REGS r;
    memset(&r, 0, sizeof r);
    r.x.eax = get;
    r.x.ebx = v;
    dpmi_host_call(&r);
    return HostVector{r.x.edx, (uint16_t)r.x.ecx};
}

void set_host_vector(unsigned set, unsigned v, HostVector h) {
    union REGS r;
    memset(&r, 0, sizeof r);
    r.x.eax = set;
    r.x.ebx = v;
    r.x.ecx = h.selector;
    r.x.edx = h.offset;
    dpmi_host_call(&r);
}

HostVector own(const char* entry) {
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return HostVector{(uint32_t)(uintptr_t)entry, cs};
}

void take_host_vectors() {
    static char* const entries[16] = {dpmi_irq_0x08, dpmi_irq_0x09, dpmi_irq_0x0a, dpmi_irq_0x0b, dpmi_irq_0x0c,
                                      dpmi_irq_0x0d, dpmi_irq_0x0e, dpmi_irq_0x0f, dpmi_irq_0x70, dpmi_irq_0x71,
                                      dpmi_irq_0x72, dpmi_irq_0x73, dpmi_irq_0x74, dpmi_irq_0x75, dpmi_irq_0x76,
                                      dpmi_irq_0x77};
    for (unsigned i = 0; i < 16; i++) host_vectors[i] = host_vector(0x0204, irq_vector(i));
    host_vectors_taken = true;
    for (unsigned i = 0; i < 16; i++) set_host_vector(0x0205, irq_vector(i), own(entries[i]));
}

// INT 18h in real mode, the library's path for IRQs 8 to 15 that come in
// real mode, leads to the program's protected-mode vector 18h through a
// real-mode callback (0303h) while the program holds that vector; the
// real-mode vector as found otherwise, and at the end.
RmRegs int18_regs;
uint32_t int18_callback = 0;   // its real-mode segment:offset, 0 for none
uint32_t int18_found = 0;
bool int18_hooked = false;

void set_rm_vector_by_host(unsigned v, uint32_t e) {
    union REGS r;
    memset(&r, 0, sizeof r);
    r.x.eax = 0x0201;
    r.x.ebx = v;
    r.x.ecx = e >> 16;
    r.x.edx = e & 0xFFFF;
    dpmi_host_call(&r);
}

void follow_int18(bool taken) {
    if (taken && !int18_hooked) {
        if (int18_callback == 0) {
            // 0303h: DS:ESI the routine (DS = this code's selector),
            // ES:EDI the register block.
            const HostVector routine = own(dpmi_rm_int18);
            union REGS r;
            memset(&r, 0, sizeof r);
            r.x.eax = 0x0303;
            r.x.esi = routine.offset;
            r.x.edi = (uint32_t)(uintptr_t)&int18_regs;
            dpmi_host_call_ds(&r, routine.selector);
            if (r.x.cflag)
                return;
            int18_callback = ((r.x.ecx & 0xFFFF) << 16) | (r.x.edx & 0xFFFF);
        }
        int18_found = *ivt(kStubVector);
        set_rm_vector_by_host(kStubVector, int18_callback);
        int18_hooked = true;
    } else if (!taken && int18_hooked) {
        set_rm_vector_by_host(kStubVector, int18_found);
        int18_hooked = false;
    }
}

void give_int18() {
    follow_int18(false);
    if (int18_callback != 0) {
        union REGS r;
        memset(&r, 0, sizeof r);
        r.x.eax = 0x0304;
        r.x.ecx = int18_callback >> 16;
        r.x.edx = int18_callback & 0xFFFF;
        dpmi_host_call(&r);
        int18_callback = 0;
    }
}

// The CPU exceptions the program catches as a DPMI client (entry.S's
// dpmi_exc_*), to end through platform_exit as on the raw switch; the
// host's own handlers kept and given back at the end.
constexpr unsigned kExceptions[] = {0, 4, 5, 6, 7, 10, 11, 12, 13, 14, 16};
constexpr unsigned kExceptionCount = sizeof kExceptions / sizeof kExceptions[0];
HostVector host_exceptions[kExceptionCount];
bool host_exceptions_taken = false;

void take_host_exceptions() {
    static char* const entries[kExceptionCount] = {dpmi_exc_0,  dpmi_exc_4,  dpmi_exc_5,  dpmi_exc_6,
                                                   dpmi_exc_7,  dpmi_exc_10, dpmi_exc_11, dpmi_exc_12,
                                                   dpmi_exc_13, dpmi_exc_14, dpmi_exc_16};
    for (unsigned i = 0; i < kExceptionCount; i++) host_exceptions[i] = host_vector(0x0202, kExceptions[i]);
    host_exceptions_taken = true;
    for (unsigned i = 0; i < kExceptionCount; i++) set_host_vector(0x0203, kExceptions[i], own(entries[i]));
}

void give_host_exceptions() {
    if (!host_exceptions_taken)
        return;
    for (unsigned i = 0; i < kExceptionCount; i++) set_host_vector(0x0203, kExceptions[i], host_exceptions[i]);
    host_exceptions_taken = false;
}

// The host's handler of IRQ vector v, called as an interrupt.
void chain_host(unsigned v) {
    const unsigned i = v < kSlaveBase ? v - kMasterBase : v - kSlaveBase + 8;
    asm volatile("pushfl\n\tcli\n\tlcall *%0" : : "m"(host_vectors[i]) : "memory", "cc");
}

void give_host_vectors() {
    if (!host_vectors_taken)
        return;
    for (unsigned i = 0; i < 16; i++) set_host_vector(0x0205, irq_vector(i), host_vectors[i]);
    host_vectors_taken = false;
}

// A real-mode call through the host: 0300h INT n, 0301h far call, 0302h
// far call with an IRET frame; the host's real-mode stack (SS:SP 0).
void host_rm_call(RmRegs* regs, unsigned kind) {
    regs->sp = regs->ss = 0;
    union REGS r;
    memset(&r, 0, sizeof r);
    r.x.eax = kind == RM_FAR_CALL ? 0x0301 : kind == RM_FAR_INTR ? 0x0302 : 0x0300;
    r.x.ebx = kind < 256 ? kind : 0;
    r.x.edi = (uint32_t)(uintptr_t)regs;
    dpmi_host_call(&r);
}

// A VCPI server is told where the master 8259 now is (DE0Bh), so that it
// passes IRQs that come in V86 mode on through the right vectors; the
// slave stays on DOS's 70h (DE0Ah said both were DOS's at the start).
void tell_vcpi_server(unsigned master) {
    if (!vcpi_client())
        return;
    RmRegs r;
    memset(&r, 0, sizeof r);
    r.eax = 0xDE0B;
    r.ebx = master;
    r.ecx = kSlaveBase;
    rm_int(0x67, r);
}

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
        const unsigned dropped = pic_move_master(base);
        tell_vcpi_server(base);
        serve_dropped(dropped);
        return;
    }
}

// The master back on 0x08-0x0F and its eight vectors as DOS had them.
void put_master_back() {
    if (master_moved_to == 0)
        return;
    const unsigned dropped = pic_move_master(kMasterBase);
    tell_vcpi_server(kMasterBase);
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

bool dpmi_client() { return stub<uint8_t>(dos_way) == WAY_DPMI; }
bool vcpi_client() { return stub<uint8_t>(dos_way) == WAY_VCPI; }

uint16_t xfer_segment() { return stub<uint16_t>(rmbuf_seg); }
uint8_t* xfer_buffer() { return real_ptr(xfer_segment(), XFER_OFF); }

void rm_call_any(RmRegs* r, unsigned kind) {
    if (dpmi_client())
        host_rm_call(r, kind);
    else
        rm_call(r, kind);
}

void rm_int(unsigned intno, RmRegs& r) {
    r.flags = 0x0202;   // interrupts on while DOS works
    rm_call_any(&r, intno);
    check_break();
}

void halt_in_real_mode() {
    RmRegs r;
    memset(&r, 0, sizeof r);
    r.flags = 0x0202;
    r.cs = stub<uint16_t>(load_seg);
    r.ip = (uint16_t)(uintptr_t)rm_halt;
    rm_call_any(&r, RM_FAR_CALL);
}

void rm_far_intr(uint16_t segment, uint16_t offset) {
    RmRegs r;
    memset(&r, 0, sizeof r);
    r.flags = 0x0002;
    r.cs = segment;
    r.ip = offset;
    rm_call_any(&r, RM_FAR_INTR);
}

}  // namespace dosx

using namespace dosx;

namespace pc32 {

const char kPlatformName[] = "koru dos";

const char* platform_way() {
    if (dpmi_client())
        return stub<uint8_t>(dpmi_moved) ? "DPMI client, relocated" : "DPMI client";
    if (vcpi_client())
        return "VCPI client";
    if (stub<uint16_t>(xms_handle) != 0)
        return "raw switch, XMS memory";
    if (stub<uint8_t>(ems_handle_set) != 0)
        return "raw switch, EMS pages";
    return "raw switch, INT 15h memory";
}

void vector_changed(unsigned v, far_handler_t h) {
    if (dpmi_client()) {
        if (v == kStubVector)
            follow_int18(!same(h, initial_vector(v)));
        return;
    }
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
    give_host_vectors();
    give_host_exceptions();
    give_int18();
    stub<uint8_t>(exit_code) = (uint8_t)status;
    pm_to_exit();
}

}  // namespace pc32

extern "C" {

// An interrupt that arrived in real mode on a hooked vector (entry.S).
void irq_from_real_mode(unsigned vector) { run_irq(vector); }

// A CPU exception of a DPMI client, on entry.S's fault stack: the
// message, and the end as on the raw switch (status 125).
[[noreturn]] void dpmi_fault(unsigned vector, uint32_t eip, uint32_t error) {
    console_printf("\nkoru dos: CPU exception 0x%02x (%s), error code 0x%x\n", vector, exception_name(vector), error);
    // Relocated (the program elsewhere than at its link address): the
    // address in the ELF too, for objdump.
    const uint32_t delta = stub<uint32_t>(prog_delta);
    if (delta != 0)
        console_printf("  EIP=%08x (linked at %08x) handler depth %d\n", eip, eip - delta,
                       (int)koru_ports.handler_depth);
    else
        console_printf("  EIP=%08x handler depth %d\n", eip, (int)koru_ports.handler_depth);
    platform_exit(125);
}

// An IRQ from the DPMI host (entry.S's dpmi_irq_*): the host has told it
// from the CPU's exceptions; a spurious IRQ 7 or 15 (nothing in service)
// is not one.
void dpmi_irq_entry(unsigned vector) {
    if (!spurious_irq(vector))
        run_irq(vector);
}

void kernel_heap(unsigned char** start, unsigned char** end) {
    *start = (unsigned char*)(((uintptr_t)bss_end + 15) & ~(uintptr_t)15);
    *end = (unsigned char*)(uintptr_t)stub<uint32_t>(xms_end);
}

const char* kernel_environment(void) {
    // The segment the PSP had at the start: a DPMI host puts a selector
    // there for its client.
    const uint16_t env = stub<uint16_t>(env_seg);
    return env ? (const char*)real_ptr(env, 0) : nullptr;
}

void kernel_exit(int status) { platform_exit(status & 0xFF); }

void kernel_panic(const char* what) {
    console_printf("\nkoru dos: %s: program stopped\n", what);
    platform_exit(125);
}

[[noreturn]] void dos_main(void) {
    for (unsigned v = 0; v < 256; v++) dos_ivt[v] = *ivt(v);
    if (dpmi_client()) {
        interrupts_init(initial, false);
        take_host_vectors();
        take_host_exceptions();
    } else {
        interrupts_init(initial);
        asm volatile("sidt %0" : "=m"(*(char(*)[6])pm_idtr));
        move_master();
        hook(kMasterBase);
    }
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
    // KORU_DOS_WAY (auto, raw, dpmi: the stub read it) set: the way taken,
    // on standard error, for runners and tests.
    if (const char* way = getenv("KORU_DOS_WAY"); way != nullptr && *way)
        console_printf("koru dos: way: %s\n", platform_way());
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
