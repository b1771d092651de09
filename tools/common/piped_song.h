/* piped_song.h - the limit on a song read whole from something that is
 * not a regular file (standard input, a pipe, a FIFO), and the message
 * when it holds more: one for ketril and midiplay alike.
 *
 * Plain C for both programs; touches nothing but stdio. */
#ifndef KORU_TOOLS_PIPED_SONG_H
#define KORU_TOOLS_PIPED_SONG_H

#include <stdio.h>

/* The most a song read whole may hold: far beyond any real song (the
 * largest of the corpus is under 1 MB), far below what endless input
 * such as /dev/zero would take of the memory. */
#define PIPED_SONG_LIMIT (64ul << 20)

/* "<program>: Error: <name> holds more than 64 MB: not a song." */
static inline void tell_piped_song_too_big(const char *program, const char *shown)
{
    fprintf(stderr, "%s: Error: %s holds more than %lu MB: not a song.\n", program, shown,
            (unsigned long)(PIPED_SONG_LIMIT >> 20));
}

#endif
