// other_machines.h - what the scenario tests of the programs on other
// machines (tests/qemu/ on QEMU's PC, tests/dosbox/ in DOSBox) share:
// running a command and the virtual PC's programs, and reading back the
// card report, the DSP's stream and the FM register writes; the fixture
// of a folder of sound files and the tests' names for cards.  Header
// only; it runs the runners and programs as child processes and links
// nothing of the library.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "digital/wav_file.h"
#include "host/files.h"

namespace machines {

using wavtest::Bytes;

// The DSP's rate for the project's 22050 Hz sounds, 1000000 / (256 - 211):
// the rate the machines' captures are taken at.
constexpr int kDspRate = 22222;
constexpr size_t kHalf = 4096;   // one DMA block of the engine

struct Outcome {
    int status = -1;
    std::string out;   // stdout and stderr together
};

// Runs `command` with /bin/sh in `dir`, stdin empty.
inline Outcome shell(const std::string& dir, const std::string& command) {
    Outcome r;
    const std::string full = "cd '" + dir + "' && " + command + " </dev/null 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A program of the build on the virtual PC, without an audio device.
inline Outcome on_vpc(const std::string& dir, const std::string& env, const std::string& program) {
    return shell(dir, "KORU_AUDIO=none " + env + " " KORU_BINARY_DIR "/" + program);
}

// A scratch file name of this process's own.
inline std::string tmp(const std::string& prefix, const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            (prefix + std::to_string(getpid()) + "-" + name)).string();
}

// Text with DOS's CR-LF line ends as the host writes it: LF.
inline std::string without_cr_lf(std::string s) {
    std::string r;
    for (size_t i = 0; i < s.size(); i++)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) r += s[i];
    return r;
}

// The lines of the card report (PrintSB) in a program's output.
inline std::string report(const std::string& out) {
    std::string r;
    size_t at = out.find("Values detected:\n");
    if (at == std::string::npos) return "(no report)";
    for (int line = 0; line < 9 && at != std::string::npos; line++) {
        size_t end = out.find('\n', at);
        r += out.substr(at, end - at + 1);
        at = end + 1;
    }
    return r;
}

// The 8-bit stream KORU_DSP_WAV wrote.
inline Bytes dsp_stream(const std::string& path) { return hosttest::read_wav(path).data; }

// Streams are compared from their first sound: an emulator's output
// before the first block (idle, 128) is no byte the DSP converted.
inline Bytes without_silent_start(Bytes b) {
    size_t lead = 0;
    while (lead < b.size() && b[lead] == 128) lead++;
    b.erase(b.begin(), b.begin() + (long)lead);
    return b;
}

// The same files played by zimpa on the virtual PC: its KORU_DSP_WAV
// stream, without detection's one-byte probe.
inline Bytes vpc_zimpa_stream(const std::string& dir, const std::string& files) {
    const std::string vwav = tmp("koru-vpc-", "v.wav");
    const Outcome v = on_vpc(dir, "KORU_DSP_WAV=" + vwav, "zimpa " + files);
    Bytes b = v.status == 0 ? dsp_stream(vwav) : Bytes();
    std::filesystem::remove(vwav);
    if (!b.empty()) b.erase(b.begin());
    return without_silent_start(b);
}

// A sound that shows every byte: a ramp of `step` within +-depth.
inline Bytes ramp(size_t n, int step, int depth) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = std::uint8_t(128 + (int)((i * step) % (2 * depth)) - depth);
    return b;
}

