// sb_dsp.cpp - Sound Blaster DSP: reset handshake, command parser, 8-bit
// single-cycle DMA output, interrupt latches.
#include "sb_dsp.h"

#include <algorithm>

namespace vpc {

namespace {

// Version answered to 0xE1, by model.
struct Version {
    std::uint8_t major, minor;
};
constexpr Version kVersions[] = {
    {2, 1},   // sb2
    {3, 0},   // sbpro
    {3, 2},   // sbpro2
    {4, 5},   // sb16
};

// Number of argument bytes that follow a command byte.  Commands this DSP
// does not carry out are still parsed with their argument count, so their
// arguments are not taken for commands.
int argument_count(SbDsp::Model model, std::uint8_t command) {
    switch (command) {
    case 0x10:   // direct DAC
    case 0x38:   // MIDI write
    case 0x40:   // time constant
    case 0xE0:   // invert byte
    case 0xE2:   // DMA identification
    case 0xE4:   // write test byte
        return 1;
    case 0x14: case 0x16: case 0x17:   // 8-bit / ADPCM single-cycle output
    case 0x24: case 0x2C:              // 8-bit input
    case 0x48:                         // block size
    case 0x74: case 0x75: case 0x76: case 0x77:   // ADPCM output
    case 0x80:                         // silence block
        return 2;
    case 0x41: case 0x42:   // SB16 rates
        return model == SbDsp::Model::sb16 ? 2 : 0;
    default:
        break;
    }
    // SB16 16-bit and 8-bit programmed I/O commands: mode, length lo, hi.
    if (model == SbDsp::Model::sb16 && command >= 0xB0 && command <= 0xCF) return 3;
    return 0;
}

constexpr std::uint8_t kStatusLowBitsOld = 0x2A;    // SB 2.0 / Pro undefined bits
constexpr std::uint8_t kStatusLowBitsSb16 = 0x7F;

}  // namespace

SbDsp::SbDsp(Model model, IrqLine& irq, DmaChannel& dma, AudioSink& sink, Options options)
    : model_(model), irq_(irq), dma_(dma), sink_(sink), options_(options) {}

std::uint8_t SbDsp::version_major() const {
    if (options_.version >= 0) return static_cast<std::uint8_t>(options_.version >> 8);
    return kVersions[static_cast<int>(model_)].major;
}

std::uint8_t SbDsp::version_minor() const {
    if (options_.version >= 0) return static_cast<std::uint8_t>(options_.version & 0xFF);
    return kVersions[static_cast<int>(model_)].minor;
}

std::uint16_t SbDsp::decode(std::uint16_t offset) const {
    // Before the SB16 the DSP ignores address bit 0.
    if (model_ != Model::sb16 && offset >= 0x06 && offset <= 0x0F) return offset & ~1u;
    return offset;
}

// Reports the changes of the busy line in (watched_, upto], walking from
// one possible change to the next.
void SbDsp::watch_busy(ns_t upto) {
    if (!monitor_) return;
    for (ns_t t = next_busy_change(watched_); t <= upto; t = next_busy_change(t)) {
        const bool b = busy_at(t);
        if (b != busy_shown_) monitor_->line(t, LineMonitor::dsp_busy, 0, busy_shown_ = b);
    }
    if (upto > watched_) watched_ = upto;
}

// After a change of state at now_: the lines as they are now.
void SbDsp::show_lines() {
    if (!monitor_) return;
    watch_busy(now_);
    const bool b = busy_at(now_);
    if (b != busy_shown_) monitor_->line(now_, LineMonitor::dsp_busy, 0, busy_shown_ = b);
    if (speaker_on_ != speaker_shown_) monitor_->line(now_, LineMonitor::dsp_speaker, 0, speaker_shown_ = speaker_on_);
}

ns_t SbDsp::next_busy_change(ns_t t) const {
    if (options_.stuck_busy || in_reset_) return kNever;
    ns_t n = kNever;
    auto consider = [&](ns_t c) {
        if (c > t && c < n) n = c;
    };
    consider(busy_until_);
    if (starting_) consider(ready_at_);
    if (model_ != Model::sb16 && block_active_ && !paused_) {
        const ns_t tick = next_fetch_ - sample_period();
        consider(tick + kTickBusy);
        consider(next_fetch_);
    }
    if (model_ == Model::sb16) {
        const ns_t start = t - t % kSb16BusyPeriod;
        consider(start + kSb16BusyPhase);
        consider(start + kSb16BusyPeriod);
    }
    return n;
}

std::uint8_t SbDsp::read(std::uint16_t offset) {
    const std::uint8_t low = model_ == Model::sb16 ? kStatusLowBitsSb16 : kStatusLowBitsOld;
    switch (decode(offset)) {
    case kReadDataPort:
        if (out_full_) {
            out_last_ = out_latch_;
            out_full_ = false;
            if (waiting_count_ > 0) {
                // The firmware was waiting for the latch to empty: its next
                // byte goes in, and it carries on.
                out_latch_ = waiting_[0];
                out_full_ = true;
                for (std::size_t i = 1; i < waiting_count_; ++i) waiting_[i - 1] = waiting_[i];
                --waiting_count_;
                if (waiting_count_ == 0 && busy_until_ < now_) busy_until_ = now_;
                show_lines();
            }
        }
        return out_last_;
    case kWritePort:
        if (!busy_at(now_)) return low;
        ++busy_reads_;
        return low | kStatusBit;
    case kReadStatusPort:
        return acknowledge(irq8_latch_, low);
    case kAck16Port:   // only reached on the SB16
        return acknowledge(irq16_latch_, low);
    default:
        return 0xFF;
    }
}

// A read of +0x0E or +0x0F: the read-buffer status, and the port's
// interrupt latch cleared.
std::uint8_t SbDsp::acknowledge(bool& latch, std::uint8_t low) {
    const std::uint8_t status = low | (out_full_ ? kStatusBit : 0);
    if (latch) {
        latch = false;
        update_line();
    }
    return status;
}

void SbDsp::write(std::uint16_t offset, std::uint8_t value) {
    watch_busy(now_);
    write_port(offset, value);
    show_lines();
}

void SbDsp::write_port(std::uint16_t offset, std::uint8_t value) {
    switch (decode(offset)) {
    case kResetPort: {
        const bool pin = (value & 1) != 0;
        if (pin && !reset_pin_) {
            // The processor takes the reset only once the pin has been
            // held for kResetPulse (advance()).
            in_reset_ = true;
            reset_taken_ = false;
            reset_at_ = now_ + kResetPulse;
        } else if (!pin && reset_pin_) {
            in_reset_ = false;
            if (reset_taken_) {
                // Release: the firmware boots and announces itself when ready.
                starting_ = true;
                ready_at_ = now_ + kStartupTime;
            } else {
                ++short_resets_;   // too short a pulse: the DSP never saw it
            }
        }
        reset_pin_ = pin;
        break;
    }
    case kWritePort:
        if (in_reset_ || starting_) {
            ++bytes_lost_;   // the firmware is not running: nothing reads the latch
            break;
        }
        if (holds_in_stall()) {
            // The DSP 2.xx waits for its DMA byte in the sample tick, and
            // the byte comes through the same latch as commands: this one
            // is played.
            ++bytes_written_;
            dma_.request(now_, false);
            play_byte(now_, value);
            break;
        }
        if (accepting_busy(now_) && !options_.stuck_busy) {
            if (model_ == Model::sb16 && !latch_full_) {
                latch_full_ = true;   // taken when the busy time ends
                latch_ = value;
            } else {
                ++bytes_lost_;
            }
            break;
        }
        ++bytes_written_;
        busy_until_ = now_ + kAcceptTime;
        take_byte(value);
        break;
    default:
        break;
    }
}

// Cold start: everything back to power-on, the interrupt latches cleared
// (the line drops) and any block stopped.  The output latch keeps a byte
// the host has not read; answers still queued behind it are dropped.
void SbDsp::reset() {
    ++resets_;
    parse_ = Parse::command;
    args_needed_ = args_have_ = 0;
    waiting_count_ = 0;
    latch_full_ = false;
    busy_until_ = 0;
    speaker_on_ = false;
    if (time_constant_ != kResetTimeConstant) set_time_constant(kResetTimeConstant);
    block_size_ = 0x7FF;
    if (block_active_ && stalled_) dma_.request(now_, false);   // the DSP stops asking
    block_active_ = false;
    stalled_ = false;
    paused_ = false;
    block_left_ = 0;
    queued_length_ = 0;
    next_fetch_ = kNever;
    irq8_latch_ = irq16_latch_ = false;
    irq8_due_ = irq16_due_ = kNever;
    update_line();
}

void SbDsp::take_byte(std::uint8_t value) {
    if (parse_ == Parse::command) {
        command_ = value;
        args_needed_ = argument_count(model_, value);
        args_have_ = 0;
        if (args_needed_ == 0) {
            execute();
        } else {
            parse_ = Parse::arguments;
        }
        return;
    }
    args_[args_have_++] = value;
    if (args_have_ == args_needed_) {
        parse_ = Parse::command;
        execute();
    }
}

void SbDsp::execute() {
    switch (command_) {
    case kCmdDirectDac:
        ++bytes_converted_;
        sink_.dac_sample(now_, args_[0], speaker_on_);
        break;
    case kCmdDma8Single:
        start_block(static_cast<std::uint32_t>(args_[0] | (args_[1] << 8)) + 1);
        break;
    case kCmdTimeConstant:
        set_time_constant(args_[0]);
        break;
    case kCmdOutputRate:
    case kCmdInputRate: {
        // SB16 rate in Hz, high byte first.  Kept as the nearest time
        // constant, which is what the 8-bit output path of this model runs on.
        const std::uint32_t hz = static_cast<std::uint32_t>((args_[0] << 8) | args_[1]);
        if (hz > 0) {
            std::uint32_t period_us = (1000000u + hz / 2) / hz;
            if (period_us < 1) period_us = 1;
            if (period_us > 256) period_us = 256;
            set_time_constant(static_cast<std::uint8_t>(256 - period_us));
        }
        break;
    }
    case kCmdBlockSize:
        block_size_ = static_cast<std::uint16_t>(args_[0] | (args_[1] << 8));
        break;
    case kCmdPauseDma8:
        paused_ = true;
        break;
    case kCmdResumeDma8:
        if (paused_) {
            paused_ = false;
            // The sample timer starts again: its next tick is one period away.
            if (block_active_ && next_fetch_ < now_) next_fetch_ = now_ + sample_period();
        }
        break;
    case kCmdSpeakerOn:
        speaker_on_ = true;   // the SB16 only records it (see speaker_mutes())
        break;
    case kCmdSpeakerOff:
        speaker_on_ = false;
        break;
    case kCmdSpeakerStatus:
        put_output(speaker_on_ ? 0xFF : 0x00);
        break;
    case kCmdInvertByte:
        put_output(static_cast<std::uint8_t>(~args_[0]));
        break;
    case kCmdVersion:
        if (!options_.no_version) {
            put_output(version_major());
            put_output(version_minor());
        }
        break;
    case kCmdWriteTest:
        test_byte_ = args_[0];
        break;
    case kCmdReadTest:
        put_output(test_byte_);
        break;
    case kCmdIrq8:
        if (options_.irq_latency > 0)
            irq8_due_ = now_ + options_.irq_latency;
        else
            raise_irq8();
        break;
    case kCmdIrq16:
        if (model_ != Model::sb16) break;
        if (options_.irq_latency > 0)
            irq16_due_ = now_ + options_.irq_latency;
        else
            raise_irq16();
        break;
    default:
        break;   // not carried out by this model
    }
}

// One byte for +0x0A.  With the latch still full the firmware waits for
// the host to read it before it puts this one in (and takes no byte
// meanwhile).
void SbDsp::put_output(std::uint8_t value) {
    if (!out_full_) {
        out_latch_ = value;
        out_full_ = true;
    } else if (waiting_count_ < kWaitingSize) {
        waiting_[waiting_count_++] = value;
    }
}

void SbDsp::set_time_constant(std::uint8_t tc) {
    time_constant_ = tc;
    sink_.dac_rate(now_, rate_hz());
}

void SbDsp::raise_irq8() {
    irq8_latch_ = true;
    update_line();
}

void SbDsp::raise_irq16() {
    irq16_latch_ = true;
    update_line();
}

void SbDsp::update_line() {
    const bool level = irq8_latch_ || irq16_latch_;
    if (level == line_) return;   // a request while the latch is set is absorbed
    line_ = level;
    if (level) ++irqs_raised_;
    irq_.set(level);
}

// 0x14.  Before the SB16 the command starts the free-running sample
// timer, so the first byte is asked for at its first tick, one period
// later; the SB16 fills its FIFO at once.  On the DSP 2.xx a 0x14 during a
// block only gives the length of the next one, which follows the current
// block with no gap; the later models start the new block afresh.
void SbDsp::start_block(std::uint32_t length) {
    if (length == 1 && options_.skip_one_byte_blocks) return;
    if (block_active_ && model_ == Model::sb2) {
        queued_length_ = length;
        return;
    }
    if (block_active_ && stalled_) dma_.request(now_, false);
    block_active_ = true;
    stalled_ = false;
    block_left_ = length;
    next_fetch_ = model_ == Model::sb16 ? now_ : now_ + sample_period();
    if (!paused_) advance(now_);
}

// One sample tick at time `at`: ask the channel for a byte.
void SbDsp::fetch(ns_t at) {
    std::uint8_t byte = 0;
    bool terminal = false;
    if (!dma_.transfer(at, byte, terminal)) {
        if (!stalled_) dma_.request(at, true);   // the request waits, DREQ up
        stalled_ = true;   // ask again at the next tick
        return;
    }
    play_byte(at, byte);
}

// The sample of the current tick, to the DAC; the block's end.
void SbDsp::play_byte(ns_t at, std::uint8_t byte) {
    stalled_ = false;
    ++bytes_converted_;
    sink_.dac_sample(at, byte, speaker_on_);
    if (--block_left_ == 0) {
        ++blocks_completed_;
        if (queued_length_ > 0) {
            block_left_ = queued_length_;   // the next tick goes on with it
            queued_length_ = 0;
        } else {
            block_active_ = false;
            next_fetch_ = kNever;
        }
        raise_irq8();
    }
}

// The DSP 2.xx in a stalled sample tick: it waits for its byte with busy
// up and reads no command.
bool SbDsp::holds_in_stall() const {
    return model_ == Model::sb2 && block_active_ && stalled_ && !paused_;
}

// The busy that concerns a byte written at `t`: reset and start-up, the
// parse of the previous byte, and (before the SB16) the firmware's sample
// tick while a block runs.
bool SbDsp::accepting_busy(ns_t t) const {
    if (in_reset_ || starting_ || t < busy_until_ || latch_full_ || waiting_count_ > 0) return true;
    if (model_ != Model::sb16 && block_active_ && !paused_) {
        const ns_t tick = next_fetch_ - sample_period();   // the last sample tick
        if (t >= tick && t < tick + kTickBusy) return true;
    }
    return false;
}

bool SbDsp::busy_at(ns_t t) const {
    if (options_.stuck_busy || accepting_busy(t) || holds_in_stall()) return true;
    return model_ == Model::sb16 && t % kSb16BusyPeriod < kSb16BusyPhase;
}

void SbDsp::advance(ns_t now) {
    if (now > now_) now_ = now;
    for (;;) {
        // The next of: the reset taking hold, start-up done, the SB16's
        // latched byte taken, a sample tick.
        ns_t at = kNever;
        int what = 0;
        if (in_reset_ && !reset_taken_ && reset_at_ < at) at = reset_at_, what = 4;
        if (starting_ && ready_at_ < at) at = ready_at_, what = 1;
        if (latch_full_ && waiting_count_ == 0 && busy_until_ < at) at = busy_until_, what = 2;
        if (block_active_ && !paused_ && next_fetch_ < at) at = next_fetch_, what = 3;
        if (irq8_due_ < at) at = irq8_due_, what = 5;
        if (irq16_due_ < at) at = irq16_due_, what = 6;
        if (at > now_) break;
        watch_busy(at - 1);
        if (what == 4) {
            const ns_t keep = now_;
            now_ = at;
            reset_taken_ = true;
            reset();
            now_ = keep;
        } else if (what == 1) {
            starting_ = false;
            put_output(kResetAnswer);
        } else if (what == 2) {
            const ns_t keep = now_;
            now_ = at;   // the byte is taken when the parse of the last one ends
            latch_full_ = false;
            ++bytes_written_;
            busy_until_ = at + kAcceptTime;
            take_byte(latch_);
            now_ = keep;
        } else if (what == 5 || what == 6) {
            const ns_t keep = now_;
            now_ = at;
            if (what == 5) {
                irq8_due_ = kNever;
                raise_irq8();
            } else {
                irq16_due_ = kNever;
                raise_irq16();
            }
            now_ = keep;
        } else {
            next_fetch_ += sample_period();
            fetch(at);
        }
        if (monitor_) {
            const ns_t keep = now_;
            now_ = at;
            show_lines();
            now_ = keep;
        }
    }
    watch_busy(now_);
}

ns_t SbDsp::next_firmware_step() const {
    ns_t n = std::min(irq8_due_, irq16_due_);
    if (in_reset_ && !reset_taken_ && reset_at_ < n) n = reset_at_;
    if (starting_ && ready_at_ < n) n = ready_at_;
    if (latch_full_ && waiting_count_ == 0 && busy_until_ < n) n = busy_until_;
    return n;
}

ns_t SbDsp::next_interrupt() const {
    ns_t n = next_firmware_step();
    if (block_active_ && !paused_) {
        const ns_t end = stalled_ || block_left_ == 0
                             ? next_fetch_
                             : next_fetch_ + static_cast<ns_t>(block_left_ - 1) * sample_period();
        if (end < n) n = end;
    }
    return n;
}

ns_t SbDsp::next_event() const {
    const ns_t n = next_firmware_step();
    return block_active_ && !paused_ && next_fetch_ < n ? next_fetch_ : n;
}

}  // namespace vpc
