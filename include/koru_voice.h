/* koru_voice.h - FM voices, instrument patches and the music tables.
 *
 * The MIDI player sees the FM chip as 9 (OPL2) or 18 (OPL3, both register
 * banks) two-operator voices.  Voice n is channel n of bank 0 for n < 9 and
 * channel n - 9 of bank 1 for n >= 9. */
#ifndef KORU_VOICE_H
#define KORU_VOICE_H

#include "portable.h"
#include "koru_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FM_MAX_VOICES   18     /* voices of an OPL3 with both banks */
#define FM_VOICE_ROWS   23     /* voice table rows: 18 voices + 5 drum rows */
#define FM_PATCH_SIZE   16     /* bytes of one patch record */
#define FM_PROGRAMS     128    /* General MIDI programs */
#define FM_FREQ_NOTES   109    /* notes 0 to 108 have a frequency word */

/* The bank of 128 instrument patches, one per General MIDI program.
 * Bytes 0-10 of a record are register values (see FMSetVoice). */
extern const BYTE patch_m[FM_PROGRAMS][FM_PATCH_SIZE];

/* Velocity curve: entry v is the integer square root of 128 * v. */
extern const INT fm_vol_table[128];

/* Frequency word (bits 0-9 F-number, bits 10-12 block) of each MIDI note
 * 0 to 108; 0 below note 19 and for note 108. */
extern INT freqTable[FM_FREQ_NOTES];

/* The player's voice table: rows 0-17 the FM voices, rows 18-22 the
 * status rows of the five rhythm instruments. */
extern volatile VOICE voice[FM_VOICE_ROWS];

/* Volume of each MIDI channel 0-15 (0 to 128); entries 16-31 unused. */
extern volatile INT chnl_vol[32];

/* ---- Voice operations of the music code (interrupt time) ---- */

/* Sets the voice's frequency word and keys it on. */
void FMKeyOn(INT voice_no, UINT freq);
/* Keys the voice off (register 0xB0 + channel <- 0xDF). */
void FMKeyOff(INT voice_no);
/* Writes a level byte to the voice's modulator level register. */
void FMVoiceVolume(INT voice_no, INT level);
/* Loads a 16-byte patch record into the voice (11 register writes). */
void FMSetVoice(INT voice_no, const BYTE *patch);
/* Loads the program's patch of patch_m into the voice, when the voice
 * exists (its number below sb_voices).  Programs above 127 use their low
 * 7 bits, as a MIDI data byte carries them. */
void load_instrument(BYTE voice_no, BYTE program);

/* The level register byte for a loudness L (0 to 127): 63 (silent) for
 * L = 0, down to 0 (loudest) for L = 127; key-scale level bits 0. */
BYTE fm_note_level(INT loudness);

/* Frequency word of any MIDI note number: freqTable for 0 to 108, 0 for
 * anything above (and below 0). */
UINT fm_note_freq(INT note);

#ifdef __cplusplus
}
#endif

#endif
