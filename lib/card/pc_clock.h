/* pc_clock.h - a clock that runs on when interrupts do not: the 8254's
 * channel 2 (the PC speaker's), free running, read by the interrupt
 * handlers to tell how much time passed since they last ran, and so how
 * much of it no interrupt counted or no block of sound covered.
 *
 * The channel counts the 1 193 182 Hz input clock in mode 2 with a count
 * of 65536, its gate on and the speaker off, so its count goes down by one
 * for every input clock and wraps every 54.9 ms.  pc_clock_now() gives it
 * as a count that goes up, so the clocks between two readings are their
 * difference modulo 65536: exact for readings less than 54.9 ms apart;
 * readings further apart give that time less a whole number of 54.9 ms
 * (never more time than passed).
 *
 * pc_clock_start() and pc_clock_stop() (pc_clock.cpp, main line) program
 * the channel for its first user (the sequencer, digital playback) and
 * give the speaker's gate back as it was after its last; channel 2's own
 * count is not kept (nobody can read a count's reload back; the BIOS and
 * programs set one before every beep).  pc_clock_now() is inlined into
 * its callers, interrupt-time code included: interrupts must be disabled
 * around it, as the latch and the two reads belong together.
 *
 * Included by the library's own files only. */
#ifndef KORU_PC_CLOCK_H
#define KORU_PC_CLOCK_H

#include "portable.h"
#include "dos.h"
#include "hw_pc.h"

/* The users of the clock, bits of pc_clock_start's and pc_clock_stop's
 * argument. */
#define PC_CLOCK_MIDI    0x01
#define PC_CLOCK_DIGITAL 0x02

/* 8254 input clocks a second, and how many of them make a microsecond in
 * 16.16 fixed point (for a time constant's sample period in clocks). */
#define PC_CLOCK_HZ          1193182U
#define PC_CLOCK_PER_US_16   78197U   /* 1.193182 x 65536, rounded */

VOID pc_clock_start(INT user);
VOID pc_clock_stop(INT user);

/* Main line: clocks as milliseconds. */
UINT pc_clock_ms(unsigned long long clocks);

/* The clock now, 0 to 65535, counting up.  Interrupts disabled. */
static inline __attribute__((always_inline)) UINT pc_clock_now(void)
{
    UINT low, high;

    outp(PIT_CONTROL, PIT_COUNTER2_LATCH);
    low = inp(PIT_COUNTER2);
    high = inp(PIT_COUNTER2);
    return (0x10000U - (low | (high << 8))) & 0xFFFFU;
}

#endif
