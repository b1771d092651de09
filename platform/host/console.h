// console.h - the program's keyboard: stdin as a vpc::KeySource.
#pragma once

#include "vpc.h"

namespace vpc::host {

class ConsoleKeys : public KeySource {
public:
    // Takes stdin (or `fd`); on a terminal switches it to single keys
    // without echo (signals such as Ctrl-C still work).
    void open(int fd = 0);
    bool available() override;
    int read() override;
    bool ended() override;
    int wait_for_input(std::int64_t deadline_ns) override;
    // Puts the terminal back as it was, for good.  Async-signal-safe;
    // idempotent.
    static void restore_terminal();
    // For a stop (Ctrl-Z): puts the terminal back as it was, and on
    // resume_terminal() into single-key mode again (as the shell left it
    // otherwise).  Async-signal-safe; nothing after restore_terminal().
    static void suspend_terminal();
    static void resume_terminal();
    bool is_terminal() const { return tty_; }

private:
    // One byte of input if it comes within `wait_ms` (-1: however long it
    // takes), else -1 (and at the end of input eof_ is set).
    int get_byte(int wait_ms);
    // Reads what the next key press sent into the queue of keys.
    void take(int wait_ms);
    void queue(int key);

    int fd_ = 0;
    bool tty_ = false;
    bool eof_ = false;
    int keys_[4] = {};
    int head_ = 0, count_ = 0;
};

}  // namespace vpc::host
