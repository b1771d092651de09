// dos_machine.h - the DOS extender's calls for its own C++ files: real-mode
// calls with a register block, DOS through the transfer buffer, the
// stub's saved state, the end of the program.  Shared by the files of
// platform/dos/ only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "extender.h"
#include "pc32.h"

namespace dosx {

using namespace pc32;

// The register block of a real-mode call (DPMI 0300h's layout).
struct RmRegs {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
    uint16_t pad;
};
static_assert(sizeof(RmRegs) == RMCS_SIZE, "RmRegs is the stub's rmcs");
constexpr uint16_t kCarry = 0x0001;

// A software interrupt in real mode (DOS, the BIOS), interrupts enabled
// in it.  A Ctrl-C or Ctrl-Break seen meanwhile ends the program (as
// exit(130) does) when this is the main line.
void rm_int(unsigned intno, RmRegs& r);
// A real-mode routine called as an interrupt handler (flags pushed,
// interrupts off): a reflected interrupt.
void rm_far_intr(uint16_t segment, uint16_t offset);

// True when the program is a DPMI host's client (the stub found one).
bool dpmi_client();
// True when the program is a VCPI server's client (a V86 monitor's).
bool vcpi_client();
// INT 31h of the DPMI host with the block's registers, DS = `ds` for the
// call (0303h's DS:ESI) or the flat data selector (entry.S).
extern "C" void dpmi_host_call_ds(union REGS* r, uint16_t ds);
inline void dpmi_host_call(union REGS* r) {
    uint16_t ds;
    asm("movw %%ds, %0" : "=r"(ds));
    dpmi_host_call_ds(r, ds);
}

// Waits for the next interrupt with HLT in real mode (a DPMI client's
// way: HLT at CPL 3 faults).
void halt_in_real_mode();

// The transfer buffer: 32 KB of conventional memory for DOS calls.
uint16_t xfer_segment();
uint8_t* xfer_buffer();

// The stub's data, read and written from here (linked at its offset).
extern "C" uint32_t load_base_pm;
template <class T>
inline volatile T& stub(const void* symbol) {
    return *(volatile T*)(uintptr_t)(load_base_pm + (uint32_t)(uintptr_t)symbol);
}

// A pointer to conventional memory at a real-mode segment:offset.
inline uint8_t* real_ptr(uint16_t segment, uint16_t offset) {
    uintptr_t linear = (uintptr_t)segment * 16 + offset;
    asm("" : "+r"(linear));   // address 0 is memory here, not null
    return (uint8_t*)linear;
}

// Files (files.cpp): handle 2 set up as KORU_STDERR asks, at start; a
// file is a DosOutput (below) compared with every one of the program's
// arguments, and one refused or that cannot be made ends the program with
// one line and status 2.  stderr_finish() puts the file in place at the
// end, false when that failed (one line on the console has said so).
void stderr_init(const char* const* args);
bool stderr_finish();

// A file the program writes (the port trace, KORU_STDERR's file), as on
// the virtual PC as far as DOS allows: compared with the program's inputs
// and the other outputs by their full names (INT 21h 60h) before anything
// is made, refused when it is a folder or read-only, written under a
// temporary name beside its own (KORUnnnn.TMP, INT 21h 5Bh) and put in
// place by output_commit(): the old file is deleted and the new one
// renamed, so that an old file stays as it was until the new one is
// complete, and for good when it is not.  A device (NUL, CON) is written
// directly.  Messages are one line, "<label>: ...",
// naming the file and the reason.
struct DosOutput {
    const char* label;
    char path[128];    // as given
    char full[128];    // DOS's full name of it
    char temp[128];    // the temporary file, empty when written directly
    int handle;
    int error;         // the first failure's errno
};
bool output_open(DosOutput& o, const char* label, const char* path, const char* const* inputs, char* message,
                 size_t size);
void output_write(DosOutput& o, const void* data, size_t n);
bool output_commit(DosOutput& o, char* message, size_t size);
void output_discard(DosOutput& o);

// Services (services.cpp): the port trace as KORU_TRACE asks, recorded
// from the start; its file is made once the program has named its inputs
// (pc32::outputs_start) and written at the end, false when that failed
// (one line has said so).
void trace_start();
bool trace_finish();

}  // namespace dosx
