/* midi_internal.h - what the sequencer, the event interpreter and the
 * percussion code share: the restart flag, the end and rewind of tracks,
 * and the inline readers of track data (interrupt-time code, never
 * reading past a track's end).  Private to lib/midi; programs use koru_midi.h. */
#ifndef KORU_MIDI_INTERNAL_H
#define KORU_MIDI_INTERNAL_H

#include "koru.h"
#include "../irq_range.h"

/* Set by the end of the last track when the song starts over; the tick
 * walk then handles the track's first event without reading a delta. */
extern volatile INT midiRestarted;

/* The End of Track of a track (also a track that ran out of data):
 * 0 when the song goes on (or starts over), -1 when it is over. */
INT midi_end_track(INT track);

/* Puts every track back at its first event and every voice at patch 0,
 * channel volumes at the music volume.  The chip must have been reset. */
void midi_rewind(MIDI *song);

/* Reads a variable-length quantity at *pp, not reading at or past `end`.
 * 0 when the data ends before its last byte. */
IRQ_INLINE int midi_read_vlq(BYTE **pp, BYTE *end, UINT *value)
{
    BYTE *p = *pp;
    UINT v = 0;
    BYTE b;

    do {
        if (p >= end) {
            *pp = p;
            return 0;
        }
        b = *p++;
        v = (v << 7) | (b & 0x7F);
    } while (b & 0x80);
    *pp = p;
    *value = v;
    return 1;
}

/* End of a track's data buffer. */
IRQ_INLINE BYTE *midi_track_end(MIDI *song, INT track)
{
    return song->track[track] + song->tracklen[track];
}

#endif
