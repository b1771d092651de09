// sb_mixer.cpp - CT1345 / CT1745 mixer registers.
#include "sb_mixer.h"

#include <cmath>

#include "sb_dsp.h"

namespace vpc {

namespace {

// Pro volume registers: left 7-5, right 3-1 stored; bits 4 and 0 read as 1.
constexpr std::uint8_t kProVolumeBits = 0xEE;
constexpr std::uint8_t kProForcedOnes = 0x11;
// Stored bits of the Pro settings registers.
constexpr std::uint8_t kProMicBits = 0x06;      // 0x0A
constexpr std::uint8_t kProInputBits = 0x2E;    // 0x0C: source 2-1, corner 3, filter off 5
constexpr std::uint8_t kProOutputBits = 0x22;   // 0x0E: stereo 1, filter off 5

// CT1745 registers 0x30..0x47: the bits each one stores (the others read 0).
constexpr std::uint8_t kSb16Bits[0x48 - 0x30] = {
    0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8,   // 0x30-0x37 levels
    0xF8, 0xF8, 0xF8,                                 // 0x38-0x3A line, mic
    0xC0,                                             // 0x3B PC speaker
    0x1F,                                             // 0x3C output switches
    0x7F, 0x7F,                                       // 0x3D-0x3E input switches
    0xC0, 0xC0, 0xC0, 0xC0,                           // 0x3F-0x42 gains
    0x01,                                             // 0x43 AGC
    0xF0, 0xF0, 0xF0, 0xF0,                           // 0x44-0x47 treble, bass
};

// CT1745 power-on values of 0x30..0x47: master, voice and FM at 24
// (-14 dB), CD, line, mic and speaker at 0; line, CD and mic switched on;
// tone controls at the middle.
constexpr std::uint8_t kSb16Defaults[0x48 - 0x30] = {
    0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0x00, 0x00,
    0x00, 0x00, 0x00,
    0x00,
    0x1F,
    0x15, 0x0B,
    0x00, 0x00, 0x00, 0x00,
    0x00,
    0x80, 0x80, 0x80, 0x80,
};

// The volume registers of the Pro and, on the CT1745, the left register of
// the pair each one shows; in the order of SbMixer::Source.
struct CompatPair {
    std::uint8_t pro, left;
};
constexpr CompatPair kCompat[] = {
    {SbMixer::kRegMaster, SbMixer::kRegMasterL},
    {SbMixer::kRegVoice, SbMixer::kRegVoiceL},
    {SbMixer::kRegFm, SbMixer::kRegFmL},
    {SbMixer::kRegCd, SbMixer::kRegCdL},
    {SbMixer::kRegLine, SbMixer::kRegLineL},
};

// Indices at which a CT1600 shows register 0x0E.
constexpr std::uint8_t kProOutputMirrors[] = {0x00, 0x01, 0x0F, 0x10, 0x11, 0x1E, 0x1F};

const CompatPair* compat(std::uint8_t index) {
    for (const CompatPair& c : kCompat)
        if (c.pro == index) return &c;
    return nullptr;
}

bool is_pro_volume(std::uint8_t index) { return compat(index) != nullptr; }

}  // namespace

SbMixer::SbMixer(Model model, AudioSink& sink, Resources resources)
    : model_(model), sink_(sink), resources_(resources) {
    reset_registers();
}

void SbMixer::reset_registers() {
    for (std::uint8_t& r : regs_) r = 0;
    if (model_ == Model::pro) {
        // CT1345: master, voice and FM at level 4 of 7, CD and line at 0.
        regs_[kRegMaster] = 0x88;
        regs_[kRegVoice] = 0x88;
        regs_[kRegFm] = 0x88;
    } else {
        for (int i = 0; i < 0x48 - 0x30; ++i) regs_[0x30 + i] = kSb16Defaults[i];
    }
}

std::uint8_t SbMixer::read(std::uint16_t offset) {
    if (offset == kIndexPort) return index_;
    if (offset == kDataPort) return reg(index_);
    return 0xFF;
}

void SbMixer::write(std::uint16_t offset, std::uint8_t value) {
    if (offset == kIndexPort) {
        index_ = value;
    } else if (offset == kDataPort) {
        write_register(index_, value);
        ++writes_;
        sink_.mixer_changed(now_);
    }
}

void SbMixer::advance(ns_t now) {
    if (now > now_) now_ = now;
}

void SbMixer::write_register(std::uint8_t index, std::uint8_t value) {
    if (index == kRegReset) {
        reset_registers();
        return;
    }
    // Settings registers, the same on both models.
    switch (index) {
    case kRegInput:
        regs_[index] = value & kProInputBits;
        return;
    case kRegOutput:
        regs_[index] = value & kProOutputBits;
        return;
    default:
        break;
    }
    if (model_ == Model::pro) {
        if (is_pro_volume(index)) regs_[index] = value & kProVolumeBits;
        else if (index == kRegMic) regs_[index] = value & kProMicBits;
        return;
    }
    // CT1745.
    if (const CompatPair* c = compat(index)) {
        regs_[c->left] = static_cast<std::uint8_t>((value & 0xF0) | 0x08);
        regs_[c->left + 1] = static_cast<std::uint8_t>(((value & 0x0F) << 4) | 0x08);
        return;
    }
    if (index == kRegMic) {
        // 2-bit Pro level onto the 5-bit mic level (the low bits half way).
        const std::uint8_t level = (value >> 1) & 0x03;
        regs_[kRegMic16] = static_cast<std::uint8_t>(((level << 3) | 0x04) << 3);
        return;
    }
    if (index >= 0x30 && index < 0x48) regs_[index] = value & kSb16Bits[index - 0x30];
    // 0x80/0x81 are jumper settings here; 0x82 is read-only.
}

std::uint8_t SbMixer::reg(std::uint8_t index) const {
    if (model_ == Model::pro) {
        if (is_pro_volume(index) || index == kRegMic || index == kRegInput || index == kRegOutput)
            return regs_[index] | kProForcedOnes;
        for (std::uint8_t m : kProOutputMirrors)
            if (m == index) return regs_[kRegOutput] | kProForcedOnes;
        return 0xFF;
    }
    if (const CompatPair* c = compat(index))
        return static_cast<std::uint8_t>((regs_[c->left] & 0xF0) | (regs_[c->left + 1] >> 4));
    switch (index) {
    case kRegMic:
        return static_cast<std::uint8_t>(kProForcedOnes | ((regs_[kRegMic16] >> 5) & kProMicBits));
    case kRegInput:
    case kRegOutput:
        return regs_[index] | kProForcedOnes;
    case kRegIrqSelect:
        switch (resources_.irq) {
        case 2: case 9: return 0x01;
        case 5: return 0x02;
        case 7: return 0x04;
        case 10: return 0x08;
        default: return 0x00;
        }
    case kRegDmaSelect:
        return resources_.dma >= 0 && resources_.dma <= 3 ? static_cast<std::uint8_t>(1u << resources_.dma) : 0;
    case kRegIrqStatus:
        return static_cast<std::uint8_t>(0x20 | (dsp_ && dsp_->irq8_pending() ? 0x01 : 0) |
                                         (dsp_ && dsp_->irq16_pending() ? 0x02 : 0));
    default:
        break;
    }
    if (index >= 0x30 && index < 0x48) return regs_[index];
    return 0xFF;
}

int SbMixer::level(Source source, Side side) const {
    const CompatPair& regs = kCompat[static_cast<int>(source)];
    if (model_ == Model::pro) {
        const std::uint8_t v = regs_[regs.pro];
        const int three = side == Side::left ? (v >> 5) & 7 : (v >> 1) & 7;
        return (three << 2) | 3;
    }
    return regs_[regs.left + (side == Side::right ? 1 : 0)] >> 3;
}

float SbMixer::gain_db(Source source, Side side) const {
    return static_cast<float>(2 * (level(source, side) - 31));
}

float SbMixer::gain(Source source, Side side) const {
    const int l = level(source, side);
    if (l == 0) return 0.0f;
    return std::pow(10.0f, gain_db(source, side) / 20.0f);
}

bool SbMixer::stereo() const {
    return model_ == Model::pro && (regs_[kRegOutput] & kOutputStereo) != 0;
}

}  // namespace vpc
