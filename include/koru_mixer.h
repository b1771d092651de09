/* koru_mixer.h - see koru.h. */
#ifndef KORU_MIXER_H
#define KORU_MIXER_H

#include "portable.h"
#include "koru_records.h"

#endif
