// ketril beside midicsv on the MIDI corpus.  Every file is listed by both
// programs in turn, several rounds, standard output to /dev/null; the
// figures are events listed per second of wall time (process start
// included, as a user sees it) and the peak resident memory of any run.
//
// ketril owes a flush after each channel-event line, so its floor is not
// midicsv's one buffered stream: its own writes are recorded (standard
// output on a packet socket keeps each write whole), and ketril_floor, a
// process that only replays them from a mapped file, is timed in the same
// rounds, once with one write() per recorded write (the per-flush floor)
// and once with one write() of everything.  Each is timed with standard
// output on /dev/null and through a pipe that this process drains.  The
// ratio to the floor is taken within each round (every file, the order
// turned each round), and its median over the rounds is printed with its
// spread.  Goal: ketril at most 1.10 times the per-flush floor.
//
//   bench_ketril [rounds]        (default 5)
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corpus_dir.h"

namespace {

struct Tool {
    const char *name;
    std::string path;
    double seconds = 0;
    long events = 0;
    long peak_kb = 0;
};

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Runs the tool on the file with its output going to fd out (or into a
// pipe read whole when out < 0); returns the exit status.
int run(const std::string &tool, const std::string &dir, const std::string &file, int out,
        std::string *captured, double *seconds, long *maxrss_kb)
{
    int pipefd[2] = {-1, -1};
    if (captured && pipe(pipefd) != 0)
        return -1;
    double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(captured ? pipefd[1] : out, 1);
        dup2(null, 2);
        if (captured)
            close(pipefd[0]);
        execl(tool.c_str(), tool.c_str(), file.c_str(), (char *)nullptr);
        _exit(127);
    }
    if (captured) {
        close(pipefd[1]);
        char buf[65536];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
            captured->append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (seconds)
        *seconds += now() - t0;
    if (maxrss_kb)
        *maxrss_kb = std::max(*maxrss_kb, ru.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs ketril on the file with standard output on a packet socket, and
// stores each of its writes (a 32-bit length, then the bytes) in `path`;
// `all` gets the bytes one after the other.  False when it fails.
bool record_writes(const std::string &tool, const std::string &file, const std::string &path, std::string *all,
                   long *writes)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
        return false;
    int big = 8 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(sv[1], 1);
        dup2(null, 2);
        close(sv[0]);
        close(sv[1]);
        execl(tool.c_str(), tool.c_str(), file.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(sv[1]);
    FILE *f = fopen(path.c_str(), "wb");
    std::vector<char> buf(8 << 20);
    bool ok = f != nullptr;
    for (;;) {
        ssize_t n = recv(sv[0], buf.data(), buf.size(), MSG_TRUNC);
        if (n <= 0)
            break;
        if (static_cast<size_t>(n) > buf.size()) {
            ok = false;
            break;
        }
        std::uint32_t len = static_cast<std::uint32_t>(n);
        if (f) {
            fwrite(&len, 4, 1, f);
            fwrite(buf.data(), 1, len, f);
        }
        all->append(buf.data(), len);
        ++*writes;
    }
    close(sv[0]);
    if (f && fclose(f) != 0)
        ok = false;
    int status = 0;
    waitpid(pid, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the program with its arguments and standard output to fd out,
// started by posix_spawn (no copy of this process's memory); adds the wall
// time.
// With `out` < 0 standard output is a pipe drained here, and `drained`
// (when given) gets the number of bytes that came through it.  True when
// the program ran and ended with status 0: a timing of a run that did not
// do its work is no figure.
bool timed_spawn(const std::string &tool, std::vector<std::string> args, int out, int null, double *seconds,
                 long *drained = nullptr)
{
    int pipefd[2] = {-1, -1};
    if (out < 0) {
        if (pipe(pipefd) != 0)
            return false;
        out = pipefd[1];
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    if (pipefd[0] >= 0)
        posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    posix_spawn_file_actions_adddup2(&fa, null, 2);
    std::vector<char *> argv{const_cast<char *>(tool.c_str())};
    for (std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    double t0 = now();
    pid_t pid;
    const bool spawned = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ) == 0;
    if (pipefd[0] >= 0) {
        close(pipefd[1]);
        static char buf[1 << 16];
        long total = 0;
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
            total += n;
        close(pipefd[0]);
        if (drained)
            *drained = total;
    }
    int status = -1;
    if (spawned)
        waitpid(pid, &status, 0);
    *seconds += now() - t0;
    posix_spawn_file_actions_destroy(&fa);
    return spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool timed_run(const std::string &tool, const std::string &file, int out, int null, double *seconds,
               long *drained = nullptr)
{
    return timed_spawn(tool, {file}, out, null, seconds, drained);
}

long count(const std::string &s, const char *what)
{
    long n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    std::string dir = corpus_dir() + "/midi";
    Tool ketril{"ketril", std::string(KORU_BINARY_DIR) + "/ketril"};
    Tool midicsv{"midicsv", "/usr/bin/midicsv"};
    if (access(midicsv.path.c_str(), X_OK) != 0) {
        fprintf(stderr, "bench_ketril: %s not found (apt-get install midicsv)\n", midicsv.path.c_str());
        return 1;
    }

    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n[0] != '.')
                files.push_back(n);
        }
        closedir(d);
    }
    if (files.empty()) {
        fprintf(stderr, "bench_ketril: no MIDI files in %s\n", dir.c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());

    if (chdir(dir.c_str()) != 0) {
        fprintf(stderr, "bench_ketril: cannot enter %s\n", dir.c_str());
        return 1;
    }
    int null = open("/dev/null", O_WRONLY);

    // Peak memory first, while this process is still small: a forked
    // child's peak includes the pages it shares with this process, so the
    // same run of /bin/true shows that floor.
    long floor_kb = 0;
    run("/bin/true", dir, "", null, nullptr, nullptr, &floor_kb);
    std::vector<std::string> both;
    for (const std::string &f : files) {
        int ks = run(ketril.path, dir, f, null, nullptr, nullptr, &ketril.peak_kb);
        int ms = run(midicsv.path, dir, f, null, nullptr, nullptr, &midicsv.peak_kb);
        if (ks == 0 && ms == 0)
            both.push_back(f);      // only files both programs list are timed
    }

    // ketril's writes, file by file, for the floor; the bytes must be the
    // listing itself.
    std::string floor_tool = std::string(KORU_BINARY_DIR) + "/ketril_floor";
    std::string work = "/tmp/bench_ketril-" + std::to_string(getpid());
    mkdir(work.c_str(), 0700);
    std::vector<std::string> writes_file, bytes_file;
    std::vector<long> listing_bytes;
    long writes = 0, lines = 0;
    for (size_t i = 0; i < both.size(); i++) {
        std::string path = work + "/" + std::to_string(i) + ".writes";
        std::string recorded, listed;
        if (!record_writes(ketril.path, both[i], path, &recorded, &writes)) {
            fprintf(stderr, "bench_ketril: cannot record the writes of ketril %s\n", both[i].c_str());
            return 1;
        }
        run(ketril.path, dir, both[i], -1, &listed, nullptr, nullptr);
        if (recorded != listed) {
            fprintf(stderr, "bench_ketril: the writes recorded for %s are not its listing\n", both[i].c_str());
            return 1;
        }
        lines += count(listed, "\n");
        listing_bytes.push_back(static_cast<long>(listed.size()));
        writes_file.push_back(path);
        bytes_file.push_back(work + "/" + std::to_string(i) + ".bytes");
        FILE *b = fopen(bytes_file.back().c_str(), "wb");
        if (!b || fwrite(listed.data(), 1, listed.size(), b) != listed.size() || fclose(b) != 0) {
            fprintf(stderr, "bench_ketril: cannot write %s\n", bytes_file.back().c_str());
            return 1;
        }
    }

    // Time: every file by both programs and the two floors in turn, the
    // order turned every round; [0] to /dev/null, [1] through a pipe.
    struct Round {
        double ketril = 0, midicsv = 0, each = 0, once = 0;
    };
    std::vector<Round> by_round[2];
    for (int r = 0; r < rounds; r++) {
        for (int to = 0; to < 2; to++) {
            const int out = to == 0 ? null : -1;
            Round t;
            for (size_t i = 0; i < both.size(); i++) {
                for (int k = 0; k < 4; k++) {
                    const int which = (k + r + int(i)) % 4;
                    long got = -1;
                    bool ok = false;
                    switch (which) {
                    case 0: ok = timed_run(ketril.path, both[i], out, null, &t.ketril, &got); break;
                    case 1: ok = timed_run(midicsv.path, both[i], out, null, &t.midicsv); break;
                    case 2: ok = timed_spawn(floor_tool, {"each", writes_file[i]}, out, null, &t.each, &got); break;
                    case 3: ok = timed_spawn(floor_tool, {"once", bytes_file[i]}, out, null, &t.once, &got); break;
                    }
                    // Through the pipe, ketril and both floors must each
                    // have sent the whole listing.
                    if (!ok || (out < 0 && which != 1 && got != listing_bytes[i])) {
                        fprintf(stderr, "bench_ketril: a timed run on %s did not do its work\n", both[i].c_str());
                        return 1;
                    }
                }
            }
            by_round[to].push_back(t);
            if (to == 0) {
                ketril.seconds += t.ketril;
                midicsv.seconds += t.midicsv;
            }
        }
    }
    for (size_t i = 0; i < writes_file.size(); i++) {
        unlink(writes_file[i].c_str());
        unlink(bytes_file[i].c_str());
    }
    rmdir(work.c_str());

    // Events per file, each program by its own output: ketril's listing
    // prefixes, midicsv's lines less the header, track start and end-of-file
    // records.
    for (const std::string &f : both) {
        std::string k, m;
        run(ketril.path, dir, f, -1, &k, nullptr, nullptr);
        run(midicsv.path, dir, f, -1, &m, nullptr, nullptr);
        ketril.events += count(k, ": tr:");
        midicsv.events += count(m, "\n") - count(m, ", Header,") - count(m, ", Start_track") -
                          count(m, ", End_of_file");
    }
    ketril.events *= rounds;
    midicsv.events *= rounds;

    printf("%zu of %zu corpus files listed by both, %d rounds, output to /dev/null\n",
           both.size(), files.size(), rounds);
    printf("%-8s %12s %10s %14s %12s\n", "program", "events", "seconds", "events/s", "peak KB");
    for (const Tool *t : {&ketril, &midicsv})
        printf("%-8s %12ld %10.3f %14.0f %12ld\n", t->name, t->events, t->seconds,
               t->events / t->seconds, t->peak_kb);
    printf("(peak KB of /bin/true run the same way: %ld)\n", floor_kb);
    printf("ketril/midicsv speed: %.2f\n",
           (ketril.events / ketril.seconds) / (midicsv.events / midicsv.seconds));
    printf("\nfloor: ketril's own writes (%ld for the %ld lines of one listing of each file), replayed "
           "from a mapped file by ketril_floor in the same rounds;\nketril's time / the other's within "
           "each round, median [lowest-highest] of %d rounds\n",
           writes, lines, rounds);
    auto ratio = [&](int to, double Round::*other) {
        std::vector<double> v;
        for (const Round &t : by_round[to])
            v.push_back(t.ketril / (t.*other));
        std::sort(v.begin(), v.end());
        return std::vector<double>{v[v.size() / 2], v.front(), v.back()};
    };
    bool all = true;
    for (int to = 0; to < 2; to++) {
        printf("%s:\n", to == 0 ? "standard output on /dev/null" : "standard output through a pipe");
        const struct { const char *what; double Round::*t; } rows[] = {
            {"one write() per owed flush", &Round::each}, {"one write() in all", &Round::once},
            {"midicsv", &Round::midicsv}};
        for (const auto &row : rows) {
            const std::vector<double> q = ratio(to, row.t);
            printf("  ketril / %-28s %6.2f [%.2f-%.2f]\n", row.what, q[0], q[1], q[2]);
        }
        const double m = ratio(to, &Round::each)[0];
        printf("  ketril / per-flush floor: %.2f (goal: at most 1.10): %s\n", m, m <= 1.10 ? "met" : "NOT MET");
        all = all && m <= 1.10;
    }
    printf("bench_ketril: every goal %s\n", all ? "met" : "NOT MET");
    return 0;
}
