// threads.h - host threads stay out of the machine's signals.
//
// The virtual PC takes its interrupts as signals on the program's thread.
// Threads of the host side (render, audio, signal watcher) must never take
// one, so they are created while every asynchronous signal is blocked and
// inherit that mask.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace vpc::host {

class BlockSignals {
public:
    BlockSignals() {
        sigset_t all;
        sigfillset(&all);
        // Faults still reach their handlers.
        sigdelset(&all, SIGSEGV);
        sigdelset(&all, SIGBUS);
        sigdelset(&all, SIGFPE);
        sigdelset(&all, SIGILL);
        sigdelset(&all, SIGABRT);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~BlockSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    BlockSignals(const BlockSignals&) = delete;
    BlockSignals& operator=(const BlockSignals&) = delete;

private:
    sigset_t saved_;
};

}  // namespace vpc::host
