// The run's handlers of the break interrupt (23h) and the critical-error
// interrupt (24h).
//
// The break handler returns at once: a break never ends the run.
//
// The critical-error handler never prompts. It records the failure in
// korvalt_critical_record (see dos_registers.h): the flags byte that DOS passes
// in AH (bit 7: not a disk transfer; bits 3 to 5: the answers allowed), the
// drive in AL, the failure code in the low byte of DI, the attribute word of
// the device header at BP:SI (bit 15: a character device) and, from DOS 3 on,
// the extended error (function 59h, which DOS allows inside this handler).
// Then it answers "fail" when DOS is 3.10 or later and allows it, so that the
// failing call returns at once with the carry flag set; otherwise it answers
// "ignore", and the platform call, which looks at the record after every
// service, throws the call's result away and reports the recorded failure.
    .code16

    .section .text.korvalt_break_handler, "ax", @progbits
    .globl korvalt_break_handler
korvalt_break_handler:
    iret

    .section .text.korvalt_critical_handler, "ax", @progbits
    .globl korvalt_critical_handler
korvalt_critical_handler:
    pushw %ds
    pushw %es
    pushw %bx
    pushw %cx
    pushw %dx
    pushw %si
    pushw %di
    pushw %bp
    pushw %ax
    pushw %cs
    popw %ds                     // the program's own segment holds the record
    movb %ah, korvalt_critical_record+1   // flags
    movb %al, korvalt_critical_record+2   // drive
    movw %di, %bx
    movb %bl, korvalt_critical_record+3   // failure code
    movw %bp, %es
    movw %es:4(%si), %bx
    movw %bx, korvalt_critical_record+4   // device attribute word
    movw $0, korvalt_critical_record+6    // extended error: none known
    cmpb $3, korvalt_dos_major
    jb 1f
    movb $0x59, %ah
    xorw %bx, %bx
    int $0x21
    pushw %cs
    popw %ds
    movw %ax, korvalt_critical_record+6
1:
    movb $1, korvalt_critical_record+0    // pending
    popw %ax
    movb $0, %al                 // ignore
    cmpb $3, korvalt_dos_major
    jb 2f
    ja 3f
    cmpb $10, korvalt_dos_minor
    jb 2f
3:
    testb $0x08, %ah             // "fail" allowed
    jz 2f
    movb $3, %al                 // fail
2:
    popw %bp
    popw %di
    popw %si
    popw %dx
    popw %cx
    popw %bx
    popw %es
    popw %ds
    iret

    .section .note.GNU-stack, "", @progbits
