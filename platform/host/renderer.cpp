// renderer.cpp - DAC and FM on one timeline, mixed and resampled.
#include "host/renderer.h"

#include <soxr.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <adplug/nukedopl.h>
}

namespace vpc::host {

namespace {
// The output's full scale holds the DAC and the FM chip(s) both at their
// own full scale, with the resampler's ringing on their edges (a full-scale
// square wave from the DAC rings to 1.25 of its level, a chip that clips
// to 1.1): what does not clip in a source does not clip in the output.
constexpr float kHeadroom = 0.4f;
}  // namespace

FmLayout fm_layout(CardModel model) {
    switch (model) {
    case CardModel::sb16:
    case CardModel::sbpro2: return FmLayout::opl3;
    case CardModel::sbpro: return FmLayout::dual_opl2;
    case CardModel::sb2:
    case CardModel::adlib: return FmLayout::opl2;
    case CardModel::none: break;
    }
    return FmLayout::none;
}

namespace {
// A timeline sample is 10^9 / kFmRate ns: sample n starts at
// floor(n * 10^9 / kFmRate), kept as a quotient and a remainder.
constexpr ns_t kSampleStep = kSecond / kFmRate;
constexpr std::uint32_t kSampleStepRemainder = std::uint32_t(kSecond % kFmRate);

// To the nearest integer in the current rounding mode, as lrint() does,
// without the call.
inline int round_to_int(float v) {
#if defined(__SSE__)
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    return int(std::lrint(v));
#endif
}
}  // namespace

// One FM chip: the OPL3 core, plus what an OPL2 does differently.
struct Renderer::Chip {
    opl3_chip core;
    bool opl2 = false;
    bool active = false;   // written at least once; an untouched chip is silent
    // OPL2: register 0x01 bit 5 (WSE) enables the waveform registers; while
    // it is clear every operator plays a sine.  The core always honours
    // 0xE0-0xF5, so it is given 0 there until WSE is set.
    bool wse = false;
    std::uint8_t waveform[0x16] = {};
    // OPL3: NEW (0x105 bit 0).  While it is clear the second address port
    // reaches bank 0, except for 0x105 itself.
    bool new_mode = false;
    // Timeline samples through which the chip has been found silent, and
    // whether it has been silent long enough not to be synthesised.
    std::uint64_t quiet = 0;
    bool asleep = false;

    explicit Chip(bool is_opl2) : opl2(is_opl2) { OPL3_Reset(&core, kFmRate); }

    // Every operator at full attenuation with no attack under way, keyed
    // on or not (rhythm drums included): an envelope only falls further
    // or stays there, so the chip sounds again only when a register is
    // written (a key-on, a new rate).  The core still hands out -1 or 0 for
    // each operator then (the negative half of a wave at full
    // attenuation), and its phase, vibrato, tremolo, noise and envelope
    // timers go on.
    bool silent() const {
        for (const opl3_slot& s : core.slot)
            if (s.eg_rout != 0x1FF || s.eg_gen == kAttack) return false;
        return true;
    }
    // The core's envelope state numbers: 0 off, 1 attack, 2 decay,
    // 3 sustain, 4 release.
    static constexpr Bit8u kAttack = 1;

