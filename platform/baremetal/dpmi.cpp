// dpmi.cpp - the DPMI functions of INT 31h that the library uses, for a
// machine with no DOS and no DPMI host underneath.
//
// - 0x0100 DOS memory: blocks are carved in order from conventional
//   memory between 128 KB and the BIOS's extended data area (below
//   640 KB), each after a one-paragraph header as DOS keeps them; a block
//   of up to 64 KB never crosses a 64 KB page (the DMA controller's
//   unit).  Blocks are never given back (the library frees none).
// - 0x0200 / 0x0201: the real-mode vector table, kept as a table: taken
//   from the BIOS's table at address 0 at start and only recorded after
//   that (there is no real mode to run).
// - 0x0600 / 0x0601 lock and unlock: nothing pages here; the locks are
//   counted per 4 KB page so that an unlock of what was never locked
//   fails as it would under a DPMI host.
#include <string.h>

#include "machine.h"

namespace bm {
namespace {

constexpr uint32_t kArenaStart = 0x20000 >> 4;   // paragraphs
constexpr uint32_t kArenaEnd = 0x9F000 >> 4;
constexpr uint32_t kPage64K = 0x1000;            // paragraphs in 64 KB
constexpr uint16_t kFirstSelector = 0x0200;

volatile uintptr_t rm_table_address = 0;   // the BIOS's real-mode table
uint32_t next_para = kArenaStart;
uint16_t next_selector = kFirstSelector;

struct RmVector {
    uint16_t offset, segment;
};
RmVector rm_table[256];
RmVector rm_bios[256];

constexpr uint32_t kMaxPages = 1u << 20;   // 4 GB of 4 KB pages
uint8_t page_locks[kMaxPages];

// The first paragraph of the 64 KB page after the one `seg` is in.
uint32_t next_page(uint32_t seg) { return (seg & ~(kPage64K - 1)) + kPage64K; }

void set16(unsigned int& reg, uint32_t v) { reg = (reg & 0xFFFF0000u) | (v & 0xFFFF); }

// The largest block an allocation could have now: one of more than 64 KB
// may cross pages; one that fits in a page must stay in it.
uint32_t largest_block() {
    const uint32_t seg = next_para + 1;
    if (seg >= kArenaEnd)
        return 0;
    const uint32_t total = kArenaEnd - seg;
    if (total > kPage64K)
        return total;
    const uint32_t page_end = next_page(seg);
    const uint32_t here = (page_end < kArenaEnd ? page_end : kArenaEnd) - seg;
    const uint32_t after = kArenaEnd > page_end ? kArenaEnd - page_end : 0;
    return here > after ? here : after;
}

}  // namespace

void dpmi_init() {
    // The BIOS's table at physical address 0, read through a pointer the
    // compiler cannot see as null.
    const volatile RmVector* bios = (const volatile RmVector*)rm_table_address;
    for (int v = 0; v < 256; v++) {
        rm_bios[v].offset = bios[v].offset;
        rm_bios[v].segment = bios[v].segment;
    }
    memcpy(rm_table, rm_bios, sizeof rm_table);
}

int rm_vectors_changed() {
    int n = 0;
    for (int v = 0; v < 256; v++) {
        if (rm_table[v].offset != rm_bios[v].offset || rm_table[v].segment != rm_bios[v].segment) {
            machine_printf("#machine changed: real-mode vector 0x%02x is %04x:%04x, not the BIOS's %04x:%04x\n", v,
                           rm_table[v].segment, rm_table[v].offset, rm_bios[v].segment, rm_bios[v].offset);
            n++;
        }
    }
    return n;
}

int dpmi_call(union REGS* in, union REGS* out) {
    const union REGS r = *in;
    union REGS o = r;
    o.x.cflag = 0;
    switch (r.x.eax & 0xFFFF) {
    case 0x0100: {   // allocate DOS memory: BX paragraphs -> AX segment, DX selector
        const uint32_t paras = r.x.ebx & 0xFFFF;
        uint32_t seg = next_para + 1;   // behind the block's header
        if (paras > 0 && paras <= kPage64K) {
            const uint32_t page_end = next_page(seg);
            if (seg + paras > page_end)
                seg = page_end;
        }
        if (paras == 0 || seg + paras > kArenaEnd) {
            const uint32_t largest = largest_block();
            o.x.cflag = 1;
            set16(o.x.eax, 0x0008);   // insufficient memory
            set16(o.x.ebx, largest > 0xFFFF ? 0xFFFF : largest);
            break;
        }
        set16(o.x.eax, seg);
        set16(o.x.edx, next_selector);
        next_selector = (uint16_t)(next_selector + 8);
        next_para = seg + paras;
        break;
    }
    case 0x0200: {   // get real-mode vector: BL -> CX:DX
        const RmVector& v = rm_table[r.x.ebx & 0xFF];
        set16(o.x.ecx, v.segment);
        set16(o.x.edx, v.offset);
        break;
    }
    case 0x0201: {   // set real-mode vector: BL, CX:DX
        RmVector& v = rm_table[r.x.ebx & 0xFF];
        v.segment = (uint16_t)r.x.ecx;
        v.offset = (uint16_t)r.x.edx;
        break;
    }
    case 0x0600:     // lock linear region: BX:CX address, SI:DI size
    case 0x0601: {   // unlock
        const bool lock = (r.x.eax & 0xFFFF) == 0x0600;
        const uint32_t addr = ((r.x.ebx & 0xFFFF) << 16) | (r.x.ecx & 0xFFFF);
        const uint32_t size = ((r.x.esi & 0xFFFF) << 16) | (r.x.edi & 0xFFFF);
        if (size == 0)
            break;
        const uint64_t end = (uint64_t)addr + size;
        if (end > 0x100000000ull) {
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

}  // namespace bm
