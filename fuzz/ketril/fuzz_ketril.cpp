// libFuzzer target over ketril's loader and listing: each input is
// written to a scratch file and listed whole, as `ketril file` would.
// Built and run by scripts/fuzz-ketril.sh.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "ketril.h"
#include "../scratch_file.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The listing and the warnings go nowhere; the sanitizers and the
    // fuzzer still report on file descriptor 2.  The listing writes whole
    // lines to descriptor 1 itself, past the stdout stream: the descriptor
    // is pointed at /dev/null, not only the stream.
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
        abort();
    close(null);
    stderr = fopen("/dev/null", "w");
    scratch_init("ketril-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!scratch_write(data, size))
        return 0;

    memset(voice, 0, sizeof(voice));
    memset(waiting, 0, sizeof(waiting));
    memset(NoteCount, 0, sizeof(NoteCount));
    NotePlaying = 0;
    timecnt = 0;
    MIDI *song = parsesong(scratch);
    if (song != NULL)
        free_song(song);
    return 0;
}
