// A program on the host side ends by a signal or by itself: its capture
// files are complete either way, and its exit status tells how it ended.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.h"
#include "programs.h"

using namespace hosttest;

namespace {

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;   // the child's stdout
};

// Starts host_child with the captures (and `trace`, when given, as the
// port trace) in the environment, stdin from /dev/null (no terminal), and
// `ignored` (when not 0) ignored, as nohup or a shell's background job
// leave a signal.
Child spawn(const std::vector<std::string>& args, const std::string& base, const std::string& trace = "",
            int ignored = 0) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (ignored) signal(ignored, SIG_IGN);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        const int null = ::open("/dev/null", O_RDONLY);
        dup2(null, 0);
        setenv("KORU_AUDIO", "none", 1);
        setenv("KORU_WAV", (base + ".wav").c_str(), 1);
        setenv("KORU_DSP_WAV", (base + "-dsp.wav").c_str(), 1);
        setenv("KORU_DRO", (base + ".dro").c_str(), 1);
        if (!trace.empty()) setenv("KORU_TRACE", trace.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(HOST_CHILD));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(HOST_CHILD, argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fdopen(fds[0], "r")};
}

// Runs host_child through the shell with an environment prefix and the
// child's arguments, stdin /dev/null; its stdout and stderr together go to
// `out`.  Returns the wait status.
int run_child_in_shell(const std::string& env, const std::string& args, std::string& out) {
    const std::string cmd = env + " " + HOST_CHILD + " " + args + " </dev/null 2>&1";
    out.clear();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    return pclose(p);
}

void expect_complete_captures(const std::string& base, const std::string& name) {
    const Wav out = read_wav(base + ".wav");
    ASSERT_TRUE(out.valid) << name << ": output WAV: " << out.why;
    EXPECT_EQ(out.rate, 48000u) << name;
    EXPECT_GT(out.frames(), 48000u / 10) << name << ": at least the time before 'ready'";

    const Wav dsp = read_wav(base + "-dsp.wav");
    ASSERT_TRUE(dsp.valid) << name << ": DSP WAV: " << dsp.why;
    EXPECT_EQ(dsp.rate, 10000u) << name;
    ASSERT_GT(dsp.data.size(), 1000u) << name;
    for (std::size_t k = 0; k < dsp.data.size(); ++k)
        ASSERT_EQ(dsp.data[k], std::uint8_t(k & 0xFF)) << name << ": DSP byte " << k;

    const Dro dro = read_dro(base + ".dro");
    ASSERT_TRUE(dro.valid) << name << ": DRO: " << dro.why;
    EXPECT_EQ(dro.writes.size(), 8u) << name;
}

}  // namespace

TEST(Finalisation, CapturesAreCompleteAfterASignal) {
    const struct { int sig; int status; const char* name; } rows[] = {
        {SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}, {SIGPIPE, 141, "SIGPIPE"}};
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    for (const auto& row : rows) {
        const std::string base = temp_path(std::string("sig-") + row.name);
        // Old files of the names stay as they were until the new ones are
        // complete.
        for (const char* ext : {".wav", "-dsp.wav", ".dro"}) write_bytes(base + ext, old);
        Child c = spawn({"play", "200"}, base);
        ASSERT_GT(c.pid, 0);
        char line[64] = {};
        ASSERT_TRUE(std::fgets(line, sizeof line, c.out)) << row.name << ": child said nothing";
        ASSERT_EQ(std::string(line).rfind("ready", 0), 0u) << line;
        for (const char* ext : {".wav", "-dsp.wav", ".dro"})
            EXPECT_EQ(read_file(base + ext), old) << row.name << ": " << ext << " while the program runs";
        kill(c.pid, row.sig);
        EXPECT_EQ(wait_status(c.pid), row.status) << row.name;
        std::fclose(c.out);
        expect_complete_captures(base, row.name);
    }
}

