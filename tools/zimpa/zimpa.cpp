/* zimpa - plays up to four WAV or RAW sounds at once on the Sound Blaster.
 *
 *   zimpa [-v] sndfile.[WAV | RAW] [...]
 *
 * Detects the card, loads the sounds, waits for a key and starts them all
 * at once.  The keys 1 to 4 start a sound again; ESC stops.  -v (or /v)
 * also prints what detection found.  When the card cannot play them, one
 * line on stderr says why nothing will be heard. */
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#if __has_include(<sys/stat.h>)
#include <sys/stat.h>
#define HAVE_STAT 1
#endif
#include <unistd.h>

#include "dos.h"
#include "koru.h"
#include "vpc_program.h"

/* RAW files carry no sample rate: they are played at this one. */
#define RAW_DEFAULT_RATE 11025

#define MAX_SOUNDS 4
#define KEY_ESC    27

static const char progname[] = "zimpa";
static const char ZimpaCopyright[] = "Copyright (c) the KORU developers. WAV/RAW player.\n";
static const char spinchar[] = "|\\-/";

/* Why DSPplay refused a sound, for the one line that says nothing will
 * be heard: what detection found (the library reports only -1). */
static const char *why_silent(void)
{
    if (sb_type < SB_SB)
        return "the card has no DSP (an AdLib plays FM music only)";
    if (sb_irq == 0)
        return "detection found no IRQ line the card answers on";
    if (sb_dma < 0 || sb_dma > 3)
        return "detection found no DMA channel the card answers on";
    return "the card's interrupt handler could not be installed (no DOS memory for its buffers)";
}

/* A switch starts with '-' or '/'.  Where paths start with '/' as well,
 * an argument with a further '/' (which no switch has) is a path, and so
 * is one that names an existing file: "zimpa $PWD/sounds/boom.wav" plays it,
 * and a mistyped path is a file that does not load, not a switch. */
static int is_switch(const char *arg)
{
    FILE *f;

    if (arg[0] == '-')
        return 1;
    if (arg[0] != '/')
        return 0;
    if (strchr(arg + 1, '/') != NULL)
        return 0;
    f = fopen(arg, "rb");
    if (f == NULL)
        return 1;
    fclose(f);
    return 0;
}

/* The file's own name (after the last '/' or '\\'). */
static const char *own_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

/* Whether the text after the first '.' of the file's own name is `ext`,
 * in any letter case: how the library picks the loader. */
static int has_kind(const char *path, const char *ext)
{
    const char *dot = strchr(own_name(path), '.');
    if (dot == NULL)
        return 0;
    for (dot++; *dot && *ext; dot++, ext++)
        if (toupper((unsigned char)*dot) != *ext)
            return 0;
    return *dot == 0 && *ext == 0;
}

static unsigned le16(const unsigned char *b) { return b[0] | (unsigned)b[1] << 8; }
static unsigned long le32(const unsigned char *b) { return le16(b) | (unsigned long)le16(b + 2) << 16; }

/* The bytes from f's position to its end, or -1 when it cannot seek. */
static long bytes_left(FILE *f)
{
    long here = ftell(f), end;
    if (here < 0 || fseek(f, 0, SEEK_END) != 0)
        return -1;
    end = ftell(f);
    fseek(f, here, SEEK_SET);
    return end - here;
}

/* Why DSPload refused a sound, in one line after the specified one: the
 * file is looked at again as the loader reads it.  The library says
 * nothing of why; the checks below are the loader's, in its order. */
static void tell_why_not_loaded(const char *path)
{
    unsigned char h[24], field[8];
    unsigned long fmtlen, datalen;
    long left;
    size_t n;
    const char *why = NULL;
    char text[320];
    FILE *f;

    if (!has_kind(path, "WAV") && !has_kind(path, "RAW")) {
        fprintf(stderr, "%s: '%s' is neither a .WAV nor a .RAW file: the kind goes by the extension\n",
                progname, path);
        return;
    }
#ifdef HAVE_STAT
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s: '%s' is a directory\n", progname, path);
        return;
    }
#endif
    f = fopen(path, "rb");
    if (f == NULL) {
        fprintf(stderr, "%s: '%s' cannot be opened: %s\n", progname, path, strerror(errno));
        return;
    }
    if (has_kind(path, "RAW")) {
        left = bytes_left(f);
        if (left == 0)
            why = "it is empty: a RAW file's every byte is a sample";
        else {
            snprintf(text, sizeof text, "there is not enough memory for its %ld bytes of samples", left);
            why = text;
        }
    } else if ((n = fread(h, 1, 20, f)) < 12 || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0) {
        why = "it is not a WAV file (it does not begin with a RIFF WAVE header)";
    } else if (n < 16 || memcmp(h + 12, "fmt ", 4) != 0) {
        why = n < 16 ? "it is cut short after its RIFF header"
                     : "its first chunk is not \"fmt \" (a WAV file plays here with its format chunk first)";
    } else if (n < 20 || fread(h + 20, 1, 4, f) < 4) {
        why = "its \"fmt \" chunk is cut short";
    } else if ((fmtlen = le32(h + 16)) < 6) {
        snprintf(text, sizeof text, "its \"fmt \" chunk of %lu bytes is too short to give the format", fmtlen);
        why = text;
    } else if (le16(h + 20) != 1) {
        snprintf(text, sizeof text,
                 "it is not PCM (format tag %u: compressed, floating point or extensible); "
                 "convert it, e.g. with: sox '%.40s' -b 8 -c 1 -e unsigned-integer out.wav",
                 le16(h + 20), path);
        why = text;
    } else if (le16(h + 22) != 1 && le16(h + 22) != 2) {
        snprintf(text, sizeof text, "it has %u channels: WAV files of 1 or 2 play", le16(h + 22));
        why = text;
    } else if (fseek(f, 20 + (long)fmtlen, SEEK_SET) != 0 || fread(field, 1, 8, f) < 4) {
        why = "it ends before its \"data\" chunk";
    } else if (memcmp(field, "data", 4) != 0) {
        snprintf(text, sizeof text,
                 "its \"data\" chunk does not follow \"fmt \" (a \"%.4s\" chunk comes first)", field);
        for (char *c = text; *c; c++)
            if (!isprint((unsigned char)*c))
                *c = '?';
        why = text;
    } else if (ftell(f) < 28 + (long)fmtlen) {
        why = "its \"data\" chunk is cut short";
    } else if ((datalen = le32(field + 4)) > 0x7FFFFFFFul) {
        snprintf(text, sizeof text, "its \"data\" chunk states %lu bytes, more than a sound holds", datalen);
        why = text;
    } else if (datalen == 0 || (left = bytes_left(f)) == 0) {
        why = "its \"data\" chunk holds no samples";
    } else {
        snprintf(text, sizeof text, "there is not enough memory for its %ld bytes of samples",
                 left > 0 && (unsigned long)left < datalen ? left : (long)datalen);
        why = text;
    }
    fclose(f);
    fprintf(stderr, "%s: '%s': %s\n", progname, path, why);
}

/* A WAV file that is not 8-bit mono plays as the library plays every
 * sound, each byte one 8-bit mono sample; one line says so and how to
 * convert it. */
static void warn_of_format(const char *path)
{
    unsigned char h[36];
    unsigned channels, bits;
    FILE *f;

    if (!has_kind(path, "WAV") || (f = fopen(path, "rb")) == NULL)
        return;
    const size_t n = fread(h, 1, sizeof h, f);
    fclose(f);
    if (n < 26)
        return;
    channels = le16(h + 22);
    bits = n == sizeof h && le32(h + 16) >= 16 ? le16(h + 34) : 8;
    if (channels == 1 && bits == 8)
        return;
    fprintf(stderr,
            "%s: warning: '%s' is %u-bit %s PCM at %lu Hz: it plays as 8-bit mono bytes (%u times as long, "
            "as noise); convert it, e.g. with: sox '%s' -b 8 -c 1 -e unsigned-integer out.wav\n",
            progname, path, bits, channels == 1 ? "mono" : "stereo", le32(h + 24),
            channels * ((bits + 7) / 8), path);
}

