/* koru_mixer.h - see koru.h.
 * The mixer of the Sound Blaster Pro, Pro 2 and 16, at sb_base+4/+5. */
#ifndef KORU_MIXER_H
#define KORU_MIXER_H

#include "portable.h"
#include "koru_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mixer registers (Sound Blaster Pro layout; volume registers hold the
 * left channel in the high nibble, the right channel in the low one). */
#define MIXER_VOICE    0x04   /* digital sound output volume */
#define MIXER_MIC      0x0A   /* microphone volume */
#define MIXER_INPUT    0x0C   /* input source and input filter */
#define MIXER_OUTPUT   0x0E   /* stereo switch and output filter */
#define MIXER_MASTER   0x22   /* master volume */
#define MIXER_FM       0x26   /* FM volume */
#define MIXER_CD       0x28   /* CD volume */
#define MIXER_LINE     0x2E   /* line-in volume */

/* Music volume level (at most 127), set by SetMixerVolume; start 127.
 * Read by the timer interrupt (a song that starts over), hence volatile. */
extern volatile INT volumelevel;

VOID WriteMixer(BYTE reg, BYTE value);
BYTE ReadMixer(BYTE reg);
INT  DetectMixer(VOID);          /* 1 when a mixer answers at sb_base */
VOID InitMixer(VOID);            /* fixed start values */
VOID SetMixerVolume(INT level, INT reg);

#ifdef __cplusplus
}
#endif

#endif
