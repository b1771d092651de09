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

// The time between two timer interrupts at a tempo, in ns.
vpc::ns_t timer_ns(UINT tempo, INT division)
{
    return (vpc::ns_t)(MIDI_TIMER_CLOCK / midi_tick_rate(tempo, division)) * vpc::kSecond /
           (vpc::ns_t)MIDI_TIMER_CLOCK;
}

// The time `ticks` ticks last at a tempo, in ns: each its written length
// (SMPTE divisions taken as 96 ticks a quarter note, as the sequencer
// takes them), held at no less than the share of a timer period the
// sequencer's limit of ticks per interrupt gives.  Integer arithmetic
// (no floating point on the DOS and bare-metal builds): the written
// length is tempo x 1,000 / division ns, the least in ps.
vpc::ns_t ticks_ns(unsigned long long ticks, UINT tempo, INT division)
{
    const unsigned long long div = division <= 0 ? 96u : (unsigned long long)division;
    const unsigned long long written_ps = (unsigned long long)tempo * 1000000u / div;
    const unsigned long long least_ps = (unsigned long long)(MIDI_TIMER_CLOCK / midi_tick_rate(tempo, division)) *
                                        1000000000000ull / (MIDI_TIMER_CLOCK * MIDI_MAX_TICKS_PER_INTERRUPT);
    if (written_ps >= least_ps)
        return (vpc::ns_t)(ticks * tempo * 1000u / div);
    return (vpc::ns_t)(ticks * least_ps / 1000u);
}

}  // namespace

vpc::ns_t song_length(const MIDI *song)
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
    vpc::ns_t length = timer_ns(tempo, song->tdivision);   // to the first interrupt
    unsigned long long at = 0;
    for (;;) {
        INT next = -1;
        for (INT i = 0; i < tracks; i++)
            if (!walk[i].done && (next < 0 || walk[i].tick < walk[next].tick))
                next = i;
        if (next < 0)
            break;
        TrackWalk &w = walk[next];
        length += ticks_ns(w.tick - at, tempo, song->tdivision);
        at = w.tick;
        unsigned long long delta;
        if (!w.event(&tempo) || !w.vlq(delta))
            w.done = true;
        else
            w.tick += delta;
    }
    return length;
}

void StatusLine::start(FILE *to, vpc::ns_t song_length, long song_plays, vpc::ns_t now)
{
    out = to;
    length = song_length;
    plays = song_plays;
    play = 1;
    play_start = now;
    shown = false;
    show(0);
}

long StatusLine::next_play() const
{
    // One read of loopcount: the timer interrupt counts it down.
    const long current = plays - loopcount + 1;
    return current != play && current <= plays ? current : 0;
}

bool StatusLine::new_play() const
{
    return next_play() != 0;
}

void StatusLine::update(vpc::ns_t now, bool due)
{
    if (const long next = next_play()) {
        play = next;
        play_start = now;
        due = true;
    }
    if (due && MIDI_Playing())
        show(now - play_start);
}

void StatusLine::finish(vpc::ns_t now, bool whole)
{
    if (whole)
        play = plays;
    show(whole ? length : now - play_start);
}

void StatusLine::show(vpc::ns_t position)
{
    if (out == NULL)
        return;
    const vpc::ns_t tenth = vpc::kSecond / 10;
    long p = (long)((position + tenth / 2) / tenth), l = (long)((length + tenth / 2) / tenth);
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
