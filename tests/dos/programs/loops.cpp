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
 *   LOOPS lines N           N write() calls of one line each on standard
 *                           output ("line I"), then on standard error
 *                           how many did not return the line's length
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dos.h"
#include "koru.h"

static int key_loop(const char *sound_file, const char *song_file)
{
    SOUND sound;
    memset(&sound, 0, sizeof sound);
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
    MIDI_Stop();
    DSPstop(-1);
    while (DSPplaying()) {
    }
    DSPcleanup();
    printf("key %c after %lu polls, %lu false\n", key, polls, false_keys);
    return 0;
}

static int lines(long n)
{
    long wrong = 0;
    for (long i = 0; i < n; i++) {
        char text[32];
        const int len = snprintf(text, sizeof text, "line %ld\n", i);
        if (write(1, text, (size_t)len) != len)
            wrong++;
    }
    fprintf(stderr, "%ld of %ld writes failed\n", wrong, n);
    return wrong ? 1 : 0;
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
    if (argc == 3 && strcmp(argv[1], "lines") == 0)
        return lines(atol(argv[2]));
    fprintf(stderr, "usage: LOOPS keys SOUND SONG | key | lines N\n");
    return 2;
}
