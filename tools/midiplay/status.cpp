// status.cpp - midiplay's status line: the song's length from its tempo
// map, and the line that shows where the song is while it plays or
// renders.
#include <stdio.h>

#include "status.h"

namespace {

// One track's data, read the way the sequencer's interpreter reads it:
// the next event and the tick it falls on.
struct TrackWalk {
    const BYTE *p, *end;
    BYTE status;
    unsigned long long tick;
    bool done;

    bool byte(BYTE &b)
    {
        if (p >= end)
            return false;
        b = *p++;
        return true;
    }
    bool skip(unsigned long long n)
    {
        if ((unsigned long long)(end - p) < n)
            return false;
        p += n;
        return true;
    }
    bool vlq(unsigned long long &v)
    {
        BYTE b;
        v = 0;
        do {
            if (!byte(b))
                return false;
            v = (v << 7) | (b & 0x7F);
        } while (b & 0x80);
        return true;
    }
    // Reads the event at p; a tempo change it makes goes to *tempo.  False
    // when the track ends there (End of Track, or its data runs out).
    bool event(UINT *tempo)
    {
        BYTE b, type;
        if (p >= end)
            return false;
        if (*p & 0x80)
            status = *p++;
        switch (status & 0xF0) {
        case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xE0:
            return skip(2);
        case 0xC0: case 0xD0:
            return skip(1);
        default:
            break;
        }
        if (status == 0xF0) {
            do {
                if (!byte(b))
                    return false;
            } while (b != 0xF7);
            return true;
        }
        if (status == 0xF2 || status == 0xF3)
            return skip(status == 0xF2 ? 2 : 1);
        if (status != 0xFF)
            return true;
        unsigned long long len;
        if (!byte(type) || type == 0x2F || !vlq(len))
            return false;
        if (type != 0x51)
            return skip(len);
        UINT t = 0;
        for (; len > 0; len--) {
            if (!byte(b))
                return false;
            t = (t << 8) | b;
        }
        if (t != 0)
            *tempo = t;
        return true;
    }
};

// Seconds between two timer interrupts at a tempo.
double timer_seconds(UINT tempo, INT division)
{
    return (double)(MIDI_TIMER_CLOCK / midi_tick_rate(tempo, division)) / MIDI_TIMER_CLOCK;
}

// Seconds one tick lasts at a tempo: its written length (SMPTE divisions
// taken as 96 ticks a quarter note, as the sequencer takes them), held at
// no less than the share of a timer period the sequencer's limit of
// ticks per interrupt gives.
double tick_seconds(UINT tempo, INT division)
{
    double written = tempo / ((division <= 0 ? 96.0 : division) * 1e6);
    double least = timer_seconds(tempo, division) / MIDI_MAX_TICKS_PER_INTERRUPT;
    return written > least ? written : least;
}

}  // namespace

double song_seconds(const MIDI *song)
{
    TrackWalk walk[MAX_TRACKS];
    INT tracks = song->tracks < MAX_TRACKS ? song->tracks : MAX_TRACKS;
    for (INT i = 0; i < tracks; i++) {
        TrackWalk &w = walk[i];
        w.p = song->track[i];
        w.end = w.p + song->tracklen[i];
        w.status = 0x80;
        w.tick = 0;
        w.done = false;
        // The first delta-time is passed over: the first event is due at once.
        while (w.p < w.end && (*w.p & 0x80))
            w.p++;
        w.skip(1);
    }

    // The events of all tracks in the order the sequencer handles them:
    // by tick, lower tracks first.
    UINT tempo = song->tempo;
    double seconds = timer_seconds(tempo, song->tdivision);   // to the first interrupt
    unsigned long long at = 0;
    for (;;) {
        INT next = -1;
        for (INT i = 0; i < tracks; i++)
            if (!walk[i].done && (next < 0 || walk[i].tick < walk[next].tick))
                next = i;
        if (next < 0)
            break;
        TrackWalk &w = walk[next];
        seconds += (double)(w.tick - at) * tick_seconds(tempo, song->tdivision);
        at = w.tick;
        unsigned long long delta;
        if (!w.event(&tempo) || !w.vlq(delta))
            w.done = true;
        else
            w.tick += delta;
    }
    return seconds;
}

void StatusLine::start(FILE *to, double song_length, long song_plays, vpc::ns_t now)
{
    out = to;
    length = song_length;
    plays = song_plays;
    play = 1;
    play_start = now;
    shown = false;
    show(0);
}

void StatusLine::update(vpc::ns_t now, bool due)
{
    const long current = plays - loopcount + 1;
    if (current != play && current <= plays) {
        play = current;
        play_start = now;
        due = true;
    }
    if (due && MIDI_Playing())
        show((double)(now - play_start) / vpc::kSecond);
}

void StatusLine::finish(vpc::ns_t now, bool whole)
{
    if (whole)
        play = plays;
    show(whole ? length : (double)(now - play_start) / vpc::kSecond);
}

void StatusLine::show(double position)
{
    if (out == NULL)
        return;
    long p = (long)(position * 10 + 0.5), l = (long)(length * 10 + 0.5);
    // Back to the start of the line shown (cursor up, carriage return),
    // the new state, the rest of the old one cleared, the newline.  One
    // write: a process stopped between two states leaves a whole one.
    char line[160];
    snprintf(line, sizeof line, "%s%ld:%02ld.%ld of %ld:%02ld.%ld, play %ld of %ld\033[K\n",
             shown ? "\033[A\r" : "", p / 600, p % 600 / 10, p % 10, l / 600, l % 600 / 10, l % 10, play,
             plays);
    fflush(out);
    fputs(line, out);
    fflush(out);
    shown = true;
}
