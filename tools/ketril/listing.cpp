/* listing.cpp - ketril's event listing: reads one event of one track,
 * prints it as one line and feeds the note bookkeeping.
 *
 * Every line starts with a marker (" " for an event with its own status
 * byte, "<" for running status), the tick and the track number. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ketril.h"
#include "gm_names.h"

LONG timecnt;
INT  TrCount;
BYTE tmp_byte;

/* A listing line is put together here and handed to stdio whole; a very
 * long one (system exclusive data, long texts) goes out in pieces. */
static CHAR   line[1024];
static size_t linelen;

static VOID out_drain(VOID)
{
    fwrite(line, 1, linelen, stdout);
    linelen = 0;
}

static VOID out_mem(const CHAR *s, size_t n)
{
    if (linelen + n > sizeof(line)) {
        out_drain();
        while (n > sizeof(line)) {
            fwrite(s, 1, sizeof(line), stdout);
            s += sizeof(line);
            n -= sizeof(line);
        }
    }
    memcpy(line + linelen, s, n);
    linelen += n;
}

static VOID out_str(const CHAR *s)
{
    out_mem(s, strlen(s));
}

static VOID out_char(CHAR c)
{
    if (linelen == sizeof(line))
        out_drain();
    line[linelen++] = c;
}

/* Formats a number as "%0*d" does (at least width characters, zero-padded
 * after any sign) at the end of text[16]; returns where it starts. */
static int fmt_num(CHAR text[16], INT value, int width)
{
    int pos = 16;
    UINT v = value < 0 ? 0u - (UINT)value : (UINT)value;
    do {
        text[--pos] = (CHAR)('0' + v % 10);
        v /= 10;
    } while (v);
    int digits = width - (value < 0);
    while (16 - pos < digits && pos > 1)
        text[--pos] = '0';
    if (value < 0)
        text[--pos] = '-';
    return pos;
}

static VOID out_num(INT value, int width)
{
    CHAR text[16];
    int pos = fmt_num(text, value, width);
    out_mem(text + pos, (size_t)(16 - pos));
}

/* The tick as eight digits: many events share a tick, so the text of the
 * last one is kept. */
static VOID out_tick(LONG tick)
{
    static LONG tick_shown;
    static CHAR text[16];
    static int  pos = 16;          /* 16: nothing formatted yet */
    if (pos == 16 || tick != tick_shown) {
        pos = fmt_num(text, tick, 8);
        tick_shown = tick;
    }
    out_mem(text + pos, (size_t)(16 - pos));
}

/* A byte as "0x%02x " prints it. */
static VOID out_hexbyte(BYTE b)
{
    static const CHAR hex[] = "0123456789abcdef";
    out_str("0x");
    out_char(hex[b >> 4]);
    out_char(hex[b & 15]);
    out_char(' ');
}

/* Ends the event: the line goes to standard output, which is flushed for
 * the events whose lines are owed a flush. */
static VOID out_end(INT flush)
{
    out_drain();
    if (flush)
        fflush(stdout);
}

/* Texts of the named controllers 0 - 7 and 64 - 69; the value follows
 * as three digits and a blank. */
static const CHAR *const ctrl_low_text[8] = {
    "Bank Select       value:",
    "Modulation Wheel  value:",
    "Breath Controller value:",
    "Undefined         value:",
    "Foot Controller   value:",
    "Portamento time   value:",
    "Data entry MSB    value:",
    "Main volume       value:",
};
static const CHAR *const ctrl_pedal_text[6] = {
    "Sustain           value:",
    "Portamento        value:",
    "Sostenuto Pedal   value:",
    "Soft Pedal        value:",
    "Data increment    value:",
    "Data decrement    value:",
};

/* Labels of the text meta events 0x01 - 0x07. */
static const CHAR *const meta_text_label[8] = {
    NULL, "TEXT EVENT: '", "COPYRIGHT: '", "TRACK NAME: '", "INSTRUMENT: '",
    "LYRIC: '", "MARKING: '", "CUE POINT: '",
};

/* Name printed for a program number; a corrupt file may hold a data byte
 * of 128 or more, which names no General MIDI instrument. */
const CHAR *inst_name(UINT program)
{
    return program < GM_PROGRAMS ? gm_inst[program] : "unknown";
}

/* Whether the whole event whose first byte after the status is at p lies
 * inside the track buffer; nothing of an event that does not is listed. */
