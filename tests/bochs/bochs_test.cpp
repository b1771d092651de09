// The programs on Bochs's PC (the bare-metal kernels) against the same
// programs on the virtual PC: the detection report, the sound's length
// and level (Bochs's capture is its mixer's, resampled: the DSP's bytes
// cannot be recovered from it), the FM register writes of a song, the exit
// status, and the machine left as the BIOS left it.  Outcomes are
// compared, never durations.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/other_machines.h"

namespace {

namespace fs = std::filesystem;
using machines::Outcome;
using machines::on_vpc;
using machines::report;
using wavtest::Bytes;

const std::string kSource = KORU_SOURCE_DIR;
const char kMachineAsFound[] =
    "run-on-bochs.sh: machine as found: every vector and both masks as the BIOS left them";

std::string tmp(const std::string& name) { return machines::tmp("koru-bochs-", name); }

Outcome on_bochs(const std::string& dir, const std::string& options, const std::string& program) {
    return machines::shell(dir, kSource + "/scripts/run-on-bochs.sh --timeout 120 --build " KORU_BAREMETAL_DIR " " +
                                    options + " -- " + program);
}

// ---- Detection ----

// Each card in KORU_CARD's syntax, given to both machines as written.
class Detection : public ::testing::TestWithParam<const char*> {};

TEST_P(Detection, ReportIsTheVirtualPcs) {
    const std::string sounds = kSource + "/sounds";
    const Outcome b = on_bochs(sounds, std::string("--card '") + GetParam() + "' --keys x", "zimpa -v ping.wav");
    const Outcome v = on_vpc(sounds, std::string("KORU_CARD='") + GetParam() + "'", "zimpa -v ping.wav");
    EXPECT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_EQ(report(b.out), report(v.out)) << b.out;
    EXPECT_NE(b.out.find(kMachineAsFound), std::string::npos) << b.out;
}

INSTANTIATE_TEST_SUITE_P(Cards, Detection,
                         ::testing::Values("sb16",
                                           // the IRQ and both DMA channels set through the mixer
                                           "sb16 irq=7 dma=3", "sb16 irq=10 dma=0",
                                           // the BLASTER form
                                           "A220 I5 D3 H6 T6"),
                         [](const auto& info) { return machines::card_test_name(info.param); });

// What Bochs's SB16 cannot be is refused, with the reason, before Bochs
// starts.
TEST(CardSyntax, WhatBochsHasNotIsRefused) {
    const struct {
        const char* card;
        const char* message;
    } cases[] = {
        {"sbpro", "run-on-bochs.sh: Bochs has no model of the sbpro"},
        {"adlib", "run-on-bochs.sh: Bochs has no model of the adlib"},
        {"sb16 port=240", "run-on-bochs.sh: Bochs's SB16 is at port 220 only"},
        {"sb16 irq=3", "run-on-bochs.sh: an SB16 takes IRQ 2, 5, 7 or 10"},
        {"sb16 irq=2", "run-on-bochs.sh: Bochs's SB16 on IRQ 2"},
    };
    for (const auto& c : cases) {
        const Outcome b = on_bochs(kSource + "/sounds", std::string("--card '") + c.card + "'", "zimpa -v ping.wav");
        EXPECT_EQ(b.status, 2) << c.card << ": " << b.out;
        EXPECT_NE(b.out.find(c.message), std::string::npos) << c.card << ": " << b.out;
    }
}

// ---- Sound ----

// The sound in Bochs's capture (44100 Hz stereo, left channel): where it
// is above the noise, and its peak past its first 20 ms (the capture
// starts with a click of Bochs's own as its DAC leaves 0).
struct Heard {
    double seconds = 0;
    int peak = 0;
};

Heard heard(const std::string& path) {
    const hosttest::Wav w = hosttest::read_wav(path);
    Heard h;
    if (!w.valid || w.channels != 2 || w.bits != 16 || w.rate != 44100) return h;
    constexpr int kNoise = 300;
    size_t first = w.frames(), last = 0;
    for (size_t i = 0; i < w.frames(); i++) {
        if (std::abs((int)w.s16(i, 0)) > kNoise) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) return h;
    h.seconds = double(last - first) / 44100;
    for (size_t i = first + 44100 / 50; i <= last; i++) h.peak = std::max(h.peak, std::abs((int)w.s16(i, 0)));
    return h;
}

// The byte stream's peak as a 16-bit level: (u - 128) * 256.
int stream_peak(const Bytes& b) {
    int p = 0;
    for (std::uint8_t u : b) p = std::max(p, std::abs(int(u) - 128) * 256);
    return p;
}

class Sound : public ::testing::TestWithParam<const char*> {};

// The key starts the sounds; with no more keys after it, zimpa ends once
// they have played.  Bochs's capture loses the last tenth of a second or
// so (what its mixer still holds when Bochs quits), and Bochs's SB16 asks
// for a block's first byte only a 512-byte chunk of its DMA timer after
// the command (23 ms at 22222 Hz), a gap at every block: the sound heard
// lasts at least two thirds of the stream and at most the
// stream and such a gap a block, and its peak is the stream's within a
// sixth (the resampler's).
TEST_P(Sound, LengthAndLevelAreTheVirtualPcs) {
    const std::string sounds = kSource + "/sounds", wav = tmp("out.wav");
    const Outcome b = on_bochs(sounds, "--wav " + wav + " --keys x", std::string("zimpa ") + GetParam());
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_NE(b.out.find(kMachineAsFound), std::string::npos) << b.out;
    const Heard h = heard(wav);
    fs::remove(wav);
    const Bytes want = machines::vpc_zimpa_stream(sounds, GetParam());
    ASSERT_GT(want.size(), machines::kHalf);
    const double want_s = double(want.size()) / machines::kDspRate;
    EXPECT_GE(h.seconds, want_s * 2 / 3) << "heard " << h.seconds << " s of " << want_s;
    const double gaps = double(want.size() / machines::kHalf + 1) * 512 / machines::kDspRate;
    EXPECT_LE(h.seconds, want_s + gaps + 0.01) << "heard " << h.seconds << " s of " << want_s;
    const int peak = stream_peak(want);
    EXPECT_GE(h.peak, peak * 5 / 6) << "peak " << h.peak << " against " << peak;
    EXPECT_LE(h.peak, peak * 7 / 6) << "peak " << h.peak << " against " << peak;
}

INSTANTIATE_TEST_SUITE_P(Sounds, Sound, ::testing::Values("ping.wav", "boom.wav chirp.wav hat.wav ping.wav"),
                         [](const auto& info) { return std::string(info.index == 0 ? "One" : "FourMixed"); });

// ---- FM music ----

// A song of two beats (one second): format 0, 96 ticks a quarter at 120
// beats a minute, a program change and notes on two channels, the drums'
// channel 10 too.  Short, since the trace comes back over a serial line
// that Bochs runs at its real rate, 115200 baud: a 30 s song's would take
// minutes.
Bytes short_song() {
    Bytes t = {0x00, 0xC0, 0x10, 0x00, 0xC1, 0x30};
    const int notes[] = {60, 67};
    for (int n : notes) {
        const Bytes on = {0x00, 0x90, std::uint8_t(n), 0x60, 0x00, 0x91, std::uint8_t(n - 12), 0x50,
                          0x00, 0x99, 36, 0x70};
        const Bytes off = {0x60, 0x80, std::uint8_t(n), 0x00, 0x00, 0x81, std::uint8_t(n - 12), 0x00,
                           0x00, 0x89, 36, 0x00};
        t.insert(t.end(), on.begin(), on.end());
        t.insert(t.end(), off.begin(), off.end());
    }
    const Bytes end = {0x00, 0xFF, 0x2F, 0x00};
    t.insert(t.end(), end.begin(), end.end());
    Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int s = 24; s >= 0; s -= 8) f.push_back(std::uint8_t(t.size() >> s));
    f.insert(f.end(), t.begin(), t.end());
    return f;
}

TEST(Music, MidiplayWritesWhatTheVirtualPcWrites) {
    const std::string dir = tmp("song");
    fs::create_directories(dir);
    const Bytes song = short_song();
    FILE* f = fopen((dir + "/short.mid").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(song.data(), 1, song.size(), f), song.size());
    ASSERT_EQ(fclose(f), 0);
    const std::string btrace = dir + "/b.txt", vtrace = dir + "/v.txt", vwav = dir + "/v.wav";
    const Outcome b = on_bochs(dir, "--trace " + btrace, "midiplay short.mid");
    const Outcome v = on_vpc(dir, "KORU_CARD=sb16 KORU_TRACE=" + vtrace, "midiplay -w " + vwav + " short.mid");
    ASSERT_EQ(b.status, 0) << b.out;
    ASSERT_EQ(v.status, 0) << v.out;
    EXPECT_NE(b.out.find(kMachineAsFound), std::string::npos) << b.out;
    const auto a = machines::fm_writes(machines::read_trace(btrace)),
               w = machines::fm_writes(machines::read_trace(vtrace));
    ASSERT_GT(w.size(), 50u);
    EXPECT_EQ(a, w);
    fs::remove_all(dir);
}

// ---- Exit status ----

// A file that does not load: status 1 and the same message on both.
TEST(Status, AFileThatDoesNotLoadIsStatusOne) {
    const std::string sounds = kSource + "/sounds";
    const Outcome b = on_bochs(sounds, "", "zimpa ping.wav nothere.wav");
    const Outcome v = on_vpc(sounds, "", "zimpa ping.wav nothere.wav");
    EXPECT_EQ(b.status, 1) << b.out;
    EXPECT_EQ(v.status, 1) << v.out;
    const std::string message = "zimpa: Error: Unable to load sound file 'nothere.wav'";
    EXPECT_NE(b.out.find(message), std::string::npos) << b.out;
    EXPECT_NE(v.out.find(message), std::string::npos) << v.out;
}

}  // namespace
