/* mixer.cpp - the mixer chip of the Sound Blaster Pro, Pro 2 and 16:
 * register access at sb_base+4 (index) / sb_base+5 (data), detection by
 * read-back, the fixed start values and the volume setting.
 *
 * Touches the mixer's two ports only.  volumelevel, the last level set,
 * is read by the sequencer as the music volume; nothing here knows of
 * the DSP or the FM chip. */
#include "koru.h"
#include "hw_mixer.h"

#define MAX_LEVEL    127

volatile INT volumelevel = MAX_LEVEL;

/* Start values written by InitMixer, in this order. */
static const struct { BYTE reg, value; } mixer_start[] = {
    { MIXER_MASTER, 0xFF },   /* full, both channels */
    { MIXER_VOICE,  0xFF },
    { MIXER_LINE,   0xBB },
    { MIXER_FM,     0xFF },
    { MIXER_CD,     0x11 },
    { MIXER_MIC,    0x11 },
    { MIXER_INPUT,  0x31 },   /* microphone source, input filter off */
    { MIXER_OUTPUT, 0x31 },   /* mono, output filter off */
};

/* The mixer latches the register number and the value on the bus: give it
 * the short delay after each of the two accesses. */
VOID WriteMixer(BYTE reg, BYTE value)
{
    outp((unsigned short)(sb_base + MIXER_INDEX), reg);
    tenmusec();
    outp((unsigned short)(sb_base + MIXER_DATA), value);
    tenmusec();
}

BYTE ReadMixer(BYTE reg)
{
    BYTE value;

    outp((unsigned short)(sb_base + MIXER_INDEX), reg);
    tenmusec();
    value = inp((unsigned short)(sb_base + MIXER_DATA));
    tenmusec();
    return value;
}

/* A mixer keeps what is written to its registers; an empty port reads
 * 0xFF everywhere, which the second value cannot pass.  Only the bits
 * every mixer stores are compared: the SB Pro's CT1345 keeps three bits
 * per channel (7-5 and 3-1), and what bits 4 and 0 read is not the same
 * everywhere (1 on the chip, 0 in DOSBox 0.74's model of it). */
#define MIXER_STORED 0xEE

INT DetectMixer(VOID)
{
    WriteMixer(MIXER_FM, 0xFF);
    WriteMixer(MIXER_VOICE, 0x33);
    if ((ReadMixer(MIXER_FM) & MIXER_STORED) != (0xFF & MIXER_STORED))
        return 0;
    return (ReadMixer(MIXER_VOICE) & MIXER_STORED) == (0x33 & MIXER_STORED) ? 1 : 0;
}

VOID InitMixer(VOID)
{
    for (unsigned i = 0; i < sizeof mixer_start / sizeof mixer_start[0]; i++)
        WriteMixer(mixer_start[i].reg, mixer_start[i].value);
}

/* Level 0..127 to both nibbles of a volume register (0x00..0xFF in steps
 * of 0x11).  Levels above 127 count as 127; there is no lower bound, a
 * negative level is stored as given and its quotient written as is. */
VOID SetMixerVolume(INT level, INT reg)
{
    INT q;
    UINT both;

    if (level > MAX_LEVEL)
        level = MAX_LEVEL;
    volumelevel = level;
    q = level / 8;
    both = ((UINT)q << 4) | (UINT)q;
    WriteMixer((BYTE)reg, (BYTE)(both & 0xFF));
}
