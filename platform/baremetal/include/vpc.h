// vpc.h - on bare metal: the part of the virtual PC's control interface
// that the programs use, served by the machine itself.  Time is the
// virtual clock of the machine the kernel runs on; letting time pass is
// waiting for it with interrupts enabled.
#pragma once

#include <stdint.h>

#include "dos.h"

namespace vpc {

using ns_t = int64_t;
constexpr ns_t kNanosecond = 1;
constexpr ns_t kMicrosecond = 1000;
constexpr ns_t kMillisecond = 1000 * kMicrosecond;
constexpr ns_t kSecond = 1000 * kMillisecond;
constexpr ns_t kNever = INT64_MAX;

enum class TimeMode { deterministic, real_time };

// Where the keys of _kbhit()/_getch() come from: here always the key
// script of the kernel command line, which never ends (after its last
// word the keyboard reads as ESC).
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual bool available() = 0;
    virtual int read() = 0;
    virtual bool ended() { return false; }
};

// Time since the machine started.
ns_t now();
// Lets `duration` pass; interrupts are taken as they come.
void run_for(ns_t duration);
// Lets time pass until `until()` is true (checked at least every `step`)
// or `max_duration` has passed.  True when the predicate stopped it.
template <class F>
bool run_until(F until, ns_t max_duration, ns_t step = 100 * kMicrosecond) {
    const ns_t end = now() + max_duration;
    for (;;) {
        if (until())
            return true;
        const ns_t t = now();
        if (t >= end)
            return false;
        run_for(end - t < step ? end - t : step);
    }
}
// The port trace is the kernel's (asked for on its command line).
void set_trace_enabled(bool on);

}  // namespace vpc
