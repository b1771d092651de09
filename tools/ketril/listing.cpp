/* listing.cpp - ketril's event listing: reads one event of one track,
 * prints it as one line and feeds the note bookkeeping.
 *
 * Every line starts with a marker (" " for an event with its own status
 * byte, "<" for running status), the tick and the track number. */
#include <stdio.h>
#include <stdlib.h>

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

static VOID out_str(const CHAR *s)
{
    while (*s) {
        if (linelen == sizeof(line))
            out_drain();
        line[linelen++] = *s++;
    }
}

static VOID out_char(CHAR c)
{
    if (linelen == sizeof(line))
        out_drain();
    line[linelen++] = c;
}

/* A number as "%0*d" prints it: at least width digits, zero-padded. */
static VOID out_num(INT value, int width)
{
    CHAR digits[16];
    int n = 0;
    UINT v = value < 0 ? 0u - (UINT)value : (UINT)value;
    do {
        digits[n++] = (CHAR)('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0) {
        out_char('-');
        width--;
    }
    for (int i = n; i < width; i++)
        out_char('0');
    while (n > 0)
        out_char(digits[--n]);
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

/* Texts of the named controllers 0 - 7 and 64 - 69; the value follows. */
static const CHAR *const ctrl_low_text[8] = {
    "Bank Select       value:%03d ",
    "Modulation Wheel  value:%03d ",
    "Breath Controller value:%03d ",
    "Undefined         value:%03d ",
    "Foot Controller   value:%03d ",
    "Portamento time   value:%03d ",
    "Data entry MSB    value:%03d ",
    "Main volume       value:%03d ",
};
static const CHAR *const ctrl_pedal_text[6] = {
    "Sustain           value:%03d ",
    "Portamento        value:%03d ",
    "Sostenuto Pedal   value:%03d ",
    "Soft Pedal        value:%03d ",
    "Data increment    value:%03d ",
    "Data decrement    value:%03d ",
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

static VOID print_bytes_hex(BYTE **ptr, UINT n)
{
    for (UINT i = 0; i < n; i++) {
        tmp_byte = *(*ptr)++;
        printf("0x%02x ", tmp_byte);
    }
    printf("\n");
}

static VOID control_change(BYTE **ptr, BYTE channel)
{
    BYTE contr = *(*ptr)++;
    BYTE value = *(*ptr)++;
    tmp_byte = value;
    printf("CTRL CHANGE ");
    if (contr < 8) {
        printf(ctrl_low_text[contr], value);
    } else if (contr >= 64 && contr <= 69) {
        printf(ctrl_pedal_text[contr - 64], value);
    } else {
        switch (contr) {
        case 122:
            if (value == 127)
                printf("LOCAL ON ");
            else if (value == 0)
                printf("LOCAL OFF");
            break;
        case 123:
            printf("ALL NOTES OFF ");
            all_notes_off_model();
            break;
        case 124: printf("OMNI OFF "); break;
        case 125: printf("OMNI ON "); break;
        case 126: printf("MONO ON "); break;
        case 127: printf("POLY ON "); break;
        default:
            printf("ch:%02d contr:%03d   value:%03d ", channel, contr, value);
            break;
        }
    }
    printf("\n");
}

/* Returns 1 after the last End of Track (the song is over), else 0. */
static INT meta_event(BYTE **ptr, MIDI *song, int track)
{
    BYTE type = *(*ptr)++;
    tmp_byte = type;
    if (type >= 0x01 && type <= 0x07) {
        BYTE n = *(*ptr)++;
        printf("%s", meta_text_label[type]);
        for (UINT i = 0; i < n; i++) {
            tmp_byte = *(*ptr)++;
            printf("%c", tmp_byte);
        }
        printf("'\n");
        return 0;
    }
    switch (type) {
    case 0x2F:
        TrCount -= 1;
        printf("TRACK END: [left: %02d]\n", TrCount);
        song->active[track] = 0;
        song->timebase[track] = 10000;
        if (TrCount == 0) {
            printf("End of Song\n");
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
        printf("SET TEMPO: tempo = %d\n", (INT)value);
        return 0;
    }
    case 0x20: printf("CHANNEL PREFIX: "); break;
    case 0x21: printf("CHANNEL SELECTOR: "); break;
    case 0x54: printf("SMPTE: "); break;
    case 0x58: printf("TIME SIG: "); break;
    case 0x59: printf("KEY SIG: "); break;
    case 0x7F: printf("SEQUENCER: "); break;
    default:   printf("UNKNOWN META EVENT 0x%02x: ", type); break;
    }
    BYTE n = *(*ptr)++;
    print_bytes_hex(ptr, n);
    return 0;
}

/* Returns 1 after the last End of Track (the song is over), else 0. */
static INT system_event(BYTE **ptr, MIDI *song, int track, INT status)
{
    switch (status) {
    case 0xF0:
        printf("SYSEX: bytes: ");
        tmp_byte = *(*ptr)++;           /* the length byte, not shown */
        while (tmp_byte != 0xF7) {
            tmp_byte = *(*ptr)++;
            printf("0x%02x ", tmp_byte);
        }
        printf("\n");
        break;
    case 0xF2:
        *ptr += 2;
        tmp_byte = (*ptr)[-1];
        printf("SONG POSN \n");
        break;
    case 0xF3:
        tmp_byte = *(*ptr)++;
        printf("SONG SELCT \n");
        break;
    case 0xF6: printf("TUNE REQUEST \n"); break;
    case 0xF8: printf("RTM: Timing Clock Message \n"); break;
    case 0xFA: printf("RTM: Start message \n"); break;
    case 0xFB: printf("RTM: Continue message \n"); break;
    case 0xFC: printf("RTM: Stop message \n"); break;
    case 0xFE: printf("RTM: Active Sensing message \n"); break;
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
    int trk = track + 1;
    BYTE *end = trackend[track];

    if (*ptr >= end)
        return end_track_short(song, track);
    tmp_byte = *(*ptr)++;
    if (tmp_byte & 0x80) {
        status = tmp_byte;
        if (!event_fits(*ptr, end, status))
            return end_track_short(song, track);
        printf(" ");
    } else {
        /* running status: this byte is the first data byte */
        status = song->lastevent[track];
        (*ptr)--;
        if (!event_fits(*ptr, end, status))
            return end_track_short(song, track);
        printf("<");
    }
    BYTE channel = (BYTE)(status & 0x0F);
    printf("%08d: tr:%02d ", (int)timecnt, trk);

    switch (status & 0xF0) {
    case 0x80:
    case 0x90: {
        BYTE note = *(*ptr)++;
        BYTE velocity = *(*ptr)++;
        tmp_byte = velocity;
        if ((status & 0xF0) == 0x90 && velocity > 0) {
            printf("NOTE ON  ch:%02d note:%02d\n", channel, note);
            note_on_model(song, channel, note, track);
        } else {
            printf("NOTE OFF ch:%02d note:%02d\n", channel, note);
            note_off_model(channel, note, track);
        }
        fflush(stdout);
        break;
    }
    case 0xA0:
        *ptr += 2;
        tmp_byte = (*ptr)[-1];
        printf("POLY AFTERTOUCH ch:%02d \n", channel);
        fflush(stdout);
        break;
    case 0xB0:
        control_change(ptr, channel);
        fflush(stdout);
        break;
    case 0xC0: {
        BYTE program = *(*ptr)++;
        tmp_byte = program;
        printf("LOAD INST   ch:%02d inst:%03d (%s)\n", channel, program, inst_name(program));
        song->instrument[channel] = program;
        fflush(stdout);
        break;
    }
    case 0xD0:
        tmp_byte = *(*ptr)++;
        printf("CHNL PRESS ch:%02d press:%03d \n", channel, tmp_byte);
        fflush(stdout);
        break;
    case 0xE0:
        *ptr += 2;
        tmp_byte = (*ptr)[-1];
        printf("PITCH BEND ch:%02d \n", channel);
        break;
    case 0xF0:
        if (system_event(ptr, song, track, status))
            return -1;
        break;
    default:
        /* a status below 0x80 cannot come out of the marker step */
        printf("Internal program error\n");
        exit(255);
    }
    song->lastevent[track] = (BYTE)status;
    return 0;
}
