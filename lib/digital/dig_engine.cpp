/* dig_engine.cpp - the DMA playback engine: the double buffer in DOS
 * memory, the four-channel mixer, the start of a single-cycle block and
 * the card's end-of-block interrupt handler.
 *
 * The code that runs at interrupt time (DSPISR, play_buffer, the count of
 * a block's time against the free-running clock of pc_clock.h for
 * DSPlost, fill_buffer and its AVX2 run mixer) is the card's interrupt
 * range (irq_range.h),
 * laid out in that order and closed by the empty dig_lock_end: the range
 * from DSPISR to dig_lock_end is what DSPinit locks.
 * Those functions touch only volatile shared state and the sample and DMA
 * buffers, and call nothing but the port and interrupt-flag services. */
#include <string.h>

#include "koru.h"
#include "dig_engine.h"
#include "../irq_range.h"
#include "../card/hw_dsp.h"
#include "../card/hw_pc.h"
#include "../card/irq_lines.h"
#include "../card/pc_clock.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
/* The AVX2 mixer is compiled for that instruction set alone and chosen at
 * run time, once, when the engine is set up. */
#define DIG_AVX2 __attribute__((target("avx2")))
#endif

/* ---- State ---- */
BYTE *volatile sb_buf[2] = {NULL, NULL};
volatile INT sb_buflen[2] = {0, 0};
volatile INT sb_bufnum = 0;
volatile INT DSP_sound_playing = 0;
volatile CHANNEL sb_chan[4];
volatile INT mix_avx2 = 0;
volatile INT dsp_in_handler = 0;
IRQ_LINES dig_lines = {0, 0};
volatile UINT dsp_sample_clocks16 = 0;

/* Keeping up (dsp_keep_block): the clocks since the block now playing
 * started, as far as they were counted, the free-running clock when they
 * were, how long the block plays (clocks), whether it ended before the
 * refill that followed its start was done, and the breaks (DSPlost). */
static volatile UINT dspKeepSince = 0;
static volatile UINT dspKeepAt = 0;
static volatile UINT dspKeepClocks = 0;
static volatile INT dspKeepValid = 0;
static volatile INT dspLateRefill = 0;
static volatile unsigned long long dspLostClocks = 0;
static volatile UINT dspLostTimes = 0;

/* The refill in the handler counts the clock after every this many bytes:
 * each stretch far shorter than the clock's 54.9 ms on any 386 (about
 * 5,600 instructions for four channels: 2 ms on a 386SX-16; DOSBox must
 * run at 110 cycles a millisecond or more). */
#define DSP_KEEP_STRETCH 512

/* ---- Main-line helpers ---- */

/* The DMA buffer: 8 KB of DOS memory in two halves.  The 8237 cannot
 * carry a transfer across a 64 KB page, so each half must lie inside one
 * page.  When the block the host gives straddles a page inside a half, a
 * larger block is taken and the halves start at its first 4 KB boundary:
 * 64 KB pages are made of whole 4 KB blocks, so such halves never cross
 * one.  (DOS blocks are never released; the first one stays unused.) */
static int halves_in_page(UINT addr)
{
    UINT h;
    for (h = 0; h < 2; h++) {
        UINT first = addr + h * DSP_HALF_SIZE;
        UINT last = first + DSP_HALF_SIZE - 1;
        if ((first >> 16) != (last >> 16))
            return 0;
    }
    return 1;
}

/* Picks the widest mixer the processor (and the system's saving of its
 * registers) supports.  Main line only: the handler just reads the flag. */
VOID select_mixer(VOID)
{
#if defined(DIG_AVX2)
    mix_avx2 = __builtin_cpu_supports("avx2") ? 1 : 0;
#else
    mix_avx2 = 0;
#endif
}

