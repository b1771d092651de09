// dpmi.cpp - where the kernel's DPMI functions (platform/pc32/dpmi.cpp)
// find DOS memory and the real-mode vectors, on a machine with no DOS and
// no DPMI host underneath.
//
// - DOS memory: blocks are carved in order from conventional memory
//   between 128 KB and the BIOS's extended data area (below 640 KB), each
//   after a one-paragraph header as DOS keeps them; a block of up to
//   64 KB never crosses a 64 KB page.  Blocks are never given back (the
//   library frees none).
// - The real-mode vector table, kept as a table: taken from the BIOS's
//   table at address 0 at start and only recorded after that (there is
//   no real mode to run).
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

// The first paragraph of the 64 KB page after the one `seg` is in.
uint32_t next_page(uint32_t seg) { return (seg & ~(kPage64K - 1)) + kPage64K; }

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

}  // namespace bm

namespace pc32 {

using namespace bm;

bool dos_block(uint32_t paras, uint16_t* segment, uint16_t* selector, uint32_t* largest) {
    uint32_t seg = next_para + 1;   // behind the block's header
    if (paras > 0 && paras <= kPage64K) {
        const uint32_t page_end = next_page(seg);
        if (seg + paras > page_end)
            seg = page_end;
    }
    if (paras == 0 || seg + paras > kArenaEnd) {
        *largest = largest_block();
        return false;
    }
    *segment = (uint16_t)seg;
    *selector = next_selector;
    next_selector = (uint16_t)(next_selector + 8);
    next_para = seg + paras;
    return true;
}

void rm_vector_get(unsigned v, uint16_t* segment, uint16_t* offset) {
    *segment = rm_table[v & 0xFF].segment;
    *offset = rm_table[v & 0xFF].offset;
}

void rm_vector_set(unsigned v, uint16_t segment, uint16_t offset) {
    rm_table[v & 0xFF].segment = segment;
    rm_table[v & 0xFF].offset = offset;
}

// No DPMI host under the kernel: dpmi_call serves INT 31h.
bool host_int31(const union REGS*, union REGS*) { return false; }

}  // namespace pc32
