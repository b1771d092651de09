/* playwav - the smallest program that plays a WAV file with KORU, in C.
 *
 *   playwav FILE.WAV
 *
 * Starts the platform, loads the sound, plays it on the Sound Blaster and
 * waits until it has been heard.  Exit status 0 when it played, 1 when
 * the file does not load or there is no Sound Blaster. */
#include <stdio.h>
#include <stdlib.h>

#include "koru.h"        /* the library */
#include "vpc_program.h" /* the platform's start-up call */

int main(int argc, char **argv)
{
    SOUND sound = { 0 };

    /* First thing: the machine the library runs on (the card KORU_CARD
     * names, sound to KORU_AUDIO and KORU_WAV). */
    vpc_start_program("playwav", NULL);

    if (argc != 2) {
        fprintf(stderr, "usage: playwav FILE.WAV\n");
        return 1;
    }
    /* Card type codes below 2 have no DSP: no digital sound. */
    if (SndCardType() < 2) {
        fprintf(stderr, "playwav: Error: no Sound Blaster found.\n");
        return 1;
    }

    sound.filename = argv[1];
    sound.rate = 11025;   /* the rate of a RAW file; a WAV file brings its own */
    if (DSPload(&sound) == NULL) {
        fprintf(stderr, "playwav: Error: cannot load %s.\n", argv[1]);
        return 1;
    }
    if (DSPplay(&sound, -1) < 0) {
        fprintf(stderr, "playwav: Error: cannot play %s.\n", argv[1]);
        return 1;
    }
    /* The card's interrupt plays the sound; the main line only waits. */
    while (DSPplaying())
        ;
    DSPcleanup();
    free(sound.data);   /* the sample buffer is the caller's */
    return 0;
}
