// dma.cpp - the 8237 DMA controller.
#include "dma.h"

#include <unistd.h>

#include <cstring>

namespace vpc {

namespace {
// Page register offset (port - 0x80) of channels 0..3: 0x87, 0x83, 0x81, 0x82.
constexpr std::uint16_t kPageOffsets[4] = {0x7, 0x3, 0x1, 0x2};
}  // namespace

// Holds a reference, so the memory object must outlive the controller. Channels start masked and
// with mode 0, which unsupported() refuses, so each needs a mode as well as an unmask before
// transfer() serves it.
Dma8237::Dma8237(const PhysicalMemory& memory) : memory_(memory) {}

// Takes the offset within the page block: port 0x83 arrives as 3 and gives channel 1. A result of
// -1 sends the caller to page_scratch_, so registers no channel owns still read back what was
// written.
int Dma8237::page_channel(std::uint16_t page_offset) {
    for (int ch = 0; ch < 4; ++ch)
        if (kPageOffsets[ch] == page_offset) return ch;
    return -1;
}

// Returns which half this access means, then moves to the other. A lone byte access leaves later
// pairs swapped until offset 0x0C or 0x0D resets the state.
bool Dma8237::flip() {
    const bool high = flip_flop_;
    flip_flop_ = !flip_flop_;
    return high;
}

std::uint8_t Dma8237::read(std::uint16_t offset) {
    if (offset >= 0x10) {
        const std::uint16_t p = offset - 0x10;
        const int ch = page_channel(p);
        return ch >= 0 ? channels_[ch].page : page_scratch_[p & 0xF];
    }
    // Each channel has two offsets, address even and count odd, so offset 3 is channel 1's count.
    if (offset < 8) {
        Channel& c = channels_[offset >> 1];
        const std::uint16_t v = (offset & 1) ? c.current_count : c.current_address;
        return flip() ? static_cast<std::uint8_t>(v >> 8) : static_cast<std::uint8_t>(v);
    }
    switch (offset) {
    case 0x08: {
        // Copied before the clear. terminal_count_seen() tests the same bits, so it turns false
        // after this read too.
        const std::uint8_t s = status_ & 0x0F;
        status_ &= 0xF0;
        return s;
    }
    case 0x0D:
        return 0;   // temporary register
    case 0x0F: {
        // The upper four bits read as ones: with only channel 1 unmasked the result is 0xFD.
        std::uint8_t m = 0xF0;
        for (int ch = 0; ch < 4; ++ch)
            if (channels_[ch].masked) m |= static_cast<std::uint8_t>(1u << ch);
        return m;
    }
    default:
        return 0xFF;
    }
}

void Dma8237::write(std::uint16_t offset, std::uint8_t value) {
    if (offset >= 0x10) {
        const std::uint16_t p = offset - 0x10;
        const int ch = page_channel(p);
        if (ch >= 0)
            channels_[ch].page = value;
        else
            page_scratch_[p & 0xF] = value;
        return;
    }
    if (offset < 8) {
        Channel& c = channels_[offset >> 1];
        std::uint16_t& base = (offset & 1) ? c.base_count : c.base_address;
        std::uint16_t& cur = (offset & 1) ? c.current_count : c.current_address;
        // Writing 0x34 and then 0x12 leaves 0x1234. The current value follows after each byte, so
        // between the two writes it holds a mix of old and new halves.
        if (flip())
            base = static_cast<std::uint16_t>((base & 0x00FF) | (value << 8));
        else
            base = static_cast<std::uint16_t>((base & 0xFF00) | value);
        cur = base;
        return;
    }
    switch (offset) {
    case 0x0A:
        channels_[value & 3].masked = (value & 0x04) != 0;
        break;
    case 0x0B:
        channels_[value & 3].mode = value;
        // A new mode is a new setting, so a refusal may be reported again.
        reported_[value & 3] = false;
        break;
    case 0x0C:
        flip_flop_ = false;
        break;
    case 0x0D:
        for (Channel& c : channels_) c.masked = true;
        flip_flop_ = false;
        status_ = 0;
        break;
    case 0x0E:
        for (Channel& c : channels_) c.masked = false;
        break;
    case 0x0F:
        for (int ch = 0; ch < 4; ++ch) channels_[ch].masked = ((value >> ch) & 1) != 0;
        break;
    case 0x08:
        command_ = value;
        for (bool& r : reported_) r = false;
        break;
    default:   // software request: not modelled (no device here needs it)
        break;
    }
}

// The command register is tested first because it affects all channels. Mode 0x59 passes: its top
// bits are 01 (single) and its transfer bits 10.
const char* Dma8237::unsupported(int ch) const {
    const std::uint8_t mode = channels_[ch & 3].mode;
    if (command_ & kCommandNotModelled) return "a command register setting (memory to memory, DREQ/DACK sense)";
    if ((mode & kModeSelectMask) == kModeBlock) return "block mode";
    if ((mode & kModeSelectMask) == kModeCascade) return "cascade mode";
    if ((mode & kModeTransferMask) != kModeReadMemory) return "a transfer other than memory to device";
    return nullptr;
}

bool Dma8237::transfer(int ch, std::uint8_t& byte, bool& terminal) {
    Channel& c = channels_[ch & 3];
    // These refusals are normal waiting, so they are neither counted nor reported.
    if (c.masked || disabled()) return false;
    if (const char* what = unsupported(ch)) {
        ++unsupported_;
        if (!reported_[ch & 3]) {
            // Said once per setting, with write(2): this may run at
            // interrupt time, where stdio is out of bounds.
            reported_[ch & 3] = true;
            // Built on the stack to avoid allocation; the copy loop stops at the buffer's end, and
            // write(2) takes the length in n.
            char line[160] = "vpc: 8237 channel ";
            std::size_t n = std::strlen(line);
            line[n++] = static_cast<char>('0' + (ch & 3));
            const char* parts[] = {": ", what, " is not modelled; the request is not served\n"};
            for (const char* p : parts)
                for (; *p && n < sizeof line - 1; ++p) line[n++] = *p;
            if (::write(2, line, n) < 0) {
            }
        }
        return false;
    }
    // Page 2 with address 0xFFFF reads 0x2FFFF; the next incrementing transfer reads 0x20000.
    const std::uint32_t physical = (static_cast<std::uint32_t>(c.page) << 16) | c.current_address;
    byte = memory_.read_physical(physical);
    ++c.bytes_moved;
    // 16-bit address counter: wraps inside the page.
    c.current_address = static_cast<std::uint16_t>(c.current_address + ((c.mode & kModeDecrement) ? -1 : 1));
    // Tested before the decrement, so a count of 1 moves two bytes: the first leaves 0, the second
    // is terminal.
    terminal = c.current_count == 0;
    c.current_count = static_cast<std::uint16_t>(c.current_count - 1);
    if (terminal) {
        status_ |= static_cast<std::uint8_t>(1u << (ch & 3));
        if (c.mode & kModeAutoInit) {
            c.current_address = c.base_address;
            c.current_count = c.base_count;
        } else {
            c.masked = true;
        }
    }
    return true;
}

}  // namespace vpc
