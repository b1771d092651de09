/* koru_voice.h - see koru.h. */
#ifndef KORU_VOICE_H
#define KORU_VOICE_H

#include "portable.h"
#include "koru_records.h"

#endif
