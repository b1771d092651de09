// scratch_file.h - the file through which a libFuzzer target hands each
// input to code that reads files: one per process under /tmp, removed
// when the process ends.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static char scratch[64];

static void remove_scratch(void)
{
    remove(scratch);
}

// Names the scratch file /tmp/<stem>-<pid>.mid; call once, at start-up.
static void scratch_init(const char *stem)
{
    snprintf(scratch, sizeof scratch, "/tmp/%s-%d.mid", stem, (int)getpid());
    atexit(remove_scratch);
}

// Writes an input to the scratch file; 0 when it cannot be written.
static int scratch_write(const uint8_t *data, size_t size)
{
    FILE *f = fopen(scratch, "wb");
    if (f == NULL)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    return fclose(f) == 0;
}
