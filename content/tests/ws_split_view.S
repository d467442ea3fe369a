# The split-screen program's view test, placed first in the program so that
# its instructions and words sit at fixed addresses its game.toml can name
# (0x80010000 onwards).
#
#   ws_view_visible(a0 = |screen x| from the view's centre,
#                   a1 = address of the view width word) -> v0 = 1 when the
#                   x lies inside the view
#
#   0x80010000  lw    t0, 0(a1)      the view width: a local-viewport width site
#   0x80010008  srl   t0, t0, 1
#   0x8001000C  sltu  v0, a0, t0
#
# ws_split_state (0x80010018) is the word the game sets while it shows the
# two views; ws_split_visible (0x8001001C) receives the objects kept in the
# first and in the last frame.
#
# Then a projection helper and two callers of it, so that a call site can be
# named in the game.toml as one whose projections the X-squash leaves alone:
#
#   0x80010024  ws_project_x(a0 = vertex XY word, a1 = vertex Z)
#               -> v0 = SXY2 of RTPS
#   0x80010044  ws_project_kept          (its JAL at 0x8001004C)
#   0x80010064  ws_project_unsquashed    (its JAL at 0x8001006C)
    .set noreorder
    .section .text.start, "ax"
    .globl ws_view_visible
    .type ws_view_visible, @function
ws_view_visible:
    lw      $t0, 0($a1)
    nop
    srl     $t0, $t0, 1
    sltu    $v0, $a0, $t0
    jr      $ra
    nop
    .size ws_view_visible, . - ws_view_visible
    .globl ws_split_state
ws_split_state:
    .word   0
    .globl ws_split_visible
ws_split_visible:
    .word   0
    .word   0
    .globl ws_project_x
    .type ws_project_x, @function
ws_project_x:
    mtc2    $a0, $0
    mtc2    $a1, $1
    nop
    nop
    .word   0x4A180001          # RTPS
    mfc2    $v0, $14
    jr      $ra
    nop
    .size ws_project_x, . - ws_project_x
    .globl ws_project_kept
    .type ws_project_kept, @function
ws_project_kept:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     ws_project_x
    nop
    lw      $ra, 4($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    nop
    .size ws_project_kept, . - ws_project_kept
    .globl ws_project_unsquashed
    .type ws_project_unsquashed, @function
ws_project_unsquashed:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     ws_project_x
    nop
    lw      $ra, 4($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    nop
    .size ws_project_unsquashed, . - ws_project_unsquashed
    .globl ws_split_projected
ws_split_projected:
    .word   0
    .word   0
