// The project's sample sounds (sounds/): one rate, levels that mix, and
// made by their script.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "koru.h"
#include "wav_file.h"

namespace {

const char* const kSounds[] = {"boom.wav", "chirp.wav", "hat.wav", "ping.wav"};

std::string sounds_dir() { return std::string(KORU_SOURCE_DIR) + "/sounds/"; }

std::string file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

// zimpa mixes at the first sound's rate: with one rate for all, each plays
// at its pitch whichever comes first.  The four mixed never saturate,
// however they overlap: their peaks above and below the midpoint add up to
// what 8 bits hold.
TEST(SampleSounds, OneRateAndLevelsThatMixWithoutClipping) {
    UINT rate = 0;
    int above = 0, below = 0;
    for (const char* name : kSounds) {
        std::string path = sounds_dir() + name;
        SOUND snd{};
        snd.filename = path.data();
        BYTE* data = DSPload(&snd);
        ASSERT_NE(data, nullptr) << name;
        if (rate == 0) rate = snd.rate;
        EXPECT_EQ(snd.rate, rate) << name;
        int high = 0, low = 0;
        for (INT i = 0; i < snd.length; i++) {
            high = std::max(high, data[i] - 128);
            low = std::min(low, data[i] - 128);
        }
        EXPECT_GT(high, 10) << name << " is heard";
        above += high;
        below += low;
        std::free(data);
    }
    EXPECT_EQ(rate, 22050u);
    EXPECT_LE(above, 127);
    EXPECT_GE(below, -128);
}

// The files are what scripts/make-sounds.py makes, byte for byte.
TEST(SampleSounds, TheScriptMakesTheseFiles) {
    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    const std::string out = wavtest::test_dir();
    const std::string cmd = "python3 '" + std::string(KORU_SOURCE_DIR) + "/scripts/make-sounds.py' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char* name : kSounds)
        EXPECT_TRUE(file_bytes(out + "/" + name) == file_bytes(sounds_dir() + name))
            << name << " differs from what the script makes";
}
