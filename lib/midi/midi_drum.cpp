/* midi_drum.cpp - General MIDI percussion on the FM chip's rhythm mode.
 * Runs in the timer interrupt (the timer's range of irq_range.h) and
 * writes the chip through WriteFM only.
 *
 * In rhythm mode channels 6, 7 and 8 of register bank 0 give up their
 * melodic use to five instruments keyed by bits of register 0xBD: bass drum
 * (channel 6, both operators), snare drum (channel 7, operator 2), tom-tom
 * (channel 8, operator 1), top cymbal (channel 8, operator 2) and hi-hat
 * (channel 7, operator 1).  The snare drum and hi-hat share channel 7's
 * pitch, the tom-tom and top cymbal channel 8's. */
#include "koru.h"
#include "midi_internal.h"
#include "../fm/hw_opl.h"

/* Rhythm instruments d = 0..4: bass drum, snare drum, tom-tom, top cymbal,
 * hi-hat.  Whether a hit writes operator 1 (the channel's modulator slot),
 * operator 2 (its carrier slot) and the channel's pitch. */
static const INT fm_drum_op1[5]   = { 1, 0, 1, 0, 1 };
static const INT fm_drum_op2[5]   = { 1, 1, 0, 1, 0 };
static const INT fm_drum_pitch[5] = { 1, 1, 1, 0, 0 };

/* F-numbers of one octave from C to C (notes 24 to 36 in block 1). */
static const INT fm_freq[13] = {
    343, 363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647, 686
};

/* Drum sounds: patch records of which a hit writes bytes 0, 4, 6, 8
 * (operator 1: 0x20, 0x60, 0x80, 0xE0) and 1, 5, 7, 9 (operator 2). */
static const BYTE fm_drum_sound[9][FM_PATCH_SIZE] = {
    { 0x00, 0x00, 0x0D, 0x00, 0xE8, 0xA5, 0xEF, 0xFF, 0x00, 0x00, 0x00 },
    { 0x01, 0x1E, 0x00, 0x7F, 0xFF, 0xE5, 0x08, 0xF0, 0x00, 0x02, 0x00 },
    { 0x06, 0x00, 0x00, 0x00, 0xF0, 0xF8, 0xF0, 0xB6, 0x00, 0x00, 0x00 },
    { 0x02, 0x20, 0x00, 0x00, 0xC8, 0xE0, 0x97, 0x40, 0x00, 0x00, 0x00 },
    { 0x01, 0xB2, 0x03, 0x5D, 0xDA, 0x02, 0x18, 0x01, 0x00, 0x00, 0x00 },
    { 0x01, 0x4E, 0x00, 0x00, 0xF7, 0x10, 0xB5, 0x00, 0x00, 0x00, 0x00 },
    { 0xB7, 0x01, 0x41, 0x00, 0x37, 0xFF, 0x90, 0x06, 0x01, 0x00, 0x00 },
    { 0x0C, 0x4B, 0x00, 0x40, 0xF8, 0xC6, 0xFE, 0xF6, 0x00, 0x00, 0x00 },
    { 0x05, 0xA7, 0x00, 0x7F, 0xF6, 0x33, 0x56, 0x90, 0x00, 0x03, 0x00 },
};

/* One entry of the drum map: the note whose pitch the instrument takes,
 * the instrument's key bit in register 0xBD, and its sound. */
typedef struct {
    INT pitch;
    INT keybit;
    const BYTE *sound;
} DRUM;

/* The drum map of General MIDI percussion notes 35 to 81 (entry = note - 35). */
#define DRUM_FIRST_NOTE 35
#define DRUM_ENTRIES    47
static const DRUM fm_drum[DRUM_ENTRIES] = {
    { 40, 0x10, fm_drum_sound[0] },  /* 35 Acoustic Bass Drum */
    { 40, 0x10, fm_drum_sound[0] },  /* 36 Bass Drum 1 */
    { 30, 0x04, fm_drum_sound[7] },  /* 37 Side Stick */
    { 70, 0x08, fm_drum_sound[1] },  /* 38 Acoustic Snare */
    { 70, 0x08, fm_drum_sound[2] },  /* 39 Hand Clap */
    { 70, 0x08, fm_drum_sound[1] },  /* 40 Electric Snare */
    { 35, 0x04, fm_drum_sound[3] },  /* 41 Low Floor Tom */
    { 70, 0x01, fm_drum_sound[4] },  /* 42 Closed Hi-Hat */
    { 40, 0x04, fm_drum_sound[3] },  /* 43 High Floor Tom */
    { 70, 0x01, fm_drum_sound[5] },  /* 44 Pedal Hi-Hat */
    { 45, 0x04, fm_drum_sound[3] },  /* 45 Low Tom */
    { 70, 0x01, fm_drum_sound[5] },  /* 46 Open Hi-Hat */
    { 50, 0x04, fm_drum_sound[3] },  /* 47 Low-Mid Tom */
    { 55, 0x04, fm_drum_sound[3] },  /* 48 Hi-Mid Tom */
    { 70, 0x02, fm_drum_sound[6] },  /* 49 Crash Cymbal 1 */
    { 60, 0x04, fm_drum_sound[3] },  /* 50 High Tom */
    { 70, 0x02, fm_drum_sound[6] },  /* 51 Ride Cymbal 1 */
    { 70, 0x02, fm_drum_sound[6] },  /* 52 Chinese Cymbal */
    { 70, 0x02, fm_drum_sound[6] },  /* 53 Ride Bell */
    { 70, 0x01, fm_drum_sound[4] },  /* 54 Tambourine */
    { 70, 0x02, fm_drum_sound[6] },  /* 55 Splash Cymbal */
    { 70, 0x08, fm_drum_sound[2] },  /* 56 Cowbell */
    { 70, 0x02, fm_drum_sound[6] },  /* 57 Crash Cymbal 2 */
    { 70, 0x08, fm_drum_sound[2] },  /* 58 Vibraslap */
    { 70, 0x02, fm_drum_sound[6] },  /* 59 Ride Cymbal 2 */
    { 70, 0x04, fm_drum_sound[3] },  /* 60 Hi Bongo */
    { 65, 0x04, fm_drum_sound[3] },  /* 61 Low Bongo */
    { 60, 0x04, fm_drum_sound[3] },  /* 62 Mute Hi Conga */
    { 55, 0x04, fm_drum_sound[3] },  /* 63 Open Hi Conga */
    { 50, 0x04, fm_drum_sound[3] },  /* 64 Low Conga */
    { 70, 0x08, fm_drum_sound[2] },  /* 65 High Timbale */
    { 70, 0x08, fm_drum_sound[2] },  /* 66 Low Timbale */
    { 70, 0x04, fm_drum_sound[8] },  /* 67 High Agogo */
    { 65, 0x04, fm_drum_sound[8] },  /* 68 Low Agogo */
    { 70, 0x01, fm_drum_sound[4] },  /* 69 Cabasa */
    { 70, 0x01, fm_drum_sound[4] },  /* 70 Maracas */
    { 70, 0x01, fm_drum_sound[5] },  /* 71 Short Whistle */
    { 70, 0x01, fm_drum_sound[5] },  /* 72 Long Whistle */
    { 70, 0x08, fm_drum_sound[2] },  /* 73 Short Guiro */
    { 70, 0x08, fm_drum_sound[2] },  /* 74 Long Guiro */
    { 50, 0x04, fm_drum_sound[7] },  /* 75 Claves */
    { 40, 0x04, fm_drum_sound[7] },  /* 76 Hi Wood Block */
    { 35, 0x04, fm_drum_sound[7] },  /* 77 Low Wood Block */
    { 70, 0x01, fm_drum_sound[5] },  /* 78 Mute Cuica */
    { 70, 0x01, fm_drum_sound[5] },  /* 79 Open Cuica */
    { 70, 0x01, fm_drum_sound[5] },  /* 80 Mute Triangle */
    { 70, 0x01, fm_drum_sound[5] },  /* 81 Open Triangle */
};

/* Caches per instrument d: the map entry whose sound was last written to
 * operator 1 and to operator 2, and the pitch note last set.  -1: none.
 * They hold only for the entry into rhythm mode they were filled in
 * (drum_cache_entry of rhythmEntries): before it, every song start and
 * restart has loaded patch 0 into channels 6 to 8 and keyed them off
 * (block 7), a program may have reset the chip, and melodic notes may
 * have loaded other patches there. */
static INT drum_op1_cache[5]   = { -1, -1, -1, -1, -1 };
static INT drum_op2_cache[5]   = { -1, -1, -1, -1, -1 };
static INT drum_pitch_cache[5] = { -1, -1, -1, -1, -1 };
static UINT drum_cache_entry = 0;

/* Forgets the caches when rhythm mode has been entered since they were
 * filled, so that each instrument's next hit writes its sound and pitch. */
IRQ_INLINE void drum_cache_check(void)
{
    if (drum_cache_entry == rhythmEntries)
        return;
    for (INT d = 0; d < 5; d++) {
        drum_op1_cache[d] = -1;
        drum_op2_cache[d] = -1;
        drum_pitch_cache[d] = -1;
    }
    drum_cache_entry = rhythmEntries;
}

/* Writes the sound of map entry k to operator slot op, unless the cache
 * says it is there already, then the level.  `sound` points at the
 * operator's first byte: its 0x20, 0x60, 0x80 and 0xE0 values stand 0,
 * 4, 6 and 8 bytes on. */
IRQ_INLINE void drum_operator(INT op, const BYTE *sound, INT *cache, INT k, INT level)
{
    if (*cache != k) {
        WriteFM(FM_OP_FLAGS + op, sound[0]);
        WriteFM(FM_ATTACK_DECAY + op, sound[4]);
        WriteFM(FM_SUSTAIN_REL + op, sound[6]);
        WriteFM(FM_WAVEFORM + op, sound[8]);
        *cache = k;
    }
    WriteFM(FM_LEVEL + op, level);
}

IRQ_RANGE(timer) void fm_trigger_drum(INT note, INT level)
{
    INT k = note - DRUM_FIRST_NOTE;
    INT d, channel;
    const DRUM *e;

    voice[8].chan = (UINT)k;
    voice[8].freq = (UINT)level;
    if (k < 0)
        k = 0;
    if (k > DRUM_ENTRIES - 1)
        k = DRUM_ENTRIES - 1;
    e = &fm_drum[k];

    switch (e->keybit) {
    case 0x10: d = 0; channel = 6; break;   /* bass drum */
    case 0x08: d = 1; channel = 7; break;   /* snare drum */
    case 0x04: d = 2; channel = 8; break;   /* tom-tom */
    case 0x02: d = 3; channel = 8; break;   /* top cymbal */
    default:   d = 4; channel = 7; break;   /* hi-hat */
    }
    voice[18 + d].on = (UINT)level;
    voice[18 + d].inst = (UINT)k;
    drum_cache_check();

    /* Key the instrument off first, so that the hit strikes it anew. */
    currentBDContents = currentBDContents & ~e->keybit & 0xFF;
    WriteFM(FM_RHYTHM, currentBDContents);

    if (fm_drum_op1[d])
        drum_operator(voiceModulator[channel], e->sound, &drum_op1_cache[d], k, level);
    if (fm_drum_op2[d])
        drum_operator(voiceCarrier[channel], e->sound + 1, &drum_op2_cache[d], k, level);
    if (fm_drum_pitch[d] && drum_pitch_cache[d] != e->pitch) {
        INT block = 1 + (e->pitch - 24) / 12;
        INT fnum = fm_freq[(e->pitch - 24) % 12];
        /* Key-on bit clear: in rhythm mode the 0xBD bits key the drums. */
        WriteFM(FM_FNUM_LOW + channel, fnum & 0xFF);
        WriteFM(FM_KEY_BLOCK + channel, ((fnum >> 8) | (block << 2)) & 0x1F);
        drum_pitch_cache[d] = e->pitch;
    }

    currentBDContents = currentBDContents | e->keybit;
    WriteFM(FM_RHYTHM, currentBDContents);
}
