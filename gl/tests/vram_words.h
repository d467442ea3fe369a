// Colour and texture-page words the renderer tests draw with.
#pragma once
#include <cstdint>

constexpr uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }
constexpr uint32_t rgb24(int r, int g, int b) { return uint32_t(r | g << 8 | b << 16); }
// Texture page words: x base in 64s, y base 0/256, depth 0 4-bit, 1 8-bit, 2 15-bit.
constexpr int tpage(int x64, int y256, int depth) { return x64 | y256 << 4 | depth << 7; }
