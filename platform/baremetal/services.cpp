// services.cpp - the port services of dos.h, the
// record of the program's port accesses, the CMOS calendar clock.
//
// The trace: while the kernel command line asks for it, every inp() and
// outp() of the program is kept in memory (pc32_ports.h's record: time in
// ns of the virtual clock, port, direction, value, whether a handler made
// it) and written out at the end over the machine channel, one line each
// in the format of the virtual PC's KORU_TRACE.  Keeping it in memory costs the program no
// serial traffic while it runs, so the trace does not change its timing.
#include "machine.h"

namespace bm {
namespace {

uint8_t cmos(uint8_t reg) {
    out8(0x70, reg);
    return in8(0x71);
}

int from_bcd(uint8_t v, bool bcd) { return bcd ? (v >> 4) * 10 + (v & 0x0F) : v; }

}  // namespace

void trace_dump() {
    const koru_port_access* t = pc32::trace_stop();
    if (t == nullptr)
        return;
    char line[pc32::kTraceLine];
    for (size_t i = 0; i < koru_ports.trace_len; i++) {
        pc32::trace_line(line, t[i], (long long)t[i].time);
        machine_printf("%s", line);
    }
    if (pc32::trace_lost_line(line))
        machine_printf("%s", line);
}

}  // namespace bm

// The trace goes over the machine channel, not into a file: there is no
// output file to compare with the inputs or to drop.
namespace pc32 {
void outputs_start(const char*, const char* const*) {}
void outputs_discard() {}
}  // namespace pc32

using namespace bm;

extern "C" {

unsigned char inp(unsigned short port) {
    uint8_t v = in8(port);
    koru_trace_record((uint64_t)tsc_ns(), port, v, 0);
    return v;
}

void outp(unsigned short port, unsigned char value) {
    if (port == 0x40 || port == 0x43) {
        NoInterrupts guard;
        koru_pit_write(port, value);
        out8(port, value);
    } else {
        out8(port, value);
    }
    koru_trace_record((uint64_t)tsc_ns(), port, value, 1);
}

// The CMOS clock, read between two updates; kept in UTC.
long _dos_time(void) {
    NoInterrupts guard;
    uint8_t s, m, h, d, mo, y, again;
    do {
        while (cmos(0x0A) & 0x80) {
        }
        s = cmos(0x00);
        m = cmos(0x02);
        h = cmos(0x04);
        d = cmos(0x07);
        mo = cmos(0x08);
        y = cmos(0x09);
        again = cmos(0x00);
    } while (again != s);
    const uint8_t status_b = cmos(0x0B);
    const bool bcd = (status_b & 0x04) == 0;
    int hour = from_bcd(h & 0x7F, bcd);
    if ((status_b & 0x02) == 0 && (h & 0x80))
        hour = (hour % 12) + 12;   // 12-hour clock, PM
    const long year = 2000 + from_bcd(y, bcd);
    const long days = days_from_civil(year, (unsigned)from_bcd(mo, bcd), (unsigned)from_bcd(d, bcd));
    return days * 86400 + hour * 3600 + from_bcd(m, bcd) * 60 + from_bcd(s, bcd);
}

}  // extern "C"
