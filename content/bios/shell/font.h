/* The shell's built-in bitmap font. */
#ifndef QV_BIOS_FONT_H
#define QV_BIOS_FONT_H

#include "content/bios/kernel/hw.h"

#define FONT_FIRST 0x20
#define FONT_GLYPHS 59

extern const char* const font_glyphs[FONT_GLYPHS];
int font_pixel(u32 g, u32 x, u32 y);
u32 font_glyph_of(int c);

#endif
