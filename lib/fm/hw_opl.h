/* hw_opl.h - the FM chip (OPL2, OPL3) as the library drives it: its ports,
 * relative to the chip's address port (sb_base), its registers and the
 * bits the library writes and reads.
 *
 * Names and values only: no code, no state.  Included by the library's
 * own files (chip access, voices, percussion), never by programs. */
#ifndef KORU_HW_OPL_H
#define KORU_HW_OPL_H

/* ---- Ports, relative to sb_base ---- */
#define OPL_ADDRESS      0x00   /* write: register number (bank 0); read: status */
#define OPL_DATA         0x01   /* write: that register's value */
#define OPL_BANK1        0x02   /* address port of bank 1 (the right chip of a dual OPL2) */

/* ---- Registers ---- */
#define FM_TEST          0x01   /* FM_WAVE_SELECT enables waveforms */
#define FM_TIMER1        0x02   /* timer 1 count, 80 us steps up from the value */
#define FM_TIMER_CTL     0x04   /* bank 0: timer control; bank 1: 4-operator connections */
#define FM_OPL3_MODE     0x05   /* bank 1: FM_OPL3_NEW enables the OPL3's features */
#define FM_CSM_SPLIT     0x08   /* CSM mode, keyboard split */
#define FM_RHYTHM        0xBD   /* tremolo and vibrato depth, rhythm mode and its key bits */

/* Operator registers: base plus the operator's offset (voiceModulator,
 * voiceCarrier). */
#define FM_OP_FLAGS      0x20   /* tremolo, vibrato, sustain, KSR, multiplier */
#define FM_LEVEL         0x40   /* key-scale level, attenuation (0x3F: silent) */
#define FM_ATTACK_DECAY  0x60
#define FM_SUSTAIN_REL   0x80   /* sustain level, release */
#define FM_WAVEFORM      0xE0

/* Channel registers: base plus the channel 0-8 of the bank. */
#define FM_FNUM_LOW      0xA0   /* F-number, low 8 bits */
#define FM_KEY_BLOCK     0xB0   /* key-on, block, F-number high 2 bits */
#define FM_FEEDBACK      0xC0   /* output (OPL3), feedback, connection */

/* ---- Values ---- */
#define FM_WAVE_SELECT   0x20   /* FM_TEST: waveform select enable */
#define FM_OPL3_NEW      0x01   /* FM_OPL3_MODE: OPL3 mode */
#define FM_KEY_ON        0x20   /* FM_KEY_BLOCK: key-on bit */
#define FM_KEY_OFF_WORD  0xDF   /* FM_KEY_BLOCK: key-on clear, block 7, F-number bits 3 */
#define FM_OUT_BOTH      0x30   /* FM_FEEDBACK: left and right outputs (OPL3) */
#define FM_TIMERS_OFF    0x60   /* FM_TIMER_CTL: mask and stop both timers */
#define FM_FLAGS_RESET   0x80   /* FM_TIMER_CTL: clear the timer flags and the IRQ bit */
#define FM_T1_START      0x21   /* FM_TIMER_CTL: start timer 1, timer 2 masked */
#define FM_STATUS_MASK   0xE0   /* status: IRQ, timer-1 and timer-2 flags */
#define FM_STATUS_T1     0xC0   /* status: IRQ and timer-1 flags only */
#define FM_RHYTHM_ON     0xE0   /* FM_RHYTHM: full depths, rhythm mode, no drum keyed */
#define FM_RHYTHM_OFF    0xC0   /* FM_RHYTHM: full depths, melodic mode */

#endif
