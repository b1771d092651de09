// zimpa as a process: messages, streams, exit statuses, keys, and the
// sound it plays (the DSP's output captured through KORU_DSP_WAV).  Runs
// in real time: the tests assert content and order, never durations.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../digital/wav_file.h"

namespace {

namespace fs = std::filesystem;
using wavtest::Bytes;
using wavtest::cat;
using wavtest::mix;
using wavtest::slice;
using namespace std::chrono_literals;

const char kBanner[] =
    "zimpa: Copyright (c) the KORU developers. WAV/RAW player.\n";

// One step of keyboard input: wait until stdout shows `after` (if set),
// then `pause`, then send `keys`.
struct Step {
    std::string after;
    std::chrono::milliseconds pause{0};
    std::string keys;
};

struct Outcome {
    int status = -1;   // exit status, or 128 + signal
    std::string out, err;
};

// Runs build/zimpa with `args`, the environment plus `env`, the steps on
// its stdin, then end of input (no more keys).
// The program runs in `cwd` and is given relative names: an argument that
// begins with '/' is a switch to it, as on DOS.
Outcome run_zimpa(const std::string& cwd, const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::vector<Step>& steps) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return {};
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        std::string prog = std::string(KORU_BINARY_DIR) + "/zimpa";
        argv.push_back(prog.data());
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Outcome r;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::size_t step = 0;
    bool waiting = false;
    std::chrono::steady_clock::time_point send_at;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        if (step < steps.size() && !waiting && r.out.find(steps[step].after) != std::string::npos) {
            waiting = true;
            send_at = std::chrono::steady_clock::now() + steps[step].pause;
        }
        if (waiting && std::chrono::steady_clock::now() >= send_at) {
            const std::string& k = steps[step].keys;
            if (!k.empty() && write(in[1], k.data(), k.size()) < 0) {}
            waiting = false;
            step++;
        }
        if (step == steps.size() && in[1] >= 0) {
            close(in[1]);   // end of input: no more keys
            in[1] = -1;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        poll(fds, 2, 5);
        char buf[65536];
        for (int i = 0; i < 2; i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
                fds[i].fd = -1;
            } else {
                (i == 0 ? r.out : r.err).append(buf, std::size_t(n));
            }
        }
        if (!out_open) fds[0].fd = -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// The spinner is noise: stdout without its "\r%c" passes.
std::string without_spinner(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] != '\0' && std::strchr("|\\-/", s[i + 1]) != nullptr) {
            i++;
            continue;
        }
        out += s[i];
    }
    return out;
}

// The samples of an 8-bit WAV capture.
Bytes wav_samples(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::uint32_t len = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | std::uint32_t(b[at + 7]) << 24;
        if (std::memcmp(&b[at], "data", 4) == 0)
            return Bytes(b.begin() + at + 8, b.begin() + std::min<std::size_t>(b.size(), at + 8 + len));
        at += 8 + len + (len & 1);
    }
    return {};
}

// Whether `text` has the shape of a calendar time line: "Tue Dec 22
// 04:06:58 2026\n" (letters, digits, the day padded with a space).
bool is_calendar_line(const std::string& text) {
    const char shape[] = "Aaa Aaa Dd dd:dd:dd dddd\n";
    if (text.size() != sizeof shape - 1) return false;
    for (std::size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (shape[i]) {
        case 'A': if (!std::isupper(c)) return false; break;
        case 'a': if (!std::islower(c)) return false; break;
        case 'D': if (c != ' ' && !std::isdigit(c)) return false; break;
        case 'd': if (!std::isdigit(c)) return false; break;
        default: if (text[i] != shape[i]) return false;
        }
    }
    return true;
}

