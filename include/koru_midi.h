/* koru_midi.h - MIDI songs, the timer-driven sequencer and FM percussion.
 *
 * A song is read whole by MIDI_Load and played from the timer interrupt
 * (IRQ 0, vector 8) on the FM chip: each interrupt walks the MIDI ticks
 * that have fallen due since the last, one per interrupt for a song the
 * timer can follow tick by tick, none in some for a song slower than its
 * slowest rate, several for one faster than its top rate. */
#ifndef KORU_MIDI_H
#define KORU_MIDI_H

#include "portable.h"
#include "koru_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Songs ---- */

/* Reads a Standard MIDI File (format 0 or 1, 1 to 32 tracks) whole into
 * a new song record.  Null on any failure. */
MIDI *MIDI_Load(const CHAR *filename);
/* Releases a song record and its track buffers. */
VOID MIDI_Free(MIDI *song);

/* ---- Sequencer ---- */

/* Starts the song for `plays` plays (0 or less: once).  1 when started,
 * 0 when no sound card was found or the song is null or has no tracks
 * or more than MAX_TRACKS. */
INT MIDI_Play(MIDI *song, INT plays);
/* Stops the song, gives the timer back (18.2 Hz) and resets the FM chip. */
VOID MIDI_Stop(VOID);
/* 1 while a song plays, 0 once it has ended or been stopped. */
INT MIDI_Playing(VOID);

/* Tracks whose End of Track has not yet been handled. */
extern volatile INT TrCount;

/* ---- Percussion ---- */

/* Strikes the rhythm instrument of a General MIDI percussion note at a
 * level (attenuation: 0 loudest, 63 silent).  Rhythm mode must be on. */
VOID fm_trigger_drum(INT note, INT level);

/* ---- Internals of the music code, visible to its own modules and tests ---- */

extern volatile INT songPlaying;          /* 1 while a song plays */
extern MIDI *volatile CurMIDIsong;        /* the song being played */
extern BYTE *volatile trackptr[MAX_TRACKS]; /* read position per track */
extern volatile INT loopcount;            /* plays left, current included */
extern volatile UINT timerCount;          /* channel 0's count: clocks an interrupt */
extern volatile LONG clockPhase;          /* clocks counted since the system clock's call */
/* The tick walk: what each interrupt adds to tickPhase and what each
 * tick walked takes from it (units of 1 / (timer clock x 50,000 x
 * division) seconds), and the share not yet walked.  Set, with the timer,
 * by settempo; the share starts just under one tick, so that a song's
 * first tick falls on the first interrupt. */
extern volatile unsigned long long tickGain;
extern volatile unsigned long long tickCost;
extern volatile unsigned long long tickPhase;

/* Timer channel 0 input clock and the count programmed for a rate. */
#define MIDI_TIMER_CLOCK   1193180UL
/* Tick rates the timer is given: slower rates would need a count above
 * 16 bits, faster ones would leave no time between interrupts.  Songs
 * written slower than MIDI_MIN_RATE keep the timer there and walk a tick
 * only in the interrupts in which one has fallen due; songs written faster
 * than MIDI_MAX_RATE keep the timer there and walk several ticks per
 * interrupt, up to MIDI_MAX_TICKS_PER_INTERRUPT (faster tempos are held at
 * this). */
#define MIDI_MIN_RATE      19U
#define MIDI_MAX_RATE      11931U
#define MIDI_MAX_TICKS_PER_INTERRUPT 64U
#define MIDI_MAX_SONG_RATE (MIDI_MAX_TICKS_PER_INTERRUPT * MIDI_MAX_RATE)

/* Sets the tempo in force (microseconds per quarter note) and programs
 * the timer for the tick rate of the current song's division. */
VOID settempo(UINT tempo, INT division);
/* Rate (interrupts a second) the timer runs at for a tempo and division:
 * the song's tick rate held within MIDI_MIN_RATE..MIDI_MAX_RATE. */
UINT midi_tick_rate(UINT tempo, INT division);
/* Whole ticks a second a tempo and division are written at (0 for less
 * than one), at most MIDI_MAX_SONG_RATE.  The walk keeps the exact rate;
 * this is the timer's choice and the song's rate to within a tick a
 * second. */
UINT midi_song_rate(UINT tempo, INT division);

/* The timer interrupt handler (vector 8). */
void FMTickISR(void);
/* Advances the current song by one tick. */
void FMPlayNextTick(void);
/* Reads and handles one event of a track; -1 when the song is over. */
INT process_event(INT track);
void note_on(BYTE channel, INT note, INT velocity, INT program, INT track);
void note_off(BYTE channel, INT note, INT track);
/* Empty marker: the interrupt-time code lies from FMPlayNextTick up to
 * the start of lock_end. */
void lock_end(void);

#ifdef __cplusplus
}
#endif

#endif
