// The check program's interrupt entries and its EXEC call. Each entry saves
// the interrupted state, gives the C++ routine the check program's segments
// and a stack of its own, and then goes on to the routine that held the
// vector before (the BIOS's), as a hook in a chain does.
        .code16
        .text

        .globl  CheckTimerEntry
CheckTimerEntry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    %esp, timerInterrupted
        movw    %ss, timerInterrupted + 4
        movw    %ax, %ss
        movl    $timerStackTop, %esp
        cld
        calll   CheckTimerTick
        lssl    timerInterrupted, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        ljmp    *%cs:previousTimerVector

        .globl  CheckVideoEntry
CheckVideoEntry:
        cmpw    $0x0013, %ax
        jne     .Lvideo_chain
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    %esp, videoInterrupted
        movw    %ss, videoInterrupted + 4
        movw    %ax, %ss
        movl    $videoStackTop, %esp
        cld
        calll   CheckGraphicsModeSet
        lssl    videoInterrupted, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
.Lvideo_chain:
        ljmp    *%cs:previousVideoVector

// Loads and runs execName with the parameter block execBlock (DOS function
// 4B00h); DOS may not keep the stack, so it is put back from here.
        .globl  RunChild
RunChild:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %esp, execStack
        movw    execName, %dx
        movw    execBlock, %bx
        movw    $0x4B00, %ax
        int     $0x21
        cli
        movw    %cs, %bx
        movw    %bx, %ss
        movl    %cs:execStack, %esp
        sti
        movw    %bx, %ds
        movw    %bx, %es
        setc    execFailed
        movw    %ax, execResult
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        retl

        .bss
        .balign 4
        .globl  previousTimerVector, previousVideoVector
        .globl  execName, execBlock, execFailed, execResult
previousTimerVector:
        .skip   4
previousVideoVector:
        .skip   4
timerInterrupted:
        .skip   8
videoInterrupted:
        .skip   8
execStack:
        .skip   4
execName:
        .skip   2
execBlock:
        .skip   2
execResult:
        .skip   2
execFailed:
        .skip   2
        .balign 16
        .skip   1024
timerStackTop:
        .skip   1024
videoStackTop:
