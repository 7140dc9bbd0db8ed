// The resident part of WAKEKEY.COM: a handler of the timer tick (1Ch) that
// counts down the ticks it was given and then puts one keystroke at the tail
// of the BIOS keyboard buffer (0040:001Ah head, 001Ch tail, 0080h and 0082h the
// buffer's start and end), exactly once. It always goes on to the handler that
// was in place before it.
    .code16
    .section .text.wake, "ax", @progbits
    .globl korvalt_wake_handler
korvalt_wake_handler:
    cmpw $0, %cs:korvalt_wake_ticks
    je 9f
    decw %cs:korvalt_wake_ticks
    jnz 9f
    pushw %ax
    pushw %bx
    pushw %dx
    pushw %ds
    movw $0x40, %ax
    movw %ax, %ds
    movw 0x1C, %bx               // the tail: where the key goes
    movw %bx, %ax
    addw $2, %ax
    cmpw 0x82, %ax
    jne 1f
    movw 0x80, %ax
1:
    cmpw 0x1A, %ax               // a full buffer takes nothing
    je 2f
    movw %cs:korvalt_wake_key, %dx
    movw %dx, (%bx)
    movw %ax, 0x1C
2:
    popw %ds
    popw %dx
    popw %bx
    popw %ax
9:
    ljmpw *%cs:korvalt_wake_previous

    .section .data.wake, "aw", @progbits
    .globl korvalt_wake_ticks, korvalt_wake_key, korvalt_wake_previous
    .balign 2
korvalt_wake_ticks:
    .word 0
korvalt_wake_key:
    .word 0
korvalt_wake_previous:
    .word 0, 0

    .section .note.GNU-stack, "", @progbits
