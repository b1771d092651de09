# machine.S - MACHINE.COM, the check of the machine that run-on-dosbox.sh
# runs before the first program and after each one.  It prints, one line
# each:
#
#     vector NN SSSS:OOOO     the 256 real-mode interrupt vectors
#     masks 21=XX A1=XX       both 8259s' interrupt masks
#     in service 20=XX A0=XX  both 8259s' in-service registers (00: no
#                             interrupt left unended)
#     timer 0 period N        the 8254 channel 0 reload count (65536 for 0)
#     bios tick moves         the BIOS's tick count (0040:006C) went on
#                             while the timer ran two periods ("bios tick
#                             stopped" if not)
#     xms free N KB           XMS's free memory ("no xms" without XMS)
#     a20 on                  the A20 line ("a20 off": the byte 1 MB above
#                             0000:0500 is that byte)
#
# The period is read off the running counter: the highest count seen
# between its reloads, rounded up to a multiple of 16, or of the power of
# two above the largest step between two reads where the machine polls
# slowly (the counter runs on while it is polled); a count of 0 runs from
# 65536, which is what 65534 rounds up to.
#
# A real-mode .COM built with GNU as and ld alone, not a program of the
# DOS extender: it has to see the machine as DOS sees it, from outside
# whatever the programs it checks do, and it works before that extender
# exists or when it is broken.  It changes nothing: it reads the vector
# table, the masks, the in-service registers, the BIOS's tick count,
# XMS's free memory and the A20 line (two bytes written and put back),
# and latches the counter (which leaves its count and
# mode alone).
        .code16
        .text
        .globl _start
_start:
        cld
        # The vectors.
        xorw    %si, %si
vectors:
        movw    $line, %di
        movw    $text_vector, %bx
        call    put_text
        movw    %si, %ax
        call    put_hex2
        movb    $' ', %al
        stosb
        pushw   %ds
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    %si, %bx
        shlw    $2, %bx
        movw    (%bx), %dx            # offset
        movw    2(%bx), %cx           # segment
        popw    %ds
        movw    %cx, %ax
        call    put_hex4
        movb    $':', %al
        stosb
        movw    %dx, %ax
        call    put_hex4
        call    print_line
        incw    %si
        cmpw    $256, %si
        jb      vectors

        # The masks.
        movw    $line, %di
        movw    $text_masks, %bx
        call    put_text
        inb     $0x21, %al
        call    put_hex2
        movw    $text_slave, %bx
        call    put_text
        inb     $0xa1, %al
        call    put_hex2
        call    print_line

        # The in-service registers (OCW3 0Bh reads it, 0Ah the request
        # register again, which DOS and the BIOS expect).
        movw    $line, %di
        movw    $text_isr, %bx
        call    put_text
        movb    $0x0b, %al
        outb    %al, $0x20
        inb     $0x20, %al
        call    put_hex2
        movb    $0x0a, %al
        outb    %al, $0x20
        movw    $text_isr_slave, %bx
        call    put_text
        movb    $0x0b, %al
        outb    %al, $0xa0
        inb     $0xa0, %al
        call    put_hex2
        movb    $0x0a, %al
        outb    %al, $0xa0
        call    print_line

        # The timer: poll the counter until it has been reloaded four
        # times (two periods in mode 3), keeping the highest count seen
        # after the first reload.  A timer that does not run gives up
        # after 2^20 polls with what it saw.
        pushw   %es
        movw    $0x40, %ax
        movw    %ax, %es
        movl    %es:0x6c, %eax
        popw    %es
        movl    %eax, bios_tick
        xorl    %ebx, %ebx            # the highest count
        xorl    %edi, %edi            # the largest step between two reads
        xorw    %si, %si              # reloads seen
        movl    $0x100000, %ecx
        call    read_counter
        movl    %eax, %edx            # the previous count
poll:
        call    read_counter
        cmpl    %edx, %eax
        jbe     1f
        incw    %si                   # the count went up: a reload
        jmp     4f
1:      pushl   %edx
        subl    %eax, %edx
        cmpl    %edi, %edx
        jbe     5f
        movl    %edx, %edi
5:      popl    %edx
4:      movl    %eax, %edx
        cmpw    $1, %si
        jb      2f
        cmpl    %ebx, %eax
        jbe     2f
        movl    %eax, %ebx
2:      cmpw    $5, %si
        jae     3f
        loopl   poll
3:      movl    $16, %eax             # the rounding: 16, or the step's power of two
6:      cmpl    %edi, %eax
        jae     7f
        shll    $1, %eax
        jmp     6b
