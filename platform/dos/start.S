// The .COM's start-up, its entry for the tick interrupt and its Ctrl+Break
// routine. DOS enters at offset 0x100 with CS = DS = ES = SS = the program's
// segment prefix. The C++ code is 386 code in 16-bit segments: it calls with
// 32-bit return addresses and addresses its stack through ESP, so the top
// half of ESP is cleared before any C++ function runs.
        .code16
        .section .startup, "ax", @progbits
        .globl _start
_start:
        cld
        // The memory DOS gave the program must hold the whole near segment
        // and the far tables; the word at offset 2 of the prefix is the
        // segment just past that memory.
        movw    %cs, %ax
        movw    0x0002, %bx
        subw    %ax, %bx
        cmpw    $__program_paragraphs, %bx
        jb      .Lno_memory
        // Keep that much and give the rest back, for the player's blocks.
        movw    $__program_paragraphs, %bx
        movb    $0x4A, %ah
        int     $0x21
        jc      .Lno_memory

        // Every global is zero before anything else: the near BSS (with the
        // prefix's segment in it), then the far tables.
        xorw    %ax, %ax
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        rep stosb
        // The far tables span several segments: 32 KiB (0x800 paragraphs)
        // at a time, each from offset 0 of the next segment.
        movw    %cs, %dx
        addw    $0x1000, %dx
        movw    $__farbss_paragraphs, %bx
.Lclear_far:
        movw    $0x800, %cx
        cmpw    %cx, %bx
        jae     .Lclear_part
        movw    %bx, %cx
.Lclear_part:
        subw    %cx, %bx
        movw    %dx, %es
        addw    %cx, %dx
        shlw    $4, %cx
        xorw    %di, %di
        rep stosb
        testw   %bx, %bx
        jnz     .Lclear_far
        movw    %cs, %dx
        movw    %dx, %es

        // The program's own stack at the top of its near data.
        cli
        movw    $__stack_top, %sp
        sti
        movzwl  %sp, %esp
        movw    %cs, pspSegment

        // Each far table's accessor gets its segment: the prefix's segment
        // plus the table's link address in paragraphs.
        movw    %cs, %dx
        movw    $__fartables_start, %si
.Lnext_table:
        cmpw    $__fartables_end, %si
        jae     .Ltables_done
        movl    (%si), %eax
        shrl    $4, %eax
        addw    %dx, %ax
        movw    %ax, 4(%si)
        addw    $8, %si
        jmp     .Lnext_table
.Ltables_done:

        // The x87: masked exceptions, round to nearest, 53-bit precision, so
        // that every operation rounds as double arithmetic does.
        fninit
        fldcw   .Lfpu_control

        calll   DosProgramMain
        movw    $0x4C00, %ax
        int     $0x21

// Too little memory for the program: the run-time error report for a failed
// allocation, at the start-up's own address, then exit code 203. Nothing of
// the program's memory beyond its file is touched.
.Lno_memory:
        movw    $.Lerror_text, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    %cs, %ax
        call    .Lprint_hex
        movb    $':', %dl
        movb    $0x02, %ah
        int     $0x21
        movw    $_start, %ax
        call    .Lprint_hex
        movw    $.Lerror_end, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4CCB, %ax
        int     $0x21

// Writes AX as four hexadecimal digits through DOS.
.Lprint_hex:
        movw    $4, %cx
.Lnext_digit:
        rolw    $4, %ax
        pushw   %ax
        andb    $0x0F, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     .Ldigit
        addb    $('A' - '9' - 1), %al
.Ldigit:
        movb    %al, %dl
        movb    $0x02, %ah
        int     $0x21
        popw    %ax
        loop    .Lnext_digit
        ret

// The tick interrupt (vector 1Ch): saves every register and segment, gives
// the routine the program's segments and a stack of its own, and returns
// with the interrupted flags. The routine runs no x87 code.
        .text
        .globl  TickEntry
TickEntry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    %esp, interruptedStack
        movw    %ss, interruptedStack + 4
        movw    %ax, %ss
        movl    $tickStackTop, %esp
        cld
        calll   *interruptRoutine
        lssl    interruptedStack, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        iret

// Ctrl+C and Ctrl+Break while the show runs (vector 23h): DOS carries on
// with what it was doing instead of ending the program, whose tick routine
// is still in vector 1Ch. DOS puts the vector back from the prefix at exit.
        .globl  DosBreakEntry
DosBreakEntry:
        iret

// Ctrl+Break (vector 1Bh, called by the BIOS's keyboard interrupt): noted
// for the keyboard test and kept from DOS, which would otherwise end the
// program at its next check.
        .globl  BiosBreakEntry
BiosBreakEntry:
        movb    $1, %cs:breakPressed
        iret

        .section .rodata
.Lfpu_control:
        .word   0x027F
.Lerror_text:
        .ascii  "Runtime error 203 at $"
.Lerror_end:
        .ascii  ".\r\n$"

        .bss
        .balign 16
        .globl  pspSegment
pspSegment:
        .skip   2
        .globl  breakPressed
breakPressed:
        .skip   1
        .globl  interruptRoutine
        .balign 4
interruptRoutine:
        .skip   4
interruptedStack:
        .skip   8
        .balign 16
tickStack:
        .skip   1024
tickStackTop:
