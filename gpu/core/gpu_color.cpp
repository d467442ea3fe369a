// Display colour profiles: 15-bit pixels to RGB through a table that mimics
// how period televisions showed them ("raw", "crt", "composite",
// "trinitron"). 24-bit display pixels never pass through a profile.
#include "gpu/core/gpu.h"
#include "base/env_switch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {
// Maps a display position in VRAM to 8-bit red, green and blue. The 15-bit path looks colours up
// in a table of 32768 RGB triples, and a null table means plain bit expansion. Choosing a profile
// only records its id and marks the table stale; the next 15-bit pixel read frees the old table
// and builds the new one. The id, the table pointer and the valid flag are therefore shared
// between the setter and the pixel readers.
constexpr size_t kTableBytes = 32768 * 3 + 1;

int selected_id = 0;
uint8_t *gpu_color_table = nullptr;
// Means the choice has been resolved, not that a table exists: the raw profile leaves this true
// with a null pointer.
bool table_valid = false;

// Rows of src and dst are the xy chromaticities of red, green and blue. The gain scales linear
// light before the matrix; the lift raises black after it.
struct Profile {
    double src[3][2];
    double dst[3][2];
    double gain, lift;
};

constexpr double kSmpteC[3][2] = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}};
constexpr double kP3[3][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
constexpr double kSrgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr double kTrinitron[3][2] = {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}};

void copy_xy(double out[3][2], const double in[3][2]) { std::memcpy(out, in, sizeof(double) * 6); }