INT init_DSP_buffers(VOID)
{
    UINT addr;
    select_mixer();
    addr = D32DosMemAlloc(DSP_BUF_SIZE);
    if (addr == 0)
        return 0;
    if (!halves_in_page(addr)) {
        /* Paragraph-aligned: at most 4080 bytes to the next 4 KB boundary. */
        addr = D32DosMemAlloc(DSP_BUF_SIZE + DSP_HALF_SIZE - 16);
        if (addr == 0)
            return 0;
        addr = (addr + DSP_HALF_SIZE - 1) & ~(UINT)(DSP_HALF_SIZE - 1);
    }
    sb_buf[0] = (BYTE *)(unsigned long)addr;
    sb_buf[1] = (BYTE *)(unsigned long)(addr + DSP_HALF_SIZE);
    memset((BYTE *)(unsigned long)addr, 128, DSP_BUF_SIZE);
    return 1;
}

VOID set_sample_rate(UINT rate)
{
    BYTE tc = (BYTE)(256 - 1000000u / rate);

    DSP_Cmd(DSP_TIME_CONSTANT);
    DSP_Cmd(tc);
    /* The DSP's sample period is 256 - tc microseconds. */
    dsp_sample_clocks16 = (UINT)(256 - tc) * PC_CLOCK_PER_US_16;
}

UINT DSPlost(UINT *breaks)
{
    unsigned long long lost;

    _disable();
    lost = dspLostClocks;
    if (breaks != NULL)
        *breaks = dspLostTimes;
    _enable();
    return pc_clock_ms(lost);
}

VOID set_voice(INT on)
{
    DSP_Cmd(on ? DSP_SPEAKER_ON : DSP_SPEAKER_OFF);
}

/* ---- Interrupt-time code ---- */

/* The clocks since the last count added to dspKeepSince: interrupts
 * disabled, inside DSPISR. */
IRQ_INLINE void dsp_keep_time(void)
{
    UINT now = pc_clock_now();

    dspKeepSince = dspKeepSince + ((now - dspKeepAt) & 0xFFFFU);
    dspKeepAt = now;
}

/* End of every DSP block: start the other half at once, then mix the
 * next block into the half that has just been played.
 *
 * On IRQ 7 or 15 the 8259 also enters here for a spurious interrupt (a
 * request withdrawn before the acknowledge, irq_lines.h), which must
 * neither touch the card nor end an interrupt.  The in-service bit tells
 * it; and while this handler runs (the block start enables interrupts)
 * the card's own interrupt is in service and cannot come again, so an
 * entry meanwhile is a spurious one too, even though bit 7 is set. */
IRQ_RANGE_FIRST(card) VOID DSPISR(VOID)
{
    INT k;
    if (dsp_in_handler || irq_spurious(sb_irq)) {
        irq_end_spurious(sb_irq);
        return;
    }
    dsp_in_handler = 1;
    k = sb_bufnum;
    inp((unsigned short)(sb_dsp + DSP_READ_STATUS));   /* acknowledge the DSP */
    play_buffer(1 - k);
    _disable();
    dsp_keep_block(1);
    fill_buffer(k);
    /* The block started above has ended already when its IRQ is
     * requested again: its refill came too late, and the card waits
     * for the next start (dsp_keep_block). */
    if (DSP_sound_playing && dspKeepValid)
        dspLateRefill = irq_requested(sb_irq);   /* the refill counted its time to its end */
    dsp_in_handler = 0;
    if (sb_irq > 7)
        outp(PIC2_CMD, PIC_EOI);
    outp(PIC1_CMD, PIC_EOI);
    _enable();
}

/* One byte to the DSP's write port, after waiting for its write buffer
 * (status bit 7 clear).  The wait is bounded so that a DSP that died
 * cannot hang the machine inside the interrupt handler: 0 when it never
 * became ready. */
IRQ_INLINE int dsp_put(BYTE value)
{
    unsigned short port = (unsigned short)(sb_dsp + DSP_WRITE);
    INT polls;
    for (polls = 0; polls < DSP_WRITE_POLLS; polls++) {
        if ((inp(port) & DSP_STATUS_BIT) == 0) {
            outp(port, value);
            return 1;
        }
    }
    return 0;
}

/* Starts the single-cycle transfer of one half, or records that playback
 * has ended when the half is empty. */
IRQ_RANGE_AT(card, 1) VOID play_buffer(INT h)
{
    UINT addr, count;
    INT dma = sb_dma;
    if (sb_buflen[h] == 0) {
        DSP_sound_playing = 0;
        return;
    }
    _disable();
    sb_buflen[h] = sb_buflen[h] - 1;   /* the 8237 and the DSP take count - 1 */
    count = (UINT)sb_buflen[h];
    /* Open the card's IRQ at the 8259s (IRQ 2: IRQ 9 as well). */
    irq_lines_open(sb_irq, &dig_lines);
    /* 8237: mask the channel, clear the flip-flop, single-cycle read mode. */
    outp(DMA_SINGLE_MASK, (unsigned char)(dma | DMA_MASK_ON));
    outp(DMA_CLEAR_FLIPFLOP, 0x00);
    outp(DMA_MODE, (unsigned char)(dma | DMA_MODE_SINGLE_READ));
    sb_bufnum = h;
    addr = (UINT)(unsigned long)sb_buf[h];
    outp((unsigned short)dma_page_ports[dma], (unsigned char)(addr >> 16));
    outp((unsigned short)DMA_ADDRESS(dma), (unsigned char)addr);
    outp((unsigned short)DMA_ADDRESS(dma), (unsigned char)(addr >> 8));
    outp((unsigned short)DMA_COUNT(dma), (unsigned char)count);
    outp((unsigned short)DMA_COUNT(dma), (unsigned char)(count >> 8));
    outp(DMA_SINGLE_MASK, (unsigned char)dma);   /* unmask the channel */
    /* Playing from here on: a short block can end, and its interrupt come,
     * as soon as the DSP has its last command byte, before this function
     * would get to say so afterwards. */
    DSP_sound_playing = 1;
    _enable();

    if (!dsp_put(DSP_DMA8_OUT) || !dsp_put((BYTE)count) || !dsp_put((BYTE)(count >> 8))) {
        /* The DSP takes no more bytes: no block will end, so no interrupt
         * will come.  Give the block up and leave the engine idle; the
         * next DSPplay starts afresh. */
        outp(DMA_SINGLE_MASK, (unsigned char)(dma | DMA_MASK_ON));
        DSP_sound_playing = 0;
    }
}

/* Called with interrupts disabled right after play_buffer, by DSPISR
 * (`chained`: the block follows the one whose end it serves) and by a
 * fresh start.  When the refill after the last start came too late
 * (DSPISR), the card fell silent from the end of that block until this
 * start: the time since the last start, less the block's length, is a
 * break.  That time is counted in stretches shorter than the clock's
 * 54.9 ms (pc_clock.h): the refill's, and from its end to this start,
 * which follows at once (the block's interrupt was waiting). */
IRQ_RANGE_AT(card, 1) VOID dsp_keep_block(INT chained)
{
    LONG silent;

    if (DSP_sound_playing == 0) {
        dspKeepValid = 0;
        dspLateRefill = 0;
        return;
    }
    dsp_keep_time();
    if (chained && dspKeepValid && dspLateRefill) {
        silent = (LONG)(dspKeepSince - dspKeepClocks);
        if (silent > 0) {
            dspLostTimes = dspLostTimes + 1;
            dspLostClocks = dspLostClocks + (unsigned long long)silent;
        }
    }
    dspLateRefill = 0;
    dspKeepSince = 0;
    dspKeepClocks = (UINT)(((unsigned long long)(UINT)(sb_buflen[sb_bufnum] + 1) * dsp_sample_clocks16) >> 16);
    dspKeepValid = 1;
}

