// bench_realtime - the programs in real time, as their users run them:
// zimpa playing four sounds and midiplay playing a song, each idle and
// beside as many busy processes as the machine has cores (not pinned).
//
//   bench_realtime [SECONDS]     (default 20: the length of zimpa's sounds)
//
// Each run is the program itself (fork and exec), with KORU_AUDIO=null (the
// paced stand-in, which takes sound like a real device and counts its
// underruns; KORU_AUDIO set outside is kept), stdin at its end (zimpa then
// plays its sounds once and ends; midiplay plays its song once), and
// KORU_STATS naming a file for the delivery figures the program writes at
// its end.  For each run it prints:
//   - host CPU (all threads, from wait4) in % of one core over the run;
//   - wake-ups a second: the run's voluntary context switches (each one a
//     thread going to sleep and being woken again);
//   - underruns of the device, the sound they lost, frames cut for latency;
//   - the gaps of the DSP's stream between two DMA blocks in virtual time
//     (p50 / p99 / max), which must stay within the renderer's lag (15 ms);
//   - zimpa: DSP bytes lost or repeated.  One of the sounds is a probe whose
//     bytes count 1..7 round and round in the three low bits of the mix
//     (the other three play square waves in steps of 8), so every byte in
//     the DSP's capture (KORU_DSP_WAV) tells its position;
//   - whether the one-line underrun report on stderr matches the count
//     (there exactly when the device ran dry).
// midiplay's real-time CPU is set beside its offline render (midiplay -w)
// of the same song, run just before and just after each real-time run: the
// ratio uses the mean of the two, so a change of the machine's speed
// during the run shows in both.  Beside it, what the host charges for the
// same computation in bursts a device period apart over back to back: the
// real-time render thread's work comes that way, the offline render's does
// not, and on a host whose idle cores run slower that part of the ratio is
// the host's.
// Goals: zimpa at most 2 % of a core and 500 wake-ups a second; midiplay in
// real time at most 1.3 times its offline render; every run 0 underruns,
// 0 lost bytes and a block-gap p99 within the lag.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <adplug/nukedopl.h>
}

namespace {

constexpr int kRate = 22050;
constexpr double kLagMs = 15.0;          // the renderer's lag behind the card
constexpr double kZimpaCpuGoal = 2.0;    // % of a core
constexpr double kWakeGoal = 500.0;      // a second
constexpr double kMidiRatioGoal = 1.3;

double monotonic_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

std::string g_dir;

std::string temp(const std::string& name) { return g_dir + "/" + name; }

void write_wav(const std::string& path, const std::vector<unsigned char>& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    auto u32 = [&](unsigned v) { for (int i = 0; i < 4; ++i) std::fputc((v >> (8 * i)) & 0xFF, f); };
    auto u16 = [&](unsigned v) { std::fputc(v & 0xFF, f); std::fputc((v >> 8) & 0xFF, f); };
    std::fputs("RIFF", f);
    u32(36 + unsigned(data.size()));
    std::fputs("WAVEfmt ", f);
    u32(16); u16(1); u16(1); u32(kRate); u32(kRate); u16(1); u16(8);
    std::fputs("data", f);
    u32(unsigned(data.size()));
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// The busy processes: as many as cores, free to run anywhere.
std::vector<pid_t> start_load() {
    std::vector<pid_t> pids;
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < n; ++i) {
        const pid_t p = fork();
        if (p == 0) {
            volatile unsigned long k = 0;
            for (;;) k = k + 1;
        }
        pids.push_back(p);
    }
    return pids;
}

void stop_load(const std::vector<pid_t>& pids) {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
}

struct Run {
    bool ok = false;   // exited 0
    double wall = 0, cpu = 0, wakeups = 0;
    std::map<std::string, long long> stats;
    std::string err;
    long long stat(const char* name) const {
        auto it = stats.find(name);
        return it == stats.end() ? -1 : it->second;
    }
};

Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const std::string stats = temp("stats.txt"), err = temp("stderr.txt");
    std::remove(stats.c_str());
    std::fflush(stdout);
    const double t0 = monotonic_s();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("KORU_AUDIO", "null", 0);
        setenv("KORU_STATS", stats.c_str(), 1);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(e, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Run r;
    r.wall = monotonic_s() - t0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.wakeups = double(ru.ru_nvcsw);
    std::ifstream s(stats);
    std::string name;
    long long value;
    while (s >> name >> value) r.stats[name] = value;
    std::ifstream e(err);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    return r;
}

std::string met(bool ok) { return ok ? "met" : "NOT MET"; }

double thread_cpu_s() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// What the host charges for work that comes in bursts: the render thread
// of a real-time run wakes once a device period (1024 frames at 48 kHz,
// 21.3 ms) and runs the FM core for that long, where an offline render
// runs it flat out.  A core that idles between bursts runs them slower
// (its clock, its caches), and that shows in the CPU time of the same
// work.  Returns the CPU time of 100 periods of the FM core (a chord held,
// as many samples as a period takes at the chip's rate) spaced by a device
// period, over that of the same 100 back to back; 0 when the core made no
// sound (then it did not do the work measured).
double burst_penalty() {
    static opl3_chip chip;
    OPL3_Reset(&chip, 49716);
    const unsigned short regs[][2] = {{0x20, 0x01}, {0x23, 0x01}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF0},
                                      {0x63, 0xF0}, {0x80, 0x77}, {0x83, 0x77}, {0xC0, 0x31}, {0xA0, 0x98},
                                      {0xB0, 0x31}, {0xA1, 0x41}, {0xB1, 0x32}, {0xA2, 0xE5}, {0xB2, 0x2E}};
    for (const auto& r : regs) OPL3_WriteReg(&chip, r[0], (unsigned char)r[1]);
    const int samples = 1024 * 49716 / 48000;
    short out[4];
    long long sum = 0;
    auto period = [&] {
        for (int i = 0; i < samples; ++i) {
            OPL3_Generate(&chip, out);
            sum += out[0];
        }
    };
    const double t0 = thread_cpu_s();
    for (int i = 0; i < 100; ++i) period();
    const double flat = thread_cpu_s() - t0;
    double spaced = 0;
    for (int i = 0; i < 100; ++i) {
        const timespec gap{0, 21333333};
        nanosleep(&gap, nullptr);
        const double b0 = thread_cpu_s();
        period();
        spaced += thread_cpu_s() - b0;
    }
    return sum != 0 ? spaced / flat : 0;
}

