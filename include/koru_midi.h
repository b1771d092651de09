/* koru_midi.h - see koru.h. */
#ifndef KORU_MIDI_H
#define KORU_MIDI_H

#include "portable.h"
#include "koru_records.h"

#endif
