/* dsp.cpp - the DSP port protocol: reset handshake, command writes with
 * their counted time-outs, and the short bus delay used between mixer and
 * FM register accesses.
 *
 * Touches the DSP's ports (at sb_dsp) and the POST port of the delay only;
 * it knows no command's meaning beyond the reset's answer, and holds no
 * state. */
#include "koru.h"
#include "hw_dsp.h"
#include "../irq_range.h"

#define DSP_RESET_POLLS  1000      /* reads of the status port after reset */
#define DSP_BUSY_POLLS   5000000L  /* write-status reads before giving up */

#define POST_PORT        0x80   /* POST diagnostic port: reads are harmless */

/* Sixteen reads of the POST port: about one ISA bus cycle each, so about
 * ten microseconds whatever the processor.  Gives the mixer and the FM
 * chip time to latch an index or a value.  Every FM register write in
 * the timer interrupt waits here, so it lies in the timer's range. */
IRQ_RANGE(timer) VOID tenmusec(VOID)
{
    for (int i = 0; i < 16; i++)
        (void)inp(POST_PORT);
}

INT ResetDSP(VOID)
{
    outp((unsigned short)(sb_dsp + DSP_RESET), 1);
    /* The reset line must be held for at least 3 us before it drops. */
    tenmusec();
    outp((unsigned short)(sb_dsp + DSP_RESET), 0);
    /* The DSP needs about 100 us to come out of reset and put 0xAA in its
     * read buffer.  A byte an earlier program left unread comes out first
     * (the output latch survives the reset): read every byte that shows
     * up until 0xAA does, all within the one bounded poll. */
    for (int i = 0; i < DSP_RESET_POLLS; i++) {
        if (inp((unsigned short)(sb_dsp + DSP_READ_STATUS)) & DSP_STATUS_BIT) {
            if (inp((unsigned short)(sb_dsp + DSP_READ_DATA)) == DSP_READY)
                return 1;
        }
    }
    /* Read the data port once more when the poll ran out: a DSP that is
     * slow to show its status bit still counts if the byte is there. */
    return inp((unsigned short)(sb_dsp + DSP_READ_DATA)) == DSP_READY ? 1 : 0;
}

/* Waits until the DSP can take a byte (write-buffer status bit 7 clear),
 * polling at most DSP_BUSY_POLLS times; writes the byte when it can. */
INT DSP_Cmd(BYTE value)
{
    for (long i = 0; i < DSP_BUSY_POLLS; i++) {
        if ((inp((unsigned short)(sb_dsp + DSP_WRITE)) & DSP_STATUS_BIT) == 0) {
            outp((unsigned short)(sb_dsp + DSP_WRITE), value);
            return 1;
        }
    }
    return 0;
}

/* The same bounded wait and write without a result, for a program's own
 * DSP commands whose loss it could not act on anyway.  The library itself
 * always uses DSP_Cmd. */
VOID DSP_Cmd2(BYTE value)
{
    (void)DSP_Cmd(value);
}
