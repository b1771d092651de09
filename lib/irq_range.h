/* irq_range.h - placement of the code that runs at interrupt time.
 *
 * Each interrupt the library handles has its code laid out as one range,
 * which is locked against paging with a single Lock_Region call: from the
 * range's first function up to the start of its empty end marker.  The
 * card's interrupt (digital playback) and the timer's (the sequencer, with
 * the FM voice operations it calls) each have a range of their own.
 *
 *     IRQ_RANGE_FIRST(card) VOID DSPISR(VOID) { ... }
 *     IRQ_RANGE(card)       VOID fill_buffer(INT h) { ... }
 *     IRQ_RANGE_END(card)   VOID dig_lock_end(VOID) { }
 *
 * The linker keeps input sections named .text.sorted.* together and in
 * name order, ahead of the rest of .text, so a range holds whatever order
 * the compiler emits functions in, within and across object files; only
 * the first function and the end marker have a fixed place, the others
 * lie between them in any order.  A user section also keeps the compiler
 * from splitting cold parts of a function into .text.unlikely.  noipa
 * keeps each function whole and in its own place (no clones or split
 * parts landing elsewhere); helpers of these functions are IRQ_INLINE,
 * always inlined into them.
 *
 * Included by the library's own files only; it holds placement and
 * nothing else, so every layer of the library may use it. */
#ifndef KORU_IRQ_RANGE_H
#define KORU_IRQ_RANGE_H

#define IRQ_RANGE_PART(range, part) \
    __attribute__((section(".text.sorted.koru_irq_" #range "." #part), noipa, used))

#define IRQ_RANGE_FIRST(range) IRQ_RANGE_PART(range, 1)
#define IRQ_RANGE(range)       IRQ_RANGE_PART(range, 2)
#define IRQ_RANGE_END(range)   IRQ_RANGE_PART(range, 3)

#define IRQ_INLINE static inline __attribute__((always_inline))

#endif
