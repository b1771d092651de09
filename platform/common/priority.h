// priority.h - a thread with a deadline asks the scheduler to keep it.
//
// Real-time sound on a busy machine: when every core runs a busy process,
// a thread that wakes (a timer signal for the machine's interrupt, the audio
// device asking for sound) waits for the running process's time slice to
// end unless the scheduler lets it preempt.  What a program without
// privileges may ask of Linux, in this order:
//  - real-time scheduling (SCHED_FIFO), where the system grants the user
//    some (RLIMIT_RTPRIO above 0, as for the members of an "audio" group):
//    only for host threads whose work at each wake-up is short and
//    bounded, never for the program's own thread, which may poll without
//    end;
//  - otherwise, or for the program's thread, a short time slice
//    (sched_setattr()'s sched_runtime for SCHED_OTHER, Linux 6.12 and
//    later): the EEVDF scheduler lets a thread that wakes with a shorter
//    slice than the running one's preempt it at once.  Its share of the CPU
//    stays what it was.
// Both are best effort: a request the system refuses changes nothing.
//
// A piece of platform/common/: used by the virtual PC (its real-time
// interrupts) and by its host side (the render and audio threads), so it
// depends on nothing of either, only on Linux.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace vpc {

// The slice asked for: a wake-up preempts a busy process's longer default
// slice (3 ms and more), and bursts of the render thread (well under a
// millisecond) fit in one.
constexpr std::uint64_t kShortSliceNs = 500 * 1000;

enum class Urgency {
    program,   // the program's thread: a short slice only
    bounded,   // a host thread doing a short, bounded job at each wake-up
};

// Asks for the calling thread's scheduling.  A thread already given
// another policy (the audio library's own thread, made real-time by it) is
// left as it is.
inline void ask_for_priority(Urgency urgency) {
    if (sched_getscheduler(0) != SCHED_OTHER) return;
    if (urgency == Urgency::bounded) {
        struct rlimit rl {};
        if (getrlimit(RLIMIT_RTPRIO, &rl) == 0 && rl.rlim_cur > 0) {
            sched_param p {};
            p.sched_priority = int(rl.rlim_cur < 10 ? rl.rlim_cur : 10);
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0)
                return;
        }
    }
    // struct sched_attr of sched_setattr(2), which the C library may not
    // declare.
    struct {
        std::uint32_t size;
        std::uint32_t sched_policy;
        std::uint64_t sched_flags;
        std::int32_t sched_nice;
        std::uint32_t sched_priority;
        std::uint64_t sched_runtime, sched_deadline, sched_period;
    } attr {};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_OTHER;
    attr.sched_nice = getpriority(PRIO_PROCESS, 0);   // kept as it is
    attr.sched_runtime = kShortSliceNs;
#ifdef SYS_sched_setattr
    syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

}  // namespace vpc
