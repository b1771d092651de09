/* koru_card.h - see koru.h.
 * The sound card layer: card state shared by the whole library, the DSP
 * port protocol, card detection and the card report, DOS memory and page
 * locking. */
#ifndef KORU_CARD_H
#define KORU_CARD_H

#include <stdio.h>
#include "portable.h"
#include "koru_records.h"
#include "dos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Card type codes (sb_type) ---- */
#define SB_NOCARD   0   /* nothing found */
#define SB_ADLIB    1   /* FM chip only */
#define SB_SB       2   /* plain Sound Blaster */
#define SB_PRO      3   /* Sound Blaster Pro */
#define SB_PRO2     4   /* Sound Blaster Pro 2 */
#define SB_16       5   /* Sound Blaster 16 */

/* ---- Library texts ---- */
extern const CHAR *CopyRightStr;   /* copyright line, ends in a newline */
extern const CHAR *VersionStr;     /* "KORU Version 2.00\n" */

/* Printable name of each card type code, indexed by sb_type. */
extern const CHAR *cardtypes[6];

/* Candidate Sound Blaster base ports, in probing order; 0 ends the list. */
extern INT sb_ports[8];
/* Candidate AdLib ports; 0 ends the list. */
extern INT adlib_ports[2];

/* 8237 page-register port of DMA channels 0, 1, 2 and 3. */
extern const INT dma_page_ports[4];

/* ---- Card state (written by detection, read everywhere) ---- */
extern INT CardTested;    /* 1 once detection has found a card */
extern INT CardInitFM;    /* never set; stays 0 */
extern INT CardInitDSP;   /* 1 once the playback engine is installed */
extern INT sb_base;       /* FM address port; mixer at +4/+5 (0x388) */
extern INT sb_data;       /* FM data port, sb_base + 1 (0x389) */
extern INT sb_dsp;        /* DSP base port (0x220) */
extern INT sb_type;       /* card type code (1) */
extern INT sb_irq;        /* IRQ line, 0 when none answered (7) */
extern INT sb_dma;        /* 8-bit DMA channel, 255 when none answered (1) */
extern INT sb_vec;        /* interrupt vector serving sb_irq (8) */
extern INT sb_pic;        /* 8259 mask port serving sb_irq (0x21) */
extern INT sb_minor;      /* DSP minor version (0) */
extern INT sb_major;      /* DSP major version (0) */
extern INT sb_voices;     /* FM voices: 9 or 18 (0 until detection) */
extern INT snderrno;      /* library error number; stays 0 */

/* freqTable, the frequency word of each MIDI note, is declared with the
 * FM voice tables (koru_voice.h), not here. */

/* Handler replaced while a detection test runs; null ({0,0}) otherwise. */
extern far_handler_t oldDSPHandler;

/* ---- DSP port protocol ---- */
VOID tenmusec(VOID);      /* ~10 us: 16 reads of port 0x80 */
INT  ResetDSP(VOID);      /* 1 when the DSP answered the reset with 0xAA */
INT  DSP_Cmd(BYTE value); /* 1 when written, 0 when the DSP stayed busy */
VOID DSP_Cmd2(BYTE value);/* same wait and write, no result */

/* ---- Detection and report ---- */
INT  SndCardType(VOID);   /* card type code, 0 when nothing found */
VOID PrintSB(FILE *stream);

/* ---- Protected-mode memory and locking (DPMI) ---- */
UINT D32DosMemAlloc(UINT size);            /* linear address or 0 */
INT  Lock_Region(UINT address, UINT size);   /* 1 ok, 0 failed */
INT  Unlock_Region(UINT address, UINT size); /* 1 ok, 0 failed */

#ifdef __cplusplus
}
#endif

#endif
