// programs.cpp - the start-up and time calls of vpc.h / vpc_host.h that
// the programs make, on bare metal.
#include <stdio.h>
#include <stdlib.h>

#include "machine.h"
#include "vpc_host.h"

namespace vpc {

ns_t now() { return bm::now_ns(); }

void run_for(ns_t duration) {
    if (duration > 0)
        bm::wait_until(bm::now_ns() + duration);
}

void set_trace_enabled(bool on) { (void)on; }

namespace host {

void start_program(const char* progname, TimeMode mode, const char* const* inputs) {
    (void)progname;
    (void)mode;
    (void)inputs;
}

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
void discard_outputs() {}

namespace {
class ScriptKeys : public KeySource {
public:
    bool available() override { return _kbhit() != 0; }
    int read() override { return _getch(); }
};
ScriptKeys script_keys;
}  // namespace

KeySource& console_keys() { return script_keys; }

}  // namespace host
}  // namespace vpc

// The heap behind C++'s operators, for the few places that name them
// (a class with a virtual destructor).
void* operator new(size_t size) { return malloc(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
