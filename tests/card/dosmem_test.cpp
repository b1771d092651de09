// Conventional memory and page locking through the DPMI host.
#include "card_globals.h"

#include <cstring>

using namespace cardtest;
using vpc::CardModel;

namespace {

TEST_F(CardTest, DosMemoryRoundsToParagraphs)
{
    struct Row { UINT size; std::uint32_t paragraphs; } rows[] = {
        { 0, 0 }, { 1, 1 }, { 15, 1 }, { 16, 1 }, { 17, 2 }, { 20, 2 }, { 8192, 512 },
    };
    for (const Row& r : rows) {
        power(card(CardModel::sb16));
        std::size_t blocks_before = vpc::dos_blocks().size();

        UINT addr = D32DosMemAlloc(r.size);

        if (r.size == 0 && addr == 0)
            continue;   // whether a host grants an empty block is its own affair
        ASSERT_NE(addr, 0u) << "size " << r.size;
        ASSERT_EQ(vpc::dos_blocks().size(), blocks_before + 1);
        const vpc::DosBlock& b = vpc::dos_blocks().back();
        EXPECT_EQ(b.paragraphs, r.paragraphs) << "size " << r.size;
        // The segment times 16 is the linear address and the pointer.
        EXPECT_EQ(addr, (UINT)b.segment * 16u) << "size " << r.size;
        EXPECT_LT(addr, 0xA0000u);
        std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(addr)), 0x5A, r.size);
    }
}

TEST_F(CardTest, DosMemoryRefused)
{
    vpc::Faults f;
    f.no_dos_memory = true;
    power(card(CardModel::sb16), f);
    EXPECT_EQ(D32DosMemAlloc(20), 0u);
    EXPECT_EQ(D32DosMemAlloc(8192), 0u);
    EXPECT_TRUE(vpc::dos_blocks().empty());
}

TEST_F(CardTest, DosMemoryExhausted)
{
    power(card(CardModel::sb16));
    // More than conventional memory holds, but within what BX can carry.
    EXPECT_EQ(D32DosMemAlloc(0xFFFF * 16u), 0u);
    EXPECT_TRUE(vpc::dos_blocks().empty());
}

// A request beyond 65,535 paragraphs cannot be passed in BX: it is refused
// rather than cut to a smaller block.
TEST_F(CardTest, DosMemoryTooLargeForOneRequest)
{
    const UINT sizes[] = { 0x100000u, 0x100001u, 0x10FFF0u, 0xFFFFFFF0u, 0xFFFFFFFFu };
    for (UINT size : sizes) {
        power(card(CardModel::sb16));
        std::uint32_t free_before = vpc::dos_free_paragraphs();
        EXPECT_EQ(D32DosMemAlloc(size), 0u) << "size 0x" << std::hex << size;
        EXPECT_EQ(vpc::dos_free_paragraphs(), free_before) << "size 0x" << std::hex << size;
        EXPECT_TRUE(vpc::dos_blocks().empty()) << "size 0x" << std::hex << size;
    }
}

// Address and size travel split into 16-bit halves (BX:CX, SI:DI).
TEST_F(CardTest, LockAndUnlockRegions)
{
    static unsigned char region[0x12345];
    power(card(CardModel::sb16));
    UINT addr = (UINT)reinterpret_cast<std::uintptr_t>(region);
    UINT size = sizeof region;

    EXPECT_EQ(Lock_Region(addr, size), 1);
    EXPECT_TRUE(vpc::region_locked(addr, size));
    EXPECT_EQ(Unlock_Region(addr, size), 1);
    EXPECT_FALSE(vpc::region_locked(addr, size));

    ASSERT_EQ(vpc::lock_log().size(), 2u);
    const vpc::LockOp& lock = vpc::lock_log()[0];
    const vpc::LockOp& unlock = vpc::lock_log()[1];
    EXPECT_TRUE(lock.lock);
    EXPECT_EQ(lock.address, addr);
    EXPECT_EQ(lock.size, size);
    EXPECT_TRUE(lock.ok);
    EXPECT_FALSE(unlock.lock);
    EXPECT_EQ(unlock.address, addr);
    EXPECT_EQ(unlock.size, size);
}

}  // namespace

namespace {

// The host's refusals come back as 0.
TEST_F(CardTest, LockAndUnlockRefused)
{
    static unsigned char region[64];
    power(card(CardModel::sb16));
    UINT addr = (UINT)reinterpret_cast<std::uintptr_t>(region);

    EXPECT_EQ(Unlock_Region(addr, sizeof region), 0);       // never locked
    EXPECT_EQ(Lock_Region(0xFFFFF000u, 0x2000u), 0);        // runs past 4 GB
    EXPECT_FALSE(vpc::region_locked(0xFFFFF000u, 0x1000u));
    ASSERT_EQ(vpc::lock_log().size(), 2u);
    EXPECT_EQ(vpc::lock_log()[1].address, 0xFFFFF000u);
    EXPECT_EQ(vpc::lock_log()[1].size, 0x2000u);
}

}  // namespace
