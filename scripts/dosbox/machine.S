# machine.S - MACHINE.COM, the check of the machine that run-on-dosbox.sh
# runs before the first program and after each one.  It prints, one line
# each:
#
#     vector NN SSSS:OOOO     the 256 real-mode interrupt vectors
#     masks 21=XX A1=XX       both 8259s' interrupt masks
#     timer 0 period N        the 8254 channel 0 reload count (65536 for 0)
#
# The period is read off the running counter: the highest count seen
# between its reloads, rounded up to a multiple of 16 (the counter runs
# on while it is polled); a count of 0 runs from 65536, which is what
# 65534 rounds up to.
#
# A real-mode .COM built with GNU as and ld alone, not a program of the
# DOS extender: it has to see the machine as DOS sees it, from outside
# whatever the programs it checks do, and it works before that extender
# exists or when it is broken.  It changes nothing: it reads the vector
# table and the masks, and latches the counter (which leaves its count
# and mode alone).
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

        # The timer: poll the counter until it has been reloaded four
        # times (two periods in mode 3), keeping the highest count seen
        # after the first reload.  A timer that does not run gives up
        # after 2^20 polls with what it saw.
        xorl    %ebx, %ebx            # the highest count
        xorw    %si, %si              # reloads seen
        movl    $0x100000, %ecx
        call    read_counter
        movl    %eax, %edx            # the previous count
poll:
        call    read_counter
        cmpl    %edx, %eax
        jbe     1f
        incw    %si                   # the count went up: a reload
1:      movl    %eax, %edx
        cmpw    $1, %si
        jb      2f
        cmpl    %ebx, %eax
        jbe     2f
        movl    %eax, %ebx
2:      cmpw    $5, %si
        jae     3f
        loopl   poll
3:      addl    $15, %ebx
        andl    $0xfffffff0, %ebx
        pushl   %ebx
        movw    $line, %di
        movw    $text_timer, %bx
        call    put_text
        popl    %eax
        call    put_decimal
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

        .bss
line:   .space 64
