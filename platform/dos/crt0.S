// The start of a .COM program: DOS loads the image at offset 100h of one
// segment that holds the program segment prefix, the code, the data and the
// stack, and jumps to its first byte with CS = DS = ES = SS. A processor below
// the 386 is refused with a message and exit code 255. The compiled code
// is 16-bit code that uses 32-bit registers and addresses, so the stack pointer
// and frame pointer must have their high halves zero; the string instructions
// count upwards; .bss is zeroed; the static constructors run; then the entry.
//
// Memory check: the prefix's word at offset 2 is the first segment beyond the
// memory DOS gave the program. When it does not reach the top of the stack that
// the linker script reserves, the stack is placed at the top of what there is
// (if at least the reserve, room for the deepest path of a start-up that ends
// for lack of stack, fits above .bss) and the start-up later reports that the
// stack cannot be set up. When not even that fits, nothing of the compiled code
// can run: the version is asked first, as the start-up always asks it, on the
// stack DOS gave, and below 2.0 the program ends through the prefix, at 2.0
// below 2.10 it writes the start-up refusal and ends with exit code 255, and
// otherwise it ends at once with exit code 255, writing nothing.
    .code16
    .section .text.crt0, "ax", @progbits
    .globl _start
_start:
    cld
    // The compiled code needs a 386: on an 8086 the flags' top four bits
    // cannot be cleared, on a 286 in real mode they cannot be set. This test
    // uses 8086 instructions only.
    pushfw
    popw %ax
    movw %ax, %cx
    andw $0x0fff, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je 6f
    orw $0xf000, %cx
    pushw %cx
    popfw
    pushfw
    popw %ax
    testw $0xf000, %ax
    jnz 7f
6:
    // Not a 386: say so through direct console output and end with 255.
    movw $korvalt_needs_386, %si
8:
    movb %cs:(%si), %dl
    testb %dl, %dl
    jz 2f
    movb $0x06, %ah
    int $0x21
    incw %si
    jmp 8b
7:
    movw %cs, %bx
    movw %cs:2, %ax              // first segment beyond the program's memory
    subw %bx, %ax                // paragraphs available from the prefix on
    jc 2f
    cmpw $0x1000, %ax
    jae 1f                       // a whole 64 KiB segment: everything fits
    cmpw $__korvalt_paragraphs, %ax
    jae 1f
    // Too little for the full stack: is there room for the reserve?
    cmpw $__korvalt_reserve_paragraphs, %ax
    jb 9f
    shlw $4, %ax                 // the top of the available memory
    movzwl %ax, %esp
    movb $0, korvalt_stack_ok
    jmp 3f
1:
    movl $__korvalt_stack_top, %esp
    movb $1, korvalt_stack_ok
3:
    xorl %ebp, %ebp
    movw %cs, korvalt_segment
    // Zero .bss; the stack-ok flag lives in .data, so it survives.
    movw $__korvalt_bss_start, %di
    movw $__korvalt_bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
#ifdef KORVALT_DOS_FPU
    // The number conversion uses the coprocessor: start it in its default state.
    fninit
#endif
    // Static constructors, in the order of the init array.
    movw $__init_array_start, %si
4:
    cmpw $__init_array_end, %si
    jae 5f
    pushw %si
    calll *(%si)
    popw %si
    addw $4, %si
    jmp 4b
5:
    calll korvalt_dos_entry
    // The entry never returns; should it, the process ends with 255.
2:
    movw $0x4cff, %ax
    int $0x21
9:
    // Not even the reserve fits. DOS 1 leaves AL at 0 for function 30h.
    movw $0x3000, %ax
    int $0x21
    cmpb $2, %al
    jae 10f
    int $0x20                    // CS is the prefix's segment
10:
    ja 2b
    cmpb $10, %ah
    jae 2b
    movw $korvalt_refusal, %si
    jmp 8b

    .section .rodata.crt0, "a", @progbits
korvalt_needs_386:
    .asciz "\r\nKORVALT needs a 386 or later\r\n"
    // The start-up's refusal below DOS 2.10, the same bytes as the run's own
    // version check writes from the message table, which cannot be reached
    // without a stack.
korvalt_refusal:
    .asciz "\r\nrun-time error R6004\r\n- DOS 2.10 or later required"

    .section .data.crt0, "aw", @progbits
    .globl korvalt_stack_ok
korvalt_stack_ok:
    .byte 0
    .globl korvalt_segment
    .balign 2
korvalt_segment:
    .word 0

    .section .note.GNU-stack, "", @progbits
