// The bare-metal kernel's DPMI functions, built for the host: DOS memory
// in paragraphs from conventional memory, never across a 64 KB page,
// failure with the largest block when none is left; locks counted per
// page; the real-mode vector table kept as a table.
#include <cstring>

#include <gtest/gtest.h>

#include "machine.h"

// The machine channel: the table's check prints its differences there.
void bm::machine_printf(const char*, ...) {}

// The heap as the kernel's memory map would give it: up to 16 MB, the
// range the lock counters cover.
extern "C" void kernel_heap(unsigned char** start, unsigned char** end) {
    *start = reinterpret_cast<unsigned char*>(0x400000);
    *end = reinterpret_cast<unsigned char*>(0x1000000);
}

namespace {

union REGS call(unsigned ax, unsigned bx = 0, unsigned cx = 0, unsigned dx = 0, unsigned si = 0, unsigned di = 0) {
    union REGS r;
    std::memset(&r, 0, sizeof r);
    r.x.eax = ax;
    r.x.ebx = bx;
    r.x.ecx = cx;
    r.x.edx = dx;
    r.x.esi = si;
    r.x.edi = di;
    pc32::dpmi_call(&r, &r);
    return r;
}

// One process holds one kernel: each test runs in its own (ctest), from
// a fresh arena.
TEST(KernelDpmi, DosBlocksInConventionalMemoryNeverAcrossA64KPage) {
    unsigned last_end = 0;
    for (unsigned paras : {1u, 0x200u, 0x0FFFu, 0x1000u, 0x0800u, 0x0900u}) {
        const union REGS r = call(0x0100, paras);
        ASSERT_EQ(r.x.cflag, 0u) << paras;
        const unsigned seg = r.x.eax & 0xFFFF;
        const unsigned start = seg * 16, end = start + paras * 16;
        EXPECT_GE(start, 0x20000u);
        EXPECT_LE(end, 0xA0000u);
        EXPECT_GT(start, last_end) << "blocks overlap or have no header between them";
        EXPECT_EQ(start >> 16, (end - 1) >> 16) << paras << " paragraphs cross a 64 KB page";
        EXPECT_NE(r.x.edx & 0xFFFF, 0u) << "a selector";
        last_end = end;
    }
}

// When a block does not fit, BX tells the largest that does (one larger
// than 64 KB may cross a page: it cannot help it).
TEST(KernelDpmi, NoRoomLeftFailsWithTheLargestBlock) {
    union REGS r;
    int blocks = 0;
    do {
        r = call(0x0100, 0x1000);
        blocks++;
    } while (r.x.cflag == 0 && blocks < 100);
    ASSERT_EQ(r.x.cflag, 1u);
    EXPECT_EQ(r.x.eax & 0xFFFF, 0x0008u);   // insufficient memory
    const unsigned largest = r.x.ebx & 0xFFFF;
    if (largest > 0) {
        EXPECT_EQ(call(0x0100, largest + 1).x.cflag, 1u) << largest;
        EXPECT_EQ(call(0x0100, largest).x.cflag, 0u) << "the block said to be there";
    }
    do {
        r = call(0x0100, 1);
    } while (r.x.cflag == 0);
    EXPECT_EQ(r.x.ebx & 0xFFFF, 0u) << "nothing left";
}

// Free space that straddles a page boundary, less than 64 KB in all:
// the largest block is the larger part, not the sum.
TEST(KernelDpmi, LargestBlockStaysInAPage) {
    // Each block takes a paragraph of header: the first ends at 0x2080,
    // the next 0x6F at 0x8F80.  Free: 0x8F81..0x9000 and 0x9000..0x9F00.
    ASSERT_EQ(call(0x0100, 0x7F).x.cflag, 0u);
    for (int i = 0; i < 0x6F; i++) ASSERT_EQ(call(0x0100, 0xFF).x.cflag, 0u);
    const union REGS r = call(0x0100, 0xF7F);
    ASSERT_EQ(r.x.cflag, 1u);
    EXPECT_EQ(r.x.ebx & 0xFFFF, 0xF00u);
    EXPECT_EQ(call(0x0100, 0xF00).x.cflag, 0u);
}

TEST(KernelDpmi, LocksAreCountedPerPage) {
    // Lock 0x110000..0x112FFF twice, unlock it twice; a third unlock fails.
    for (int i = 0; i < 2; i++) EXPECT_EQ(call(0x0600, 0x0011, 0x0000, 0, 0x0000, 0x3000).x.cflag, 0u);
    for (int i = 0; i < 2; i++) EXPECT_EQ(call(0x0601, 0x0011, 0x0000, 0, 0x0000, 0x3000).x.cflag, 0u);
    const union REGS r = call(0x0601, 0x0011, 0x0000, 0, 0x0000, 0x3000);
    EXPECT_EQ(r.x.cflag, 1u);
    EXPECT_EQ(r.x.eax & 0xFFFF, 0x8002u);
    // A range past 4 GB is refused, and so is one past the memory there
    // is (the heap's end); an empty one is nothing to do.
    EXPECT_EQ(call(0x0600, 0xFFFF, 0xF000, 0, 0x0000, 0x2000).x.cflag, 1u);
    const union REGS beyond = call(0x0600, 0x00FF, 0xF000, 0, 0x0000, 0x2000);
    EXPECT_EQ(beyond.x.cflag, 1u);
    EXPECT_EQ(beyond.x.eax & 0xFFFF, 0x8025u);
    EXPECT_EQ(call(0x0600, 0x00FF, 0xE000, 0, 0x0000, 0x2000).x.cflag, 0u) << "the last pages there are";
    EXPECT_EQ(call(0x0601, 0x0020, 0x0000, 0, 0, 0).x.cflag, 0u);
}

TEST(KernelDpmi, RealModeVectorsAreATable) {
    EXPECT_EQ(bm::rm_vectors_changed(), 0);
    call(0x0201, 0x72, 0x2345, 0x0006);
    const union REGS r = call(0x0200, 0x72);
    EXPECT_EQ(r.x.cflag, 0u);
    EXPECT_EQ(r.x.ecx & 0xFFFF, 0x2345u);
    EXPECT_EQ(r.x.edx & 0xFFFF, 0x0006u);
    EXPECT_EQ(bm::rm_vectors_changed(), 1);
    call(0x0201, 0x72, 0, 0);
    EXPECT_EQ(bm::rm_vectors_changed(), 0);
}

TEST(KernelDpmi, OtherFunctionsAreRefused) {
    const union REGS r = call(0x0300);
    EXPECT_EQ(r.x.cflag, 1u);
    EXPECT_EQ(r.x.eax & 0xFFFF, 0x8001u);
}

}  // namespace
