# holdxms.S - HOLDXMS.COM, a DOS program that takes 1 MB of XMS and ends
# without giving it back, as a disk cache or a RAM disk keeps its memory:
# the first megabyte above the HMA is then another program's.  Exits with
# status 0 when the block was taken, 1 without XMS or without the memory.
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
        movb    $0x09, %ah            # allocate DX KB
        movw    $1024, %dx
        lcall   *entry
        cmpw    $1, %ax
        jne     1f
        movw    $0x4c00, %ax
        int     $0x21
1:      movw    $0x4c01, %ax
        int     $0x21
entry:  .long   0
