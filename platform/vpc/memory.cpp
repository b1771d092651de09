// memory.cpp - conventional memory mapped at its true addresses.
#include "memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vpc {

namespace {

// Shared by the whole process, because the arena has one fixed address: mapping it a second time
// without replacement would fail and abort. Objects built later reuse the same bytes.
bool g_mapped = false;

void map_arena() {
    if (g_mapped) return;
    void* want = reinterpret_cast<void*>(static_cast<std::uintptr_t>(ConventionalMemory::kArenaStart));
    const std::size_t size = ConventionalMemory::kArenaEnd - ConventionalMemory::kArenaStart;
    // The no-replace flag makes the call fail rather than overwrite an existing mapping. Kernels
    // that don't know the flag take the address as a hint, so the result is also compared with the
    // address wanted.
    void* got = mmap(want, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED || got != want) {
        std::fprintf(stderr,
                     "vpc: cannot map conventional memory at 0x%05X-0x%05X (%s); "
                     "DOS memory blocks must live at their true linear addresses\n",
                     ConventionalMemory::kArenaStart, ConventionalMemory::kArenaEnd - 1,
                     got == MAP_FAILED ? std::strerror(errno) : "placed elsewhere");
        std::abort();
    }
    g_mapped = true;
}

std::uint8_t* arena(std::uint32_t linear) {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(linear));
}

}  // namespace

ConventionalMemory::ConventionalMemory() {
    map_arena();
    // Runs for each object, not once per process, so constructing another one wipes memory that
    // blocks of an earlier one still use.
    std::memset(arena(kArenaStart), 0, kArenaEnd - kArenaStart);
}

std::uint8_t ConventionalMemory::read_physical(std::uint32_t address) const {
    if (address >= kArenaStart && address < kArenaEnd) return *arena(address);
    return 0xFF;
}

std::uint32_t ConventionalMemory::largest_free() const {
    const std::uint32_t end = kArenaEnd >> 4;
    // One paragraph goes to the arena header: with next_ at 0x2000 the answer is 0xA000 - 0x2000 -
    // 1 = 0x7FFF.
    return next_ + 1 < end ? end - next_ - 1 : 0;
}

std::uint32_t ConventionalMemory::free_paragraphs() const { return largest_free(); }

bool ConventionalMemory::allocate(std::uint32_t paragraphs, Block& out, std::uint32_t& largest) {
    const std::uint32_t end = kArenaEnd >> 4;
    std::uint32_t seg = next_ + 1;   // behind the arena header
    if (across_page_ && paragraphs >= 2 && paragraphs <= 0x1000) {
        // Across the next 64 KB boundary it can straddle: its middle on it.
        std::uint32_t boundary = (seg & ~0xFFFu) + 0x1000;
        while (boundary - paragraphs / 2 < seg) boundary += 0x1000;
        // For 0x100 paragraphs with seg 0x2001, the boundary is 0x3000 and the block covers
        // 0x2F80-0x307F. If it would end past the arena, seg stays right behind the header.
        if (boundary - paragraphs / 2 + paragraphs <= end) seg = boundary - paragraphs / 2;
    } else if (paragraphs > 0 && paragraphs <= 0x1000) {
        // Keep the block inside one 64 KB page (0x1000 paragraphs).
        const std::uint32_t page_end = (seg & ~0xFFFu) + 0x1000;
        // With seg 0x2F01, 0x200 paragraphs would reach 0x3101, so the block starts at 0x3000. The
        // paragraphs skipped are lost, as next_ only moves up.
        if (seg + paragraphs > page_end) seg = page_end;
    }
    if (seg + paragraphs > end || seg > end) {
        largest = largest_free();
        return false;
    }
    out.segment = static_cast<std::uint16_t>(seg);
    out.selector = next_selector_;
    out.paragraphs = paragraphs;
    // The low three bits of an x86 selector are not part of its index, so neighbouring descriptors
    // are 8 apart.
    next_selector_ = static_cast<std::uint16_t>(next_selector_ + 8);
    next_ = seg + paragraphs;
    blocks_.push_back(out);
    return true;
}

}  // namespace vpc
