/* hw_mixer.h - the mixer chip's ports (CT1345 of the Sound Blaster Pro and
 * Pro 2, CT1745 of the 16), relative to the card's base port.  The
 * register numbers programs may name are in koru_mixer.h.
 *
 * Names and values only: no code, no state.  Included by the library's
 * own files, never by programs. */
#ifndef KORU_HW_MIXER_H
#define KORU_HW_MIXER_H

#define MIXER_INDEX  0x04   /* write: register number */
#define MIXER_DATA   0x05   /* read/write: that register's value */

#endif
