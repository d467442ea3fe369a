// Pictures for whole-program tests: the display area as the console shows
// it, and comparison with a committed PNG (rewritten instead when
// QV_UPDATE_GOLDEN=1, for a deliberate change, to be looked at before it
// is committed).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TestPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 8-bit R, G, B per pixel, rows top down
    uint32_t at(int x, int y) const {
        const uint8_t *p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// The GPU's display area now; empty for a 24-bit display.
TestPicture test_picture_displayed();

// The rows of the displayed buffer's native-wide surface, `wide_width`
// pixels wide at the renderer's scale (1x: wide_width columns); empty when
// the renderer has no such surface. `display_x` names the surface when it
// is not the display's own (a split display showing one half widened).
TestPicture test_picture_wide(int wide_width, int display_x = -1);

// How much neighbouring pixels of a row differ: the mean over the picture
// of the summed red, green and blue differences between a pixel and the
// one to its right (0 for a flat picture, up to 765). The demo's screens
// stay well under 80; video memory read in the wrong colour depth (a 24-bit
// picture shown as 15-bit pixels) is coloured noise at well over 100.
double test_picture_roughness(const TestPicture &pic);

// True when QV_UPDATE_GOLDEN=1 asks for the committed pictures to be rewritten.
bool test_picture_update_golden();

// Compares `pic` with the PNG at `golden`. Returns an empty text when they
// match, else what differs; a differing picture is written to `actual`.
// When updating, the picture is written to `golden` instead (empty text
// unless that fails).
std::string test_picture_check(const TestPicture &pic, const std::string &golden, const std::string &actual);
