/* detect.cpp - card detection without configuration: the DSP at each
 * Sound Blaster base port, its version and mixer, then the IRQ line and
 * the 8-bit DMA channel found by making the card interrupt and run a
 * one-byte DMA transfer; the AdLib FM chip when no DSP answers.  And the
 * card report.
 *
 * The only writer of the detected card globals.  An IRQ or DMA probe
 * borrows the line's interrupt vector and its 8259 mask bit and puts both
 * back before the next probe; a DSP that was found is left reset with its
 * speaker off.  A card found is silenced at the program's end, however it
 * ends (silence.cpp).  It reaches the mixer and the FM chip only through their
 * detection and start-up calls, and knows nothing of digital playback or
 * the sequencer. */
#include "koru.h"
#include "hw_dsp.h"
#include "irq_lines.h"
#include "hw_pc.h"
#include "silence.h"

/* IRQ candidates, in probing order; 0 ends the list. */
static const INT sb_irqs[] = { 2, 3, 5, 7, 10, 0 };
/* 8-bit DMA channel candidates, in probing order; 255 ends the list. */
static const INT sb_dmas[] = { 1, 3, 0, 255 };
/* 8237 page register of DMA channels 0, 1, 2, 3; the playback engine
 * programs its transfers through the same table. */
const INT dma_page_ports[4] = { 0x87, 0x83, 0x81, 0x82 };

#define N_SB_PORTS     ((INT)(sizeof sb_ports / sizeof sb_ports[0]))
#define N_ADLIB_PORTS  ((INT)(sizeof adlib_ports / sizeof adlib_ports[0]))
#define N_SB_IRQS      ((INT)(sizeof sb_irqs / sizeof sb_irqs[0]))
#define N_SB_DMAS      ((INT)(sizeof sb_dmas / sizeof sb_dmas[0]))

#define VERSION_POLLS   1000
#define IRQ_SETTLE      1000
#define IRQ_POLLS       100000L
#define DMA_POLLS       10000L
#define PROBE_POLLS_MAX 5000000L   /* bound when the clock does not run */
/* The waits after the probes' polls (see await_test_irq): the IRQ probe
 * on until 2 ms have passed on the timer (8254 input clocks, 1,193,182 a
 * second), the DMA probe until the 100 Hz clock has moved twice.  A build
 * may set them lower to see what a shorter wait misses. */
#ifndef IRQ_PROBE_FLOOR_CLOCKS
#define IRQ_PROBE_FLOOR_CLOCKS 2386L
#endif
#ifndef DMA_PROBE_CLOCK_MOVES
#define DMA_PROBE_CLOCK_MOVES 2
#endif
/* Bytes of the DMA probe's blocks: one, and two for a second round when
 * no channel answered the first (see Verify_SB_DMA). */
#define DMA_PROBE_ROUNDS 2

/* Set by the test handler; polled by the main line. */
static volatile INT irq_ok = 0;

/* Test interrupt handler on the vector of the IRQ under test.  A spurious
 * interrupt on IRQ 7 or 15 is no answer of the card: passed by.  Reading
 * the read-buffer status acknowledges the DSP's 8-bit interrupt; then end
 * of interrupt to the slave for its lines, and to the master. */
static void TestDSPISR(void)
{
    if (irq_spurious(sb_irq)) {
        irq_end_spurious(sb_irq);
        return;
    }
    (void)inp((unsigned short)(sb_dsp + DSP_READ_STATUS));
    irq_ok = 1;
    if (sb_irq > 7)
        outp(PIC2_CMD, PIC_EOI);
    outp(PIC1_CMD, PIC_EOI);
}

