/* koru_digital.h - see koru.h.
 * Digital sound: loading WAV and RAW files into sound descriptors, and
 * playing up to four of them at once through the DSP's 8-bit DMA output,
 * mixed into a DMA double buffer that the card's end-of-block interrupt
 * keeps refilling. */
#ifndef KORU_DIGITAL_H
#define KORU_DIGITAL_H

#include "portable.h"
#include "koru_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of mixing channels; channels are numbered 0 to 3.  To DSPplay,
 * -1 means any free channel; to DSPstop, all channels. */
#define DSP_CHANNELS 4

/* Loads the file named by snd->filename, chosen by its extension (WAV or
 * RAW, any letter case; the extension is the text after the first "." of
 * the file's own name, after the last '/' or '\\').  Fills data, length
 * and (WAV only) rate.  Returns snd->data, or null on any failure.  The
 * sample buffer comes from malloc and belongs to the caller. */
BYTE *DSPload(SOUND *snd);

/* Installs the playback engine: detects the card if needed, hooks the
 * card's interrupt, locks the interrupt-time code and allocates the DMA
 * buffer.  1 when installed (or already installed), 0 when it cannot be. */
INT  DSPinit(VOID);

/* Starts snd on channel chan (0 to 3) or, with -1, on the highest free
 * channel.  Returns the channel, or -1 on failure. */
INT  DSPplay(SOUND *snd, INT chan);

/* Stops channel chan (0 to 3), or every channel with -1.  What has been
 * mixed already still plays. */
VOID DSPstop(INT chan);

/* 1 while a block is playing, else 0. */
INT  DSPplaying(VOID);

/* Whether the PC kept up with the card since DSPinit: the milliseconds
 * the card fell silent between two blocks because the refill after a
 * block's start was not done before that block had played, and in *breaks
 * (when not null) how many times.  0 when every block followed the one
 * before in time. */
UINT DSPlost(UINT *breaks);

/* Takes the engine off the card's interrupt and unlocks its code.  Final:
 * no digital playback operation may be called afterwards. */
VOID DSPcleanup(VOID);

#ifdef __cplusplus
}
#endif

#endif
