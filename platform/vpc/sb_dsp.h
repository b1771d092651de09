// sb_dsp.h - the digital sound processor of a Sound Blaster card.
//
// Ports, relative to the card's base port (the board hands this device
// every access in base+0x06 .. base+0x0F):
//
//   +0x06  W  reset: writing 1 asserts reset, writing 0 releases it; the
//             release (a 1 -> 0 transition) starts the firmware, which puts
//             0xAA out after its start-up time.  Reads 0xFF.
//   +0x0A  R  read data: the byte in the output latch (the last one again
//             when the latch is empty).
//   +0x0C  W  command / argument byte.
//   +0x0C  R  write-buffer status, bit 7 = busy.
//   +0x0E  R  read-buffer status, bit 7 = a byte waits at +0x0A.  The read
//             also acknowledges the 8-bit interrupt (drops its latch).
//   +0x0F  R  SB16: acknowledges the 16-bit interrupt (0xF3).
//
// Before the SB16, address bit 0 is not decoded: +0x07, +0x0B, +0x0D and
// +0x0F act as +0x06, +0x0A, +0x0C and +0x0E.  The SB16 decodes fully.
// Undefined status bits read as the chips show them: 0x2A on the SB 2.0 and
// Pro, 0x7F on the SB16 (bit 7 comes on top).
//
// Timing, as the cards show it (fixed rules where the sources give only
// heuristics; every figure below is a constant of this class):
//  - Write-buffer status (+0x0C bit 7) is busy for kAcceptTime after every
//    byte the DSP takes: the firmware reads the byte and parses it.  A
//    byte written while busy is lost on the models before the SB16; the
//    SB16 latches one such byte and takes it when the busy time ends (a
//    further byte while the latch is full is lost).  bytes_lost() counts.
//  - While a DMA block runs (not paused), the DSP 2.xx/3.xx firmware raises
//    busy at every sample tick for kTickBusy.  The SB16 toggles its status
//    all the time, busy for the first kSb16BusyPhase of every
//    kSb16BusyPeriod (about 87 kHz) since power-on; this busy shows in the
//    status only: a byte written in it is taken at once.
//  - Reset: the DSP takes a reset only when the pin has been held for
//    kResetPulse (Creative's 3 us); a shorter pulse does nothing at all
//    (short_resets() counts them).  Busy while the pin is held and for
//    kStartupTime after the release of a reset taken (the firmware boots);
//    bytes written then are lost on every model.
//  - Output: +0x0A is one byte latch.  When the firmware has a byte to put
//    out (an answer, 0xAA after a reset) and the host has not yet read the
//    last one, it waits for that read, busy and taking no byte meanwhile:
//    the minor version after the major, 0xAA after a byte an earlier
//    program left unread (the latch keeps its byte across a reset; an
//    answer the firmware had not yet put out is dropped).
//  - 0xF2/0xF3: the interrupt comes at once, or Options::irq_latency after
//    the command byte (the DSP 2.02's firmware takes about 10 us), which
//    a driver's counted loop of memory reads may not outlast.
// Drivers must poll bit 7 before every byte and read on to 0xAA.  The
// virtual PC charges about 1 us per port access (real time included), so
// counted polling loops see these times as on an ISA bus.
// Options::stuck_busy is a DSP whose busy bit never clears (bytes forced
// in anyway are still taken).
//
// 8-bit single-cycle DMA output (0x14 lo hi) of (lo | hi << 8) + 1 bytes:
// before the SB16 the command starts the sample timer, and the first byte
// is asked for at its first tick, one sample period after the last byte
// of the command; the SB16 asks at once.  Every further byte comes one
// period later (the period is exactly 1000 * (256 - TC) ns).  Each byte
// goes straight to the DAC.  The end-of-block interrupt comes with the
// fetch of the last byte.  A 0x14 sent while a block runs: on the DSP 2.xx
// it only sets the length of the next block, which follows the current
// one with no gap (its interrupt still comes); the later models start the
// new block afresh.  0xD0/0xD4 pause and resume the block; after a resume
// the next byte comes one period later.
//
// A channel that does not serve the request (DmaChannel::transfer returns
// false) stalls the block: no byte, no interrupt.  The DSP asks again at
// every sample tick, and the block goes on from the first tick at which the
// channel serves it.  The DSP 2.xx waits inside its sample tick: busy all
// the while, it reads no command, and a byte written to +0x0C comes through
// the latch the DMA byte would have, so it is played as that sample.  The
// later models still take commands during a stall.  A reset ends the block
// on every model.  The DSP ignores the channel's terminal count: it counts
// its own length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device.h"

namespace vpc {

struct SbDspOptions {
    bool stuck_busy = false;   // write-buffer status bit 7 never clears (bytes
                               // forced in anyway are still taken)
    bool no_version = false;   // 0xE1 gives no answer
    bool skip_one_byte_blocks = false;   // a 0x14 of one byte starts nothing (no
                                         // request, no interrupt)
    ns_t irq_latency = 0;      // from 0xF2/0xF3 to its interrupt (0: at once)
    int version = -1;          // >= 0: 0xE1 answers (version >> 8, version & 0xFF)
                               // instead of the model's own
};

class SbDsp : public PortDevice {
public:
    enum class Model { sb2, sbpro, sbpro2, sb16 };   // DSP 2.01, 3.00, 3.02, 4.05