/* Card type of the DSP at sb_dsp (mixer at sb_base), 0 for none. */
static INT DSP_Init(VOID)
{
    INT major = 0, minor = 0;

    if (!ResetDSP())
        return 0;
    if (!DSP_Cmd(DSP_GET_VERSION))
        return 0;
    /* The DSP answers with the major and then the minor number.  One
     * budget of VERSION_POLLS status reads covers both bytes: what has not
     * shown up when it runs out counts as 0. */
    for (INT i = 0; i < VERSION_POLLS; i++) {
        if (inp((unsigned short)(sb_dsp + DSP_READ_STATUS)) & DSP_STATUS_BIT) {
            INT b = inp((unsigned short)(sb_dsp + DSP_READ_DATA));
            if (major == 0) {
                major = b;
            } else {
                minor = b;
                break;
            }
        }
    }
    sb_major = major;
    sb_minor = minor;

    if (DetectMixer() == 1) {
        InitMixer();
        if (major == 3)
            return minor != 0 ? SB_PRO2 : SB_PRO;
        if (major >= 4)
            return SB_16;
    }
    if (major != 0 && minor != 0)
        return SB_SB;
    return 0;
}

/* Channel 0 of the timer's count now, latched and read with interrupts
 * off, so that no handler's use of the timer comes in between. */
static unsigned int timer_count(VOID)
{
    unsigned int low, high;

    _disable();
    outp(PIT_CONTROL, PIT_COUNTER0_LATCH);
    low = inp(PIT_COUNTER0);
    high = inp(PIT_COUNTER0);
    _enable();
    return low | (high << 8);
}

/* Waits for the test handler's answer: `polls` reads of irq_ok, the count
 * written for the 486s, then on until at least `floor_clocks` input clocks
 * of the timer have passed and the 100 Hz clock has moved `clock_moves`
 * times.  The polls are memory reads, over in microseconds on a fast
 * processor, before a card has answered; the floors hold whatever the
 * processor's speed.  Channel 0 counts down by 2 a clock in the square
 * wave mode (by 1 in the rate generator's, which some BIOSes set) and
 * starts again at its reload: half the count's fall from read to read
 * (only its fall to 0 where it started again) never adds up to more time
 * than passed.  Two moves of the clock last at least one whole period of it
 * (10 ms).  Returns irq_ok. */
static INT await_test_irq(long polls, long floor_clocks, INT clock_moves)
{
    long seen = clock_moves > 0 ? _dos_clock() : 0;
    INT moves = 0;
    long fall = 0;
    unsigned int count = floor_clocks > 0 ? timer_count() : 0;

    for (long i = 0; i < PROBE_POLLS_MAX; i++) {
        if (irq_ok)
            break;
        if (i < polls)
            continue;
        if (fall >= 2 * floor_clocks && moves >= clock_moves)
            break;
        if (fall < 2 * floor_clocks) {
            unsigned int now = timer_count();
            fall += (long)(now <= count ? count - now : count);
            count = now;
        }
        if (moves < clock_moves) {
            long now = _dos_clock();
            if (now != seen) {
                seen = now;
                moves++;
            }
        }
    }
    return irq_ok;
}

/* The mask bits the probe under way opened. */
static IRQ_LINES test_lines = {0, 0};

/* Swaps TestDSPISR in on sb_vec and opens `line` at the 8259s (for IRQ 2
 * also IRQ 9, its pin on an AT).  Interrupts must be disabled. */
static void hook_test_vector(INT line)
{
    oldDSPHandler = _dos_getvect((unsigned int)sb_vec);
    _dos_setvect((unsigned int)sb_vec, _far_handler(TestDSPISR));
    irq_lines_open(line, &test_lines);
}

/* Masks again what the probe opened, and puts the saved handler back.
 * Interrupts must be disabled. */
static void unhook_test_vector(VOID)
{
    irq_lines_close(&test_lines);
    _dos_setvect((unsigned int)sb_vec, oldDSPHandler);
}

