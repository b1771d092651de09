// The 8237 alone: its register protocol (the shared byte flip-flop, masks,
// status) and single transfers from a small memory.
#include <gtest/gtest.h>

#include "../vpc/dma.h"

namespace {

using vpc::Dma8237;

// Physical memory where byte a reads as the low byte of a + a / 256.
class PatternMemory : public vpc::PhysicalMemory {
public:
    std::uint8_t read_physical(std::uint32_t a) const override { return static_cast<std::uint8_t>(a + (a >> 8)); }
};

}  // namespace

TEST(Dma8237, OneFlipFlopForEveryRegisterToggledByReadsToo) {
    PatternMemory mem;
    Dma8237 dma(mem);
    dma.write(0x0C, 0);
    dma.write(0x02, 0x34);   // channel 1 address, low byte
    dma.write(0x05, 0x78);   // channel 2 count: takes the HIGH byte now
    EXPECT_EQ(dma.channel(1).base_address, 0x0034);
    EXPECT_EQ(dma.channel(2).base_count, 0x7800);
    // A read flips it as well: low byte of channel 1's address, then a write
    // lands in the high byte.
    EXPECT_EQ(dma.read(0x02), 0x34);
    dma.write(0x02, 0x12);
    EXPECT_EQ(dma.channel(1).base_address, 0x1234);
    EXPECT_EQ(dma.channel(1).current_address, 0x1234);
    // 0x0C puts it back to the low byte whatever came before.
    dma.read(0x03);
    dma.write(0x0C, 0);
    EXPECT_EQ(dma.read(0x02), 0x34);
    EXPECT_EQ(dma.read(0x02), 0x12);
}

TEST(Dma8237, MasksStatusAndTheTransferDirection) {
    PatternMemory mem;
    Dma8237 dma(mem);
    EXPECT_EQ(dma.read(0x0F), 0xFF) << "every channel masked at power-on";
    dma.write(0x0E, 0);
    EXPECT_EQ(dma.read(0x0F), 0xF0);
    dma.write(0x0A, 0x04 | 3);
    EXPECT_EQ(dma.read(0x0F), 0xF8);
    dma.write(0x0F, 0x05);
    EXPECT_EQ(dma.read(0x0F), 0xF5);

    // Channel 1, masked while it is programmed: two bytes from 0x2_FFFF,
    // memory to device (0x49).
    dma.write(0x0A, 0x04 | 1);
    dma.write(0x0C, 0);
    dma.write(0x0B, 0x49);
    dma.write(0x83, 0x02);
    dma.write(0x02, 0xFF);
    dma.write(0x02, 0xFF);
    dma.write(0x03, 1);
    dma.write(0x03, 0);
    std::uint8_t b = 0;
    bool tc = true;
    EXPECT_FALSE(dma.transfer(1, b, tc)) << "masked";
    dma.write(0x0A, 1);
    ASSERT_TRUE(dma.transfer(1, b, tc));
    EXPECT_EQ(b, mem.read_physical(0x2FFFF));
    EXPECT_FALSE(tc);
    ASSERT_TRUE(dma.transfer(1, b, tc));
    EXPECT_EQ(b, mem.read_physical(0x20000)) << "wraps inside page 2";
    EXPECT_TRUE(tc);
    EXPECT_FALSE(dma.transfer(1, b, tc)) << "masked itself at terminal count";
    EXPECT_EQ(dma.read(0x08) & 0x0F, 0x02);
    EXPECT_EQ(dma.read(0x08) & 0x0F, 0x00) << "the read clears the status";

    // A channel set to write memory (recording, 0x45) serves no playback.
    dma.write(0x0B, 0x45);
    dma.write(0x0A, 1);
    EXPECT_FALSE(dma.transfer(1, b, tc));
    // Master clear masks everything.
    dma.write(0x0D, 0);
    EXPECT_EQ(dma.read(0x0F), 0xFF);
}

// The mode register's transfer mode and the command register take effect:
// demand and single memory-to-device transfers are carried out; a channel
// or controller set to anything else moves no byte and is counted (and
// reported on stderr) instead; a disabled controller serves nothing.
TEST(Dma8237, TransferModesAndTheCommandRegister) {
    struct Row {
        const char* what;
        std::uint8_t command, mode;
        bool served;
        std::uint64_t unsupported;
    };
    const Row rows[] = {
        {"single, read", 0x00, 0x49, true, 0},
        {"demand, read", 0x00, 0x09, true, 0},
        {"single, read, auto-init, decrement", 0x00, 0x79, true, 0},
        {"compressed timing, rotating priority", 0x18, 0x49, true, 0},
        {"block", 0x00, 0x89, false, 1},
        {"cascade", 0x00, 0xC9, false, 1},
        {"single, write (device to memory)", 0x00, 0x45, false, 1},
        {"single, verify", 0x00, 0x41, false, 1},
        {"controller disabled", 0x04, 0x49, false, 0},
        {"memory to memory", 0x01, 0x49, false, 1},
        {"DREQ sense active low", 0x40, 0x49, false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        PatternMemory mem;
        Dma8237 dma(mem);
        dma.write(0x08, r.command);
        dma.write(0x0B, r.mode);
        dma.write(0x03, 9);
        dma.write(0x03, 0);
        dma.write(0x0A, 1);
        std::uint8_t b = 0;
        bool tc = false;
        EXPECT_EQ(dma.transfer(1, b, tc), r.served);
        EXPECT_EQ(dma.transfer(1, b, tc), r.served);
        EXPECT_EQ(dma.channel(1).bytes_moved, r.served ? 2u : 0u);
        EXPECT_EQ(dma.unsupported_requests(), 2 * r.unsupported);
        EXPECT_EQ(dma.unsupported(1) != nullptr, r.unsupported != 0);
    }
}
