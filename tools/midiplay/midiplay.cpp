// midiplay - plays a Standard MIDI File on the FM chip through the KORU
// library, in real time, or renders it to a WAV file as fast as the
// machine runs.
//
//   midiplay [-n PLAYS] [-w OUT.WAV] [--] FILE.MID|-
//   midiplay --version
//
// "-" is standard input; "--" ends the options (a file named "-" is
// "./-").
// Exit status: 0 played (or rendered), 1 bad usage, a file that does not
// load or no sound card (no output file is made then), 2 an output file
// that cannot be created or written completely (a message names it).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if __has_include(<sys/stat.h>)
#include <sys/stat.h>
#define HAVE_STAT 1
#endif
#if __has_include(<sys/mman.h>)
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#define HAVE_POSIX 1
#endif

#include "koru.h"
#include "piped_song.h"
#include "status.h"
#include "vpc_program.h"

static const char *progname = "midiplay";

// Virtual time an offline render may take at most: a song longer than
// this (or one that never ends) is cut there.
static const vpc::ns_t kRenderLimit = 4LL * 3600 * vpc::kSecond;
// Sound kept after the last event, so that the last notes can fade.
static const vpc::ns_t kRenderTail = 1 * vpc::kSecond;
// How often the status line on a terminal is brought up to date (while a
// render runs: of the host's time).
static const vpc::ns_t kStatusEvery = 250 * vpc::kMillisecond;
// Playing with no status line: the longest wait for a key.  The song's
// end ends a wait at once; this only bounds one.
static const vpc::ns_t kIdleWait = vpc::kSecond;

// What this build offers: rendering (-w), a song from standard input and
// KORU_CARD are the virtual PC's (HAVE_POSIX: the Linux build); on DOS the
// card is the one detection finds.
static void usage(void)
{
#ifdef HAVE_POSIX
    fprintf(stderr,
            "usage: %s [-n PLAYS] [-w OUT.WAV] [--] FILE.MID|-\n"
            "  plays a Standard MIDI File (format 0 or 1) on the FM chip;\n"
            "  ESC stops it.  - reads the song from standard input.\n"
            "  -n PLAYS    play the song PLAYS times (default 1)\n"
            "  -w OUT.WAV  render the whole song to a 48 kHz stereo WAV file\n"
            "              as fast as possible instead of playing it\n"
            "  --version   print the version of KORU and stop\n"
            "  --          ends the options\n"
            "  The card is the one KORU_CARD names (default sb16).\n",
            progname);
#else
    fprintf(stderr,
            "usage: %s [-n PLAYS] [--] FILE.MID\n"
            "  plays a Standard MIDI File (format 0 or 1) on the FM chip;\n"
            "  ESC stops it.\n"
            "  -n PLAYS    play the song PLAYS times (default 1)\n"
            "  --version   print the version of KORU and stop\n"
            "  --          ends the options\n"
            "  The card is the one detection finds (a Sound Blaster or an AdLib).\n",
            progname);
#endif
}

// The first bytes of a file (the MIDI header): how many were read, -1
// with errno set when it does not open.
static long read_header(const char *path, unsigned char *h, size_t size)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return -1;
    size_t n = fread(h, 1, size, f);
    fclose(f);
    return (long)n;
}

static unsigned long be32(const unsigned char *b)
{
    return (unsigned long)b[0] << 24 | (unsigned long)b[1] << 16 | (unsigned long)b[2] << 8 | b[3];
}

// The bytes the song's tracks hold when every track's chunk is in the file
// whole (what the loader asks the heap for), or -1 when one is missing or
// cut short.
static long long track_bytes(const char *path, int tracks, unsigned long header_length)
{
    FILE *f = fopen(path, "rb");
    long long total = 0;
    if (f == NULL)
        return -1;
    long end = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        end = ftell(f);
    long at = 8 + (long)header_length;
    for (int i = 0; i < tracks && total >= 0; i++) {
        unsigned char h[8];
        if (end < 0 || fseek(f, at, SEEK_SET) != 0 || fread(h, 1, 8, f) != 8 || memcmp(h, "MTrk", 4) != 0 ||
            be32(h + 4) > (unsigned long)(end - at - 8))
            total = -1;
        else {
            total += (long long)be32(h + 4);
            at += 8 + (long)be32(h + 4);
        }
    }
    fclose(f);
    return total;
}

// Why MIDI_Load refused the song, in a few words: the file at `path`
// (named `shown` to the user) is looked at again.
static void tell_why_not_loaded(const char *path, const char *shown)
{
    unsigned char h[14];
    long n;
#ifdef HAVE_STAT
    struct stat st;

    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s: Error: cannot read %s: %s.\n", progname, shown, strerror(EISDIR));
        return;
    }
#endif
    n = read_header(path, h, sizeof h);
    if (n < 0) {
        fprintf(stderr, "%s: Error: cannot open %s: %s.\n", progname, shown, strerror(errno));
    } else if (n < 4 || memcmp(h, "MThd", 4) != 0) {
        fprintf(stderr, "%s: Error: %s is not a MIDI file (it does not begin with \"MThd\").\n",
                progname, shown);
    } else if (n < (long)sizeof h || be32(h + 4) < 6) {
        fprintf(stderr, "%s: Error: %s: the MIDI header is too short.\n", progname, shown);
    } else if ((h[8] << 8 | h[9]) > 1) {
        fprintf(stderr, "%s: Error: %s is a MIDI file of format %d: only formats 0 and 1 play.\n",
                progname, shown, h[8] << 8 | h[9]);
    } else if ((h[10] << 8 | h[11]) < 1 || (h[10] << 8 | h[11]) > 32) {
        fprintf(stderr, "%s: Error: %s has %d tracks: 1 to 32 play.\n", progname, shown,
                h[10] << 8 | h[11]);
    } else {
        const long long need = track_bytes(path, h[10] << 8 | h[11], be32(h + 4));
        if (need >= 0)
            fprintf(stderr, "%s: Error: %s: not enough memory for the song: its tracks need %lld bytes.\n",
                    progname, shown, need);
        else
            fprintf(stderr, "%s: Error: %s: a track is missing or cut short (\"MTrk\" chunk "
                            "not found, or its length runs past the end of the file).\n", progname, shown);
    }
}

// A song in SMPTE time (a division with its top bit set: frames a second
// and ticks a frame) plays as every song does, at the division the loader
// made of it taken as ticks a quarter note, and the song's tempo: one
// line says so.
static void tell_timing(const char *path, const char *shown, const MIDI *song)
{
    unsigned char h[14];
    if (read_header(path, h, sizeof h) != (long)sizeof h || !(h[12] & 0x80))
        return;
    fprintf(stderr, "%s: %s is in SMPTE time (%d frames a second of %d ticks): played as %d ticks a "
                    "quarter note at the song's tempo (%lu ticks a second at 120 beats a minute).\n",
            progname, shown, 256 - h[12], h[13], (int)song->tdivision,
            (unsigned long)midi_song_rate(500000, song->tdivision));
}

#ifdef HAVE_POSIX
// A song that is not a regular file (standard input, a pipe, a FIFO, a
// device) is read whole into an anonymous file in memory, which is what
// is loaded: it can be looked at again for the messages, and a song read
// from standard input leaves no key behind in it.  Returns the name the
// copy opens by ("/proc/self/fd/N"), `path` itself for a regular file, a
// directory or a name that does not open (the loader and its messages
// deal with those), or null after a message.
static const char *song_in_memory(const char *path, const char *shown)
{
    static char name[32];
    struct stat st;
    int in = 0;

    if (path != NULL) {
        if (stat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
            return path;
        in = open(path, O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return path;
    } else if (isatty(0)) {
        fprintf(stderr, "%s: Error: standard input is a terminal: name the song, or send it "
                        "down a pipe (midiplay - <song.mid).\n", progname);
        return NULL;
    }
    const int mem = memfd_create("midiplay-song", MFD_CLOEXEC);
    if (mem < 0) {
        fprintf(stderr, "%s: Error: cannot hold %s in memory: %s.\n", progname, shown, strerror(errno));
        return NULL;
    }
    size_t total = 0;
    for (;;) {
        char buf[65536];
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fprintf(stderr, "%s: Error: cannot read %s: %s.\n", progname, shown, strerror(errno));
            return NULL;
        }
        if (n == 0)
            break;
        total += (size_t)n;
        if (total > PIPED_SONG_LIMIT) {
            tell_piped_song_too_big(progname, shown);
            return NULL;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(mem, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                fprintf(stderr, "%s: Error: cannot hold %s in memory: %s.\n", progname, shown,
                        strerror(errno));
                return NULL;
            }
            done += w;
        }
    }
    if (in != 0)
        close(in);
    snprintf(name, sizeof name, "/proc/self/fd/%d", mem);
    return name;
}

// The host's clock, for the status line of a render.
static vpc::ns_t host_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (vpc::ns_t)ts.tv_sec * vpc::kSecond + ts.tv_nsec;
}
#endif

