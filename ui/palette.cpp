/*
 * Fills a caller's ThemePalette from one of two fixed colour sets, with a row of metrics shared by
 * both, and packs single colours for drawing. The palette is a full copy, so callers may change
 * theirs without touching the tables.
 */
#include "ui/palette.h"

#include <cstring>

namespace {

const float psx_colors[16][4] = {
    {0.039f, 0.047f, 0.078f, 1}, {0.063f, 0.078f, 0.122f, 1}, {0.071f, 0.094f, 0.149f, 1},
    {0.110f, 0.153f, 0.251f, 1}, {0.086f, 0.114f, 0.180f, 1}, {0.129f, 0.176f, 0.271f, 1},
    {0.157f, 0.196f, 0.282f, 1}, {0.180f, 0.490f, 1.000f, 1}, {0.102f, 0.353f, 0.839f, 1},
    {1, 1, 1, 1},                {0.180f, 0.490f, 1.000f, 1}, {0.910f, 0.925f, 0.961f, 1},
    {0.494f, 0.541f, 0.639f, 1}, {0.275f, 0.890f, 0.608f, 1}, {0.961f, 0.698f, 0.235f, 1},
    {0.220f, 0.882f, 0.902f, 1},
};
const float default_colors[16][4] = {
    {0.039f, 0.051f, 0.086f, 1}, {0.071f, 0.090f, 0.145f, 1}, {0.078f, 0.102f, 0.157f, 1},
    {0.125f, 0.165f, 0.243f, 1}, {0.106f, 0.137f, 0.208f, 1}, {0.145f, 0.188f, 0.278f, 1},
    {0.169f, 0.208f, 0.314f, 1}, {0.604f, 0.361f, 1.000f, 1}, {0.431f, 0.247f, 0.812f, 1},
    {1, 1, 1, 1},                {0.604f, 0.361f, 1.000f, 1}, {0.925f, 0.933f, 0.965f, 1},
    {0.529f, 0.565f, 0.659f, 1}, {0.275f, 0.890f, 0.608f, 1}, {0.961f, 0.698f, 0.235f, 1},
    {0.220f, 0.882f, 0.902f, 1},
};
const float metrics[14] = {0, 0, 0, 0.18f, 4, 8, 16, 24, 6, 14, 44, 18, 34, 13};

}  // namespace

ThemePalette *ui_theme_palette(ThemePalette *out, const char *key) {
    if (!out) return out;
    // The tests run left to right, so a one-letter key stops at its terminator and nothing past
    // the end is read.
    bool psx = key && (key[0] == 'p' || key[0] == 'P') && (key[1] == 's' || key[1] == 'S');
    std::memcpy(out->colors, psx ? psx_colors : default_colors, sizeof(out->colors));
    std::memcpy(out->metrics, metrics, sizeof(metrics));
    out->extra = 2.5f;
    out->scanlines = psx ? 0 : 1;
    return out;
}

uint32_t theme_color_u32(const ThemePalette &p, int index, float alpha_scale) {
    if (index < 0 || index > 15) index = 11;
    auto byte = [](float v) {
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        return uint32_t(v * 255.0f + 0.5f);
    };
    const float *c = p.colors[index];
    // Each channel is clamped, then rounded: colour 0 of the psx set gives bytes 10, 12, 20 and
    // 255, packed as 0xFF140C0A. Alpha is scaled before the clamp, so a scale above 1 cannot spill
    // over.
    return byte(c[0]) | byte(c[1]) << 8 | byte(c[2]) << 16 | byte(c[3] * alpha_scale) << 24;
}
