// pic.cpp - the 8259A pair.
#include "pic.h"

namespace vpc {

namespace {
constexpr std::uint8_t kIcw1 = 0x10;        // bit 4: initialisation
constexpr std::uint8_t kIcw1Ic4 = 0x01;     // ICW4 follows
constexpr std::uint8_t kIcw1Single = 0x02;  // no cascade: no ICW3
constexpr std::uint8_t kOcwSelect = 0x18;   // bits 4-3
constexpr std::uint8_t kOcw3 = 0x08;
constexpr std::uint8_t kOcw3ReadRegister = 0x02;   // RR
constexpr std::uint8_t kOcw3ReadIsr = 0x01;        // RIS
}  // namespace

Pic8259::Pic8259(std::uint8_t vector_base, std::uint8_t mask, bool master)
    : master_(master), vector_base_(vector_base), imr_(mask), icw3_(master ? 0x04 : 0x02) {}

std::uint8_t Pic8259::read(int a0) {
    if (a0) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(int a0, std::uint8_t value) {
    if (!a0) {
        if (value & kIcw1) {
            // ICW1: start of initialisation.  The mask, in-service and
            // request state are cleared; the edge detectors re-arm.
            imr_ = 0;
            isr_ = 0;
            irr_ = 0;
            read_isr_ = false;
            single_ = (value & kIcw1Single) != 0;
            expect_icw3_ = !single_;
            expect_icw4_ = (value & kIcw1Ic4) != 0;
            init_step_ = 2;
            return;
        }
        if ((value & kOcwSelect) == kOcw3) {
            if (value & kOcw3ReadRegister) read_isr_ = (value & kOcw3ReadIsr) != 0;
            return;
        }
        if ((value & kOcwSelect) == 0) {
            // OCW2: R SL EOI in bits 7-5, level in bits 2-0.
            switch (value & 0xE0) {
            case 0x20:   // non-specific EOI
                eoi_nonspecific();
                break;
            case 0x60:   // specific EOI
                isr_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
                break;
            default:     // rotation and priority commands: not used by a PC BIOS
                break;
            }
        }
        return;
    }
    switch (init_step_) {
    case 2:
        vector_base_ = value & 0xF8;
        init_step_ = expect_icw3_ ? 3 : (expect_icw4_ ? 4 : 0);
        return;
    case 3:
        icw3_ = value;
        init_step_ = expect_icw4_ ? 4 : 0;
        return;
    case 4:
        init_step_ = 0;   // 8086 mode, normal EOI: the only mode modelled
        return;
    default:
        imr_ = value;
        return;
    }
}

void Pic8259::set_line(int n, bool high) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << n);
    const bool was = (lines_ & bit) != 0;
    if (high && !was) {
        lines_ |= bit;
        irr_ |= bit;   // rising edge
    } else if (!high && was) {
        lines_ &= static_cast<std::uint8_t>(~bit);
        irr_ &= static_cast<std::uint8_t>(~bit);   // the latch is transparent
    }
}

int Pic8259::best_request() const {
    const std::uint8_t pending = irr_ & static_cast<std::uint8_t>(~imr_);
    for (int n = 0; n < 8; ++n) {
        if (isr_ & (1u << n)) return -1;   // in service blocks n and below
        if (pending & (1u << n)) return n;
    }
    return -1;
}

int Pic8259::acknowledge(bool& spurious) {
    const int n = best_request();
    if (n < 0) {
        spurious = true;
        return 7;
    }
    spurious = false;
    isr_ |= static_cast<std::uint8_t>(1u << n);
    irr_ &= static_cast<std::uint8_t>(~(1u << n));
    return n;
}

void Pic8259::eoi_nonspecific() {
    for (int n = 0; n < 8; ++n) {
        if (isr_ & (1u << n)) {
            isr_ &= static_cast<std::uint8_t>(~(1u << n));
            return;
        }
    }
}

PicPair::PicPair(std::uint8_t master_mask, std::uint8_t slave_mask)
    : master_(0x08, master_mask, true), slave_(0x70, slave_mask, false) {}

std::uint8_t PicPair::read(std::uint16_t offset) {
    return offset < 2 ? master_.read(offset & 1) : slave_.read(offset & 1);
}

void PicPair::write(std::uint16_t offset, std::uint8_t value) {
    if (offset < 2) {
        master_.write(offset & 1, value);
    } else {
        slave_.write(offset & 1, value);
    }
    update_cascade();
}

void PicPair::set_line(int irq, bool high) {
    if (irq < 8) {
        if (irq == 2) return;   // the cascade input: the slave drives it
        master_.set_line(irq, high);
    } else {
        slave_.set_line(irq - 8, high);
        update_cascade();
    }
}

void PicPair::update_cascade() { master_.set_line(2, slave_.intr()); }

unsigned PicPair::acknowledge(int& irq, bool& spurious, int falling) {
    if (falling >= 0 && falling < 8 && falling != 2) master_.set_line(falling, false);
    const int n = master_.acknowledge(spurious);
    if (falling >= 8 && falling < 16) slave_.set_line(falling - 8, false);
    if (!spurious && n == 2) {
        // The master put its IR2 in service; the slave gives the vector.
        const int s = slave_.acknowledge(spurious);
        update_cascade();
        irq = 8 + s;
        return slave_.vector_base() + static_cast<unsigned>(s);
    }
    update_cascade();
    irq = n;
    return master_.vector_base() + static_cast<unsigned>(n);
}

}  // namespace vpc
