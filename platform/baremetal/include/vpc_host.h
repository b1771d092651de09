// vpc_host.h - on bare metal: the program start-up the programs call.
// The kernel has set the machine up before main(); the card is the
// machine's own, there is no environment, and the console is the serial
// line.  An offline render (start_render) needs the virtual PC: on bare
// metal it says so and ends the program with status 1.
#pragma once

#include "vpc.h"

namespace vpc::host {

void start_program(const char* progname, TimeMode mode = TimeMode::real_time);
void start_render(const char* progname, const char* wav_path);
bool finish();
// The key script (keys.cpp) as a key source.
KeySource& console_keys();

}  // namespace vpc::host