// Prints the figures of a real-time run; true when its goals are met.
bool report(const char* what, const Run& r, double cpu_goal, double wake_goal) {
    const double cpu_pct = 100.0 * r.cpu / r.wall, wakes = r.wakeups / r.wall;
    const long long under = r.stat("underruns");
    // The line also tells what the program found the machine lost.
    const long long lost_by_program = r.stat("program_breaks");
    const bool told = r.err.find("broke up") != std::string::npos;
    const bool told_right = told == (under > 0 || lost_by_program > 0);
    const double p99 = r.stat("block_gap_p99_ns") / 1e6;
    std::printf("%s\n", what);
    std::printf("  run                     : %s, %.1f s\n", r.ok ? "exit 0" : "FAILED", r.wall);
    std::printf("  host CPU                : %.2f %% of one core", cpu_pct);
    bool ok = r.ok;
    if (cpu_goal > 0) {
        std::printf(" (goal at most %.1f %%: %s)", cpu_goal, met(cpu_pct <= cpu_goal).c_str());
        ok = ok && cpu_pct <= cpu_goal;
    }
    std::printf("\n  wake-ups a second       : %.0f", wakes);
    if (wake_goal > 0) {
        std::printf(" (goal at most %.0f: %s)", wake_goal, met(wakes <= wake_goal).c_str());
        ok = ok && wakes <= wake_goal;
    }
    std::printf("\n  device underruns        : %lld, %.3f s of sound lost (goal 0: %s)\n", under,
                r.stat("frames_lost") / 48000.0, met(under == 0).c_str());
    std::printf("  underrun line on stderr : %s (%s)\n", told ? "yes" : "no",
                told_right ? "as it should" : "WRONG");
    std::printf("  breaks the program found: %lld, %lld ms\n", lost_by_program, r.stat("program_lost_ms"));
    std::printf("  frames cut for latency  : %lld\n", r.stat("frames_cut"));
    std::printf("  sink events dropped     : %lld\n", r.stat("events_dropped"));
    if (r.stat("block_gaps") > 0)
        std::printf("  block gap (ms)          : p50 %.2f  p99 %.2f  max %.2f over %lld gaps "
                    "(goal p99 within the lag, %.0f ms: %s)\n",
                    r.stat("block_gap_p50_ns") / 1e6, p99, r.stat("block_gap_max_ns") / 1e6,
                    r.stat("block_gaps"), kLagMs, met(p99 <= kLagMs).c_str());
    return ok && under == 0 && told_right && p99 <= kLagMs && r.stat("events_dropped") == 0;
}

