// opl.cpp - OPL2/OPL3 address latch, register file, timers and status.
#include "opl.h"

namespace vpc {

Opl::Opl(Model model, int chip_index, AudioSink& sink, Options options)
    : model_(model), chip_index_(chip_index), sink_(sink), options_(options) {}

ns_t Opl::timer_period(int timer) const {
    const ns_t ticks = 256 - regs_[0][timer == 0 ? kRegTimer1 : kRegTimer2];
    return ticks * (timer == 0 ? kTimer1Tick : kTimer2Tick);
}

std::uint8_t Opl::status() const {
    std::uint8_t s = model_ == Model::opl2 ? kStatusOpl2Low : 0x00;
    if (timers_[0].flag) s |= kStatusTimer1;
    if (timers_[1].flag) s |= kStatusTimer2;
    // Flags are only ever set on unmasked timers, so any flag means IRQ.
    if (timers_[0].flag || timers_[1].flag) s |= kStatusIrq;
    return s;
}

std::uint8_t Opl::read(std::uint16_t offset) {
    if (offset == kAddressPort0) return status();
    return 0xFF;   // data ports and the bank-1 address port do not read back
}

void Opl::write(std::uint16_t offset, std::uint8_t value) {
    const bool opl3 = model_ == Model::opl3;
    if (offset > kDataPort1 || (!opl3 && offset > kDataPort0)) return;   // not decoded
    if (now_ < ready_at_) ++early_writes_;
    const bool address = offset == kAddressPort0 || offset == kAddressPort1;
    ready_at_ = now_ + (address ? address_delay() : data_delay());
    if (address) {
        address_ = value;
        // Bank 1 only once NEW is set, but 0x105 always (to set it).
        if (offset == kAddressPort1 && (opl3_mode() || value == kRegOpl3Mode))
            address_ = static_cast<std::uint16_t>(0x100 | value);
        return;
    }
    const int bank = address_ >> 8;
    const std::uint8_t index = static_cast<std::uint8_t>(address_);
    regs_[bank][index] = value;
    ++data_writes_;
    if (bank == 0 && index == kRegTimerControl) control(value);
    sink_.fm_write(now_, chip_index_, address_, value);
}

void Opl::control(std::uint8_t value) {
    if (value & kCtlResetFlags) {
        // Flag reset: the mask and run bits of this write are ignored.
        timers_[0].flag = timers_[1].flag = false;
        show_flags(now_);
        return;
    }
    const bool mask[2] = {(value & kCtlMask1) != 0, (value & kCtlMask2) != 0};
    const bool run[2] = {(value & kCtlStart1) != 0, (value & kCtlStart2) != 0};
    for (int t = 0; t < 2; ++t) {
        Timer& timer = timers_[t];
        timer.masked = mask[t];
        if (timer.masked) timer.flag = false;
        if (run[t] && !timer.running) {
            timer.running = true;
            timer.next_overflow = now_ + timer_period(t);
        } else if (!run[t]) {
            timer.running = false;
            timer.next_overflow = kNever;
        }
    }
    show_flags(now_);
}

void Opl::overflow(int timer, ns_t at) {
    if (!timers_[timer].masked) timers_[timer].flag = true;
    if (timer == 0 && options_.timer2_flag_stuck) timers_[1].flag = true;
    show_flags(at);
}

void Opl::show_flags(ns_t at) {
    if (!monitor_) return;
    for (int t = 0; t < 2; ++t)
        if (timers_[t].flag != flags_shown_[t])
            monitor_->line(at, t == 0 ? LineMonitor::opl_timer1 : LineMonitor::opl_timer2, chip_index_,
                           flags_shown_[t] = timers_[t].flag);
}

void Opl::advance(ns_t now) {
    if (now > now_) now_ = now;
    for (int t = 0; t < 2; ++t) {
        Timer& timer = timers_[t];
        if (!timer.running || timer.next_overflow > now_) continue;
        // The preset only changes through a port write, which comes after an
        // advance(), so the period is constant over this stretch.
        const ns_t period = timer_period(t);
        const ns_t overflows = (now_ - timer.next_overflow) / period + 1;
        const ns_t first = timer.next_overflow;
        timer.next_overflow += overflows * period;
        overflow(t, first);
    }
}

ns_t Opl::next_event() const {
    // Only an overflow that sets a flag changes what the chip shows.
    ns_t next = kNever;
    for (int t = 0; t < 2; ++t) {
        const Timer& timer = timers_[t];
        const bool visible = !timer.flag && (!timer.masked || (t == 0 && options_.timer2_flag_stuck &&
                                                               !timers_[1].flag));
        if (timer.running && visible && timer.next_overflow < next) next = timer.next_overflow;
    }
    return next;
}

}  // namespace vpc
