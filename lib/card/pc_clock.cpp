/* pc_clock.cpp - starting and stopping the free-running clock on the
 * 8254's channel 2 (pc_clock.h) for the sequencer and digital playback.
 *
 * Main line only, with interrupts as the caller has them (MIDI_Play may
 * run with them disabled): the channel is programmed only while it has
 * no user, so no handler reads it meanwhile.  Touches channel 2 and the
 * system control port's gate and speaker bits, nothing else of them. */
#include "pc_clock.h"

static INT clock_users = 0;
static INT saved_gate = 0;   /* bits 0 and 1 of the system control port */

VOID pc_clock_start(INT user)
{
    BYTE b;

    if (clock_users & user)
        return;
    if (clock_users == 0) {
        b = inp(SYSTEM_CONTROL_B);
        saved_gate = b & (SPEAKER_GATE2 | SPEAKER_DATA);
        /* The speaker off before the count changes, then the gate on. */
        outp(SYSTEM_CONTROL_B, (BYTE)(b & ~SPEAKER_DATA & ~SPEAKER_GATE2));
        outp(PIT_CONTROL, PIT_COUNTER2_MODE2);
        outp(PIT_COUNTER2, 0x00);
        outp(PIT_COUNTER2, 0x00);   /* 65536 */
        outp(SYSTEM_CONTROL_B, (BYTE)((b & ~SPEAKER_DATA) | SPEAKER_GATE2));
    }
    clock_users = clock_users | user;
}

VOID pc_clock_stop(INT user)
{
    BYTE b;

    if ((clock_users & user) == 0)
        return;
    clock_users = clock_users & ~user;
    if (clock_users == 0) {
        b = inp(SYSTEM_CONTROL_B);
        outp(SYSTEM_CONTROL_B, (BYTE)((b & ~(SPEAKER_GATE2 | SPEAKER_DATA)) | saved_gate));
    }
}

UINT pc_clock_ms(unsigned long long clocks)
{
    return (UINT)((clocks * 1000ULL + PC_CLOCK_HZ / 2) / PC_CLOCK_HZ);
}
