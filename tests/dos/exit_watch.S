// The exit watcher of RUNEXIT.COM: handlers of interrupts 21h and 20h, in
// place while the child runs, that at the child's first call to end its
// process (21h with 4Ch, 31h or 00h, or 20h, the plain program end) copy the vectors of interrupts 23h and 24h from the vector table
// as the child leaves them, before DOS puts back the ones of the child's
// program segment prefix, then goes on to the handler that was in place
// before it.
    .code16
    .section .text.exit_watch, "ax", @progbits
    .globl korvalt_exit_watcher
korvalt_exit_watcher:
    cmpw $0, %cs:korvalt_watch_armed
    je 9f
    cmpb $0x4C, %ah
    je 1f
    cmpb $0x31, %ah
    je 1f
    cmpb $0x00, %ah
    jne 9f
1:
    call korvalt_watch_record
9:
    ljmpw *%cs:korvalt_watch_previous

    .globl korvalt_exit_watcher20
korvalt_exit_watcher20:
    cmpw $0, %cs:korvalt_watch_armed
    je 8f
    call korvalt_watch_record
8:
    ljmpw *%cs:korvalt_watch_previous20

korvalt_watch_record:
    pushw %ds
    pushw %ax
    xorw %ax, %ax
    movw %ax, %ds
    movw 0x8C, %ax
    movw %ax, %cs:korvalt_watch_vectors
    movw 0x8E, %ax
    movw %ax, %cs:korvalt_watch_vectors+2
    movw 0x90, %ax
    movw %ax, %cs:korvalt_watch_vectors+4
    movw 0x92, %ax
    movw %ax, %cs:korvalt_watch_vectors+6
    movw $0, %cs:korvalt_watch_armed
    movw $1, %cs:korvalt_watch_seen
    popw %ax
    popw %ds
    ret

    // RUNEXIT's break handler, in place from before the run to its own end
    // (the run's prefix keeps it, and DOS puts it back when the run ends):
    // counts the breaks DOS finds and goes on with the interrupted call, so
    // that a break left pending by the run is seen and does not end RUNEXIT.
    .globl korvalt_break_counter
korvalt_break_counter:
    incw %cs:korvalt_breaks
    iret

    .section .data.exit_watch, "aw", @progbits
    .globl korvalt_breaks
korvalt_breaks:
    .word 0
    .globl korvalt_watch_armed, korvalt_watch_seen, korvalt_watch_previous, korvalt_watch_previous20
    .globl korvalt_watch_vectors
    .balign 2
korvalt_watch_armed:
    .word 0
korvalt_watch_seen:
    .word 0
korvalt_watch_previous:
    .word 0, 0
korvalt_watch_previous20:
    .word 0, 0
korvalt_watch_vectors:           // 23h offset, segment; 24h offset, segment
    .word 0, 0, 0, 0

    .section .note.GNU-stack, "", @progbits
