// Renderer choice and internal-resolution decisions.
#include "host/video_settings.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/backend/renderer.h"
#include "host/gl_setup.h"
#include "present/pacing.h"
#include "gpu/core/gpu.h"
#include "base/env_switch.h"

// Set by `host_video_decide`: 1 for OpenGL, otherwise the kind the backend reports. In a window it
// is already 1 while the software tables still stand in.
int host_renderer_kind = 0;

namespace {

// One named setting. `text` must be lower case because it is compared with lowered input. Positive
// values above 1 are target lines, 1 is native, and negative ones are modes rather than sizes.
struct ResName {
    const char *text;
    int32_t value;
    const char *label;
};

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

const ResName kNames[] = {
    {"native", 1, "Native"},     {"720p", 720, "720p"},   {"1080p", 1080, "1080p"}, {"1440p", 1440, "1440p"},
    {"4k", 2160, "4K"},          {"5k", 2880, "5K"},      {"8k", 4320, "8K"},       {"display", -1, "Match display"},
    {"auto", -2, "Auto"},
};

}  // namespace

// Packs several kinds of setting into one integer: "3x" becomes -103, "1080p" becomes 1080,
// "display" -1 and "auto" -2. Bare digits are a line count from 2 to 8640, so "1" is refused
// although "native" has the value 1.
std::optional<int32_t> host_parse_internal_resolution(const std::string &text) {
    std::string t = lower(text);
    for (int n = 1; n <= 32; n++)
        if (t == std::to_string(n) + "x") return -(100 + n);
    for (const ResName &r : kNames)
        if (t == r.text) return r.value;
    // At most four characters go on to `atoi`, which keeps the number far from overflow.
    if (t.empty() || t.size() > 4) return std::nullopt;
    for (char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    int v = std::atoi(t.c_str());
    if (v < 2 || v > 8640) return std::nullopt;
    return v;
}

// Multipliers are formatted into a static buffer, so the text for -103 ("3x") lasts until the next
// multiplier is formatted. A line count without a name, such as 900, gives null and the caller
// must supply its own text.
const char *host_internal_resolution_label(int32_t value) {
    static char scale[8];
    if (value <= -101 && value >= -132) {
        if (value == -101) return "1x (Native)";
        std::snprintf(scale, sizeof scale, "%dx", -(value + 100));
        return scale;
    }
    for (const ResName &r : kNames)
        if (r.value == value) return r.label;
    return nullptr;
}

// Returns the factor in thousandths, or 0 when the text is refused: "1.5x" gives 1500. At least
// one digit must come before the point, so ".5" is refused, while "2." is accepted as 2000.
uint32_t host_parse_supersample(const std::string &text) {
    size_t i = 0;
    uint32_t whole = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + uint32_t(text[i] - '0');
        // Stopping here keeps a long run of digits from wrapping round into the accepted range.
        if (whole > 100) return 0;
        i++, digits++;
    }
    if (digits == 0) return 0;
    // The weight runs 100, 10, 1 and then 0, so digits after the third are accepted but dropped:
    // "1.2345" gives 1234.
    uint32_t frac = 0, scale = 100;
    if (i < text.size() && text[i] == '.') {
        i++;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (scale > 0) frac += uint32_t(text[i] - '0') * scale;
            scale /= 10;
            i++;
        }
    }
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) i++;
    if (i != text.size()) return 0;
    uint32_t v = whole * 1000 + frac;
    return (v >= 1000 && v <= 4000) ? v : 0;
}

// Turns a setting into a whole multiplier of the reference height, rounding up so the target is
// reached: 1080 lines over 240 is 4.5 and gives 5. Settings from -101 to -132 carry the multiplier
// themselves. A `max` of 0 or less means no limit, and the result is at least 1.
int host_scale_for_lines(int32_t s, int32_t ref, int32_t disp, int32_t max) {
    int64_t e;
    if (s >= -132 && s <= -101) {
        e = -int64_t(s) - 100;
    } else {
        int64_t t = (s == -1 || s == -2) ? disp : s;
        // Settings 0 and 1, and negative values that are neither a mode nor a multiplier, stay at
        // native.
        if (s != -1 && s != -2 && s < 2) return 1;
        int64_t f = ref > 0 ? ref : 240;
        if (f >= t) return 1;
        e = (t + f - 1) / f;
    }
    if (max > 0 && max < e) e = max;
    return e > 0 ? int(e) : 1;
}

