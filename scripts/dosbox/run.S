# run.S - RUN.COM, the small DOS program through which run-on-dosbox.sh
# starts each program:
#
#     RUN STATUSFILE PROGRAM ARGS...
#
# makes handle 2 (standard error) a copy of handle 1 (INT 21h AH=46h), so
# that what the program writes to standard error lands in the shell's
# redirection of standard output with the rest (DOSBox's shell has no
# 2>); runs PROGRAM with ARGS as its command tail (INT 21h AX=4B00h,
# the environment inherited); and writes to STATUSFILE one line: the
# program's exit status and how it ended (INT 21h AH=4Dh: 0 normally,
# 1 by Ctrl-C, 2 on a critical error, 3 resident), or "noexec N" with
# DOS's error code when the program could not be started.  RUN exits with
# the program's status.
#
# A real-mode .COM built with GNU as and ld alone: it has to run before
# and around any protected-mode program, with nothing of ours below it.
# It touches nothing of the machine but its own memory block and handles.
        .code16
        .text
        .globl _start
_start:
        cld
        movw    $stack_top, %sp
        # Keep only this program's own memory, so that EXEC has the rest.
        movw    $end_of_image + 15, %bx
        shrw    $4, %bx
        movb    $0x4a, %ah
        int     $0x21

        # The command tail: STATUSFILE, PROGRAM, then the program's tail.
        movw    $0x81, %si
        call    skip_spaces
        movw    %si, status_name
        call    end_word
        call    skip_spaces
        movw    %si, program_name
        call    end_word
        # The child's tail: a length byte, the arguments with the space
        # before them, CR.
        movw    $child_tail + 1, %di
        movb    $' ', (%di)
        incw    %di
copy_tail:
        lodsb
        cmpb    $0x0d, %al
        je      tail_done
        testb   %al, %al
        jz      tail_done
        stosb
        jmp     copy_tail
tail_done:
        movb    $0x0d, (%di)
        movw    %di, %ax
        subw    $child_tail + 1, %ax
        cmpw    $1, %ax               # no arguments: an empty tail
        jne     1f
        xorw    %ax, %ax
        movb    $0x0d, child_tail + 1
1:      movb    %al, child_tail

        movb    $0x46, %ah            # handle 2 := a copy of handle 1
        movw    $1, %bx
        movw    $2, %cx
        int     $0x21

        movw    %cs, %ax
        movw    %ax, block_tail + 2
        movw    %ax, block_fcb1 + 2
        movw    %ax, block_fcb2 + 2
        movw    %sp, saved_sp
        movw    program_name, %dx
        movw    $exec_block, %bx
        movw    $0x4b00, %ax
        int     $0x21
        # DOS may leave only CS:IP as they were.
        cli
        movw    %cs, %cx
        movw    %cx, %ss
        movw    %cs:saved_sp, %sp
        sti
        movw    %cx, %ds
        movw    %cx, %es
        cld
        jc      exec_failed

        movb    $0x4d, %ah            # AL: the status, AH: how it ended
        int     $0x21
        movb    %al, exit_status
        movw    $line, %di
        call    put_number
        movb    $' ', %al
        stosb
        movb    %ah, %al
        call    put_number
        jmp     write_status

exec_failed:
        movb    $1, exit_status
        movw    %ax, %bx
        movw    $line, %di
        movw    $noexec, %si
        movw    $(noexec_end - noexec), %cx
        rep movsb
        movb    %bl, %al
        call    put_number

write_status:
        movw    $0x0a0d, %ax
        stosw
        movw    %di, %cx
        subw    $line, %cx
        pushw   %cx
        movw    status_name, %dx
        xorw    %cx, %cx
        movb    $0x3c, %ah            # create
        int     $0x21
        popw    %cx
        jc      leave
        movw    %ax, %bx
        movw    $line, %dx
        movb    $0x40, %ah
        int     $0x21
        movb    $0x3e, %ah
        int     $0x21
leave:
        movb    exit_status, %al
        movb    $0x4c, %ah
        int     $0x21

# SI past the spaces of the command tail.
skip_spaces:
        cmpb    $' ', (%si)
        jne     1f
        incw    %si
        jmp     skip_spaces
1:      ret

# SI past the word at SI, which is ended with a NUL.  At the end of the
# tail SI stays on that NUL, which ends the copy of the rest.
end_word:
        movb    (%si), %al
        cmpb    $' ', %al
        je      1f
        cmpb    $0x0d, %al
        je      2f
        incw    %si
        jmp     end_word
1:      movb    $0, (%si)
        incw    %si
        ret
2:      movb    $0, (%si)
        ret

# AL in decimal at ES:DI.
put_number:
        pushw   %ax
        pushw   %bx
        pushw   %cx
        xorb    %ah, %ah
        movb    $10, %bl
        xorw    %cx, %cx
1:      divb    %bl
        pushw   %ax                   # AH: the digit
        incw    %cx
        xorb    %ah, %ah
        testb   %al, %al
        jnz     1b
2:      popw    %ax
        movb    %ah, %al
        addb    $'0', %al
        stosb
        loop    2b
        popw    %cx
        popw    %bx
        popw    %ax
        ret

noexec: .ascii  "noexec "
noexec_end:

exec_block:
        .word   0                     # the environment: RUN's own
block_tail:
        .word   child_tail, 0
block_fcb1:
        .word   0x5c, 0
block_fcb2:
        .word   0x6c, 0

        .bss
status_name:    .space 2
program_name:   .space 2
saved_sp:       .space 2
exit_status:    .space 1
line:           .space 16
child_tail:     .space 132
        .space  512
stack_top:
end_of_image:
