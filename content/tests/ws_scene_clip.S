# The scene's screen-edge test, placed first in the program so that its
# instructions sit at fixed addresses the widescreen tables of its game.toml
# can name (0x80010000 onwards).
#
#   ws_clip(a0 = screen x estimate) -> v0 = 1 when the x lies on the screen
#
#   0x80010000  bltz  a0, off        left edge: a bltz_sites entry
#   0x80010008  slti  v0, a0, 320    right edge: a slti_sites entry
# ws_clip_result (0x80010020) receives the scene's keep mask.
    .set noreorder
    .section .text.start, "ax"
    .globl ws_clip
    .type ws_clip, @function
ws_clip:
    bltz    $a0, 1f
    nop
    slti    $v0, $a0, 320
    jr      $ra
    nop
1:  jr      $ra
    move    $v0, $zero
    nop
    .globl ws_clip_result
ws_clip_result:
    .word   0
    .size ws_clip, . - ws_clip
