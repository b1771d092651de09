/* koru_card.h - see koru.h. */
#ifndef KORU_CARD_H
#define KORU_CARD_H

#include "portable.h"
#include "koru_records.h"

#endif
