// The keyboard on stdin: piped or redirected input, and a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "host/console.h"

using vpc::host::ConsoleKeys;

namespace {

// Checks how ConsoleKeys turns a descriptor into key codes, using pipes, a redirected file and a
// pseudo-terminal. Each test opens the keys on a descriptor it made, feeds bytes from the other
// side and compares the codes read. On a pipe or file a byte is a key; on a terminal, escape
// sequences are dropped and the terminal's mode is changed until restore_terminal. The end of
// input is reported as -1 by read and by wait_for_input. This helper blocks if fewer than n keys
// come while the input is still open.
std::vector<int> read_keys(ConsoleKeys& keys, int n) {
    std::vector<int> got;
    for (int i = 0; i < n; ++i) got.push_back(keys.read());
    return got;
}

}  // namespace

TEST(ConsoleKeys, EveryByteOfAPipeIsAKeyAndItsEndMeansNoMoreKeys) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ConsoleKeys keys;
    keys.open(fds[0]);
    EXPECT_FALSE(keys.is_terminal());
    EXPECT_FALSE(keys.available()) << "nothing written yet";
    const std::string input = "12\x1b[Aq";   // no terminal: ESC and '[' are keys too
    ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    EXPECT_TRUE(keys.available());
    // Closing the write end leaves the six bytes in the pipe, so they must all be read before the
    // end is reported.
    close(fds[1]);
    EXPECT_EQ(read_keys(keys, 5), (std::vector<int>{'1', '2', 27, '[', 'A'}));
    EXPECT_FALSE(keys.ended()) << "the end has not been read yet";
    EXPECT_EQ(read_keys(keys, 1), (std::vector<int>{'q'}));
    // The end of input: no key is available, none will come, read() does
    // not wait.
    EXPECT_FALSE(keys.available());
    EXPECT_TRUE(keys.ended());
    EXPECT_EQ(read_keys(keys, 2), (std::vector<int>{-1, -1}));
    EXPECT_FALSE(keys.available());
    close(fds[0]);
}

TEST(ConsoleKeys, RedirectedFileAndEmptyInputEndInNoMoreKeys) {
    const std::string path = hosttest::temp_path("keys.txt");
    // The explicit length keeps the NUL byte in the string. Byte 0xFF must come back as 255, since
    // -1 means the end of input.
    const struct { std::string content; std::vector<int> keys; } rows[] = {
        {"", {-1, -1}}, {"4", {'4', -1}}, {std::string("\0\xff", 2), {0, 255, -1}}};
    for (const auto& row : rows) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, row.content.data(), row.content.size()), ssize_t(row.content.size()));
        close(fd);
        fd = ::open(path.c_str(), O_RDONLY);
        ConsoleKeys keys;
        keys.open(fd);
        // An empty file at its end counts as readable to the system, so available() has to tell a
        // real byte from the end of input.
        EXPECT_EQ(keys.available(), !row.content.empty()) << "content size " << row.content.size();
        EXPECT_EQ(read_keys(keys, int(row.keys.size())), row.keys) << "content size " << row.content.size();
        EXPECT_TRUE(keys.ended()) << "content size " << row.content.size();
        close(fd);
    }
}

TEST(ConsoleKeys, TerminalGivesSingleKeysWithoutEchoAndIsRestored) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Echo must be on at the start, or finding it off after open() would prove nothing.
    ASSERT_TRUE(before.c_lflag & ECHO);

    ConsoleKeys keys;
    keys.open(slave);
    ASSERT_TRUE(keys.is_terminal());
    termios during;
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_TRUE(during.c_lflag & ISIG) << "Ctrl-C must still stop the program";

    // A key without Enter; a cursor key's sequence is swallowed; ESC alone
    // is ESC.
    const std::string typed = "a\x1b[Ab\x1bOPc";
    // Nine bytes give three keys: the three-byte sequences ESC [ A and ESC O P vanish between the
    // letters.
    ASSERT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    EXPECT_EQ(read_keys(keys, 3), (std::vector<int>{'a', 'b', 'c'}));
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    EXPECT_EQ(read_keys(keys, 1), (std::vector<int>{27}));
    EXPECT_FALSE(keys.available());

    // The slave is still open here because its settings are read once more below.
    ConsoleKeys::restore_terminal();
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    close(slave);
    close(master);
}

TEST(ConsoleKeys, WaitingForInputEndsWhenABytesComesOrTheTimeIsUp) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ConsoleKeys keys;
    keys.open(fds[0]);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t passed = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;   // already reached
    EXPECT_EQ(keys.wait_for_input(passed), 0) << "nothing written, the time is up";
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // The argument is an absolute time on the monotonic clock in nanoseconds, not a duration. With
    // a deadline an hour away, a wait that missed the waiting byte would hang the test.
    EXPECT_EQ(keys.wait_for_input(passed + 3600LL * 1000000000), 1) << "a byte waits: at once";
    EXPECT_EQ(keys.read(), 'x');
    close(fds[1]);
    // This read meets the end of the pipe before the last wait is tried.
    EXPECT_EQ(keys.read(), -1);
    EXPECT_EQ(keys.wait_for_input(passed + 3600LL * 1000000000), -1)
        << "at the end of input nothing will come: the caller sleeps instead";
    close(fds[0]);
}