static INT Verify_SB_IRQ(VOID)
{
    INT result = 0;

    irq_ok = 0;
    (void)ResetDSP();

    for (INT k = 0; k < N_SB_IRQS && sb_irqs[k] != 0; k++) {
        INT n = sb_irqs[k];

        if (n < 8) {
            sb_vec = PIC1_VECTOR_BASE + n;
            sb_pic = PIC1_IMR;
        } else {
            sb_vec = PIC2_VECTOR_BASE + (n - 8);
            sb_pic = PIC2_IMR;
        }
        sb_irq = n;

        _disable();
        hook_test_vector(n);
        /* Clear any interrupt left in service so that the line can be
         * taken. */
        outp(PIC1_CMD, PIC_EOI);
        if (n > 7)
            outp(PIC2_CMD, PIC_EOI);
        _enable();

        /* A short pause in which an interrupt already pending on this line
         * is taken; it does not count as the answer. */
        for (volatile INT c = IRQ_SETTLE; c > 0;) {
            INT left = c;
            c = left - 1;
        }
        irq_ok = 0;

        /* The DSP raises its line some microseconds after it has read the
         * command (about 10 on the DSP 2.02's firmware); give the interrupt
         * time to arrive through the controller. */
        (void)DSP_Cmd(DSP_RAISE_IRQ);
        (void)await_test_irq(IRQ_POLLS, IRQ_PROBE_FLOOR_CLOCKS, 0);

        _disable();
        unhook_test_vector();
        _enable();

        if (irq_ok) {
            result = n;
            break;
        }
    }
    oldDSPHandler.offset = 0;
    oldDSPHandler.selector = 0;
    return result;
}

/* One probe of channel c with a block of `bytes` bytes (1 or 2) from
 * physical address 1 MB (page 0x10, offset 0); 1 when the card's
 * end-of-block interrupt came. */
static INT probe_dma_channel(INT c, INT bytes)
{
    INT answered;

    /* In the second round the card first raises its interrupt and has it
     * acknowledged at once, with its line still masked at the 8259: a line
     * that was left up comes down, so that the block's interrupt makes an
     * edge.  (Bochs's SB16 leaves its line up after a reset that stopped a
     * waiting block, as every probe's reset of the first round did, and
     * only an acknowledged interrupt brings it down.)  Where the line was
     * down, the 8259 may keep the request; it is taken, and not counted,
     * when the probe opens the line. */
    if (bytes > 1) {
        (void)DSP_Cmd(DSP_RAISE_IRQ);
        tenmusec();
        tenmusec();
        (void)inp((unsigned short)(sb_dsp + DSP_READ_STATUS));
    }

    _disable();
    hook_test_vector(sb_irq);

    /* The 8237's count and the DSP's length are both the bytes less one.
     * In the second round the channel is given twice the block: Bochs's
     * SB16 keeps asking after a reset for the rest of the block it was
     * waiting for, and the first request served goes to that. */
    outp(DMA_SINGLE_MASK, (unsigned char)(c + DMA_MASK_ON));
    outp(DMA_CLEAR_FLIPFLOP, 0);
    outp(DMA_MODE, (unsigned char)(DMA_MODE_SINGLE_READ + c));
    outp((unsigned short)dma_page_ports[c], 0x10);
    outp((unsigned short)DMA_ADDRESS(c), 0);
    outp((unsigned short)DMA_ADDRESS(c), 0);
    outp((unsigned short)DMA_COUNT(c), (unsigned char)((bytes > 1 ? 2 * bytes : bytes) - 1));
    outp((unsigned short)DMA_COUNT(c), 0);
    outp(DMA_SINGLE_MASK, (unsigned char)c);
    _enable();

    irq_ok = 0;
    (void)DSP_Cmd(DSP_DMA8_OUT);
    (void)DSP_Cmd((unsigned char)(bytes - 1));
    (void)DSP_Cmd(0);
    /* The byte is fetched and the end-of-block interrupt raised as soon as
     * the channel serves the card's request; but a DSP without a FIFO makes
     * its first request only at its next sample tick, up to a sample
     * period after the command, and a fast processor is through the polls
     * well before that. */
    answered = await_test_irq(DMA_POLLS, 0, DMA_PROBE_CLOCK_MOVES);

    _disable();
    unhook_test_vector();
    /* Mask the channel again: a transfer the card never asked for must not
     * wait on it for the next request (the next probe's, on another
     * channel, or another device's).  Stop a transfer that is still
     * waiting for its channel and leave the speaker off. */
    outp(DMA_SINGLE_MASK, (unsigned char)(c + DMA_MASK_ON));
    (void)ResetDSP();
    (void)DSP_Cmd(DSP_SPEAKER_OFF);
    _enable();
    return answered;
}

