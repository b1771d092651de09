/* koru_fm.h - see koru.h. */
#ifndef KORU_FM_H
#define KORU_FM_H

#include "portable.h"
#include "koru_records.h"

#endif
