// Calls of the software interrupts that the platform uses: DOS (21h), the BIOS
// keyboard (16h) and video (10h) services. Each takes a pointer to a register
// record (see dos_registers.h), loads AX, BX, CX, DX, SI, DI, DS and ES from
// it, raises the interrupt and stores the registers and the flags back. The
// compiled code's 32-bit registers EBX, ESI, EDI and EBP and the segment
// registers are kept, whatever the service changes (function 59h, for one,
// changes DS and ES).
    .code16

    .macro INTERRUPT_CALL name, vector
    .section .text.\name, "ax", @progbits
    .globl \name
    .type \name, @function
\name:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %ebp          // the record; the segment is SS, which is DS
    pushw %bp
    movw 0(%bp), %ax
    movw 2(%bp), %bx
    movw 4(%bp), %cx
    movw 6(%bp), %dx
    movw 8(%bp), %si
    movw 10(%bp), %di
    movw 14(%bp), %es
    movw 12(%bp), %ds
    int $\vector
    pushfw
    pushw %bp
    movw %sp, %bp
    movw 4(%bp), %bp             // the record again
    movw %ax, 0(%bp)
    movw %bx, 2(%bp)
    movw %cx, 4(%bp)
    movw %dx, 6(%bp)
    movw %si, 8(%bp)
    movw %di, 10(%bp)
    movw %ds, 12(%bp)
    movw %es, 14(%bp)
    popw %ax                     // BP as the service left it: not needed
    popw %ax
    movw %ax, 16(%bp)            // the flags
    popw %ax
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
    .size \name, . - \name
    .endm

    INTERRUPT_CALL korvalt_int21, 0x21
    INTERRUPT_CALL korvalt_int16, 0x16
    INTERRUPT_CALL korvalt_int10, 0x10

    .section .note.GNU-stack, "", @progbits
