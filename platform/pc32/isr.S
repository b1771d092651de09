/* isr.S - the 256 interrupt entry stubs of the 32-bit PC platforms and
 * the frame they build (shared by the bare-metal kernel and the DOS
 * extender).
 *
 * Every vector enters the same frame builder: the stub pushes its vector
 * number, then isr_common saves the general registers and the segment
 * registers (no FPU state: nothing of the platform, the library or the
 * programs uses floating point), loads the flat data segment (selector
 * 0x10 on both platforms), clears the direction flag and calls
 * isr_dispatch(frame) (interrupts.cpp).  The CPU's error code
 * (exceptions 8, 10-14 and 17) is not popped: those exceptions end the
 * program, they never return. */

#define DATA_SEL  0x10

        .section .text
/* isr_common: the stack holds the vector number, then what the CPU
 * pushed (an error code for some exceptions, EIP, CS, EFLAGS). */
isr_common:
        pushal
        pushl %ds
        pushl %es
        pushl %fs
        pushl %gs
        movw $DATA_SEL, %ax
        movw %ax, %ds
        movw %ax, %es
        cld
        pushl %esp                      /* the frame */
        call isr_dispatch
        addl $4, %esp
        popl %gs
        popl %fs
        popl %es
        popl %ds
        popal
        addl $4, %esp                   /* the vector number */
        iret

        .macro stub n
        .align 8
isr_stub_\n:
        pushl $\n
        jmp isr_common
        .endm

/* each m, from, to: the macro m for every number from..to.  The four
 * ranges keep the recursion within the assembler's nesting limit. */
        .altmacro
        .macro each m, from, to
        \m %(\from)
        .if \to-\from
        each \m, %(\from+1), \to
        .endif
        .endm
        .macro each_vector m
        each \m, 0, 63
        each \m, 64, 127
        each \m, 128, 191
        each \m, 192, 255
        .endm

        each_vector stub

        .macro stub_addr n
        .long isr_stub_\n
        .endm

        .section .rodata
        .align 4
        .globl isr_stub_table
isr_stub_table:
        each_vector stub_addr

        .section .note.GNU-stack, "", @progbits
