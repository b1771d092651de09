// opl.h - register file, address latch, timers and status of a Yamaha FM chip:
// the YM3812 (OPL2) and the YMF262 (OPL3).  The synthesis itself happens on
// the host side, fed by the AudioSink::fm_write events.
//
// Ports, relative to the chip's base:
//   +0  W  bank 0 address          R  status
//   +1  W  bank 0 data             R  0xFF
//   +2  W  bank 1 address (OPL3)   R  0xFF
//   +3  W  bank 1 data (OPL3)      R  0xFF
// An OPL2 decodes only +0 and +1: +2 and +3 do nothing and read 0xFF (a
// dual-OPL2 card maps a second chip object there).
//
// Status:
//   bit 7  IRQ: an unmasked timer flag is set
//   bit 6  timer 1 overflowed
//   bit 5  timer 2 overflowed
//   4-0    0x06 on the OPL2, 0x00 on the OPL3
//
// Timers (bank 0 only):
//   0x02  timer 1 preset: overflows every (256 - N) * 80 us
//   0x03  timer 2 preset: overflows every (256 - N) * 320 us
//   0x04  bit 7: reset the flags and the IRQ bit (the other bits of that
//         write are ignored); otherwise bit 6 masks timer 1, bit 5 masks
//         timer 2, bit 0 runs timer 1, bit 1 runs timer 2.
// A timer that starts loads its preset; a running timer reloads the preset
// at each overflow and repeats.  A masked timer keeps running, but never
// sets its flag, and masking clears a flag already set.
//
// Address latch.  The OPL2 latches the register number written at +0 for
// its data port +1.  The OPL3 has one 9-bit latch: +0 selects a bank-0
// register, +2 a bank-1 register, and a data write at +1 or +3 goes to the
// register latched.  While NEW (bank 1 register 0x05, bit 0) is 0, an
// address written at +2 selects bank 0, except register 0x105 itself, so
// that NEW can be set.  Every data write updates the register file and
// goes to AudioSink::fm_write with the register number | 0x100 for bank 1.
//
// Write timing.  After an address write the chip needs address_delay(),
// after a data write data_delay(), before it takes the next write: on the
// OPL2 12 and 84 cycles of its 3.579545 MHz clock (3.35 us, 23.47 us), on the OPL3
// 32 cycles of its 14.318 MHz clock (2.24 us) for either.  A write that
// comes sooner is carried out all the same, but counted in early_writes()
// and flagged (the board marks it in the trace), so that a test can show
// that a driver's writes never come early.
#pragma once

#include <cstdint>

#include "device.h"

namespace vpc {

struct OplOptions {
    // A faulty chip whose timer-2 flag sticks to timer 1: it comes up with
    // every timer-1 overflow, mask or not (status 0xE0 instead of 0xC0
    // after the detection wait), and clears with the flag reset.
    bool timer2_flag_stuck = false;
};

class Opl : public PortDevice {
public:
    enum class Model { opl2, opl3 };

    using Options = OplOptions;

    static constexpr std::uint16_t kAddressPort0 = 0;   // and status
    static constexpr std::uint16_t kDataPort0 = 1;
    static constexpr std::uint16_t kAddressPort1 = 2;
    static constexpr std::uint16_t kDataPort1 = 3;

    static constexpr std::uint8_t kRegTimer1 = 0x02;
    static constexpr std::uint8_t kRegTimer2 = 0x03;
    static constexpr std::uint8_t kRegTimerControl = 0x04;
    static constexpr std::uint8_t kRegOpl3Mode = 0x05;   // bank 1: bit 0 = NEW

    static constexpr std::uint8_t kCtlResetFlags = 0x80;
    static constexpr std::uint8_t kCtlMask1 = 0x40;
    static constexpr std::uint8_t kCtlMask2 = 0x20;
    static constexpr std::uint8_t kCtlStart2 = 0x02;
    static constexpr std::uint8_t kCtlStart1 = 0x01;

    static constexpr std::uint8_t kStatusIrq = 0x80;
    static constexpr std::uint8_t kStatusTimer1 = 0x40;
    static constexpr std::uint8_t kStatusTimer2 = 0x20;
    static constexpr std::uint8_t kStatusOpl2Low = 0x06;

    static constexpr ns_t kTimer1Tick = 80 * kMicrosecond;
    static constexpr ns_t kTimer2Tick = 320 * kMicrosecond;

    Opl(Model model, int chip_index, AudioSink& sink, Options options = Options());

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;
    void advance(ns_t now) override;
    ns_t next_event() const override;

    // --- inspection ---------------------------------------------------------
    Model model() const { return model_; }
    int chip_index() const { return chip_index_; }
    std::uint8_t reg(int bank, std::uint8_t index) const { return regs_[bank & 1][index]; }
    // The register latched for the next data write: the number, and bit 8
    // for bank 1.
    std::uint16_t address() const { return address_; }
    std::uint8_t status() const;
    bool opl3_mode() const { return model_ == Model::opl3 && (regs_[1][kRegOpl3Mode] & 1) != 0; }
    bool timer_running(int timer) const { return timers_[timer & 1].running; }
    bool timer_masked(int timer) const { return timers_[timer & 1].masked; }
    bool timer_flag(int timer) const { return timers_[timer & 1].flag; }
    std::uint64_t data_writes() const { return data_writes_; }
    std::uint64_t early_writes() const { return early_writes_; }
    // Reports the two timer flags from now on (null: nobody).
    void set_monitor(LineMonitor* monitor) { monitor_ = monitor; }
    std::uint64_t flagged() const override { return early_writes_; }
    ns_t address_delay() const { return model_ == Model::opl2 ? 3352 : 2235; }
    ns_t data_delay() const { return model_ == Model::opl2 ? 23467 : 2235; }

private:
    struct Timer {
        bool running = false;
        bool masked = false;
        bool flag = false;
        ns_t next_overflow = kNever;
    };

    ns_t timer_period(int timer) const;
    void control(std::uint8_t value);
    void overflow(int timer, ns_t at);
    void show_flags(ns_t at);

    const Model model_;
    const int chip_index_;
    AudioSink& sink_;
    const Options options_;
    ns_t now_ = 0;
    std::uint16_t address_ = 0;   // the latch; bit 8: bank 1 (OPL3)
    ns_t ready_at_ = 0;           // the chip takes its next write from here
    std::uint8_t regs_[2][256] = {};
    Timer timers_[2];
    std::uint64_t data_writes_ = 0;
    std::uint64_t early_writes_ = 0;
    LineMonitor* monitor_ = nullptr;
    bool flags_shown_[2] = {};
};

}  // namespace vpc
