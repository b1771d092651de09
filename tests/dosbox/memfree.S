# memfree.S - MEMFREE.COM, a DOS program that prints the free memory of
# the memory managers there are, for a test to compare before and after
# another program:
#     xms free XXXX largest XXXX     (KB, hex; "xms none" without XMS)
#     ems free XXXX                  (16 KB pages, hex; "ems none")
# Exits with status 0.
        .code16
        .text
        .globl _start
_start:
        movw    $0x4300, %ax
        int     $0x2f
        cmpb    $0x80, %al
        jne     1f
        movw    $0x4310, %ax
        int     $0x2f
        movw    %bx, entry
        movw    %es, entry + 2
        movb    $0x08, %ah              # largest -> AX, total -> DX
        lcall   *entry
        pushw   %ax
        pushw   %dx
        movw    $xms_text, %dx
        call    print
        popw    %ax
        call    hex
        movw    $largest_text, %dx
        call    print
        popw    %ax
        call    hex
        jmp     2f
1:      movw    $xms_none, %dx
        call    print
2:      movw    $crlf, %dx
        call    print
        xorw    %ax, %ax                # EMS: a driver named EMMXXXX0
        movw    %ax, %es
        movw    %es:(0x67 * 4 + 2), %es
        movw    $0x0a, %di
        movw    $ems_name, %si
        movw    $8, %cx
        cld
        repe cmpsb
        jne     3f
        movb    $0x42, %ah              # unallocated pages -> BX
        int     $0x67
        pushw   %bx
        movw    $ems_text, %dx
        call    print
        popw    %ax
        call    hex
        jmp     4f
3:      movw    $ems_none, %dx
        call    print
4:      movw    $crlf, %dx
        call    print
        movw    $0x4c00, %ax
        int     $0x21

print:  movb    $0x09, %ah
        int     $0x21
        ret
hex:    movw    $4, %cx
1:      rolw    $4, %ax
        pushw   %ax
        andb    $15, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     2f
        addb    $7, %al
2:      movb    %al, %dl
        movb    $0x02, %ah
        int     $0x21
        popw    %ax
        loop    1b
        ret

entry:          .long   0
xms_text:       .ascii  "xms free $"
largest_text:   .ascii  " largest $"
xms_none:       .ascii  "xms none$"
ems_text:       .ascii  "ems free $"
ems_none:       .ascii  "ems none$"
crlf:           .ascii  "\r\n$"
ems_name:       .ascii  "EMMXXXX0"
