// The programs on QEMU's PC (the bare-metal kernels) against the same
// programs on the virtual PC: the detection report, the exact digital
// stream, the FM register writes, and the machine left as the BIOS left
// it.  Outcomes are compared, never durations.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/other_machines.h"

namespace {

namespace fs = std::filesystem;
using machines::kDspRate;
using machines::kHalf;
using machines::Outcome;
using machines::on_vpc;
using machines::report;
using machines::without_silent_start;
using wavtest::Bytes;
using wavtest::cat;
using wavtest::mix;

// QEMU drops what its audio buffer still holds when the voice of the
// last block stops: a capture lacks at most this much of its end.
constexpr size_t kQemuTail = 1024;

const std::string kSource = KORU_SOURCE_DIR;
const char kMachineAsFound[] =
    "run-on-qemu.sh: machine as found: every vector and both masks as the BIOS left them";

std::string tmp(const std::string& name) { return machines::tmp("koru-qemu-", name); }

Outcome on_qemu(const std::string& dir, const std::string& options, const std::string& program) {
    return machines::shell(dir, kSource + "/scripts/run-on-qemu.sh --build " KORU_BAREMETAL_DIR " " + options + " -- " + program);
}

// The 8-bit stream in QEMU's capture at the DSP's own rate: the left
// channel's s16 // 256 + 127.
Bytes qemu_stream(const std::string& path) {
    const hosttest::Wav w = hosttest::read_wav(path);
    Bytes b;
    if (!w.valid || w.channels != 2 || w.bits != 16) return b;
    for (size_t i = 0; i < w.frames(); i++) {
        int s = w.s16(i, 0);
        int q = s >= 0 ? s / 256 : -((-s + 255) / 256);
        b.push_back(std::uint8_t(q + 127));
    }
    return b;
}

// ---- Detection ----

// Each card in KORU_CARD's syntax, given to both machines as written.
class Detection : public ::testing::TestWithParam<const char*> {};

TEST_P(Detection, ReportIsTheVirtualPcs) {
    const std::string sounds = kSource + "/sounds";
    const Outcome q = on_qemu(sounds, std::string("--card '") + GetParam() + "'", "zimpa -v ping.wav");
    const Outcome v = on_vpc(sounds, std::string("KORU_CARD='") + GetParam() + "'", "zimpa -v ping.wav");
    EXPECT_EQ(q.status, 0) << q.out;
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_EQ(report(q.out), report(v.out)) << q.out;
    EXPECT_NE(q.out.find(kMachineAsFound), std::string::npos) << q.out;
}

INSTANTIATE_TEST_SUITE_P(Cards, Detection,
                         ::testing::Values("sb16", "sb16 port=240 irq=7 dma=3", "sb16 port=260 irq=10 dma=0",
                                           // the bus's IRQ 2, which an AT wires to IRQ 9 on the slave
                                           "sb16 irq=2",
                                           // QEMU's sb16 answering as DSP 2.01
                                           "sb2", "adlib",
                                           // the BLASTER form
                                           "A240 I10 D3 H5 T6"),
                         [](const auto& info) { return machines::card_test_name(info.param); });

// QEMU has no Sound Blaster Pro: the runner says so instead of running
// another card.
TEST(CardSyntax, ProModelsAreRefused) {
    for (const char* card : {"sbpro", "sbpro2 port=240"}) {
        const Outcome q = on_qemu(kSource + "/sounds", std::string("--card '") + card + "'", "zimpa -v ping.wav");
        EXPECT_EQ(q.status, 2) << q.out;
        EXPECT_NE(q.out.find("run-on-qemu.sh: QEMU has no model of the sbpro"), std::string::npos) << q.out;
    }
}

// ---- Digital stream ----

// zimpa on QEMU with `files` in `dir` and the key script: the 8-bit
// stream recovered from the capture.
Bytes qemu_zimpa_stream(const std::string& dir, const std::string& files, const std::string& keys,
                        const std::string& card = "sb16") {
    const std::string qwav = tmp("q.wav");
    const Outcome q = on_qemu(dir, "--card '" + card + "' --wav " + qwav + " --wav-rate " + std::to_string(kDspRate) + " --keys '" + keys + "'",
                          "zimpa " + files);
    EXPECT_EQ(q.status, 0) << q.out;
    EXPECT_NE(q.out.find(kMachineAsFound), std::string::npos) << q.out;
    Bytes got = without_silent_start(qemu_stream(qwav));
    fs::remove(qwav);
    return got;
}

// `got` is `want` up to QEMU's lost tail.
void expect_stream(const Bytes& got, const Bytes& want) {
    ASSERT_GT(want.size(), kHalf);
    ASSERT_LE(got.size(), want.size());
    EXPECT_GE(got.size() + kQemuTail, want.size()) << "capture of " << got.size() << " of " << want.size() << " bytes";
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()))
        << "capture of " << got.size() << " bytes differs from the stream of " << want.size();
}

