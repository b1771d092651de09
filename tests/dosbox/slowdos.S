# slowdos.S - SLOWDOS.COM, a resident DOS program that makes every DOS
# call (INT 21h) and every BIOS keyboard call (INT 16h) take time with
# interrupts enabled, before the call and after it, while the results
# are in the registers and the flags, as DOS and the BIOS of a real PC do
# (DOSBox's own take no time: no interrupt comes inside them).  A
# program whose real-mode calls lose their results to an interrupt
# taken inside the call then meets one in most of its calls.  It stays
# resident (status 0).
        .code16
        .text
        .globl _start
_start:
        jmp     install

        .set    SPIN, 2000            # LOOP instructions each side of the call

old_int21:
        .long   0
old_int16:
        .long   0

# The old handler called as INT calls it, SPIN loops before and after
# with interrupts on; the return keeps the flags the handler gave back
# (LOOP, MOV, PUSH and POP change none), as DOS's RETF 2 does.
        .macro  slow old
        sti
        pushw   %cx
        movw    $SPIN, %cx
1:      loop    1b
        popw    %cx
        pushf
        cli
        lcall   *%cs:\old
        sti
        pushw   %cx
        movw    $SPIN, %cx
2:      loop    2b
        popw    %cx
        lret    $2
        .endm

new_int21:
        slow    old_int21
new_int16:
        slow    old_int16

install:
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old_int21
        movw    %es, old_int21 + 2
        movw    $0x3516, %ax
        int     $0x21
        movw    %bx, old_int16
        movw    %es, old_int16 + 2
        movw    $0x2521, %ax
        movw    $new_int21, %dx
        int     $0x21
        movw    $0x2516, %ax
        movw    $new_int16, %dx
        int     $0x21
        movw    $(install - _start + 0x100 + 15) / 16, %dx
        movw    $0x3100, %ax
        int     $0x21
