/* card_state.cpp - the card state shared by the whole library: the card
 * globals with their start values, the card type names, the port lists
 * that detection probes, and the library's texts.
 *
 * Data only: no code, no port access.  Detection (detect.cpp) is what
 * changes the card globals. */
#include "koru.h"
#include "hw_pc.h"

/* The notice stands alone as a line, and completes the player's banner
 * "KORU Routines %s" as one: "KORU Routines Copyright (c) 2026 ...". */
const CHAR *CopyRightStr = "Copyright (c) 2026 the KORU developers.\n";
const CHAR *VersionStr = "KORU Version 2.00\n";

/* Printable name of each card type code 0..5. */
const CHAR *cardtypes[6] = {
    "No Card",
    "Adlib",
    "SoundBlaster",
    "SoundBlaster Pro",
    "SoundBlaster Pro2",
    "SoundBlaster 16",
};

/* Sound Blaster base ports, probed in this order; 0 ends the list. */
INT sb_ports[8] = { 0x220, 0x240, 0x210, 0x230, 0x250, 0x260, 0x280, 0 };
/* AdLib-compatible FM ports; 0 ends the list. */
INT adlib_ports[2] = { 0x388, 0 };

INT CardTested = 0;
INT CardInitFM = 0;
INT CardInitDSP = 0;

/* Until detection runs the library assumes an AdLib at 0x388 and the
 * usual Sound Blaster defaults (DSP 0x220, IRQ 7 on vector 8 - the value
 * carried since the first version, not 0x0F - DMA 1). */
INT sb_base = 0x388;
INT sb_data = 0x389;
INT sb_dsp  = 0x220;
INT sb_type = 1;
INT sb_irq  = 7;
INT sb_dma  = 1;
INT sb_vec  = 8;
INT sb_pic  = PIC1_IMR;

far_handler_t oldDSPHandler = { 0, 0 };

INT snderrno = 0;

INT sb_minor;
INT sb_major;
INT sb_voices;