struct StreamCase {
    const char* card;    // --card
    const char* files;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << '"' << c.card << "\" " << c.files; }

std::string stream_name(const ::testing::TestParamInfo<StreamCase>& info) {
    static const char* const names[] = {"One", "FourMixed", "TwoOnIrq10", "TwoOnIrq2AsIrq9"};
    return names[info.index];
}

class Stream : public ::testing::TestWithParam<StreamCase> {};

// The key starts the sounds; with no more keys after it, zimpa ends once
// they have played.
// The stream does not depend on where the card is: the virtual PC plays
// the files on its default card.
TEST_P(Stream, IsTheVirtualPcsByteForByte) {
    const std::string sounds = kSource + "/sounds";
    const Bytes got = qemu_zimpa_stream(sounds, GetParam().files, "x", GetParam().card);
    const Bytes want = machines::vpc_zimpa_stream(sounds, GetParam().files);
    expect_stream(got, want);
}

INSTANTIATE_TEST_SUITE_P(Sounds, Stream,
                         ::testing::Values(StreamCase{"sb16", "ping.wav"},
                                           StreamCase{"sb16", "boom.wav chirp.wav hat.wav ping.wav"},
                                           // IRQ 10: the slave 8259 and the real-mode stub
                                           StreamCase{"sb16 port=240 irq=10 dma=3", "boom.wav hat.wav"},
                                           // IRQ 2, which an AT wires to IRQ 9
                                           StreamCase{"sb16 irq=2", "hat.wav ping.wav"}),
                         stream_name);

// Sound files of their own, in a folder of their own.
class Keys : public machines::SoundFolder {
protected:
    Keys() : SoundFolder("koru-qemu-") {}
};

// '1' while two sounds play starts the first again on a free channel:
// the stream is the mix of what was playing up to the block where the key
// took effect, then the new mix, with no byte lost or repeated.  A sound
// started while a block is queued joins at the block after it, so where
// the second sound and the restart join depends on when the machine's
// interrupts came (QEMU's come early): the test finds those blocks.
TEST_F(Keys, RestartJoinsAtABlockBoundary) {
    const Bytes a = machines::ramp(20000, 3, 20), b = machines::ramp(14000, 5, 30);
    write("a.wav", a);
    write("b.wav", b);
    const Bytes got = qemu_zimpa_stream(dir_, "a.wav b.wav", "x wait:200 1");
    std::string found;
    for (size_t j = 0; j <= 2 && found.empty(); j++) {
        for (size_t k = j + 1; k * kHalf < a.size() + b.size() && found.empty(); k++) {
            const Bytes want = mix({a, cat({Bytes(j * kHalf, 128), b}), cat({Bytes(k * kHalf, 128), a})});
            if (got.size() <= want.size() && got.size() + kQemuTail >= want.size() &&
                std::equal(got.begin(), got.end(), want.begin()))
                found = "b at block " + std::to_string(j) + ", a again at block " + std::to_string(k);
        }
    }
    EXPECT_FALSE(found.empty()) << "the capture of " << got.size() << " bytes is no such mix";
}

// ESC while a long sound plays: what is heard is the sound's beginning,
// up to the program's end, which silences the card (QEMU's capture may
// lose its last bytes, so where in a block it stopped does not show), far
// from the sound's end.
TEST_F(Keys, EscStopsTheSoundWhereItIs) {
    const Bytes a = machines::ramp(22050 * 4, 7, 25);
    write("long.wav", a);
    const Bytes got = qemu_zimpa_stream(dir_, "long.wav", "x wait:500 ESC");
    ASSERT_GE(got.size(), kHalf);
    EXPECT_LT(got.size() + 4 * kHalf, a.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), a.begin()));
}

// ---- No coprocessor ----

// The runner's PC has no coprocessor (-cpu qemu32,-fpu) and the kernel
// sets CR0.EM, so any x87 instruction stops the machine ("device not
// available", status 125): a sound and a song play through, with every
// interrupt's entry and exit, and zimpa prints its elapsed seconds.
TEST(NoCoprocessor, ProgramsRunWithoutOne) {
    const std::string sounds = kSource + "/sounds";
    const Outcome z = on_qemu(sounds, "--keys 'x'", "zimpa ping.wav");
    EXPECT_EQ(z.status, 0) << z.out;
    EXPECT_NE(z.out.find("Elapsed time :  "), std::string::npos) << z.out;
    const Outcome m = on_qemu(kSource + "/tests/package", "--card adlib", "midiplay two-notes.mid");
    EXPECT_EQ(m.status, 0) << m.out;
    for (const Outcome* o : {&z, &m})
        EXPECT_EQ(o->out.find("CPU exception"), std::string::npos) << o->out;
}

