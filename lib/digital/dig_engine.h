/* dig_engine.h - the digital playback module's own state and helpers,
 * shared by its files (engine, control) and by its tests and benchmark.
 * Private to lib/digital: programs use koru_digital.h only. */
#ifndef KORU_DIG_ENGINE_H
#define KORU_DIG_ENGINE_H

#include "portable.h"
#include "koru_records.h"
#include "dos.h"
#include "../card/irq_lines.h"

#define DSP_HALF_SIZE 4096                 /* bytes in one half */
#define DSP_BUF_SIZE  (2 * DSP_HALF_SIZE)  /* the DMA double buffer */

/* One mixing channel.  Active while length is not 0. */
typedef struct {
    BYTE *data;   /* next sample to mix */
    LONG  length; /* samples left; stored last when a channel is loaded */
    UINT  rate;   /* the sound's own rate, recorded only */
} CHANNEL;

/* ---- State shared by the main line and the interrupt handler ---- */
extern BYTE *volatile sb_buf[2];          /* half 0 and half 1 (DOS memory) */
extern volatile INT   sb_buflen[2];       /* bytes to transfer, 0 = empty */
extern volatile INT   sb_bufnum;          /* half most recently started */
extern volatile INT   DSP_sound_playing;  /* 1 while a block plays */
extern volatile CHANNEL sb_chan[4];       /* the mixing channels */
extern volatile INT   mix_avx2;           /* 1: fill_buffer mixes with AVX2 */
extern volatile INT   dsp_in_handler;     /* 1 while DSPISR serves a block's end */
/* Clocks of the 8254 (pc_clock.h) one sample lasts at the DSP's rate, in
 * 16.16 fixed point (set_sample_rate). */
extern volatile UINT  dsp_sample_clocks16;
/* The 8259 mask bits the engine opened for the card's IRQ (see
 * card/irq_lines.h); RemoveDSPISR masks them again. */
extern IRQ_LINES      dig_lines;

/* Saved vectors of the installed engine. */
extern far_handler_t oldDSPHandler2;      /* vector sb_vec before install */
extern far_handler_t oldDSPHandler3;      /* vector 0x18 (IRQs 8-15) */
extern WORD old_rm_seg, old_rm_off;       /* real-mode vector sb_vec */

/* ---- Engine ---- */
INT  init_DSP_buffers(VOID);
VOID set_sample_rate(UINT rate);
VOID set_voice(INT on);
VOID select_mixer(VOID);   /* sets mix_avx2 from the processor's features */

/* Interrupt-time code: the card's interrupt range (irq_range.h), laid
 * out in this order from DSPISR up to dig_lock_end, which is what gets
 * locked. */
VOID DSPISR(VOID);
VOID play_buffer(INT half);
VOID dsp_keep_block(INT chained);
VOID fill_buffer(INT half);
#if defined(__x86_64__) || defined(__i386__)
VOID mix_run_avx2(BYTE *out, const BYTE *const p[4], INT k, UINT count);
#endif
VOID dig_lock_end(VOID);

/* ---- Control ---- */
VOID RemoveDSPISR(VOID);

/* Polls of the DSP's write-buffer status that play_buffer makes before it
 * gives up on a DSP that never takes a byte. */
#define DSP_WRITE_POLLS 100000

#endif
