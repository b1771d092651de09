# usebases.S - USEBASES.COM, a resident DOS program that takes one vector
# of each eight the DOS extender could move the master 8259 to (51h, 59h,
# 79h, F1h and F9h onto an IRET of its own, so that no eight of them are
# alike any more): the next program's extender leaves the master on
# vectors 08h-0Fh, where the CPU's exceptions are too.  It stays resident
# (status 0).
        .code16
        .text
        .globl _start
_start:
        jmp     install

iret_here:
        iret

install:
        movw    $bases, %si
1:      lodsb
        testb   %al, %al
        jz      2f
        movb    $0x25, %ah
        movw    $iret_here, %dx
        int     $0x21
        jmp     1b
2:      movw    $(install - _start + 0x100 + 15) / 16, %dx
        movw    $0x3100, %ax
        int     $0x21

bases:  .byte   0x51, 0x59, 0x79, 0xf1, 0xf9, 0
