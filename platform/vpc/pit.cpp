// pit.cpp - 8254 counters 0 and 2, port 0x61's gate.
#include "pit.h"

namespace vpc {

namespace {
using u128 = unsigned __int128;

// Rounds down, while clocks_to_ns() rounds up, so a clock number turned into a time and back is
// unchanged: clock 1 becomes 839 ns, which gives 1 again, while 838 ns still gives 0. The product
// needs 128 bits, since 64 would overflow after a little over four hours.
std::uint64_t ns_to_clocks(ns_t t) {
    if (t <= 0) return 0;
    return static_cast<std::uint64_t>(static_cast<u128>(t) * Pit8254::kInputHz / 1000000000u);
}

// A control word's mode (bits 3-1); 6 and 7 are aliases of 2 and 3.
int control_mode(std::uint8_t value) {
    const int mode = (value >> 1) & 7;
    return mode > 5 ? mode - 4 : mode;
}
}  // namespace

// Resetting both flip-flops makes the next byte in access mode 3 a low one, even if the previous
// word was left half written or half read.
void Pit8254::ByteAccess::program(int a) {
    access = a;
    write_high_next = false;
    read_high_next = false;
    latched = false;
}

void Pit8254::ByteAccess::latch_count(std::uint16_t count) {
    if (latched) return;
    latch = count;
    latched = true;
    // The pair restarts at the low byte, so both bytes come from the latch even when a live low
    // byte had just been read.
    read_high_next = false;
}

// In access mode 3 the latch is released only with the high byte; in modes 1 and 2 the single read
// releases it.
std::uint8_t Pit8254::ByteAccess::read(std::uint16_t live) {
    const std::uint16_t v = latched ? latch : live;
    if (access == 1 || (access == 3 && !read_high_next)) {
        if (access == 3)
            read_high_next = true;
        else
            latched = false;
        return static_cast<std::uint8_t>(v);
    }
    read_high_next = false;
    latched = false;
    return static_cast<std::uint8_t>(v >> 8);
}

// `count` is untouched when the result is false. A zero is passed on as 0, and the callers turn it
// into 65536. In access mode 3, 0x34 then 0x12 gives 0x1234.
bool Pit8254::ByteAccess::write(std::uint8_t value, std::uint32_t& count) {
    switch (access) {
    case 1: count = value; return true;
    case 2: count = static_cast<std::uint32_t>(value) << 8; return true;
    default:
        if (!write_high_next) {
            write_low = value;
            write_high_next = true;
            return false;   // the first byte alone does nothing
        }
        write_high_next = false;
        count = write_low | (static_cast<std::uint32_t>(value) << 8);
        return true;
    }
}

ns_t Pit8254::clocks_to_ns(std::uint64_t clocks) {
    // Round up: the time at which `clocks` input clocks have passed.
    const u128 num = static_cast<u128>(clocks) * 1000000000u;
    return static_cast<ns_t>((num + kInputHz - 1) / kInputHz);
}

Pit8254::Pit8254(IrqLine& out0) : out0_(out0) {
    // As the BIOS leaves it: mode 3, count 0, running since power-on.
    phase_start_clock_ = 0;
    // The first high half lasts 32768 clocks. OUT is high from its initialiser, not through
    // set_out(), so this start is not counted as an edge.
    phase_end_clock_ = (reload_ + 1) / 2;
}

// Only real changes of level reach the IRQ line, so load() can set OUT high again after a control
// word without making a second edge.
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
        // The last clock of the period is the low one: a count of 100 gives 99 high and 1 low. A
        // count of 1 still gets one high clock.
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

// The new phase is measured from the scheduled end of the old one, not from now_, so a late
// advance() adds no drift.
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
            // Taken over only after the low clock, so the new count governs a whole period.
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
            // The low half gets the rounded-down share: a count of 5 is high for 3 clocks and low
            // for 2. write() keeps a count of 1 out of this mode, so the low half is never empty.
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
    // Time never runs backwards here. A long step is replayed phase by phase below, so each edge
    // in it still reaches set_out().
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
    // A waiting count is used because transition() adopts it before it measures the low half: with
    // 1000 in use and 400 waiting, the low half is 200 clocks.
    case 3: return clocks_to_ns(phase_end_clock_ + (pending_valid_ ? pending_ : reload_) / 2);
    case 4: return phase_final_ ? kNever : clocks_to_ns(phase_end_clock_ + 1);
    default: return kNever;
    }
}

