// pit.cpp - 8254 counter 0.
#include "pit.h"

namespace vpc {

namespace {
using u128 = unsigned __int128;

std::uint64_t ns_to_clocks(ns_t t) {
    if (t <= 0) return 0;
    return static_cast<std::uint64_t>(static_cast<u128>(t) * Pit8254::kInputHz / 1000000000u);
}
}  // namespace

ns_t Pit8254::clocks_to_ns(std::uint64_t clocks) {
    // Round up: the time at which `clocks` input clocks have passed.
    const u128 num = static_cast<u128>(clocks) * 1000000000u;
    return static_cast<ns_t>((num + kInputHz - 1) / kInputHz);
}

Pit8254::Pit8254(IrqLine& out0) : out0_(out0) {
    // As the BIOS leaves it: mode 3, count 0, running since power-on.
    phase_start_clock_ = 0;
    phase_end_clock_ = (reload_ + 1) / 2;
}

void Pit8254::set_out(bool high) {
    if (high == out_) return;
    out_ = high;
    if (high) ++edges_;
    out0_.set(high);
}

void Pit8254::load(ns_t at, std::uint32_t count) {
    reload_ = count;
    pending_valid_ = false;
    running_ = true;
    phase_final_ = false;
    phase_start_clock_ = ns_to_clocks(at);
    switch (mode_) {
    case 0:
        set_out(false);
        phase_end_clock_ = phase_start_clock_ + reload_;
        phase_final_ = true;
        break;
    case 2:
        set_out(true);
        phase_end_clock_ = phase_start_clock_ + (reload_ > 1 ? reload_ - 1 : 1);
        break;
    case 3:
        set_out(true);
        phase_end_clock_ = phase_start_clock_ + (reload_ + 1) / 2;
        break;
    case 4:
        set_out(true);
        phase_end_clock_ = phase_start_clock_ + reload_;
        break;
    default:   // modes 1 and 5 wait for a gate trigger
        running_ = false;
        break;
    }
}

void Pit8254::transition() {
    const std::uint64_t at = phase_end_clock_;
    phase_start_clock_ = at;
    switch (mode_) {
    case 0:
        set_out(true);
        running_ = false;   // stays high until reprogrammed
        break;
    case 2:
        if (out_) {
            set_out(false);
            phase_end_clock_ = at + 1;
        } else {
            set_out(true);
            if (pending_valid_) {
                reload_ = pending_;
                pending_valid_ = false;
            }
            phase_end_clock_ = at + (reload_ > 1 ? reload_ - 1 : 1);
        }
        break;
    case 3:
        // A count written without a control word takes effect at the end
        // of the current half cycle.
        if (pending_valid_) {
            reload_ = pending_;
            pending_valid_ = false;
        }
        if (out_) {
            set_out(false);
            phase_end_clock_ = at + reload_ / 2;
        } else {
            set_out(true);
            phase_end_clock_ = at + (reload_ + 1) / 2;
        }
        break;
    case 4:
        if (out_ && phase_final_) {
            running_ = false;
        } else if (out_) {
            set_out(false);
            phase_end_clock_ = at + 1;
        } else {
            set_out(true);
            phase_final_ = true;
            running_ = false;
        }
        break;
    default:
        running_ = false;
        break;
    }
}

void Pit8254::advance(ns_t now) {
    if (now < now_) return;
    now_ = now;
    while (running_ && clocks_to_ns(phase_end_clock_) <= now) transition();
}

ns_t Pit8254::next_event() const { return running_ ? clocks_to_ns(phase_end_clock_) : kNever; }

ns_t Pit8254::next_rising_edge() const {
    if (!running_) return kNever;
    if (!out_) return clocks_to_ns(phase_end_clock_);   // the phase under way ends high
    // High now: OUT falls at the end of this phase, and rises after the
    // low phase that follows (transition() has the same lengths).
    switch (mode_) {
    case 2: return clocks_to_ns(phase_end_clock_ + 1);
    case 3: return clocks_to_ns(phase_end_clock_ + (pending_valid_ ? pending_ : reload_) / 2);
    case 4: return phase_final_ ? kNever : clocks_to_ns(phase_end_clock_ + 1);
    default: return kNever;
    }
}

std::uint32_t Pit8254::current_count(ns_t at) const {
    if (!running_) return reload_ & 0xFFFF;
    const std::uint64_t c = ns_to_clocks(at);
    const std::uint64_t left = phase_end_clock_ > c ? phase_end_clock_ - c : 0;
    std::uint64_t v = left;
    if (mode_ == 3) v = left * 2;
    else if (mode_ == 2 && out_) v = left + 1;
    return static_cast<std::uint32_t>(v & 0xFFFF);
}

std::uint16_t Pit8254::count2_at(ns_t at) const {
    if (!loaded2_) return 0;
    if ((port_b_ & 1) == 0) return held2_;
    const std::uint64_t c = ns_to_clocks(at);
    const std::uint64_t n = c > start2_clock_ ? c - start2_clock_ : 0;
    std::uint64_t v;
    switch (mode2_) {
    case 2: v = reload2_ - n % reload2_; break;                                   // N .. 1
    case 3: v = reload2_ - (2 * n) % (reload2_ & ~1u ? reload2_ & ~1u : 2); break;  // by 2 a clock
    default: v = (reload2_ - n % 65536u) & 0xFFFF; break;                          // once down, wrapping
    }
    return static_cast<std::uint16_t>(v & 0xFFFF);
}

void Pit8254::write2(std::uint8_t value) {
    std::uint32_t count;
    switch (access2_) {
    case 1: count = value; break;
    case 2: count = static_cast<std::uint32_t>(value) << 8; break;
    default:
        if (!write2_high_next_) {
            write2_low_ = value;
            write2_high_next_ = true;
            return;
        }
        write2_high_next_ = false;
        count = write2_low_ | (static_cast<std::uint32_t>(value) << 8);
        break;
    }
    reload2_ = count == 0 ? 65536 : count;
    loaded2_ = true;
    start2_clock_ = ns_to_clocks(now_);
    held2_ = static_cast<std::uint16_t>(reload2_ & 0xFFFF);
}

void Pit8254::set_port_b(std::uint8_t value) {
    const bool was = (port_b_ & 1) != 0, gate = (value & 1) != 0;
    if (was && !gate) held2_ = count2_at(now_);
    port_b_ = value & 3;
    if (!was && gate) {
        // A rising gate starts a fresh cycle, except in modes 0 and 4,
        // which go on from where they were held.
        const std::uint64_t c = ns_to_clocks(now_);
        if (mode2_ == 0 || mode2_ == 4)
            start2_clock_ = c - ((reload2_ - held2_) & 0xFFFF);
        else
            start2_clock_ = c;
    }
}

std::uint8_t Pit8254::read(std::uint16_t offset) {
    if (offset == 4) {
        std::uint8_t out2 = 0;
        if (loaded2_) {
            const std::uint16_t v = count2_at(now_);
            const std::uint32_t n = v == 0 ? 65536 : v;
            out2 = mode2_ == 3 ? (n > reload2_ / 2 ? 1 : 0) : mode2_ == 2 ? (n != 1 ? 1 : 0) : 1;
        }
        return static_cast<std::uint8_t>(port_b_ | (out2 << 5));
    }
    if (offset == 2) {
        const std::uint16_t v = latched2_ ? latch2_ : count2_at(now_);
        std::uint8_t out;
        if (access2_ == 1 || (access2_ == 3 && !read2_high_next_)) {
            out = static_cast<std::uint8_t>(v);
            if (access2_ == 3) read2_high_next_ = true; else latched2_ = false;
        } else {
            out = static_cast<std::uint8_t>(v >> 8);
            read2_high_next_ = false;
            latched2_ = false;
        }
        return out;
    }
    if (offset != 0) return 0xFF;
    const std::uint16_t v = latched_ ? latch_ : static_cast<std::uint16_t>(current_count(now_));
    std::uint8_t out;
    switch (access_) {
    case 1:
        out = static_cast<std::uint8_t>(v);
        latched_ = false;
        break;
    case 2:
        out = static_cast<std::uint8_t>(v >> 8);
        latched_ = false;
        break;
    default:
        if (!read_high_next_) {
            out = static_cast<std::uint8_t>(v);
            read_high_next_ = true;
        } else {
            out = static_cast<std::uint8_t>(v >> 8);
            read_high_next_ = false;
            latched_ = false;
        }
        break;
    }
    return out;
}

void Pit8254::write(std::uint16_t offset, std::uint8_t value) {
    if (offset == 4) {
        set_port_b(value);
        return;
    }
    if (offset == 2) {
        write2(value);
        return;
    }
    if (offset == 3 && (value >> 6) == 2) {
        const int access = (value >> 4) & 3;
        if (access == 0) {
            if (!latched2_) {
                latch2_ = count2_at(now_);
                latched2_ = true;
                read2_high_next_ = false;
            }
            return;
        }
        access2_ = access;
        int mode = (value >> 1) & 7;
        if (mode > 5) mode -= 4;
        mode2_ = mode;
        loaded2_ = false;   // waits for its count
        write2_high_next_ = false;
        read2_high_next_ = false;
        latched2_ = false;
        return;
    }
    if (offset == 3) {
        const int counter = value >> 6;
        if (counter != 0) return;   // counter 1 and read-back: not modelled
        const int access = (value >> 4) & 3;
        if (access == 0) {
            // Counter latch command.
            if (!latched_) {
                latch_ = static_cast<std::uint16_t>(current_count(now_));
                latched_ = true;
                read_high_next_ = false;
            }
            return;
        }
        access_ = access;
        int mode = (value >> 1) & 7;
        if (mode > 5) mode -= 4;   // 6 and 7 are aliases of 2 and 3
        mode_ = mode;
        // Bit 0 (BCD counting) is not modelled: the BIOS and programs count
        // in binary.
        running_ = false;
        pending_valid_ = false;
        write_high_next_ = false;
        read_high_next_ = false;
        latched_ = false;
        set_out(mode_ != 0);
        return;
    }
    if (offset != 0) return;
    std::uint32_t count;
    switch (access_) {
    case 1:
        count = value;
        break;
    case 2:
        count = static_cast<std::uint32_t>(value) << 8;
        break;
    default:
        if (!write_high_next_) {
            write_low_ = value;
            write_high_next_ = true;
            return;   // the first byte alone does nothing
        }
        write_high_next_ = false;
        count = write_low_ | (static_cast<std::uint32_t>(value) << 8);
        break;
    }
    if (count == 0 || (count == 1 && mode_ == 3)) count = 65536;
    if (!running_ || mode_ == 0 || mode_ == 4) {
        load(now_, count);
    } else {
        pending_ = count;
        pending_valid_ = true;
    }
}

}  // namespace vpc
