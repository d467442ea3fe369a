# Code that the self-modifying test rewrites. It lives in .data so that the
# words can be patched like any data (RAM is RAM; the section only decides
# where the linker puts it).
    .set noreorder
    .data
    .align 4
    .globl patchable
    .type patchable, @function
patchable:
    addiu   $v0, $zero, 1       # the immediate is rewritten
    jr      $ra
    addu    $v0, $v0, $a0       # delay slot: result = immediate + a0
    .size patchable, . - patchable

    # A template copied word by word into a buffer and run there.
    .globl template_start, template_end
template_start:
    sll     $v0, $a0, 2
    jr      $ra
    addiu   $v0, $v0, 3         # 4x + 3
template_end:

    # Two encodings of the instruction patched into patchable.
    .globl patch_words
patch_words:
    addiu   $v0, $zero, 2
    subu    $v0, $zero, $a0     # makes patchable return 0 (-a0 + a0)