int main(int argc, char **argv)
{
    const char *file = NULL;
    const char *wav = NULL;
    long plays = 1;
    bool options = true;
    int i;

    fputs(CopyRightStr, stderr);
    for (i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!options || a[0] != '-' || a[1] == 0) {
            if (file != NULL) {
                fprintf(stderr, "%s: Error: one MIDI file only (got %s and %s).\n", progname, file, a);
                usage();
                return 1;
            }
            file = a;
        } else if (strcmp(a, "--") == 0) {
            options = false;
        } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            usage();
            return 0;
        } else if (strcmp(a, "--version") == 0) {
            printf("%s (KORU) %s\n", progname, KORU_VERSION);
            return 0;
        } else if (strcmp(a, "-n") == 0 || strcmp(a, "-w") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "%s: Error: %s needs a value.\n", progname, a);
                usage();
                return 1;
            }
            if (a[1] == 'w') {
                wav = argv[++i];
                if (*wav == 0) {
                    fprintf(stderr, "%s: Error: -w needs a file name.\n", progname);
                    return 1;
                }
            } else {
                char *endp;
                plays = strtol(argv[++i], &endp, 10);
                if (*argv[i] == 0 || *endp != 0 || plays < 1 || plays > 1000000) {
                    fprintf(stderr, "%s: Error: PLAYS must be a number from 1 to 1000000, not \"%s\".\n",
                            progname, argv[i]);
                    return 1;
                }
            }
        } else {
            fprintf(stderr, "%s: Error: unknown option %s.\n", progname, a);
            usage();
            return 1;
        }
    }
    if (file == NULL) {
        fprintf(stderr, "%s: Error: no MIDI file given.\n", progname);
        usage();
        return 1;
    }

    // The song's name in messages, and the name it is loaded by.
    const bool from_stdin = strcmp(file, "-") == 0;
    const char *shown = from_stdin ? "standard input" : file;
#ifdef HAVE_POSIX
    const char *path = song_in_memory(from_stdin ? NULL : file, shown);
    if (path == NULL)
        return 1;
#else
    if (from_stdin) {
        fprintf(stderr, "%s: Error: standard input cannot be read here: name the song.\n", progname);
        return 1;
    }
    const char *path = file;
#endif

    // An output onto the song is refused: for "-", onto the file that is
    // standard input.
    const char *inputs[] = {from_stdin ? "/dev/stdin" : file, NULL};
    if (wav != NULL) {
        vpc::host::start_render(progname, wav, vpc::host::RenderStart::marked, inputs);
        // Without KORU_TRACE nobody reads the port trace of an offline
        // render: do not keep it in memory.
        if (getenv("KORU_TRACE") == NULL)
            vpc::set_trace_enabled(false);
    } else
        vpc::host::start_program(progname, vpc::TimeMode::real_time, inputs);

    // Nothing to play: no output file is made, old ones stay.
    MIDI *song = MIDI_Load(path);
    if (song == NULL) {
        vpc::host::discard_outputs();
        tell_why_not_loaded(path, shown);
        return 1;
    }
    // Detection first, so that neither the render nor the time the song
    // is said to have taken holds it: the render is the song's, from the
    // call that starts it on, without what detection made (the DSP's
    // probe byte, the FM timer test), and on a slow PC detection takes a
    // good part of a second.
    const bool found = SndCardType() != 0;
    if (wav != NULL && found)
        vpc::host::render_from_now();
    const vpc::ns_t length = song_length(song);
    // Playing, the clock starts with the song: on a PC too slow for it the
    // timer's interrupts leave the main line next to no time, and the song
    // may be over before the lines below are written.  (A render counts
    // from the song's first tick.)
    const vpc::ns_t play_start = vpc::now();
    if (!found || !MIDI_Play(song, (INT)plays)) {
        MIDI_Free(song);
        vpc::host::discard_outputs();
        fprintf(stderr, "%s: Error: sound card not found.\n", progname);
        return 1;
    }
    tell_timing(path, shown, song);

    // On a terminal, one status line: where the current play is, the
    // length of one play, and which play it is.
    StatusLine status;
