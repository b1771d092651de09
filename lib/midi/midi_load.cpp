/* midi_load.cpp - reading a Standard MIDI File whole into a song record,
 * and releasing a song.
 *
 * Main line only, files and memory: no port access.  The one piece of
 * sequencer state it touches is the current song, which MIDI_Free stops
 * and lets go before the song's memory is released. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "koru.h"

/* Reads n (1 to 4) bytes, most significant first.  0 when the file ends. */
static int read_be(FILE *f, int n, UINT *value)
{
    BYTE b[4];
    UINT v = 0;
    int i;

    if (fread(b, 1, (size_t)n, f) != (size_t)n)
        return 0;
    for (i = 0; i < n; i++)
        v = (v << 8) | b[i];
    *value = v;
    return 1;
}

/* Reads a 4-byte chunk type and compares it with `want`. */
static int read_chunk_type(FILE *f, const char *want)
{
    char id[5];

    if (fread(id, 1, 4, f) != 4)
        return 0;
    id[4] = 0;
    return strcmp(id, want) == 0;
}

/* Bytes from the file position to the end of the file. */
static long bytes_left(FILE *f)
{
    long here = ftell(f), end;

    if (here < 0 || fseek(f, 0, SEEK_END) != 0)
        return -1;
    end = ftell(f);
    if (fseek(f, here, SEEK_SET) != 0 || end < here)
        return -1;
    return end - here;
}

/* Moves n bytes forward; a stream that cannot seek (a pipe) is read. */
static int skip_bytes(FILE *f, UINT n)
{
    BYTE scratch[256];

    if (fseek(f, (long)n, SEEK_CUR) == 0)
        return 1;
    while (n > 0) {
        size_t step = n < sizeof scratch ? n : sizeof scratch;
        if (fread(scratch, 1, step, f) != step)
            return 0;
        n -= (UINT)step;
    }
    return 1;
}

/* Reads a track of `len` bytes whole into a buffer of its own (at least
 * one byte, so that an empty track is not taken for a failed allocation).
 * A length beyond the end of the file cannot be read whole: on a file
 * that can be sized it fails before asking the heap for it; on a pipe the
 * buffer grows only as the bytes arrive. */
#define TRACK_READ_STEP 65536u

static BYTE *read_track(FILE *f, UINT len)
{
    long left = bytes_left(f);
    UINT cap, got = 0;
    BYTE *buf;

    if (left >= 0 && (unsigned long)len > (unsigned long)left)
        return NULL;
    cap = (left >= 0 || len < TRACK_READ_STEP) ? len : TRACK_READ_STEP;
    buf = (BYTE *)malloc(cap ? cap : 1);
    while (buf != NULL && got < len) {
        size_t n = fread(buf + got, 1, cap - got, f);
        got += (UINT)n;
        if (got < cap) {
            free(buf);
            return NULL;   /* the file ended inside the track */
        }
        if (got < len) {
            BYTE *more;
            cap = cap > len - cap ? len : cap * 2;
            more = (BYTE *)realloc(buf, cap);
            if (more == NULL)
                free(buf);
            buf = more;
        }
    }
    return buf;
}

MIDI *MIDI_Load(const CHAR *filename)
{
    MIDI *song;
    FILE *f;
    UINT hdrlen, value;
    SHORT tracks, division;
    int i;

    song = (MIDI *)calloc(1, sizeof(MIDI));
    if (song == NULL)
        return NULL;
    f = fopen(filename, "rb");
    if (f == NULL) {
        free(song);
        return NULL;
    }

    if (!read_chunk_type(f, "MThd") || !read_be(f, 4, &hdrlen))
        goto fail;
    /* A header too short to hold format, track count and division. */
    if (hdrlen < 6)
        goto fail;
    if (!read_be(f, 2, &value) || (value != 0 && value != 1))
        goto fail;
    song->format = (SHORT)value;
    if (!read_be(f, 2, &value))
        goto fail;
    tracks = (SHORT)value;
    if (tracks < 1 || tracks > MAX_TRACKS)
        goto fail;
    if (!read_be(f, 2, &value))
        goto fail;
    division = (SHORT)value;
    /* The frames-per-second form (negative) is kept as its plain count;
     * -32768 has no positive SHORT and becomes the largest one. */
    if (division == -32768)
        division = 32767;
    else if (division < 0)
        division = (SHORT)-division;
    if (division == 0)
        division = 96;
    song->tdivision = division;
    if (hdrlen != 6 && !skip_bytes(f, hdrlen - 6))
        goto fail;
    song->tempo = 500000;

    for (i = 0; i < tracks; i++) {
        if (!read_chunk_type(f, "MTrk") || !read_be(f, 4, &value))
            goto fail;
        song->tracklen[i] = value;
        song->track[i] = read_track(f, value);
        if (song->track[i] == NULL)
            goto fail;
        song->tracks = (SHORT)(i + 1);
    }
    song->tracks = tracks;
    fclose(f);
    return song;

fail:
    fclose(f);
    MIDI_Free(song);
    return NULL;
}

VOID MIDI_Free(MIDI *song)
{
    if (song == NULL)
        return;
    /* The timer interrupt must not read a song that is gone. */
    if (song == CurMIDIsong) {
        if (songPlaying)
            MIDI_Stop();
        CurMIDIsong = NULL;
    }
    while (song->tracks > 0) {
        song->tracks--;
        free(song->track[song->tracks]);
        song->track[song->tracks] = NULL;
    }
    free(song);
}
