/* ketril.h - the MIDI inspection program: its globals and functions.
 *
 * ketril reads a Standard MIDI File whole into a MIDI record, then walks
 * all tracks together one tick at a time and prints every event as one
 * line.  A model of 18 synthesizer voices with a waiting list and a note
 * balance per track run alongside.  Plain C-style C++ on stdio only. */
#ifndef KETRIL_H
#define KETRIL_H

#include "portable.h"
#include "koru_records.h"

#define KETRIL_NAME   "ketril"
#define NUM_VOICES    18      /* synthesizer voices of the model */
#define NUM_WAITING   576     /* entries of the waiting list */

/* loader.cpp: file reader and tick loop */
extern BYTE *trackstart[MAX_TRACKS]; /* each track buffer as allocated */
extern BYTE *trackend[MAX_TRACKS];   /* one past each track buffer's last byte */
extern INT   tick_by_tick;           /* nonzero: advance the clock one tick per
                                        pass even across silent stretches */
MIDI *loadMIDI(char *filename);
MIDI *parsesong(char *filename);
VOID  free_song(MIDI *song);

/* listing.cpp: event listing */
extern LONG timecnt;                 /* current tick, shown on every line */
extern INT  TrCount;                 /* tracks not yet ended */
extern BYTE tmp_byte;                /* byte most recently read from a track */
INT process_event(BYTE **ptr, MIDI *song, int track);
INT end_track_short(MIDI *song, int track);
VOID listing_drain(VOID);            /* hands waiting listing text to stdout */
const CHAR *inst_name(UINT program);

/* voices.cpp: voice allocation model and note statistics */
extern VOICE voice[NUM_VOICES];
extern VOICE waiting[NUM_WAITING];
extern INT   NotePlaying;
extern INT   NoteCount[MAX_TRACKS + 1];
INT  get_free_voice(VOID);
INT  find_voice(BYTE channel, INT note);
INT  Add_To_Waiting(BYTE chan, INT note, INT track);
INT  Kill_On_Waiting(BYTE chan, INT note, INT track);
VOID note_on_model(MIDI *song, BYTE channel, INT note, INT track);
VOID note_off_model(BYTE channel, INT note, INT track);
VOID all_notes_off_model(VOID);

#endif
