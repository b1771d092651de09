// console.cpp - keys from a terminal or from piped input.
//
// On a terminal the line discipline is switched off (no canonical mode, no
// echo), so each key arrives at once and nothing is shown, as _getch() does
// on DOS.  The saved settings are put back at exit and on signals, and
// single-key mode is set again whenever the program goes on after a stop
// (Ctrl-Z, or a SIGSTOP it cannot see, after which the shell has its own
// settings back).  The
// cursor and function keys of a terminal send escape sequences; they are
// swallowed, so that only the ESC key itself reads as 27.
//
// When stdin is not a terminal every byte is a key, and its end means that
// no more keys will come: nothing is available any more and read() returns
// -1 at once.  The end of a terminal (a hang-up) reads as ESC for ever
// after, so that a program whose terminal went away ends.
#include "host/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace vpc::host {

namespace {
struct termios g_saved;
volatile sig_atomic_t g_fd = -1;       // the terminal, while the program has it
volatile sig_atomic_t g_changed = 0;   // in single-key mode now
constexpr int kEsc = 27;

// Single keys without echo, from the settings `t` found (they are saved).
bool enter_key_mode(int fd, struct termios t) {
    g_saved = t;
    t.c_lflag &= ~tcflag_t(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}
}  // namespace

void ConsoleKeys::suspend_terminal() {
    const int fd = g_fd;
    if (fd >= 0 && g_changed) {
        tcsetattr(fd, TCSANOW, &g_saved);
        g_changed = 0;
    }
}

void ConsoleKeys::resume_terminal() {
    const int fd = g_fd;
    // Only the foreground job may set the terminal: a job continued in the
    // background would be stopped again (SIGTTOU).  It sets it when it is
    // brought to the foreground (SIGCONT once more).
    if (fd < 0 || tcgetpgrp(fd) != getpgrp()) return;
    struct termios t;
    if (g_changed) {
        // Back from a stop the program could not see (SIGSTOP): the shell
        // has put its own settings back meanwhile.
        enter_key_mode(fd, g_saved);
    } else if (tcgetattr(fd, &t) == 0 && enter_key_mode(fd, t)) {
        g_changed = 1;
    }
}

void ConsoleKeys::restore_terminal() {
    suspend_terminal();
    g_fd = -1;
}

void ConsoleKeys::open(int fd) {
    fd_ = fd;
    tty_ = isatty(fd) == 1;
    if (!tty_) return;
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        tty_ = false;
        return;
    }
    g_fd = fd;
    g_changed = enter_key_mode(fd, t) ? 1 : 0;
}

int ConsoleKeys::get_byte(int wait_ms) {
    if (eof_) return -1;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int r = poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR) {
            if (wait_ms == 0) return -1;
            continue;   // a machine interrupt came in; go on waiting
        }
        if (r == 0) return -1;
        if (r < 0) {   // stdin unusable (closed): that is the end of input
            eof_ = true;
            return -1;
        }
        unsigned char c;
        const ssize_t n = ::read(fd_, &c, 1);
        if (n == 1) return c;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (wait_ms == 0) return -1;
            continue;
        }
        eof_ = true;
        return -1;
    }
}

void ConsoleKeys::queue(int key) {
    if (count_ == 4) return;
    keys_[(head_ + count_) % 4] = key;
    ++count_;
}

void ConsoleKeys::take(int wait_ms) {
    const int c = get_byte(wait_ms);
    if (c < 0) return;
    if (c != kEsc || !tty_) {
        queue(c);
        return;
    }
    // ESC followed at once by '[' or 'O' is a terminal's key sequence:
    // CSI parameters and intermediates (0x20-0x3F) up to one final byte
    // (0x40-0x7E); SS3 has a single final byte.  Anything else after ESC
    // is a key of its own.
    const int second = get_byte(15);
    if (second != '[' && second != 'O') {
        queue(kEsc);
        if (second >= 0) queue(second);
        return;
    }
    if (second == 'O') {
        get_byte(15);
        return;
    }
    for (int i = 0; i < 16; ++i) {
        const int b = get_byte(15);
        if (b < 0 || (b >= 0x40 && b <= 0x7E)) return;
    }
}

bool ConsoleKeys::available() {
    if (count_ == 0 && !eof_) take(0);
    return count_ > 0 || (eof_ && tty_);
}

int ConsoleKeys::wait_for_input(std::int64_t deadline_ns) {
    if (count_ > 0) return 1;
    if (eof_) return -1;   // nothing will come: the caller sleeps
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t left = deadline_ns - (std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec);
    if (left <= 0) return 0;
    const struct timespec timeout{time_t(left / 1000000000), long(left % 1000000000)};
    pollfd p{fd_, POLLIN, 0};
    const int r = ppoll(&p, 1, &timeout, nullptr);
    if (r > 0) return 1;
    if (r == 0 || errno == EINTR) return 0;
    return -1;
}

bool ConsoleKeys::ended() { return !tty_ && count_ == 0 && eof_; }

int ConsoleKeys::read() {
    while (count_ == 0 && !eof_) take(-1);
    if (count_ > 0) {
        const int c = keys_[head_];
        head_ = (head_ + 1) % 4;
        --count_;
        return c;
    }
    return tty_ ? kEsc : -1;   // the terminal is gone / no more keys
}

}  // namespace vpc::host
