# leaves.S - LEAVES.COM, a DOS program that leaves the machine changed
# for run-on-dosbox.sh's check to find: vector 60h (a user vector) points
# elsewhere, IRQ 1 is masked at the master 8259, and the timer runs at
# about 291 Hz (count 4096).  Exits with status 3.
        .code16
        .text
        .globl _start
_start:
        xorw    %ax, %ax
        movw    %ax, %es
        movw    $0x1234, %es:(0x60 * 4)
        movw    $0x5678, %es:(0x60 * 4 + 2)
        inb     $0x21, %al
        orb     $0x02, %al
        outb    %al, $0x21
        movb    $0x36, %al            # channel 0, both bytes, mode 3
        outb    %al, $0x43
        xorb    %al, %al
        outb    %al, $0x40
        movb    $0x10, %al
        outb    %al, $0x40
        movw    $0x4c03, %ax
        int     $0x21