// The time report, to the end of the output: the start and end lines and
// the elapsed seconds with six decimals.
bool is_time_report(const std::string& text) {
    const std::string start = "Start Time   : ", end = "End Time     : ", elapsed = "Elapsed time :  ";
    const std::size_t line = start.size() + 25;
    if (text.compare(0, start.size(), start) != 0 || !is_calendar_line(text.substr(start.size(), 25))) return false;
    if (text.compare(line, end.size(), end) != 0 || !is_calendar_line(text.substr(line + end.size(), 25))) return false;
    std::string rest = text.substr(line + end.size() + 25);
    if (rest.compare(0, elapsed.size(), elapsed) != 0) return false;
    rest = rest.substr(elapsed.size());
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || rest.size() < dot + 7 || rest.substr(dot + 7) != " seconds\n")
        return false;
    for (std::size_t i = 0; i < dot + 7; i++)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    return true;
}

// A wave-like sound of n samples (moderate level: mixes of four do not
// saturate everywhere).
Bytes tone(std::size_t n, int period, int level = 40) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++) b[i] = std::uint8_t(128 + ((int(i) % period) * 2 * level / period - level));
    return b;
}

class Zimpa : public ::testing::Test {
protected:
    void SetUp() override { dir_ = wavtest::test_dir(); }
    std::string sound(const std::string& name, const Bytes& samples, std::uint32_t rate = 22050) {
        wavtest::write_file(dir_ + "/" + name, wavtest::make_wav(wavtest::WavLayout().with_rate(rate).with_samples(samples)));
        return name;
    }
    std::vector<std::string> env(const char* card = "sb16") {
        return {"KORU_AUDIO=none", std::string("KORU_CARD=") + card, "KORU_DSP_WAV=" + dir_ + "/dsp.wav",
                "KORU_WAV=", "KORU_DRO=", "KORU_TRACE="};
    }
    // What the DSP played after detection's one-byte DMA probe.
    Bytes played() {
        Bytes b = wav_samples(dir_ + "/dsp.wav");
        if (!b.empty()) b.erase(b.begin());
        return b;
    }
    std::string dir_;
};

const std::string kPlaying = "Sound should be playing. Press ESC to exit.\n  Playing";

// How long to let `samples` samples play at `rate` before ESC: twice their
// own length and two seconds more.  The program runs in real time, and on
// a machine busy with other work its interrupts can come late; the tests
// assert what is heard, never how long it took.
std::chrono::milliseconds time_to_play(std::size_t samples, std::uint32_t rate) {
    return std::chrono::milliseconds(2000 + 2 * (samples * 1000 / rate));
}

}  // namespace

