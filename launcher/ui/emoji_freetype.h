// Colour emoji bitmaps from the Noto Color Emoji font through FreeType (the
// stand-in for the system's own colour-emoji text renderer).
#pragma once
#include <string>

// Makes the FreeType rasteriser the emoji backend when the font opens;
// false (backend "none") otherwise.
bool launcher_emoji_freetype_start(const char *font_path);
void launcher_emoji_freetype_stop();

// Draws every flag the font holds (a pair of regional indicators its
// ligature table joins into one glyph) into a 26 by 26 sheet of
// `cell_width` x `cell_height` cells and writes it as a PNG: the flag sheet
// the launcher loads. False with the reason.
bool launcher_flag_sheet_make(const char *font_path, const char *png_path, int cell_width, int cell_height,
                              int *flags_drawn, std::string *error);