TEST(Finalisation, ASignalIgnoredAtStartStaysIgnored) {
    // The program still ignores the signal once it runs (its ignored
    // set, as the kernel shows it); so the signal does nothing, and the
    // one after it ends the program.
    auto ignores = [](pid_t pid, int sig) {
        std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
        if (!f) return false;
        char line[256];
        unsigned long long mask = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "SigIgn: %llx", &mask) == 1) break;
        std::fclose(f);
        return (mask >> (sig - 1) & 1) != 0;
    };
    const struct { int ignored, then, status; const char* name; } rows[] = {
        {SIGHUP, SIGTERM, 143, "nohup"},
        {SIGINT, SIGTERM, 143, "a background job's SIGINT"},
        {SIGPIPE, SIGTERM, 143, "SIGPIPE"},
        {SIGTERM, SIGINT, 130, "SIGTERM"}};
    for (const auto& row : rows) {
        const std::string base = temp_path(std::string("ignored-") + std::to_string(row.ignored));
        Child c = spawn({"play", "100"}, base, "", row.ignored);
        ASSERT_GT(c.pid, 0);
        char line[64] = {};
        ASSERT_TRUE(std::fgets(line, sizeof line, c.out)) << row.name << ": child said nothing";
        const bool ignored = ignores(c.pid, row.ignored);
        EXPECT_TRUE(ignored) << row.name;
        if (ignored) kill(c.pid, row.ignored);
        kill(c.pid, row.then);
        EXPECT_EQ(wait_status(c.pid), row.status) << row.name;
        std::fclose(c.out);
        expect_complete_captures(base, row.name);
    }
}

// A stop signal while the outputs are still being made (here the
// program waits to open a FIFO nobody reads yet, after making the other
// captures): the program ends as the signal says, and leaves neither a new
// file nor a temporary one; the old files stay.
TEST(Finalisation, ASignalWhileTheOutputsAreMadeLeavesNothing) {
    const struct { int sig, status; const char* name; } rows[] = {
        {SIGTERM, 143, "SIGTERM"}, {SIGINT, 130, "SIGINT"}, {SIGHUP, 129, "SIGHUP"}};
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    for (const auto& row : rows) {
        const std::string dir = fresh_dir(std::string("early-") + row.name);
        const std::string base = dir + "/c";
        for (const char* ext : {".wav", "-dsp.wav"}) write_bytes(base + ext, old);
        ASSERT_EQ(::mkfifo((base + ".dro").c_str(), 0644), 0);
        const auto before = names_in(dir);
        Child c = spawn({"play", "100"}, base);
        ASSERT_GT(c.pid, 0);
        // The two WAV captures are open (as new files in the folder) once
        // the program waits for the FIFO.
        const std::string fds = "/proc/" + std::to_string(c.pid) + "/fd";
        for (int files = 0; files < 2;) {
            files = 0;
            if (DIR* d = opendir(fds.c_str())) {
                while (dirent* e = readdir(d)) {
                    char to[4096];
                    const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), to, sizeof to - 1);
                    if (n > 0 && std::string(to, std::size_t(n)).rfind(dir + "/", 0) == 0 &&
                        std::string(to, std::size_t(n)).find(".dro") == std::string::npos)
                        ++files;
                }
                closedir(d);
            }
            timespec ts{0, 1000000};
            nanosleep(&ts, nullptr);
        }
        kill(c.pid, row.sig);
        int status = 0, waited = 0;
        while (waitpid(c.pid, &status, WNOHANG) == 0 && waited++ < 30000) {
            timespec ts{0, 1000000};
            nanosleep(&ts, nullptr);
        }
        if (waited > 30000) {
            // It did not end: let it go on, so that the test does not hang.
            const int reader = ::open((base + ".dro").c_str(), O_RDONLY | O_NONBLOCK);
            waitpid(c.pid, &status, 0);
            ::close(reader);
            ADD_FAILURE() << row.name << ": the signal did not end the program";
        }
        std::fclose(c.out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status)
            << row.name << ": status " << status;
        EXPECT_EQ(names_in(dir), before) << row.name << ": no file may appear";
        for (const char* ext : {".wav", "-dsp.wav"}) EXPECT_EQ(read_file(base + ext), old) << row.name << ext;
    }
}

// SIGKILL cannot be caught: the captures are lost, but they were files
// without a name until complete, so nothing is left behind and the old
// files stay.
TEST(Finalisation, SIGKILLLeavesNoTemporaryFile) {
    const std::string dir = fresh_dir("sigkill");
    const std::string base = dir + "/c";
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    write_bytes(base + ".wav", old);
    const auto before = names_in(dir);
    Child c = spawn({"play", "100"}, base);
    ASSERT_GT(c.pid, 0);
    char line[64] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, c.out)) << "child said nothing";
    kill(c.pid, SIGKILL);
    EXPECT_EQ(wait_status(c.pid), 1000 + SIGKILL);
    std::fclose(c.out);
    EXPECT_EQ(names_in(dir), before);
    EXPECT_EQ(read_file(base + ".wav"), old);
}

TEST(Finalisation, CapturesAreCompleteAfterReturnFromMain) {
    const std::string base = temp_path("return");
    Child c = spawn({"run", "200"}, base);
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(wait_status(c.pid), 0);
    std::fclose(c.out);
    expect_complete_captures(base, "return");
}

TEST(Finalisation, ScriptedKeysEndWithNoMoreKeys) {
    // stdin is /dev/null: the program learns at once that no key will come.
    const std::string base = temp_path("keys");
    Child c = spawn({"keys"}, base);
    ASSERT_GT(c.pid, 0);
    char line[64] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, c.out));
    EXPECT_STREQ(line, "-1\n");
    EXPECT_EQ(wait_status(c.pid), 0);
    std::fclose(c.out);
}