// The count is not stored but worked out from the clocks left in the phase. 65536 reads as 0.
std::uint32_t Pit8254::current_count(ns_t at) const {
    if (!running_) return reload_ & 0xFFFF;
    const std::uint64_t c = ns_to_clocks(at);
    const std::uint64_t left = phase_end_clock_ > c ? phase_end_clock_ - c : 0;
    std::uint64_t v = left;
    // Each half runs through the whole count by twos: with N = 1000, 100 clocks into the high half
    // leave 400, which reads 800. In mode 2 the high phase ends one clock before the period, hence
    // the added 1.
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
    // write2() never stores 0 in reload2_, so the modulus is never zero.
    case 2: v = reload2_ - n % reload2_; break;                                   // N .. 1
    case 3: v = reload2_ - (2 * n) % (reload2_ & ~1u ? reload2_ & ~1u : 2); break;  // by 2 a clock
    default: v = (reload2_ - n % 65536u) & 0xFFFF; break;                          // once down, wrapping
    }
    return static_cast<std::uint16_t>(v & 0xFFFF);
}

void Pit8254::write2(std::uint8_t value) {
    std::uint32_t count;
    if (!bytes2_.write(value, count)) return;
    reload2_ = count == 0 ? 65536 : count;
    loaded2_ = true;
    start2_clock_ = ns_to_clocks(now_);
    // With the gate low, reads give the new count at once, and a later rising gate in mode 0 or 4
    // starts from it in full.
    held2_ = static_cast<std::uint16_t>(reload2_ & 0xFFFF);
}

void Pit8254::set_port_b(std::uint8_t value) {
    const bool was = (port_b_ & 1) != 0, gate = (value & 1) != 0;
    // This must come before port_b_ changes: once the gate bit is low, count2_at() returns held2_
    // itself.
    if (was && !gate) held2_ = count2_at(now_);
    port_b_ = value & 3;
    if (!was && gate) {
        // A rising gate starts a fresh cycle, except in modes 0 and 4,
        // which go on from where they were held.
        const std::uint64_t c = ns_to_clocks(now_);
        // The start is moved back by the clocks already counted: N = 1000 held at 700 starts 300
        // clocks ago, so counting resumes at 700.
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
            // A full count of 65536 comes back as 0 and must be restored before it is compared
            // with reload2_.
            const std::uint32_t n = v == 0 ? 65536 : v;
            out2 = mode2_ == 3 ? (n > reload2_ / 2 ? 1 : 0) : mode2_ == 2 ? (n != 1 ? 1 : 0) : 1;
        }
        return static_cast<std::uint8_t>(port_b_ | (out2 << 5));
    }
    if (offset == 2) return bytes2_.read(count2_at(now_));
    if (offset != 0) return 0xFF;
    return bytes0_.read(static_cast<std::uint16_t>(current_count(now_)));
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
        // A latch command leaves the mode, the access mode and the running count alone.
        if (access == 0) {
            bytes2_.latch_count(count2_at(now_));
            return;
        }
        bytes2_.program(access);
        mode2_ = control_mode(value);
        loaded2_ = false;   // waits for its count
        return;
    }
    if (offset == 3) {
        const int counter = value >> 6;
        if (counter != 0) return;   // counter 1 and read-back: not modelled
        const int access = (value >> 4) & 3;
        if (access == 0) {
            bytes0_.latch_count(static_cast<std::uint16_t>(current_count(now_)));
            return;
        }
        bytes0_.program(access);
        mode_ = control_mode(value);
        // Bit 0 (BCD counting) is not modelled: the BIOS and programs count
        // in binary.
        running_ = false;
        // A count waiting for the old mode must not carry over into the new one.
        pending_valid_ = false;
        // If OUT was low, any mode but 0 raises it here, and that is a real edge on the IRQ line.
        set_out(mode_ != 0);
        return;
    }
    if (offset != 0) return;
    std::uint32_t count;
    if (!bytes0_.write(value, count)) return;
    if (count == 0 || (count == 1 && mode_ == 3)) count = 65536;
    // Modes 1 and 5 never run, so their counts also go to load(), which just records them.
    if (!running_ || mode_ == 0 || mode_ == 4) {
        load(now_, count);
    } else {
        // A second count written before the first is adopted replaces it.
        pending_ = count;
        pending_valid_ = true;
    }
}

}  // namespace vpc
