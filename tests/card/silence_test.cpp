// The card silenced at the program's end: the exit hook card detection
// gives the platform, run as every end of a program runs it (the virtual
// PC's power-off, the DOS extender's and the kernel's exit), in the
// middle of a sound and of a song.
#include <unistd.h>

#include "card_globals.h"

namespace {

using cardtest::card;
using cardtest::CardTest;
using vpc::CardModel;

class ExitHook : public CardTest {};

// Keys on at either bank of any chip.
int keys_on()
{
    int n = 0;
    for (int chip = 0; chip < 2; chip++) {
        if (vpc::opl(chip) == nullptr)
            continue;
        for (int bank = 0; bank < 2; bank++)
            for (int ch = 0; ch < 9; ch++)
                if (vpc::opl(chip)->reg(bank, std::uint8_t(0xB0 + ch)) & 0x20)
                    n++;
    }
    return n;
}

TEST_F(ExitHook, SilencesTheCardInTheMiddleOfASoundAndASong)
{
    // A note held for 960 ticks at 96 a quarter note, 120 a minute: 5 s.
    const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                   'M', 'T', 'r', 'k', 0, 0, 0, 15,
                                   0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x60, 0x87, 0x40, 0x80, 0x3C, 0x00,
                                   0xFF, 0x2F, 0x00};
    const std::string song = std::string(KORU_BINARY_DIR) + "/tests/koru-silence-" + std::to_string(getpid()) + ".mid";
    {
        FILE* f = fopen(song.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes, 1, sizeof bytes, f);
        fclose(f);
    }
    static BYTE samples[22050 * 4];
    for (size_t i = 0; i < sizeof samples; i++)
        samples[i] = BYTE(128 + (i % 40) - 20);
    for (CardModel model : {CardModel::sb16, CardModel::sbpro, CardModel::sb2, CardModel::adlib}) {
        power(card(model));
        const int gate = inp(0x61) & 3;   // the speaker's gate and data bits
        EXPECT_EQ(vpc::exit_hook(), nullptr) << model_name(model) << ": a hook before detection";
        ASSERT_NE(SndCardType(), 0) << model_name(model);
        ASSERT_NE(vpc::exit_hook(), nullptr) << model_name(model) << ": no hook after detection";
        const bool dsp = model != CardModel::adlib;
        SOUND s = {};
        s.data = samples;
        s.length = sizeof samples;
        s.rate = 22050;
        if (dsp) {
            ASSERT_GE(DSPplay(&s, -1), 0) << model_name(model);
        }
        MIDI* m = MIDI_Load(song.c_str());
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(MIDI_Play(m, 1), 1) << model_name(model);
        vpc::run_for(300 * vpc::kMillisecond);
        ASSERT_GT(keys_on(), 0) << model_name(model) << ": the note does not sound";
        if (dsp) {
            ASSERT_EQ(DSPplaying(), 1) << model_name(model);
        }

        ASSERT_EQ(inp(0x61) & 1, 1) << model_name(model) << ": channel 2's clock is not running";

        // As a program's end runs it: interrupts off, the handlers still
        // installed.
        _disable();
        vpc::exit_hook()();
        EXPECT_EQ(inp(0x61) & 3, gate) << model_name(model) << ": the speaker's gate not given back";
        const std::size_t dac = vpc::dac_bytes().size();
        vpc::run_for(300 * vpc::kMillisecond);
        EXPECT_EQ(keys_on(), 0) << model_name(model) << ": an FM key still on";
        for (int chip = 0; chip < 2; chip++) {
            if (vpc::opl(chip) != nullptr) {
                EXPECT_EQ(vpc::opl(chip)->reg(0, 0xBD) & 0x3F, 0) << model_name(model) << ": a drum still on";
            }
        }
        if (dsp) {
            EXPECT_TRUE(vpc::dma(1).masked) << model_name(model) << ": the DMA channel runs on";
            EXPECT_FALSE(vpc::dsp()->speaker_on()) << model_name(model) << ": the speaker is on";
            EXPECT_EQ(vpc::dac_bytes().size(), dac) << model_name(model) << ": the DSP went on playing";
        }
        _enable();
        MIDI_Stop();
        MIDI_Free(m);
        if (dsp)
            DSPcleanup();
    }
    unlink(song.c_str());
}

}  // namespace