// A format 0 song of one note (program 0, note 60) held for `ticks` ticks
// at `tempo` us a quarter note and `division` ticks a quarter note.
inline Bytes one_note_song(int division, std::uint32_t tempo, std::uint32_t ticks) {
    Bytes delta = {std::uint8_t(ticks & 0x7F)};
    for (std::uint32_t v = ticks >> 7; v != 0; v >>= 7) delta.insert(delta.begin(), std::uint8_t(0x80 | (v & 0x7F)));
    Bytes track = {0x00, 0xFF, 0x51, 0x03, std::uint8_t(tempo >> 16), std::uint8_t(tempo >> 8), std::uint8_t(tempo),
                   0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x60};
    track.insert(track.end(), delta.begin(), delta.end());
    track.insert(track.end(), {0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    auto be = [](std::uint32_t v, int n) {
        Bytes b;
        for (int i = n - 1; i >= 0; i--) b.push_back(std::uint8_t(v >> (8 * i)));
        return b;
    };
    Bytes song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    const Bytes d = be(std::uint32_t(division), 2), n = be(std::uint32_t(track.size()), 4);
    song.insert(song.end(), d.begin(), d.end());
    song.insert(song.end(), {'M', 'T', 'r', 'k'});
    song.insert(song.end(), n.begin(), n.end());
    song.insert(song.end(), track.begin(), track.end());
    return song;
}

// Where a capture (16-bit stereo WAV) sounds: the seconds of its first and
// last sample beyond `floor` on either channel, and its length; -1 for
// the first two when nothing sounds.
struct Loudness {
    double first = -1, last = -1, length = 0;
};
inline Loudness loudness(const std::string& path, int floor = 64) {
    const hosttest::Wav w = hosttest::read_wav(path);
    Loudness l;
    if (!w.valid || w.channels != 2 || w.bits != 16 || w.rate == 0) return l;
    for (size_t i = 0; i < w.frames(); i++) {
        if (std::abs(w.s16(i, 0)) > floor || std::abs(w.s16(i, 1)) > floor) {
            if (l.first < 0) l.first = double(i) / w.rate;
            l.last = double(i) / w.rate;
        }
    }
    l.length = double(w.frames()) / w.rate;
    return l;
}

// `samples` as a 22050 Hz 8-bit WAV file.
inline bool write_sound(const std::string& path, const Bytes& samples) {
    const Bytes file = wavtest::make_wav(wavtest::WavLayout().with_rate(22050).with_samples(samples));
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
    return fclose(f) == 0 && ok;
}

// Sound files of a test's own, in a scratch folder of its own (named
// with `prefix`, as tmp's), removed after the test.
class SoundFolder : public ::testing::Test {
protected:
    explicit SoundFolder(const char* prefix) : prefix_(prefix) {}
    void SetUp() override {
        dir_ = tmp(prefix_, "keys");
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(const std::string& name, const Bytes& samples) {
        ASSERT_TRUE(write_sound(dir_ + "/" + name, samples));
    }
    // A file of `bytes` as they stand (a song).
    void write_file(const std::string& name, const Bytes& bytes) {
        FILE* f = fopen((dir_ + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
    }
    const char* prefix_;
    std::string dir_;
};

// A card in KORU_CARD's syntax as a test's name: each character but a
// letter or a digit as '_'.
inline std::string card_test_name(std::string card) {
    for (char& c : card)
        if (!isalnum((unsigned char)c)) c = '_';
    return card;
}

// A port trace as KORU_TRACE writes it: "<ns> <port> <R|W> <value> <H|->".
struct PortAccess {
    long long ns;
    unsigned port;
    char dir;
    unsigned value;
    bool in_handler;   // H
};

inline std::vector<PortAccess> read_trace(const std::string& path) {
    std::vector<PortAccess> t;
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return t;
    PortAccess a;
    char h;
    while (fscanf(f, "%lld %x %c %x %c%*[^\n]", &a.ns, &a.port, &a.dir, &a.value, &h) == 5) {
        a.in_handler = h == 'H';
        t.push_back(a);
    }
    fclose(f);
    return t;
}

// The FM register writes of a trace in order: the data port written, the
// register its address port (one below) last selected, the value.  The
// FM chips sit at 0x388..0x38B and at the card's base + 0..3 and + 8, 9.
using FmWrite = std::tuple<unsigned, int, unsigned>;

inline bool is_fm_port(unsigned port, unsigned base) {
    return (port >= 0x388 && port <= 0x38B) || (port >= base && port <= base + 3) || port == base + 8 ||
           port == base + 9;
}

// The writes in order.
inline std::vector<FmWrite> fm_writes(const std::vector<PortAccess>& trace, unsigned base = 0x220) {
    std::vector<FmWrite> w;
    int reg[0x400];
    for (int& r : reg) r = -1;
    for (const PortAccess& a : trace) {
        if (a.dir != 'W' || a.port >= 0x400 || !is_fm_port(a.port, base)) continue;
        if ((a.port & 1) == 0) reg[a.port] = (int)a.value;
        else w.emplace_back(a.port, reg[a.port - 1], a.value);
    }
    return w;
}

// The writes of a trace split into those of the main line and those of
// the interrupt handlers, interrupt by interrupt: an interrupt's writes
// end at its end of interrupt at the master 8259 (a write to port 0x20),
// without the empty interrupts before the first write and after the
// last.  The sequencer's timer handler ends with 0x20, or, where it has
// called the BIOS's handler first, with the specific EOI 0x60; when the
// trace holds the BIOS handler's own accesses too (the virtual PC's
// does), that handler's EOI just before a 0x60 is part of the same
// interrupt.
struct FmByInterrupt {
    std::vector<FmWrite> main_line;
    std::vector<std::vector<FmWrite>> interrupts;
};

inline FmByInterrupt fm_writes_by_interrupt(const std::vector<PortAccess>& trace, unsigned base,
                                            bool bios_traced) {
    std::vector<const PortAccess*> events;   // handler EOIs and FM writes
    for (const PortAccess& a : trace)
        if (a.dir == 'W' && ((a.port == 0x20 && a.in_handler) || (a.port < 0x400 && is_fm_port(a.port, base))))
            events.push_back(&a);
    FmByInterrupt r;
    r.interrupts.resize(1);
    int reg[0x400];
    for (int& x : reg) x = -1;
    for (size_t i = 0; i < events.size(); i++) {
        const PortAccess& a = *events[i];
        if (a.port == 0x20) {
            const bool bios_eoi = bios_traced && a.value == 0x20 && i + 1 < events.size() &&
                                  events[i + 1]->port == 0x20 && events[i + 1]->value == 0x60;
            if (!bios_eoi && (!r.interrupts.back().empty() || r.interrupts.size() > 1)) r.interrupts.emplace_back();
        } else if ((a.port & 1) == 0) {
            reg[a.port] = (int)a.value;
        } else {
            (a.in_handler ? r.interrupts.back() : r.main_line).emplace_back(a.port, reg[a.port - 1], a.value);
        }
    }
    while (!r.interrupts.empty() && r.interrupts.back().empty()) r.interrupts.pop_back();
    return r;
}

}  // namespace machines
