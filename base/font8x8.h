// A built-in 8x8 bitmap font for the host's pictures (messages, menus).
#pragma once
#include <cstdint>

// The eight rows of a character's glyph; bit c of a row lights the pixel in
// column c counted from the left. Characters outside 32..126 give '?'.
const uint8_t *base_font8x8_glyph(int ch);
