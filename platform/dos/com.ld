/* The layout of a .COM program: one segment, the image loaded at 100h behind
   the program segment prefix. Code, read-only data, the init array and data
   are the image; .bss and the stack follow it in the same segment, and the
   top of the stack must stay below 64 KiB. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = DEFINED(STACK_SIZE) ? STACK_SIZE : 0x1000;
/* The least stack the start-up can run on. Its deepest path there, a start-up
   that ends with "Out of stack space", used 1,190 to 1,232 bytes under DOSBox,
   MS-DOS 4.00 and FreeDOS (the DOS tests measure it in every run of the
   low-memory band and hold it below this reserve); the rest is the margin. */
STACK_RESERVE = 0x800;

SECTIONS
{
  korvalt_psp = 0;
  . = 0x100;
  .text : {
    KEEP(*(.text.crt0))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array .ctors))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  __korvalt_image_end = .;
  .bss (NOLOAD) : {
    __korvalt_bss_start = .;
    *(.bss .bss.* COMMON)
    __korvalt_bss_end = .;
  }
  . = ALIGN(16);
  __korvalt_stack_bottom = .;
  . = . + STACK_SIZE;
  __korvalt_stack_top = .;
  __korvalt_paragraphs = (__korvalt_stack_top + 15) / 16;
  __korvalt_reserve_paragraphs = (__korvalt_bss_end + STACK_RESERVE + 15) / 16;
  ASSERT(__korvalt_stack_top < 0x10000, "the program and its stack do not fit in one 64 KiB segment")

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.gnu.*) }
}