/* The mix's saturation in one look-up: for the sum s of k samples,
 * mix_clip[384 + s - 128 * (k - 1)] is 128 + sum(sample - 128), that is
 * s - 128 * (k - 1), held to 0..255 (s of four samples is at most 1020). */
#define CLIP_ZERO16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
#define CLIP_FULL16 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255
#define CLIP_ZERO64 CLIP_ZERO16, CLIP_ZERO16, CLIP_ZERO16, CLIP_ZERO16
#define CLIP_FULL64 CLIP_FULL16, CLIP_FULL16, CLIP_FULL16, CLIP_FULL16
#define CLIP_RAMP16(n) n, n + 1, n + 2, n + 3, n + 4, n + 5, n + 6, n + 7, n + 8, n + 9, \
    n + 10, n + 11, n + 12, n + 13, n + 14, n + 15
#define CLIP_RAMP64(n) CLIP_RAMP16(n), CLIP_RAMP16(n + 16), CLIP_RAMP16(n + 32), CLIP_RAMP16(n + 48)
static const BYTE mix_clip[1024] = {
    CLIP_ZERO64, CLIP_ZERO64, CLIP_ZERO64, CLIP_ZERO64, CLIP_ZERO64, CLIP_ZERO64,
    CLIP_RAMP64(0), CLIP_RAMP64(64), CLIP_RAMP64(128), CLIP_RAMP64(192),
    CLIP_FULL64, CLIP_FULL64, CLIP_FULL64, CLIP_FULL64, CLIP_FULL64, CLIP_FULL64,
};

/* Mixes positions i to count - 1 of k channels one at a time, in plain
 * 32-bit code: all of a run on a processor without SSE2 (the i386 builds),
 * the last positions of a run otherwise.  Each source is addressed from
 * the output position (one pointer moves, the distances stay in
 * registers), and a position costs its loads, k - 1 additions, one
 * look-up and one store.  The stores are volatile so that the compiler
 * makes no library call (memset, memcpy) of a silent or single stretch. */
IRQ_INLINE void
mix_tail(BYTE *out, const BYTE *p0, const BYTE *p1, const BYTE *p2, const BYTE *p3,
         int k, UINT i, UINT count)
{
    BYTE *o = out + i;
    BYTE *end = out + count;
    const long d0 = k > 0 ? p0 - out : 0, d1 = k > 1 ? p1 - out : 0;
    const long d2 = k > 2 ? p2 - out : 0, d3 = k > 3 ? p3 - out : 0;

    if (o >= end)
        return;
    if (k == 0) {
        do
            *(volatile BYTE *)o = 128;
        while (++o != end);
        return;
    }
    if (k == 1) {
        do
            *(volatile BYTE *)o = o[d0];
        while (++o != end);
        return;
    }
#pragma GCC unroll 2
    do {
        UINT sum = o[d0];
        if (k > 1) sum += o[d1];
        if (k > 2) sum += o[d2];
        if (k > 3) sum += o[d3];
        *(volatile BYTE *)o = mix_clip[384 - 128 * (k - 1) + sum];
    } while (++o != end);
}

/* Mixes positions i to count - 1 of k channels: out = 128 + sum(sample -
 * 128), saturated once to 0..255.  With k constant at each call site below
 * the compiler drops the unused channels. */
