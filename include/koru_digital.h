/* koru_digital.h - see koru.h. */
#ifndef KORU_DIGITAL_H
#define KORU_DIGITAL_H

#include "portable.h"
#include "koru_records.h"

#endif
