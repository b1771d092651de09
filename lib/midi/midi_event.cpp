/* midi_event.cpp - interpretation of one MIDI event on the FM voices.
 *
 * Runs in the timer interrupt only (the timer's range of irq_range.h):
 * no allocation, no stdio.  It reaches the chip only through the FM
 * layer's calls and the drum trigger, and the timer only through
 * settempo.
 *
 * Every read stays inside the track's data: a track whose data ends
 * before its End of Track event (or whose event, system exclusive or meta
 * event would run past its end) ends there, as if the End of Track had
 * been read. */
#include "koru.h"
#include "midi_internal.h"
#include "../fm/hw_opl.h"

#define PERC_CHANNEL   9          /* MIDI channel 10 */
#define PERC_LIFE      1000000    /* life of a voice reserved for the drums */

/* Reads one byte, not at or past `end`. */
IRQ_INLINE int get_byte(BYTE **pp, BYTE *end, BYTE *b)
{
    if (*pp >= end)
        return 0;
    *b = *(*pp)++;
    return 1;
}

/* Passes over n bytes, not past `end`. */
IRQ_INLINE int skip_bytes(BYTE **pp, BYTE *end, UINT n)
{
    if ((UINT)(end - *pp) < n) {
        *pp = end;
        return 0;
    }
    *pp += n;
    return 1;
}

/* Loudness of a note: channel volume times the velocity curve, 0 to 127
 * for a volume of 0 to 128. */
IRQ_INLINE INT loudness(INT channel, INT velocity)
{
    return chnl_vol[channel] * fm_vol_table[velocity & 0x7F] / 128;
}

/* Rows 6 to 8 belong to the drums while rhythm mode is on: no note-off,
 * all-notes-off or life count frees them, or a melodic note would be keyed
 * on a rhythm channel and load its patch over the drums' operators.  (Row
 * 6 keeps the note and track of its last melodic note, rows 7 and 8 hold
 * a drum note and level: a note-off could otherwise match them.) */
IRQ_INLINE int drum_row(INT n)
{
    return percussiveMode && n >= 6 && n <= 8;
}

/* Rhythm mode for the drums of channel 10: voices 6 to 8 of bank 0 are
 * reserved (keyed off and marked sounding, with a long life), and each
 * drum writes its sound and pitch at its first hit. */
IRQ_INLINE void enter_rhythm_mode(void)
{
    INT n;

    WriteFM(FM_RHYTHM, FM_RHYTHM_ON);
    currentBDContents = FM_RHYTHM_ON;
    percussiveMode = 1;
    rhythmEntries = rhythmEntries + 1;
    for (n = 6; n <= 8; n++) {
        voice[n].on = 1;
        voice[n].inst = 128;
        voice[n].chan = PERC_CHANNEL;
        voice[n].count = PERC_LIFE;
        FMKeyOff(n);
    }
}

IRQ_RANGE(timer) void note_on(BYTE channel, INT note, INT velocity, INT program, INT track)
{
    INT level = fm_note_level(loudness(channel, velocity));
    INT n;

    for (n = 0; n < sb_voices && n < FM_MAX_VOICES; n++)
        if (voice[n].on == 0)
            break;
    if (n >= sb_voices || n >= FM_MAX_VOICES)
        return;   /* every voice busy: the note is dropped */

    voice[n].on = 1;
    voice[n].chan = channel;
    voice[n].freq = (UINT)note;
    voice[n].track = (UINT)track;
    if (voice[n].inst != (UINT)program) {
        load_instrument((BYTE)n, (BYTE)program);
        voice[n].inst = (UINT)program;
    }
    voice[n].count = (UINT)(4 * CurMIDIsong->tdivision);
    FMKeyOn(n, fm_note_freq(note));
    FMVoiceVolume(n, level);
}

IRQ_RANGE(timer) void note_off(BYTE channel, INT note, INT track)
{
    INT n;

    for (n = 0; n < sb_voices && n < FM_MAX_VOICES; n++) {
        if (voice[n].on == 1 && voice[n].chan == channel && !drum_row(n) &&
            voice[n].freq == (UINT)note && voice[n].track == (UINT)track) {
            voice[n].on = 0;
            FMKeyOff(n);
            return;
        }
    }
}

