/* boot.S - the kernel's entry from a multiboot loader, its flat GDT, and
 * the 256 interrupt entry stubs.
 *
 * Every vector enters the same frame builder: the stub pushes its vector
 * number, then isr_common saves the general registers, the segment
 * registers and the x87 state, loads the kernel's data segment, clears
 * the direction flag and calls isr_dispatch(frame).  The CPU's error code
 * (exceptions 8, 10-14 and 17) is not popped: those exceptions stop the
 * machine, they never return. */

#define MB_MAGIC  0x1BADB002
#define MB_FLAGS  0x00000003   /* page-aligned modules, memory info */

#define CODE_SEL  0x08
#define DATA_SEL  0x10

        .section .multiboot, "a"
        .align 4
        .long MB_MAGIC
        .long MB_FLAGS
        .long -(MB_MAGIC + MB_FLAGS)

        .section .bss
        .align 16
stack_bottom:
        .skip 65536
        .globl stack_top
stack_top:

        .section .data
        .align 8
gdt:
        .quad 0                         /* null */
        .quad 0x00CF9A000000FFFF        /* 0x08: code, base 0, 4 GB, 32-bit */
        .quad 0x00CF92000000FFFF        /* 0x10: data, base 0, 4 GB */
gdt_end:
gdt_ptr:
        .word gdt_end - gdt - 1
        .long gdt

        .section .text
        .globl _start
_start:
        cli
        movl $stack_top, %esp
        lgdt gdt_ptr
        ljmp $CODE_SEL, $1f
1:      movw $DATA_SEL, %cx
        movw %cx, %ds
        movw %cx, %es
        movw %cx, %fs
        movw %cx, %gs
        movw %cx, %ss
        pushl $0                        /* no return address frame */
        movl %esp, %ebp
        pushl %ebx                      /* multiboot information */
        pushl %eax                      /* loader's magic */
        call kernel_main
2:      cli
        hlt
        jmp 2b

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
        subl $108, %esp                 /* x87 state: handlers may use it */
        fnsave (%esp)
        leal 108(%esp), %eax
        pushl %eax
        call isr_dispatch
        addl $4, %esp
        frstor (%esp)
        addl $108, %esp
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
