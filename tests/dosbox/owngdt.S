# owngdt.S - OWNGDT.COM, a resident DOS program that loads a GDT of its
# own on every DOS call (INT 21h), as real-mode code that moves memory
# through protected mode does (the BIOS's block move, INT 15h AH=87h,
# used by RAM disks and caches without XMS): its entry 08h is a 16-bit
# data segment.  A program that switches to protected mode after a DOS
# call without loading its own GDT again meets that one.  It chains to
# DOS's handler and stays resident (status 0).
        .code16
        .text
        .globl _start
_start:
        jmp     install

        .balign 8
own_gdt:
        .quad   0
        .quad   0x000092000000FFFF    # 08h: data, 16-bit, 64 KB at 0
own_gdtr:
        .word   15
        .long   0                     # own_gdt's linear address
old_int21:
        .long   0

new_int21:
        lgdtl   %cs:own_gdtr
        ljmp    *%cs:old_int21

install:
        movw    %cs, %ax
        movzwl  %ax, %eax
        shll    $4, %eax
        addl    $own_gdt, %eax
        movl    %eax, own_gdtr + 2
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old_int21
        movw    %es, old_int21 + 2
        movw    $0x2521, %ax
        movw    $new_int21, %dx
        int     $0x21
        movw    $(install - _start + 0x100 + 15) / 16, %dx
        movw    $0x3100, %ax
        int     $0x21
