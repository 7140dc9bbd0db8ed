// The resident part of TRACE21.COM: a handler of interrupt 21h that, while
// armed, appends the registers of every call (AX, BX, CX, DX, DS, ES: twelve
// bytes) to a log in its own segment and then goes on to the handler that was
// in place before it. The log holds the calls as the caller made them; what
// DOS answers is not recorded. A full log takes no more entries.
//
// The control block comes first: a mark by which a later TRACE21 finds the
// resident copy (through vector 61h), the armed flag, the offset of the next
// free entry and the previous handler.
    .code16
    .section .text.trace_calls, "ax", @progbits
    .globl korvalt_trace_handler
korvalt_trace_handler:
    cmpw $0, %cs:korvalt_trace_armed
    je 9f
    pushw %di
    movw %cs:korvalt_trace_next, %di
    cmpw $korvalt_trace_log_end, %di
    jae 8f
    movw %ax, %cs:0(%di)
    movw %bx, %cs:2(%di)
    movw %cx, %cs:4(%di)
    movw %dx, %cs:6(%di)
    movw %ds, %cs:8(%di)
    movw %es, %cs:10(%di)
    addw $12, %cs:korvalt_trace_next
8:
    popw %di
9:
    ljmpw *%cs:korvalt_trace_previous

    .section .data.trace_calls, "aw", @progbits
    .globl korvalt_trace_block, korvalt_trace_armed, korvalt_trace_next, korvalt_trace_previous
    .globl korvalt_trace_log, korvalt_trace_log_end
    .balign 2
korvalt_trace_block:
    .word 0x5254                 // the mark
korvalt_trace_armed:
    .word 0
korvalt_trace_next:
    .word korvalt_trace_log
korvalt_trace_previous:
    .word 0, 0

    .section .bss.trace_calls, "aw", @nobits
    .balign 2
korvalt_trace_log:
    .skip 12 * 400
korvalt_trace_log_end:

    .section .note.GNU-stack, "", @progbits
