// vpc_host.h - on bare metal: the program start-up calls of the virtual
// PC's host side that the programs make.  The kernel has set the machine
// up before main(); the card is the machine's own, there is no
// environment and no output file, and the console is the serial line.  An
// offline render (start_render) needs the virtual PC: here it says so and
// ends the program with status 1.
#pragma once

#include "vpc.h"

namespace vpc::host {

constexpr int kOutputFailed = 2;

void start_program(const char* progname, TimeMode mode = TimeMode::real_time,
                   const char* const* inputs = nullptr);
enum class RenderStart { power_on, marked };
void start_render(const char* progname, const char* wav_path,
                  RenderStart from = RenderStart::power_on, const char* const* inputs = nullptr);
void render_from_now();
void render_to_now();
bool finish();
void discard_outputs();
// The key script (keys.cpp) as a key source.
KeySource& console_keys();

}  // namespace vpc::host
