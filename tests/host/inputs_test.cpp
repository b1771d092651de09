// A song read whole from something that is not a regular file (a pipe
// here) has one limit and one message in both programs that read songs:
// endless input stops there instead of filling the memory.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "programs.h"

using namespace hosttest;

TEST(Inputs, EndlessInputFromAPipeStopsAtTheSameLimitInKetrilAndMidiplay) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {"ketril", {"/dev/stdin"}, 255, "ketril: Error: /dev/stdin holds more than 64 MB: not a song."},
        {"midiplay", {"-w", "/dev/null", "-"}, 1, "midiplay: Error: standard input holds more than 64 MB: not a song."},
    };
    // Under AddressSanitizer freed memory is held back for a while (each
    // step of a growing buffer), which would count as memory held: it is
    // not, here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string no_quarantine = std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                      ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The writer: zeros, as from /dev/zero, until the reader goes (or,
        // should it read on, 200 MB: the test never fills the memory).
        const pid_t writer = fork();
        if (writer == 0) {
            ::close(fds[0]);
            signal(SIGPIPE, SIG_DFL);
            static const char zeros[65536] = {};
            for (int i = 0; i < 200 * 16; ++i)
                if (::write(fds[1], zeros, sizeof zeros) < 0) _exit(0);
            _exit(0);
        }
        ::close(fds[1]);
        RunAs as;
        as.input = fds[0];
        const Outcome r = run_program(c.program, fresh_dir("endless"), c.args, {no_quarantine}, as);
        kill(writer, SIGKILL);
        wait_status(writer);
        EXPECT_EQ(r.status, c.status) << c.program << "\n" << r.err;
        EXPECT_EQ(lines_with(r.err, c.says), 1) << c.program << "\n" << r.err;
        EXPECT_LT(r.max_rss_kb, 160 * 1024) << c.program << ": it held " << r.max_rss_kb << " KB";
    }
}
