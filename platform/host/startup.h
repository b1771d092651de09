// startup.h - the program start-up without the machine, for the host's own
// tests: reads the environment and opens the outputs and the keyboard like
// start_program(), with finalisation at exit and on signals, but powers
// nothing on.  Returns the sink the machine would have been given.
#pragma once

#include "vpc.h"

namespace vpc::host {

AudioSink& start_outputs(const char* progname, TimeMode mode, const char* const* inputs = nullptr);

}  // namespace vpc::host
