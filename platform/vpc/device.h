// device.h - what a device of the virtual PC sees of the board.
//
// A device is a set of I/O ports with a state that moves with virtual time.
// It never holds a pointer to the interrupt controller, the DMA controller
// or another card: the board hands it an IRQ line to raise and lower, a DMA
// channel to pull bytes from, and a sink to report what it sounds like.
//
// Time is one integer clock in nanoseconds.  Before every port access the
// board brings the device up to the current time with advance(); a device
// whose state changes by itself (a DSP block in flight, an OPL timer) tells
// the board when its next change is due with next_event().
//
// advance() may run at interrupt time in real-time mode: on that path a
// device allocates nothing and takes no lock.
#pragma once

#include <cstdint>

#include "../common/vpc_time.h"

namespace vpc {

// A wire from a device's interrupt output to an 8259 input.  An
// unconnected line is a line whose set() does nothing.
class IrqLine {
public:
    virtual ~IrqLine() = default;
    virtual void set(bool high) = 0;
};

// One 8237 channel as the device on its DREQ/DACK pair sees it.
class DmaChannel {
public:
    virtual ~DmaChannel() = default;
    // One single transfer, memory to device, at time `at`.  Returns false
    // when the channel does not serve the request (masked, or not
    // connected); the device then waits.  On success `byte` is the byte
    // read from memory and `terminal` tells that it was the last one
    // (terminal count).
    virtual bool transfer(ns_t at, std::uint8_t& byte, bool& terminal) = 0;
    // The device's DMA request line, for the waveform dump: up while a
    // request waits to be served.
    virtual void request(ns_t /*at*/, bool /*high*/) {}
};

// What the card sounds like.  The board connects the host side here
// (audio device, capture files) and tests connect recorders.  Every call
// carries the virtual time it happened at.  Default: nothing listens.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // The DSP's DAC converted one 8-bit sample.  `speaker` tells whether
    // the speaker was on (on cards where the speaker switch mutes it).
    virtual void dac_sample(ns_t, std::uint8_t /*value*/, bool /*speaker*/) {}
    // The DSP's output rate changed (time constant command).
    virtual void dac_rate(ns_t, std::uint32_t /*hz*/) {}
    // A register of an FM chip was written.  `chip` is 0 for the first
    // (or only) chip, 1 for the right-hand OPL2 of a dual-OPL2 card;
    // `reg` carries 0x100 for the second register bank of an OPL3.
    virtual void fm_write(ns_t, int /*chip*/, std::uint16_t /*reg*/, std::uint8_t /*value*/) {}
    // A mixer register changed (the host side re-reads the volumes).
    virtual void mixer_changed(ns_t) {}
};

// The lines of the board that a waveform dump shows (KORU_VCD), beyond
// the IRQ lines the board sees itself.  A device reports each change of a
// line it drives, with the time it happened; reports may come late or out
// of order (the dump is sorted), and a report of the level a line already
// has is harmless.  Default: nobody watches.
class LineMonitor {
public:
    enum Line {
        dreq, dack, terminal_count,   // per 8237 channel (index 0-3)
        dsp_busy, dsp_speaker,        // the DSP's write-buffer busy, its speaker
        opl_timer1, opl_timer2,       // per FM chip (index 0, 1): the status flags
    };
    virtual ~LineMonitor() = default;
    virtual void line(ns_t /*t*/, Line /*which*/, int /*index*/, bool /*level*/) {}
};

// A device on the port bus.  Offsets are relative to the base port the
// board decodes for it.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual std::uint8_t read(std::uint16_t offset) = 0;
    virtual void write(std::uint16_t offset, std::uint8_t value) = 0;
    // Bring the device's state up to `now` (never goes backwards).
    virtual void advance(ns_t /*now*/) {}
    // Time of the next change the device makes by itself, or kNever.
    virtual ns_t next_event() const { return kNever; }
    // Accesses the device carried out but flagged as breaking its timing
    // rules (an FM write that came too early), since power-on.  The board
    // marks an access that raised this count in the trace.
    virtual std::uint64_t flagged() const { return 0; }
};

}  // namespace vpc
