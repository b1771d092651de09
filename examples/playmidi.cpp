// playmidi - the smallest program that plays a MIDI song with KORU.
//
//   playmidi FILE.MID
//
// Starts the platform, loads the song, plays it once on the FM chip and
// waits for its end.  Exit status 0 when it played, 1 when the file does
// not load or there is no sound card.
#include <stdio.h>

#include "koru.h"        // the library
#include "vpc_program.h" // the platform's start-up call

int main(int argc, char **argv)
{
    // First thing: the machine the library runs on (the card KORU_CARD
    // names, sound to KORU_AUDIO and KORU_WAV).
    vpc::host::start_program("playmidi");

    if (argc != 2) {
        fprintf(stderr, "usage: playmidi FILE.MID\n");
        return 1;
    }
    MIDI *song = MIDI_Load(argv[1]);
    if (song == NULL) {
        fprintf(stderr, "playmidi: Error: cannot load %s.\n", argv[1]);
        return 1;
    }
    // Detects the card, takes over the timer interrupt and starts the song.
    if (!MIDI_Play(song, 1)) {
        fprintf(stderr, "playmidi: Error: sound card not found.\n");
        MIDI_Free(song);
        return 1;
    }
    // The timer interrupt plays the song; the main line only waits.
    while (MIDI_Playing())
        ;
    MIDI_Stop();   // gives the timer back, before the song is freed
    MIDI_Free(song);
    return 0;
}
