/* step.S - the stepping harness's entries into the code it counts, and
 * the hand-written i386 reference mix loop.
 *
 * step_call(fn, a, b) calls fn(a, b) with the trap flag set: every
 * instruction of fn traps once; the first instruction after the call
 * (step_call_done) ends the count.  step_interrupt(entry) enters an
 * interrupt stub as the processor enters an interrupt gate: EFLAGS (the
 * trap flag clear, so that the stub's IRET ends the stepping), CS and the
 * return address on the stack, then a jump to the stub with the trap flag
 * set; step_interrupt_done is where the IRET comes back to. */
        .text
        .globl step_call, step_call_done, step_interrupt, step_interrupt_done
step_call:
        pushl %ebp
        movl %esp, %ebp
        pushl 16(%ebp)
        pushl 12(%ebp)
        movl 8(%ebp), %eax
        pushfl
        orl $0x100, (%esp)
        popfl
        call *%eax
step_call_done:
        pushfl
        andl $~0x100, (%esp)
        popfl
        leave
        ret

step_interrupt:
        pushl %ebp
        movl %esp, %ebp
        pushal
        movl 8(%ebp), %eax
        pushfl                          /* the interrupted flags */
        pushl %cs
        pushl $step_interrupt_done
        pushfl
        orl $0x100, (%esp)
        popfl
        jmp *%eax
step_interrupt_done:
        popal
        leave
        ret

/* ref_mix4(out, args): 4096 positions of four unsigned 8-bit channels,
 * out[i] = 128 + sum(p[c][i] - 128) held to 0..255, written for the 386
 * by hand: one index counting up to 0 from -4096 with every pointer set
 * past its block's end; per position one load, three 8-bit additions
 * with the carry into AH, the saturation by one look-up in a 1021-byte
 * table (ref_clip, indexed by the plain sum), one store.  args points at
 * the four source pointers. */
        .globl ref_mix4
ref_mix4:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 20(%esp), %edx             /* out */
        movl 24(%esp), %eax             /* the four source pointers */
        movl $4096, %ecx
        addl %ecx, %edx
        movl 0(%eax), %esi
        addl %ecx, %esi
        movl 4(%eax), %edi
        addl %ecx, %edi
        movl 8(%eax), %ebp
        addl %ecx, %ebp
        movl 12(%eax), %ebx
        addl %ecx, %ebx
        negl %ecx
1:      movzbl (%esi,%ecx), %eax
        addb (%edi,%ecx), %al
        adcb $0, %ah
        addb (%ebp,%ecx), %al
        adcb $0, %ah
        addb (%ebx,%ecx), %al
        adcb $0, %ah
        movb ref_clip(%eax), %al
        movb %al, (%edx,%ecx)
        incl %ecx
        jnz 1b
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret

        .section .note.GNU-stack, "", @progbits
