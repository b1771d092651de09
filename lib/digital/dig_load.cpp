/* dig_load.cpp - loading WAV and RAW sound files into sound descriptors.
 *
 * The loader is chosen by the file name's extension only.  Samples are
 * copied as they stand in the file: the engine plays every byte as one
 * unsigned 8-bit mono sample, whatever the file's own format says.
 *
 * Main line only, files and memory: no port access, nothing of the
 * playback engine's state. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>

#include "koru.h"

/* Silence, the value a data chunk that ends early is padded with. */
#define DIG_SILENCE 128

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

/* Allocates snd->length bytes into snd->data and reads them from f at its
 * current position.  Bytes the file does not hold any more are silence.
 * An empty sound gets no buffer. */
static BYTE *read_samples(SOUND *snd, FILE *f)
{
    size_t got;
    snd->data = NULL;
    if (snd->length <= 0)
        return NULL;
    snd->data = (BYTE *)malloc((size_t)snd->length);
    if (snd->data == NULL)
        return NULL;
    got = fread(snd->data, 1, (size_t)snd->length, f);
    if (got < (size_t)snd->length)
        memset(snd->data + got, DIG_SILENCE, (size_t)snd->length - got);
    return snd->data;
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