TEST_F(Zimpa, NoArguments) {
    Outcome r = run_zimpa(dir_, {}, env(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(kBanner) +
                         "KORU Routines Copyright (c) 2026 the KORU developers.\n\n"
                         "zimpa: Usage: zimpa sndfile.[WAV | RAW] [...]\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(Zimpa, BannerComesFirstOnStderr) {
    Outcome r = run_zimpa(dir_, {"-x"}, env(), {});
    ASSERT_EQ(r.err.rfind(kBanner, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nKORU Routines "), std::string::npos);
}

// An unknown switch is reported on stdout and skipped; with no sound the
// loop runs until ESC and the time report follows.
TEST_F(Zimpa, UnknownSwitchAndTimeReport) {
    Outcome r = run_zimpa(dir_, {"-x"}, env(), {});
    EXPECT_EQ(r.status, 0);
    const std::string out = without_spinner(r.out);
    EXPECT_EQ(out.rfind("zimpa: Error: unknown parameter '-x' ignored\n" + kPlaying, 0), 0u) << out;
    EXPECT_EQ(out.find("Press a key"), std::string::npos);
    const std::size_t at = out.find("  Playing\n\nStart Time   : ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_TRUE(is_time_report(out.substr(at + 11))) << out;
}

TEST_F(Zimpa, FiveFilesLoadFour) {
    std::vector<std::string> args;
    for (int i = 0; i < 5; i++) args.push_back(sound("s" + std::to_string(i) + ".wav", tone(200, 10)));
    Outcome r = run_zimpa(dir_, args, env(), {{"Press a key", 0ms, "x"}});
    EXPECT_EQ(r.status, 0);
    const std::string out = without_spinner(r.out);
    EXPECT_EQ(out.rfind("zimpa: Error: maximum number of sounds exceeded\n"
                        "Press a key to start sound(s)\n" + kPlaying, 0), 0u)
        << out;
}

TEST_F(Zimpa, UnloadableFileEndsTheRun) {
    const std::string good = sound("good.wav", tone(100, 8));
    const std::string bad = "notes.txt";
    wavtest::write_file(dir_ + "/" + bad, Bytes(10, 1));
    Outcome r = run_zimpa(dir_, {good, bad, good}, env(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zimpa: Error: Unable to load sound file '" + bad + "'\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// -v alone on each virtual card: the card report, no start prompt, the
// loop; no card at all is an error.
TEST_F(Zimpa, VerboseOnEveryCard) {
    struct Row {
        const char* card;
        const char* report;   // null: no card
    } rows[] = {
        {"sb16", "cardtype = SoundBlaster 16\nsb_base  = 0x220\nsb_data  = 0x221\nsb_type  = 0x05\n"
                 "sb_irq   = 0x05\nsb_dma   = 0x01\nsb_pic   = 0x21\nsb_vec   = 0x0d\n"},
        {"sbpro2", "cardtype = SoundBlaster Pro2\nsb_base  = 0x220\nsb_data  = 0x221\nsb_type  = 0x04\n"
                   "sb_irq   = 0x05\nsb_dma   = 0x01\nsb_pic   = 0x21\nsb_vec   = 0x0d\n"},
        {"sbpro", "cardtype = SoundBlaster Pro\nsb_base  = 0x220\nsb_data  = 0x221\nsb_type  = 0x03\n"
                  "sb_irq   = 0x05\nsb_dma   = 0x01\nsb_pic   = 0x21\nsb_vec   = 0x0d\n"},
        {"sb2", "cardtype = SoundBlaster\nsb_base  = 0x388\nsb_data  = 0x389\nsb_type  = 0x02\n"
                "sb_irq   = 0x05\nsb_dma   = 0x01\nsb_pic   = 0x21\nsb_vec   = 0x0d\n"},
        {"adlib", "cardtype = Adlib\nsb_base  = 0x388\nsb_data  = 0x389\nsb_type  = 0x01\n"
                  "sb_irq   = 0x07\nsb_dma   = 0x01\nsb_pic   = 0x21\nsb_vec   = 0x08\n"},
        {"none", nullptr},
    };
    for (const Row& r : rows) {
        Outcome run = run_zimpa(dir_, {"-v"}, env(r.card), {});
        if (!r.report) {
            EXPECT_EQ(run.status, 1) << r.card;
            EXPECT_NE(run.err.find("zimpa: Error: sound card not found.\n"), std::string::npos) << r.card;
            EXPECT_EQ(run.out, "") << r.card;
            continue;
        }
        EXPECT_EQ(run.status, 0) << r.card;
        const std::string out = without_spinner(run.out);
        EXPECT_EQ(out.rfind(std::string("Values detected:\n") + r.report + kPlaying, 0), 0u) << r.card << "\n" << out;
    }
}

// /verbose counts as -v; a RAW sound gets the player's default rate.
TEST_F(Zimpa, SlashVerboseAndRawRate) {
    const std::string raw = "drum.raw";
    wavtest::write_file(dir_ + "/" + raw, tone(300, 6));
    const std::string wav = sound("a.wav", tone(300, 6), 8000);
    Outcome r = run_zimpa(dir_, {"/verbose", raw, wav}, env(), {{"Press a key", 0ms, "x"}});
    EXPECT_EQ(r.status, 0);
    const std::string out = without_spinner(r.out);
    EXPECT_NE(out.find("Press a key to start sound(s)\nsound 0: rate = 11025\nsound 1: rate = 8000\n" + kPlaying),
              std::string::npos)
        << out;
}

// With an FM chip only, playback cannot start; the program says why
// nothing will be heard, once, on stderr, and runs its loop until ESC as
// usual, with its messages and status.
TEST_F(Zimpa, FmOnlyCardSaysWhyAndStillRunsTheLoop) {
    Outcome r = run_zimpa(dir_, {sound("a.wav", tone(300, 11)), sound("b.wav", tone(200, 7))}, env("adlib"),
                          {{"Press a key", 0ms, "x1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = without_spinner(r.out);
    EXPECT_EQ(out.rfind("Press a key to start sound(s)\n" + kPlaying + "\n\nStart Time   : ", 0), 0u) << out;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    const std::string why = "zimpa: nothing will be heard: the card has no DSP (an AdLib plays FM music only).\n";
    const std::size_t at = r.err.find(why);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(why, at + 1), std::string::npos) << "said more than once:\n" << r.err;
    EXPECT_TRUE(played().empty());
}

// Off a terminal the spinner is not written: a file or a pipe would get
// it as fast as the loop runs.  The messages are as ever.
TEST_F(Zimpa, NoSpinnerOffATerminal) {
    Outcome r = run_zimpa(dir_, {sound("a.wav", tone(300, 11))}, env("sb16"), {{"Press a key", 0ms, "x"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kPlaying + "\n\nStart Time   : "), std::string::npos) << r.out;
}

// A path from the root names a file, not a switch: it loads and plays.
TEST_F(Zimpa, AbsolutePathIsASoundFile) {
    const Bytes s = tone(300, 11);
    const std::string path = dir_ + "/" + sound("abs.wav", s);
    ASSERT_EQ(path[0], '/');
    Outcome r = run_zimpa(dir_, {path}, env(), {{"Press a key", 0ms, "x"}, {kPlaying, time_to_play(300, 22050), ""}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_spinner(r.out).find("unknown parameter"), std::string::npos);
    EXPECT_EQ(played(), s);
}

// A mistyped path from the root is a file that does not load, not an
// unknown switch: no switch holds a second '/'.
TEST_F(Zimpa, MissingAbsolutePathIsALoadError) {
    const std::string path = dir_ + "/no/such.wav";
    Outcome r = run_zimpa(dir_, {path}, env(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zimpa: Error: Unable to load sound file '" + path + "'\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// One short sound: exactly its samples are played.
TEST_F(Zimpa, PlaysTheSound) {
    const Bytes s = tone(700, 13);
    Outcome r = run_zimpa(dir_, {sound("a.wav", s)}, env(), {{"Press a key", 0ms, "x"}, {kPlaying, time_to_play(700, 22050), ""}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(played(), s);
}

// '1' while slot 1 still plays: a second copy on another channel, heard
// overlapped with the first from the next refill on.  The '1' follows the
// start key at once, so it is read while the first block plays; at 8000 Hz
// a block lasts half a second, which leaves a slow machine time enough.
TEST_F(Zimpa, KeyRestartsASlotOverlapped) {
    const Bytes s = tone(9000, 50);
    Outcome r = run_zimpa(dir_, {sound("a.wav", s, 8000)}, env(),
                          {{"Press a key", 0ms, "x1"}, {kPlaying, time_to_play(8192 + 9000, 8000), ""}});
    EXPECT_EQ(r.status, 0);
    const Bytes expect = cat({slice(s, 0, 8192), mix({slice(s, 8192, 808), slice(s, 0, 4096)}), slice(s, 4096, 4904)});
    EXPECT_EQ(played(), expect);
}

// With all four channels busy, '1' has no effect; '3' with two sounds
// loaded does nothing either.
TEST_F(Zimpa, KeysWithoutEffect) {
    {
        Bytes s[4] = {tone(9000, 40, 20), tone(9000, 70, 20), tone(9000, 90, 20), tone(9000, 30, 20)};
        std::vector<std::string> args;
        // The '1' must come while all four play, before the first sound's
        // channel frees two blocks (a second at 8000 Hz) later.
        for (int i = 0; i < 4; i++) args.push_back(sound("f" + std::to_string(i) + ".wav", s[i], 8000));
        Outcome r = run_zimpa(dir_, args, env(), {{"Press a key", 0ms, "x1"}, {kPlaying, time_to_play(8192 + 9000, 8000), ""}});
        EXPECT_EQ(r.status, 0);
        const Bytes expect = cat({slice(s[0], 0, 8192), mix({slice(s[0], 8192, 808), s[1], s[2], s[3]})});
        EXPECT_EQ(played(), expect) << "all channels busy";
    }
    {
        const Bytes a = tone(500, 9), b = tone(300, 17);
        Outcome r = run_zimpa(dir_, {sound("a.wav", a), sound("b.wav", b)}, env(),
                              {{"Press a key", 0ms, "x3"}, {kPlaying, time_to_play(800, 22050), ""}});
        EXPECT_EQ(r.status, 0);
        // b was added with the queued half empty (or, on a slow machine,
        // after a had ended, afresh): heard right after a.
        EXPECT_EQ(played(), cat({a, b})) << "key 3 with two sounds";
    }
}

// ESC stops: what is heard is a beginning of the sound, far from all of
// it (the card's interrupt is masked on cleanup, so no block starts after
// the one playing).  ESC is sent as soon as the program plays; how many
// blocks it takes to arrive depends on the machine's load, so the sound
// lasts seven seconds.
TEST_F(Zimpa, EscStops) {
    const Bytes s = tone(160000, 25);
    Outcome r = run_zimpa(dir_, {sound("a.wav", s)}, env(), {{"Press a key", 0ms, "x"}, {kPlaying, 0ms, "\x1b"}, {"", 300ms, ""}});
    EXPECT_EQ(r.status, 0);
    const Bytes got = played();
    EXPECT_LT(got.size(), s.size());
    EXPECT_EQ(got, slice(s, 0, got.size()));
    EXPECT_NE(without_spinner(r.out).find("  Playing\n\nStart Time   : "), std::string::npos);
}

// The end of piped input: sounds still waiting for their key start, and
// the run ends as ESC would end it once nothing plays any more.  The
// second sound joins from the block after the first (which holds all of
// the first): heard right after it.
TEST_F(Zimpa, EndOfInputPlaysTheSoundsOutAndEnds) {
    const Bytes a = tone(3000, 13), b = tone(2000, 29);
    struct Row {
        const char* name;
        std::vector<Step> steps;
        Bytes heard;
    } rows[] = {
        {"no key at all", {}, cat({a, b})},
        {"a start key", {{"Press a key", 0ms, "x"}}, cat({a, b})},
    };
    for (const Row& row : rows) {
        Outcome r = run_zimpa(dir_, {sound("a.wav", a), sound("b.wav", b)}, env(), row.steps);
        EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
        const std::string out = without_spinner(r.out);
        EXPECT_EQ(out.rfind("Press a key to start sound(s)\n" + kPlaying + "\n\nStart Time   : ", 0), 0u)
            << row.name << "\n" << out;
        EXPECT_EQ(played(), row.heard) << row.name;
    }
}

namespace {

// `b` cut to its first `n` bytes.
Bytes first(Bytes b, std::size_t n) {
    b.resize(std::min(n, b.size()));
    return b;
}

// `b` with the 32-bit little-endian field at `at` set to `v`.
Bytes with32(Bytes b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = std::uint8_t(v >> (8 * i));
    return b;
}

}  // namespace

// After the specified "Unable to load" line, one more says why, as the
// loader's checks found it; nothing plays and the status is 1.
TEST_F(Zimpa, AFileThatDoesNotLoadIsToldWhy) {
    using wavtest::WavLayout;
    const Bytes pcm = wavtest::make_wav(WavLayout().with_samples(tone(100, 8)));
    const struct {
        const char* name;
        const char* file;
        Bytes bytes;   // empty with `file` "missing.wav": no file at all
        const char* says;
    } cases[] = {
        {"missing", "missing.wav", {}, "zimpa: 'missing.wav' cannot be opened: No such file or directory"},
        {"not a sound's extension", "song.mid", pcm, "zimpa: 'song.mid' is neither a .WAV nor a .RAW file"},
        {"not a WAV", "text.wav", Bytes(40, 'x'), "it is not a WAV file (it does not begin with a RIFF WAVE header)"},
        {"fmt cut short", "cut.wav", first(pcm, 22), "its \"fmt \" chunk is cut short"},
        {"fmt too short", "fmt4.wav", with32(pcm, 16, 4), "its \"fmt \" chunk of 4 bytes is too short"},
        {"not PCM", "float.wav", wavtest::make_wav(WavLayout().with_format(3).with_bits(32).with_samples(tone(64, 8))),
         "it is not PCM (format tag 3"},
        {"six channels", "six.wav", wavtest::make_wav(WavLayout().with_channels(6).with_samples(tone(60, 6))),
         "it has 6 channels: WAV files of 1 or 2 play"},
        {"a chunk between fmt and data", "list.wav",
         wavtest::make_wav(WavLayout().with_between({'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'})
                               .with_samples(tone(100, 8))),
         "its \"data\" chunk does not follow \"fmt \" (a \"LIST\" chunk comes first)"},
        {"data cut short", "nolen.wav", first(pcm, 40), "its \"data\" chunk is cut short"},
        {"no samples", "empty.wav", wavtest::make_wav(WavLayout()), "its \"data\" chunk holds no samples"},
        {"beyond a sound", "huge.wav", with32(pcm, 40, 0x80000000u),
         "its \"data\" chunk states 2147483648 bytes, more than a sound holds"},
        {"an empty RAW", "empty.raw", Bytes{}, "it is empty"},
    };
    for (const auto& c : cases) {
        if (std::string(c.file) != "missing.wav") wavtest::write_file(dir_ + "/" + c.file, c.bytes);
        Outcome r = run_zimpa(dir_, {c.file}, env(), {});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        const std::string unable = std::string("zimpa: Error: Unable to load sound file '") + c.file + "'\n";
        const std::size_t at = r.err.find(unable);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << r.err;
        const std::string why = r.err.substr(at + unable.size());
        EXPECT_NE(why.find(c.says), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(std::count(why.begin(), why.end(), '\n'), 1) << c.name << ": one line\n" << r.err;
    }
}

// A WAV that is not 8-bit mono plays as every sound does, byte by byte,
// with one warning line naming its format and a conversion; an 8-bit mono
// one plays without a word.
TEST_F(Zimpa, AWavThatIsNotEightBitMonoPlaysWithOneWarning) {
    using wavtest::WavLayout;
    const struct { const char* file; std::uint32_t channels, bits; const char* says; } cases[] = {
        {"s16.wav", 2, 16, "zimpa: warning: 's16.wav' is 16-bit stereo PCM at 22050 Hz: it plays as 8-bit mono bytes "
                           "(4 times as long, as noise); convert it, e.g. with: sox 's16.wav' -b 8 -c 1"},
        {"m16.wav", 1, 16, "zimpa: warning: 'm16.wav' is 16-bit mono PCM at 22050 Hz"},
        {"s8.wav", 2, 8, "zimpa: warning: 's8.wav' is 8-bit stereo PCM at 22050 Hz"},
        {"m8.wav", 1, 8, nullptr},
    };
    for (const auto& c : cases) {
        const Bytes samples = tone(400, 8);
        wavtest::write_file(dir_ + "/" + c.file, wavtest::make_wav(WavLayout()
                                                                       .with_rate(22050)
                                                                       .with_channels(c.channels)
                                                                       .with_bits(c.bits)
                                                                       .with_samples(samples)));
        Outcome r = run_zimpa(dir_, {c.file}, env(), {{"Press a key", 0ms, "x"}});
        EXPECT_EQ(r.status, 0) << c.file << "\n" << r.err;
        EXPECT_EQ(played(), samples) << c.file << ": every byte plays as a sample";
        if (c.says) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << "\n" << r.err;
            EXPECT_EQ(r.err.find("warning"), r.err.rfind("warning")) << c.file << ": one warning\n" << r.err;
        } else {
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << c.file << "\n" << r.err;
        }
    }
}
