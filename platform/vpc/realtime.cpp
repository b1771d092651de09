// realtime.cpp - real time: virtual time follows the host's monotonic
// clock, and timed interrupts preempt the main line.
//
// A POSIX timer (CLOCK_MONOTONIC, delivered to the program's own thread
// with SIGEV_THREAD_ID) is armed only for what software can observe
// without touching a port: the next rising edge of the 8254's OUT (its
// falls raise nothing) and the DSP's next interrupt (the end of the block
// in flight) - and, while the DSP converts, for the sound: every
// kSoundStep the devices are brought up to date, so that the DAC bytes
// reach the host's audio within its lag.  Everything else (the 8237's counts, the DSP's status
// and the bytes it fetched, the timer's count, the FM status) is computed
// at the port access that reads it: the devices step through their own
// schedules when they advance, so sample times stay exact.  No wake-up
// comes sooner than kQuantum after the last service.
//
// The signal handler runs the board only when the main line is outside it
// (`busy_` 0: no port access or other service half done) and the interrupt
// flag is set; otherwise it leaves `pending_`, which the main line serves
// at the end of the access or at _enable().  The handler is installed with
// SA_NODEFER, so an interrupt handler that enables interrupts can itself
// be preempted by a higher-priority IRQ, as the 8259's in-service logic
// allows.  Nothing on this path allocates, locks or uses stdio.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "board.h"
#include "common/priority.h"

namespace vpc {

namespace {

constexpr ns_t kQuantum = 250 * kMicrosecond;
// The host's audio renders its lag (15 ms) behind the card: the DAC bytes
// of a block must reach it within that, a scheduling delay included.  Each
// step is a wake-up of the program's thread (100 a second).
constexpr ns_t kSoundStep = 10 * kMillisecond;

int timer_signal() { return SIGRTMIN + 2; }

void on_signal(int) {
    const int saved_errno = errno;
    if (Board* b = board_if_on()) b->on_timer_signal();
    errno = saved_errno;
}

std::int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

}  // namespace

ns_t Board::host_now() const { return monotonic_ns() - host_t0_; }

void Board::rt_start() {
    // The machine's interrupts are signals to this thread: it asks to be
    // let in at once when one wakes it on a busy host.
    ask_for_priority(Urgency::program);
    host_t0_ = monotonic_ns();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NODEFER;
    if (sigaction(timer_signal(), &sa, nullptr) != 0) {
        std::perror("vpc: sigaction");
        std::abort();
    }
    struct sigevent sev {};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = timer_signal();
    sev._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t t;
    if (timer_create(CLOCK_MONOTONIC, &sev, &t) != 0) {
        std::perror("vpc: timer_create");
        std::abort();
    }
    timer_ = reinterpret_cast<void*>(t);
    timer_valid_ = true;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, timer_signal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    enter();
    rt_arm();
    leave();
}

void Board::rt_stop() {
    if (!timer_valid_) return;
    timer_delete(reinterpret_cast<timer_t>(timer_));
    timer_valid_ = false;
}

ns_t Board::next_wake() const {
    ns_t n = pit.next_rising_edge();
    if (dsp) {
        n = std::min(n, dsp->next_interrupt());
        if (dsp->in_block() && !dsp->paused()) n = std::min(n, synced_ + kSoundStep);
    }
    return n;
}

void Board::rt_arm() {
    if (!timer_valid_) return;
    const ns_t next = next_wake();
    if (next == kNever) return;
    // From the host's present: virtual time may be waiting behind it for
    // an interrupt to be taken (Board::sync), and an event already due is
    // served by the main line, not by a storm of signals.
    const ns_t target = std::max(next, std::max(now_, host_now()) + kQuantum);
    if (armed_ != kNever && armed_ <= target) return;   // an earlier wake-up is set
    struct itimerspec its {};
    const std::int64_t abs = host_t0_ + target;
    its.it_value.tv_sec = static_cast<time_t>(abs / kSecond);
    its.it_value.tv_nsec = static_cast<long>(abs % kSecond);
    // Noted before arming: a wake-up already due fires at once, and its
    // signal must find the timer marked as spent.
    armed_ = target;
    timer_settime(reinterpret_cast<timer_t>(timer_), TIMER_ABSTIME, &its, nullptr);
}

void Board::on_timer_signal() {
    armed_ = kNever;   // the one-shot timer has fired
    pending_ = 1;
    if (busy_ || !if_flag) return;   // served at the end of the access or at _enable()
    poll();
}

int board_timer_signal() { return timer_signal(); }

}  // namespace vpc
