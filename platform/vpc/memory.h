// memory.h - conventional memory and the DOS memory arena of the DPMI host.
//
// The program runs flat with a data base of 0, so a DOS memory block must
// be usable as a pointer at its linear address, and that address must be
// the physical address the 8237 is given.  The host therefore maps the
// free conventional memory, 0x20000-0x9FFFF (segments 0x2000-0x9FFF), at
// those very addresses of the process (mmap with MAP_FIXED_NOREPLACE; the
// program is linked position dependent, far above).  Memory below 0x20000
// (vectors, BIOS data, DOS and the extender) and above 640 KB is not
// mapped: the DMA controller reads it as 0xFF.
//
// Blocks are handed out first fit in paragraphs, each behind a one
// paragraph arena header as DOS keeps them.  A block that fits in 64 KB is
// never placed across a 64 KB physical boundary, so a DMA buffer inside one
// block never needs the 8237 to carry into its page register - unless the
// fault setting set_blocks_across_page() is on: then every block of 2 to
// 4096 paragraphs is placed across the next 64 KB boundary above the free
// memory, its middle on the boundary (as long as the arena has one left
// that it fits across), so that a program's page handling has to work.
#pragma once

#include <cstdint>
#include <vector>

#include "dma.h"

namespace vpc {

class ConventionalMemory : public PhysicalMemory {
public:
    static constexpr std::uint32_t kArenaStart = 0x20000;
    static constexpr std::uint32_t kArenaEnd = 0xA0000;
    static constexpr std::uint16_t kFirstSelector = 0x0200;

    struct Block {
        std::uint16_t segment;
        std::uint16_t selector;
        std::uint32_t paragraphs;
    };

    ConventionalMemory();   // maps the arena (once per process) and clears it

    std::uint8_t read_physical(std::uint32_t address) const override;

    // DOS allocate: returns false (and the largest block that could be
    // had in `largest`) when there is no room.
    bool allocate(std::uint32_t paragraphs, Block& out, std::uint32_t& largest);
    const std::vector<Block>& blocks() const { return blocks_; }
    std::uint32_t free_paragraphs() const;
    void set_blocks_across_page(bool on) { across_page_ = on; }

private:
    std::uint32_t largest_free() const;

    std::uint32_t next_ = kArenaStart >> 4;   // first free paragraph
    std::uint16_t next_selector_ = kFirstSelector;
    bool across_page_ = false;
    std::vector<Block> blocks_;
};

}  // namespace vpc
