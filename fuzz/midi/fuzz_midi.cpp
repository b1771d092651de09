// libFuzzer target over the music path: each input is written to a
// scratch file (or, for one in two, a pipe) and played through play_song() (MIDI_Load, MIDI_Play and
// the sequencer on a fresh virtual PC in deterministic time, bounded in
// virtual time).  A broken rule aborts with its description; the
// sanitizers catch the rest.  Built and run by scripts/fuzz-midi.sh.
#include <stdio.h>
#include <stdlib.h>

#include "play_song.h"
#include "../scratch_file.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    scratch_init("koru-fuzz-midi");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A song too long for a pipe (a seed from the corpus) goes by file.
    fuzzmidi::Setup setup = fuzzmidi::setup_for(data, size);
    fuzzmidi::SongPipe pipe;
    setup.pipe = setup.pipe && pipe.fill(data, size);
    if (!setup.pipe && !scratch_write(data, size))
        return 0;

    fuzzmidi::Outcome r = fuzzmidi::play_song(setup.pipe ? pipe.path() : scratch, setup);
    if (r.fault != NULL) {
        fprintf(stderr, "fuzz_midi: %s\n", r.fault);
        abort();
    }
    return 0;
}
