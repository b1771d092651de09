# criterr.S - CRITERR.COM, a resident DOS program that stands in for a
# drive that is not ready: an open (INT 21h AH=3Dh) of a name starting
# with CRIT meets a critical error, and DOS's part is played as DOS plays
# it.  INT 24h is called on the caller's stack below its registers, with
# the answers the name's fifth letter allows: F fail, retry and ignore
# (AH=38h), R retry and ignore (AH=30h), anything else abort only (AH=00h).
# The answer then counts as DOS counts it: ignore or retry not allowed is
# fail, fail not allowed is abort; fail ends the open with the carry set
# and AX=53h; retry asks again (three times, then fails); ignore
# "succeeds" with handle 99; abort ends the program (INT 21h AX=4C02h),
# whatever it had taken.  Any other call goes on to DOS.  Stays resident.
        .code16
        .text
        .globl _start
_start:
        jmp     install

old_int21: .long 0
allowed:   .byte 0
asks:      .byte 0
header:    .skip 18                   # a device header's place for BP:SI

new_int21:
        cmpb    $0x3d, %ah
        je      1f
        ljmp    *%cs:old_int21
1:      pushw   %es                   # the registers as DOS keeps them
        pushw   %ds
        pushw   %bp
        pushw   %di
        pushw   %si
        pushw   %dx
        pushw   %cx
        pushw   %bx
        pushw   %ax
        movw    %dx, %si
        cmpl    $0x54495243, (%si)    # "CRIT"
        jne     to_dos
        movb    $0x38, %al
        cmpb    $'F', 4(%si)
        je      2f
        movb    $0x30, %al
        cmpb    $'R', 4(%si)
        je      2f
        movb    $0x00, %al
2:      movb    %al, %cs:allowed
        movb    $3, %cs:asks
ask:
        movb    %cs:allowed, %ah
        movb    $2, %al               # drive C:, a read in the DOS area
        movw    $2, %di               # drive not ready
        movw    %cs, %bp
        movw    $header, %si
        int     $0x24
        cmpb    $0, %al
        je      ignore
        cmpb    $1, %al
        je      retry
        cmpb    $3, %al
        je      fail
        jmp     abort
ignore:
        testb   $0x20, %cs:allowed
        jz      fail
        popw    %ax
        movw    $99, %ax
        clc
        jmp     done
retry:
        testb   $0x10, %cs:allowed
        jz      fail
        decb    %cs:asks
        jnz     ask
        jmp     fail_call
fail:
        testb   $0x08, %cs:allowed
        jz      abort
fail_call:
        popw    %ax
        movw    $0x53, %ax
        stc
        jmp     done
abort:
        popw    %ax
        popw    %bx
        popw    %cx
        popw    %dx
        popw    %si
        popw    %di
        popw    %bp
        popw    %ds
        popw    %es
        movw    $0x4c02, %ax
        ljmp    *%cs:old_int21
to_dos:
        popw    %ax
        popw    %bx
        popw    %cx
        popw    %dx
        popw    %si
        popw    %di
        popw    %bp
        popw    %ds
        popw    %es
        ljmp    *%cs:old_int21
done:   # AX and the carry are the result; the caller's flags get the carry
        popw    %bx
        popw    %cx
        popw    %dx
        popw    %si
        popw    %di
        popw    %bp
        popw    %ds
        popw    %es
        pushw   %bp
        movw    %sp, %bp
        jc      1f
        andb    $0xfe, 6(%bp)
        jmp     2f
1:      orb     $1, 6(%bp)
2:      popw    %bp
        iret

install:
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
