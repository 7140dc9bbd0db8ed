// The load and run of a child program for RUNEXIT.COM (21h, 4B00h): DS:DX
// the program's name, ES:BX the parameter block, both in the helper's own
// segment. DOS 2 keeps no register across this call, not even SS:SP, so the
// stack pointer is kept in the code segment (which is the stack's segment in
// a .COM program) and put back from there before anything is popped.
//
//   std::uint32_t korvalt_exec(const char* name, const void* block);
//   the result: AX as DOS left it, bit 16 set when the carry flag was
    .code16
    .section .text.exec, "ax", @progbits
    .globl korvalt_exec
    .type korvalt_exec, @function
korvalt_exec:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %edx
    movl 28(%esp), %ebx
    movw %sp, %cs:korvalt_exec_stack
    movw $0x4B00, %ax
    int $0x21
    // None of these instructions changes the carry flag.
    movw %cs, %si
    cli
    movw %si, %ss
    movzwl %cs:korvalt_exec_stack, %esp
    sti
    movw %si, %ds
    cld
    movzwl %ax, %eax
    jnc 1f
    orl $0x10000, %eax
1:
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
    .size korvalt_exec, . - korvalt_exec

    .section .data.exec, "aw", @progbits
    .balign 2
korvalt_exec_stack:
    .word 0

    .section .note.GNU-stack, "", @progbits
