// The launcher's font atlas and its UI style from the palette, rebuilt when
// the display scale changes.
#pragma once
#include "launcher/palette.h"

// Font arguments are file paths; a missing main font selects the UI
// library's built-in font, missing merged fonts are skipped.
void launcher_fonts_rebuild(const ThemePalette *palette, float scale, const char *main_font, const char *japanese_font,
                            const char *symbols_font, const char *emoji_font);
bool launcher_fonts_dirty();