#ifdef HAVE_POSIX
    FILE *terminal = isatty(1) == 1 ? stdout : NULL;
#else
    FILE *terminal = NULL;
#endif
    const vpc::ns_t start = wav != NULL ? vpc::now() : play_start;
    bool stopped = false;
    if (wav != NULL) {
        fprintf(stderr, "%s: rendering %s to %s...\n", progname, shown, wav);
        status.start(terminal, length, plays, start);
#ifdef HAVE_POSIX
        vpc::ns_t shown_at = host_now();
#endif
        // Deterministic time: the machine runs as fast as it can, and
        // stops at the interrupt that ends the song.
        vpc::run_until([&] {
#ifdef HAVE_POSIX
            if (terminal != NULL) {
                const vpc::ns_t host = host_now();
                const bool due = host - shown_at >= kStatusEvery;
                if (due)
                    shown_at = host;
                status.update(vpc::now(), due);
            }
#endif
            return MIDI_Playing() == 0;
        }, kRenderLimit, vpc::kMillisecond);
        if (MIDI_Playing())
            stopped = true;
    } else {
        fprintf(stderr, "%s: playing %s, ESC stops...\n", progname, shown);
        status.start(terminal, length, plays, start);
        vpc::ns_t shown_at = start;
        // The wait ends on a key, at the song's end or a new play (both
        // come with a timer interrupt) and when the status line is due;
        // nothing else wakes the program.
        while (MIDI_Playing()) {
            const vpc::ns_t wait = terminal != NULL ? shown_at + kStatusEvery - vpc::now() : kIdleWait;
            if (vpc::run_until_key([&] { return MIDI_Playing() == 0 || status.new_play(); }, wait)
                && _getch() == 27) {
                stopped = true;
                break;
            }
            const vpc::ns_t now = vpc::now();
            const bool due = now - shown_at >= kStatusEvery;
            if (due)
                shown_at = now;
            status.update(now, due);
        }
    }
    status.finish(vpc::now(), !stopped);
    if (wav != NULL && stopped)
        fprintf(stderr, "%s: the song was still playing after %lld seconds: cut there.\n",
                progname, (long long)(kRenderLimit / vpc::kSecond));

    // Hundredths of a second, rounded, in integers: no floating point on
    // the DOS and bare-metal builds.
    const long long centis = (vpc::now() - start + vpc::kSecond / 200) / (vpc::kSecond / 100);
    if (wav != NULL) {
        if (!stopped)
            vpc::run_for(kRenderTail);
        vpc::host::render_to_now();
    }
    MIDI_Stop();
    MIDI_Free(song);
    // Timer periods that no interrupt counted: one line at the end.
    {
        UINT breaks = 0;
        UINT lost = MIDI_Lost(&breaks);
        vpc::host::report_lost(breaks, lost);
    }

    // A file not written completely was named on stderr already.
    if (!vpc::host::finish())
        return vpc::host::kOutputFailed;
    if (wav != NULL) {
        fprintf(stderr, "%s: wrote %s: %lld.%02lld seconds of music.\n", progname, wav, centis / 100,
                centis % 100);
    } else {
        fprintf(stderr, "%s: %s after %lld.%02lld seconds.\n", progname,
                stopped ? "stopped" : "finished", centis / 100, centis % 100);
    }
    return 0;
}
