/* The .COM's layout. DOS loads the file at offset 0x100 of the program's
   segment prefix and enters at its first byte. Code, constants and
   initialised data are the file; near BSS and the stack follow in the same
   64 KiB segment; the far tables lie in .farbss from 0x10000 on, the
   paragraphs just above that segment, each reached through a segment
   register. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x1000;
/* DOS reads at most 0xFEFF bytes of a .COM; keep room for its stack word. */
IMAGE_LIMIT = 0xFE00;

SECTIONS
{
  . = 0x100;
  .text : { *(.startup) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    *(.data .data.*)
    /* The far tables' accessors: a link address and a segment each. */
    . = ALIGN(4);
    __fartables_start = .;
    *(.fartables)
    __fartables_end = .;
  }
  /* Static constructors are never run: a build that needs one must fail. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  __image_end = .;

  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  .stack (NOLOAD) : ALIGN(16) {
    . += STACK_SIZE;
    __stack_top = .;
  }

  .farbss 0x10000 (NOLOAD) : {
    __farbss_start = .;
    *(.farbss .farbss.*)
    . = ALIGN(16);
    __farbss_end = .;
  }

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

/* Paragraphs the program keeps: the whole near segment and the far tables. */
__program_paragraphs = __farbss_end >> 4;
__farbss_paragraphs = (__farbss_end - __farbss_start) >> 4;

ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported")
ASSERT(__image_end - 0x100 <= IMAGE_LIMIT, "the .COM image is too large")
ASSERT(__stack_top <= 0xFFF0, "near data and stack do not fit in 64 KiB")
/* Each far table starts at offset 0 of its own segment (FAR_TABLE aligns it
   to a paragraph) and is at most 64 KiB; together they may take several
   segments, within the memory below the video memory. */
ASSERT(__program_paragraphs <= 0x9000, "the far tables do not fit in conventional memory")
