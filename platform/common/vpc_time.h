// vpc_time.h - the clock of the machine: one integer count of nanoseconds
// since power-on, and its units.  The virtual PC's devices and the
// programs both count in it.
#pragma once

#include <stdint.h>

namespace vpc {

using ns_t = int64_t;   // time, nanoseconds since power-on
constexpr ns_t kNever = INT64_MAX;
constexpr ns_t kMicrosecond = 1000;
constexpr ns_t kMillisecond = 1000 * kMicrosecond;
constexpr ns_t kSecond = 1000 * kMillisecond;

}  // namespace vpc
