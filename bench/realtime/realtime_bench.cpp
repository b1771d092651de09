// bench_realtime - real-time playback: a looping four-channel mix and a
// MIDI song, idle and beside a busy process.
//
//   bench_realtime [SECONDS]                     all four cases, then a summary
//   bench_realtime [SECONDS] --case digital|midi [--no-load] [--no-pin]
//
// Without --case it runs each case in a process of its own for SECONDS
// (default 30): the digital mix idle and beside one busy process, the MIDI
// song idle and beside one busy process; then midiplay -w renders the
// same song offline, and a summary sets the host CPU per second of audio
// of each case beside its goal (digital: at most 2% of a core; MIDI: at
// most 1.2 times the offline render's CPU per second of music).
//
// The MIDI case plays the project's song over and over on the FM chip
// for SECONDS and reports the host CPU per second of music.
//
// The digital case plays four sounds at 22050 Hz through the library's digital engine on
// the virtual card in real time, each restarted as soon as the engine has
// mixed its last byte, for SECONDS (default 60) while one busy process
// competes for the same CPU; then lets the last blocks play out and prints:
//   - underruns of the audio device (KORU_AUDIO, default here: the paced
//     stand-in "null", which counts them like a real device);
//   - DSP bytes lost or repeated: one of the sounds is a probe whose bytes
//     count 1..7 round and round in the three low bits of the mix (the
//     other three play square waves in steps of 8), so every byte the DSP
//     converts tells its position; a break of the count or a total that is
//     not the probe's length times its plays is a lost or repeated byte;
//   - the gap between the last byte of one DSP block (where the DSP raises
//     its interrupt) and the first byte of the next (the 0x14 command of the
//     interrupt handler), p50 / p99 / max in microseconds of virtual time;
//   - host CPU time (all threads of this process) per second of audio.
// BENCH_DEBUG=1 also prints the bytes around the first breaks of the count.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dig_engine.h"
#include "koru.h"
#include "host/threads.h"
#include "koru_midi.h"
#include "vpc.h"
#include "vpc/sb_dsp.h"
#include "vpc_host.h"

namespace {

double monotonic_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double cpu_s() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Sits between the card and the host pipeline: notes the time between
// two converted bytes wherever it is not one sample period (a block
// boundary), at interrupt time, into space reserved beforehand.
class TimingSink : public vpc::AudioSink {
public:
    explicit TimingSink(vpc::AudioSink& next) : next_(next) { gaps_.reserve(kMaxGaps); }
    void dac_sample(vpc::ns_t t, std::uint8_t v, bool speaker) override {
        if (count_ > 0) {
            const vpc::SbDsp* d = vpc::dsp();
            const vpc::ns_t step = t - last_;
            if (d && step != d->sample_period() && gaps_.size() < kMaxGaps) gaps_.push_back(step);
        }
        last_ = t;
        ++count_;
        next_.dac_sample(t, v, speaker);
    }
    void dac_rate(vpc::ns_t t, std::uint32_t hz) override { next_.dac_rate(t, hz); }
    void fm_write(vpc::ns_t t, int chip, std::uint16_t reg, std::uint8_t value) override {
        next_.fm_write(t, chip, reg, value);
    }
    void mixer_changed(vpc::ns_t t) override { next_.mixer_changed(t); }

