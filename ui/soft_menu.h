// The menu drawn without any graphics library: an open OverlayMenu painted
// into a plain buffer of 32-bit pixels (0xAARRGGBB, blue in the low byte)
// with a built-in 5x7 font scaled by whole pixels. The host's disc menu is
// drawn this way into a 640x480 picture shown over the game.
#pragma once
#include <cstddef>
#include <cstdint>

struct OverlayMenu;
struct OverlayMenuItem;

// Draws an open menu; nothing for a closed or null menu, null pixels, a
// size of 0 or less or a pitch below 4 x width. Each drawing call counts
// the notice timer down by one.
void ui_menu_layout_soft(OverlayMenu *menu, uint32_t *pixels, int width, int height, int pitch);
// The entry drawn at (x, y) of that picture: 1 with its index (a section
// on the section list, else a row of the page) when (x, y) lies on one of
// the visible lines; 0 elsewhere, and for a closed menu.
int ui_menu_soft_row_at(const OverlayMenu *menu, int width, int height, int x, int y, uint64_t *row);

// Text left to right from (x, y); the pen advances 6 x scale per
// character; drawing stops before the first glyph whose right edge would
// pass right_limit. Lower case draws as upper case, bytes of 0x80 and above
// are skipped without advancing, characters without a glyph draw the
// fallback glyph.
void ui_draw_text_5x7(uint32_t *pixels, int width, int height, int pitch, int x, int y, int scale, uint32_t colour,
                      const char *text, int right_limit);
// A rectangle clipped to the buffer: alpha 255 writes the colour, any other
// alpha blends it over what is there. Everything written is opaque.
void ui_fill_rect(uint32_t *pixels, int width, int height, int pitch, int x, int y, int w, int h, uint32_t colour,
                  int alpha);
// Four opaque bars of thickness t along the inside of the rectangle.
void ui_frame_rect(uint32_t *pixels, int width, int height, int pitch, int x, int y, int w, int h, int t,
                   uint32_t colour);
// The value text of a row as the software menu shows it.
void ui_overlay_value_text(const OverlayMenu *menu, const OverlayMenuItem *item, char *out, size_t size);
// The 35-bit glyph mask of a character (the fallback glyph for one
// without its own); row r is bits 5r..5r+4, bit 4 the leftmost column.
uint64_t ui_glyph_5x7(unsigned char c);