// KORU_AUDIO=sdl with no device that opens (SDL's ALSA driver told to use
// a device that does not exist): the program's one line, none of the
// audio library's own complaints, status 2.
TEST(Finalisation, SdlWithoutADeviceSaysOneLine) {
    std::string out;
    const int status =
        run_child_in_shell("SDL_AUDIODRIVER=alsa AUDIODEV=koru-no-such-device KORU_AUDIO=sdl", "run 10", out);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) GTEST_SKIP() << "a device opened: " << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
    const std::string said = "host_child: KORU_AUDIO=sdl: no audio device opens: ";
    EXPECT_EQ(out.rfind(said, 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line only: " << out;
}

TEST(Finalisation, BadEnvironmentStopsTheProgramWithStatus2) {
    const struct { const char* var; const char* value; const char* said; } rows[] = {
        {"KORU_AUDIO", "loud", "KORU_AUDIO"},
        {"KORU_WAV", "/nonexistent-dir/out.wav", "nonexistent-dir"},
        {"KORU_DRO", "/nonexistent-dir/out.dro", "nonexistent-dir"},
        {"KORU_CARD", "sb3", "KORU_CARD accepts a model (sb16, sbpro2, sbpro, sb2, adlib, none)"},
        {"KORU_CARD", "sb16 irq=9", "KORU_CARD: bad irq \"9\""},
        {"KORU_TRACE", "/nonexistent-dir/out.trace", "KORU_TRACE: cannot create"},
        {"KORU_STATS", "/nonexistent-dir/stats.txt", "KORU_STATS: cannot create '/nonexistent-dir/stats.txt': No such"}};
    for (const auto& row : rows) {
        std::string out;
        const int status = run_child_in_shell(std::string(row.var) + "='" + row.value + "'", "run 10", out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << row.var << ": " << out;
        EXPECT_NE(out.find(row.said), std::string::npos) << row.var << ": " << out;
        EXPECT_EQ(out.find("ready"), std::string::npos) << row.var << ": the program must not run";
    }
}

TEST(Finalisation, TraceFileIsCompleteAtExitAndAfterASignal) {
    // host_child writes k mod 256 to port 0x300 for its k-th write; the
    // only other accesses are the BIOS timer's EOIs, inside its handler.
    const struct { const char* mode; const char* end; int sig; int status; } rows[] = {
        {"rt", "return", 0, 0},        {"det", "return", 0, 0},        {"rt", "wait", SIGINT, 130},
        {"rt", "wait", SIGTERM, 143}, {"det", "wait", SIGINT, 130}, {"det", "wait", SIGTERM, 143}};
    for (const auto& row : rows) {
        const std::string name = std::string(row.mode) + " " + row.end + " " + std::to_string(row.sig);
        const std::string base = temp_path("trace-" + std::string(row.mode) + row.end + std::to_string(row.sig));
        const std::string trace = base + ".trace";
        Child c = spawn({"ports", row.mode, "150", row.end}, base, trace);
        ASSERT_GT(c.pid, 0);
        char line[64] = {};
        ASSERT_TRUE(std::fgets(line, sizeof line, c.out)) << name << ": child said nothing";
        unsigned long long ready = 0;
        ASSERT_EQ(std::sscanf(line, "ready %llu", &ready), 1) << name << ": " << line;
        if (row.sig) kill(c.pid, row.sig);
        EXPECT_EQ(wait_status(c.pid), row.status) << name;
        std::fclose(c.out);

        const auto bytes = read_file(trace);
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes.back(), '\n') << name << ": the last line is whole";
        const std::string text(bytes.begin(), bytes.end());
        std::uint64_t writes = 0, eois = 0;
        long long last_time = -1;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t nl = text.find('\n', at);
            ASSERT_NE(nl, std::string::npos) << name;
            const std::string l = text.substr(at, nl - at);
            at = nl + 1;
            long long time = 0;
            unsigned port = 0, value = 0;
            char dir = 0, where = 0;
            ASSERT_EQ(std::sscanf(l.c_str(), "%lld %x %c %x %c", &time, &port, &dir, &value, &where), 5)
                << name << ": line \"" << l << "\"";
            ASSERT_GE(time, last_time) << name << ": " << l;
            last_time = time;
            ASSERT_EQ(dir, 'W') << name << ": " << l;
            if (port == 0x300) {
                ASSERT_EQ(value, writes & 0xFF) << name << ": write " << writes << " lost or out of order";
                ASSERT_EQ(where, '-') << name;
                ++writes;
            } else {
                ASSERT_EQ(port, 0x20u) << name << ": " << l;
                ASSERT_EQ(where, 'H') << name << ": " << l;
                ++eois;
            }
        }
        if (row.sig) {
            EXPECT_GE(writes, ready) << name << ": every write before the signal";
        } else {
            EXPECT_EQ(writes, ready) << name << ": every write of the run";
        }
        if (std::string(row.end) == "return") {
            EXPECT_GT(eois, 0u) << name << ": the BIOS timer ran on";
        }
        if (std::string(row.mode) == "det" && std::string(row.end) == "return") {
            // At exit the output is completed up to the machine's own time:
            // the writes (1 us each) and the 500 ms after them.
            const Wav out = read_wav(base + ".wav");
            ASSERT_TRUE(out.valid) << name << ": " << out.why;
            EXPECT_GE(out.frames(), 48000u / 2 + ready * 48 / 1000) << name;
            EXPECT_LE(out.frames(), 48000u / 2 + ready * 48 / 1000 + 4800) << name;
        }
    }
}

