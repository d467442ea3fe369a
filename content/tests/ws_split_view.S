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
