/* loops - a DOS program of the extender's tests that makes the calls an
 * ordinary program makes over and over, while interrupts come, so that a
 * test can see each one ends and loses nothing on a slow machine:
 *
 *   LOOPS keys SOUND SONG   plays SOUND (again each time it ends) and SONG
 *                           (its plays without end), polls _kbhit() until
 *                           a key comes from the BIOS keyboard, reads it,
 *                           and says "key K after N polls, F false": F
 *                           the times _kbhit() said a key was waiting and
 *                           at once after that said none was
 *   LOOPS key               waits for a key with _getch() and says "key K"
 *   LOOPS lines N [HANDLE]  N write() calls of one line each on standard
 *                           output ("line I"), or on HANDLE, then on
 *                           standard error how many did not return the
 *                           line's length
 *   LOOPS calls N [SOUND SONG]
 *                           N rounds of the calls whose results come back
 *                           in registers, each checked (idle, or while
 *                           SOUND and SONG play as in "keys"): a write of
 *                           1 to 200 bytes or of 16 KB to CALLS.TMP (the
 *                           count), the position after it (a seek), the
 *                           bytes read back (the count and the bytes), an
 *                           open of a file that does not exist (the carry
 *                           and DOS's error), and _kbhit() with no key
 *                           typed; then "calls: N rounds, W writes, P
 *                           positions, R reads, O opens, K keys wrong (T ms)"
 *   LOOPS chained N HZ      the same N rounds with IRQ 0 taken at HZ and
 *                           every tick passed on to the handler before it
 *                           (the BIOS's, in real mode: a real-mode call
 *                           from every interrupt)
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dos.h"
#include "koru.h"

static SOUND sound;

/* SOUND (again each time it ends) and SONG playing; 0 when they do. */
static int play(const char *sound_file, const char *song_file)
{
    sound.filename = (char *)sound_file;
    sound.rate = 11025;
    if (DSPload(&sound) == NULL) {
        fprintf(stderr, "loops: cannot load %s\n", sound_file);
        return 1;
    }
    MIDI *song = MIDI_Load((char *)song_file);
    if (song == NULL) {
        fprintf(stderr, "loops: cannot load %s\n", song_file);
        return 1;
    }
    if (DSPplay(&sound, -1) < 0 || !MIDI_Play(song, 1000)) {
        fprintf(stderr, "loops: cannot play\n");
        return 1;
    }
    return 0;
}

static void stop(void)
{
    MIDI_Stop();
    DSPstop(-1);
    while (DSPplaying()) {
    }
    DSPcleanup();
}

static int key_loop(const char *sound_file, const char *song_file)
{
    if (play(sound_file, song_file) != 0)
        return 1;
    unsigned long polls = 0, false_keys = 0;
    for (;;) {
        polls++;
        if (_kbhit()) {
            if (_kbhit())
                break;
            false_keys++;
        }
        if (!DSPplaying())
            DSPplay(&sound, -1);
    }
    const int key = _getch();
    stop();
    printf("key %c after %lu polls, %lu false\n", key, polls, false_keys);
    return 0;
}

static int lines(long n, int handle)
{
    long wrong = 0;
    for (long i = 0; i < n; i++) {
        char text[32];
        const int len = snprintf(text, sizeof text, "line %ld\n", i);
        if (write(handle, text, (size_t)len) != len)
            wrong++;
    }
    fprintf(stderr, "%ld of %ld writes failed\n", wrong, n);
    return wrong ? 1 : 0;
}

static far_handler_t bios_timer;

static void chained_tick(void)
{
    _call_far_intr(bios_timer);
}

/* IRQ 0 at `hz` through chained_tick; 0: the BIOS's handler and rate back. */
static void chain_timer(unsigned hz)
{
    const unsigned divisor = hz ? 1193182u / hz : 0;
    _disable();
    if (hz) {
        bios_timer = _dos_getvect(8);
        _dos_setvect(8, _far_handler(chained_tick));
    } else {
        _dos_setvect(8, bios_timer);
    }
    outp(0x43, 0x36);
    outp(0x40, divisor & 0xFF);
    outp(0x40, (divisor >> 8) & 0xFF);
    _enable();
}

static int calls(long rounds, const char *sound_file, const char *song_file)
{
    static unsigned char block[16384], back[16384];
    FILE *make = fopen("CALLS.TMP", "wb");
    if (make == NULL || fclose(make) != 0) {
        fprintf(stderr, "loops: cannot make CALLS.TMP\n");
        return 1;
    }
    FILE *f = fopen("CALLS.TMP", "r+b");
    if (f == NULL) {
        fprintf(stderr, "loops: cannot open CALLS.TMP\n");
        return 1;
    }
    if (sound_file != NULL && play(sound_file, song_file) != 0)
        return 1;
    const int fd = fileno(f);
    const long start = _dos_clock();
    long writes = 0, positions = 0, reads = 0, opens = 0, keys = 0, at = 0;
    for (long i = 0; i < rounds; i++) {
        const size_t n = i % 8 == 7 ? sizeof block : 1 + (size_t)(i * 37 % 200);
        for (size_t k = 0; k < n; k++) block[k] = (unsigned char)(i + k * 7);
        if (write(fd, block, n) != (long)n)
            writes++;
        if (ftell(f) != at + (long)n)
            positions++;
        if (fseek(f, at, SEEK_SET) != 0 || read(fd, back, n) != (long)n || memcmp(back, block, n) != 0)
            reads++;
        at += (long)n;
        if (at > 200000) {
            fseek(f, 0, SEEK_SET);
            at = 0;
        } else {
            fseek(f, at, SEEK_SET);
        }
        errno = 0;
        FILE *none = fopen("NOSUCH.TMP", "rb");
        if (none != NULL || errno != ENOENT)
            opens++;
        if (none != NULL)
            fclose(none);
        if (_kbhit())
            keys++;
        if (sound_file != NULL && !DSPplaying())
            DSPplay(&sound, -1);
    }
    if (sound_file != NULL)
        stop();
    fclose(f);
    printf("calls: %ld rounds, %ld writes, %ld positions, %ld reads, %ld opens, %ld keys wrong (%ld ms)\n", rounds,
           writes, positions, reads, opens, keys, (_dos_clock() - start) * 10);
    return writes || positions || reads || opens || keys ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "keys") == 0)
        return key_loop(argv[2], argv[3]);
    if (argc == 2 && strcmp(argv[1], "key") == 0) {
        const int key = _getch();
        printf("key %c\n", key);
        return 0;
    }
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "lines") == 0)
        return lines(atol(argv[2]), argc == 4 ? atoi(argv[3]) : 1);
    if ((argc == 3 || argc == 5) && strcmp(argv[1], "calls") == 0)
        return calls(atol(argv[2]), argc == 5 ? argv[3] : NULL, argc == 5 ? argv[4] : NULL);
    if (argc == 4 && strcmp(argv[1], "chained") == 0 && atoi(argv[3]) >= 19) {
        chain_timer((unsigned)atoi(argv[3]));
        const int status = calls(atol(argv[2]), NULL, NULL);
        chain_timer(0);
        return status;
    }
    fprintf(stderr, "usage: LOOPS keys SOUND SONG | key | lines N [HANDLE] | calls N [SOUND SONG] | chained N HZ\n");
    return 2;
}