static INT event_fits(const BYTE *p, const BYTE *end, INT status)
{
    size_t left = (size_t)(end - p);
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return left >= 1;
    case 0xF0:
        break;
    default:
        return left >= 2;
    }
    switch (status) {
    case 0xF0:
        /* the length byte, then up to the first 0xF7 (the length byte
         * itself may be that 0xF7) */
        for (; p < end; p++)
            if (*p == 0xF7)
                return 1;
        return 0;
    case 0xF2:
        return left >= 2;
    case 0xF3:
        return left >= 1;
    case 0xFF:
        if (left < 1)
            return 0;
        if (p[0] == 0x2F)
            return 1;           /* End of Track: its length is not read */
        return left >= 2 && left - 2 >= p[1];
    default:
        return 1;
    }
}

/* A track whose data runs out before its End of Track event ends where
 * its data ends: what was listed stays listed, the rest of the song goes
 * on.  Returns -1 when that was the last running track, else 0. */
INT end_track_short(MIDI *song, int track)
{
    fflush(stdout);
    fprintf(stderr, "%s: Warning: track %d runs out of data before its End of Track "
            "(tick %08d); track ended\n", KETRIL_NAME, track + 1, (int)timecnt);
    song->active[track] = 0;
    song->timebase[track] = 10000;
    TrCount -= 1;
    if (TrCount == 0) {
        printf("End of Song\n");
        return -1;
    }
    return 0;
}

/* Reads n bytes and shows each in hexadecimal, then ends the line. */
static VOID list_bytes_hex(BYTE **ptr, UINT n)
{
    for (UINT i = 0; i < n; i++) {
        tmp_byte = *(*ptr)++;
        out_hexbyte(tmp_byte);
    }
    out_char('\n');
}

static VOID control_change(BYTE **ptr, BYTE channel)
{
    BYTE contr = *(*ptr)++;
    BYTE value = *(*ptr)++;
    tmp_byte = value;
    out_str("CTRL CHANGE ");
    if (contr < 8 || (contr >= 64 && contr <= 69)) {
        out_str(contr < 8 ? ctrl_low_text[contr] : ctrl_pedal_text[contr - 64]);
        out_num(value, 3);
        out_char(' ');
    } else {
        switch (contr) {
        case 122:
            if (value == 127)
                out_str("LOCAL ON ");
            else if (value == 0)
                out_str("LOCAL OFF");
            break;
        case 123:
            out_str("ALL NOTES OFF ");
            all_notes_off_model();
            break;
        case 124: out_str("OMNI OFF "); break;
        case 125: out_str("OMNI ON "); break;
        case 126: out_str("MONO ON "); break;
        case 127: out_str("POLY ON "); break;
        default:
            out_str("ch:");
            out_num(channel, 2);
            out_str(" contr:");
            out_num(contr, 3);
            out_str("   value:");
            out_num(value, 3);
            out_char(' ');
            break;
        }
    }
    out_char('\n');
}

/* Returns 1 after the last End of Track (the song is over), else 0. */
static INT meta_event(BYTE **ptr, MIDI *song, int track)
{
    BYTE type = *(*ptr)++;
    tmp_byte = type;
    if (type >= 0x01 && type <= 0x07) {
        BYTE n = *(*ptr)++;
        out_str(meta_text_label[type]);
        for (UINT i = 0; i < n; i++) {
            tmp_byte = *(*ptr)++;
            out_char((CHAR)tmp_byte);
        }
        out_str("'\n");
        return 0;
    }
    switch (type) {
    case 0x2F:
        TrCount -= 1;
        out_str("TRACK END: [left: ");
        out_num(TrCount, 2);
        out_str("]\n");
        song->active[track] = 0;
        song->timebase[track] = 10000;
        if (TrCount == 0) {
            out_str("End of Song\n");
            return 1;
        }
        return 0;
    case 0x51: {
        BYTE n = *(*ptr)++;
        UINT value = 0;
        for (UINT i = 0; i < n; i++) {
            tmp_byte = *(*ptr)++;
            value = value * 256 + tmp_byte;
        }
        out_str("SET TEMPO: tempo = ");
        out_num((INT)value, 1);
        out_char('\n');
        return 0;
    }
    case 0x20: out_str("CHANNEL PREFIX: "); break;
    case 0x21: out_str("CHANNEL SELECTOR: "); break;
    case 0x54: out_str("SMPTE: "); break;
    case 0x58: out_str("TIME SIG: "); break;
    case 0x59: out_str("KEY SIG: "); break;
    case 0x7F: out_str("SEQUENCER: "); break;
    default:
        out_str("UNKNOWN META EVENT 0x");
        out_char("0123456789abcdef"[type >> 4]);
        out_char("0123456789abcdef"[type & 15]);
        out_str(": ");
        break;
    }
    BYTE n = *(*ptr)++;
    list_bytes_hex(ptr, n);
    return 0;
}

