// pic.h - the pair of 8259A interrupt controllers of an AT.
//
// Ports (the board maps 0x20/0x21 to offsets 0/1 and 0xA0/0xA1 to 2/3):
//   0x20 / 0xA0  W  ICW1 (bit 4 set), OCW2 (bits 4-3 = 00: EOI), OCW3
//                   (bits 4-3 = 01: 0x0A read IRR, 0x0B read ISR)
//                R  IRR or ISR, as the last OCW3 chose (IRR after init)
//   0x21 / 0xA1  W  ICW2..ICW4 during initialisation, else the mask (OCW1)
//                R  the mask
//
// As the BIOS leaves them: edge triggered, master vectors 0x08-0x0F, slave
// 0x70-0x77 on the master's IR2, normal EOI, fixed priority (IR0 highest).
//
// Requests are edge triggered with the transparent latch of the real chip:
// a rising edge on an input sets its IRR bit, and the line falling before
// the acknowledge withdraws it.  The slave's INT output drives the master's
// IR2 input.  An acknowledge that finds no request (it was withdrawn after
// the CPU saw INTR) answers with IR7 and sets no in-service bit: a spurious
// interrupt.
#pragma once

#include <cstdint>

#include "device.h"

namespace vpc {

class Pic8259 {
public:
    Pic8259(std::uint8_t vector_base, std::uint8_t mask, bool master);

    std::uint8_t read(int a0);
    void write(int a0, std::uint8_t value);

    // Level of input `n` (0-7).
    void set_line(int n, bool high);
    bool line(int n) const { return (lines_ >> n) & 1; }

    // INT output: an unmasked request of higher priority than anything in
    // service.
    bool intr() const { return best_request() >= 0; }
    // The INTA cycle: returns the request number acknowledged (its ISR bit
    // set), or 7 with `spurious` set when there was none.
    int acknowledge(bool& spurious);

    std::uint8_t imr() const { return imr_; }
    std::uint8_t irr() const { return irr_; }
    std::uint8_t isr() const { return isr_; }
    std::uint8_t vector_base() const { return vector_base_; }
    std::uint8_t cascade() const { return icw3_; }
    bool initialising() const { return init_step_ != 0; }

private:
    int best_request() const;
    void eoi_nonspecific();

    bool master_;
    std::uint8_t vector_base_;
    std::uint8_t imr_;
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t lines_ = 0;
    std::uint8_t icw3_;
    bool read_isr_ = false;
    int init_step_ = 0;       // 0 = operating; 2, 3, 4 = next ICW expected
    bool expect_icw3_ = false;
    bool expect_icw4_ = false;
    bool single_ = false;
};

// The two controllers, cascaded, as one device on ports 0x20/0x21 (offsets
// 0/1) and 0xA0/0xA1 (offsets 2/3).  `on_change` is called after every write,
// so the board can log mask writes.
class PicPair : public PortDevice {
public:
    PicPair(std::uint8_t master_mask, std::uint8_t slave_mask);

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;

    // IRQ 0-15.
    void set_line(int irq, bool high);
    bool intr() const { return master_.intr(); }
    // The full acknowledge, through the cascade: returns the vector and the
    // IRQ number (7 or 15 when spurious).  `falling` (0-15, or -1) is a
    // line that drops during the INTA cycles: a master line before the
    // master resolves, a slave line after the master has put its IR2 in
    // service (the slave resolves at the second INTA) - so a request it
    // alone made gives a spurious IRQ 7, or IRQ 15 for a slave line.
    unsigned acknowledge(int& irq, bool& spurious, int falling = -1);

    Pic8259& master() { return master_; }
    Pic8259& slave() { return slave_; }
    const Pic8259& master() const { return master_; }
    const Pic8259& slave() const { return slave_; }

private:
    void update_cascade();

    Pic8259 master_;
    Pic8259 slave_;
};

}  // namespace vpc
