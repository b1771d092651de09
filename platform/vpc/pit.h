// pit.h - the 8254 programmable interval timer, channel 0 (IRQ 0), and
// channel 2 as a counter with its gate.
//
// Ports (the board maps 0x40-0x43 to offsets 0-3 and 0x61 to offset 4):
//   0x40  counter 0 data (count in, latched or live count out)
//   0x41  counter 1 (DRAM refresh): not modelled (writes ignored, reads 0xFF)
//   0x42  counter 2 data, as for counter 0
//   0x43  control word: bits 7-6 counter (0 or 2; 1 ignored, 3 = read-back,
//         ignored),
//         bits 5-4 access (00 latch, 01 low, 10 high, 11 low then high),
//         bits 3-1 mode, bit 0 BCD (stored, counting stays binary)
//
// Input clock 1,193,182 Hz; a count of 0 means 65536.  The OUT pin of
// counter 0 drives IRQ 0, which the 8259 takes on its rising edge:
//   mode 3 (square wave): high for ceil(N/2) clocks, low for floor(N/2),
//       one rising edge every N clocks; a count of 1 acts as 65536;
//   mode 2 (rate generator): low for one clock at the end of each period;
//   mode 0 (interrupt on terminal count): low from the control word, high
//       N clocks after the count is loaded, and stays high;
//   mode 4 (software strobe): one low clock N clocks after the load;
//   modes 1 and 5 wait for a gate trigger that never comes on channel 0.
// A control word stops the counter (OUT high, or low in mode 0) until the
// full count is written; the count then loads at once and a fresh cycle
// starts.  A count written without a control word waits: in mode 3 for
// the end of the current half cycle, in mode 2 for the end of the period.
//
// Power-on state, as the BIOS leaves it: mode 3, count 0 (65536, 18.2 Hz),
// running since time 0.
//
// Counter 2 is a count and nothing else (its OUT reaches no speaker and
// no line): it counts while its gate (port 0x61 bit 0) is high, a rising
// gate or a count written reloads it (modes 1, 2, 3 and 5: a fresh
// cycle), a low gate holds it.  Mode 2 counts N, N-1 ... 1 and reloads;
// mode 3 goes down by 2 a clock through each half of its cycle; modes 0, 1,
// 4 and 5 count down once from N and wrap.  Port 0x61 (system control
// port B) keeps bits 0 (counter 2's gate) and 1 (speaker data); reads give
// them, bit 5 as counter 2's OUT (high for the first half of mode 3's
// cycle, high but for the last clock of mode 2's) and 0 for the others.
// Power-on: no count written, gate low, reads 0.
#pragma once

#include <cstdint>

#include "device.h"

namespace vpc {

class Pit8254 : public PortDevice {
public:
    static constexpr std::uint32_t kInputHz = 1193182;

    explicit Pit8254(IrqLine& out0);

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;
    void advance(ns_t now) override;
    ns_t next_event() const override;
    // When OUT next rises (the only edge that raises IRQ 0), if the counter
    // is not written to meanwhile; kNever when it stays as it is.
    ns_t next_rising_edge() const;

    std::uint32_t reload() const { return reload_; }
    int mode() const { return mode_; }
    int access() const { return bytes0_.access; }
    std::uint64_t rising_edges() const { return edges_; }
    bool out() const { return out_; }
    // Time of `clocks` input clocks.
    static ns_t clocks_to_ns(std::uint64_t clocks);

private:
    // A counter's data port, as counters 0 and 2 share it: the access
    // mode of its control word, the count being written byte by byte, the
    // latched count and which byte a read gives next.
    struct ByteAccess {
        int access = 3;   // 1 low byte, 2 high byte, 3 low then high
        bool write_high_next = false;
        std::uint8_t write_low = 0;
        bool latched = false;
        std::uint16_t latch = 0;
        bool read_high_next = false;

        // A control word that sets access mode `a` (1 to 3).
        void program(int a);
        // The counter latch command: the reads that follow give `count`
        // (both its bytes in access mode 3); a latch before they are done
        // is ignored.
        void latch_count(std::uint16_t count);
        // A read of the data port; `live` is the count now.
        std::uint8_t read(std::uint16_t live);
        // A write to the data port: true once a whole count is written.
        bool write(std::uint8_t value, std::uint32_t& count);
    };

    void load(ns_t at, std::uint32_t count);
    void transition();
    std::uint32_t current_count(ns_t at) const;
    void set_out(bool high);

    IrqLine& out0_;
    ns_t now_ = 0;

    int mode_ = 3;
    ByteAccess bytes0_;
    std::uint32_t reload_ = 65536;   // count in use (1..65536)
    bool running_ = true;
    bool out_ = true;

    bool pending_valid_ = false;
    std::uint32_t pending_ = 0;   // count written without a control word

    // The current phase: OUT keeps its level until `phase_end_clock_`.
    std::uint64_t phase_start_clock_ = 0;
    std::uint64_t phase_end_clock_ = 0;
    bool phase_final_ = false;   // modes 0/4: nothing after this phase
    std::uint64_t edges_ = 0;

    // Counter 2.
    std::uint16_t count2_at(ns_t at) const;
    void write2(std::uint8_t value);
    void set_port_b(std::uint8_t value);
    int mode2_ = 0;
    ByteAccess bytes2_;
    bool loaded2_ = false;            // a count was written
    std::uint32_t reload2_ = 65536;
    std::uint64_t start2_clock_ = 0;  // when it last (re)started counting
    std::uint16_t held2_ = 0;         // its count while the gate is low
    std::uint8_t port_b_ = 0;         // bits 0 and 1 of port 0x61
};

}  // namespace vpc
