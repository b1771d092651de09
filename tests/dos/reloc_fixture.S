/* reloc_fixture.S - a 32-bit program for dos-reloc.py's test
 * (reloc_test.py), linked as the extender's are (reloc_fixture.ld): each
 * place the table must name has a label placed_N on its 4 bytes, each
 * absolute word it must leave alone a label kept_N.  BAD_* add one
 * reference the table cannot carry. */
        .section .stub, "awx"
        .code16
stub_word:
        .word 0

        .text
        .code32
        .globl _start
_start:
        .byte 0xb8                      /* mov $imm32, %eax: the program's code */
placed_1:
        .long code_end
        .byte 0xb8                      /* the stub's offset */
kept_1:
        .long stub_word
        .byte 0xb8                      /* an absolute number */
kept_2:
        .long ABSOLUTE
        .byte 0xb8                      /* the program's bss */
placed_2:
        .long bss_word
        call _start                     /* relative, inside: nothing */
#ifdef BAD_PC32
        call ABSOLUTE                   /* relative, to outside the program */
#endif
#ifdef BAD_GOT
        pushl data_word@GOT(%ebx)       /* a GOT entry: an address no relocation names */
#endif
code_end:
        ret

        .data
data_word:
placed_3:
        .long _start
        .skip 70000                     /* farther than a 16-bit distance */
placed_4:
        .long data_word + 8
kept_3:
        .long ABSOLUTE + 4

        .bss
bss_word:
        .long 0

        ABSOLUTE = 0x1234
        .section .note.GNU-stack, "", @progbits