// Supersampling enlarges the target lines before the division, so rounding to a whole multiplier
// happens once: 1080 at 1500 becomes 1620 lines and gives 7x over 240. Native and fixed
// multipliers are not enlarged. `disp` must not be negative, since it is cast to unsigned.
int host_scale_with_supersample(int32_t s, int32_t ref, int32_t disp, int32_t max, uint32_t ss, int32_t cap) {
    bool display = s == -1 || s == -2;
    if (ss > 1000) {
        uint64_t f = ss > 4000 ? 4000 : ss;
        if (display) disp = int32_t((uint64_t(disp) * f + 999) / 1000);
        else if (s > 1) s = int32_t(std::min<uint64_t>((uint64_t(s) * f + 999) / 1000, 34560));
    }
    int e = host_scale_for_lines(s, ref, disp, max);
    // The cap limits display targets after supersampling, not before: a cap of 1440 over 240 holds
    // the result to 6x whatever the factor.
    if (display && cap > 0) e = std::min(e, host_scale_for_lines(cap, ref, 0, max));
    return e;
}

HostVideoChoice host_video_choice_last;

// Settles the backend first, since the multiplier limit depends on which one came up, then the
// resolution switches, and last the scale, filter and colour model. The result is also kept in
// `host_video_choice_last`.
HostVideoChoice host_video_decide(const HostVideoInputs &in) {
    HostVideoChoice c;
    c.reference_lines = in.reference_lines > 0 ? in.reference_lines : 240;
    c.display_cap = in.match_display_max_lines;
    c.supersample_cutoff = in.supersample_disable_at_lines;
    int kind = in.hidden_gl ? 1 : in.renderer;
    if (kind == 2) {
        std::printf("quorvanix: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
                    "instead.\n");
        kind = 1;
    }
    // A headless run gets software whatever the chosen renderer, unless the hidden context was
    // asked for.
    int backend = (in.headless && !in.hidden_gl) ? 0 : (kind == 1 ? 1 : 0);
    // The OpenGL tables exist once the renderer's context and pipeline are
    // up; when they cannot be, the selection falls back to software. In a
    // window the context belongs to the game window, which the front end
    // creates later: until it attaches, the software tables stand in.
    const bool in_window = backend == 1 && !in.hidden_gl;
    // The hidden context (--headless-opengl) comes up here; when it cannot,
    // the front end refuses the run rather than falling back to software.
    if (backend == 1 && !in_window) host_gl_bring_up(int(in.supersampling < 1 ? 1 : in.supersampling));
    rb_select_backend(in_window ? 0 : backend);
    c.renderer_kind = in_window ? 1 : rb_backend_kind();
    host_renderer_kind = c.renderer_kind;
    // The vsync trust asks for the renderer the player chose.
    present_pacing.renderer_opengl_requested = kind == 1 ? 1 : 0;
    const char *suffix = in.hidden_gl ? " (hidden context)" : (in.headless && kind != 0) ? " (headless)" : "";
    std::printf("quorvanix: renderer backend requested: %s%s\n", backend == 1 ? "opengl" : "software", suffix);
    gpu_reset_with_standard();

    // Start-up resolution: native, whatever the game's baselines say; only
    // the developer switches change it here.
    c.dynamic_resolution_min = in.dynamic_resolution_min;
    // A floor of 0, a factor outside 1000 to 4000 and a negative `dynamic_resolution` each leave
    // the earlier value in place.
    if (in.dynamic_resolution_floor != 0) c.dynamic_resolution_min = in.dynamic_resolution_floor;
    if (in.supersample >= 1000 && in.supersample <= 4000) c.supersample = in.supersample;
    if (in.dynamic_resolution >= 0) c.dynamic_resolution = in.dynamic_resolution != 0;
    const char *rez_help = "(native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)";
    bool rez_override = false;
    if (const char *v = env_raw("PSX_INTERNAL_RESOLUTION")) {
        if (auto r = host_parse_internal_resolution(v)) {
            c.internal_resolution = *r;
            // Set only for a value that was understood, so a misspelt variable still lets the
            // player's setting through.
            rez_override = true;
        } else {
            std::printf("quorvanix: PSX_INTERNAL_RESOLUTION=%s not understood %s\n", v, rez_help);
        }
    }
    // The player's own setting comes next; the game's baseline never
    // changes the start-up resolution.
    if (!rez_override && in.internal_resolution != 0) c.internal_resolution = in.internal_resolution;
    if (const char *v = env_raw("PSX_SUPERSAMPLE")) {
        if (uint32_t f = host_parse_supersample(v)) c.supersample = f;
        else std::printf("quorvanix: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    if (const char *v = env_raw("PSX_AA_MODE")) {
        if (!std::strcmp(v, "off")) c.aa_mode = 0;
        else if (!std::strcmp(v, "fxaa")) c.aa_mode = 1;
        else if (!std::strcmp(v, "fxaa_hq")) c.aa_mode = 2;
        else std::printf("quorvanix: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }
    // With a cut-off the display decides when the window opens (and says so
    // there); without one the factor applies from the start.
    if (c.supersample_cutoff == 0 && c.supersample != 1000)
        std::printf("quorvanix: supersample %.3gx on the internal-resolution target\n", c.supersample / 1000.0);
    // Only the first character counts: an empty value or one starting with 0 turns it off, and
    // other text turns it on.
    if (const char *v = env_raw("PSX_DYNRES")) c.dynamic_resolution = !(v[0] == '\0' || v[0] == '0');
    if (const char *v = env_raw("PSX_DYNRES_MIN")) {
        if (auto r = host_parse_internal_resolution(v)) c.dynamic_resolution_min = *r;
        else std::printf("quorvanix: PSX_DYNRES_MIN=%s not understood %s\n", v, rez_help);
    }

    // Supersampling multiplier and its limit per renderer.
    c.multiplier = in.supersampling < 1 ? 1 : in.supersampling;
    uint32_t limit = c.renderer_kind == 1 ? 32 : 4;
    // A fixed multiplier or a line target asks for that scale now; "display"
    // is measured when the window opens.
    const int32_t setting = c.internal_resolution;
    if (setting != 0 && setting != 1 && setting != -1 && setting != -2) {
        const int ref = in.reference_lines > 0 ? in.reference_lines : 240;
        // Display height and cap are passed as 0 because they matter only to display targets,
        // excluded above. The cut-off is not applied here; `host_display_internal_scale` does that
        // once the height is known.
        const uint32_t want = uint32_t(host_scale_with_supersample(setting, ref, 0, 32, c.supersample, 0));
        // A resolution target can raise the configured multiplier but does not lower it.
        if (want > c.multiplier) c.multiplier = want;
    }
    // For example, 1080p over 240 lines asks for 5x, which software cuts to 4x and OpenGL keeps.
    if (c.multiplier > limit) {
        std::printf("quorvanix: supersampling %ux clamped to %ux (%s maximum)\n", c.multiplier, limit,
                    c.renderer_kind == 1 ? "opengl" : "software");
        c.multiplier = limit;
    }
    rb_set_scale(int(c.multiplier));

    c.texture_filter = in.texture_filtering;
    c.texture_filter = uint32_t(env_number("PSX_TEXTURE_FILTER", int64_t(c.texture_filter)));
    rb_texture_filter(int(c.texture_filter));
    if (in_window) host_gl_window_plan(int(c.multiplier), int(c.texture_filter));
    // Folding unknown models to 0 also keeps the index into `kModels` below in range.
    uint32_t model = in.colour_model > 3 ? 0 : in.colour_model;
    gpu_set_color_profile(int(model));

    int32_t v = c.internal_resolution == -2 ? -1 : c.internal_resolution;
    if (v != 0) {
        char lines[32];
        const char *label = host_internal_resolution_label(v);
        if (!label) {
            std::snprintf(lines, sizeof lines, "%d lines", v);
            label = lines;
        }
        int ref = in.reference_lines > 0 ? in.reference_lines : 240;
        // A multiplier below 2 here means the display has not been measured yet, so no scale is
        // announced.
        if (v == -1 && c.multiplier < 2)
            std::printf("quorvanix: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        label, ref);
        else
            std::printf("quorvanix: internal resolution %s (reference %d lines): %ux requested\n", label, ref,
                        c.multiplier);
    }
    if (c.multiplier >= 2 || c.texture_filter != 0)
        std::printf("quorvanix: supersampling %ux (antialiasing %s, texture filter %s)\n", c.multiplier,
                    in.antialiasing ? "on" : "off", c.texture_filter != 0 ? "bilinear" : "nearest");
    static const char *const kModels[] = {"raw", "crt", "composite", "trinitron"};
    if (model != 0) std::printf("quorvanix: screen-colour model %s\n", kModels[model]);
    host_video_choice_last = c;
    return c;
}

// Reads the environment again, so a valid variable wins even if the choice passed in holds another
// value. "auto" is treated as "display" from here on.
int32_t host_internal_resolution_setting(const HostVideoChoice &c) {
    int32_t v = c.internal_resolution;
    if (const char *e = env_raw("PSX_INTERNAL_RESOLUTION"))
        if (auto r = host_parse_internal_resolution(e)) v = *r;
    return v == -2 ? -1 : v;
}

// Returns the multiplier for a display of the given height, or 0 when there is nothing to change.
// The supersampling cut-off is compared with the real height, before the cap: at 2160 lines with a
// cut-off of 1440 and a cap of 1080, supersampling is off and the target is 1080 lines.
int host_display_internal_scale(const HostVideoChoice &c, int display_lines, int *out_lines, uint32_t *out_ss) {
    const int32_t v = host_internal_resolution_setting(c);
    // Supersampling stops on displays at least as tall as the cut-off.
    const uint32_t ss =
        c.supersample_cutoff > 0 && display_lines >= int(c.supersample_cutoff) ? 1000 : c.supersample;
    int lines = display_lines;
    // The cap also replaces an unknown height, so a capped display target still gets a scale when
    // the query failed.
    if (c.display_cap > 0 && (lines <= 0 || lines > int(c.display_cap))) lines = int(c.display_cap);
    if (out_lines) *out_lines = lines;
    if (out_ss) *out_ss = ss;
    // Without a cut-off, a fixed target does not depend on the display and was already applied by
    // `host_video_decide`. The out values are written before this return.
    if (v == 0 || (v != -1 && c.supersample_cutoff == 0)) return 0;
    // A display of unknown height leaves a "display" target at native.
    return host_scale_with_supersample(v, c.reference_lines, lines > 0 ? lines : 0, 32, ss, int32_t(c.display_cap));
}

// Measures the display the window is on and prints the outcome. If SDL cannot tell, `lines` stays
// 0 and the cap, or else native, decides. A result of 0 means the caller has no new scale to
// apply.
int host_window_internal_scale(SDL_Window *window, const HostVideoChoice &c) {
    if (!window) return 0;
    int lines = 0;
    SDL_DisplayMode mode{};
    const int index = SDL_GetWindowDisplayIndex(window);
    if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0 && mode.h > 0) {
        // Pixel density: drawable pixels per window unit.
        int ww = 0, wh = 0, dw = 0, dh = 0;
        SDL_GetWindowSize(window, &ww, &wh);
        SDL_GL_GetDrawableSize(window, &dw, &dh);
        // On a high-density screen a 900-unit window with 1800 drawable pixels gives 2.0, so a
        // mode height of 1080 counts as 2160 lines. Zero sizes fall back to 1.0, which avoids
        // dividing by zero.
        const double density = wh > 0 && dh > 0 ? double(dh) / double(wh) : 1.0;
        lines = int(std::lround(double(mode.h) * density));
    }
    int used = 0;
    uint32_t ss = 1000;
    const int m = host_display_internal_scale(c, lines, &used, &ss);
    if (m <= 0) return 0;
    const int32_t v = host_internal_resolution_setting(c);
    const char *label = host_internal_resolution_label(v);
    std::printf("quorvanix: internal resolution %s: %d px -> %dx requested (supersample %.3gx)\n",
                label ? label : "custom", used, m, ss / 1000.0);
    return m;
}
