// machine.h - small helpers for driving the virtual PC through dos.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "dos.h"
#include "vpc.h"

namespace vpct {

// The DSP's ports relative to the card's base.
constexpr unsigned kReset = 0x06, kRead = 0x0A, kWrite = 0x0C, kStatus = 0x0E;

// Reset as Creative describes it: the pin held at least 3 us (three bus
// cycles of the POST port), then released, and 0xAA read.
inline bool dsp_reset(unsigned base) {
    outp(base + kReset, 1);
    for (int i = 0; i < 3; ++i) (void)inp(0x80);
    outp(base + kReset, 0);
    for (int i = 0; i < 100; ++i)
        if ((inp(base + kStatus) & 0x80) && inp(base + kRead) == 0xAA) return true;
    return false;
}

inline void dsp_write(unsigned base, std::uint8_t v) {
    for (int i = 0; i < 1000 && (inp(base + kWrite) & 0x80); ++i) {
    }
    outp(base + kWrite, v);
}

inline int dsp_read(unsigned base) {
    for (int i = 0; i < 1000; ++i)
        if (inp(base + kStatus) & 0x80) return inp(base + kRead);
    return -1;
}

// Single-cycle memory-to-device transfer of `count_minus_1` + 1 bytes from
// physical `address` on 8-bit channel `ch`.
inline void dma_program(int ch, std::uint32_t address, std::uint16_t count_minus_1, std::uint8_t mode = 0x48) {
    static const unsigned kPage[4] = {0x87, 0x83, 0x81, 0x82};
    outp(0x0A, static_cast<unsigned char>(ch + 4));
    outp(0x0C, 0);
    outp(0x0B, static_cast<unsigned char>(mode + ch));
    outp(kPage[ch], static_cast<unsigned char>(address >> 16));
    outp(static_cast<unsigned short>(2 * ch), static_cast<unsigned char>(address));
    outp(static_cast<unsigned short>(2 * ch), static_cast<unsigned char>(address >> 8));
    outp(static_cast<unsigned short>(2 * ch + 1), static_cast<unsigned char>(count_minus_1));
    outp(static_cast<unsigned short>(2 * ch + 1), static_cast<unsigned char>(count_minus_1 >> 8));
    outp(0x0A, static_cast<unsigned char>(ch));
}

// DPMI 0x0100: a DOS block of `paragraphs`; returns its linear address or 0.
inline std::uint32_t dos_alloc(unsigned paragraphs, union REGS* out_regs = nullptr) {
    union REGS r;
    std::memset(&r, 0, sizeof r);
    r.x.eax = 0x0100;
    r.x.ebx = paragraphs;
    int386(0x31, &r, &r);
    if (out_regs) *out_regs = r;
    if (r.x.cflag) return 0;
    return (r.x.eax & 0xFFFF) << 4;
}

inline void set_rm_vector(unsigned v, std::uint16_t seg, std::uint16_t off) {
    union REGS r;
    std::memset(&r, 0, sizeof r);
    r.x.eax = 0x0201;
    r.x.ebx = v;
    r.x.ecx = seg;
    r.x.edx = off;
    int386(0x31, &r, &r);
}

// Real-mode code at the DOS block at linear `block`: INT `int_n`, IRET.
// Real-mode vector `rm_vector` points at it.
inline void install_rm_stub(unsigned rm_vector, std::uint32_t block, std::uint8_t int_n) {
    auto* code = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(block));
    code[0] = 0xCD;   // INT n
    code[1] = int_n;
    code[2] = 0xCF;   // IRET
    set_rm_vector(rm_vector, static_cast<std::uint16_t>(block >> 4), 0);
}

// 8254 counter 0 in mode 3 (square wave) at `count` input clocks a period,
// written with interrupts disabled (1193: about 1 kHz).
inline void program_timer(std::uint16_t count) {
    _disable();
    outp(0x43, 0x36);
    outp(0x40, static_cast<unsigned char>(count & 0xFF));
    outp(0x40, static_cast<unsigned char>(count >> 8));
    _enable();
}

inline void unmask_irq(int irq) {
    if (irq < 8) {
        outp(0x21, static_cast<unsigned char>(inp(0x21) & ~(1 << irq)));
    } else {
        outp(0xA1, static_cast<unsigned char>(inp(0xA1) & ~(1 << (irq - 8))));
        outp(0x21, static_cast<unsigned char>(inp(0x21) & ~(1 << 2)));
    }
}

inline unsigned vector_of(int irq) { return irq < 8 ? 8 + irq : 0x68 + irq; }

}  // namespace vpct
