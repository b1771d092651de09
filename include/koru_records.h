/* koru_records.h - the records shared by the library and the programs:
 * the sound descriptor, the MIDI song record and the voice record. */
#ifndef KORU_RECORDS_H
#define KORU_RECORDS_H

#include "portable.h"

#define MAX_TRACKS 32

/* Sound descriptor: the caller sets filename, the loader fills the rest
 * (rate only for WAV; for RAW the caller sets it). */
typedef struct {
    CHAR *filename;
    BYTE *data;
    LONG  length;
    UINT  rate;
} SOUND;

/* MIDI song record, as loaded by MIDI_Load and played by the sequencer. */
typedef struct {
    SHORT format;
    SHORT tracks;
    SHORT tdivision;
    SHORT loop;
    UINT  tempo;                    /* microseconds per quarter note */
    UINT  active[MAX_TRACKS];       /* per track: 1 while it plays */
    UINT  instrument[MAX_TRACKS];   /* per MIDI channel: current program */
    UINT  tracklen[MAX_TRACKS];     /* per track: data length in bytes */
    LONG  timebase[MAX_TRACKS];     /* per track: ticks to the next event, as of its last */
                                    /* played tick (the sequencer keeps the due tick) */
    BYTE *track[MAX_TRACKS];        /* per track: its data buffer */
    BYTE  lastevent[MAX_TRACKS];    /* per track: running status */
} MIDI;

/* One FM voice (library) or one modelled synthesizer voice (ketril). */
typedef struct {
    UINT on;
    UINT chan;
    UINT freq;
    UINT inst;
    UINT track;
    UINT count;
} VOICE;

#endif