int main(int argc, char *argv[])
{
    /* The slots live as long as the program: the samples are never freed. */
    static SOUND sounds[MAX_SOUNDS];
    int count = 0;
    int verbose = 0;
    int done = 0;
    unsigned spin = 0;
    time_t start_time = 0, end_time;
    int started = 0;
    int refused = 0;
    /* The spinner goes to a terminal only, and at most 20 times a second:
     * the loop never sleeps, and a file or a pipe would get it as fast as
     * the processor runs (88 KB for one short sound in DOSBox). */
    const int spinner = isatty(1) == 1;
    long spun_at = 0;
    int i;

    /* Every argument counts as an input, so that no capture may overwrite
     * a file it names, whether it is taken as a sound or as a switch
     * ("-p.wav"): the list ends with argv's own NULL. */
    vpc::host::start_program("zimpa", vpc::TimeMode::real_time, (const char *const *)argv + (argc > 0));
    vpc::KeySource *keys = &vpc::host::console_keys();

    fprintf(stderr, "%s: %s", progname, ZimpaCopyright);
    fprintf(stderr, "KORU Routines %s\n", CopyRightStr);

    /* Nothing to play: the captures are dropped, old files stay. */
    if (argc < 2) {
        vpc::host::discard_outputs();
        fprintf(stderr, "%s: Usage: zimpa sndfile.[WAV | RAW] [...]\n", progname);
        return 1;
    }
    if (SndCardType() == 0) {
        vpc::host::discard_outputs();
        fprintf(stderr, "%s: Error: sound card not found.\n", progname);
        return 1;
    }

    for (i = 0; i < MAX_SOUNDS; i++) {
        sounds[i].filename = NULL;
        sounds[i].data = NULL;
        sounds[i].length = 0;
        sounds[i].rate = 0;
    }

    for (i = 1; i < argc; i++) {
        char *arg = argv[i];
        if (is_switch(arg)) {
            if (toupper((unsigned char)arg[1]) == 'V')
                verbose = 1;
            else
                printf("%s: Error: unknown parameter '%s' ignored\n", progname, arg);
        } else if (count < MAX_SOUNDS) {
            sounds[count].filename = arg;
            /* The WAV loader replaces it with the file's own rate. */
            sounds[count].rate = RAW_DEFAULT_RATE;
            if (DSPload(&sounds[count]) == NULL) {
                vpc::host::discard_outputs();
                fprintf(stderr, "%s: Error: Unable to load sound file '%s'\n", progname, arg);
                tell_why_not_loaded(arg);
                return 1;
            }
            warn_of_format(arg);
            count++;
        } else {
            printf("%s: Error: maximum number of sounds exceeded\n", progname);
        }
    }

    if (verbose) {
        PrintSB(stdout);
        /* On DOS: the way the extender took (raw switch, DPMI client). */
        if (const char* way = vpc::host::machine_way())
            printf("way      = %s\n", way);
    }

    if (count > 0) {
        printf("Press a key to start sound(s)\n");
        fflush(stdout);
        _getch();   /* at the end of piped input: at once */
        start_time = time(NULL);
        started = 1;
        for (i = 0; i < count; i++) {
            /* A refusal of a sound that has samples means none will
             * sound: said once, on stderr; the run goes on as ever. */
            if (DSPplay(&sounds[i], -1) < 0 && sounds[i].length > 0 && !refused) {
                fprintf(stderr, "%s: nothing will be heard: %s.\n", progname, why_silent());
                refused = 1;
            }
            if (verbose)
                printf("sound %d: rate = %d\n", i, (int)sounds[i].rate);
        }
    }

    printf("Sound should be playing. Press ESC to exit.\n");
    printf("  Playing");
    fflush(stdout);
    /* With nothing started, the run is timed from here. */
    if (!started)
        start_time = time(NULL);

    while (!done) {
        if (_kbhit()) {
            int key = toupper(_getch());
            if (key == KEY_ESC) {
                for (i = 0; i < count; i++)
                    DSPstop(-1);
                done = 1;
            } else if (key >= '1' && key <= '4') {
                SOUND *snd = &sounds[key - '1'];
                if (snd->length > 0)
                    DSPplay(snd, -1);
            }
        }
        /* Piped input that has ended gives no ESC: the run ends as if it
         * came once every sound has played. */
        if (!done && keys->ended() && !DSPplaying()) {
            DSPstop(-1);
            done = 1;
        }
        if (spinner && _dos_clock() - spun_at >= DOS_CLOCKS_PER_SEC / 20) {
            spun_at = _dos_clock();
            spin++;
            printf("\r%c", spinchar[spin % 4]);
            fflush(stdout);
        }
    }

    DSPcleanup();
    end_time = time(NULL);
    printf("\n\nStart Time   : %s", ctime(&start_time));
    printf("End Time     : %s", ctime(&end_time));
    /* Whole seconds, printed as "%f" prints them, in integers: no
     * floating point on the DOS and bare-metal builds. */
    printf("Elapsed time :  %lld.000000 seconds\n",
           (long long)(unsigned long)end_time - (long long)(unsigned long)start_time);
    return 0;
}