TEST(Finalisation, ARenderOfALongSilenceStopsAtOnceOnSIGTERM) {
    // One note whose note-off comes 0x0FFFFFFF ticks later: midiplay
    // renders up to its four-hour cap.
    const std::uint8_t song[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 15,
                                 0x00, 0x90, 0x3C, 0x64, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    const std::string dir = temp_path("long-render");
    ::mkdir(dir.c_str(), 0777);
    const std::string mid = dir + "/long.mid", wav = dir + "/long.wav";
    std::remove(wav.c_str());
    write_bytes(mid, std::vector<std::uint8_t>(song, song + sizeof song));
    const std::string program = std::string(KORU_BINARY_DIR) + "/midiplay";
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("KORU_AUDIO", "none", 1);
        setenv("KORU_CARD", "sb16", 1);
        execl(program.c_str(), program.c_str(), "-w", wav.c_str(), mid.c_str(), (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Wait until the render is well into the silence: the file it writes
    // (without a name yet, seen through its descriptor) holds more than a
    // minute of sound.
    const std::uint64_t minute = 60ull * 48000 * 4;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    bool deep = false;
    while (!deep) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "midiplay ended by itself";
        if (DIR* d = opendir(fds.c_str())) {
            while (dirent* e = readdir(d)) {
                struct stat st;
                char to[4096];
                const std::string fd = fds + "/" + e->d_name;
                const ssize_t n = ::readlink(fd.c_str(), to, sizeof to - 1);
                if (n > 0 && std::string(to, std::size_t(n)).rfind(dir + "/", 0) == 0 &&
                    ::stat(fd.c_str(), &st) == 0 && std::uint64_t(st.st_size) > minute)
                    deep = true;
            }
            closedir(d);
        }
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_status(pid), 143);
    const Wav out = read_wav(wav);
    ASSERT_TRUE(out.valid) << out.why;
    EXPECT_GT(out.frames(), 48000u * 60);
    EXPECT_LT(out.frames(), 48000ull * 3600) << "far shorter than the four hours of the song";
    std::remove(wav.c_str());
}

namespace {

// Reads from `fd` until `text` has come (false after 30 s without it: a
// guard against a hang, not a timing).
bool read_until(int fd, const std::string& text, std::string& seen) {
    for (;;) {
        if (seen.find(text) != std::string::npos) return true;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) return false;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, std::size_t(n));
    }
}

bool key_mode(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return (t.c_lflag & (ICANON | ECHO)) == 0;
}

}  // namespace

TEST(Finalisation, AStopGivesTheTerminalBackAndSigcontTakesItAgain) {
    // A shell's job control in small: C is the session leader of a new
    // terminal and the parent of the program G, the foreground job in a
    // process group of its own; C tells the test when G stops, goes on and
    // ends.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t c = fork();
    if (c == 0) {
        close(master);
        close(report[0]);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        const pid_t g = fork();
        if (g == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(slave, getpid());
            signal(SIGTTOU, SIG_DFL);
            dup2(slave, 0);
            dup2(slave, 1);
            setenv("KORU_AUDIO", "none", 1);
            execl(HOST_CHILD, HOST_CHILD, "keys", (char*)nullptr);
            _exit(127);
        }
        setpgid(g, g);
        dprintf(report[1], "%d\n", int(g));
        for (;;) {
            int st = 0;
            if (waitpid(g, &st, WUNTRACED | WCONTINUED) < 0) _exit(1);
            if (WIFSTOPPED(st)) dprintf(report[1], "stopped\n");
            else if (WIFCONTINUED(st)) dprintf(report[1], "continued\n");
            else _exit(0);
        }
    }
    close(slave);
    close(report[1]);
    std::string said, out;
    ASSERT_TRUE(read_until(report[0], "\n", said));
    const pid_t g = pid_t(std::atoi(said.c_str()));
    ASSERT_GT(g, 0);

    // A key without Enter arrives: the program is in single-key mode.
    ASSERT_EQ(write(master, "a", 1), 1);
    ASSERT_TRUE(read_until(master, "97", out)) << out;
    EXPECT_TRUE(key_mode(master));

    // Ctrl-Z: the program gives the terminal back itself.  SIGSTOP: it
    // cannot see it, and the shell puts its own settings back.  Either
    // way single keys come again once it goes on.
    const struct { int sig; const char* key; const char* code; } stops[] = {
        {SIGTSTP, "b", "98"}, {SIGSTOP, "c", "99"}, {SIGTSTP, "d", "100"}};
    for (const auto& stop : stops) {
        said.clear();
        kill(g, stop.sig);
        ASSERT_TRUE(read_until(report[0], "stopped", said)) << said;
        if (stop.sig == SIGSTOP) {
            termios shell{};
            tcgetattr(master, &shell);
            shell.c_lflag |= ICANON | ECHO;
            tcsetattr(master, TCSANOW, &shell);
        }
        EXPECT_FALSE(key_mode(master)) << stop.sig << ": while the program is stopped the terminal is the shell's";
        kill(g, SIGCONT);
        ASSERT_TRUE(read_until(report[0], "continued", said)) << said;
        ASSERT_EQ(write(master, stop.key, 1), 1);
        ASSERT_TRUE(read_until(master, stop.code, out)) << stop.sig << ": single keys again after SIGCONT: " << out;
        EXPECT_TRUE(key_mode(master)) << stop.sig;
    }

    ASSERT_EQ(write(master, "\x1b", 1), 1);
    ASSERT_TRUE(read_until(master, "27", out)) << out;
    EXPECT_EQ(wait_status(c), 0);
    EXPECT_FALSE(key_mode(master)) << "restored at the end";
    close(master);
    close(report[0]);
}