// RGB-to-XYZ matrix of a set of primaries with the D65 white point.
void rgb_to_xyz(const double p[3][2], double m[3][3]) {
    // The white point as XYZ with Y = 1, about (0.9505, 1.0, 1.0891).
    const double wx = 0.3127, wy = 0.329;
    const double white[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
    double c[3][3];
    for (int i = 0; i < 3; i++) {
        const double x = p[i][0], y = p[i][1];
        // Column i is the XYZ of primary i at Y = 1, so y must not be zero. Red of kSrgb gives
        // 0.64 / 0.33 = 1.939, 1 and 0.03 / 0.33 = 0.091.
        c[0][i] = x / y;
        c[1][i] = 1.0;
        c[2][i] = (1.0 - x - y) / y;
    }
    // Scale factors S solve C * S = white.
    const double det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                       c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                       c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
    double inv[3][3];
    inv[0][0] = (c[1][1] * c[2][2] - c[1][2] * c[2][1]) / det;
    inv[0][1] = (c[0][2] * c[2][1] - c[0][1] * c[2][2]) / det;
    inv[0][2] = (c[0][1] * c[1][2] - c[0][2] * c[1][1]) / det;
    inv[1][0] = (c[1][2] * c[2][0] - c[1][0] * c[2][2]) / det;
    inv[1][1] = (c[0][0] * c[2][2] - c[0][2] * c[2][0]) / det;
    inv[1][2] = (c[0][2] * c[1][0] - c[0][0] * c[1][2]) / det;
    inv[2][0] = (c[1][0] * c[2][1] - c[1][1] * c[2][0]) / det;
    inv[2][1] = (c[0][1] * c[2][0] - c[0][0] * c[2][1]) / det;
    inv[2][2] = (c[0][0] * c[1][1] - c[0][1] * c[1][0]) / det;
    double s[3];
    for (int i = 0; i < 3; i++)
        s[i] = inv[i][0] * white[0] + inv[i][1] * white[1] + inv[i][2] * white[2];
    // With its columns scaled, the matrix sends RGB (1, 1, 1) exactly to the white point.
    for (int r = 0; r < 3; r++)
        for (int col = 0; col < 3; col++)
            m[r][col] = c[r][col] * s[col];
}

// Adjugate divided by the determinant. The input must not be singular, and out must not be the
// same array as a, which is still read after the first writes.
void invert3(const double a[3][3], double out[3][3]) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    out[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    out[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    out[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
}

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Squeezes 0..1 into lift..1, then applies the sRGB curve and rounds to nearest. Black is
// therefore not 0: a lift of 0.002 gives 12.92 * 0.002 * 255 = 6.6, stored as 7.
uint8_t encode(double linear, double lift) {
    double e = (1.0 - lift) * linear + lift;
    double v = e <= 0.0031308 ? 12.92 * e : 1.055 * std::pow(e, 1.0 / 2.4) - 0.055;
    return uint8_t(std::trunc(clamp01(v) * 255.0 + 0.5));
}

// Repeats the top three bits at the bottom so that the full range is reached: 31 gives 248 | 7 =
// 255, and 16 gives 128 | 4 = 132.
inline uint8_t expand5(unsigned c) { return uint8_t((c << 3) | (c >> 2)); }

const uint8_t *current_table() {
    if (!table_valid) {
        // Set before the build, so a failed allocation falls back to plain expansion until the
        // profile changes instead of being retried for each pixel.
        table_valid = true;
        gpu_color_table_free(gpu_color_table);
        gpu_color_table = nullptr;
        int id = selected_id;
        // A known name in PSX_SCREEN beats the selected id; an unknown one is ignored. The id
        // reported by gpu_color_profile stays the selected one.
        std::optional<std::string> env = env_text("PSX_SCREEN");
        int parsed;
        if (env && gpu_color_profile_parse(env->c_str(), &parsed))
            id = parsed;
        if (id != 0) {
            gpu_color_table = gpu_color_table_build(id, -1.0);
            if (gpu_color_table && gpu_color_table_is_raw(gpu_color_table)) {
                gpu_color_table_free(gpu_color_table);
                gpu_color_table = nullptr;
            }
        }
    }
    return gpu_color_table;
}
} // namespace

void gpu_set_color_profile(int id) {
    if (id < 0 || id > 3)
        id = 0;
    // Selecting the current id again keeps the table and avoids a rebuild.
    if (id != selected_id) {
        selected_id = id;
        table_valid = false;
    }
}

int gpu_color_profile() { return selected_id; }

// The match is exact and case-sensitive, and the position in the list is the id. On failure *id is
// left untouched; a null id just tests the name.
bool gpu_color_profile_parse(const char *text, int *id) {
    if (!text)
        return false;
    static const char *const names[4] = {"raw", "crt", "composite", "trinitron"};
    for (int i = 0; i < 4; i++)
        if (std::strcmp(text, names[i]) == 0) {
            if (id)
                *id = i;
            return true;
        }
    return false;
}

// The caller owns the result and releases it with gpu_color_table_free; null means out of memory.
// Entry i starts at byte i * 3, with red taken from the low five bits of i. The strength matters
// for ids 1 and 2 only, and a negative one picks the profile's default.
uint8_t *gpu_color_table_build(int id, double strength) {
    uint8_t *t = static_cast<uint8_t *>(std::calloc(kTableBytes, 1));
    if (!t)
        return nullptr;
    if (id < 1 || id > 3) {
        for (unsigned i = 0; i < 32768; i++) {
            t[i * 3] = expand5(i & 31);
            t[i * 3 + 1] = expand5((i >> 5) & 31);
            t[i * 3 + 2] = expand5((i >> 10) & 31);
        }
        // The extra byte after the 98304 colour bytes marks plain expansion; calloc leaves it 0
        // for the other profiles.
        t[kTableBytes - 1] = 1;
        return t;
    }
    Profile p{};
    double gamma;
    if (id == 3) {
        copy_xy(p.src, kTrinitron);
        copy_xy(p.dst, kSrgb);
        p.gain = 0.95;
        p.lift = 0.002;
        gamma = 2.35;
    } else {
        copy_xy(p.src, kSmpteC);
        copy_xy(p.dst, id == 1 ? kP3 : kSrgb);
        p.gain = id == 1 ? 0.92 : 0.90;
        p.lift = id == 1 ? 0.004 : 0.012;
        double s = strength < 0.0 ? (id == 2 ? 0.25 : 0.0) : strength;
        // Gamma runs from 2.4 to 2.8. By default id 1 gets 2.4 and id 2 gets 2.4 + 0.4 * 0.25 =
        // 2.5.
        gamma = 2.4 + 0.4 * clamp01(s);
    }
    double S[3][3], T[3][3], Ti[3][3], M[3][3];
    rgb_to_xyz(p.src, S);
    rgb_to_xyz(p.dst, T);
    invert3(T, Ti);
    // Source RGB to XYZ, then XYZ to destination RGB. Both sides share one white point, so greys
    // stay grey.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            M[r][c] = Ti[r][0] * S[0][c] + Ti[r][1] * S[1][c] + Ti[r][2] * S[2][c];
    // A channel has 32 levels, so the costly power is taken 32 times rather than once per table
    // entry.
    double lin[32];
    for (int c = 0; c < 32; c++)
        lin[c] = std::min(1.0, std::pow(c / 31.0, gamma) * p.gain);
    for (unsigned i = 0; i < 32768; i++) {
        const double v[3] = {lin[i & 31], lin[(i >> 5) & 31], lin[(i >> 10) & 31]};
        for (int r = 0; r < 3; r++) {
            // Colours outside the destination gamut come out below 0 or above 1 and are cut here.
            double o = clamp01(M[r][0] * v[0] + M[r][1] * v[1] + M[r][2] * v[2]);
            t[i * 3 + r] = encode(o, p.lift);
        }
    }
    return t;
}

void gpu_color_table_free(uint8_t *t) { std::free(t); }

int gpu_color_table_is_raw(const uint8_t *t) { return t ? t[kTableBytes - 1] : 0; }

void gpu_display_pixel(const uint16_t *vram, const GpuDisplayInfo *info, int x, int y, uint8_t *r, uint8_t *g,
                       uint8_t *b) {
    uint8_t R = 0, G = 0, B = 0;
    if (vram && info) {
        // Rows wrap at 512 and a line is 1024 halfwords: y 510 + 5 reads row 3.
        const uint16_t *line = vram + (size_t((unsigned(info->y) + unsigned(y)) & 511) << 10);
        if (info->depth24) {
            // A byte offset: the start counts halfwords, the pixels take three bytes. Unlike the
            // 15-bit path this does not wrap: from x 1000, pixel 15 ends at byte 2047 and pixel 16
            // is black.
            const int64_t off = 2 * int64_t(info->x & 0x3FF) + 3 * int64_t(x);
            if (x >= 0 && off + 2 < 2048) {
                auto byte = [&](int k) { return uint8_t((k & 1) ? line[k >> 1] >> 8 : line[k >> 1] & 0xFF); };
                R = byte(off);
                G = byte(off + 1);
                B = byte(off + 2);
            }
        } else {
            // Dropping bit 15 keeps the index below 32768, inside the table.
            const uint16_t p = line[(unsigned(info->x) + unsigned(x)) & 1023] & 0x7FFF;
            const uint8_t *t = current_table();
            if (t) {
                R = t[p * 3];
                G = t[p * 3 + 1];
                B = t[p * 3 + 2];
            } else {
                R = expand5(p & 31);
                G = expand5((p >> 5) & 31);
                B = expand5((p >> 10) & 31);
            }
        }
    }
    if (r) *r = R;
    if (g) *g = G;
    if (b) *b = B;
}

uint32_t gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y) {
    uint8_t r, g, b;
    gpu_display_pixel(gpu_vram_array, info, x, y, &r, &g, &b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void gpu_display_pixel_get(const GpuDisplayInfo *info, int x, int y, uint8_t *r, uint8_t *g, uint8_t *b) {
    gpu_display_pixel(gpu_vram_array, info, x, y, r, g, b);
}
