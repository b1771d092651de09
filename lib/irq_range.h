/* irq_range.h - placement of the code that runs at interrupt time.
 *
 * Each interrupt the library handles has its code laid out as one range,
 * which is locked against paging with a single Lock_Region call: from the
 * range's first function up to the start of its empty end marker.  The
 * card's interrupt (digital playback) and the timer's (the sequencer, with
 * the FM chip and voice operations and the bus delay it calls) each have
 * a range of their own.
 *
 *     IRQ_RANGE_FIRST(card)  VOID DSPISR(VOID) { ... }
 *     IRQ_RANGE_AT(card, 1)  VOID play_buffer(INT h) { ... }
 *     IRQ_RANGE_END(card)    VOID dig_lock_end(VOID) { }
 *
 * IRQ_RANGE(range) puts a function anywhere between the first function
 * and the end marker.  IRQ_RANGE_AT(range, n), n from 1 to 8, gives it a
 * fixed place instead, for a range whose functions lie in a stated order:
 * places come in the order of n, and IRQ_RANGE is place 5.  Functions of
 * one place lie in any order among themselves.
 *
 * Each place is an input section named .text.sorted.koru_irq_<range>.<n>;
 * the linker keeps such sections together and in name order, ahead of the
 * rest of .text, so a range holds whatever order the compiler emits
 * functions in, within and across object files.  A user section also
 * keeps the compiler from splitting cold parts of a function into
 * .text.unlikely.  noipa keeps each function whole and in its own place
 * (no clones or split parts landing elsewhere); helpers of these functions
 * are IRQ_INLINE, always inlined into them.
 *
 * Included by the library's own files only; it holds placement and
 * nothing else, so every layer of the library may use it. */
#ifndef KORU_IRQ_RANGE_H
#define KORU_IRQ_RANGE_H

#define IRQ_RANGE_AT(range, n) \
    __attribute__((section(".text.sorted.koru_irq_" #range "." #n), noipa, used))

#define IRQ_RANGE_FIRST(range) IRQ_RANGE_AT(range, 0)
#define IRQ_RANGE(range)       IRQ_RANGE_AT(range, 5)
#define IRQ_RANGE_END(range)   IRQ_RANGE_AT(range, 9)

#define IRQ_INLINE static inline __attribute__((always_inline))

#endif