namespace {

// Waits for `pid` to end, at most 30 s (a guard against a hang, not a
// timing): its exit_code(), or -1 when it did not end.
int wait_guarded(pid_t pid) {
    for (int waited = 0; waited < 30000; ++waited) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return exit_code(st);
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    return -1;
}

std::string said(const std::string& dir) {
    const auto bytes = read_file(dir + "/.stderr");
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// An output to a FIFO whose reader holds it open and stops reading: the
// program blocks, as cat does, until a signal; then it ends as the signal
// says, and the stream is reported as incomplete.
TEST(Finalisation, AnOutputWhoseReaderStopsReadingStillEndsOnASignal) {
    const struct {
        const char* name;
        const char* program;
        std::vector<std::string> args, env;
        int sig, status;
        const char* says;
    } rows[] = {
        {"-w of a render", "midiplay", {"-w", "out.fifo", "song.mid"}, {}, SIGTERM, 143,
         "-w: 'out.fifo' is incomplete: its reader stopped reading"},
        {"KORU_WAV in real time", "zimpa", {"ping.wav"}, {"KORU_WAV=out.fifo"}, SIGINT, 130,
         "KORU_WAV: 'out.fifo' is incomplete: its reader stopped reading"},
        {"KORU_TRACE of a render", "midiplay", {"-w", "/dev/null", "song.mid"}, {"KORU_TRACE=out.fifo"}, SIGHUP,
         129, "KORU_TRACE: 'out.fifo' is incomplete: its reader stopped reading"},
        // Its messages go into the same stalled pipe: they cannot be said,
        // and the program still ends.
        {"-w to standard output with standard error", "midiplay", {"-w", "/dev/stdout", "song.mid"}, {}, SIGTERM,
         143, nullptr},
    };
    for (const auto& row : rows) {
        const std::string dir = fresh_dir("stalled");
        copy_file(std::string(KORU_SOURCE_DIR) + "/songs/koru-theme.mid", dir + "/song.mid");
        copy_file(std::string(KORU_SOURCE_DIR) + "/sounds/ping.wav", dir + "/ping.wav");
        ASSERT_EQ(::mkfifo((dir + "/out.fifo").c_str(), 0644), 0);
        // The reader: open, never read; without a message to read, the
        // program's standard output and error are a pipe as well.
        RunAs as;
        int reader = -1;
        if (row.says) {
            reader = ::open((dir + "/out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        } else {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            reader = fds[0];
            as.output = fds[1];
        }
        ASSERT_GE(reader, 0);
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        const pid_t pid = start_program(row.program, dir, row.args, row.env, as);
        ASSERT_GT(pid, 0);
        // Until the pipe is full: the program's next write blocks.  Short
        // messages each take a page of the pipe, so with them in it the
        // bytes stop short of its capacity.
        bool full = false, ended = false;
        for (int waited = 0; !full && !ended && waited < 30000; ++waited) {
            int queued = 0;
            ioctl(reader, FIONREAD, &queued);
            full = queued >= (row.says ? capacity : capacity - 4 * 4096);
            int st = 0;
            ended = waitpid(pid, &st, WNOHANG) == pid;
            timespec ts{0, 1000000};
            nanosleep(&ts, nullptr);
        }
        ASSERT_FALSE(ended) << row.name << ": ended before its output filled the pipe\n" << said(dir);
        EXPECT_TRUE(full) << row.name;
        kill(pid, row.sig);
        const int status = wait_guarded(pid);
        if (status == -1) {
            ADD_FAILURE() << row.name << ": the signal did not end the program";
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ::close(reader);
        EXPECT_EQ(status, row.status) << row.name << "\n" << said(dir);
        if (row.says) {
            EXPECT_EQ(lines_with(said(dir), row.says), 1) << row.name << "\n" << said(dir);
        }
    }
}

// KORU_STATS to a FIFO: made at the start like every output, so the
// program waits for a reader there, where a signal still ends it and
// leaves nothing; with a reader the figures come at the end.
TEST(Finalisation, AStatsFifoWaitsForItsReaderAtTheStartAndASignalEndsTheWait) {
    for (const bool reader_opens : {false, true}) {
        const std::string name = reader_opens ? "a reader" : "no reader";
        const std::string dir = fresh_dir(reader_opens ? "stats-fifo-read" : "stats-fifo");
        copy_file(std::string(KORU_SOURCE_DIR) + "/sounds/ping.wav", dir + "/ping.wav");
        ASSERT_EQ(::mkfifo((dir + "/stats.fifo").c_str(), 0644), 0);
        const int reader = reader_opens ? ::open((dir + "/stats.fifo").c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const auto before = names_in(dir);
        const pid_t pid = start_program("zimpa", dir, {"ping.wav"}, {"KORU_STATS=stats.fifo"});
        ASSERT_GT(pid, 0);
        int status = -1;
        if (reader_opens) {
            status = wait_guarded(pid);
            EXPECT_EQ(status, 0) << name << "\n" << said(dir);
            char text[1024] = {};
            const ssize_t n = ::read(reader, text, sizeof text - 1);
            EXPECT_GT(n, 0) << name;
            EXPECT_EQ(std::string(text).rfind("device_open 0\n", 0), 0u) << name << ": " << text;
        } else {
            // The program waits in the open of the FIFO (the kernel's
            // wait for the other end of a FIFO).
            bool waiting = false, ended = false;
            for (int waited = 0; !waiting && !ended && waited < 30000; ++waited) {
                const auto wchan = read_file("/proc/" + std::to_string(pid) + "/wchan");
                waiting = std::string(wchan.begin(), wchan.end()) == "wait_for_partner";
                int st = 0;
                ended = waitpid(pid, &st, WNOHANG) == pid;
                timespec ts{0, 1000000};
                nanosleep(&ts, nullptr);
            }
            ASSERT_FALSE(ended) << name << ": ended without a reader\n" << said(dir);
            EXPECT_TRUE(waiting) << name;
            kill(pid, SIGTERM);
            status = wait_guarded(pid);
            if (status == -1) {
                ADD_FAILURE() << name << ": the signal did not end the program";
                const int unblock = ::open((dir + "/stats.fifo").c_str(), O_RDONLY | O_NONBLOCK);
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                ::close(unblock);
            }
            EXPECT_EQ(status, 143) << name << "\n" << said(dir);
            auto now = names_in(dir);
            now.erase(".stderr");
            EXPECT_EQ(now, before) << name << ": no file may appear";
        }
        if (reader >= 0) ::close(reader);
    }
}
