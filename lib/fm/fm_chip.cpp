/* fm_chip.cpp - the lowest FM layer: register writes in both banks of the
 * OPL2/OPL3 with the delays the chip needs, chip detection with timer 1,
 * reset to a silent state, rhythm mode and close.
 *
 * Touches the FM chip's ports (at sb_base), the bus delay and, for
 * detection's wait, the clock only, and knows nothing of voices, patches
 * or MIDI.  WriteFM, WriteFM2 and FMReset (a song that starts over)
 * also run in the timer interrupt, so they lie in the timer's range
 * (irq_range.h): they touch the chip and the rhythm-mode flags only and
 * call nothing but the bus delay and the port services. */
#include "koru.h"
#include "hw_opl.h"
#include "../irq_range.h"

volatile INT percussiveMode = 0;
volatile INT currentBDContents = 0;
volatile UINT rhythmEntries = 0;

/* Operator register offsets of each two-operator voice; voices 9..17 are
 * the same channels in register bank 1. */
INT voiceModulator[18] = {
    0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12,
    0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12,
};
INT voiceCarrier[18] = {
    0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15,
    0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15,
};

/* Waits until the 100 Hz clock has advanced by `ticks`. */
static void Wait(UINT ticks)
{
    long start = _dos_clock();

    while ((unsigned long)(_dos_clock() - start) < ticks)
        ;
}

/* Address write, data write, each followed by the bus delay.  The OPL2
 * needs 23 us after the data byte before the next access, the OPL3 of the
 * Pro 2 and 16 much less: two more delays below type 4. */
IRQ_INLINE void fm_write(INT address_port, INT reg, INT value)
{
    outp((unsigned short)(address_port + OPL_ADDRESS), (unsigned char)(reg & 0xFF));
    tenmusec();
    outp((unsigned short)(address_port + OPL_DATA), (unsigned char)(value & 0xFF));
    tenmusec();
    if (sb_type < SB_PRO2) {
        tenmusec();
        tenmusec();
    }
}

IRQ_RANGE(timer) VOID WriteFM(INT reg, INT value)
{
    fm_write(sb_base, reg, value);
}

IRQ_RANGE(timer) VOID WriteFM2(INT reg, INT value)
{
    fm_write(sb_base + OPL_BANK1, reg, value);
}

INT DetectFM(VOID)
{
    INT status;

    WriteFM(FM_TIMER_CTL, FM_TIMERS_OFF);
    WriteFM(FM_TIMER_CTL, FM_FLAGS_RESET);
    status = inp((unsigned short)(sb_base + OPL_ADDRESS));
    if (status & FM_STATUS_MASK)
        return 0;

    /* Timer 1 counts 80 us steps from 0xFF: it runs out after 80 us; one
     * second is plenty. */
    WriteFM(FM_TIMER1, 0xFF);
    WriteFM(FM_TIMER_CTL, FM_T1_START);
    Wait(100);
    status = inp((unsigned short)(sb_base + OPL_ADDRESS));
    if ((status & FM_STATUS_MASK) != FM_STATUS_T1)
        return 0;

    WriteFM(FM_TIMER_CTL, FM_TIMERS_OFF);
    WriteFM(FM_TIMER_CTL, FM_FLAGS_RESET);
    return 1;
}

IRQ_RANGE(timer) VOID FMReset(INT unused)
{
    (void)unused;

    /* OPL3 mode first: until it is on, an OPL3 takes a register number
     * written at the bank-1 address port for bank 0 (all but 0x105), so
     * the bank-1 writes below would not reach bank 1. */
    if (sb_type > SB_SB) {
        WriteFM2(FM_OPL3_MODE, FM_OPL3_NEW);
        WriteFM2(FM_TIMER_CTL, 0x00);   /* all voices two-operator */
    }
    /* Every channel silent: operator 0x40+n at full attenuation and the
     * key-on bit cleared (0xDF keeps block 7, F-number bits 3). */
    for (INT n = 0; n < sb_voices && n < 18; n++) {
        if (n < 9) {
            WriteFM(FM_LEVEL + n, 0x3F);
            WriteFM(FM_KEY_BLOCK + n, FM_KEY_OFF_WORD);
        } else {
            WriteFM2(FM_LEVEL + (n - 9), 0x3F);
            WriteFM2(FM_KEY_BLOCK + (n - 9), FM_KEY_OFF_WORD);
        }
    }
    WriteFM(FM_TEST, FM_WAVE_SELECT);
    WriteFM(FM_TIMER_CTL, 0x00);
    WriteFM(FM_CSM_SPLIT, 0x00);
    WriteFM(FM_RHYTHM, 0x00);
    percussiveMode = 0;
}

VOID FMSetPercusiveMode(INT on)
{
    if (on) {
        WriteFM(FM_RHYTHM, FM_RHYTHM_ON);
        currentBDContents = FM_RHYTHM_ON;
        percussiveMode = 1;
        rhythmEntries = rhythmEntries + 1;
        /* Pitch of the channels the drums share, not keyed: channel 7
         * F-number 0x334 block 1, channel 8 F-number 0x2B4 block 3. */
        WriteFM(FM_FNUM_LOW + 7, 0x34);
        WriteFM(FM_KEY_BLOCK + 7, 0x07);
        WriteFM(FM_FNUM_LOW + 8, 0xB4);
        WriteFM(FM_KEY_BLOCK + 8, 0x0E);
    } else {
        WriteFM(FM_RHYTHM, FM_RHYTHM_OFF);
        percussiveMode = 0;
        currentBDContents = 0;
    }
}

VOID FMClose(VOID)
{
    FMReset(0);
    if (sb_type > SB_SB)
        WriteFM2(FM_OPL3_MODE, 0x00);
    WriteFM(FM_TEST, FM_WAVE_SELECT);
}
