/* koru_fm.h - see koru.h.
 * FM chip access (OPL2 / OPL3): register writes in both banks, chip
 * detection, reset, rhythm mode and close. */
#ifndef KORU_FM_H
#define KORU_FM_H

#include "portable.h"
#include "koru_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 while the chip is in rhythm mode (start 0).  Shared with the timer
 * interrupt's percussion code, hence volatile. */
extern volatile INT percussiveMode;
/* Copy of the value last written to register 0xBD by the rhythm-mode
 * switch and the percussion code (start 0); shared with the timer
 * interrupt, hence volatile. */
extern volatile INT currentBDContents;
/* Entries into rhythm mode, counted (FMSetPercusiveMode(1) and the
 * sequencer's own; start 0): what the drum code keeps of the rhythm
 * channels' operators and pitches holds for one entry only, since the
 * channels may have been reset or used for melodic notes in between. */
extern volatile UINT rhythmEntries;
/* Register offset of each voice's modulator and carrier operator; voices
 * 9..17 repeat voices 0..8 in register bank 1. */
extern INT voiceModulator[18];
extern INT voiceCarrier[18];

VOID WriteFM(INT reg, INT value);    /* register bank 0 */
VOID WriteFM2(INT reg, INT value);   /* register bank 1 */
INT  DetectFM(VOID);                 /* 1 when a chip answers at sb_base */
VOID FMReset(INT unused);            /* silent known state; pass 0 */
VOID FMSetPercusiveMode(INT on);     /* rhythm mode on (nonzero) / off */
VOID FMClose(VOID);                  /* reset and leave OPL3 mode */

#ifdef __cplusplus
}
#endif

#endif
