// Colour emoji bitmaps from the Noto Color Emoji font through FreeType (the
// stand-in for the system's own colour-emoji text renderer).
#pragma once

// Makes the FreeType rasteriser the emoji backend when the font opens;
// false (backend "none") otherwise.
bool launcher_emoji_freetype_start(const char *font_path);
void launcher_emoji_freetype_stop();
