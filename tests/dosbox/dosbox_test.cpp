// The programs as DOS executables in DOSBox 0.74 against the same
// programs on the virtual PC: the detection report for each of DOSBox's
// card models, the exact digital stream, ketril's listing, the FM
// register writes interrupt by interrupt, and the machine left as DOS
// left it.  Outcomes are compared, never durations.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/corpus_dir.h"
#include "support/other_machines.h"

namespace {

namespace fs = std::filesystem;
using machines::kDspRate;
using machines::kHalf;
using machines::Outcome;
using machines::on_vpc;
using machines::report;
using machines::without_cr_lf;
using machines::without_silent_start;
using wavtest::Bytes;
using wavtest::cat;
using wavtest::mix;

const std::string kSource = KORU_SOURCE_DIR;
const std::string kDos = KORU_DOS_DIR;

std::string tmp(const std::string& name) { return machines::tmp("koru-dosbox-", name); }

// "machine as found after PROGRAM" from the runner.
std::string as_found(const std::string& program) {
    return "run-on-dosbox.sh: machine as found after " + program +
           ": every vector, both masks, the timer's period, the BIOS tick and free XMS as it found them, nothing in service";
}

// The DOS program NAME of the DOS build; the test skips without it.
#define NEED_DOS_PROGRAM(name)                                                      \
    do {                                                                            \
        if (kDos.empty() || !fs::exists(kDos + "/" + (name)))                       \
            GTEST_SKIP() << "no DOS build of " << (name) << " (platform/dos)";      \
    } while (0)

// An output without zimpa's spinner ("\r|\r/..."), for the messages.
std::string readable(const std::string& out) {
    std::string r;
    for (size_t i = 0; i < out.size(); i++) {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] != '\0' && std::strchr("|/-\\", out[i + 1])) {
            i++;
            continue;
        }
        r += out[i];
    }
    return r;
}

// run-on-dosbox.sh in `dir` with `options`; `programs` names the DOS
// build's programs by their file names (ZIMPA.EXE ...).  The output with
// CR-LF as LF and without the spinner.
Outcome on_dosbox(const std::string& dir, const std::string& options, const std::string& programs) {
    Outcome r = machines::shell(dir, kSource + "/scripts/run-on-dosbox.sh --timeout 100 " + options + " -- " +
                                         programs);
    r.out = readable(without_cr_lf(r.out));
    return r;
}

std::string dos(const std::string& program) { return kDos + "/" + program; }

// The DOS memory managers and DPMI hosts (JEMM386, JEMMEX, HDPMI32 and
// their check programs in bin/): the environment's KORU_DOS_HOSTS_DIR,
// else a shared/dos-hosts folder beside the checkout.  Tests that need
// them skip where they are absent.
std::string dos_hosts_dir() {
    if (const char* env = std::getenv("KORU_DOS_HOSTS_DIR"); env && *env) return env;
    return kSource + "/../shared/dos-hosts";
}

// The 8-bit stream in DOSBox's capture at the DSP's own rate: each left
// sample is (u - 128) * 256 give or take the resampler's 4, so u is the
// sample rounded to 256.
Bytes dosbox_stream(const std::string& path) {
    const hosttest::Wav w = hosttest::read_wav(path);
    Bytes b;
    if (!w.valid || w.channels != 2 || w.bits != 16 || w.rate != kDspRate) return b;
    for (size_t i = 0; i < w.frames(); i++) {
        const int u = ((w.s16(i, 0) + 128) >> 8) + 128;
        b.push_back(std::uint8_t(std::clamp(u, 0, 255)));
    }
    return b;
}

// Detection's one-byte DMA probe, where the card sounds it (the SB16's
// speaker command does not mute the DAC), stands alone before a silence:
// the stream starts after it.
Bytes without_probe(Bytes b) {
    if (b.size() > 17 && std::all_of(b.begin() + 1, b.begin() + 17, [](std::uint8_t u) { return u == 128; }))
        b = without_silent_start(Bytes(b.begin() + 1, b.end()));
    return b;
}

// After the last block the DSP is idle again: 128 to the capture's end.
Bytes without_idle_end(Bytes b) {
    while (!b.empty() && b.back() == 128) b.pop_back();
    return b;
}

// The base port of a card in KORU_CARD's syntax.
unsigned card_base(const std::string& card) {
    const size_t at = card.find("port=");
    return at == std::string::npos ? 0x220 : (unsigned)std::stoul(card.substr(at + 5), nullptr, 16);
}

// ---- The runner's check of the machine ----

