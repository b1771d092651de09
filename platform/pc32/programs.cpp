// programs.cpp - the calls of vpc_program.h (start-up, time, keys) on the
// 32-bit PC platforms.  The platform has set the machine up before
// main(); the card is the machine's own, the output files are the
// platform's (pc32::outputs_start: the DOS trace), and the keys are those
// of _kbhit()/_getch() (keys.cpp).
#include <stdio.h>
#include <stdlib.h>

#include "pc32.h"
#include "vpc_program.h"

namespace vpc {

namespace {
const ns_t kPollEvery = 10 * kMillisecond;
}

// Time is the clock of the machine the program runs on, since it started;
// letting time pass is waiting for it with interrupts enabled.
ns_t now() { return pc32::now_ns(); }

void run_for(ns_t duration) {
    if (duration > 0)
        pc32::wait_until(pc32::now_ns() + duration);
}

// The keyboard is the BIOS's (or the key script): it is looked at every
// 10 ms, as a DOS program's key loop does; the processor halts between.
bool wait_key_or_interrupt(ns_t deadline) {
    if (_kbhit())
        return true;
    const ns_t now = pc32::now_ns();
    if (now < deadline)
        pc32::wait_until(deadline - now < kPollEvery ? deadline : now + kPollEvery);
    return _kbhit() != 0;
}

// The port trace is the platform's, asked for when the program starts.
void set_trace_enabled(bool on) { (void)on; }

namespace host {

namespace {
const char* program_name = "koru";
}

void start_program(const char* progname, TimeMode mode, const char* const* inputs) {
    (void)mode;
    if (progname != nullptr)
        program_name = progname;
    pc32::outputs_start(progname, inputs);
}

// The virtual PC's wording (platform/host), in whole numbers: no
// floating point in the platform.
void report_lost(unsigned breaks, unsigned lost_ms) {
    if (breaks == 0)
        return;
    const unsigned cs = (lost_ms + 5) / 10;
    fprintf(stderr, "%s: the sound broke up %u time%s: %u.%02u s of it was lost\n", program_name, breaks,
            breaks == 1 ? "" : "s", cs / 100, cs % 100);
}

// An offline render needs the virtual PC: here it says so and ends the
// program with status 1.
void start_render(const char* progname, const char* wav_path, RenderStart from, const char* const* inputs) {
    (void)from;
    (void)inputs;
    fprintf(stderr, "%s: Error: cannot render %s here: offline rendering needs the virtual PC.\n", progname,
            wav_path);
    exit(1);
}

void render_from_now() {}
void render_to_now() {}
bool finish() { return true; }
void discard_outputs() { pc32::outputs_discard(); }
const char* machine_way() { return pc32::platform_way(); }

namespace {
class PlatformKeys : public KeySource {
public:
    bool available() override { return _kbhit() != 0; }
    int read() override { return _getch(); }
    bool ended() override { return pc32::keys_ended(); }
};
PlatformKeys platform_keys;
}  // namespace

KeySource& console_keys() { return platform_keys; }

}  // namespace host
}  // namespace vpc

// A C program's start-up call: start_program() in real time.
extern "C" void vpc_start_program(const char* progname, const char* const* inputs) {
    vpc::host::start_program(progname, vpc::TimeMode::real_time, inputs);
}

// The heap behind C++'s operators, for the few places that name them
// (a class with a virtual destructor).
void* operator new(size_t size) { return malloc(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