IRQ_RANGE(timer) INT process_event(INT track)
{
    MIDI *song = CurMIDIsong;
    BYTE *p = trackptr[track];
    BYTE *end = midi_track_end(song, track);
    BYTE status, channel, a, b;
    INT n;

    /* Life counter: a note not released within its life is cut off. */
    for (n = 0; n < FM_MAX_VOICES; n++) {
        if (voice[n].count != 0 && voice[n].on == 1) {
            voice[n].count = voice[n].count - 1;
            if (voice[n].count == 0 && !drum_row(n)) {
                voice[n].on = 0;
                FMKeyOff(n);
            }
        }
    }

    if (p >= end)
        goto out_of_data;
    if (*p & 0x80)
        status = *p++;
    else
        status = song->lastevent[track];   /* running status */

    channel = status & 0x0F;
    if (status < 0xF0 && channel == PERC_CHANNEL && percussiveMode == 0)
        enter_rhythm_mode();

    switch (status & 0xF0) {
    case 0x80:
        if (!get_byte(&p, end, &a) || !get_byte(&p, end, &b))
            goto out_of_data;
        note_off(channel, a, track);
        break;
    case 0x90:
        if (!get_byte(&p, end, &a) || !get_byte(&p, end, &b))
            goto out_of_data;
        if (channel == PERC_CHANNEL && percussiveMode == 1) {
            voice[7].chan = a;
            voice[7].freq = b;
            fm_trigger_drum(a, fm_note_level(loudness(channel, b)));
            voice[6].count = PERC_LIFE;
            voice[7].count = PERC_LIFE;
            voice[8].count = PERC_LIFE;
        } else if (b == 0) {
            note_off(channel, a, track);
        } else {
            note_on(channel, a, b, (INT)song->instrument[channel], track);
        }
        break;
    case 0xA0:
    case 0xE0:
        if (!skip_bytes(&p, end, 2))
            goto out_of_data;
        break;
    case 0xB0:
        if (!get_byte(&p, end, &a) || !get_byte(&p, end, &b))
            goto out_of_data;
        if (a == 7) {
            chnl_vol[channel] = (b & 0x7F) + 1;
        } else if (a == 123) {
            for (n = 0; n < sb_voices && n < FM_MAX_VOICES; n++) {
                if (drum_row(n))
                    continue;
                voice[n].on = 0;
                FMKeyOff(n);
            }
        }
        break;
    case 0xC0:
        if (!get_byte(&p, end, &a))
            goto out_of_data;
        song->instrument[channel] = a & 0x7F;
        break;
    case 0xD0:
        if (!skip_bytes(&p, end, 1))
            goto out_of_data;
        break;
    default:   /* 0xF0: system and meta events */
        switch (status) {
        case 0xF0:   /* system exclusive: up to and including the 0xF7 */
            do {
                if (!get_byte(&p, end, &a))
                    goto out_of_data;
            } while (a != 0xF7);
            break;
        case 0xF2:
            if (!skip_bytes(&p, end, 2))
                goto out_of_data;
            break;
        case 0xF3:
            if (!skip_bytes(&p, end, 1))
                goto out_of_data;
            break;
        case 0xFF: {
            UINT len, tempo;

            if (!get_byte(&p, end, &a))
                goto out_of_data;
            if (a == 0x2F) {   /* End of Track: the length is not read */
                trackptr[track] = p;
                return midi_end_track(track);
            }
            /* Lengths below 128 are one byte; longer ones take more. */
            if (!midi_read_vlq(&p, end, &len))
                goto out_of_data;
            if (a == 0x51) {
                tempo = 0;
                while (len-- > 0) {
                    if (!get_byte(&p, end, &b))
                        goto out_of_data;
                    tempo = (tempo << 8) | b;
                }
                /* A tempo of 0 has no tick rate: the tempo stays. */
                if (tempo != 0)
                    settempo(tempo, song->tdivision);
            } else if (!skip_bytes(&p, end, len)) {
                goto out_of_data;
            }
            break;
        }
        default:   /* 0xF1, 0xF4 to 0xFE: nothing more to read */
            break;
        }
        break;
    }

    trackptr[track] = p;
    song->lastevent[track] = status;
    return 0;

out_of_data:
    trackptr[track] = end;
    return midi_end_track(track);
}