    using Options = SbDspOptions;

    // Port offsets (see the map above).
    static constexpr std::uint16_t kResetPort = 0x06;
    static constexpr std::uint16_t kReadDataPort = 0x0A;
    static constexpr std::uint16_t kWritePort = 0x0C;        // command (W), status (R)
    static constexpr std::uint16_t kReadStatusPort = 0x0E;   // status + 8-bit ack
    static constexpr std::uint16_t kAck16Port = 0x0F;        // SB16 16-bit ack

    static constexpr std::uint8_t kStatusBit = 0x80;   // busy / data waiting
    static constexpr std::uint8_t kResetAnswer = 0xAA;

    // Commands.
    enum Command : std::uint8_t {
        kCmdDirectDac = 0x10,          // + sample
        kCmdDma8Single = 0x14,         // + length-1 lo, hi
        kCmdTimeConstant = 0x40,       // + TC
        kCmdOutputRate = 0x41,         // SB16: + rate hi, lo
        kCmdInputRate = 0x42,          // SB16: + rate hi, lo
        kCmdBlockSize = 0x48,          // + length-1 lo, hi
        kCmdPauseDma8 = 0xD0,
        kCmdSpeakerOn = 0xD1,
        kCmdSpeakerOff = 0xD3,
        kCmdResumeDma8 = 0xD4,
        kCmdSpeakerStatus = 0xD8,      // answers 0xFF on, 0x00 off
        kCmdInvertByte = 0xE0,         // + byte; answers ~byte
        kCmdVersion = 0xE1,            // answers major, minor
        kCmdWriteTest = 0xE4,          // + byte
        kCmdReadTest = 0xE8,           // answers the 0xE4 byte
        kCmdIrq8 = 0xF2,               // raise the 8-bit interrupt
        kCmdIrq16 = 0xF3,              // SB16: raise the 16-bit interrupt
    };

    // Power-on (and cold reset) time constant: 100 us, 10 kHz.
    static constexpr std::uint8_t kResetTimeConstant = 0x9C;

    // Timing (see the head of this file).  kStartupTime is Creative's
    // "typically about 100 us" from reset to 0xAA.
    static constexpr ns_t kAcceptTime = 10 * kMicrosecond;
    static constexpr ns_t kTickBusy = 4 * kMicrosecond;
    static constexpr ns_t kSb16BusyPeriod = 11500;
    static constexpr ns_t kSb16BusyPhase = 2875;
    static constexpr ns_t kStartupTime = 100 * kMicrosecond;
    // The shortest reset pulse the DSP takes (Creative's 3 us).
    static constexpr ns_t kResetPulse = 3 * kMicrosecond;
    // From the command byte of 0xF2 or 0xF3 to the interrupt on the DSP
    // 2.02's firmware, which pulses its request some instructions after it
    // has read the command (Options::irq_latency; the model raises it at
    // once unless asked).
    static constexpr ns_t kFirmwareIrqLatency = 10 * kMicrosecond;

    SbDsp(Model model, IrqLine& irq, DmaChannel& dma, AudioSink& sink, Options options = Options());

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;
    void advance(ns_t now) override;
    ns_t next_event() const override;
    // The next time the DSP can raise its interrupt if nothing is written
    // to it meanwhile: a running block's last sample tick (its bytes are
    // fetched whenever the DSP is brought up to date), a byte still to be
    // parsed (it may be 0xF2), or the next tick of a block whose DMA
    // request waits.
    ns_t next_interrupt() const;

    // --- inspection ---------------------------------------------------------
    Model model() const { return model_; }
    std::uint8_t version_major() const;
    std::uint8_t version_minor() const;
    // True where the speaker switch mutes the DAC (every model before the
    // SB16; the SB16 keeps the switch only as a flag that 0xD8 reports).
    bool speaker_mutes() const { return model_ != Model::sb16; }
    bool speaker_on() const { return speaker_on_; }
    std::uint8_t time_constant() const { return time_constant_; }
    std::uint32_t rate_hz() const { return 1000000u / (256u - time_constant_); }
    ns_t sample_period() const { return 1000 * static_cast<ns_t>(256 - time_constant_); }
    bool in_reset() const { return in_reset_; }
    bool starting() const { return starting_; }   // released, 0xAA not yet out
    // What bit 7 of the write-buffer status shows at time `t` (>= now).
    bool busy_at(ns_t t) const;
    std::uint64_t bytes_lost() const { return bytes_lost_; }      // written while busy
    // The first time after `t` at which busy_at() may change, or kNever.
    ns_t next_busy_change(ns_t t) const;
    // Reports the busy and speaker lines from now on (null: nobody).
    void set_monitor(LineMonitor* monitor) { monitor_ = monitor; }
    std::uint64_t busy_reads() const { return busy_reads_; }      // +0x0C reads showing busy
    bool in_block() const { return block_active_; }
    bool stalled() const { return block_active_ && stalled_; }
    bool paused() const { return paused_; }
    std::uint32_t bytes_left() const { return block_active_ ? block_left_ : 0; }
    bool irq_level() const { return irq8_latch_ || irq16_latch_; }
    bool irq8_pending() const { return irq8_latch_; }
    bool irq16_pending() const { return irq16_latch_; }
    std::uint8_t last_command() const { return command_; }   // last command byte taken
    // Bytes waiting for +0x0A: the one in the output latch and those the
    // firmware waits to put there.
    std::size_t output_pending() const { return (out_full_ ? 1 : 0) + waiting_count_; }
    std::uint64_t short_resets() const { return short_resets_; }   // pulses under kResetPulse
    std::uint64_t bytes_converted() const { return bytes_converted_; }
    std::uint64_t blocks_completed() const { return blocks_completed_; }
    std::uint64_t irqs_raised() const { return irqs_raised_; }    // rising edges of the line
    std::uint64_t bytes_written() const { return bytes_written_; }  // bytes taken at +0x0C
    std::uint64_t resets() const { return resets_; }

private:
    enum class Parse { command, arguments };

