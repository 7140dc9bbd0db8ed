// The resident part of FAILREAD.COM: a handler of interrupt 21h that makes
// the next read (function 3Fh) of a handle other than the five standard ones
// fail the way DOS fails a read of a drive that is not ready: it raises the
// critical-error interrupt as DOS does (AH 38h: a disk transfer, fail, retry
// and ignore allowed; AL the drive; DI code 2, not ready; BP:SI a block
// device's header). On the answer "fail" the read returns with the carry flag
// set and error 83; on "ignore" the read goes on to DOS. Every other call, and
// every read after that one, goes straight on to the handler before it.
    .code16
    .section .text.fail_read, "ax", @progbits
    .globl korvalt_fail_read_handler
korvalt_fail_read_handler:
    cmpb $0x3F, %ah
    jne 9f
    cmpw $4, %bx
    jbe 9f
    cmpw $0, %cs:korvalt_fail_read_armed
    je 9f
    movw $0, %cs:korvalt_fail_read_armed
    pushw %ax
    pushw %bx
    pushw %cx
    pushw %dx
    pushw %si
    pushw %di
    pushw %bp
    pushw %ds
    pushw %es
    movw %cs, %bp
    movw $korvalt_fail_read_header, %si
    movw $0x3802, %ax
    movw $0x0002, %di
    int $0x24
    movb %al, %cs:korvalt_fail_read_answer
    popw %es
    popw %ds
    popw %bp
    popw %di
    popw %si
    popw %dx
    popw %cx
    popw %bx
    popw %ax
    cmpb $3, %cs:korvalt_fail_read_answer
    jne 9f
    // Fail: back to the caller with the carry flag set in the flags that
    // the interrupt saved, and error 83 (fail on the critical-error interrupt).
    movw $83, %ax
    pushw %bp
    movw %sp, %bp
    orw $1, 6(%bp)
    popw %bp
    iret
9:
    ljmpw *%cs:korvalt_fail_read_previous

    .section .data.fail_read, "aw", @progbits
    .globl korvalt_fail_read_armed, korvalt_fail_read_previous
    .balign 2
korvalt_fail_read_armed:
    .word 1
korvalt_fail_read_previous:
    .word 0, 0
korvalt_fail_read_answer:
    .byte 0
    .balign 2
korvalt_fail_read_header:
    .word 0xFFFF, 0xFFFF, 0x0000   // next device, attribute: a block device
    .word 0, 0, 0, 0, 0, 0

    .section .note.GNU-stack, "", @progbits
