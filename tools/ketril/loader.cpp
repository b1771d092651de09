/* loader.cpp - ketril's MIDI file reader and tick loop.
 *
 * loadMIDI reads a Standard MIDI File of format 0 or 1 whole into memory,
 * one buffer per track; parsesong then walks all tracks together in time
 * order and hands every due event to process_event. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ketril.h"
#include "piped_song.h"

BYTE *trackstart[MAX_TRACKS];
BYTE *trackend[MAX_TRACKS];
INT   tick_by_tick;

/* Reads n bytes; 1 when all of them arrived. */
static INT read_exact(FILE *f, BYTE *buf, size_t n)
{
    return fread(buf, 1, n, f) == n;
}

/* Reads a number of n bytes (2 or 4), most significant byte first. */
static INT read_be(FILE *f, size_t n, UINT *value)
{
    BYTE b[4];
    if (!read_exact(f, b, n))
        return 0;
    *value = 0;
    for (size_t i = 0; i < n; i++)
        *value = (*value << 8) | b[i];
    return 1;
}

/* Reads a 4-byte chunk type and compares it with the expected one. */
static INT chunk_is(FILE *f, const char *type)
{
    CHAR id[5];
    if (!read_exact(f, (BYTE *)id, 4))
        return 0;
    id[4] = 0;
    return strcmp(id, type) == 0;
}

/* The rest of a stream that cannot seek, read into memory and opened as
 * a file there (f is closed); *size is its length.  Null when it cannot;
 * *too_big is set when it holds more than a song may (PIPED_SONG_LIMIT),
 * which is said on stderr: endless input (/dev/zero down a pipe) stops
 * there.  The memory is the song's: free_song releases it. */
static BYTE *whole_file;

static FILE *read_whole(FILE *f, const char *name, long *size, INT *too_big)
{
    size_t cap = 65536, got = 0, n;
    BYTE *buf = (BYTE *)malloc(cap);
    *too_big = 0;
    while (buf != NULL && (n = fread(buf + got, 1, cap - got, f)) > 0) {
        got += n;
        if (got > PIPED_SONG_LIMIT) {
            *too_big = 1;
            break;
        }
        if (got == cap) {
            size_t want = cap * 2 > PIPED_SONG_LIMIT + 1 ? PIPED_SONG_LIMIT + 1 : cap * 2;
            BYTE *more = (BYTE *)realloc(buf, want);
            if (more == NULL) {
                free(buf);
                buf = NULL;
                break;
            }
            buf = more;
            cap = want;
        }
    }
    fclose(f);
    if (*too_big)
        tell_piped_song_too_big(KETRIL_NAME, name);
    if (buf == NULL || got == 0 || *too_big) {
        free(buf);
        return NULL;
    }
    free(whole_file);
    whole_file = buf;
    *size = (long)got;
    return fmemopen(buf, got, "rb");
}

VOID free_song(MIDI *song)
{
    free(whole_file);
    whole_file = NULL;
    for (int i = 0; i < MAX_TRACKS; i++) {
        free(trackstart[i]);
        trackstart[i] = NULL;
        trackend[i] = NULL;
    }
    free(song);
}

/* Releases what a failed load had allocated; always null. */
static MIDI *load_failed(FILE *f, MIDI *song, const char *message)
{
    printf("%s", message);
    if (f)
        fclose(f);
    for (int i = 0; i < MAX_TRACKS; i++) {
        if (song->track[i] != trackstart[i])
            free(song->track[i]);
    }
    free_song(song);
    return NULL;
}

