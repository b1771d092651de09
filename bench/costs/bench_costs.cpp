// bench_costs - what two hostile little files cost.
//
//   bench_costs [wav|midi]...     (default: both)
//
// wav:  DSPload() of a 44-byte WAV whose data chunk states 0x7FFFFFF0
//       bytes: time and the growth of the peak resident memory.
// midi: midiplay -w /dev/null of two 37-byte songs rendered up to
//       midiplay's cap of four hours of music: one note whose note-off
//       comes 0x0FFFFFFF ticks later (it sounds throughout), and one note
//       of a beat followed by 0x0FFFFFFF ticks of silence (the FM chip
//       sleeps after kFmSleepAfter): wall time, CPU time, peak memory.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "koru.h"

namespace {

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long peak_kb() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

std::string write_temp(const char* name, const unsigned char* bytes, std::size_t n) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench-costs-" + std::to_string(getpid()) + "-" + name)).string();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes, 1, n, f);
        std::fclose(f);
    }
    return path;
}

void bench_wav() {
    unsigned char h[44] = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0x80, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                           16, 0, 0, 0, 1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x11, 0x2B, 0, 0,
                           1, 0, 8, 0, 'd', 'a', 't', 'a', 0xF0, 0xFF, 0xFF, 0x7F};
    const std::string path = write_temp("big.wav", h, sizeof h);
    SOUND s{};
    s.filename = const_cast<CHAR*>(path.c_str());
    const long before = peak_kb();
    const double t0 = now_s();
    BYTE* data = DSPload(&s);
    const double t = now_s() - t0;
    std::printf("wav: 44-byte file stating 2 GB: DSPload %s, length %ld, %.3f s, peak memory +%ld KB\n",
                data ? "loaded" : "refused", (long)s.length, t, peak_kb() - before);
    std::free(data);
    std::remove(path.c_str());
}

// midiplay -w /dev/null of `song` (one 15-byte track) up to the cap.
void render_song(const char* what, const unsigned char* track) {
    unsigned char song[37] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                              'M', 'T', 'r', 'k', 0, 0, 0, 15};
    std::memcpy(song + 22, track, 15);
    const std::string path = write_temp("long.mid", song, sizeof song);
    const std::string prog = std::string(KORU_BINARY_DIR) + "/midiplay";
    const double t0 = now_s();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("KORU_AUDIO", "none", 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(prog.c_str(), prog.c_str(), "-w", "/dev/null", path.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const double wall = now_s() - t0;
    const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("midi: %zu-byte song, %s, to the 4-hour cap: status %d, %.2f s wall, %.2f s CPU, peak memory %ld KB\n",
                sizeof song, what, WIFEXITED(status) ? WEXITSTATUS(status) : -1, wall, cpu, ru.ru_maxrss);
    std::remove(path.c_str());
}

void bench_midi() {
    // The note held for 0x0FFFFFFF ticks: it sounds (the patch sustains)
    // all the way, and all of it is synthesised.
    const unsigned char held[15] = {0x00, 0x90, 0x3C, 0x64, 0xFF, 0xFF, 0xFF, 0x7F,
                                    0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    // The note released after a beat, the end of the track 0x0FFFFFFF
    // ticks later: a silent chip, asleep after kFmSleepAfter.
    const unsigned char released[15] = {0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40,
                                        0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00};
    render_song("a note held", held);
    render_song("a note then silence", released);
}

}  // namespace

int main(int argc, char** argv) {
    bool wav = argc < 2, midi = argc < 2;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "wav") == 0) wav = true;
        else if (std::strcmp(argv[i], "midi") == 0) midi = true;
        else {
            std::fprintf(stderr, "usage: bench_costs [wav|midi]...\n");
            return 1;
        }
    }
    if (wav) bench_wav();
    if (midi) bench_midi();
    return 0;
}
