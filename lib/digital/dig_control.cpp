/* dig_control.cpp - digital playback control: installing the engine on
 * the card's interrupt (with the real-mode stub for IRQs 8 to 15),
 * starting and stopping sounds, and taking the engine out again.
 *
 * Main line only.  It shares the engine's state with the interrupt
 * handler, so each change the handler could see half done is made with
 * interrupts disabled; it programs no DMA transfer itself (play_buffer
 * does) and leaves the card's detected settings as detection found
 * them. */
#include <string.h>

#include "koru.h"
#include "dig_engine.h"
#include "../card/dpmi.h"
#include "../card/pc_clock.h"

far_handler_t oldDSPHandler2 = {0, 0};
far_handler_t oldDSPHandler3 = {0, 0};
WORD old_rm_seg = 0;
WORD old_rm_off = 0;

/* The real-mode stub for IRQs 8 to 15: INT 18h, IRET.  Copied into DOS
 * memory and put on the IRQ's real-mode vector, so that an interrupt
 * taken while real-mode code runs is passed on through software
 * interrupt 18h to the handler on protected-mode vector 18h. */
static const BYTE rm_int10[3] = {0xCD, 0x18, 0xCF};

#define STUB_BLOCK_SIZE 20   /* bytes of DOS memory for the stub */
#define STUB_VECTOR     0x18

/* The range that DSPinit locks: from DSPISR to dig_lock_end. */
static UINT lock_start(VOID)
{
    return (UINT)(unsigned long)&DSPISR;
}

static UINT lock_size(VOID)
{
    return (UINT)((unsigned long)&dig_lock_end - (unsigned long)&DSPISR);
}

static VOID set_rm_vector(INT vector, WORD seg, WORD off)
{
    union REGS r;
    memset(&r, 0, sizeof r);
    r.x.eax = DPMI_SET_RM_VECTOR;
    r.x.ebx = (UINT)vector;
    r.x.ecx = seg;
    r.x.edx = off;
    int386(DPMI_INT, &r, &r);
}

VOID RemoveDSPISR(VOID)
{
    if (_far_is_null(oldDSPHandler2))
        return;
    _disable();
    /* Mask the card's IRQ before its handler goes: exactly the bits the
     * engine opened, so that a line that was open before (the cascade of
     * IRQs 8 to 15, which IRQ 2 shares its master bit with) stays open. */
    irq_lines_close(&dig_lines);
    _dos_setvect((unsigned)sb_vec, oldDSPHandler2);
    oldDSPHandler2.offset = 0;
    oldDSPHandler2.selector = 0;
    if (sb_irq > 7) {
        set_rm_vector(sb_vec, old_rm_seg, old_rm_off);
        _dos_setvect(STUB_VECTOR, oldDSPHandler3);
        oldDSPHandler3.offset = 0;
        oldDSPHandler3.selector = 0;
    }
    _enable();
}