/* Each candidate channel with a one-byte block, which a DSP plays as any
 * other (it fetches a byte at each sample tick and then counts its length
 * down past zero).  Bochs's SB16 never asks for the byte of a one-byte
 * block, while it serves longer ones: when no channel answered, a second
 * round tries each with a two-byte block. */
static INT Verify_SB_DMA(VOID)
{
    INT result = 255;

    (void)ResetDSP();
    /* Speaker off so that the test byte is not heard. */
    (void)DSP_Cmd(DSP_SPEAKER_OFF);

    for (INT bytes = 1; bytes <= DMA_PROBE_ROUNDS && result == 255; bytes++) {
        for (INT k = 0; k < N_SB_DMAS && sb_dmas[k] != 255; k++) {
            if (probe_dma_channel(sb_dmas[k], bytes)) {
                result = sb_dmas[k];
                break;
            }
        }
    }
    oldDSPHandler.offset = 0;
    oldDSPHandler.selector = 0;
    return result;
}

INT SndCardType(VOID)
{
    sb_voices = 9;

    for (INT k = 0; k < N_SB_PORTS && sb_ports[k] != 0; k++) {
        INT port = sb_ports[k];
        INT type;

        sb_base = port;
        sb_data = port + 1;
        sb_dsp = port;
        type = DSP_Init();
        if (type != 0) {
            CardTested = 1;
            sb_type = type;
            sb_irq = Verify_SB_IRQ();
            sb_dma = Verify_SB_DMA();
            if (type == SB_SB) {
                /* A plain Sound Blaster's FM chip answers at the AdLib
                 * ports; the DSP stays at the card's base port. */
                sb_base = 0x388;
                sb_data = 0x389;
                sb_voices = 9;
            } else {
                sb_voices = 18;
            }
            card_silence_at_exit();
            return type;
        }
    }

    for (INT k = 0; k < N_ADLIB_PORTS && adlib_ports[k] != 0; k++) {
        INT port = adlib_ports[k];

        sb_base = port;
        sb_data = port + 1;
        sb_dsp = port;
        if (DetectFM() == 1) {
            CardTested = 1;
            sb_type = SB_ADLIB;
            card_silence_at_exit();
            return SB_ADLIB;
        }
    }
    return SB_NOCARD;
}

VOID PrintSB(FILE *stream)
{
    const CHAR *name;

    if (stream == NULL)
        return;
    name = (sb_type >= 0 && sb_type < 6) ? cardtypes[sb_type] : "?";

    fprintf(stream, "Values detected:\n");
    fprintf(stream, "cardtype = %s\n", name);
    fprintf(stream, "sb_base  = 0x%02x\n", sb_base);
    fprintf(stream, "sb_data  = 0x%02x\n", sb_data);
    fprintf(stream, "sb_type  = 0x%02x\n", sb_type);
    fprintf(stream, "sb_irq   = 0x%02x\n", sb_irq);
    fprintf(stream, "sb_dma   = 0x%02x\n", sb_dma);
    fprintf(stream, "sb_pic   = 0x%02x\n", sb_pic);
    fprintf(stream, "sb_vec   = 0x%02x\n", sb_vec);
}