/* Returns 1 after the last End of Track (the song is over), else 0. */
static INT system_event(BYTE **ptr, MIDI *song, int track, INT status)
{
    switch (status) {
    case 0xF0:
        out_str("SYSEX: bytes: ");
        tmp_byte = *(*ptr)++;           /* the length byte, not shown */
        while (tmp_byte != 0xF7) {
            tmp_byte = *(*ptr)++;
            out_hexbyte(tmp_byte);
        }
        out_char('\n');
        break;
    case 0xF2:
        *ptr += 2;
        tmp_byte = (*ptr)[-1];
        out_str("SONG POSN \n");
        break;
    case 0xF3:
        tmp_byte = *(*ptr)++;
        out_str("SONG SELCT \n");
        break;
    case 0xF6: out_str("TUNE REQUEST \n"); break;
    case 0xF8: out_str("RTM: Timing Clock Message \n"); break;
    case 0xFA: out_str("RTM: Start message \n"); break;
    case 0xFB: out_str("RTM: Continue message \n"); break;
    case 0xFC: out_str("RTM: Stop message \n"); break;
    case 0xFE: out_str("RTM: Active Sensing message \n"); break;
    case 0xFF:
        return meta_event(ptr, song, track);
    default:
        break;                          /* 0xF1, 0xF4, 0xF5, 0xF7, 0xF9, 0xFD */
    }
    return 0;
}

INT process_event(BYTE **ptr, MIDI *song, int track)
{
    INT status;
    INT flush = 1;
    BYTE *end = trackend[track];

    if (*ptr >= end)
        return end_track_short(song, track);
    tmp_byte = *(*ptr)++;
    if (tmp_byte & 0x80) {
        status = tmp_byte;
        if (!event_fits(*ptr, end, status))
            return end_track_short(song, track);
        out_char(' ');
    } else {
        /* running status: this byte is the first data byte */
        status = song->lastevent[track];
        (*ptr)--;
        if (!event_fits(*ptr, end, status))
            return end_track_short(song, track);
        out_char('<');
    }
    BYTE channel = (BYTE)(status & 0x0F);
    out_tick(timecnt);
    out_str(": tr:");
    out_num(track + 1, 2);
    out_char(' ');

    switch (status & 0xF0) {
    case 0x80:
    case 0x90: {
        BYTE note = *(*ptr)++;
        BYTE velocity = *(*ptr)++;
        tmp_byte = velocity;
        INT on = (status & 0xF0) == 0x90 && velocity > 0;
        out_str(on ? "NOTE ON  ch:" : "NOTE OFF ch:");
        out_num(channel, 2);
        out_str(" note:");
        out_num(note, 2);
        out_char('\n');
        if (on)
            note_on_model(song, channel, note, track);
        else
            note_off_model(channel, note, track);
        break;
    }
    case 0xA0:
        *ptr += 2;
        tmp_byte = (*ptr)[-1];
        out_str("POLY AFTERTOUCH ch:");
        out_num(channel, 2);
        out_str(" \n");
        break;
    case 0xB0:
        control_change(ptr, channel);
        break;
    case 0xC0: {
        BYTE program = *(*ptr)++;
        tmp_byte = program;
        out_str("LOAD INST   ch:");
        out_num(channel, 2);
        out_str(" inst:");
        out_num(program, 3);
        out_str(" (");
        out_str(inst_name(program));
        out_str(")\n");
        song->instrument[channel] = program;
        break;
    }
    case 0xD0:
        tmp_byte = *(*ptr)++;
        out_str("CHNL PRESS ch:");
        out_num(channel, 2);
        out_str(" press:");
        out_num(tmp_byte, 3);
        out_str(" \n");
        break;
    case 0xE0:
        *ptr += 2;
        tmp_byte = (*ptr)[-1];
        out_str("PITCH BEND ch:");
        out_num(channel, 2);
        out_str(" \n");
        flush = 0;
        break;
    case 0xF0:
        flush = 0;
        if (system_event(ptr, song, track, status)) {
            out_end(0);
            return -1;
        }
        break;
    default:
        /* a status below 0x80 cannot come out of the marker step */
        out_end(0);
        printf("Internal program error\n");
        exit(255);
    }
    out_end(flush);
    song->lastevent[track] = (BYTE)status;
    return 0;
}
