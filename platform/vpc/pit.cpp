// pit.cpp - 8254 counter 0.
#include "pit.h"

namespace vpc {

namespace {
using u128 = unsigned __int128;

std::uint64_t ns_to_clocks(ns_t t) {
    // Rounds down to whole clocks passed; the 128-bit product keeps long times from overflowing.
    if (t <= 0) return 0;
    return static_cast<std::uint64_t>(static_cast<u128>(t) * Pit8254::kInputHz / 1000000000u);
}
}  // namespace

ns_t Pit8254::clocks_to_ns(std::uint64_t clocks) {
    // Round up: the time at which `clocks` input clocks have passed.
    const u128 num = static_cast<u128>(clocks) * 1000000000u;
    // Rounding up pairs with the rounding down in ns_to_clocks(): converting a clock number to
    // time and back gives the same number while a clock lasts longer than 1 ns. Rounded down, a
    // phase could end one clock too early.
    return static_cast<ns_t>((num + kInputHz - 1) / kInputHz);
}

Pit8254::Pit8254(IrqLine& out0) : out0_(out0) {
    // As the BIOS leaves it: mode 3, count 0, running since power-on.
    phase_start_clock_ = 0;
    phase_end_clock_ = (reload_ + 1) / 2;
}

void Pit8254::set_out(bool high) {
    // Only real changes go on to the IRQ line, and edges_ counts the rising ones alone.
    if (high == out_) return;
    out_ = high;
    if (high) ++edges_;
    out0_.set(high);
}

// Starts a count at once. No counter is ticked down: the state is the level of OUT plus the
// absolute clock at which the present phase ends, and transition() goes on from there.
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
        // Mode 2 is high for count - 1 clocks and low for one: a count of 4 gives 3 and 1. The
        // lower limit of 1 keeps the high phase from being empty.
        phase_end_clock_ = phase_start_clock_ + (reload_ > 1 ? reload_ - 1 : 1);
        break;
    case 3:
        set_out(true);
        // An odd count gives its extra clock to the high half: 5 is 3 high and 2 low.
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
    // The next phase is counted from the scheduled end, not from now_, so a late advance() adds no
    // drift.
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
            // Only the end of the low clock takes a new count, so the period under way finishes
            // with its old length.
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
            // With 6 running and 10 pending, a high half of 3 clocks is followed by a low half of
            // 5.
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
            // The strobe is given once; OUT stays high until another count is loaded.
            running_ = false;
        }
        break;
    default:
        running_ = false;
        break;
    }
}

void Pit8254::advance(ns_t now) {
    // An earlier time is ignored, so now_ never runs backwards. One call may pass through several
    // phases, and their edges reach out0_ in order.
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
    // Must use the pending count, since transition() takes it at the falling edge, before it sets
    // the low half.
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
    // In mode 3 the count drops by two per clock through each half: a count of 6 reads 6, 4, 2,
    // then the same again.
    if (mode_ == 3) v = left * 2;
    else if (mode_ == 2 && out_) v = left + 1;
    // A full count of 65536 reads as 0.
    return static_cast<std::uint32_t>(v & 0xFFFF);
}

std::uint8_t Pit8254::read(std::uint16_t offset) {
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
        // Low byte first, then high. Without a latch each byte is taken from the count at its own
        // read, so the two may belong to different values; a latched value is held until the high
        // byte has gone.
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
    if (offset == 3) {
        const int counter = value >> 6;
        if (counter != 0) return;   // counters 1, 2 and read-back: not modelled
        const int access = (value >> 4) & 3;
        if (access == 0) {
            // Counter latch command.
            if (!latched_) {
                // A second latch command before the first value is read out changes nothing.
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
        // Every mode but 0 idles high, so a control word written while OUT is low can itself send
        // a rising edge.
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
    // In mode 3 a count of 1 would make a low half of 1 / 2 = 0 clocks, so it is taken as 65536
    // like 0.
    if (count == 0 || (count == 1 && mode_ == 3)) count = 65536;
    // A stopped counter, or one in mode 0 or 4, restarts at once. Running modes 2 and 3 keep their
    // rhythm, and transition() picks the new count up; a second write before then replaces the
    // first.
    if (!running_ || mode_ == 0 || mode_ == 4) {
        load(now_, count);
    } else {
        pending_ = count;
        pending_valid_ = true;
    }
}

}  // namespace vpc