// A program that leaves a vector, a mask, the timer, an interrupt in
// service (the BIOS tick stopped) and XMS taken is told apart, line by
// line, and its status comes back.
TEST(MachineCheck, FindsWhatAProgramLeftChanged) {
    const Outcome r = on_dosbox(fs::temp_directory_path().string(), "", KORU_LEAVES_COM);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("run-on-dosbox.sh: machine changed by LEAVES.COM:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  now vector 60 5678:1234\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  now timer 0 period 4096\n"), std::string::npos) << r.out;
    for (const char* line : {"  was in service 20=00 A0=00\n", "  now in service 20=01 A0=00\n",
                             "  was bios tick moves\n", "  now bios tick stopped\n", "  was xms free ",
                             "  now xms free "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    const size_t was = r.out.find("  was masks 21="), now = r.out.find("  now masks 21=");
    ASSERT_NE(was, std::string::npos) << r.out;
    ASSERT_NE(now, std::string::npos) << r.out;
    const int before = std::stoi(r.out.substr(was + 15, 2), nullptr, 16);
    const int after = std::stoi(r.out.substr(now + 15, 2), nullptr, 16);
    EXPECT_EQ(after, before | 0x02) << r.out;
}

// ---- The card ----

struct RefusedCard {
    const char* card;
    const char* why;   // in the one-line message
};

void PrintTo(const RefusedCard& c, std::ostream* os) { *os << '"' << c.card << '"'; }

class CardSyntax : public ::testing::TestWithParam<RefusedCard> {};

// A card KORU_CARD would refuse is refused before DOSBox starts, with
// status 2 and the reason.
TEST_P(CardSyntax, RefusedAsKoruCardRefusesIt) {
    const Outcome r = on_dosbox(fs::temp_directory_path().string(), std::string("--card '") + GetParam().card + "'",
                                KORU_LEAVES_COM);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(std::string("run-on-dosbox.sh: ") + GetParam().why), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("LEAVES.COM"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cards, CardSyntax,
                         ::testing::Values(RefusedCard{"sb1", "unknown card model \"sb1\""},
                                           // IRQ 2 is written irq=2, on every machine
                                           RefusedCard{"sb16 irq=9", "bad irq \"9\""},
                                           RefusedCard{"sbpro port=200", "bad port \"200\""},
                                           RefusedCard{"sb2 dma=1 dma=3", "dma= is given twice"},
                                           RefusedCard{"adlib irq=5", "\"irq=5\" does not apply to adlib"},
                                           RefusedCard{"A220 I9 D1 T6", "bad BLASTER field I \"9\" (IRQ 2 is I2)"},
                                           RefusedCard{"A220 I5 D1 T1", "T1 (Sound Blaster 1.0/1.5) has no model"}),
                         [](const auto& info) { return machines::card_test_name(info.param.card); });

// ---- Detection ----

// Each card in KORU_CARD's syntax, given to both machines as written.
class Detection : public ::testing::TestWithParam<const char*> {};

TEST_P(Detection, ReportIsTheVirtualPcs) {
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    const std::string sounds = kSource + "/sounds";
    const std::string card = GetParam();
    const Outcome d = on_dosbox(sounds, "--card '" + card + "'", dos("ZIMPA.EXE") + " -v ping.wav");
    const Outcome v = on_vpc(sounds, "KORU_CARD='" + card + "'", "zimpa -v ping.wav");
    EXPECT_EQ(d.status, v.status) << d.out;
    EXPECT_EQ(report(d.out), report(v.out)) << d.out << "\non the virtual PC:\n" << readable(v.out);
    EXPECT_NE(d.out.find(as_found("ZIMPA.EXE")), std::string::npos) << d.out;
}

INSTANTIATE_TEST_SUITE_P(Cards, Detection,
                         ::testing::Values("sb16", "sb16 port=240 irq=7 dma=3", "sb16 port=260 irq=10 dma=0",
                                           // the bus's IRQ 2, which an AT wires to IRQ 9 on the slave
                                           "sb16 irq=2", "sbpro2", "sbpro port=240 irq=10 dma=3",
                                           "sb2", "sb2 port=260 irq=2 dma=3", "adlib", "none",
                                           // the BLASTER form, the SB16's 16-bit channel given as H
                                           "A240 I7 D3 T4", "A260 I2 D0 H6 T6"),
                         [](const auto& info) { return machines::card_test_name(info.param); });

// ---- Digital stream ----

// zimpa in DOSBox with `files` in `dir` and the key script: the 8-bit
// stream recovered from the capture.  The capture is taken at a mixer
// rate of kDspRate, the DSP's own, so that DOSBox's resampler steps
// exactly one source byte per sample.
Bytes dosbox_zimpa_stream(const std::string& dir, const std::string& files, const std::string& keys,
                          const std::string& card = "sb16", const std::string& setup = "") {
    const std::string dwav = tmp("d.wav");
    const Outcome d = on_dosbox(dir, "--card '" + card + "' --wav " + dwav + " --rate " + std::to_string(kDspRate) +
                                         " --keys '" + keys + "' " + setup,
                                dos("ZIMPA.EXE") + " " + files);
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find(as_found("ZIMPA.EXE")), std::string::npos) << d.out;
    const Bytes got = without_idle_end(without_probe(without_silent_start(dosbox_stream(dwav))));
    fs::remove(dwav);
    return got;
}

// `got` is `want`, up to the idle level `want` may end with.
void expect_stream(const Bytes& got, const Bytes& whole) {
    ASSERT_GT(whole.size(), kHalf);
    const Bytes want = without_idle_end(whole);
    EXPECT_EQ(got.size(), want.size());
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(diff.first == got.end() && diff.second == want.end())
        << "the capture of " << got.size() << " bytes differs from the stream of " << want.size() << " at byte "
        << (diff.first - got.begin());
}

struct StreamCase {
    const char* name;
    const char* card;   // --card
    const char* files;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << '"' << c.card << "\" " << c.files; }

class Stream : public ::testing::TestWithParam<StreamCase> {};

// The key starts the sounds; with no more keys after it, zimpa ends once
// they have played.  The stream does not depend on where the card is or
// which it is: the virtual PC plays the files on its default card.
TEST_P(Stream, IsTheVirtualPcsByteForByte) {
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    const std::string sounds = kSource + "/sounds";
    const Bytes got = dosbox_zimpa_stream(sounds, GetParam().files, "x", GetParam().card);
    const Bytes want = machines::vpc_zimpa_stream(sounds, GetParam().files);
    expect_stream(got, want);
}

INSTANTIATE_TEST_SUITE_P(Sounds, Stream,
                         ::testing::Values(StreamCase{"One", "sb16", "ping.wav"},
                                           StreamCase{"FourMixed", "sb16", "boom.wav chirp.wav hat.wav ping.wav"},
                                           // IRQ 10: the slave 8259 and the real-mode stub
                                           StreamCase{"TwoOnIrq10", "sb16 port=240 irq=10 dma=3", "boom.wav hat.wav"},
                                           // IRQ 2, which an AT wires to IRQ 9
                                           StreamCase{"TwoOnIrq2", "sb16 irq=2", "hat.wav ping.wav"},
                                           // DSP 2.01: no mixer, no 16-bit DMA
                                           StreamCase{"TwoOnSb2", "sb2 irq=7", "chirp.wav ping.wav"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sound files of their own, in a folder of their own.
class Keys : public machines::SoundFolder {
protected:
    Keys() : SoundFolder("koru-dosbox-") {}
};

// '1' while two sounds play starts the first again on a free channel:
// the stream is the mix of what was playing up to the block where the key
// took effect, then the new mix, with no byte lost or repeated.  Where
// the second sound and the restart join depends on when the machine's
// interrupts came (in DOSBox both may join at the same block, when the
// second sound came while two blocks were queued): the test finds those
// blocks.
TEST_F(Keys, RestartJoinsAtABlockBoundary) {
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    const Bytes a = machines::ramp(20000, 3, 20), b = machines::ramp(14000, 5, 30);
    write("a.wav", a);
    write("b.wav", b);
    const Bytes got = dosbox_zimpa_stream(dir_, "a.wav b.wav", "x wait:200 1");
    std::string found;
    for (size_t j = 0; j <= 2 && found.empty(); j++) {
        for (size_t k = j; k * kHalf < a.size() + b.size() && found.empty(); k++) {
            const Bytes want = mix({a, cat({Bytes(j * kHalf, 128), b}), cat({Bytes(k * kHalf, 128), a})});
            if (got == without_idle_end(want)) found = "b at block " + std::to_string(j) + ", a again at block " + std::to_string(k);
        }
    }
    EXPECT_FALSE(found.empty()) << "the capture of " << got.size() << " bytes is no such mix";
}

// ESC while a long sound plays: what is heard is the sound's beginning,
// up to the program's end, which silences the card also in the middle of
// a block (the block under way and the one queued behind it are not
// played out), far from the sound's end.
TEST_F(Keys, EscStopsTheSoundWhereItIs) {
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    const Bytes a = machines::ramp(22050 * 4, 7, 25);
    write("long.wav", a);
    const Bytes got = dosbox_zimpa_stream(dir_, "long.wav", "x wait:500 ESC");
    ASSERT_GE(got.size(), kHalf);
    EXPECT_LT(got.size() + 4 * kHalf, a.size());
    EXPECT_EQ(got, without_idle_end(Bytes(a.begin(), a.begin() + (long)got.size())))
        << got.size() << " bytes: not the sound's beginning alone";
    EXPECT_NE(got.size() % kHalf, 0u) << "the sound ran on to a block's end";
}

// ---- Every end of a program silences the card ----

const std::string kBreakin = KORU_BREAKIN_COM;

class Ends : public machines::SoundFolder {
protected:
    Ends() : SoundFolder("koru-dosbox-") {}
    // A note held for 10 s (300 ticks at 30 a second), and a 4 s sound.
    void SetUp() override {
        SoundFolder::SetUp();
        write_file("long.mid", machines::one_note_song(3, 100000, 300));
        write("long.wav", sound_);
    }
    // The status run-on-dosbox.sh reports for `program` of a session.
    static int status_of(const Outcome& o, const std::string& program) {
        const std::string line = "run-on-dosbox.sh: " + program + ": status ";
        const size_t at = o.out.find(line);
        return at == std::string::npos ? -1 : std::atoi(o.out.c_str() + at + line.size());
    }
    // After the program, BREAKIN W 9 keeps the machine going for 9 BIOS
    // ticks (0.49 s) before the capture ends: that much must be silent.
    static void expect_silent_after(const std::string& wav, const std::string& what) {
        const machines::Loudness l = machines::loudness(wav);
        EXPECT_GE(l.first, 0) << what << ": nothing sounded";
        EXPECT_LT(l.last, l.length - 0.4) << what << ": the card sounded on after the program's end (last sound at "
                                          << l.last << " s of " << l.length << ")";
    }
    // The 8-bit stream of a sound cut by the program's end: the sound's
    // beginning alone, and not up to a block's end (the DSP did not play
    // out the block under way).
    void expect_cut_stream(const std::string& wav, const std::string& what) {
        const Bytes got = without_idle_end(without_probe(without_silent_start(dosbox_stream(wav))));
        ASSERT_GE(got.size(), kHalf) << what;
        EXPECT_LT(got.size() + 4 * kHalf, sound_.size()) << what;
        EXPECT_EQ(got, Bytes(sound_.begin(), sound_.begin() + (long)got.size())) << what << ": not the sound's beginning";
        EXPECT_NE(got.size() % kHalf, 0u) << what << ": the sound ran on to a block's end after the program's end";
    }
    const Bytes sound_ = machines::ramp(22050 * 4, 7, 25);
};

// Ctrl-Break and Ctrl-C, a second after the start, during a song
// (MIDIPLAY.EXE, reading the BIOS's keyboard) and during a sound
// (ZIMPA.EXE): status 130, and the card silent from the program's end
// on.  BREAKIN.COM breaks in from the BIOS's timer tick as the keyboard
// does: INT 1Bh for Ctrl-Break, INT 23h (DOS's call) for Ctrl-C.
TEST_F(Ends, CtrlCAndCtrlBreakLeaveTheCardSilent) {
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    struct Case { const char* name; const char* key; bool song; } cases[] = {
        {"Ctrl-Break during a song", "B", true}, {"Ctrl-C during a song", "C", true},
        {"Ctrl-Break during a sound", "B", false}, {"Ctrl-C during a sound", "C", false},
    };
    for (const Case& c : cases) {
        const std::string wav = tmp("ends.wav");
        const std::string player = c.song ? "MIDIPLAY.EXE" : "ZIMPA.EXE";
        const Outcome d = on_dosbox(dir_,
                                    std::string("--card sb16 --wav ") + wav +
                                        (c.song ? " --type wait:1" : " --rate 22222 --type x"),
                                    kBreakin + " " + c.key + " 18 ';' " + dos(player) + (c.song ? " long.mid" : " long.wav") +
                                        " ';' " + kBreakin + " W 9");
        EXPECT_EQ(status_of(d, player), 130) << c.name << "\n" << d.out;
        if (c.song)
            expect_silent_after(wav, c.name);
        else
            expect_cut_stream(wav, c.name);
        fs::remove(wav);
    }
}

// A divide error during a song and during a sound (QUIET.EXE): the
// registers, status 125, and the card silent from the program's end on.
TEST_F(Ends, CpuExceptionLeavesTheCardSilent) {
    NEED_DOS_PROGRAM("QUIET.EXE");
    for (const bool song : {true, false}) {
        const std::string what = song ? "a fault during a song" : "a fault during a sound";
        const std::string wav = tmp("ends.wav");
        const Outcome d = on_dosbox(dir_, "--card sb16 --wav " + wav + (song ? "" : " --rate 22222"),
                                    dos("QUIET.EXE") + (song ? " song long.mid" : " sound long.wav") + " fault ';' " +
                                        kBreakin + " W 9");
        EXPECT_EQ(status_of(d, "QUIET.EXE"), 125) << what << "\n" << d.out;
        EXPECT_NE(d.out.find("CPU exception 0x00 (divide error)"), std::string::npos) << what << "\n" << d.out;
        if (song)
            expect_silent_after(wav, what);
        else
            expect_cut_stream(wav, what);
        fs::remove(wav);
    }
}

// DOS's time of day after a song of known length (a note of 150 ticks at
// 30 ticks a second, the timer at 30 Hz: 5 s) is the time that passed
// within a BIOS tick, at the song's end and after MIDI_Stop.  (It moved
// 1.65 times as fast before: the BIOS was called at every interrupt at
// this rate.)
TEST_F(Ends, SongKeepsTheTimeOfDay) {
    NEED_DOS_PROGRAM("QUIET.EXE");
    write_file("five.mid", machines::one_note_song(3, 100000, 150));
    const Outcome d = on_dosbox(dir_, "--card sb16", dos("QUIET.EXE") + " clock five.mid");
    unsigned long at_end = 0, after_stop = 0;
    long clock = 0;
    const size_t at = d.out.find("bios ");
    ASSERT_NE(at, std::string::npos) << d.out;
    ASSERT_EQ(std::sscanf(d.out.c_str() + at, "bios %lu %lu clock %ld", &at_end, &after_stop, &clock), 3) << d.out;
    const double passed = clock / 100.0 * 1193182.0 / 65536.0;   // in BIOS ticks
    EXPECT_NEAR(passed, 5.0 * 1193182.0 / 65536.0, 2.0) << d.out;
    EXPECT_NEAR(double(at_end), passed, 1.0) << d.out;
    EXPECT_NEAR(double(after_stop), passed, 1.0) << d.out;
}

// ---- ketril ----

const char* const kSongs[] = {"ardour-data__click.mid", "songwrite__son_lyre.mid", "mma__chord.mid",
                              "csound-doc__midiChords.mid", "freedoom__D_INTROA.mid"};

std::string corpus_midi() { return corpus_dir() + "/midi"; }

// The listing, byte for byte as the host's ketril writes it: the banner
// on standard error first, then the listing.
TEST(Ketril, ListsCorpusSongsAsTheHostDoes) {
    NEED_DOS_PROGRAM("KETRIL.EXE");
    int listed = 0;
    for (const char* song : kSongs) {
        if (!fs::exists(corpus_midi() + "/" + song)) continue;
        const Outcome d = on_dosbox(corpus_midi(), "", dos("KETRIL.EXE") + " " + song);
        const std::string err = tmp("ketril-err.txt");
        const Outcome h = machines::shell(corpus_midi(), "2>" + err + " " KORU_BINARY_DIR "/ketril " + song);
        const Outcome banner = machines::shell(corpus_midi(), "cat " + err);
        fs::remove(err);
        EXPECT_EQ(h.status, 0) << song;
        EXPECT_EQ(d.status, h.status) << song << "\n" << d.out;
        const std::string listing = d.out.substr(0, d.out.find("run-on-dosbox.sh: "));
        EXPECT_TRUE(listing == banner.out + h.out) << song << ": the listings differ";
        listed++;
    }
    if (listed == 0) GTEST_SKIP() << "no corpus at " << corpus_midi();
}

struct KetrilFailure {
    const char* name;
    const char* args;
};

void PrintTo(const KetrilFailure& c, std::ostream* os) { *os << "ketril " << c.args; }

class KetrilFails : public ::testing::TestWithParam<KetrilFailure> {};

// Each failure ends with the host's status.
TEST_P(KetrilFails, WithTheHostsStatus) {
    NEED_DOS_PROGRAM("KETRIL.EXE");
    const std::string dir = tmp("ketril");
    fs::create_directories(dir);
    FILE* f = fopen((dir + "/notmidi.mid").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("RIFF, not a MIDI file\n", f);
    fclose(f);
    const Outcome d = on_dosbox(dir, "", dos("KETRIL.EXE") + " " + GetParam().args);
    const Outcome h = machines::shell(dir, KORU_BINARY_DIR "/ketril " + std::string(GetParam().args));
    fs::remove_all(dir);
    EXPECT_NE(h.status, 0) << h.out;
    EXPECT_EQ(d.status, h.status) << d.out << "\non the host:\n" << readable(h.out);
}

INSTANTIATE_TEST_SUITE_P(Ketril, KetrilFails,
                         ::testing::Values(KetrilFailure{"NoArguments", ""}, KetrilFailure{"UnknownOption", "-x"},
                                           KetrilFailure{"NoSuchFile", "missing.mid"},
                                           KetrilFailure{"NotMidi", "notmidi.mid"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- FM music ----

class Music : public ::testing::TestWithParam<const char*> {};

// The writes of each timer interrupt equal the virtual PC's, and the song
// is heard from its start to its end; `setup`: run-on-dosbox.sh's options
// for the machine.
void expect_midiplay_as_on_the_virtual_pc(const std::string& card, const std::string& setup) {
    const std::string songs = kSource + "/songs";
    const std::string dtrace = tmp("d.txt"), vtrace = tmp("v.txt"), dwav = tmp("fm.wav"), vwav = tmp("vfm.wav");
    const Outcome d = on_dosbox(songs, "--card '" + card + "' --wav " + dwav + " --trace " + dtrace + " " + setup,
                                dos("MIDIPLAY.EXE") + " koru-theme.mid");
    const Outcome v = on_vpc(songs, "KORU_CARD='" + card + "' KORU_TRACE=" + vtrace, "midiplay -w " + vwav + " koru-theme.mid");
    ASSERT_EQ(d.status, 0) << d.out;
    ASSERT_EQ(v.status, 0) << v.out;
    EXPECT_NE(d.out.find(as_found("MIDIPLAY.EXE")), std::string::npos) << d.out;
    const auto a = machines::fm_writes_by_interrupt(machines::read_trace(dtrace), card_base(card), false);
    const auto b = machines::fm_writes_by_interrupt(machines::read_trace(vtrace), card_base(card), true);
    EXPECT_EQ(a.main_line, b.main_line);
    ASSERT_GT(b.interrupts.size(), 100u);
    EXPECT_EQ(a.interrupts.size(), b.interrupts.size());
    size_t same = 0;
    while (same < std::min(a.interrupts.size(), b.interrupts.size()) && a.interrupts[same] == b.interrupts[same])
        same++;
    EXPECT_EQ(same, b.interrupts.size()) << "the interrupts differ from interrupt " << same << " of "
                                         << b.interrupts.size();
    // The song is heard: the capture sounds for the virtual PC's render's
    // length, give or take what two FM chips' models make of the notes'
    // release.
    const hosttest::Wav w = hosttest::read_wav(dwav), r = hosttest::read_wav(vwav);
    ASSERT_TRUE(w.valid) << w.why;
    ASSERT_TRUE(r.valid) << r.why;
    auto sounding = [](const hosttest::Wav& x, size_t& first, size_t& last) {
        first = x.frames(), last = 0;
        for (size_t i = 0; i < x.frames(); i++)
            if (std::abs((int)x.s16(i, 0)) > 1000) {
                first = std::min(first, i);
                last = i;
            }
    };
    size_t wf, wl, rf, rl;
    sounding(w, wf, wl);
    sounding(r, rf, rl);
    ASSERT_LT(wf, wl) << "the capture is silent";
    const double heard = double(wl - wf) / w.rate, played = double(rl - rf) / r.rate;
    EXPECT_GT(heard, played - 0.5) << "heard for " << heard << " s of " << played << " s";
    EXPECT_LT(heard, played + 3.0) << "heard for " << heard << " s of " << played << " s";
    for (const auto& f : {dtrace, vtrace, dwav, vwav}) fs::remove(f);
}

TEST_P(Music, MidiplayWritesWhatTheVirtualPcWritesTickByTick) {
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    expect_midiplay_as_on_the_virtual_pc(GetParam(), "");
}

INSTANTIATE_TEST_SUITE_P(Cards, Music,
                         ::testing::Values("sb2", "adlib", "sbpro port=240", "sb16"),
                         [](const auto& info) { return machines::card_test_name(info.param); });

// ---- What the DOS programs write and refuse ----

void write_bytes(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A valid song whose one track holds a text event of `text_bytes` bytes
// after a note: it plays on the virtual PC, and its tracks need more than
// DOSBox's 16 MB less the program hold when it is large.
std::string big_song(size_t text_bytes) {
    std::string vlq;
    for (size_t v = text_bytes;; v >>= 7) {
        vlq.insert(vlq.begin(), char((v & 0x7F) | (vlq.empty() ? 0 : 0x80)));
        if (v < 0x80) break;
    }
    std::string track = std::string("\x00\x90\x3C\x64\x60\x80\x3C\x40\x00\xFF\x01", 11) + vlq +
                        std::string(text_bytes, 'x') + std::string("\x00\xFF\x2F\x00", 4);
    auto be32 = [](size_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + "MTrk" + be32(track.size()) + track;
}

struct DosCase {
    const char* name;
    std::string options;    // the runner's
    std::string programs;   // the DOS build's programs and their arguments
    int status;             // the run's (the last program's)
    std::vector<std::string> says;   // lines (or parts of lines) of the output
    std::vector<std::string> not_said;
};

// The third round's cases on DOS, each ending with the file kept or
// refused, a line that names it and an honest status: the trace (or
// KORU_STDERR's file) that names an input, a trace or a KORU_STDERR file
// that cannot be made or cannot be written whole (and one that can, put
// in place at the end), a song that does not fit in memory, the usage
// text, and why a sound does not load.
TEST(DosOutputs, RefusalsAndFailuresAreToldWithTheirStatus) {
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    NEED_DOS_PROGRAM("KETRIL.EXE");
    NEED_DOS_PROGRAM("LOOPS.EXE");
    const std::string dir = tmp("outputs");
    fs::create_directories(dir);
    fs::copy_file(kSource + "/songs/koru-theme.mid", dir + "/song.mid", fs::copy_options::overwrite_existing);
    fs::copy_file(kSource + "/sounds/ping.wav", dir + "/ping.wav", fs::copy_options::overwrite_existing);
    write_bytes(dir + "/text.wav", "hello, not a sound\n");
    write_bytes(dir + "/big.mid", big_song(13u << 20));
    // A floppy with 3 KB free and an old T.TXT and E.TXT, where a trace or
    // 3000 lines of standard error cannot fit.
    const std::string floppy = dir + "/full.img";
    const bool have_floppy =
        machines::shell(dir, "rm -f full.img && mformat -C -f 360 -i full.img :: && head -c 358000 /dev/zero >fill.bin"
                             " && mcopy -i full.img fill.bin ::FILL.BIN && printf old >old.txt"
                             " && mcopy -i full.img old.txt ::T.TXT && mcopy -i full.img old.txt ::E.TXT")
            .status == 0;
    // A floppy with room and an old OK.TXT, where standard error can be
    // written whole.
    const std::string room = dir + "/room.img";
    const bool have_floppies =
        have_floppy &&
        machines::shell(dir, "rm -f room.img && mformat -C -f 360 -i room.img :: && mcopy -i room.img old.txt ::OK.TXT")
                .status == 0;
    const std::string midiplay = dos("MIDIPLAY.EXE"), zimpa = dos("ZIMPA.EXE"), ketril = dos("KETRIL.EXE"),
                      loops = dos("LOOPS.EXE");
    const DosCase cases[] = {
        {"KORU_TRACE names the song", "--env KORU_TRACE=SONG.MID", midiplay + " song.mid ';' " + ketril + " song.mid", 0,
         {"midiplay: KORU_TRACE: 'SONG.MID' is the input file 'SONG.MID': refused, it would be overwritten\n",
          "run-on-dosbox.sh: MIDIPLAY.EXE: status 2\n", "End of Song\n"}, {}},
        {"KORU_STDERR names the song", "--env KORU_STDERR=SONG.MID", midiplay + " song.mid ';' " + ketril + " song.mid",
         0, {"koru dos: KORU_STDERR: 'SONG.MID' is the input file 'SONG.MID': refused, it would be overwritten\n",
             "run-on-dosbox.sh: MIDIPLAY.EXE: status 2\n", "End of Song\n"}, {}},
        {"KORU_TRACE names the sound", "--keys x --env KORU_TRACE=PING.WAV", zimpa + " ping.wav", 2,
         {"zimpa: KORU_TRACE: 'PING.WAV' is the input file 'PING.WAV': refused, it would be overwritten\n"},
         {"Press a key"}},
        {"KORU_TRACE in a missing folder", "--keys x --env 'KORU_TRACE=C:\\NODIR\\T.TXT'", zimpa + " ping.wav", 2,
         {"zimpa: KORU_TRACE: cannot create 'C:\\NODIR\\T.TXT': No such file or directory\n"}, {"Press a key"}},
        {"KORU_TRACE on a full drive", "--keys 'x wait:200 ESC' --floppy " + floppy + " --env 'KORU_TRACE=A:\\T.TXT'",
         zimpa + " ping.wav", 2, {"zimpa: KORU_TRACE: cannot write 'A:\\T.TXT': No space left on device\n"}, {}},
        {"KORU_STDERR in a missing folder", "--env 'KORU_STDERR=C:\\NODIR\\E.TXT'", midiplay + " song.mid", 2,
         {"koru dos: KORU_STDERR: cannot create 'C:\\NODIR\\E.TXT': No such file or directory\n"}, {"playing"}},
        {"KORU_STDERR on a full drive", "--floppy " + floppy + " --env 'KORU_STDERR=A:\\E.TXT'", loops + " lines 3000 2",
         1, {"koru dos: KORU_STDERR: cannot write 'A:\\E.TXT': No space left on device\n"}, {}},
        {"KORU_STDERR written whole", "--floppy " + room + " --env 'KORU_STDERR=A:\\OK.TXT'", ketril + " song.mid", 0,
         {"End of Song\n"}, {"KORU_STDERR"}},
        // (8 MB: the program takes all the extended memory there is)
        {"a song too big for the memory", "--machine memsize=8", midiplay + " big.mid", 1,
         {"midiplay: Error: BIG.MID: not enough memory for the song: its tracks need 13631507 bytes.\n"},
         {"missing or cut short"}},
        {"the usage", "", midiplay, 1,
         {"usage: midiplay [-n PLAYS] [--] FILE.MID\n", "The card is the one detection finds"},
         {"-w", "KORU_CARD", "standard input"}},
        {"a sound that does not load", "", zimpa + " text.wav", 1,
         {"zimpa: Error: Unable to load sound file 'TEXT.WAV'\n"
          "zimpa: 'TEXT.WAV': it is not a WAV file (it does not begin with a RIFF WAVE header)\n"}, {}},
    };
    for (const DosCase& c : cases) {
        if (c.options.find("--floppy") != std::string::npos && !have_floppies) {
            std::printf("'%s' not checked: no mtools (mformat, mcopy) to make the floppy\n", c.name);
            continue;
        }
        const Outcome d = on_dosbox(dir, c.options, c.programs);
        EXPECT_EQ(d.status, c.status) << c.name << "\n" << d.out;
        for (const std::string& line : c.says)
            EXPECT_NE(d.out.find(line), std::string::npos) << c.name << ": no \"" << line << "\"\n" << d.out;
        for (const std::string& text : c.not_said)
            EXPECT_EQ(d.out.find(text), std::string::npos) << c.name << ": \"" << text << "\"\n" << d.out;
    }
    if (have_floppy) {
        const Outcome old = machines::shell(dir, "mtype -i full.img ::T.TXT && mdir -i full.img ::");
        EXPECT_EQ(old.out.rfind("old", 0), 0u) << "the old trace stays as it was: " << old.out;
        EXPECT_EQ(old.out.find("KORU"), std::string::npos) << "no temporary file is left: " << old.out;
    }
    if (have_floppy) {
        const Outcome kept = machines::shell(dir, "mtype -i full.img ::E.TXT");
        EXPECT_EQ(kept.out.rfind("old", 0), 0u) << "the old standard error file stays as it was: " << kept.out;
    }
    if (have_floppies) {
        const Outcome whole = machines::shell(dir, "mtype -i room.img ::OK.TXT && mdir -i room.img ::");
        const Outcome banner = machines::shell(dir, "2>banner.txt " KORU_BINARY_DIR "/ketril song.mid >/dev/null; cat banner.txt");
        EXPECT_FALSE(banner.out.empty());
        EXPECT_EQ(without_cr_lf(whole.out).rfind(banner.out, 0), 0u) << "ketril's banner replaces the old file: "
                                                                     << whole.out;
        EXPECT_EQ(whole.out.find("TMP"), std::string::npos) << "no temporary file is left: " << whole.out;
    }
    fs::remove_all(dir);
}

// ---- A slow PC ----
// DOSBox's normal core takes an interrupt between any two instructions, as
// a processor does, and at a 386's few thousand cycles a millisecond the
// timer's and the card's interrupts come often inside the extender's calls
// of DOS and the BIOS and inside its switches between the modes.

// The core and the speed of a 386 for the runner.
std::string slow(int cycles) { return "--core normal --cycles " + std::to_string(cycles) + " "; }

class KeyLoop : public ::testing::TestWithParam<int> {};

// A _kbhit() loop over the BIOS keyboard (no key script) while a sound
// and a song play: it ends when the key typed on DOSBox's keyboard comes,
// and _kbhit() never said a key was waiting when none was.
TEST_P(KeyLoop, EndsWhenItsKeyArrives) {
    NEED_DOS_PROGRAM("LOOPS.EXE");
    const Outcome d = on_dosbox(kSource + "/sounds", slow(GetParam()) + "--type 'wait:3000 x'",
                                dos("LOOPS.EXE") + " keys ping.wav " + kSource + "/songs/koru-theme.mid");
    EXPECT_EQ(d.status, 0) << d.out;
    const size_t at = d.out.find("key x after ");
    ASSERT_NE(at, std::string::npos) << d.out;
    EXPECT_GT(std::stol(d.out.substr(at + 12)), 1000) << "the key came before the loop ran: " << d.out;
    EXPECT_NE(d.out.find(" polls, 0 false\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(as_found("LOOPS.EXE")), std::string::npos) << d.out;
}

INSTANTIATE_TEST_SUITE_P(Cycles, KeyLoop, ::testing::Values(3000, 100000),
                         [](const auto& info) { return std::to_string(info.param); });

// 3000 one-line write() calls on standard output: every line once, in
// order, and no call failed.
TEST(SlowPc, EveryWriteLandsOnce) {
    NEED_DOS_PROGRAM("LOOPS.EXE");
    const Outcome d = on_dosbox(fs::temp_directory_path().string(), slow(3000), dos("LOOPS.EXE") + " lines 3000");
    EXPECT_EQ(d.status, 0) << d.out.substr(d.out.size() > 2000 ? d.out.size() - 2000 : 0);
    std::string want;
    for (int i = 0; i < 3000; i++) want += "line " + std::to_string(i) + "\n";
    want += "0 of 3000 writes failed\n";
    EXPECT_TRUE(d.out.compare(0, want.size(), want) == 0) << "the lines differ";
    EXPECT_NE(d.out.find(as_found("LOOPS.EXE")), std::string::npos) << d.out.substr(want.size());
}

struct CallsCase {
    const char* name;
    int cycles;
    bool playing;   // a sound and a song (the card's interrupts, a fast timer)
    bool slow_dos;  // SLOWDOS.COM resident first: interrupts inside the calls
    int chained_hz; // else the program's own IRQ 0 at this rate, each tick passed to the BIOS
};

void PrintTo(const CallsCase& c, std::ostream* os) { *os << c.name; }

class RealModeCalls : public ::testing::TestWithParam<CallsCase> {};

// 3000 rounds of DOS and BIOS calls whose results come back in registers
// (write and read counts, a position, the carry and DOS's error of an
// open that fails, INT 16h's "no key"), idle, while a sound and a song
// play, and with a 1 kHz timer that makes a real-mode call from every
// tick, with DOS's calls as DOSBox makes them (taking no time) and as a
// real PC's take time with interrupts on: not one result is wrong.
TEST_P(RealModeCalls, ReturnTheirOwnResults) {
    NEED_DOS_PROGRAM("LOOPS.EXE");
    const CallsCase& c = GetParam();
    std::string programs = dos("LOOPS.EXE") + " calls 3000";
    if (c.playing) programs += " " + kSource + "/sounds/ping.wav " + kSource + "/songs/koru-theme.mid";
    if (c.chained_hz) programs = dos("LOOPS.EXE") + " chained 3000 " + std::to_string(c.chained_hz);
    if (c.slow_dos) programs = std::string(KORU_SLOWDOS_COM) + " ';' " + programs;
    const Outcome d = on_dosbox(fs::temp_directory_path().string(), slow(c.cycles), programs);
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("calls: 3000 rounds, 0 writes, 0 positions, 0 reads, 0 opens, 0 keys wrong"),
              std::string::npos)
        << d.out;
    EXPECT_NE(d.out.find(as_found("LOOPS.EXE")), std::string::npos) << d.out;
}

INSTANTIATE_TEST_SUITE_P(SlowPc, RealModeCalls,
                         ::testing::Values(CallsCase{"Idle3000", 3000, false, false, 0},
                                           CallsCase{"Playing3000", 3000, true, false, 0},
                                           CallsCase{"Idle100000", 100000, false, false, 0},
                                           CallsCase{"Playing100000", 100000, true, false, 0},
                                           CallsCase{"SlowDosIdle3000", 3000, false, true, 0},
                                           CallsCase{"SlowDosPlaying3000", 3000, true, true, 0},
                                           CallsCase{"Chained1000Hz3000", 3000, false, false, 1000},
                                           CallsCase{"SlowDosChained1000Hz3000", 3000, false, true, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

class SongTrace : public ::testing::TestWithParam<int> {};

// A whole song's port trace, some hundred 16 KB writes at the end, is
// written whole at a 386's speed: the FM writes of each timer interrupt
// are the virtual PC's.
TEST_P(SongTrace, IsWrittenWhole) {
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    const std::string songs = kSource + "/songs";
    const std::string at = std::to_string(GetParam());
    const std::string dtrace = tmp("slow-d" + at + ".txt"), vtrace = tmp("slow-v" + at + ".txt"),
                      vwav = tmp("slow-v" + at + ".wav");
    const Outcome d = on_dosbox(songs, slow(GetParam()) + "--trace " + dtrace, dos("MIDIPLAY.EXE") + " koru-theme.mid");
    const Outcome v = on_vpc(songs, "KORU_TRACE=" + vtrace, "midiplay -w " + vwav + " koru-theme.mid");
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_EQ(d.out.find("KORU_TRACE:"), std::string::npos) << d.out;
    ASSERT_EQ(v.status, 0) << v.out;
    const auto a = machines::fm_writes_by_interrupt(machines::read_trace(dtrace), 0x220, false);
    const auto b = machines::fm_writes_by_interrupt(machines::read_trace(vtrace), 0x220, true);
    ASSERT_GT(b.interrupts.size(), 100u);
    EXPECT_EQ(a.interrupts.size(), b.interrupts.size());
    EXPECT_TRUE(a.interrupts == b.interrupts) << "the FM writes differ";
    for (const auto& f : {dtrace, vtrace, vwav}) fs::remove(f);
}

INSTANTIATE_TEST_SUITE_P(SlowPc, SongTrace, ::testing::Values(1000, 3000),
                         [](const auto& info) { return std::to_string(info.param); });

// ketril's listing, byte for byte as the host's, at a 386's speed.
TEST(SlowPc, KetrilListsAsTheHostDoes) {
    NEED_DOS_PROGRAM("KETRIL.EXE");
    const std::string songs = kSource + "/songs";
    const Outcome d = on_dosbox(songs, slow(3000), dos("KETRIL.EXE") + " koru-theme.mid");
    const Outcome h = machines::shell(songs, "2>&1 " KORU_BINARY_DIR "/ketril koru-theme.mid");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(d.status, 0) << d.out;
    const std::string listing = d.out.substr(0, d.out.find("run-on-dosbox.sh: "));
    EXPECT_TRUE(listing == h.out) << "the listings differ";
}

// The busy song (machines::busy_song) as BUSY.MID in a folder of its own.
std::string busy_song_folder() {
    const std::string dir = tmp("busy");
    fs::create_directories(dir);
    const Bytes song = machines::busy_song();
    std::FILE* f = std::fopen((dir + "/BUSY.MID").c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(song.data(), 1, song.size(), f);
        std::fclose(f);
    }
    return dir;
}

// At 500 cycles the timer's interrupts take the whole processor; the song
// plays slower, and midiplay counts its seconds from the song's start (it
// used to start its clock after the song had been played to its end, and
// said "finished after 0.00 seconds").
TEST(SlowPc, MidiplayOfASongTooBusyForThePcCountsItsSeconds) {
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    const std::string dir = busy_song_folder();
    ASSERT_TRUE(fs::exists(dir + "/BUSY.MID"));
    for (int cycles : {500, 100000}) {
        const Outcome d = on_dosbox(dir, "--card sb2 " + slow(cycles), dos("MIDIPLAY.EXE") + " BUSY.MID");
        EXPECT_EQ(d.status, 0) << cycles << " cycles: " << d.out;
        const size_t at = d.out.find("midiplay: finished after ");
        ASSERT_NE(at, std::string::npos) << cycles << " cycles: " << d.out;
        EXPECT_GE(std::stod(d.out.substr(at + 25)), 5.9) << cycles << " cycles: " << d.out;
    }
    fs::remove_all(dir);
}

// A song of a tenth of a second at a 386's speed: the time midiplay says
// it took is the song's, not the card's detection too (which takes about
// half a second at 3000 cycles and came into the figure: 0.65 s).
TEST(SlowPc, MidiplaySaysTheSongsTimeWithoutDetection) {
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    const std::string dir = tmp("short");
    fs::create_directories(dir);
    const Bytes song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 12,
                        0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    std::FILE* f = std::fopen((dir + "/SHORT.MID").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(song.data(), 1, song.size(), f);
    std::fclose(f);
    const Outcome d = on_dosbox(dir, "--card sb16 " + slow(3000), dos("MIDIPLAY.EXE") + " SHORT.MID");
    EXPECT_EQ(d.status, 0) << d.out;
    const size_t at = d.out.find("midiplay: finished after ");
    ASSERT_NE(at, std::string::npos) << d.out;
    const double said = std::stod(d.out.substr(at + 25));
    EXPECT_GE(said, 0.1) << d.out;
    EXPECT_LT(said, 0.4) << d.out;
    fs::remove_all(dir);
}

// The same song: at 500 cycles midiplay says at its end that the sound
// broke up and how much time was lost, the time by which its capture
// sounds longer than at 100000 cycles, where it keeps up and says nothing
// of the kind.
TEST(SlowPc, MidiplaySaysHowMuchTimeWasLost) {
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    const std::string dir = busy_song_folder();
    ASSERT_TRUE(fs::exists(dir + "/BUSY.MID"));
    double heard_for[2] = {0, 0};   // from the first note to the end of the last one's release
    machines::LostLine said[2];
    const int cycles[2] = {500, 100000};
    for (int i = 0; i < 2; i++) {
        const std::string wav = tmp("busy.wav");
        const Outcome d = on_dosbox(dir, "--card sb2 --wav " + wav + " " + slow(cycles[i]), dos("MIDIPLAY.EXE") + " BUSY.MID");
        EXPECT_EQ(d.status, 0) << cycles[i] << " cycles: " << d.out;
        said[i] = machines::lost_line(d.out, "midiplay");
        const machines::Loudness heard = machines::loudness(wav, 1000);
        fs::remove(wav);
        ASSERT_GE(heard.first, 0) << cycles[i] << " cycles: the capture is silent";
        heard_for[i] = heard.last - heard.first;
    }
    fs::remove_all(dir);
    EXPECT_EQ(said[1].breaks, -1) << "at 100000 cycles";
    EXPECT_NEAR(heard_for[1], 6.0, 0.5) << "at 100000 cycles";
    ASSERT_GT(said[0].breaks, 0) << "at 500 cycles";
    const double longer = heard_for[0] - heard_for[1];
    EXPECT_GT(longer, 1.0) << "the song played only " << longer << " s longer";
    EXPECT_NEAR(said[0].seconds, longer, 0.15);
}

// The silence inside a capture: the time between its first sound that
// lasts 50 ms (not detection's probe byte) and its last sound, during
// which it stays at the DSP's idle level (u - 128 below `floor` / 256) for
// 2 ms or more.
double silence_inside(const std::string& path, int floor = 300) {
    const hosttest::Wav w = hosttest::read_wav(path);
    if (!w.valid || w.channels != 2 || w.rate == 0) return -1;
    // Stretches of sound and of silence, a silence under 2 ms (a sample
    // at the idle level) counted as sound.
    struct Stretch {
        bool sound;
        size_t frames;
    };
    std::vector<Stretch> parts;
    const size_t two_ms = w.rate / 500;
    for (size_t i = 0; i < w.frames();) {
        const bool sound = std::abs((int)w.s16(i, 0)) > floor;
        size_t j = i;
        while (j < w.frames() && (std::abs((int)w.s16(j, 0)) > floor) == sound) j++;
        const bool counts_as_sound = sound || (j - i < two_ms && i > 0 && j < w.frames());
        if (!parts.empty() && parts.back().sound == counts_as_sound)
            parts.back().frames += j - i;
        else
            parts.push_back({counts_as_sound, j - i});
        i = j;
    }
    size_t first = 0;
    while (first < parts.size() && !(parts[first].sound && parts[first].frames >= w.rate / 20)) first++;
    size_t silent = 0;
    for (size_t k = first; k + 1 < parts.size(); k++)
        if (!parts[k].sound) silent += parts[k].frames;
    return double(silent) / w.rate;
}

class SlowZimpa : public machines::SoundFolder {
protected:
    SlowZimpa() : SoundFolder("koru-dosbox-slow-") {}
};

// Four sounds of a second each at 22050 Hz: at 150 cycles a millisecond
// the refill of a block takes longer than the block plays, the card falls
// silent between blocks, and zimpa says at its end how long, as much as
// the capture shows; at 100000 cycles the sound goes on without a gap and
// nothing of the kind is said.
TEST_F(SlowZimpa, SaysHowMuchOfTheSoundWasLost) {
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    const char* const names[] = {"a.wav", "b.wav", "c.wav", "d.wav"};
    for (int i = 0; i < 4; i++) write(names[i], machines::ramp(22050, 3 + 2 * i, 20));
    for (int cycles : {150, 100000}) {
        const std::string wav = tmp("slow.wav");
        const Outcome d = on_dosbox(dir_, "--card sb16 --keys x --rate 22050 --wav " + wav + " " + slow(cycles),
                                    dos("ZIMPA.EXE") + " a.wav b.wav c.wav d.wav");
        EXPECT_EQ(d.status, 0) << cycles << " cycles: " << d.out;
        const machines::LostLine l = machines::lost_line(d.out, "zimpa");
        const double silent = silence_inside(wav);
        fs::remove(wav);
        if (cycles == 100000) {
            EXPECT_EQ(l.breaks, -1) << d.out;
            EXPECT_LT(silent, 0.01) << cycles << " cycles: the capture falls silent for " << silent << " s";
        } else {
            ASSERT_GT(l.breaks, 0) << d.out;
            EXPECT_GT(silent, 0.2) << cycles << " cycles";
            EXPECT_NEAR(l.seconds, silent, 0.02) << d.out;
        }
    }
}

class LargeSounds : public machines::SoundFolder, public ::testing::WithParamInterface<int> {
protected:
    LargeSounds() : SoundFolder("koru-dosbox-large-") {}
};

// Four WAVs of 661 KB each load at 750 to 1200 cycles a millisecond
// (DOS's reads and the copies out of the transfer buffer meet many timer
// interrupts), the keys from the BIOS keyboard.
TEST_P(LargeSounds, FourLoad) {
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    const char* const names[] = {"a.wav", "b.wav", "c.wav", "d.wav"};
    for (int i = 0; i < 4; i++) write(names[i], machines::ramp(661000, 3 + i, 20 + i));
    const Outcome d = on_dosbox(dir_, slow(GetParam()) + "--type 'wait:3000 x ESC'",
                                dos("ZIMPA.EXE") + " a.wav b.wav c.wav d.wav");
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_EQ(d.out.find("Unable to load"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("Sound should be playing"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(as_found("ZIMPA.EXE")), std::string::npos) << d.out;
}

INSTANTIATE_TEST_SUITE_P(Cycles, LargeSounds, ::testing::Values(750, 900, 1200),
                         [](const auto& info) { return std::to_string(info.param); });

// ---- Without XMS ----

// Without HIMEM the extender takes the memory INT 15h reports and turns
// A20 on itself (checked by the wrap test); a sound plays and a song is
// listed, and A20 is off again afterwards, as DOS had it.
TEST(NoXms, ProgramsRunAndA20IsPutBack) {
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    NEED_DOS_PROGRAM("KETRIL.EXE");
    const std::string songs = kSource + "/songs";
    const Outcome d = on_dosbox(songs, "--no-xms --keys x",
                                dos("ZIMPA.EXE") + " " + kSource + "/sounds/ping.wav ';' " + dos("KETRIL.EXE") +
                                    " koru-theme.mid");
    const Outcome h = machines::shell(songs, "2>&1 " KORU_BINARY_DIR "/ketril koru-theme.mid");
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("Sound should be playing"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(h.out), std::string::npos) << "no listing as the host's";
    EXPECT_NE(d.out.find(as_found("ZIMPA.EXE")), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(as_found("KETRIL.EXE")), std::string::npos) << d.out;
}

// ---- Real-mode code with a GDT of its own ----

// With a resident program that loads its own GDT on every DOS call, each
// program runs as it does alone: ketril's listing, a sound, a song.
TEST(OwnGdt, EachProgramRunsAfterADosCallLoadsAnother) {
    NEED_DOS_PROGRAM("KETRIL.EXE");
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    const std::string songs = kSource + "/songs";
    const Outcome d = on_dosbox(songs, "--timeout 30 --keys 'x'",
                                std::string(KORU_OWNGDT_COM) + " ';' " + dos("KETRIL.EXE") + " koru-theme.mid ';' " +
                                    dos("ZIMPA.EXE") + " " + kSource + "/sounds/ping.wav ';' " +
                                    dos("MIDIPLAY.EXE") + " koru-theme.mid");
    const Outcome h = machines::shell(songs, "2>&1 " KORU_BINARY_DIR "/ketril koru-theme.mid");
    EXPECT_EQ(d.status, 0) << d.out;
    const size_t listing = d.out.find(h.out);
    EXPECT_NE(listing, std::string::npos) << "no listing as the host's: " << d.out.substr(0, 2000);
    for (const char* program : {"KETRIL.EXE", "ZIMPA.EXE", "MIDIPLAY.EXE"}) {
        EXPECT_NE(d.out.find(as_found(program)), std::string::npos) << program << "\n" << d.out.substr(0, 2000);
        EXPECT_NE(d.out.find(std::string("run-on-dosbox.sh: ") + program + ": status 0\n"), std::string::npos)
            << program;
    }
    EXPECT_NE(d.out.find("Sound should be playing"), std::string::npos);
    EXPECT_NE(d.out.find("playing KORU-T~"), std::string::npos);
}

// ---- Critical errors ----

// An open that meets a critical error (CRITERR.COM plays a drive that is
// not ready) fails, as the program sees it, whichever answers DOS allows:
// with "fail" allowed, and with only retry and ignore, or only abort,
// allowed, where answering "fail" would make DOS abort the program with
// the machine still taken.
TEST(CriticalError, FailsTheCallWhateverDosAllows) {
    NEED_DOS_PROGRAM("FAULTS.EXE");
    std::string programs = KORU_CRITERR_COM;
    for (const char* name : {"CRITF.TXT", "CRITR.TXT", "CRITA.TXT"})
        programs += " ';' " + dos("FAULTS.EXE") + " open " + name;
    const Outcome d = on_dosbox(fs::temp_directory_path().string(), "--timeout 30", programs);
    EXPECT_EQ(d.status, 1) << d.out;
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = d.out.find(text); at != std::string::npos; at = d.out.find(text, at + 1)) n++;
        return n;
    };
    // The runner names the copies FAULTS.EXE, FAULTS~1.EXE, FAULTS~2.EXE.
    EXPECT_EQ(count("not opened\nrun-on-dosbox.sh: machine as found after FAULTS"), 3u) << d.out;
    EXPECT_EQ(count(".EXE: status 1\n"), 3u) << d.out;
}

// ---- Faults inside interrupt handlers ----

struct HandlerFault {
    const char* name;
    const char* mode;   // FAULTS.EXE's
    const char* report;
};

void PrintTo(const HandlerFault& c, std::ostream* os) { *os << "FAULTS " << c.mode; }

class FaultInHandler : public ::testing::TestWithParam<HandlerFault> {};

// A CPU exception inside the handler of IRQ 0, and inside the handler of
// the card's IRQ 5 (a general protection fault, vector 0x0D, the vector
// DOS's 8259 gives IRQ 5): the registers, status 125, and afterwards
// nothing is left in service, the BIOS tick moves and a key typed on the
// keyboard reaches the next program.
TEST_P(FaultInHandler, EndsTheProgramAndLeavesTheMachineWorking) {
    NEED_DOS_PROGRAM("FAULTS.EXE");
    NEED_DOS_PROGRAM("LOOPS.EXE");
    const Outcome d = on_dosbox(fs::temp_directory_path().string(), "--timeout 30 --type 'wait:1500 x'",
                                dos("FAULTS.EXE") + " " + GetParam().mode + " ';' " + dos("LOOPS.EXE") + " key");
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find(std::string("koru dos: CPU exception ") + GetParam().report), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("  EIP="), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("run-on-dosbox.sh: FAULTS.EXE: status 125\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(as_found("FAULTS.EXE")), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("\nkey x\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(as_found("LOOPS.EXE")), std::string::npos) << d.out;
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, FaultInHandler,
    ::testing::Values(HandlerFault{"Timer", "timer", "0x00 (divide error)"},
                      HandlerFault{"Card", "card", "0x0d (general protection), error code 0x1234"}),
    [](const auto& info) { return std::string(info.param.name); });

// With a vector of each place the extender could move the master 8259 to
// taken (USEBASES.COM), the master stays on 08h-0Fh, where the CPU's
// exceptions are too: the timer's handler still runs at 1 kHz (its vector
// told from the exception by the 8259's in-service register), and a
// general protection fault outside any handler (vector 0Dh, IRQ 5's)
// ends the program with its registers and status 125, not taken for
// IRQ 5; the machine is as found and the next program gets its key.
TEST(MasterOnExceptionVectors, TimerRunsAndAFaultIsAFault) {
    NEED_DOS_PROGRAM("FAULTS.EXE");
    NEED_DOS_PROGRAM("LOOPS.EXE");
    const Outcome d = on_dosbox(fs::temp_directory_path().string(), "--timeout 30 --type 'wait:1500 x'",
                                std::string(KORU_USEBASES_COM) + " ';' " + dos("FAULTS.EXE") + " gp ';' " +
                                    dos("LOOPS.EXE") + " key");
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("koru dos: CPU exception 0x0d (general protection), error code 0x1234\n"),
              std::string::npos)
        << d.out;
    EXPECT_NE(d.out.find("handler depth 0\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("run-on-dosbox.sh: FAULTS.EXE: status 125\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(as_found("FAULTS.EXE")), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("\nkey x\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(as_found("LOOPS.EXE")), std::string::npos) << d.out;
}

// A null handler on IRQ 0 is not called (the timer's interrupt then stays
// in service until the program ends it): the program goes on and ends as
// it means to, the machine as found.
TEST(NullHandler, IsNotCalled) {
    NEED_DOS_PROGRAM("FAULTS.EXE");
    const Outcome d = on_dosbox(fs::temp_directory_path().string(), "--timeout 30", dos("FAULTS.EXE") + " null");
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find(as_found("FAULTS.EXE")), std::string::npos) << d.out;
}

// ---- The machine as found ----

// Two programs one after the other in one session: each leaves the
// vectors, the masks and the timer as it found them, and the second runs
// as it would alone.
TEST(Session, TwoProgramsEachLeaveTheMachineAsFound) {
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    const std::string songs = kSource + "/songs", sounds = kSource + "/sounds";
    const Outcome d = on_dosbox(songs, "--keys 'x wait:300 ESC'",
                                dos("ZIMPA.EXE") + " " + sounds + "/ping.wav ';' " + dos("MIDIPLAY.EXE") +
                                    " koru-theme.mid");
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find(as_found("ZIMPA.EXE")), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(as_found("MIDIPLAY.EXE")), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("run-on-dosbox.sh: ZIMPA.EXE: status 0\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("Sound should be playing"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("playing KORU-T~1.MID"), std::string::npos) << d.out;
}

// ---- Memory ----

// The machine's memory as DOS users have it: the program takes the
// largest block there is, wherever it is, and gives it back.
struct MemoryCase {
    const char* name;
    const char* setup;   // run-on-dosbox.sh's options; HOSTS/ is dos_hosts_dir()'s bin/
    const char* check;   // a check program of HOSTS/ run last: DPMICHK.COM (status 0) or V86CHK.COM (3)
    const char* way;     // the way the programs take ("koru dos: way: ...")
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.setup; }

class Memory : public ::testing::TestWithParam<MemoryCase> {};

constexpr const char* kXms = "raw switch, XMS memory";
constexpr const char* kDpmi = "DPMI client";
constexpr const char* kDpmiRelocated = "DPMI client, relocated";
constexpr const char* kVcpi = "VCPI client";

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

std::string setup_of(const MemoryCase& c) {
    return replaced(replaced(c.setup, "HOLDXMS", KORU_HOLDXMS_COM), "HOSTS/", dos_hosts_dir() + "/bin/");
}

// A setup that needs the DOS hosts skips without them.
#define NEED_HOSTS_OF(c)                                                                                   \
    do {                                                                                                   \
        if (std::string((c).setup).find("HOSTS/") != std::string::npos && !fs::exists(dos_hosts_dir() + "/bin")) \
            GTEST_SKIP() << "no DOS hosts at " << dos_hosts_dir() << " (KORU_DOS_HOSTS_DIR)";                \
    } while (0)

// MEMFREE.COM's lines ("xms ...", "ems ...") in an output, in order.
std::vector<std::string> free_memory_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.rfind("xms ", 0) == 0 || line.rfind("ems ", 0) == 0) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The four-sound mix plays as on the virtual PC; then ZIMPA and KETRIL
// one after the other leave the free XMS and EMS as they found them, the
// second finds the memory given back (each takes the largest block there
// is, which the one before held), and the host's check program (a second
// DPMI client) still runs; KETRIL lists the song as the host's ketril.
TEST_P(Memory, ProgramsPlayAndGiveTheMemoryBack) {
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    NEED_DOS_PROGRAM("KETRIL.EXE");
    NEED_HOSTS_OF(GetParam());
    const std::string sounds = kSource + "/sounds", songs = kSource + "/songs";
    const std::string files = "boom.wav chirp.wav hat.wav ping.wav";
    expect_stream(dosbox_zimpa_stream(sounds, files, "x", "sb16", setup_of(GetParam())),
                  machines::vpc_zimpa_stream(sounds, files));
    // zimpa -v: the virtual PC's report, then the way
    const Outcome zv = on_dosbox(sounds, "--keys x " + setup_of(GetParam()), dos("ZIMPA.EXE") + " -v ping.wav");
    const Outcome vv = on_vpc(sounds, "", "zimpa -v ping.wav");
    EXPECT_EQ(report(zv.out), report(vv.out)) << zv.out;
    EXPECT_NE(zv.out.find(report(vv.out) + "way      = " + GetParam().way + "\n"), std::string::npos) << zv.out;
    std::string check;
    if (*GetParam().check) check = " ';' " + dos_hosts_dir() + "/bin/" + GetParam().check;
    const Outcome d = on_dosbox(songs, "--env KORU_DOS_WAY=auto --keys 'x wait:200 ESC' " + setup_of(GetParam()),
                                std::string(KORU_MEMFREE_COM) + " ';' " + dos("ZIMPA.EXE") + " " + sounds +
                                    "/ping.wav ';' " + dos("KETRIL.EXE") + " koru-theme.mid ';' " +
                                    KORU_MEMFREE_COM + check);
    // DPMICHK: 0, all done; V86CHK: 3, V86 mode and VCPI still there
    const int check_status = std::string(GetParam().check) == "V86CHK.COM" ? 3 : 0;
    EXPECT_EQ(d.status, check_status) << d.out;
    if (*GetParam().check)
        EXPECT_NE(d.out.find(std::string("run-on-dosbox.sh: ") + GetParam().check + ": status " +
                             std::to_string(check_status) + "\n"),
                  std::string::npos)
            << d.out;
    EXPECT_NE(d.out.find("run-on-dosbox.sh: ZIMPA.EXE: status 0\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("run-on-dosbox.sh: KETRIL.EXE: status 0\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(as_found("KETRIL.EXE")), std::string::npos) << d.out;
    // each program names the way it took, and says nothing else
    const std::string way = std::string("koru dos: way: ") + GetParam().way + "\n";
    size_t ways = 0, said = 0;
    for (size_t at = d.out.find(way); at != std::string::npos; at = d.out.find(way, at + 1)) ways++;
    for (size_t at = d.out.find("koru dos: "); at != std::string::npos; at = d.out.find("koru dos: ", at + 1)) said++;
    EXPECT_EQ(ways, 2u) << d.out;
    EXPECT_EQ(said, ways) << d.out;
    const std::vector<std::string> free = free_memory_lines(d.out);
    ASSERT_EQ(free.size(), 4u) << d.out;
    EXPECT_EQ(free[0], free[2]) << d.out;
    EXPECT_EQ(free[1], free[3]) << d.out;
    // ketril's listing as the host's ketril writes it (the banner first)
    const Outcome k = on_dosbox(songs, setup_of(GetParam()), dos("KETRIL.EXE") + " koru-theme.mid");
    const std::string err = tmp("ketril-err.txt");
    const Outcome h = machines::shell(songs, "2>" + err + " " KORU_BINARY_DIR "/ketril koru-theme.mid");
    const Outcome banner = machines::shell(songs, "cat " + err);
    fs::remove(err);
    EXPECT_EQ(k.status, 0) << k.out;
    const size_t from = k.out.find("ketril: ");
    ASSERT_NE(from, std::string::npos) << k.out;
    EXPECT_TRUE(k.out.substr(from, k.out.find("run-on-dosbox.sh: ", from) - from) == banner.out + h.out)
        << "the listings differ:\n" << k.out;
}

INSTANTIATE_TEST_SUITE_P(Setups, Memory,
                         ::testing::Values(MemoryCase{"PlainDos", "", "", kXms},
                                           // the first megabyte of XMS another program's
                                           MemoryCase{"XmsHeldByAnother", "--first HOLDXMS", "", kXms},
                                           MemoryCase{"XmsHeldIn3Mb", "--machine memsize=3 --first HOLDXMS", "", kXms},
                                           MemoryCase{"Memsize3", "--machine memsize=3", "", kXms},
                                           // INT 15h's memory, no XMS driver
                                           MemoryCase{"NoXmsDriver", "--machine 'xms=false ems=false memsize=4'", "",
                                                      "raw switch, INT 15h memory"},
                                           // EMS without VCPI, no XMS, INT 15h reporting nothing
                                           MemoryCase{"EmsWithoutXms", "--machine 'xms=false ems=true'", "",
                                                      "raw switch, EMS pages"},
                                           // a 386's speed on the normal core
                                           MemoryCase{"SlowMachine", "--cycles 3000", "", kXms},
                                           // a DPMI host in real mode, resident: the program its client
                                           MemoryCase{"Hdpmi32", "--first 'HOSTS/HDPMI32.EXE -r'", "DPMICHK.COM", kDpmi},
                                           MemoryCase{"Hdpmi32Slow", "--cycles 3000 --first 'HOSTS/HDPMI32.EXE -r'",
                                                      "DPMICHK.COM", kDpmi},
                                           // the VCPI client of JEMM386 (over DOSBox's XMS) and of JemmEx
                                           MemoryCase{"Jemm386", "--machine ems=false --first 'HOSTS/JEMM386.EXE LOAD'",
                                                      "V86CHK.COM", kVcpi},
                                           MemoryCase{"Jemmex", "--machine 'xms=false ems=false' --first 'HOSTS/JEMMEX.EXE LOAD'",
                                                      "V86CHK.COM", kVcpi},
                                           // JEMM386 loaded over DOSBox's own EMS
                                           MemoryCase{"Jemm386OverDosboxEms", "--first 'HOSTS/JEMM386.EXE LOAD'", "V86CHK.COM",
                                                      kVcpi},
                                           MemoryCase{"Jemm386Slow",
                                                      "--cycles 3000 --machine ems=false --first 'HOSTS/JEMM386.EXE LOAD'",
                                                      "V86CHK.COM", kVcpi},
                                           // HDPMI32 as the VCPI client of JEMM386 (V86 mode)
                                           MemoryCase{"Hdpmi32OverJemm386",
                                                      "--machine ems=false --first 'HOSTS/JEMM386.EXE LOAD' "
                                                      "--first 'HOSTS/HDPMI32.EXE -r'",
                                                      "DPMICHK.COM", kDpmi},
                                           // HDPMI32 over JemmEx, which is its own XMS driver (FreeDOS's setup)
                                           MemoryCase{"Hdpmi32OverJemmex",
                                                      "--machine 'xms=false ems=false' --first 'HOSTS/JEMMEX.EXE LOAD' "
                                                      "--first 'HOSTS/HDPMI32.EXE -r'",
                                                      "DPMICHK.COM", kDpmi},
                                           // a DPMI 0.9 host (no 0504h): the program relocated to
                                           // the block 0501h gives, and the same forced under
                                           // HDPMI32, which has 0504h
                                           MemoryCase{"Hdpmi32NoDpmi1", "--first 'HOSTS/HDPMI32.EXE -r -m'", "DPMICHK.COM",
                                                      kDpmiRelocated},
                                           MemoryCase{"Hdpmi32NoDpmi1Slow", "--cycles 3000 --first 'HOSTS/HDPMI32.EXE -r -m'",
                                                      "DPMICHK.COM", kDpmiRelocated},
                                           MemoryCase{"RelocatedForcedUnderHdpmi32",
                                                      "--env KORU_DOS_WAY=dpmi-reloc --first 'HOSTS/HDPMI32.EXE -r'",
                                                      "DPMICHK.COM", kDpmiRelocated},
                                           // a raw switch forced under HDPMI32 (no V86 there)
                                           MemoryCase{"RawForcedUnderHdpmi32",
                                                      "--env KORU_DOS_WAY=raw --first 'HOSTS/HDPMI32.EXE -r'", "DPMICHK.COM",
                                                      kXms}),
                         [](const auto& info) { return std::string(info.param.name); });

class HostMusic : public ::testing::TestWithParam<MemoryCase> {};

// MIDIPLAY under each host writes the FM chip as on the virtual PC, tick
// by tick, on an OPL2 and an OPL3.
TEST_P(HostMusic, MidiplayWritesWhatTheVirtualPcWrites) {
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    NEED_HOSTS_OF(GetParam());
    for (const char* card : {"sb2", "sb16"}) {
        SCOPED_TRACE(card);
        expect_midiplay_as_on_the_virtual_pc(card, setup_of(GetParam()));
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostMusic,
                         ::testing::Values(MemoryCase{"Hdpmi32", "--first 'HOSTS/HDPMI32.EXE -r'", "", kDpmi},
                                           MemoryCase{"Hdpmi32NoDpmi1", "--first 'HOSTS/HDPMI32.EXE -r -m'", "",
                                                      kDpmiRelocated},
                                           MemoryCase{"Jemm386", "--machine ems=false --first 'HOSTS/JEMM386.EXE LOAD'", "",
                                                      kVcpi},
                                           MemoryCase{"Hdpmi32OverJemm386",
                                                      "--machine ems=false --first 'HOSTS/JEMM386.EXE LOAD' "
                                                      "--first 'HOSTS/HDPMI32.EXE -r'",
                                                      "", kDpmi}),
                         [](const auto& info) { return std::string(info.param.name); });

// Under a V86 monitor with neither VCPI nor a DPMI host the program
// cannot switch: one line names what would make it run, status 1, the
// monitor still serves.
TEST(Hosts, V86WithNeitherVcpiNorDpmiIsRefusedInOneLine) {
    NEED_DOS_PROGRAM("KETRIL.EXE");
    const MemoryCase jemm{"Jemm386NoVcpi", "--machine ems=false --first 'HOSTS/JEMM386.EXE LOAD NOVCPI'", "", ""};
    NEED_HOSTS_OF(jemm);
    const Outcome d = on_dosbox(kSource + "/songs", setup_of(jemm),
                                dos("KETRIL.EXE") + " koru-theme.mid ';' " + dos_hosts_dir() + "/bin/V86CHK.COM");
    EXPECT_NE(d.out.find("run-on-dosbox.sh: KETRIL.EXE: status 1\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("koru dos: the processor is in virtual 8086 mode (EMM386, JEMM, QEMM) and neither VCPI "
                         "nor a DPMI host answers: turn VCPI on, load a DPMI host (HDPMI32 -r) or boot without the "
                         "memory manager\n"),
              std::string::npos)
        << d.out;
    EXPECT_NE(d.out.find("CR0.PE=1: CPU is in V86 mode"), std::string::npos) << d.out;
    EXPECT_EQ(d.out.find("NoteCount"), std::string::npos) << d.out;
}

class HostExit : public ::testing::TestWithParam<MemoryCase> {};

// Every way out as a DPMI or VCPI client ends as on the raw switch:
// exit(7), a divide error, Ctrl-C, a fault in the timer's handler and one
// in the card's, an open that meets a critical error: each status, the stop message, the machine as found, and
// the host still serves (DPMICHK: the next client runs; V86CHK: V86 mode
// and VCPI still there).
TEST_P(HostExit, EveryWayOutLeavesTheHostAsFound) {
    NEED_DOS_PROGRAM("FAULTS.EXE");
    NEED_HOSTS_OF(GetParam());
    const std::string faults = dos("FAULTS.EXE");
    const Outcome d = on_dosbox(fs::temp_directory_path().string(), "--timeout 60 --type 'wait:100 x' " + setup_of(GetParam()),
                                std::string(KORU_CRITERR_COM) + " ';' " + faults + " exit 7 ';' " + faults +
                                    " divide ';' " + faults + " ctrlc ';' " + faults + " timer ';' " + faults +
                                    " card ';' " + faults + " open CRITF.TXT ';' " + dos_hosts_dir() + "/bin/" +
                                    GetParam().check);
    const int check_status = std::string(GetParam().check) == "V86CHK.COM" ? 3 : 0;
    EXPECT_EQ(d.status, check_status) << d.out;
    // The runner names the copies FAULTS.EXE, FAULTS~1.EXE ... FAULTS~5.EXE.
    const char* const names[] = {"FAULTS.EXE",   "FAULTS~1.EXE", "FAULTS~2.EXE",
                                 "FAULTS~3.EXE", "FAULTS~4.EXE", "FAULTS~5.EXE"};
    const int statuses[] = {7, 125, 130, 125, 125, 1};
    for (int i = 0; i < 6; i++) {
        EXPECT_NE(d.out.find(std::string("run-on-dosbox.sh: ") + names[i] + ": status " + std::to_string(statuses[i]) + "\n"),
                  std::string::npos)
            << names[i] << "\n" << d.out;
        EXPECT_NE(d.out.find(as_found(names[i])), std::string::npos) << names[i] << "\n" << d.out;
    }
    EXPECT_NE(d.out.find("koru dos: CPU exception 0x00 (divide error)"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("koru dos: CPU exception 0x0d (general protection), error code 0x1234"), std::string::npos)
        << d.out;
    EXPECT_NE(d.out.find("not opened\nrun-on-dosbox.sh: machine as found after FAULTS~5.EXE"), std::string::npos)
        << "the critical error did not fail the open\n" << d.out;
    EXPECT_NE(d.out.find(std::string("run-on-dosbox.sh: ") + GetParam().check + ": status " +
                         std::to_string(check_status) + "\n"),
              std::string::npos)
        << d.out;
}

// Ctrl-Break and Ctrl-C a second into a song (BREAKIN.COM from the BIOS's
// timer tick, as the keyboard does) end MIDIPLAY.EXE with status 130
// under each host, the host still serving.
TEST_P(HostExit, CtrlBreakAndCtrlCEndWithStatus130) {
    NEED_DOS_PROGRAM("MIDIPLAY.EXE");
    NEED_HOSTS_OF(GetParam());
    const int check_status = std::string(GetParam().check) == "V86CHK.COM" ? 3 : 0;
    for (const char* key : {"B", "C"}) {
        const Outcome d = on_dosbox(kSource + "/songs", "--timeout 60 --type wait:1 " + setup_of(GetParam()),
                                    std::string(KORU_BREAKIN_COM) + " " + key + " 18 ';' " + dos("MIDIPLAY.EXE") +
                                        " koru-theme.mid ';' " + dos_hosts_dir() + "/bin/" + GetParam().check);
        EXPECT_NE(d.out.find("run-on-dosbox.sh: MIDIPLAY.EXE: status 130\n"), std::string::npos) << key << "\n" << d.out;
        EXPECT_EQ(d.status, check_status) << key << "\n" << d.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostExit,
                         ::testing::Values(MemoryCase{"Hdpmi32", "--first 'HOSTS/HDPMI32.EXE -r'", "DPMICHK.COM", kDpmi},
                                           MemoryCase{"Hdpmi32NoDpmi1", "--first 'HOSTS/HDPMI32.EXE -r -m'", "DPMICHK.COM",
                                                      kDpmiRelocated},
                                           MemoryCase{"Hdpmi32OverJemm386",
                                                      "--machine ems=false --first 'HOSTS/JEMM386.EXE LOAD' "
                                                      "--first 'HOSTS/HDPMI32.EXE -r'",
                                                      "DPMICHK.COM", kDpmi},
                                           MemoryCase{"Jemm386", "--machine ems=false --first 'HOSTS/JEMM386.EXE LOAD'",
                                                      "V86CHK.COM", kVcpi}),
                         [](const auto& info) { return std::string(info.param.name); });

// The card on IRQ 10 (the slave 8259, the library's real-mode stub on
// its vector) under HDPMI32: the stream is the virtual PC's.
TEST(Hosts, Irq10PlaysUnderHdpmi32) {
    NEED_DOS_PROGRAM("ZIMPA.EXE");
    const MemoryCase hdpmi{"Hdpmi32", "--first 'HOSTS/HDPMI32.EXE -r'", "", kDpmi};
    NEED_HOSTS_OF(hdpmi);
    const std::string sounds = kSource + "/sounds";
    expect_stream(dosbox_zimpa_stream(sounds, "boom.wav hat.wav", "x", "sb16 port=240 irq=10 dma=3", setup_of(hdpmi)),
                  machines::vpc_zimpa_stream(sounds, "boom.wav hat.wav"));
}

// A relocated program's CPU exception names the faulting address twice:
// where it ran, and where it is linked, which is where the same fault is
// at 2 MB under HDPMI32 and in the ELF.
TEST(Hosts, RelocatedFaultIsReportedAtItsLinkedAddress) {
    NEED_DOS_PROGRAM("FAULTS.EXE");
    const MemoryCase moved{"Hdpmi32NoDpmi1", "--first 'HOSTS/HDPMI32.EXE -r -m'", "", kDpmiRelocated};
    const MemoryCase at2mb{"Hdpmi32", "--first 'HOSTS/HDPMI32.EXE -r'", "", kDpmi};
    NEED_HOSTS_OF(moved);
    const std::string dir = fs::temp_directory_path().string();
    const Outcome m = on_dosbox(dir, "--timeout 60 " + setup_of(moved), dos("FAULTS.EXE") + " divide");
    const Outcome a = on_dosbox(dir, "--timeout 60 " + setup_of(at2mb), dos("FAULTS.EXE") + " divide");
    EXPECT_EQ(m.status, 125) << m.out;
    const std::string eip = "  EIP=";
    const size_t at = a.out.find(eip), mt = m.out.find(eip);
    ASSERT_NE(at, std::string::npos) << a.out;
    ASSERT_NE(mt, std::string::npos) << m.out;
    const std::string linked = a.out.substr(at + eip.size(), 8);   // at 2 MB: where it is linked
    EXPECT_EQ(linked.substr(0, 3), "002") << a.out;
    const std::string ran = m.out.substr(mt + eip.size(), 8);
    EXPECT_NE(ran, linked) << m.out;
    EXPECT_EQ(m.out.substr(mt + eip.size() + 8, 21), " (linked at " + linked + ")") << m.out;
}

// A DPMI client asked for where no host answers: one line, status 1.
TEST(Hosts, DpmiForcedWithoutAHostIsRefused) {
    NEED_DOS_PROGRAM("KETRIL.EXE");
    for (const std::string way : {"dpmi", "dpmi-reloc"}) {
        const Outcome d =
            on_dosbox(kSource + "/songs", "--env KORU_DOS_WAY=" + way, dos("KETRIL.EXE") + " koru-theme.mid");
        EXPECT_EQ(d.status, 1) << d.out;
        EXPECT_NE(d.out.find("koru dos: KORU_DOS_WAY=" + way + ", but no DPMI host for 32-bit programs answers\n"),
                  std::string::npos)
            << d.out;
        EXPECT_NE(d.out.find(as_found("KETRIL.EXE")), std::string::npos) << d.out;
    }
}

// Without the memory the program needs, one line says how much it needs
// and how much there is, and the status is 1.
TEST(Memory, ShortSaysWhatIsNeededAndFree) {
    NEED_DOS_PROGRAM("KETRIL.EXE");
    const Outcome d = on_dosbox(kSource + "/songs", "--machine memsize=1", dos("KETRIL.EXE") + " koru-theme.mid");
    EXPECT_EQ(d.status, 1) << d.out;
    const std::string head = "koru dos: not enough extended memory: this program needs ";
    const size_t at = d.out.find(head);
    ASSERT_NE(at, std::string::npos) << d.out;
    EXPECT_GT(std::atoi(d.out.c_str() + at + head.size()), 64) << d.out;
    EXPECT_NE(d.out.find(" KB, 0 KB free in one block\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(as_found("KETRIL.EXE")), std::string::npos) << d.out;
}

}  // namespace
