// dma.h - the 8237 DMA controller, channels 0-3 (the first controller of an
// AT), with its page registers.
//
// Ports (the board maps 0x00-0x0F to offsets 0x00-0x0F and the page
// registers 0x80-0x8F to offsets 0x10-0x1F):
//   0x00/0x02/0x04/0x06  address of channel 0-3: a write sets base and
//                        current, a read gives the current address
//   0x01/0x03/0x05/0x07  count of channel 0-3 (N moves N + 1 bytes)
//   0x08  R status (bits 0-3: terminal count reached, cleared by the read)
//         W command (ignored)
//   0x09  W software request (ignored)
//   0x0A  W single mask: bits 1-0 channel, bit 2 set = mask
//   0x0B  W mode: bits 1-0 channel, 3-2 transfer (10 = read memory),
//         bit 4 auto-init, bit 5 decrement, 7-6 single/demand/block
//   0x0C  W clear the byte flip-flop
//   0x0D  W master clear (all masked, flip-flop and status cleared)
//   0x0E  W unmask all channels
//   0x0F  W all mask bits; R the mask bits
//   0x87/0x83/0x81/0x82  page register of channel 0/1/2/3 (read back)
// One flip-flop serves every address and count register, and reads toggle
// it as writes do.
//
// A single transfer reads the byte at (page << 16) | current address.  The
// address counter is 16 bits and never carries into the page: a transfer
// crossing a 64 KB boundary wraps to the start of the same page.  Physical
// memory that is not there (above 1 MB, or conventional memory the DPMI
// host has not mapped) reads as 0xFF.  At terminal count (the count rolling
// from 0 to 0xFFFF) a channel without auto-init masks itself; with auto-init
// it reloads its base address and count.
#pragma once

#include <cstdint>

#include "device.h"

namespace vpc {

// What the DMA controller reads from physical memory.
class PhysicalMemory {
public:
    virtual ~PhysicalMemory() = default;
    virtual std::uint8_t read_physical(std::uint32_t address) const = 0;
};

class Dma8237 : public PortDevice {
public:
    struct Channel {
        std::uint16_t base_address = 0;
        std::uint16_t base_count = 0;
        std::uint16_t current_address = 0;
        std::uint16_t current_count = 0;
        std::uint8_t page = 0;
        std::uint8_t mode = 0;
        bool masked = true;
        std::uint64_t bytes_moved = 0;
    };

    static constexpr std::uint8_t kModeTransferMask = 0x0C;
    static constexpr std::uint8_t kModeReadMemory = 0x08;   // memory -> device
    static constexpr std::uint8_t kModeAutoInit = 0x10;
    static constexpr std::uint8_t kModeDecrement = 0x20;

    explicit Dma8237(const PhysicalMemory& memory);

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

    // One single transfer for channel `ch`, memory to device.
    bool transfer(int ch, std::uint8_t& byte, bool& terminal);

    const Channel& channel(int ch) const { return channels_[ch & 3]; }
    bool terminal_count_seen(int ch) const { return (status_ >> (ch & 3)) & 1; }

    // The DREQ/DACK pair of one channel as a device sees it.  `connected`
    // false models a card whose DMA request goes nowhere.
    class Port : public DmaChannel {
    public:
        Port(Dma8237& dma, int ch, bool connected) : dma_(dma), ch_(ch), connected_(connected) {}
        bool transfer(std::uint8_t& byte, bool& terminal) override {
            return connected_ && dma_.transfer(ch_, byte, terminal);
        }

    private:
        Dma8237& dma_;
        int ch_;
        bool connected_;
    };

private:
    static int page_channel(std::uint16_t page_offset);
    bool flip();

    const PhysicalMemory& memory_;
    Channel channels_[4];
    bool flip_flop_ = false;   // false: next access is the low byte
    std::uint8_t status_ = 0;
    std::uint8_t page_scratch_[16] = {};
};

}  // namespace vpc
