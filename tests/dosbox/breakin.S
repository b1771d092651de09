# breakin.S - BREAKIN.COM, a resident DOS program that breaks into the
# next program the way the keyboard does:
#
#   BREAKIN B TICKS   Ctrl-Break: TICKS BIOS ticks (18.2 a second) after
#                     it is started, from the BIOS's timer tick (INT 1Ch),
#                     it sets the BIOS's break flag and calls INT 1Bh, as
#                     the BIOS's keyboard handler does for Ctrl-Break
#   BREAKIN C TICKS   Ctrl-C: the same moment, INT 23h, as DOS calls it
#                     when it finds a Ctrl-C
#   BREAKIN W TICKS   waits TICKS BIOS ticks and ends, resident or not:
#                     a known stretch of the machine's time after the
#                     program before it
#
# B and C break in once only; they stay resident on INT 1Ch (the
# runner's check after them says so).  Exits with status 0.
        .code16
        .text
        .globl _start
_start:
        movw    $0x81, %si
1:      lodsb                           # the letter, after the spaces
        cmpb    $' ', %al
        je      1b
        andb    $0xDF, %al              # upper case
        movb    %al, mode
2:      lodsb                           # the spaces before the count
        cmpb    $' ', %al
        je      2b
        xorw    %bx, %bx
3:      cmpb    $'0', %al               # the count, in decimal
        jb      4f
        cmpb    $'9', %al
        ja      4f
        subb    $'0', %al
        xorb    %ah, %ah
        imulw   $10, %bx, %bx
        addw    %ax, %bx
        lodsb
        jmp     3b
4:      movw    %bx, left
        cmpb    $'W', mode
        jne     7f
        pushw   $0x40                   # W: the BIOS's tick count at 40:6C
        popw    %es
8:      movw    %es:0x6C, %ax
9:      cmpw    %es:0x6C, %ax
        je      9b
        decw    left
        jnz     8b
        movw    $0x4C00, %ax
        int     $0x21
7:      movw    $0x351C, %ax            # the tick hook that was there
        int     $0x21
        movw    %bx, old_1c
        movw    %es, old_1c+2
        movw    $0x251C, %ax
        movw    $tick, %dx
        int     $0x21
        movw    $0x3100, %ax            # stay resident, status 0
        movw    $((end - _start + 0x100 + 15) / 16), %dx
        int     $0x21

tick:
        cmpw    $0, %cs:left
        je      6f
        decw    %cs:left
        jnz     6f
        cmpb    $'B', %cs:mode
        jne     5f
        pushw   %ds
        pushw   $0x40
        popw    %ds
        orb     $0x80, 0x71             # the BIOS's Ctrl-Break flag
        popw    %ds
        int     $0x1B
        jmp     6f
5:      int     $0x23
6:      ljmp    *%cs:old_1c

mode:   .byte   0
left:   .word   0
old_1c: .long   0
end:
