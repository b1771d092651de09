/* listing.cpp - ketril's event listing: reads one event of one track,
 * prints it as one line and feeds the note bookkeeping.
 *
 * Every line starts with a marker (" " for an event with its own status
 * byte, "<" for running status), the tick and the track number. */
#include <errno.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ketril.h"
#include "gm_names.h"

LONG timecnt;
INT  TrCount;
BYTE tmp_byte;

/* The listing is put together here and handed to standard output in one
 * piece when a line is owed a flush (or when the buffer fills): then one
 * write reaches the console per flushed line, and lines owed no flush
 * ride along with the next one.  A flushed piece goes to the descriptor
 * with write() itself (through the stream it would cost a copy and the
 * stream's own flush on top of the same write), or, when the stdout
 * stream still holds text, behind that text through the stream; the
 * writes are the same either way.  Anything else that writes to standard output drains
 * it first (listing_drain). */
static CHAR   outbuf[4096];
static size_t outlen;

/* Room enough for any line of the fixed formats (channel events and the
 * prefix); texts and byte dumps of any length go through out_mem. */
#define LINE_ROOM 128

/* Two decimal digits of each number 0 to 99, "00" first: fixed-width
 * fields are written from it without any division at listing time. */
static const CHAR digits2[201] =
    "00010203040506070809" "10111213141516171819" "20212223242526272829"
    "30313233343536373839" "40414243444546474849" "50515253545556575859"
    "60616263646566676869" "70717273747576777879" "80818283848586878889"
    "90919293949596979899";

/* Lower-case hexadecimal digits, as "%02x" writes them. */
static const CHAR hexdigits[] = "0123456789abcdef";

/* Copies a string literal at p and steps past it. */
#define PUT_LIT(p, s) ((CHAR *)memcpy((p), (s), sizeof(s) - 1) + sizeof(s) - 1)

static CHAR *put_str(CHAR *p, const CHAR *s)
{
    while (*s)
        *p++ = *s++;
    return p;
}

/* A number 0 to 99 as "%02d" shows it. */
static CHAR *put2(CHAR *p, UINT v)
{
    p[0] = digits2[2 * v];
    p[1] = digits2[2 * v + 1];
    return p + 2;
}

/* A number 0 to 999 as "%03d" shows it. */
static CHAR *put3(CHAR *p, UINT v)
{
    *p++ = (CHAR)('0' + v / 100);
    return put2(p, v % 100);
}

/* A data byte (0 to 255) as "%02d" shows it: two digits, three from 100. */
static CHAR *put_byte2(CHAR *p, UINT v)
{
    return v < 100 ? put2(p, v) : put3(p, v);
}

/* A byte as "0x%02x " shows it. */
static CHAR *put_hexbyte(CHAR *p, BYTE b)
{
    p[0] = '0';
    p[1] = 'x';
    p[2] = hexdigits[b >> 4];
    p[3] = hexdigits[b & 15];
    p[4] = ' ';
    return p + 5;
}

VOID listing_drain(VOID)
{
    if (outlen) {
        fwrite(outbuf, 1, outlen, stdout);
        outlen = 0;
    }
}

/* Makes room for n more bytes in the buffer; returns where they go. */
static CHAR *out_room(size_t n)
{
    if (outlen + n > sizeof(outbuf))
        listing_drain();
    return outbuf + outlen;
}

static VOID out_commit(CHAR *p)
{
    outlen = (size_t)(p - outbuf);
}

static VOID out_mem(const CHAR *s, size_t n)
{
    if (outlen + n > sizeof(outbuf)) {
        listing_drain();
        if (n > sizeof(outbuf)) {
            fwrite(s, 1, n, stdout);
            return;
        }
    }
    memcpy(outbuf + outlen, s, n);
    outlen += n;
}

static VOID out_str(const CHAR *s)
{
    out_mem(s, strlen(s));
}

static VOID out_char(CHAR c)
{
    if (outlen == sizeof(outbuf))
        listing_drain();
    outbuf[outlen++] = c;
}

/* Formats a number as "%0*d" does (at least width characters, zero-padded
 * after any sign) at the end of text[16]; returns where it starts.  For
 * the numbers that the fixed-width fields do not cover. */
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

/* The tick as "%08d" shows it.  Many events share a tick, so the text of
 * the last one is kept. */
static CHAR *put_tick(CHAR *p, LONG tick)
{
    static LONG tick_shown;
    static CHAR text[16];
    static int  pos = 16;          /* 16: nothing formatted yet */
    if (pos == 16 || tick != tick_shown) {
        if (tick >= 0 && tick <= 99999999) {
            UINT t = (UINT)tick;
            put2(text + 14, t % 100);
            put2(text + 12, t / 100 % 100);
            put2(text + 10, t / 10000 % 100);
            put2(text + 8, t / 1000000);
            pos = 8;
        } else {
            pos = fmt_num(text, tick, 8);
        }
        tick_shown = tick;
    }
    memcpy(p, text + pos, (size_t)(16 - pos));
    return p + (16 - pos);
}

/* Ends a line owed a flush: it goes to standard output at once, with
 * whatever waits before it. */
static VOID out_flush_line(VOID)
{
    if (__fpending(stdout)) {
        listing_drain();
        fflush(stdout);
        return;
    }
    const CHAR *p = outbuf;
    size_t n = outlen;
    outlen = 0;
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w > 0) {
            p += w;
            n -= (size_t)w;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            /* The stream meets the same failure and keeps it: the error
             * shows in ferror(stdout), as for the rest of the output. */
            fwrite(p, 1, n, stdout);
            fflush(stdout);
            return;
        }
    }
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
    listing_drain();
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
        out_commit(put_hexbyte(out_room(5), tmp_byte));
    }
    out_char('\n');
}

/* A control change line after its prefix, at p; returns its end. */
static CHAR *control_change(BYTE **ptr, BYTE channel, CHAR *p)
{
    BYTE contr = *(*ptr)++;
    BYTE value = *(*ptr)++;
    tmp_byte = value;
    p = PUT_LIT(p, "CTRL CHANGE ");
    if (contr < 8 || (contr >= 64 && contr <= 69)) {
        p = put_str(p, contr < 8 ? ctrl_low_text[contr] : ctrl_pedal_text[contr - 64]);
        p = put3(p, value);
        *p++ = ' ';
    } else {
        switch (contr) {
        case 122:
            if (value == 127)
                p = PUT_LIT(p, "LOCAL ON ");
            else if (value == 0)
                p = PUT_LIT(p, "LOCAL OFF");
            break;
        case 123:
            p = PUT_LIT(p, "ALL NOTES OFF ");
            all_notes_off_model();
            break;
        case 124: p = PUT_LIT(p, "OMNI OFF "); break;
        case 125: p = PUT_LIT(p, "OMNI ON "); break;
        case 126: p = PUT_LIT(p, "MONO ON "); break;
        case 127: p = PUT_LIT(p, "POLY ON "); break;
        default:
            p = PUT_LIT(p, "ch:");
            p = put2(p, channel);
            p = PUT_LIT(p, " contr:");
            p = put3(p, contr);
            p = PUT_LIT(p, "   value:");
            p = put3(p, value);
            *p++ = ' ';
            break;
        }
    }
    *p++ = '\n';
    return p;
}

