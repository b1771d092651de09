/* dig_load.cpp - loading WAV and RAW sound files into sound descriptors.
 *
 * The loader is chosen by the file name's extension only.  Samples are
 * copied as they stand in the file: the engine plays every byte as one
 * unsigned 8-bit mono sample, whatever the file's own format says.  A
 * sound is what its file holds: a data chunk that ends before its stated
 * length is taken at its real length.
 *
 * Main line only, files and memory: no port access, nothing of the
 * playback engine's state. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>

#include "koru.h"

/* Case-insensitive comparison of two whole texts (no locale). */
static int same_text_nocase(const CHAR *a, const CHAR *b)
{
    while (*a && *b) {
        if (toupper((unsigned char)*a) != toupper((unsigned char)*b))
            return 0;
        a++;
        b++;
    }
    return *a == *b;
}

/* The extension of a file name: the text after the first "." of the
 * file's own name (the part after the last '/' or '\\'), or, when that
 * name has no ".", the whole of it.  A "." in a directory name does not
 * count, so ../sounds/boom.wav has the extension "wav". */
static const CHAR *GetExtent(const CHAR *name)
{
    const CHAR *base = name;
    const CHAR *p;
    for (p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    for (p = base; *p; p++)
        if (*p == '.')
            return p + 1;
    return base;
}

/* Little-endian fields of the WAV header. */
static UINT get_le32(const BYTE *b)
{
    return (UINT)b[0] | ((UINT)b[1] << 8) | ((UINT)b[2] << 16) | ((UINT)b[3] << 24);
}

static UINT get_le16(const BYTE *b)
{
    return (UINT)b[0] | ((UINT)b[1] << 8);
}

/* Reads at most snd->length sample bytes from f at its current position
 * into a buffer of its own, and sets snd->length to what the file really
 * held: a length stated beyond the end of the file costs nothing.  The
 * buffer is never larger than what is read (the rest of a seekable file
 * is measured first; a pipe is read in growing steps).  An empty sound
 * gets no buffer. */
#define DIG_READ_STEP 65536L

static BYTE *read_samples(SOUND *snd, FILE *f)
{
    long want = snd->length;
    long here = ftell(f);
    long cap, got = 0;
    BYTE *buf = NULL;

    snd->data = NULL;
    if (want <= 0) {
        snd->length = 0;
        return NULL;
    }
    if (here >= 0 && fseek(f, 0, SEEK_END) == 0) {
        long end = ftell(f);
        if (fseek(f, here, SEEK_SET) != 0)
            return NULL;
        if (end >= here && end - here < want)
            want = end - here;
    }
    cap = want < DIG_READ_STEP ? want : DIG_READ_STEP;
    while (want > 0) {
        size_t n;
        if (got == cap) {
            BYTE *more;
            cap = cap > want - cap ? want : cap * 2;
            more = (BYTE *)realloc(buf, (size_t)cap);
            if (more == NULL) {
                free(buf);
                return NULL;
            }
            buf = more;
        } else if (buf == NULL) {
            buf = (BYTE *)malloc((size_t)cap);
            if (buf == NULL)
                return NULL;
        }
        n = fread(buf + got, 1, (size_t)(cap - got), f);
        got += (long)n;
        if (got < cap || got == want)
            break;
    }
    if (got == 0) {
        free(buf);
        snd->length = 0;
        return NULL;
    }
    snd->length = (LONG)got;
    snd->data = buf;
    return buf;
}

/* RIFF WAVE, PCM, "data" directly after "fmt ". */
static BYTE *DSPloadwav(SOUND *snd)
{
    BYTE head[16];
    BYTE field[4];
    UINT fmtlen, datalen;
    BYTE *result;
    FILE *f = fopen(snd->filename, "rb");
    if (f == NULL)
        return NULL;

    if (fread(head, 1, 16, f) != 16 || memcmp(head, "RIFF", 4) != 0 ||
        memcmp(head + 8, "WAVEfmt ", 8) != 0)
        goto refuse;
    if (fread(field, 1, 4, f) != 4)
        goto refuse;
    fmtlen = get_le32(field);
    /* The format tag, channel count and rate fields are read below; a
     * chunk too short to hold them is no format chunk. */
    if (fmtlen < 6)
        goto refuse;
    if (fread(field, 1, 2, f) != 2 || get_le16(field) != 1)   /* PCM only */
        goto refuse;
    if (fread(field, 1, 2, f) != 2) goto refuse;
    if (get_le16(field) != 1 && get_le16(field) != 2)         /* mono/stereo */
        goto refuse;
    if (fread(field, 1, 2, f) != 2)
        goto refuse;
    snd->rate = get_le16(field);   /* low 16 bits of the sample rate */

    /* Skip the rest of the format chunk, unread. */
    if (fseek(f, (long)(fmtlen - 6), SEEK_CUR) != 0)
        goto refuse;
    if (fread(field, 1, 4, f) != 4 || memcmp(field, "data", 4) != 0)
        goto refuse;
    if (fread(field, 1, 4, f) != 4)
        goto refuse;
    datalen = get_le32(field);
    /* The length is a LONG: a stated length beyond its range is a broken
     * header, not a sound. */
    if (datalen > 0x7FFFFFFFu)
        goto refuse;
    snd->length = (LONG)datalen;
    result = read_samples(snd, f);
    fclose(f);
    return result;

refuse:
    fclose(f);
    return NULL;
}

/* The whole file is sample data; the rate is the caller's. */
static BYTE *DSPloadraw(SOUND *snd)
{
    long size;
    BYTE *result;
    FILE *f = fopen(snd->filename, "rb");
    if (f == NULL)
        return NULL;
    if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || size > 0x7FFFFFFFL ||
        fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return NULL;
    }
    snd->length = (LONG)size;
    result = read_samples(snd, f);
    fclose(f);
    return result;
}

BYTE *DSPload(SOUND *snd)
{
    const CHAR *ext;
    if (snd == NULL || snd->filename == NULL)
        return NULL;
    ext = GetExtent(snd->filename);
    if (same_text_nocase(ext, "WAV"))
        return DSPloadwav(snd);
    if (same_text_nocase(ext, "RAW"))
        return DSPloadraw(snd);
    return NULL;
}