IRQ_INLINE void
mix_run(BYTE *out, const BYTE *p0, const BYTE *p1, const BYTE *p2, const BYTE *p3,
        int k, UINT i, UINT count)
{
#if defined(__SSE2__)
    const int bias = 128 * (k - 1);
    const __m128i vbias = _mm_set1_epi16((short)bias);
    if (k == 0) {
        const __m128i silence = _mm_set1_epi8((char)128);
        for (; i + 16 <= count; i += 16)
            _mm_storeu_si128((__m128i *)(out + i), silence);
    } else {
        /* Each 16-bit lane holds two positions: the even one in its low
         * byte, the odd one in its high byte.  They are summed apart (mask
         * and shift, no byte shuffles), clamped, and put back together. */
        const __m128i low = _mm_set1_epi16(0x00FF);
        const __m128i top = _mm_set1_epi16(255);
        for (; i + 16 <= count; i += 16) {
            __m128i a = _mm_loadu_si128((const __m128i *)(p0 + i));
            __m128i even = _mm_and_si128(a, low);
            __m128i odd = _mm_srli_epi16(a, 8);
            if (k > 1) {
                __m128i b = _mm_loadu_si128((const __m128i *)(p1 + i));
                even = _mm_add_epi16(even, _mm_and_si128(b, low));
                odd = _mm_add_epi16(odd, _mm_srli_epi16(b, 8));
            }
            if (k > 2) {
                __m128i b = _mm_loadu_si128((const __m128i *)(p2 + i));
                even = _mm_add_epi16(even, _mm_and_si128(b, low));
                odd = _mm_add_epi16(odd, _mm_srli_epi16(b, 8));
            }
            if (k > 3) {
                __m128i b = _mm_loadu_si128((const __m128i *)(p3 + i));
                even = _mm_add_epi16(even, _mm_and_si128(b, low));
                odd = _mm_add_epi16(odd, _mm_srli_epi16(b, 8));
            }
            /* Saturate once: the unsigned saturating subtraction of the
             * bias stops at 0, the minimum at 255. */
            even = _mm_min_epi16(_mm_subs_epu16(even, vbias), top);
            odd = _mm_min_epi16(_mm_subs_epu16(odd, vbias), top);
            _mm_storeu_si128((__m128i *)(out + i), _mm_or_si128(even, _mm_slli_epi16(odd, 8)));
        }
    }
#endif
    mix_tail(out, p0, p1, p2, p3, k, i, count);
}

/* Mixes the four channels into one half and sets its transfer count to
 * the longest channel's length (at most a half).  Every position of the
 * half is written; positions after the end of every channel are silence.
 * The half is mixed in runs between the points where channels end, each
 * run over the channels still active in it. */
IRQ_RANGE_AT(card, 2) VOID fill_buffer(INT h)
{
    BYTE *out = sb_buf[h];
    const BYTE *src[4];
    UINT take[4];
    UINT longest = 0;
    UINT pos = 0;
    INT c;
    const INT keep = dsp_in_handler && dspKeepValid;

    for (c = 0; c < 4; c++) {
        UINT len = (UINT)sb_chan[c].length;
        take[c] = len > DSP_HALF_SIZE ? DSP_HALF_SIZE : len;
        src[c] = sb_chan[c].data;
        if (len > longest)
            longest = len;
    }
    sb_buflen[h] = (INT)(longest > DSP_HALF_SIZE ? DSP_HALF_SIZE : longest);

    while (pos < DSP_HALF_SIZE) {
        /* In the handler, runs end at every DSP_KEEP_STRETCH bytes, where
         * the refill's time is counted (dsp_keep_block). */
        UINT end = keep ? (pos | (DSP_KEEP_STRETCH - 1)) + 1 : DSP_HALF_SIZE;
        const BYTE *p[4] = {NULL, NULL, NULL, NULL};
        int k = 0;
        for (c = 0; c < 4; c++) {
            if (take[c] > pos) {
                p[k++] = src[c] + pos;
                if (take[c] < end)
                    end = take[c];
            }
        }
#if defined(DIG_AVX2)
        if (mix_avx2)
            mix_run_avx2(out + pos, p, k, end - pos);
        else
#endif
        switch (k) {
        case 0: mix_run(out + pos, p[0], p[1], p[2], p[3], 0, 0, end - pos); break;
        case 1: mix_run(out + pos, p[0], p[1], p[2], p[3], 1, 0, end - pos); break;
        case 2: mix_run(out + pos, p[0], p[1], p[2], p[3], 2, 0, end - pos); break;
        case 3: mix_run(out + pos, p[0], p[1], p[2], p[3], 3, 0, end - pos); break;
        default: mix_run(out + pos, p[0], p[1], p[2], p[3], 4, 0, end - pos); break;
        }
        pos = end;
        if (keep && (pos & (DSP_KEEP_STRETCH - 1)) == 0)
            dsp_keep_time();
    }

    for (c = 0; c < 4; c++) {
        if (take[c] != 0) {
            sb_chan[c].data = sb_chan[c].data + take[c];
            sb_chan[c].length = (LONG)((UINT)sb_chan[c].length - take[c]);
        }
    }
}