    std::uint16_t decode(std::uint16_t offset) const;
    void write_port(std::uint16_t offset, std::uint8_t value);
    void reset();
    void take_byte(std::uint8_t value);
    void execute();
    void put_output(std::uint8_t value);
    void set_time_constant(std::uint8_t tc);
    void raise_irq8();
    void raise_irq16();
    void update_line();
    std::uint8_t acknowledge(bool& latch, std::uint8_t low);
    void start_block(std::uint32_t length);
    void fetch(ns_t at);
    void play_byte(ns_t at, std::uint8_t byte);
    bool holds_in_stall() const;
    bool accepting_busy(ns_t t) const;   // the busy that loses (or latches) bytes
    ns_t next_firmware_step() const;     // reset taken, start-up done or the latched byte taken, or kNever
    void watch_busy(ns_t upto);          // monitor: busy changes up to `upto`
    void show_lines();                   // monitor: busy and speaker now

    const Model model_;
    IrqLine& irq_;
    DmaChannel& dma_;
    AudioSink& sink_;
    const Options options_;

    ns_t now_ = 0;

    // Reset pin.
    bool reset_pin_ = false;
    bool in_reset_ = false;      // the pin is held
    bool reset_taken_ = false;   // ... long enough: the processor is reset
    ns_t reset_at_ = 0;          // when it takes the reset
    bool starting_ = false;
    ns_t ready_at_ = 0;          // start-up ends (0xAA goes out)
    ns_t busy_until_ = 0;        // the last byte taken has been parsed
    bool latch_full_ = false;    // SB16: a byte written while busy
    std::uint8_t latch_ = 0;

    // Command parser.
    Parse parse_ = Parse::command;
    std::uint8_t command_ = 0;   // the last command byte taken
    std::uint8_t args_[3] = {};
    int args_needed_ = 0;
    int args_have_ = 0;

    // Output latch (what +0x0A gives), and the bytes of an answer the
    // firmware waits to put there.
    bool out_full_ = false;
    std::uint8_t out_latch_ = 0;
    std::uint8_t out_last_ = 0xFF;
    static constexpr std::size_t kWaitingSize = 4;
    std::uint8_t waiting_[kWaitingSize] = {};
    std::size_t waiting_count_ = 0;

    // Output state.
    bool speaker_on_ = false;
    std::uint8_t time_constant_ = kResetTimeConstant;
    std::uint16_t block_size_ = 0x7FF;   // 0x48 length - 1
    std::uint8_t test_byte_ = 0;

    // Single-cycle block in flight.
    bool block_active_ = false;
    bool stalled_ = false;
    bool paused_ = false;
    std::uint32_t block_left_ = 0;   // bytes still to fetch
    std::uint32_t queued_length_ = 0;   // DSP 2.xx: the next block's, 0 for none
    ns_t next_fetch_ = kNever;       // time of the next sample tick

    // Interrupt latches; the line is their OR.
    bool irq8_latch_ = false;
    bool irq16_latch_ = false;
    ns_t irq8_due_ = kNever;    // 0xF2 read, its interrupt not yet raised
    ns_t irq16_due_ = kNever;   // 0xF3
    bool line_ = false;

    std::uint64_t bytes_converted_ = 0;
    std::uint64_t blocks_completed_ = 0;
    std::uint64_t irqs_raised_ = 0;
    std::uint64_t bytes_written_ = 0;
    std::uint64_t resets_ = 0;
    std::uint64_t short_resets_ = 0;
    std::uint64_t bytes_lost_ = 0;
    std::uint64_t busy_reads_ = 0;

    LineMonitor* monitor_ = nullptr;
    ns_t watched_ = 0;         // busy changes reported up to here
    bool busy_shown_ = false;
    bool speaker_shown_ = false;
};

}  // namespace vpc
