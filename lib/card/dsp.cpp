/* dsp.cpp - the DSP port protocol: reset handshake, command writes with
 * their counted time-outs, and the short bus delay used between mixer and
 * FM register accesses. */
#include "koru.h"

/* DSP ports, relative to sb_dsp. */
#define DSP_RESET        0x06   /* write: 1, wait, 0 */
#define DSP_READ_DATA    0x0A   /* read: next byte from the DSP */
#define DSP_WRITE        0x0C   /* write: command/data; read: bit 7 busy */
#define DSP_READ_STATUS  0x0E   /* read: bit 7 data waiting; acks 8-bit IRQ */

#define DSP_RESET_POLLS  1000      /* reads of the status port after reset */
#define DSP_BUSY_POLLS   5000000L  /* write-status reads before giving up */

#define POST_PORT        0x80   /* POST diagnostic port: reads are harmless */

/* Sixteen reads of the POST port: about one ISA bus cycle each, so about
 * ten microseconds whatever the processor.  Gives the mixer and the FM
 * chip time to latch an index or a value. */
VOID tenmusec(VOID)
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
     * read buffer: poll the read-buffer status for it. */
    for (int i = 0; i < DSP_RESET_POLLS; i++) {
        if (inp((unsigned short)(sb_dsp + DSP_READ_STATUS)) & 0x80)
            break;
    }
    /* Read the data port even when the poll ran out: a DSP that is slow to
     * show its status bit still counts if the byte is there. */
    return inp((unsigned short)(sb_dsp + DSP_READ_DATA)) == 0xAA ? 1 : 0;
}

/* Waits until the DSP can take a byte (write-buffer status bit 7 clear),
 * polling at most DSP_BUSY_POLLS times; writes the byte when it can. */
INT DSP_Cmd(BYTE value)
{
    for (long i = 0; i < DSP_BUSY_POLLS; i++) {
        if ((inp((unsigned short)(sb_dsp + DSP_WRITE)) & 0x80) == 0) {
            outp((unsigned short)(sb_dsp + DSP_WRITE), value);
            return 1;
        }
    }
    return 0;
}

/* For callers that send a command or data byte whose loss they could not
 * act on anyway (a program's own DSP commands, a data byte after a
 * command already checked with DSP_Cmd): the same bounded wait, no
 * result. */
VOID DSP_Cmd2(BYTE value)
{
    (void)DSP_Cmd(value);
}