MIDI *loadMIDI(char *filename)
{
    UINT hdrlen, value;

    printf("loadMIDI...");
    fflush(stdout);

    for (int i = 0; i < MAX_TRACKS; i++) {
        trackstart[i] = NULL;
        trackend[i] = NULL;
    }
    MIDI *song = (MIDI *)calloc(1, sizeof(MIDI));
    if (song == NULL) {
        printf("malloc failed\n");
        return NULL;
    }
    FILE *f = fopen(filename, "rb");
    if (f == NULL) {
        printf("fopen failed can't open '%s\n", filename);
        free(song);
        return NULL;
    }
    /* The file's size bounds every track length: a corrupt length is
     * refused before anything is allocated for it.  A file that cannot be
     * sized by seeking (a pipe, a FIFO) is read whole first. */
    long filesize = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        filesize = ftell(f);
    if (filesize < 0 || fseek(f, 0, SEEK_SET) != 0) {
        INT too_big;
        f = read_whole(f, filename, &filesize, &too_big);
        if (f == NULL)
            return load_failed(f, song, too_big ? "song too large\n" : "MIDI header check failed\n");
    }

    /* A header too short to hold format, track count and division is
     * refused, as the library's loader does. */
    if (!chunk_is(f, "MThd") || !read_be(f, 4, &hdrlen) || hdrlen < 6)
        return load_failed(f, song, "MIDI header check failed\n");
    if (!read_be(f, 2, &value))
        return load_failed(f, song, "MIDI header check failed\n");
    if (value != 0 && value != 1)
        return load_failed(f, song, "song not format 0 or 1\n");
    song->format = (SHORT)value;
    if (!read_be(f, 2, &value))
        return load_failed(f, song, "MIDI header check failed\n");
    SHORT tracks = (SHORT)value;
    if (tracks < 1 || tracks > MAX_TRACKS)
        return load_failed(f, song, "tracks > 32\n");
    song->tracks = tracks;
    if (!read_be(f, 2, &value))
        return load_failed(f, song, "MIDI header check failed\n");
    SHORT division = (SHORT)value;
    if (division < 0)
        division = (SHORT)-division;
    if (division == 0)
        division = 96;
    song->tdivision = division;
    /* A longer header carries fields this reader does not know; skip them. */
    if (hdrlen > 6 && fseek(f, (long)(hdrlen - 6), SEEK_CUR) != 0)
        return load_failed(f, song, "MTrk check failed\n");

    for (int i = 0; i < song->tracks; i++) {
        UINT len;
        if (!chunk_is(f, "MTrk"))
            return load_failed(f, song, "MTrk check failed\n");
        if (!read_be(f, 4, &len))
            return load_failed(f, song, "track read failed\n");
        long pos = ftell(f);
        if (pos < 0 || (unsigned long)len > (unsigned long)(filesize - pos))
            return load_failed(f, song, "track read failed\n");
        song->track[i] = (BYTE *)malloc(len ? len : 1);
        if (song->track[i] == NULL)
            return load_failed(f, song, "track malloc failed\n");
        if (!read_exact(f, song->track[i], len))
            return load_failed(f, song, "track read failed\n");
        trackstart[i] = song->track[i];
        trackend[i] = song->track[i] + len;
    }
    fclose(f);
    printf("done\n");
    fflush(stdout);
    return song;
}

/* Reads a delta-time (7 bits per byte, most significant group first, top
 * bit set on all bytes but the last) and adds it to the track's countdown.
 * 0 when the track's data ends before the last byte of it. */
static INT read_delta(MIDI *song, int i, INT add)
{
    UINT delta = 0;
    BYTE *p = song->track[i];
    BYTE *end = trackend[i];
    for (;;) {
        if (p >= end) {
            song->track[i] = p;
            return 0;
        }
        tmp_byte = *p++;
        delta = (delta << 7) | (tmp_byte & 0x7F);
        if (!(tmp_byte & 0x80))
            break;
    }
    song->track[i] = p;
    if (add)
        song->timebase[i] = (LONG)((UINT)song->timebase[i] + delta);
    return 1;
}

/* Number of ticks before any running track is due again: the passes in
 * between would only count every countdown down by one. */
static LONG ticks_to_next_event(MIDI *song)
{
    LONG next = -1;
    for (int i = 0; i < song->tracks; i++) {
        if (song->active[i] && (next < 0 || song->timebase[i] < next))
            next = song->timebase[i];
    }
    return next < 0 ? 0 : next;
}

MIDI *parsesong(char *filename)
{
    MIDI *song = loadMIDI(filename);
    if (song == NULL) {
        printf("loadMIDI failed\n");
        return NULL;
    }
    printf("Midi Format:        %d\n", song->format);
    printf("Number of Tracks:   %d\n", song->tracks);
    TrCount = song->tracks;

    /* Every track's first event is due at tick 0: its delta-time is
     * passed over, all of its bytes. */
    for (int i = 0; i < song->tracks; i++) {
        song->timebase[i] = 0;
        song->lastevent[i] = 0x80;
        song->active[i] = 1;
    }
    for (int i = 0; i < song->tracks; i++) {
        if (!read_delta(song, i, 0) && end_track_short(song, i))
            return song;
    }

    for (;;) {
        for (int i = 0; i < song->tracks; i++) {
            if (!song->active[i])
                continue;
            while (song->timebase[i] <= 0) {
                if (process_event(&song->track[i], song, i))
                    return song;
                if (!song->active[i])
                    continue;
                if (!read_delta(song, i, 1) && end_track_short(song, i))
                    return song;
            }
            song->timebase[i] -= 1;
        }
        timecnt = (LONG)((UINT)timecnt + 1);

        if (!tick_by_tick) {
            LONG skip = ticks_to_next_event(song);
            if (skip > 0) {
                for (int i = 0; i < song->tracks; i++)
                    if (song->active[i])
                        song->timebase[i] -= skip;
                timecnt = (LONG)((UINT)timecnt + (UINT)skip);
            }
        }
    }
}