    void write(std::uint16_t reg, std::uint8_t value) {
        active = true;
        // Synthesised again until a check finds it silent once more; the
        // count of silence goes on unless that check finds it sounding, so
        // writes that leave it silent put it back to sleep at once.
        asleep = false;
        if (opl2) {
            if (reg & 0x100) return;   // an OPL2 has one bank
            if (reg == 0x01) {
                const bool on = (value & 0x20) != 0;
                OPL3_WriteReg(&core, reg, value);
                if (on != wse) {
                    wse = on;
                    for (int i = 0; i < 0x16; ++i)
                        OPL3_WriteReg(&core, std::uint16_t(0xE0 + i), wse ? waveform[i] : 0);
                }
                return;
            }
            if (reg >= 0xE0 && reg <= 0xF5) {
                waveform[reg - 0xE0] = value;
                OPL3_WriteReg(&core, reg, wse ? value : 0);
                return;
            }
            OPL3_WriteReg(&core, reg, value);
            return;
        }
        if (reg == 0x105) new_mode = (value & 0x01) != 0;
        else if ((reg & 0x100) && !new_mode) reg &= 0xFF;
        OPL3_WriteReg(&core, reg, value);
    }
};

Renderer::Renderer(CardModel model, FrameConsumer& out, bool low_latency)
    : out_(out), layout_(fm_layout(model)), real_time_slack_(low_latency) {
    speaker_mutes_ = model != CardModel::sb16;
    switch (layout_) {
    case FmLayout::none: break;
    case FmLayout::opl2: chip_count_ = 1; break;
    case FmLayout::dual_opl2: chip_count_ = 2; break;
    case FmLayout::opl3: chip_count_ = 1; break;
    }
    for (int i = 0; i < chip_count_; ++i)
        chips_[i] = std::make_unique<Chip>(layout_ != FmLayout::opl3);

    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    if (low_latency) {
        block_ = kRealTimeBlock;
        runtime.log2_min_dft_size = 8;
        runtime.log2_large_dft_size = 8;
    }
    soxr_ = soxr_create(kFmRate, kOutputRate, 2, &error, &io, &quality, &runtime);
    if (!soxr_ || error) {
        std::fprintf(stderr, "koru: cannot create the resampler: %s\n", error ? error : "?");
        std::abort();
    }
    next_boundary_ = kSampleStep;
    next_remainder_ = kSampleStepRemainder;
}

Renderer::~Renderer() {
    if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
}

void Renderer::render_to(ns_t t) {
    if (finished_ || t <= pos_) return;
    if (dac_level_ != 0 && t > dac_hold_end_) {
        advance(dac_hold_end_);
        dac_level_ = 0;   // the stream has stopped: back to the midpoint
    }
    advance(t);
}

void Renderer::advance(ns_t t) {
    if (t <= pos_) return;
    while (next_boundary_ <= t) {
        dac_area_ += std::int64_t(dac_level_) * (next_boundary_ - pos_);
        pos_ = next_boundary_;
        emit_sample();
    }
    dac_area_ += std::int64_t(dac_level_) * (t - pos_);
    pos_ = t;
}

void Renderer::emit_sample() {
    const ns_t length = next_boundary_ - boundary_;
    const float dac = dac_area_ ? float(double(dac_area_) / double(length) / 128.0) : 0.0f;
    float fm_l = 0.0f, fm_r = 0.0f;
    Bit16s buf[2];
    switch (layout_) {
    case FmLayout::none: break;
    case FmLayout::opl2:
    case FmLayout::opl3:
        if (synthesise(*chips_[0], buf)) {
            fm_l = buf[0] / 32768.0f;
            fm_r = buf[1] / 32768.0f;
        }
        break;
    case FmLayout::dual_opl2:
        // The Sound Blaster Pro's pair: the first chip on the left channel,
        // the second on the right.
        if (synthesise(*chips_[0], buf)) fm_l = buf[0] / 32768.0f;
        if (synthesise(*chips_[1], buf)) fm_r = buf[1] / 32768.0f;
        break;
    }
    in_[in_count_ * 2] = (dac * gains_.voice[0] + fm_l * gains_.fm[0]) * gains_.master[0] * kHeadroom;
    in_[in_count_ * 2 + 1] = (dac * gains_.voice[1] + fm_r * gains_.fm[1]) * gains_.master[1] * kHeadroom;
    if (++in_count_ == block_) flush_block(false);

    if ((++n_ & (kQuietCheck - 1)) == 0) check_quiet();
    dac_area_ = 0;
    boundary_ = next_boundary_;
    next_boundary_ += kSampleStep;
    next_remainder_ += kSampleStepRemainder;
    if (next_remainder_ >= kFmRate) {
        next_remainder_ -= kFmRate;
        ++next_boundary_;
    }
}

bool Renderer::synthesise(Chip& chip, Bit16s* buf) {
    if (!chip.active || chip.asleep) return false;
    OPL3_Generate(&chip.core, buf);
    ++fm_samples_;
    return true;
}

void Renderer::check_quiet() {
    for (int i = 0; i < chip_count_; ++i) {
        Chip& c = *chips_[i];
        if (!c.active || c.asleep) continue;
        if (!c.silent()) {
            c.quiet = 0;
            continue;
        }
        c.quiet += kQuietCheck;
        if (c.quiet >= kSleepAfter) c.asleep = true;
    }
}

void Renderer::flush_block(bool last) {
    auto* s = static_cast<soxr_t>(soxr_);
    const std::size_t out_cap = sizeof(out_f_) / sizeof(out_f_[0]) / 2;
    std::size_t offset = 0;
    // Feed the block; then, at the end, drain what the filter still holds.
    for (bool draining = false;;) {
        std::size_t done_in = 0, done_out = 0;
        if (draining)
            soxr_process(s, nullptr, 0, nullptr, out_f_, out_cap, &done_out);
        else
            soxr_process(s, in_ + offset * 2, in_count_ - offset, &done_in, out_f_, out_cap,
                         &done_out);
        offset += done_in;
        for (std::size_t i = 0; i < done_out * 2; ++i) {
            const float v = std::clamp(out_f_[i], -1.0f, 1.0f) * 32767.0f;
            out_i_[i] = static_cast<std::int16_t>(round_to_int(v));
        }
        if (done_out) {
            out_.frames(out_i_, done_out);
            frames_out_ += done_out;
        }
        if (done_out == out_cap || (!draining && offset < in_count_)) continue;
        if (draining) {
            if (done_out == 0) break;
            continue;
        }
        if (!last) break;
        draining = true;
    }
    in_count_ = 0;
}

void Renderer::dac_sample(ns_t t, std::uint8_t value, bool speaker) {
    render_to(t);
    dac_level_ = (speaker || !speaker_mutes_) ? int(value) - 128 : 0;
    dac_hold_end_ =
        std::max(t, pos_) + dac_period_ + (real_time_slack_ ? kRealTimeSlack : dac_period_);
}

void Renderer::dac_rate(ns_t, std::uint32_t hz) {
    if (hz) dac_period_ = ns_t(1000000000) / hz;
}

void Renderer::fm_write(ns_t t, int chip, std::uint16_t reg, std::uint8_t value) {
    render_to(t);
    if (chip < 0 || chip >= chip_count_) return;
    chips_[chip]->write(reg, value);
}

void Renderer::set_gains(ns_t t, const MixerGains& gains) {
    render_to(t);
    gains_ = gains;
}

void Renderer::close_sample() {
    if (pos_ > boundary_) {
        dac_area_ += std::int64_t(dac_level_) * (next_boundary_ - pos_);
        pos_ = next_boundary_;
        emit_sample();
    }
}

void Renderer::finish(ns_t t) {
    if (finished_) return;
    render_to(t);
    close_sample();
    flush_block(true);
    finished_ = true;
}

void Renderer::begin_at(ns_t t) {
    if (finished_) return;
    render_to(t);
    close_sample();
    flush_block(true);
    soxr_clear(static_cast<soxr_t>(soxr_));
    dac_level_ = 0;
    dac_area_ = 0;
}

}  // namespace vpc::host