// The probe's count in the DSP's capture: bytes lost or repeated.
long long probe_errors(const std::string& capture, long long probe_length) {
    std::vector<unsigned char> stream;
    if (std::FILE* f = std::fopen(capture.c_str(), "rb")) {
        std::fseek(f, 44, SEEK_SET);
        int c;
        while ((c = std::fgetc(f)) != EOF) stream.push_back((unsigned char)c);
        std::fclose(f);
    }
    long long probe_bytes = 0, breaks = 0;
    int prev = 0;   // 0: probe silent
    bool playing = false;   // detection's test byte comes before the sounds
    for (unsigned char b : stream) {
        const int field = ((int(b) - 128) % 8 + 8) % 8;
        if (!playing && field != 1) continue;
        playing = true;
        if (field != 0) {
            ++probe_bytes;
            if (field != (prev == 0 ? 1 : prev % 7 + 1)) ++breaks;
        }
        prev = field;
    }
    return breaks + std::llabs(probe_bytes - probe_length);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    if (argc > 1 && std::atof(argv[1]) > 0) seconds = std::atof(argv[1]);
    // Scratch files in the system's temporary folder, wherever TMPDIR puts it.
    std::string pattern = (std::filesystem::temp_directory_path() / "bench_realtime-XXXXXX").string();
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = dir.data();

    const long long probe_length = 7 * (long long)(seconds * kRate / 7);
    std::vector<unsigned char> probe(static_cast<std::size_t>(probe_length));
    for (long long k = 0; k < probe_length; ++k) probe[std::size_t(k)] = (unsigned char)(128 + 1 + k % 7);
    write_wav(temp("probe.wav"), probe);
    const int periods[3] = {50, 73, 101};
    for (int i = 0; i < 3; ++i) {
        std::vector<unsigned char> sq(std::size_t(seconds * kRate));
        for (std::size_t k = 0; k < sq.size(); ++k) sq[k] = int(k % periods[i]) < periods[i] / 2 ? 168 : 88;
        write_wav(temp("square" + std::to_string(i) + ".wav"), sq);
    }
    const std::string capture = temp("dsp.wav");
    const std::vector<std::string> zimpa = {KORU_ZIMPA, temp("probe.wav"), temp("square0.wav"),
                                            temp("square1.wav"), temp("square2.wav")};
    const std::vector<std::string> midiplay = {KORU_MIDIPLAY, KORU_SONG};
    const std::string offline_wav = temp("render.wav");
    const std::vector<std::string> render = {KORU_MIDIPLAY, "-w", offline_wav, KORU_SONG};
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);

    bool all = true;
    double ratios[2] = {0, 0};
    for (int loaded = 0; loaded < 2; ++loaded) {
        const std::string where = loaded ? " beside " + std::to_string(cores) + " busy processes" : ", idle";
        std::vector<pid_t> load;
        if (loaded) load = start_load();
        const Run z = run(zimpa, {"KORU_DSP_WAV=" + capture});
        const std::string zt = "zimpa, four sounds of " + std::to_string(int(seconds)) + " s" + where;
        bool ok = report(zt.c_str(), z, kZimpaCpuGoal, kWakeGoal);
        const long long lost = probe_errors(capture, probe_length);
        std::printf("  DSP bytes lost/repeated : %lld (goal 0: %s)\n", lost, met(lost == 0).c_str());
        all = all && ok && lost == 0;

        const Run before = run(render, {});
        const Run m = run(midiplay, {});
        const Run after = run(render, {});
        const std::string mt = std::string("midiplay ") + KORU_SONG + where;
        ok = report(mt.c_str(), m, 0, 0);
        struct stat st {};
        const double music = stat(offline_wav.c_str(), &st) == 0 ? double(st.st_size - 44) / (48000.0 * 4) : 0;
        if (before.ok && after.ok && music > 0) {
            const double offline = (before.cpu + after.cpu) / 2 / music;   // CPU s per s of music
            const double realtime = m.cpu / m.wall;
            ratios[loaded] = realtime / offline;
            std::printf("  offline render (-w)     : %.2f %% of one core a second of music "
                        "(before %.3f s, after %.3f s of CPU)\n",
                        100 * offline, before.cpu, after.cpu);
            std::printf("  real time / offline     : %.2f (goal at most %.1f: %s)\n", ratios[loaded],
                        kMidiRatioGoal, met(ratios[loaded] <= kMidiRatioGoal).c_str());
            ok = ok && ratios[loaded] <= kMidiRatioGoal;
            const double bursts = burst_penalty();
            if (bursts > 0)
                std::printf("  the host on bursts      : %.2f times the CPU of the same work in 21.3 ms bursts "
                            "(the render thread's FM core) as back to back\n",
                            bursts);
            else
                std::printf("  the host on bursts      : FAILED (the FM core made no sound)\n");
            ok = ok && bursts > 0;
        } else {
            std::printf("  offline render (-w)     : FAILED\n");
            ok = false;
        }
        all = all && ok;
        if (loaded) stop_load(load);
        std::printf("\n");
    }
    std::printf("bench_realtime: every goal %s\n", all ? "met" : "NOT MET");
    for (const char* f : {"probe.wav", "square0.wav", "square1.wav", "square2.wav", "dsp.wav", "render.wav",
                          "stats.txt", "stderr.txt"})
        std::remove(temp(f).c_str());
    rmdir(dir.data());
    return 0;
}
