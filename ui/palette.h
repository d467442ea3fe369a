// The colours and spacing the launcher and the in-game menus take from one
// table chosen by platform key. Colours are named by index everywhere.
#pragma once
#include <cstdint>

struct ThemePalette {
    float colors[16][4];  // red, green, blue, alpha in 0..1
    float metrics[14];    // 5 item spacing, 6 inner padding, 7 window padding, 8 frame rounding,
                          // 9 window rounding, 10 menu row height, 11 launcher font size
    float extra;          // 2.5 in every set
    int32_t scanlines;    // 0 in the PlayStation set, 1 in the default set
};

// Keys beginning with "ps" (any case) give the PlayStation set, anything
// else (or null) the default set.
ThemePalette *ui_theme_palette(ThemePalette *out, const char *platform_key);
// The colour packed as 0xAABBGGRR bytes (the UI library's order).
uint32_t theme_color_u32(const ThemePalette &p, int index, float alpha_scale = 1.0f);
