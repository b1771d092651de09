// sb_mixer.h - the mixer chip of the Sound Blaster Pro (CT1345) and 16 (CT1745).
//
// Ports, relative to the mixer's base (card base + 4):
//   +0  W  register index (a read gives the index back)
//   +1  RW register data
//
// CT1345 (Pro, Pro 2), volume registers hold left in bits 7-5 and right in
// bits 3-1; bits 4 and 0 are not stored and read as 1:
//   0x00 reset (any value)         0x22 master
//   0x04 voice (DAC)               0x26 FM
//   0x0A mic, bits 2-1             0x28 CD
//   0x0C input: bits 2-1 source, bit 3 filter corner, bit 5 filter off
//   0x0E output: bit 1 stereo, bit 5 output filter off
//   0x2E line
// The settings registers 0x0A, 0x0C and 0x0E keep only their defined bits
// and also read bits 4 and 0 as 1.  0x0E shows through at 0x0F, 0x1E,
// 0x1F, 0x00, 0x01, 0x10 and 0x11 (as on a CT1600 board).  Other indices read
// 0xFF.
//
// CT1745 (16): 5-bit levels in bits 7-3 of 0x30..0x3A, bits 2-0 read 0;
//   0x30/31 master L/R  0x32/33 voice L/R  0x34/35 FM L/R  0x36/37 CD L/R
//   0x38/39 line L/R    0x3A mic           0x3B PC speaker (7-6)
//   0x3C output switches (4-0)             0x3D/3E input switches L/R (6-0)
//   0x3F-0x42 input/output gain L/R (7-6)  0x43 mic AGC (bit 0)
//   0x44/45 treble L/R (7-4)               0x46/47 bass L/R (7-4)
//   0x80 IRQ select, 0x81 DMA select (read-only here: jumpers of the
//   board), 0x82 IRQ status: bit 0 8-bit request, bit 1 16-bit request of
//   the DSP given to connect_dsp(), bit 5 the DSP 4.05 revision
// The Pro registers 0x04, 0x22, 0x26, 0x28 and 0x2E are views of the
// 5-bit pairs: writing nibble n stores the 5-bit value (n << 1) | 1, reading
// gives the top four bits of each.  0x0A maps its 2-bit level onto 0x3A.
// 0x0C and 0x0E are kept as on the Pro (read-back only: the 16 takes
// stereo from its DSP commands and has no such filters).  Other indices
// read 0xFF.
//
// Every data write reports AudioSink::mixer_changed with the time of the
// last advance().
#pragma once

#include <cstdint>

#include "device.h"

namespace vpc {

class SbDsp;

// What registers 0x80/0x81 of the SB16 mixer report.
struct SbMixerResources {
    int irq = 5;   // 2 (wired as 9), 5, 7 or 10
    int dma = 1;   // 0, 1 or 3
};

class SbMixer : public PortDevice {
public:
    enum class Model { pro, sb16 };

    using Resources = SbMixerResources;

    static constexpr std::uint16_t kIndexPort = 0;
    static constexpr std::uint16_t kDataPort = 1;

    // Register numbers.
    enum Register : std::uint8_t {
        kRegReset = 0x00,
        kRegVoice = 0x04,
        kRegMic = 0x0A,
        kRegInput = 0x0C,
        kRegOutput = 0x0E,
        kRegMaster = 0x22,
        kRegFm = 0x26,
        kRegCd = 0x28,
        kRegLine = 0x2E,
        // CT1745
        kRegMasterL = 0x30, kRegMasterR = 0x31,
        kRegVoiceL = 0x32, kRegVoiceR = 0x33,
        kRegFmL = 0x34, kRegFmR = 0x35,
        kRegCdL = 0x36, kRegCdR = 0x37,
        kRegLineL = 0x38, kRegLineR = 0x39,
        kRegMic16 = 0x3A,
        kRegPcSpeaker = 0x3B,
        kRegOutputSwitches = 0x3C,
        kRegInputLeft = 0x3D, kRegInputRight = 0x3E,
        kRegInputGainL = 0x3F, kRegInputGainR = 0x40,
        kRegOutputGainL = 0x41, kRegOutputGainR = 0x42,
        kRegAgc = 0x43,
        kRegTrebleL = 0x44, kRegTrebleR = 0x45,
        kRegBassL = 0x46, kRegBassR = 0x47,
        kRegIrqSelect = 0x80,
        kRegDmaSelect = 0x81,
        kRegIrqStatus = 0x82,
    };

    static constexpr std::uint8_t kOutputStereo = 0x02;   // 0x0E bit 1 (Pro)

    enum class Source { master, voice, fm, cd, line };
    enum class Side { left, right };

    SbMixer(Model model, AudioSink& sink, Resources resources = Resources());

    std::uint8_t read(std::uint16_t offset) override;
    void write(std::uint16_t offset, std::uint8_t value) override;
    void advance(ns_t now) override;

    // The DSP whose interrupt requests register 0x82 of the 16 shows (may
    // be null: none pending).
    void connect_dsp(const SbDsp* dsp) { dsp_ = dsp; }

    // --- inspection ---------------------------------------------------------
    Model model() const { return model_; }
    // A register as the data port reads it.
    std::uint8_t reg(std::uint8_t index) const;
    std::uint8_t index() const { return index_; }
    // Level of a source as the 5-bit scale of the CT1745 (0..31); the Pro's
    // 3-bit levels map to (level << 2) | 3.
    int level(Source source, Side side) const;
    // The same as attenuation in dB (2 dB per step, 31 = 0 dB, 0 = -62 dB),
    // and as a linear amplitude factor 0..1 (level 0 gives 0: silence).
    // The SB16's output gain and tone registers are not included.
    float gain_db(Source source, Side side) const;
    float gain(Source source, Side side) const;
    // Pro stereo output bit (0x0E bit 1); always false on the 16, which
    // ignores it.
    bool stereo() const;
    std::uint64_t writes() const { return writes_; }

private:
    void reset_registers();
    void write_register(std::uint8_t index, std::uint8_t value);

    const Model model_;
    AudioSink& sink_;
    const Resources resources_;
    const SbDsp* dsp_ = nullptr;
    ns_t now_ = 0;
    std::uint8_t index_ = 0;
    std::uint8_t regs_[256] = {};   // stored bits, by register number
    std::uint64_t writes_ = 0;
};

}  // namespace vpc
