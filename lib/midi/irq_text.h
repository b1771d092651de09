/* irq_text.h - placement of the code the timer interrupt runs.
 *
 * Everything the sequencer runs at interrupt time (the tick walk, the
 * handler, the event interpreter, the note and voice operations and the
 * drum trigger) is laid out as one stretch of code that MIDI_Play locks
 * against paging with a single Lock_Region call: it starts at
 * FMPlayNextTick and ends where the empty lock_end begins.
 *
 * The linker keeps input sections named .text.sorted.* together and in
 * name order, ahead of the rest of .text, so the stretch holds whatever
 * order the compiler emits functions in and across object files.  A user
 * section also keeps the compiler from splitting cold parts of a function
 * into .text.unlikely.  noipa keeps each function whole and in its own
 * place (no clones or split parts landing elsewhere); helpers of these
 * functions are always inlined into them. */
#ifndef KORU_IRQ_TEXT_H
#define KORU_IRQ_TEXT_H

#define IRQ_TEXT_FIRST __attribute__((section(".text.sorted.koru_irq.1"), noipa, used))
#define IRQ_TEXT       __attribute__((section(".text.sorted.koru_irq.2"), noipa, used))
#define IRQ_TEXT_END   __attribute__((section(".text.sorted.koru_irq.3"), noipa, used))
#define IRQ_INLINE     static inline __attribute__((always_inline))

#endif