    // Forgets what came before (detection's test transfer).  The machine's
    // interrupts must be held off around it.
    void reset() {
        gaps_.clear();
        before_ += count_;
        count_ = 0;
    }
    std::uint64_t before() const { return before_; }
    const std::vector<vpc::ns_t>& gaps() const { return gaps_; }
    std::uint64_t count() const { return count_; }

private:
    static constexpr std::size_t kMaxGaps = 1 << 16;
    vpc::AudioSink& next_;
    std::vector<vpc::ns_t> gaps_;
    vpc::ns_t last_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t before_ = 0;
};

constexpr UINT kRate = 22050;
constexpr LONG kProbeLength = 7 * 7875;   // 2.5 s, a whole number of counts

std::vector<BYTE> probe_sound() {
    std::vector<BYTE> s(kProbeLength);
    for (LONG k = 0; k < kProbeLength; ++k) s[k] = BYTE(128 + 1 + k % 7);
    return s;
}

// A square wave of +-40 (a multiple of 8: leaves the probe's bits alone).
std::vector<BYTE> square_sound(int period, double seconds) {
    std::vector<BYTE> s(std::size_t(seconds * kRate));
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = BYTE(int(k % period) < period / 2 ? 168 : 88);
    return s;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}


// The summary line of a case, for the parent: "<cpu per audio s> <ok>".
void report_case(double cpu_per_audio_s, bool ok) {
    if (const char* path = std::getenv("BENCH_SUMMARY")) {
        if (std::FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%.6f %d\n", cpu_per_audio_s, ok ? 1 : 0);
            std::fclose(f);
        }
    }
}

// Runs this program on one case; returns its summary (cpu < 0: failed).
struct CaseResult {
    double cpu = -1;
    bool ok = false;
};
CaseResult run_case(const char* self, const std::string& seconds, const char* which, bool load) {
    const std::string summary = "/tmp/bench_realtime-" + std::to_string(getpid()) + "-summary";
    std::remove(summary.c_str());
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("BENCH_SUMMARY", summary.c_str(), 1);
        if (load)
            execl(self, self, seconds.c_str(), "--case", which, (char*)nullptr);
        else
            execl(self, self, seconds.c_str(), "--case", which, "--no-load", (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    CaseResult r;
    if (std::FILE* f = std::fopen(summary.c_str(), "r")) {
        int ok = 0;
        if (std::fscanf(f, "%lf %d", &r.cpu, &ok) == 2) r.ok = ok != 0;
        std::fclose(f);
    }
    std::remove(summary.c_str());
    std::printf("\n");
    return r;
}

// CPU seconds per second of music of midiplay -w on the song, or -1.
double offline_render_cost(const char* midiplay, const char* song) {
    const std::string wav = "/tmp/bench_realtime-" + std::to_string(getpid()) + "-render.wav";
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(midiplay, midiplay, "-w", wav.c_str(), song, (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    struct stat st {};
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(wav.c_str(), &st) == 0;
    std::remove(wav.c_str());
    if (!ok || st.st_size <= 44) return -1;
    const double music = double(st.st_size - 44) / (48000.0 * 4);
    const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    return cpu / music;
}

int all_cases(const char* self, double seconds) {
    const std::string secs = std::to_string(seconds);
    const CaseResult di = run_case(self, secs, "digital", false);
    const CaseResult dl = run_case(self, secs, "digital", true);
    const CaseResult mi = run_case(self, secs, "midi", false);
    const CaseResult ml = run_case(self, secs, "midi", true);
    const double offline = offline_render_cost(KORU_MIDIPLAY, KORU_SONG);

    auto pct = [](double v) { return v < 0 ? std::string("failed") : std::to_string(100.0 * v).substr(0, 5) + " %"; };
    std::printf("summary: host CPU per second of audio (%% of one core)\n");
    std::printf("  %-34s %10s %14s\n", "", "idle", "beside a busy");
    std::printf("  %-34s %10s %14s   goal at most 2 %%: %s\n", "four channels of 22 kHz digital", pct(di.cpu).c_str(),
                pct(dl.cpu).c_str(),
                di.cpu >= 0 && dl.cpu >= 0 && di.cpu <= 0.02 && dl.cpu <= 0.02 ? "MET" : "NOT MET");
    std::printf("  %-34s %10s %14s\n", "MIDI song on the FM chip", pct(mi.cpu).c_str(), pct(ml.cpu).c_str());
    std::printf("  %-34s %10s\n", "the same song, midiplay -w offline", pct(offline).c_str());
    if (offline > 0 && mi.cpu >= 0 && ml.cpu >= 0) {
        const double ri = mi.cpu / offline, rl = ml.cpu / offline;
        std::printf("  MIDI real time / offline render: idle %.2f, beside a busy process %.2f "
                    "(goal at most 1.20): %s\n",
                    ri, rl, ri <= 1.2 && rl <= 1.2 ? "MET" : "NOT MET");
    }
    std::printf("  digital cases without underruns, lost or repeated bytes: %s\n",
                di.ok && dl.ok ? "yes" : "NO");
    return 0;
}

// The MIDI case: the song over and over for `seconds`.
int midi_case(double seconds, bool load) {
    setenv("KORU_AUDIO", "null", 0);   // the paced stand-in unless told otherwise
    vpc::host::start_program("bench_realtime");
    MIDI* song = MIDI_Load(KORU_SONG);
    if (!song || !MIDI_Play(song, 1000000)) {
        std::fprintf(stderr, "bench_realtime: cannot play %s\n", KORU_SONG);
        return 1;
    }
    const double cpu0 = cpu_s(), t0 = monotonic_s();
    while (monotonic_s() - t0 < seconds && MIDI_Playing()) {
        timespec ts{0, 10000000};
        nanosleep(&ts, nullptr);
    }
    const double elapsed = monotonic_s() - t0;
    const double cpu = cpu_s() - cpu0;
    MIDI_Stop();
    MIDI_Free(song);
    std::printf("bench_realtime: %.1f s of %s on the FM chip in real time, %s\n", elapsed, KORU_SONG,
                load ? "one busy process on the same CPU" : "no competing load");
    std::printf("  host CPU per audio s    : %.4f s (%.2f %% of one core)\n", cpu / elapsed, 100.0 * cpu / elapsed);
    report_case(cpu / elapsed, true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    bool load = true, pin = true;
    const char* which = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-load")) load = false;
        else if (!std::strcmp(argv[i], "--no-pin")) pin = false;
        else if (!std::strcmp(argv[i], "--case") && i + 1 < argc) which = argv[++i];
        else if (std::atof(argv[i]) > 0) seconds = std::atof(argv[i]);
        else {
            std::fprintf(stderr, "usage: %s [SECONDS] [--case digital|midi] [--no-load] [--no-pin]\n", argv[0]);
            return 1;
        }
    }
    if (!which) return all_cases(argv[0], seconds);
    const bool midi = !std::strcmp(which, "midi");
    if (!midi && std::strcmp(which, "digital") != 0) {
        std::fprintf(stderr, "%s: --case digital or midi\n", argv[0]);
        return 1;
    }

    // The competitor: one process that never sleeps, on the same CPU.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    pid_t busy = -1;
    if (load) {
        busy = fork();
        if (busy == 0) {
            if (pin) sched_setaffinity(0, sizeof one, &one);
            volatile unsigned long n = 0;
            for (;;) n = n + 1;
        }
    }
    if (pin) sched_setaffinity(0, sizeof one, &one);
    if (midi) {
        const int status = midi_case(seconds, load);
        if (busy > 0) {
            kill(busy, SIGKILL);
            waitpid(busy, nullptr, 0);
        }
        return status;
    }

    vpc::CardConfig card;
    if (const char* text = std::getenv("KORU_CARD")) {
        std::string error;
        if (!vpc::parse_card(text, card, error)) {
            std::fprintf(stderr, "bench_realtime: %s\n", error.c_str());
            return 2;
        }
    }
    vpc::host::PipelineConfig config;
    config.model = card.model;
    config.real_time = true;
    if (!vpc::host::parse_audio_mode(std::getenv("KORU_AUDIO") ? std::getenv("KORU_AUDIO") : "null",
                                     config.audio)) {
        std::fprintf(stderr, "bench_realtime: bad KORU_AUDIO\n");
        return 2;
    }
    const std::string dsp_path = "/tmp/bench_realtime-" + std::to_string(getpid()) + "-dsp.wav";
    config.dsp_wav = dsp_path;
    if (const char* w = std::getenv("KORU_WAV")) config.wav = w;
    std::string error;
    auto pipeline = vpc::host::open_pipeline(config, error);
    if (!pipeline) {
        std::fprintf(stderr, "bench_realtime: %s\n", error.c_str());
        return 2;
    }
    static TimingSink* timing = new TimingSink(pipeline->sink());
    vpc::power_on(card, vpc::Faults(), vpc::TimeMode::real_time, timing, nullptr);
    if (const vpc::SbDsp* d = vpc::dsp()) pipeline->set_speaker_mutes(d->speaker_mutes());

    if (SndCardType() < 2) {
        std::fprintf(stderr, "bench_realtime: no Sound Blaster found\n");
        return 1;
    }
    std::vector<BYTE> data[4] = {probe_sound(), square_sound(50, 1.3), square_sound(73, 2.1),
                                 square_sound(101, 3.7)};
    SOUND snd[4];
    for (int i = 0; i < 4; ++i) {
        snd[i].filename = nullptr;
        snd[i].data = data[i].data();
        snd[i].length = LONG(data[i].size());
        snd[i].rate = kRate;
    }
    int channel[4] = {-1, -1, -1, -1};
    std::uint64_t plays[4] = {};

    {
        vpc::host::BlockSignals quiet;
        timing->reset();
    }
    const double cpu0 = cpu_s(), t0 = monotonic_s();
    while (monotonic_s() - t0 < seconds) {
        for (int i = 0; i < 4; ++i) {
            // Free once the engine has taken the channel's last byte.
            if (channel[i] >= 0 && sb_chan[channel[i]].length != 0) continue;
            const int ch = DSPplay(&snd[i], -1);
            if (ch >= 0) {
                channel[i] = ch;
                ++plays[i];
            }
        }
        timespec ts{0, 10000000};
        nanosleep(&ts, nullptr);
    }
    // Let what is mixed play out.
    const double wait_end = monotonic_s() + 10;
    while (DSPplaying() && monotonic_s() < wait_end) {
        timespec ts{0, 5000000};
        nanosleep(&ts, nullptr);
    }
    const double elapsed = monotonic_s() - t0;
    const double cpu = cpu_s() - cpu0;
    DSPcleanup();

    if (!pipeline->finish(vpc::kNever, error)) std::fprintf(stderr, "bench_realtime: %s\n", error.c_str());
    const vpc::host::PipelineStats stats = pipeline->stats();   // the render thread has stopped
    const std::vector<vpc::ns_t> gaps = timing->gaps();
    vpc::power_off();
    if (busy > 0) {
        kill(busy, SIGKILL);
        waitpid(busy, nullptr, 0);
    }

    // The probe's count in the DSP's own stream.
    std::vector<std::uint8_t> stream;
    if (std::FILE* f = std::fopen(dsp_path.c_str(), "rb")) {
        std::fseek(f, 44, SEEK_SET);
        int c;
        while ((c = std::fgetc(f)) != EOF) stream.push_back(std::uint8_t(c));
        std::fclose(f);
    }
    std::remove(dsp_path.c_str());
    std::uint64_t probe_bytes = 0, breaks = 0;
    int prev = 0;   // 0: probe silent
    for (std::size_t at = timing->before(); at < stream.size(); ++at) {
        const std::uint8_t b = stream[at];
        const int field = ((int(b) - 128) % 8 + 8) % 8;
        if (field != 0) {
            ++probe_bytes;
            const int want = prev == 0 ? 1 : prev % 7 + 1;
            if (field != want) {
                if (breaks < 5 && std::getenv("BENCH_DEBUG")) {
                    std::fprintf(stderr, "break at byte %zu:", at);
                    for (std::size_t j = at > 4 ? at - 4 : 0; j < std::min(stream.size(), at + 4); ++j)
                        std::fprintf(stderr, " %02x", stream[j]);
                    std::fprintf(stderr, "\n");
                }
                ++breaks;
            }
        }
        prev = field;
    }
    const std::uint64_t expected = plays[0] * std::uint64_t(kProbeLength);
    const std::uint64_t off = probe_bytes > expected ? probe_bytes - expected : expected - probe_bytes;

    std::vector<double> gap_us;
    for (vpc::ns_t g : gaps) gap_us.push_back(double(g) / 1000.0);
    const double audio_s = double(timing->count()) / double(kRate);

    std::printf("bench_realtime: %.1f s of a four-channel %u Hz mix in real time, %s\n", elapsed, kRate,
                load ? (pin ? "one busy process on the same CPU" : "one busy process") : "no competing load");
    std::printf("  audio device            : %s\n",
                stats.device_open ? (config.audio == vpc::host::AudioMode::null ? "null (paced stand-in)" : "SDL")
                                  : "none");
    std::printf("  device underruns        : %llu (goal 0)\n", (unsigned long long)stats.device_underruns);
    std::printf("  frames cut for latency  : %llu\n", (unsigned long long)stats.device_frames_dropped);
    std::printf("  sink events dropped     : %llu\n", (unsigned long long)stats.events_dropped);
    std::printf("  DSP bytes converted     : %llu (%.1f s of audio)\n", (unsigned long long)timing->count(), audio_s);
    std::printf("  DSP bytes lost/repeated : %llu (goal 0): %llu breaks of the probe count, "
                "%llu probe bytes for %llu plays of %ld\n",
                (unsigned long long)(off + breaks), (unsigned long long)breaks,
                (unsigned long long)probe_bytes, (unsigned long long)plays[0], long(kProbeLength));
    std::printf("  block gap (us)          : p50 %.1f  p99 %.1f  max %.1f  over %zu block starts\n",
                percentile(gap_us, 0.5), percentile(gap_us, 0.99),
                gap_us.empty() ? 0.0 : *std::max_element(gap_us.begin(), gap_us.end()), gap_us.size());
    std::printf("  host CPU per audio s    : %.4f s (%.2f %% of one core)\n", audio_s > 0 ? cpu / audio_s : 0.0,
                audio_s > 0 ? 100.0 * cpu / audio_s : 0.0);
    report_case(audio_s > 0 ? cpu / audio_s : -1, stats.device_underruns == 0 && off + breaks == 0);
    return 0;
}
