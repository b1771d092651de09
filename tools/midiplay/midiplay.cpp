// midiplay - plays a Standard MIDI File on the FM chip through the KORU
// library, in real time, or renders it to a WAV file as fast as the
// machine runs.
//
//   midiplay [-n PLAYS] [-w OUT.WAV] FILE.MID
//   midiplay --version
//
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
#if __has_include(<unistd.h>)
#include <unistd.h>
#define HAVE_ISATTY 1
#endif

#include "koru.h"
#include "status.h"
#include "vpc_program.h"

static const char *progname = "midiplay";

// Virtual time an offline render may take at most: a song longer than
// this (or one that never ends) is cut there.
static const vpc::ns_t kRenderLimit = 4LL * 3600 * vpc::kSecond;
// Sound kept after the last event, so that the last notes can fade.
static const vpc::ns_t kRenderTail = 1 * vpc::kSecond;
// How often the status line on a terminal is brought up to date.
static const vpc::ns_t kStatusEvery = 250 * vpc::kMillisecond;

static void usage(void)
{
    fprintf(stderr,
            "usage: %s [-n PLAYS] [-w OUT.WAV] FILE.MID\n"
            "  plays a Standard MIDI File (format 0 or 1) on the FM chip;\n"
            "  ESC stops it.\n"
            "  -n PLAYS    play the song PLAYS times (default 1)\n"
            "  -w OUT.WAV  render the whole song to a 48 kHz stereo WAV file\n"
            "              as fast as possible instead of playing it\n"
            "  --version   print the version of KORU and stop\n"
            "  The card is the one KORU_CARD names (default sb16).\n",
            progname);
}

// Why MIDI_Load refused a file, in a few words: the file is looked at
// again (not when it is a pipe or FIFO: what it held has been read).
static void tell_why_not_loaded(const char *file)
{
    unsigned char h[14];
    FILE *f;
    size_t n;
#ifdef HAVE_STAT
    struct stat st;

    if (stat(file, &st) != 0) {
        fprintf(stderr, "%s: Error: cannot open %s: %s.\n", progname, file, strerror(errno));
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        fprintf(stderr, "%s: Error: cannot read %s: %s.\n", progname, file, strerror(EISDIR));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "%s: Error: cannot load %s: not a Standard MIDI File of format 0 or 1 "
                        "with 1 to 32 whole tracks.\n", progname, file);
        return;
    }
#endif
    f = fopen(file, "rb");
    if (f == NULL) {
        fprintf(stderr, "%s: Error: cannot open %s: %s.\n", progname, file, strerror(errno));
        return;
    }
    n = fread(h, 1, sizeof h, f);
    fclose(f);
    if (n < 4 || memcmp(h, "MThd", 4) != 0) {
        fprintf(stderr, "%s: Error: %s is not a MIDI file (it does not begin with \"MThd\").\n",
                progname, file);
    } else if (n < sizeof h || ((unsigned long)h[4] << 24 | h[5] << 16 | h[6] << 8 | h[7]) < 6) {
        fprintf(stderr, "%s: Error: %s: the MIDI header is too short.\n", progname, file);
    } else if ((h[8] << 8 | h[9]) > 1) {
        fprintf(stderr, "%s: Error: %s is a MIDI file of format %d: only formats 0 and 1 play.\n",
                progname, file, h[8] << 8 | h[9]);
    } else if ((h[10] << 8 | h[11]) < 1 || (h[10] << 8 | h[11]) > 32) {
        fprintf(stderr, "%s: Error: %s has %d tracks: 1 to 32 play.\n", progname, file,
                h[10] << 8 | h[11]);
    } else {
        fprintf(stderr, "%s: Error: %s: a track is missing or cut short (\"MTrk\" chunk "
                        "not found, or its length runs past the end of the file).\n", progname, file);
    }
}

