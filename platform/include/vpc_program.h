// vpc_program.h - the programs' whole view of the platform beyond dos.h:
// the start-up and finishing calls, the clock, the keyboard's source.
// Implemented by the virtual PC's host side (platform/host/, with
// platform/vpc/) and by the bare-metal kernel (platform/baremetal/), so
// that a program (zimpa, midiplay, the examples) builds unchanged on both.
// A C program sees the one start-up call vpc_start_program(); the rest is
// C++.
#pragma once

#include <stdint.h>

#include "dos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The start-up call of a C program, its first statement: the same as
 * vpc::host::start_program(progname, real time, inputs) below.  `inputs`:
 * the files the program will read, null-terminated, or null. */
void vpc_start_program(const char* progname, const char* const* inputs);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

#include "../common/vpc_time.h"

namespace vpc {

enum class TimeMode {
    deterministic,   // tests: every port access and clock read costs about
                     // 1 us of virtual time; nothing happens between them
    real_time,       // programs: virtual time follows the host's monotonic
                     // clock and timed interrupts preempt the main line
};

// Where the keys of _kbhit()/_getch() come from.
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual bool available() = 0;
    // Blocks until a key arrives; -1 at once when none ever will.
    virtual int read() = 0;
    // True once no key will ever come (the end of piped input): _getch()
    // then returns -1 instead of waiting.
    virtual bool ended() { return false; }
    // Real time: waits until input comes or the host's CLOCK_MONOTONIC
    // reaches `deadline_ns`; a signal may end it sooner.  1: input is there
    // (available() tells whether it made a key); 0: it returned without;
    // -1: this source cannot wait (the caller sleeps instead).
    virtual int wait_for_input(int64_t deadline_ns) {
        (void)deadline_ns;
        return -1;
    }
};

// Time since power-on.
ns_t now();

// Lets time pass (the main line idles with the current interrupt flag),
// taking every interrupt that becomes due.
void run_for(ns_t duration);

// Lets time pass like run_for(), stopping early as soon as `until`
// returns true (checked first, then at least every `step`).  Returns true
// when the predicate stopped it.
template <class F>
bool run_until(F until, ns_t max_duration, ns_t step = 100 * kMicrosecond) {
    if (step <= 0)
        step = 100 * kMicrosecond;
    const ns_t end = now() + max_duration;
    if (until())
        return true;
    while (now() < end) {
        const ns_t left = end - now();
        run_for(left < step ? left : step);
        if (until())
            return true;
    }
    return false;
}

// Idles inside DOS with interrupts enabled until a key is waiting (true),
// or an interrupt has been taken or the clock reaches `deadline` (false).
// On the virtual PC in real time the host sleeps meanwhile; on a PC the
// keyboard is looked at every 10 ms.
bool wait_key_or_interrupt(ns_t deadline);

// A keyboard loop's wait: lets time pass until a key is waiting (true),
// `until` returns true or `max_duration` has passed (false).  `until` is
// checked first and after every interrupt, so what an interrupt changes
// (the song's end) ends the wait at once, and nothing else wakes the
// program meanwhile.
template <class F>
bool run_until_key(F until, ns_t max_duration) {
    const ns_t end = now() + max_duration;
    while (!until()) {
        if (wait_key_or_interrupt(end))
            return true;
        if (now() >= end)
            return false;
    }
    return false;
}

// Turns recording of the port trace on or off.
void set_trace_enabled(bool on);

}  // namespace vpc

namespace vpc::host {

// The exit status of a program whose output file could not be created or
// written completely.
constexpr int kOutputFailed = 2;

// The program's first call: sets up the machine and its outputs, and
// arranges their completion at exit.  On the virtual PC the services of
// dos.h (and so the library) stop the program with a message when they
// find no machine on: before this call or after finish().  In
// deterministic time (an offline run) there is no audio device: the sound
// goes to the files only.
// `inputs`: the files the program will read (null-terminated, may be
// null); an output naming one of them is refused.
void start_program(const char* progname, TimeMode mode = TimeMode::real_time,
                   const char* const* inputs = nullptr);

// Offline render: like start_program() in deterministic time, with the
// output rendered inline, complete and exact, into the 48 kHz stereo WAV
// file `wav_path` (KORU_DRO and KORU_DSP_WAV are honoured as well; KORU_WAV
// and KORU_AUDIO are not used).  The program then runs the machine with
// vpc::run_for() as fast as it likes and calls finish() (or just returns
// from main): the file covers virtual time 0 to vpc::now(), or, with
// RenderStart::marked, from the call of render_from_now() on (nothing
// before it; the other captures keep everything).  Messages about the
// file name it "-w".
enum class RenderStart { power_on, marked };
void start_render(const char* progname, const char* wav_path,
                  RenderStart from = RenderStart::power_on, const char* const* inputs = nullptr);

// An offline render started with RenderStart::marked: the WAV file begins
// now, so that what the machine made before (card detection's probe byte,
// the FM timer test's wait) is not in it; render_to_now() ends it now, so
// that what the program does after (stopping the song) is not in it.
void render_from_now();
void render_to_now();

// What the program found the PC could not keep up with (the library's
// DSPlost and MIDI_Lost): `breaks` times, `lost_ms` milliseconds of the
// sound.  The run's end tells it in one line on stderr, "NAME: the sound
// broke up N times: X.XX s of it was lost", added to what the platform
// lost itself (on the virtual PC, the host's audio device running dry);
// nothing when neither lost anything.  On the virtual PC the line comes
// when the outputs are completed (finish(), or the exit); on the 32-bit
// PC platforms at once.
void report_lost(unsigned breaks, unsigned lost_ms);

// Completes every output now: switches the machine off (which completes
// the KORU_TRACE file), renders up to the time it had reached, writes the
// file headers, closes the audio device, restores the terminal.  The
// program uses no service of dos.h after it.  Idempotent; runs by itself
// at exit.  Returns false when a file could not be written
// completely (the message went to stderr).
bool finish();

// How the program came to its machine, for a verbose report: on DOS the
// way the extender took into protected mode ("raw (XMS)", "DPMI client",
// ...); null where there is only one way (the virtual PC, bare metal).
const char* machine_way();

// Drops every output instead: for a run that produced nothing (the input
// did not load, no card).  No new file appears and old files of the
// outputs' names stay as they were.  Switches the machine off and
// restores the terminal like finish(); finish() does nothing after it.
void discard_outputs();

// The key source on the program's console: on a terminal, single keys
// without echo (a hang-up reads as ESC, again and again); otherwise every
// byte is a key, and at the end of the input ended() turns true: no key
// is available any more and _getch() returns -1.
KeySource& console_keys();

}  // namespace vpc::host

#endif  // __cplusplus
