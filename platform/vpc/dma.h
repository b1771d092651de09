// dma.h - the 8237 DMA controller, channels 0-3 (the first controller of an
// AT), with its page registers.
//
// Ports (the board maps 0x00-0x0F to offsets 0x00-0x0F and the page
// registers 0x80-0x8F to offsets 0x10-0x1F):
//   0x00/0x02/0x04/0x06  address of channel 0-3: a write sets base and
//                        current, a read gives the current address
//   0x01/0x03/0x05/0x07  count of channel 0-3 (N moves N + 1 bytes)
//   0x08  R status (bits 0-3: terminal count reached, cleared by the read;
//           bits 4-7: DREQ of channels 0-3 up)
//         W command: bit 2 disables the controller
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
//
// What is carried out, and what is reported instead:
//  - Transfer modes: demand and single, reading memory (mode bits 3-2 =
//    10).  A device here asks for one byte per request and drops DREQ at
//    its DACK, so demand and single mode move the same bytes.
//  - Block and cascade modes, verify and write (device to memory)
//    transfers, and the command bits 0 (memory to memory), 6 (DREQ active
//    low) and 7 (DACK active high) are not carried out: a request on such a
//    channel moves no byte and is reported on stderr, once per mode or
//    command write, and counted in unsupported_requests().
//  - Command bit 2 (controller disable): no request is served while set.
//    Bits 1, 3, 4, 5 (address hold, compressed timing, rotating priority,
//    extended write) change nothing a device here can see.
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
    static constexpr std::uint8_t kModeSelectMask = 0xC0;   // 00 demand, 01 single, 10 block, 11 cascade
    static constexpr std::uint8_t kModeBlock = 0x80;
    static constexpr std::uint8_t kModeCascade = 0xC0;
    static constexpr std::uint8_t kCommandDisable = 0x04;
    static constexpr std::uint8_t kCommandNotModelled = 0xC1;   // memory to memory, DREQ/DACK sense

    explicit Dma8237(const PhysicalMemory& memory);

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

    // One single transfer for channel `ch`, memory to device.
    bool transfer(int ch, std::uint8_t& byte, bool& terminal);

    const Channel& channel(int ch) const { return channels_[ch & 3]; }
    std::uint8_t command() const { return command_; }
    bool disabled() const { return (command_ & kCommandDisable) != 0; }
    // Requests refused because the channel or the controller was set to
    // something this model does not carry out (see above).
    std::uint64_t unsupported_requests() const { return unsupported_; }
    // Why a request on channel `ch` would not be carried out, or null.
    const char* unsupported(int ch) const;
    bool terminal_count_seen(int ch) const { return (status_ >> (ch & 3)) & 1; }

    // The DREQ/DACK pair of one channel as a device sees it.  `connected`
    // false models a card whose DMA request goes nowhere.
    // For the waveform dump, a transfer is drawn as one 8237 cycle of
    // kCycle: DACK (and, on the last byte, TC) high from the request for
    // kCycle, DREQ dropped at the half of it.  The transfer itself takes no
    // virtual time.
    class Port : public DmaChannel {
    public:
        static constexpr ns_t kCycle = 1000;
        Port(Dma8237& dma, int ch, bool connected, LineMonitor* monitor = nullptr)
            : dma_(dma), ch_(ch), connected_(connected), monitor_(monitor) {}
        bool transfer(ns_t at, std::uint8_t& byte, bool& terminal) override {
            if (!(connected_ && dma_.transfer(ch_, byte, terminal))) return false;
            if (monitor_) {
                monitor_->line(at, LineMonitor::dreq, ch_, true);
                monitor_->line(at, LineMonitor::dack, ch_, true);
                if (terminal) monitor_->line(at, LineMonitor::terminal_count, ch_, true);
                monitor_->line(at + kCycle / 2, LineMonitor::dreq, ch_, false);
                monitor_->line(at + kCycle, LineMonitor::dack, ch_, false);
                if (terminal) monitor_->line(at + kCycle, LineMonitor::terminal_count, ch_, false);
            }
            return true;
        }
        void set_monitor(LineMonitor* monitor) { monitor_ = monitor; }
        void request(ns_t at, bool high) override {
            if (monitor_) monitor_->line(at, LineMonitor::dreq, ch_, high);
        }

    private:
        Dma8237& dma_;
        int ch_;
        bool connected_;
        LineMonitor* monitor_;
    };

private:
    static int page_channel(std::uint16_t page_offset);
    bool flip();

    const PhysicalMemory& memory_;
    Channel channels_[4];
    bool flip_flop_ = false;   // false: next access is the low byte
    std::uint8_t command_ = 0;
    std::uint64_t unsupported_ = 0;
    bool reported_[4] = {};    // this channel's setting has been reported
    std::uint8_t status_ = 0;
    std::uint8_t page_scratch_[16] = {};
};

}  // namespace vpc