// ---- Every end of a program silences the card ----

// A divide error 300 ms into a held note on the AdLib (quiet song ...
// fault): the registers, status 125, and the card silent from the fault
// on: the kernel lets QEMU's audio run on for 200 ms before it ends, and
// the note does not sound in them.
TEST_F(Keys, CpuExceptionDuringASongLeavesTheCardSilent) {
    const std::string song = dir_ + "/long.mid";
    const Bytes bytes = machines::one_note_song(3, 100000, 300);
    FILE* f = fopen(song.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    const std::string wav = tmp("fault.wav");
    const Outcome q = on_qemu(dir_, "--card adlib --wav " + wav, "quiet song long.mid fault");
    EXPECT_EQ(q.status, 125) << q.out;
    EXPECT_NE(q.out.find("CPU exception 0x00 (divide error)"), std::string::npos) << q.out;
    const machines::Loudness l = machines::loudness(wav);
    fs::remove(wav);
    EXPECT_GE(l.first, 0) << "nothing sounded";
    EXPECT_LT(l.last, l.length - 0.15) << "the note sounded on after the fault (last sound at " << l.last << " s of "
                                       << l.length << ")";
}

// ---- FM music ----

TEST(Music, MidiplayOnAdlibWritesWhatTheVirtualPcWrites) {
    const std::string songs = kSource + "/songs";
    const std::string qtrace = tmp("q.txt"), vtrace = tmp("v.txt"), qwav = tmp("fm.wav"), vwav = tmp("vfm.wav");
    const Outcome q = on_qemu(songs, "--card adlib --wav " + qwav + " --trace " + qtrace,
                          "midiplay koru-theme.mid");
    const Outcome v = on_vpc(songs, "KORU_CARD=adlib KORU_TRACE=" + vtrace, "midiplay -w " + vwav + " koru-theme.mid");
    ASSERT_EQ(q.status, 0) << q.out;
    ASSERT_EQ(v.status, 0) << v.out;
    EXPECT_NE(q.out.find("finished"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find(kMachineAsFound), std::string::npos) << q.out;
    const auto a = machines::fm_writes(machines::read_trace(qtrace)),
               b = machines::fm_writes(machines::read_trace(vtrace));
    ASSERT_GT(b.size(), 100u);
    EXPECT_EQ(a, b);
    // The song is heard: QEMU's FM output is not silent.
    const hosttest::Wav w = hosttest::read_wav(qwav);
    ASSERT_TRUE(w.valid) << w.why;
    int peak = 0;
    for (size_t i = 0; i < w.frames(); i++) peak = std::max(peak, std::abs((int)w.s16(i, 0)));
    EXPECT_GT(peak, 1000);
    for (const auto& f : {qtrace, vtrace, qwav, vwav}) fs::remove(f);
}

// ---- A slow PC ----

// The busy song on the AdLib of a machine of about a million instructions
// a second (--icount 10): the timer's interrupts cannot keep up, and
// midiplay says at its end how much time was lost, the time by which the
// capture sounds longer than at full speed, where it keeps up and says
// nothing of the kind.
TEST(SlowPc, MidiplaySaysHowMuchTimeWasLost) {
    const std::string dir = tmp("busy");
    fs::create_directories(dir);
    const Bytes song = machines::busy_song();
    FILE* f = fopen((dir + "/busy.mid").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(song.data(), 1, song.size(), f);
    fclose(f);
    double heard_for[2] = {0, 0};   // from the first note to the end of the last one's release
    machines::LostLine said[2];
    const int shift[2] = {10, 0};
    for (int i = 0; i < 2; i++) {
        const std::string wav = tmp("busy.wav");
        const Outcome q = on_qemu(dir, "--card adlib --wav " + wav + " --icount " + std::to_string(shift[i]),
                                  "midiplay busy.mid");
        EXPECT_EQ(q.status, 0) << q.out;
        said[i] = machines::lost_line(q.out, "midiplay");
        const machines::Loudness heard = machines::loudness(wav, 1000);
        fs::remove(wav);
        ASSERT_GE(heard.first, 0) << "icount " << shift[i] << ": the capture is silent";
        heard_for[i] = heard.last - heard.first;
    }
    fs::remove_all(dir);
    EXPECT_EQ(said[1].breaks, -1) << "at full speed";
    EXPECT_NEAR(heard_for[1], 6.0, 0.5) << "at full speed";
    ASSERT_GT(said[0].breaks, 0) << "at --icount 10";
    const double longer = heard_for[0] - heard_for[1];
    EXPECT_GT(longer, 0.5) << "the song played only " << longer << " s longer";
    EXPECT_NEAR(said[0].seconds, longer, 0.15);
}

}  // namespace
