/* silence.h - the card silenced at the program's end (silence.cpp), set
 * up by card detection.  Library-private. */
#ifndef KORU_SILENCE_H
#define KORU_SILENCE_H

#include "koru.h"

/* Gives the platform the hook that silences the card detection found:
 * its DMA channel masked, the DSP reset with its speaker off, every FM
 * key off at full attenuation. */
VOID card_silence_at_exit(VOID);

#endif