int main(int argc, char **argv)
{
    const char *file = NULL;
    const char *wav = NULL;
    long plays = 1;
    int i;

    fputs(CopyRightStr, stderr);
    for (i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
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
        } else if (a[0] == '-' && a[1] != 0) {
            fprintf(stderr, "%s: Error: unknown option %s.\n", progname, a);
            usage();
            return 1;
        } else if (file == NULL) {
            file = a;
        } else {
            fprintf(stderr, "%s: Error: one MIDI file only (got %s and %s).\n", progname, file, a);
            usage();
            return 1;
        }
    }
    if (file == NULL) {
        fprintf(stderr, "%s: Error: no MIDI file given.\n", progname);
        usage();
        return 1;
    }

    const char *inputs[] = {file, NULL};
    if (wav != NULL) {
        vpc::host::start_render(progname, wav, vpc::host::RenderStart::marked, inputs);
        // Without KORU_TRACE nobody reads the port trace of an offline
        // render: do not keep it in memory.
        if (getenv("KORU_TRACE") == NULL)
            vpc::set_trace_enabled(false);
    } else
        vpc::host::start_program(progname, vpc::TimeMode::real_time, inputs);

    // Nothing to play: no output file is made, old ones stay.
    MIDI *song = MIDI_Load(file);
    if (song == NULL) {
        vpc::host::discard_outputs();
        tell_why_not_loaded(file);
        return 1;
    }
    // The render is the song's: from the call that starts it on, without
    // what detection made before (the DSP's probe byte, the FM timer test).
    if (wav != NULL && SndCardType() != 0)
        vpc::host::render_from_now();
    const double length = song_seconds(song);
    if (!MIDI_Play(song, (INT)plays)) {
        MIDI_Free(song);
        vpc::host::discard_outputs();
        fprintf(stderr, "%s: Error: sound card not found.\n", progname);
        return 1;
    }

    vpc::ns_t start = vpc::now();
    bool stopped = false;
    if (wav != NULL) {
        fprintf(stderr, "%s: rendering %s to %s...\n", progname, file, wav);
        // Deterministic time: the machine runs as fast as it can, and
        // stops at the interrupt that ends the song.
        vpc::run_until([] { return MIDI_Playing() == 0; }, kRenderLimit, vpc::kMillisecond);
        if (MIDI_Playing()) {
            fprintf(stderr, "%s: the song was still playing after %lld seconds: cut there.\n",
                    progname, (long long)(kRenderLimit / vpc::kSecond));
            stopped = true;
        }
    } else {
        fprintf(stderr, "%s: playing %s, ESC stops...\n", progname, file);
        // On a terminal, one status line: where the current play is, the
        // length of one play, and which play it is.
#ifdef HAVE_ISATTY
        const bool status = isatty(1) == 1;
#else
        const bool status = false;
#endif
        long play = 1;
        vpc::ns_t play_start = start, shown = start;
        if (status)
            print_status(stdout, 0, length, play, plays);
        while (MIDI_Playing()) {
            if (_kbhit() && _getch() == 27) {
                stopped = true;
                break;
            }
            vpc::run_for(10 * vpc::kMillisecond);
            if (!status)
                continue;
            const vpc::ns_t now = vpc::now();
            const long current = plays - loopcount + 1;
            if (current != play && current <= plays) {
                play = current;
                play_start = now;
            } else if (now - shown < kStatusEvery) {
                continue;
            }
            shown = now;
            if (MIDI_Playing())
                print_status(stdout, (double)(now - play_start) / vpc::kSecond, length, play, plays);
        }
        if (status) {
            // The last line stays: the whole song when it ended by itself.
            if (!stopped)
                print_status(stdout, length, length, plays, plays);
            else
                print_status(stdout, (double)(vpc::now() - play_start) / vpc::kSecond, length, play, plays);
            fputs("\n", stdout);
            fflush(stdout);
        }
    }
    double seconds = (double)(vpc::now() - start) / (double)vpc::kSecond;
    if (wav != NULL) {
        if (!stopped)
            vpc::run_for(kRenderTail);
        vpc::host::render_to_now();
    }
    MIDI_Stop();
    MIDI_Free(song);

    // A file not written completely was named on stderr already.
    if (!vpc::host::finish())
        return vpc::host::kOutputFailed;
    if (wav != NULL) {
        fprintf(stderr, "%s: wrote %s: %.2f seconds of music.\n", progname, wav, seconds);
    } else {
        fprintf(stderr, "%s: %s after %.2f seconds.\n", progname,
                stopped ? "stopped" : "finished", seconds);
    }
    return 0;
}
