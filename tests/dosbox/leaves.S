# leaves.S - LEAVES.COM, a DOS program that leaves the machine changed
# for run-on-dosbox.sh's check to find: vector 60h (a user vector) points
# elsewhere, IRQ 1 is masked at the master 8259, the timer runs at about
# 291 Hz (count 4096), IRQ 0 is left in service (one timer interrupt
# taken by a handler that sends no end of interrupt, so the BIOS tick
# stops), and 64 KB of XMS stay taken.  Exits with status 3.
        .code16
        .text
        .globl _start
_start:
        xorw    %ax, %ax
        movw    %ax, %es
        movw    $0x1234, %es:(0x60 * 4)
        movw    $0x5678, %es:(0x60 * 4 + 2)

        # One timer interrupt, not ended.
        cli
        movl    %es:(0x08 * 4), %eax
        movl    %eax, old_int8
        movw    $no_eoi, %es:(0x08 * 4)
        movw    %cs, %es:(0x08 * 4 + 2)
        sti
1:      cmpb    $0, ticked
        je      1b
        cli
        movl    old_int8, %eax
        movl    %eax, %es:(0x08 * 4)
        sti

        inb     $0x21, %al
        orb     $0x02, %al
        outb    %al, $0x21
        movb    $0x36, %al            # channel 0, both bytes, mode 3
        outb    %al, $0x43
        xorb    %al, %al
        outb    %al, $0x40
        movb    $0x10, %al
        outb    %al, $0x40

        # 64 KB of XMS, never freed.
        movw    $0x4300, %ax
        int     $0x2f
        cmpb    $0x80, %al
        jne     2f
        movw    $0x4310, %ax
        int     $0x2f
        movw    %bx, xms_entry
        movw    %es, xms_entry+2
        movb    $0x09, %ah
        movw    $64, %dx
        lcall   *xms_entry
2:      movw    $0x4c03, %ax
        int     $0x21

no_eoi:
        movb    $1, %cs:ticked
        iret

ticked:   .byte 0
        .balign 4
old_int8: .long 0
xms_entry: .long 0
