// dpmi.cpp - the DPMI functions of INT 31h that the library uses, on the
// 32-bit PC platforms.  Where the memory and the real-mode vectors come
// from is each platform's (pc32.h: dos_block, rm_vector_get/set):
//
// - 0x0100 DOS memory: BX paragraphs -> AX segment, DX selector; a block
//   of up to 64 KB never crosses a 64 KB page (the DMA controller's
//   unit); failure gives error 0008h and the largest block in BX.
// - 0x0200 / 0x0201: the real-mode vector of BL, in CX:DX.
// - 0x0600 / 0x0601 lock and unlock: nothing is paged out here; the locks
//   are counted per 4 KB page so that an unlock of what was never locked
//   fails as it would under a DPMI host.  The counters cover the memory
//   there is, linear 0 to the heap's end (one byte a page, taken from the
//   heap at the first lock); a region beyond it is no memory of the
//   program's and fails with 8025h, as a host fails it.
#include <stdlib.h>

#include "pc32.h"

// The heap's bounds (the platform's, as the C library's malloc takes them).
extern "C" void kernel_heap(unsigned char** start, unsigned char** end);

namespace pc32 {
namespace {

uint8_t* page_locks;       // a counter per page of lock_pages
uint32_t lock_pages;

bool locks_ready() {
    if (page_locks != nullptr)
        return true;
    unsigned char *start, *end;
    kernel_heap(&start, &end);
    const uint32_t pages = (uint32_t)(uintptr_t)end >> 12;
    page_locks = (uint8_t*)calloc(pages, 1);
    lock_pages = page_locks != nullptr ? pages : 0;
    return page_locks != nullptr;
}

void set16(unsigned int& reg, uint32_t v) { reg = (reg & 0xFFFF0000u) | (v & 0xFFFF); }

}  // namespace

int dpmi_call(union REGS* in, union REGS* out) {
    const union REGS r = *in;
    union REGS o = r;
    o.x.cflag = 0;
    switch (r.x.eax & 0xFFFF) {
    case 0x0100: {   // allocate DOS memory: BX paragraphs -> AX segment, DX selector
        uint16_t seg = 0, sel = 0;
        uint32_t largest = 0;
        if (!dos_block(r.x.ebx & 0xFFFF, &seg, &sel, &largest)) {
            o.x.cflag = 1;
            set16(o.x.eax, 0x0008);   // insufficient memory
            set16(o.x.ebx, largest > 0xFFFF ? 0xFFFF : largest);
            break;
        }
        set16(o.x.eax, seg);
        set16(o.x.edx, sel);
        break;
    }
    case 0x0200: {   // get real-mode vector: BL -> CX:DX
        uint16_t seg, off;
        rm_vector_get(r.x.ebx & 0xFF, &seg, &off);
        set16(o.x.ecx, seg);
        set16(o.x.edx, off);
        break;
    }
    case 0x0201:     // set real-mode vector: BL, CX:DX
        rm_vector_set(r.x.ebx & 0xFF, (uint16_t)r.x.ecx, (uint16_t)r.x.edx);
        break;
    case 0x0600:     // lock linear region: BX:CX address, SI:DI size
    case 0x0601: {   // unlock
        const bool lock = (r.x.eax & 0xFFFF) == 0x0600;
        const uint32_t addr = ((r.x.ebx & 0xFFFF) << 16) | (r.x.ecx & 0xFFFF);
        const uint32_t size = ((r.x.esi & 0xFFFF) << 16) | (r.x.edi & 0xFFFF);
        if (size == 0)
            break;
        const uint64_t end = (uint64_t)addr + size;
        if (!locks_ready()) {
            o.x.cflag = 1;
            set16(o.x.eax, 0x8013);   // physical memory unavailable (for the counters)
            break;
        }
        if (end > (uint64_t)lock_pages << 12) {
            o.x.cflag = 1;
            set16(o.x.eax, 0x8025);   // invalid linear address
            break;
        }
        const uint32_t first = addr >> 12, last = (uint32_t)((end - 1) >> 12);
        if (lock) {
            for (uint32_t p = first; p <= last; p++)
                if (page_locks[p] != 0xFF)
                    page_locks[p]++;
        } else {
            bool ok = true;
            for (uint32_t p = first; p <= last && ok; p++) ok = page_locks[p] > 0;
            if (!ok) {
                o.x.cflag = 1;
                set16(o.x.eax, 0x8002);   // invalid state: not locked
                break;
            }
            for (uint32_t p = first; p <= last; p++) page_locks[p]--;
        }
        break;
    }
    default:
        o.x.cflag = 1;
        set16(o.x.eax, 0x8001);   // unsupported function
        break;
    }
    *out = o;
    return (int)o.x.eax;
}

}  // namespace pc32

using namespace pc32;

// INT 31h with a register block: the DPMI host's where the platform runs
// under one, else the functions above; no other software interrupt is
// served (carry set).
extern "C" int int386(int intno, union REGS* in, union REGS* out) {
    if (intno == 0x31) {
        if (host_int31(in, out))
            return (int)out->x.eax;
        return dpmi_call(in, out);
    }
    const union REGS r = *in;
    *out = r;
    out->x.cflag = 1;
    return (int)out->x.eax;
}
