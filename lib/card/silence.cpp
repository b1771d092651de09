/* silence.cpp - the card silenced at the program's end: the hook that
 * card detection gives the platform (_dos_exit_hook), which runs however
 * the program ends (the end of main, exit(), Ctrl-C, a signal, a CPU
 * exception), also in the middle of a sound or a song.
 *
 * Touches the card that detection found only: its DMA channel's mask,
 * the DSP (reset, speaker off) and the FM chip (every key off, every
 * operator at full attenuation, OPL3 mode left); and the speaker's gate,
 * given back as pc_clock_start found it.  Runs with interrupts
 * disabled, possibly after a fault inside one of the library's handlers,
 * so it assumes nothing about the state they left: the DSP reset ends
 * any command half sent, and every FM write sends its own address. */
#include "koru.h"
#include "hw_dsp.h"
#include "hw_pc.h"
#include "pc_clock.h"
#include "silence.h"

/* Polls of the DSP's write status for the speaker command: the reset
 * before it takes about 100 us; a DSP that never gets ready does not keep
 * the program from ending. */
#define EXIT_DSP_POLLS 2000

static VOID card_silence(VOID)
{
    if (sb_type >= SB_SB) {
        /* No byte more to the DSP, then the DSP stopped and muted. */
        if (sb_dma >= 0 && sb_dma <= 3)
            outp(DMA_SINGLE_MASK, (unsigned char)(sb_dma | DMA_MASK_ON));
        (void)ResetDSP();
        for (INT i = 0; i < EXIT_DSP_POLLS; i++) {
            if ((inp((unsigned short)(sb_dsp + DSP_WRITE)) & DSP_STATUS_BIT) == 0) {
                outp((unsigned short)(sb_dsp + DSP_WRITE), DSP_SPEAKER_OFF);
                break;
            }
        }
    }
    if (sb_type >= SB_ADLIB)
        FMClose();
    /* The speaker's gate as it was before the sequencer's or playback's
     * clock took channel 2, where the program ended without MIDI_Stop or
     * DSPcleanup. */
    pc_clock_stop(PC_CLOCK_MIDI | PC_CLOCK_DIGITAL);
}

VOID card_silence_at_exit(VOID)
{
    _dos_exit_hook(card_silence);
}