#if defined(DIG_AVX2)
/* The run mixer of mix_run, 32 positions at a time; the last positions of
 * a run that fill no 32 go through mix_run. */
IRQ_INLINE DIG_AVX2 void
mix_run_wide(BYTE *out, const BYTE *p0, const BYTE *p1, const BYTE *p2, const BYTE *p3,
             int k, UINT count)
{
    UINT i = 0;
    if (k == 0) {
        const __m256i silence = _mm256_set1_epi8((char)128);
        for (; i + 32 <= count; i += 32)
            _mm256_storeu_si256((__m256i *)(out + i), silence);
    } else {
        /* Even positions in the low bytes of the 16-bit lanes, odd ones in
         * the high bytes, summed apart, clamped once, put back together. */
        const __m256i vbias = _mm256_set1_epi16((short)(128 * (k - 1)));
        const __m256i low = _mm256_set1_epi16(0x00FF);
        const __m256i top = _mm256_set1_epi16(255);
        for (; i + 32 <= count; i += 32) {
            __m256i a = _mm256_loadu_si256((const __m256i *)(p0 + i));
            __m256i even = _mm256_and_si256(a, low);
            __m256i odd = _mm256_srli_epi16(a, 8);
            if (k > 1) {
                __m256i b = _mm256_loadu_si256((const __m256i *)(p1 + i));
                even = _mm256_add_epi16(even, _mm256_and_si256(b, low));
                odd = _mm256_add_epi16(odd, _mm256_srli_epi16(b, 8));
            }
            if (k > 2) {
                __m256i b = _mm256_loadu_si256((const __m256i *)(p2 + i));
                even = _mm256_add_epi16(even, _mm256_and_si256(b, low));
                odd = _mm256_add_epi16(odd, _mm256_srli_epi16(b, 8));
            }
            if (k > 3) {
                __m256i b = _mm256_loadu_si256((const __m256i *)(p3 + i));
                even = _mm256_add_epi16(even, _mm256_and_si256(b, low));
                odd = _mm256_add_epi16(odd, _mm256_srli_epi16(b, 8));
            }
            even = _mm256_min_epi16(_mm256_subs_epu16(even, vbias), top);
            odd = _mm256_min_epi16(_mm256_subs_epu16(odd, vbias), top);
            _mm256_storeu_si256((__m256i *)(out + i),
                                _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
        }
    }
    mix_run(out, p0, p1, p2, p3, k, i, count);
}

/* One run of fill_buffer with k active channels, on a processor with
 * AVX2 (select_mixer). */
IRQ_RANGE_AT(card, 3) DIG_AVX2 VOID mix_run_avx2(BYTE *out, const BYTE *const p[4], INT k, UINT count)
{
    switch (k) {
    case 0: mix_run_wide(out, p[0], p[1], p[2], p[3], 0, count); break;
    case 1: mix_run_wide(out, p[0], p[1], p[2], p[3], 1, count); break;
    case 2: mix_run_wide(out, p[0], p[1], p[2], p[3], 2, count); break;
    case 3: mix_run_wide(out, p[0], p[1], p[2], p[3], 3, count); break;
    default: mix_run_wide(out, p[0], p[1], p[2], p[3], 4, count); break;
    }
}
#endif

/* Marks the end of the interrupt-time code. */
IRQ_RANGE_END(card) VOID dig_lock_end(VOID)
{
}
