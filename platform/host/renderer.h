// renderer.h - turns what the card did into 48 kHz stereo sound.
//
// The card's two sound sources are rebuilt on one timeline at the FM
// chip's own rate (49716 Hz):
//   - the DSP's 8-bit DAC: each converted byte is a level held until the
//     next one (a latch feeding the analog stage); a sample of the timeline
//     takes the average level over its interval, so a DAC edge lands at its
//     exact nanosecond.  A byte is held for its sample period and on until
//     the next one, but not more than a slack beyond its period: a stream
//     that stops (the end of playback, a lone byte such as detection's test
//     transfer) goes back to the midpoint rather than leaving an offset;
//   - the FM chip(s), synthesised by the Nuked OPL3 core, one OPL3 or
//     one/two OPL2 (the core with the NEW bit clear); register writes take
//     effect at the timeline sample of their virtual time.  A chip silent
//     for kFmSleepAfter in a row is not synthesised until its next write
//     (digital zero meanwhile).
// Both are scaled by the mixer's voice/FM/master gains, summed, and
// resampled to 48000 Hz by libsoxr, at 0.4 of the output's full scale
// each: both at full scale together, with the resampler's ringing, stay
// below it.
//
// Not thread-safe: one thread feeds it (the render thread in real time, the
// program itself in an offline render).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vpc.h"
#include "vpc_host.h"

namespace vpc::host {

constexpr std::uint32_t kFmRate = 49716;
constexpr std::uint32_t kOutputRate = 48000;

// Which FM chips a card carries.
enum class FmLayout { none, opl2, dual_opl2, opl3 };
FmLayout fm_layout(CardModel model);

// Receives the output: `frames` interleaved stereo 16-bit frames.
class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;
    virtual void frames(const std::int16_t* data, std::size_t count) = 0;
};

class Renderer {
public:
    // `low_latency`: the resampler hands out sound in small steps (about
    // 6 ms) rather than in its most efficient large blocks (about 16 ms):
    // for real time.  The filter is the same.
    // `low_latency` also lets a DAC byte stand a little longer when the next
    // one is late (see dac_slack_).
    Renderer(CardModel model, FrameConsumer& out, bool low_latency = false);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Whether the speaker switch mutes the DAC on this card.
    void set_speaker_mutes(bool mutes) { speaker_mutes_ = mutes; }

    // Events, in time order.  A time before what is already rendered (an
    // event that reached a real-time renderer late) takes effect now.
    void dac_sample(ns_t t, std::uint8_t value, bool speaker);
    void dac_rate(ns_t t, std::uint32_t hz);
    void fm_write(ns_t t, int chip, std::uint16_t reg, std::uint8_t value);
    void set_gains(ns_t t, const MixerGains& gains);

    // Renders the timeline up to `t`.
    void render_to(ns_t t);
    // Renders up to `t` and drains the resampler: the output is complete.
    // Nothing may follow.
    void finish(ns_t t);
    // Renders and drains everything up to `t`, then goes on from `t` as a
    // renderer just started would: the resampler empty, the DAC at its
    // midpoint.  The FM chips and the gains keep their state.
    void begin_at(ns_t t);

    // Virtual time rendered so far.
    ns_t position() const { return pos_; }
    // 48 kHz frames handed out so far.
    std::uint64_t frames_out() const { return frames_out_; }
    // Samples the FM core(s) synthesised so far (two for a timeline sample
    // of a Sound Blaster Pro's pair).
    std::uint64_t fm_samples() const { return fm_samples_; }

    // A chip found silent (see kFmSleepAfter) this many timeline samples
    // in a row is no longer synthesised.  Checked every kQuietCheck samples
    // (about 20 ms): the first check that finds it silent starts the count.
    static constexpr std::uint32_t kQuietCheck = 1024;
    static constexpr std::uint64_t kSleepAfter =
        std::uint64_t(kFmSleepAfter / kSecond) * kFmRate;

private:
    struct Chip;

    void advance(ns_t t);
    void emit_sample();
    // One sample of `chip` into `buf`; false (nothing made) while the chip
    // is untouched or asleep.
    bool synthesise(Chip& chip, std::int16_t* buf);
    void check_quiet();
    void flush_block(bool last);
    // Completes the timeline sample under way, if any time went into it.
    void close_sample();

    FrameConsumer& out_;
    FmLayout layout_;
    bool speaker_mutes_ = true;
    std::unique_ptr<Chip> chips_[2];
    int chip_count_ = 0;

    MixerGains gains_;
    // DAC: the level now held (-128..127, 0 while muted) and its area over
    // the current timeline sample.
    int dac_level_ = 0;
    std::int64_t dac_area_ = 0;
    // How long past its period a byte stays on the DAC when no other
    // follows: longer than the gap between two DMA blocks (the interrupt
    // handler starting the next one), short enough not to thump.  That gap
    // is a few microseconds of virtual time in deterministic time (one
    // period of slack), but the latency of a host signal in real time
    // (kRealTimeSlack).
    static constexpr ns_t kRealTimeSlack = 2 * kMillisecond;
    bool real_time_slack_ = false;
    ns_t dac_period_ = 100 * kMicrosecond;   // the DSP's power-on 10 kHz
    ns_t dac_hold_end_ = 0;

    std::uint64_t n_ = 0;   // timeline sample being built
    ns_t pos_ = 0;          // time accumulated into it so far
    // The sample's bounds in ns, stepped on without a division:
    // (n_ + 1) * 10^9 = next_boundary_ * kFmRate + next_remainder_.
    ns_t boundary_ = 0;
    ns_t next_boundary_ = 0;
    std::uint32_t next_remainder_ = 0;

    // Resampler and its blocks.
    void* soxr_ = nullptr;
    // Timeline samples handed to the resampler at a time: few in real time
    // (latency), many offline, where the FM core and the resampler then
    // take turns less often and each finds more of its data still in the
    // cache.  The sound is the same sample for sample.
    static constexpr std::size_t kRealTimeBlock = 128;
    static constexpr std::size_t kBlock = 2048;
    std::size_t block_ = kBlock;
    float in_[kBlock * 2];
    std::size_t in_count_ = 0;
    float out_f_[(kBlock + 64) * 2];
    std::int16_t out_i_[(kBlock + 64) * 2];
    std::uint64_t frames_out_ = 0;
    std::uint64_t fm_samples_ = 0;
    bool finished_ = false;
};

}  // namespace vpc::host
