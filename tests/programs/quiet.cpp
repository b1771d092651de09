// quiet - a test program of the 32-bit machines (the DOS build and the
// bare-metal kernels): plays a song or a sound and ends the way it is
// asked to, so that a test can hear that every end leaves the card
// silent; and times a song on DOS's clock.
//
//   quiet song FILE.MID [fault]   plays the song once, calling DOS (the
//                                 time of day) in every pass of its loop,
//                                 as a DOS program's key loop does, until
//                                 the song ends (status 0) or Ctrl-C or
//                                 Ctrl-Break end the program (130)
//   quiet sound FILE.WAV [fault]  the same with a sound (RAW at 11025 Hz)
//                                 "fault": a divide error 300 ms after the
//                                 start instead (status 125)
//   quiet clock FILE.MID          plays the song once from a BIOS tick on
//                                 and prints "bios N M clock C": the
//                                 BIOS's ticks (its count at 0040:006C,
//                                 DOS's time of day) at the song's end and
//                                 after MIDI_Stop, and the timer's periods
//                                 the song took in 100ths of a second
//                                 (_dos_clock, which the platform counts)
//
// Status 1 when the file does not load or no card is found.
#include <stdio.h>
#include <string.h>

#include "dos.h"
#include "koru.h"
#include "vpc_program.h"

namespace {

// The BIOS's tick count (DOS's time of day), in low memory at 0x46C.
unsigned long bios_ticks()
{
    unsigned long at = 0x46C;
    __asm__("" : "+r"(at));   // low memory, not an object the compiler knows
    return *(volatile unsigned long*)at;
}

volatile int zero = 0;

}  // namespace

int main(int argc, char** argv)
{
    vpc::host::start_program("quiet");
    if (argc < 3) {
        fprintf(stderr, "usage: quiet song|clock FILE.MID | sound FILE.WAV [fault]\n");
        return 1;
    }
    const bool fault = argc > 3 && strcmp(argv[3], "fault") == 0;
    const bool clock = strcmp(argv[1], "clock") == 0;
    if (SndCardType() == 0) {
        fprintf(stderr, "quiet: no card\n");
        return 1;
    }
    static SOUND sound;
    MIDI* song = NULL;
    if (strcmp(argv[1], "sound") == 0) {
        sound.filename = argv[2];
        sound.rate = 11025;
        if (DSPload(&sound) == NULL) {
            fprintf(stderr, "quiet: %s does not load\n", argv[2]);
            return 1;
        }
    } else {
        song = MIDI_Load(argv[2]);
        if (song == NULL) {
            fprintf(stderr, "quiet: %s does not load\n", argv[2]);
            return 1;
        }
    }
    // From a BIOS tick on: its period in progress is none, and the
    // platform's count of the timer's periods is exact there.
    unsigned long bios = bios_ticks();
    if (clock)
        while (bios_ticks() == bios) {
        }
    bios = bios_ticks();
    const long start = _dos_clock();
    if (song != NULL)
        MIDI_Play(song, 1);
    else
        DSPplay(&sound, -1);
    if (!clock) {
        printf("playing\n");
        fflush(stdout);
    }
    while (song != NULL ? MIDI_Playing() != 0 : DSPplaying() != 0) {
        if (!clock)
            (void)_dos_time();
        if (fault && _dos_clock() - start >= 30)
            printf("%d\n", 1000 / zero);
    }
    const unsigned long at_end = bios_ticks() - bios;
    const long took = _dos_clock() - start;
    if (song != NULL)
        MIDI_Stop();
    else
        DSPcleanup();
    if (clock)
        printf("bios %lu %lu clock %ld\n", at_end, bios_ticks() - bios, took);
    return 0;
}
