// trace.cpp - the port trace of the 32-bit PC platforms (koru_ports of
// pc32_ports.h, which inp() and outp() fill): its start and its stop, and
// its records as lines of the KORU_TRACE format.  Each platform says where
// the lines go (the bare-metal kernel's machine channel, a DOS file) and
// what a record's time is in ns.  Not called at interrupt time; touches no
// hardware.
#include <stdio.h>

#include "pc32.h"

namespace pc32 {

void trace_init(void* buffer, size_t bytes) {
    koru_ports.trace_cap = bytes / sizeof(koru_port_access);
    koru_ports.trace_len = 0;
    koru_ports.trace = (koru_port_access*)buffer;
}

koru_port_access* trace_stop() {
    koru_port_access* t = koru_ports.trace;
    koru_ports.trace = nullptr;
    return t;
}

int trace_line(char* out, const koru_port_access& a, long long ns) {
    return snprintf(out, kTraceLine, "%lld %03X %c %02X %c\n", ns, a.port, (a.flags & 1) ? 'W' : 'R', a.value,
                    (a.flags & 2) ? 'H' : '-');
}

int trace_lost_line(char* out) {
    if (koru_ports.trace_lost == 0)
        return 0;
    return snprintf(out, kTraceLine, "#trace full: %u later accesses not recorded\n", koru_ports.trace_lost);
}

}  // namespace pc32
