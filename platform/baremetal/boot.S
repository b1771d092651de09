/* boot.S - the kernel's entry from a multiboot loader and its flat GDT
 * (the layout platform/pc32/ expects: code 0x08, data 0x10).  The
 * interrupt entry stubs are platform/pc32/isr.S. */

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

        .section .note.GNU-stack, "", @progbits
