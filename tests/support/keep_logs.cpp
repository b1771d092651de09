// keep_logs.cpp - linked into every test program that runs the virtual PC:
// the machines it powers on keep their logs (trace, DAC bytes, interrupts,
// vector and mask changes, FM writes, DPMI calls) for the tests to read.
#include "vpc.h"

namespace {

// Before main(), so before the first machine is powered on.
const bool g_logs_on = (vpc::keep_logs(true), true);

}  // namespace
