/* koru.h - the KORU sound library: public operations, globals and records.
 * Each family of the library declares its part in its own header below.
 *
 * Programs include this header only, from C or C++: every operation and
 * global has C linkage.  The public headers hold declarations, constants
 * and records, no code; they include nothing but each other, <stdio.h> and
 * the platform's dos.h (for the handler type), and nothing of the
 * library's private headers in lib/. */
#ifndef KORU_H
#define KORU_H

#include <stdio.h>
#include "portable.h"
#include "koru_records.h"
#include "koru_card.h"     /* card state, DSP protocol, detection, memory */
#include "koru_mixer.h"    /* SB Pro / 16 mixer */
#include "koru_fm.h"       /* FM chip access */
#include "koru_voice.h"    /* FM voices, patches and tables */
#include "koru_digital.h"  /* sound loading and digital playback */
#include "koru_midi.h"     /* MIDI songs and the sequencer */

#endif