/* Returns 1 after the last End of Track (the song is over), else 0. */
static INT meta_event(BYTE **ptr, MIDI *song, int track)
{
    BYTE type = *(*ptr)++;
    tmp_byte = type;
    if (type >= 0x01 && type <= 0x07) {
        BYTE n = *(*ptr)++;
        tmp_byte = n;
        out_str(meta_text_label[type]);
        out_mem((const CHAR *)*ptr, n);     /* the text, byte for byte */
        *ptr += n;
        if (n)
            tmp_byte = (*ptr)[-1];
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
        out_char(hexdigits[type >> 4]);
        out_char(hexdigits[type & 15]);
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
            out_commit(put_hexbyte(out_room(5), tmp_byte));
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
    CHAR marker;
    BYTE *end = trackend[track];

    if (*ptr >= end)
        return end_track_short(song, track);
    tmp_byte = *(*ptr)++;
    if (tmp_byte & 0x80) {
        status = tmp_byte;
        marker = ' ';
    } else {
        /* running status: this byte is the first data byte */
        status = song->lastevent[track];
        (*ptr)--;
        marker = '<';
    }
    if (!event_fits(*ptr, end, status))
        return end_track_short(song, track);

    BYTE channel = (BYTE)(status & 0x0F);
    CHAR *p = out_room(LINE_ROOM);
    *p++ = marker;
    p = put_tick(p, timecnt);
    p = PUT_LIT(p, ": tr:");
    p = put2(p, (UINT)track + 1);
    *p++ = ' ';

    /* Channel events: the line is written at p, within LINE_ROOM. */
    switch (status & 0xF0) {
    case 0x80:
    case 0x90: {
        BYTE note = *(*ptr)++;
        BYTE velocity = *(*ptr)++;
        tmp_byte = velocity;
        INT on = (status & 0xF0) == 0x90 && velocity > 0;
        p = on ? PUT_LIT(p, "NOTE ON  ch:") : PUT_LIT(p, "NOTE OFF ch:");
        p = put2(p, channel);
        p = PUT_LIT(p, " note:");
        p = put_byte2(p, note);
        *p++ = '\n';
        out_commit(p);
        if (on)
            note_on_model(song, channel, note, track);
        else
            note_off_model(channel, note, track);
        break;
    }
    case 0xA0:
        *ptr += 2;
        tmp_byte = (*ptr)[-1];
        p = PUT_LIT(p, "POLY AFTERTOUCH ch:");
        p = put2(p, channel);
        p = PUT_LIT(p, " \n");
        out_commit(p);
        break;
    case 0xB0:
        out_commit(control_change(ptr, channel, p));
        break;
    case 0xC0: {
        BYTE program = *(*ptr)++;
        tmp_byte = program;
        p = PUT_LIT(p, "LOAD INST   ch:");
        p = put2(p, channel);
        p = PUT_LIT(p, " inst:");
        p = put3(p, program);
        p = PUT_LIT(p, " (");
        p = put_str(p, inst_name(program));
        p = PUT_LIT(p, ")\n");
        out_commit(p);
        song->instrument[channel] = program;
        break;
    }
    case 0xD0:
        tmp_byte = *(*ptr)++;
        p = PUT_LIT(p, "CHNL PRESS ch:");
        p = put2(p, channel);
        p = PUT_LIT(p, " press:");
        p = put3(p, tmp_byte);
        p = PUT_LIT(p, " \n");
        out_commit(p);
        break;
    case 0xE0:
        /* no flush owed: the line waits for the next one that is */
        *ptr += 2;
        tmp_byte = (*ptr)[-1];
        p = PUT_LIT(p, "PITCH BEND ch:");
        p = put2(p, channel);
        p = PUT_LIT(p, " \n");
        out_commit(p);
        song->lastevent[track] = (BYTE)status;
        return 0;
    case 0xF0:
        /* system and meta events: no flush owed */
        out_commit(p);
        if (system_event(ptr, song, track, status)) {
            listing_drain();
            return -1;
        }
        song->lastevent[track] = (BYTE)status;
        return 0;
    default:
        /* a status below 0x80 cannot come out of the marker step */
        out_commit(p);
        listing_drain();
        printf("Internal program error\n");
        exit(255);
    }
    out_flush_line();
    song->lastevent[track] = (BYTE)status;
    return 0;
}