INT DSPinit(VOID)
{
    INT c;
    if (CardTested == 0)
        SndCardType();
    if (CardInitDSP == 1)
        return 1;
    if (sb_type < 2)      /* no card, or an FM chip without a DSP */
        return 0;
    /* Detection found no IRQ (0) or no 8-bit DMA channel (255): nothing
     * would ever end a block, and the 8237 serves channels 0 to 3 only. */
    if (sb_irq <= 0 || sb_irq > 15 || sb_dma < 0 || sb_dma > 3)
        return 0;

    for (c = 0; c < 4; c++) {
        sb_chan[c].data = NULL;
        sb_chan[c].length = 0;
    }
    ResetDSP();
    DSP_sound_playing = 0;

    oldDSPHandler2 = _dos_getvect((unsigned)sb_vec);
    _dos_setvect((unsigned)sb_vec, _far_handler(DSPISR));

    if (sb_irq > 7) {
        union REGS r;
        UINT stub = D32DosMemAlloc(STUB_BLOCK_SIZE);
        if (stub == 0) {
            _dos_setvect((unsigned)sb_vec, oldDSPHandler2);
            oldDSPHandler2.offset = 0;
            oldDSPHandler2.selector = 0;
            return 0;
        }
        memcpy((BYTE *)(unsigned long)stub, rm_int10, sizeof rm_int10);
        memset(&r, 0, sizeof r);
        r.x.eax = DPMI_GET_RM_VECTOR;
        r.x.ebx = (UINT)sb_vec;
        int386(DPMI_INT, &r, &r);
        old_rm_seg = (WORD)r.x.ecx;
        old_rm_off = (WORD)r.x.edx;
        set_rm_vector(sb_vec, (WORD)(stub >> 4), (WORD)(stub & 0x0F));
        oldDSPHandler3 = _dos_getvect(STUB_VECTOR);
        _dos_setvect(STUB_VECTOR, _far_handler(DSPISR));
    }

    Lock_Region(lock_start(), lock_size());

    if (init_DSP_buffers() != 1) {
        RemoveDSPISR();
        return 0;
    }
    pc_clock_start(PC_CLOCK_DIGITAL);
    CardInitDSP = 1;
    return 1;
}

INT DSPplay(SOUND *snd, INT chan)
{
    INT c;
    if (snd == NULL || chan < -1 || chan > 3)
        return -1;
    /* The DSP's time constant is 256 - 1000000 / rate: a rate of 0 has
     * none. */
    if (snd->rate == 0)
        return -1;
    /* A length is a count of samples; the mixer compares lengths as
     * unsigned numbers, so a negative one would read far past the sound. */
    if (snd->length < 0 || (snd->data == NULL && snd->length != 0))
        return -1;
    if (CardInitDSP == 0 && DSPinit() != 1)
        return -1;

    /* The test of DSP_sound_playing, the loading of the channel and the
     * refill of the queued half are one step with respect to the handler:
     * playback cannot end between them, so an added sound is never mixed
     * into a half that nobody starts. */
    _disable();
    if (chan == -1) {
        for (c = 0; c < 4; c++)
            if (sb_chan[c].length == 0)
                chan = c;
        if (chan == -1) {
            _enable();
            return -1;
        }
    }
    if (sb_chan[chan].length != 0) {
        _enable();
        return -1;
    }
    if (DSP_sound_playing == 1) {
        INT queued = 1 - sb_bufnum;
        sb_chan[chan].data = snd->data;
        sb_chan[chan].rate = snd->rate;
        sb_chan[chan].length = snd->length;   /* stored last */
        if (sb_buflen[queued] == 0)
            fill_buffer(queued);
        _enable();
        return chan;
    }
    _enable();

    /* Fresh start: nothing plays and no interrupt of the card is due. */
    set_voice(1);
    set_sample_rate(snd->rate);
    for (c = 0; c < 4; c++) {
        sb_chan[c].data = NULL;
        sb_chan[c].length = 0;
        sb_chan[c].rate = 0;
    }
    sb_chan[chan].data = snd->data;
    sb_chan[chan].rate = snd->rate;
    sb_chan[chan].length = snd->length;
    fill_buffer(0);
    fill_buffer(1);
    play_buffer(0);
    _disable();
    dsp_keep_block(0);
    _enable();
    return chan;
}

VOID DSPstop(INT chan)
{
    INT c;
    if (chan == -1) {
        for (c = 0; c < 4; c++)
            sb_chan[c].length = 0;
    } else if (chan >= 0 && chan <= 3) {
        sb_chan[chan].length = 0;
    }
}

INT DSPplaying(VOID)
{
    return DSP_sound_playing;
}

VOID DSPcleanup(VOID)
{
    RemoveDSPISR();
    Unlock_Region(lock_start(), lock_size());
    pc_clock_stop(PC_CLOCK_DIGITAL);
}