7:      decl    %eax
        addl    %eax, %ebx
        notl    %eax
        andl    %eax, %ebx
        pushl   %ebx
        movw    $line, %di
        movw    $text_timer, %bx
        call    put_text
        popl    %eax
        call    put_decimal
        call    print_line

        # The BIOS tick, after those periods.
        movw    $line, %di
        movw    $text_tick_moves, %bx
        pushw   %es
        movw    $0x40, %ax
        movw    %ax, %es
        movl    %es:0x6c, %eax
        popw    %es
        cmpl    bios_tick, %eax
        jne     1f
        movw    $text_tick_stopped, %bx
1:      call    put_text
        call    print_line

        # XMS's free memory.
        movw    $line, %di
        movw    $0x4300, %ax
        int     $0x2f
        cmpb    $0x80, %al
        je      1f
        movw    $text_no_xms, %bx
        call    put_text
        jmp     2f
1:      pushw   %es
        movw    $0x4310, %ax
        int     $0x2f
        movw    %bx, xms_entry
        movw    %es, xms_entry+2
        popw    %es
        movb    $0x08, %ah            # free memory: AX the largest block, DX all, in KB
        lcall   *xms_entry
        pushw   %dx
        movw    $text_xms, %bx
        call    put_text
        popw    %ax
        movzwl  %ax, %eax
        call    put_decimal
        movw    $text_kb, %bx
        call    put_text
2:      call    print_line

        # A20: the byte at FFFF:0510 is the byte at 0000:0500 when it is
        # off.  Both are put back.
        movw    $line, %di
        movw    $text_a20_on, %bx
        pushw   %ds
        pushw   %es
        cli
        xorw    %ax, %ax
        movw    %ax, %ds
        notw    %ax
        movw    %ax, %es
        movb    0x500, %cl
        movb    %es:0x510, %ch
        movb    $0x00, 0x500
        movb    $0xff, %es:0x510
        movb    0x500, %al
        movb    %ch, %es:0x510
        movb    %cl, 0x500
        sti
        popw    %es
        popw    %ds
        cmpb    $0xff, %al
        jne     1f
        movw    $text_a20_off, %bx
1:      call    put_text
        call    print_line

        movw    $0x4c00, %ax
        int     $0x21

# EAX := channel 0's count, latched.
read_counter:
        movb    $0x00, %al            # latch channel 0
        outb    %al, $0x43
        inb     $0x40, %al
        movb    %al, %ah
        inb     $0x40, %al
        xchgb   %al, %ah
        movzwl  %ax, %eax
        ret

# The NUL-ended text at BX to ES:DI.
put_text:
        movb    (%bx), %al
        testb   %al, %al
        jz      1f
        stosb
        incw    %bx
        jmp     put_text
1:      ret

put_hex4:
        pushw   %ax
        movb    %ah, %al
        call    put_hex2
        popw    %ax
put_hex2:
        pushw   %ax
        shrb    $4, %al
        call    put_hex1
        popw    %ax
put_hex1:
        pushw   %ax
        andb    $0x0f, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     1f
        addb    $'A' - '9' - 1, %al
1:      stosb
        popw    %ax
        ret

# EAX in decimal at ES:DI.
put_decimal:
        movl    $10, %ecx
        xorw    %bx, %bx
1:      xorl    %edx, %edx
        divl    %ecx
        pushw   %dx
        incw    %bx
        testl   %eax, %eax
        jnz     1b
2:      popw    %ax
        addb    $'0', %al
        stosb
        decw    %bx
        jnz     2b
        ret

# The line at `line` up to DI, with CR-LF, to standard output.
print_line:
        pushw   %bx
        pushw   %dx
        movw    $0x0a0d, %ax
        stosw
        movw    %di, %cx
        subw    $line, %cx
        movw    $line, %dx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        popw    %dx
        popw    %bx
        ret

text_vector:    .asciz "vector "
text_masks:     .asciz "masks 21="
text_slave:     .asciz " A1="
text_timer:     .asciz "timer 0 period "
text_isr:       .asciz "in service 20="
text_isr_slave: .asciz " A0="
text_tick_moves: .asciz "bios tick moves"
text_tick_stopped: .asciz "bios tick stopped"
text_no_xms:    .asciz "no xms"
text_xms:       .asciz "xms free "
text_kb:        .asciz " KB"
text_a20_on:    .asciz "a20 on"
text_a20_off:   .asciz "a20 off"

        .bss
line:   .space 64
bios_tick: .space 4
xms_entry: .space 4
