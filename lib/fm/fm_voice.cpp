/* fm_voice.cpp - the FM chip seen as 9 or 18 two-operator voices: key on
 * and off, level, patch loading, and the player's voice table.
 *
 * Reaches the chip through WriteFM and WriteFM2 only, and knows nothing
 * of MIDI events or songs.  Its operations run in the timer interrupt
 * (the timer's range of irq_range.h): no allocation, no stdio, no call
 * outside the FM chip layer. */
#include "koru.h"
#include "../irq_range.h"
#include "hw_opl.h"

/* The player's voice table and channel volumes (see koru_voice.h). */
volatile VOICE voice[FM_VOICE_ROWS];
volatile INT chnl_vol[32];

/* Writes a channel register (0xA0, 0xB0, 0xC0 + channel) of a voice in
 * the voice's register bank. */
IRQ_INLINE void write_channel_reg(INT v, INT base, INT value)
{
    if (v < 9)
        WriteFM(base + v, value);
    else
        WriteFM2(base + (v - 9), value);
}

/* Writes an operator register (base + operator offset) in the voice's
 * register bank. */
IRQ_INLINE void write_operator_reg(INT v, INT base, INT op, INT value)
{
    if (v < 9)
        WriteFM(base + op, value);
    else
        WriteFM2(base + op, value);
}

IRQ_RANGE(timer) void FMKeyOn(INT v, UINT freq)
{
    write_channel_reg(v, FM_FNUM_LOW, (INT)(freq & 0xFF));
    write_channel_reg(v, FM_KEY_BLOCK, (INT)(((freq >> 8) & 0xFF) | FM_KEY_ON));
}

IRQ_RANGE(timer) void FMKeyOff(INT v)
{
    /* Clears the key-on bit; block and F-number high bits read 7 and 3. */
    write_channel_reg(v, FM_KEY_BLOCK, FM_KEY_OFF_WORD);
}

IRQ_RANGE(timer) void FMVoiceVolume(INT v, INT level)
{
    write_operator_reg(v, FM_LEVEL, voiceModulator[v], level & 0xFF);
}

IRQ_RANGE(timer) void FMSetVoice(INT v, const BYTE *patch)
{
    INT m = voiceModulator[v];
    INT c = voiceCarrier[v];
    INT connection = patch[10];

    write_operator_reg(v, FM_OP_FLAGS, m, patch[0]);
    write_operator_reg(v, FM_LEVEL, m, patch[2]);
    write_operator_reg(v, FM_ATTACK_DECAY, m, patch[4]);
    write_operator_reg(v, FM_SUSTAIN_REL, m, patch[6]);
    write_operator_reg(v, FM_WAVEFORM, m, patch[8]);

    write_operator_reg(v, FM_OP_FLAGS, c, patch[1]);
    write_operator_reg(v, FM_LEVEL, c, patch[3]);
    write_operator_reg(v, FM_ATTACK_DECAY, c, patch[5]);
    write_operator_reg(v, FM_SUSTAIN_REL, c, patch[7]);
    write_operator_reg(v, FM_WAVEFORM, c, patch[9]);

    /* On an OPL3 every channel must route to the left and right outputs
     * (bits 4 and 5), or it stays silent. */
    if (v >= 9 || sb_voices > 9)
        connection |= FM_OUT_BOTH;
    write_channel_reg(v, FM_FEEDBACK, connection);
}

IRQ_RANGE(timer) void load_instrument(BYTE v, BYTE program)
{
    /* Only voices that exist: the operator tables have 18 entries and
     * voices from sb_voices on have no channel to load. */
    if ((INT)v < sb_voices && v < FM_MAX_VOICES)
        FMSetVoice(v, patch_m[program & 0x7F]);
}

IRQ_RANGE(timer) BYTE fm_note_level(INT loudness)
{
    /* Spread L = 0..127 over the whole attenuation range 63..0 (0.75 dB
     * steps): L = 0 stays silent, every L above 0 is audible and
     * L = 127 is the loudest. */
    if (loudness <= 0)
        return 63;
    if (loudness > 127)
        loudness = 127;
    return (BYTE)(63 - (loudness * 63 + 126) / 127);
}

IRQ_RANGE(timer) UINT fm_note_freq(INT note)
{
    /* Notes above the table sound as its last entry does (frequency 0). */
    if (note < 0 || note >= FM_FREQ_NOTES)
        return 0;
    return (UINT)freqTable[note];
}
