// The renderer choice at start-up and the internal-resolution and
// supersample texts shared by the configuration files and the switches.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// 0 not set, 1 native, -1 display, -2 auto, -(100+N) for Nx, else lines.
std::optional<int32_t> host_parse_internal_resolution(const std::string &text);
const char *host_internal_resolution_label(int32_t value);
// Per-mille factor 1000..4000, 0 when not understood.
uint32_t host_parse_supersample(const std::string &text);

// Internal scale for a line target: `s` the resolution setting, `ref` the
// reference lines (240 when not above 0), `disp` the display height for
// "display"/"auto", `max` a cap (0: none).
int host_scale_for_lines(int32_t s, int32_t ref, int32_t disp, int32_t max);
// The same with a supersample factor `ss` (per mille) applied to the
// target, and for "display"/"auto" a display cap in lines (0: none).
int host_scale_with_supersample(int32_t s, int32_t ref, int32_t disp, int32_t max, uint32_t ss, int32_t cap);

// What the choice starts from: the game's video baselines.
struct HostVideoInputs {
    int renderer = 0;  // requested kind: 0 software, 1 opengl, 2 vulkan
    bool hidden_gl = false;
    bool headless = false;
    uint32_t supersampling = 1;  // the game's multiplier
    int32_t internal_resolution = 0; // the player's setting (settings.toml), 0 none
    int32_t dynamic_resolution_min = 720;
    int32_t reference_lines = 240;
    uint32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
    bool antialiasing = true;
    uint32_t colour_model = 0;       // 0 raw, 1 crt, 2 composite, 3 trinitron
    uint32_t match_display_max_lines = 0;      // "display" never targets more lines (0: no cap)
    uint32_t supersample_disable_at_lines = 0; // no supersampling from this display height (0: never)
    // The Internal Resolution feature's choices (before the switches):
    // supersample per mille (0: none chosen), dynamic resolution (-1: none
    // chosen, else 0/1) and its floor (0: none chosen).
    uint32_t supersample = 0;
    int dynamic_resolution = -1;
    int32_t dynamic_resolution_floor = 0;
};

struct HostVideoChoice {
    int renderer_kind = 0;            // 0 software, 1 opengl
    int32_t internal_resolution = 1;  // native at start-up
    bool dynamic_resolution = false;
    uint32_t supersample = 1000;
    int aa_mode = -1;                 // -1: no override
    int32_t dynamic_resolution_min = 720;
    uint32_t multiplier = 1;          // supersampling multiplier after its limit
    uint32_t texture_filter = 0;
    int32_t reference_lines = 240;    // the lines the resolution presets scale from
    uint32_t display_cap = 0;         // match_display_max_lines
    uint32_t supersample_cutoff = 0;  // supersample_disable_at_lines
};

// Chooses the backend (software in a headless run), resets the GPU with
// the current video standard and applies the developer switches; prints
// the lines of the choice.
HostVideoChoice host_video_decide(const HostVideoInputs &in);
// The setting the internal scale follows: the PSX_INTERNAL_RESOLUTION
// override when it parses, else the choice's; "auto" reads as "display".
int32_t host_internal_resolution_setting(const HostVideoChoice &c);
// What the game window's display asks for: `display_lines` is the display's
// pixel height (0 unknown). Returns the multiplier to request, or 0 when the
// setting does not depend on the display (then the start-up scale stays);
// `out_lines` gets the display height used (after the cap), `out_ss` the
// supersample factor in effect (per mille).
int host_display_internal_scale(const HostVideoChoice &c, int display_lines, int *out_lines, uint32_t *out_ss);
// The same for an open window, printing the decision; 0 when nothing changes.
struct SDL_Window;
int host_window_internal_scale(SDL_Window *window, const HostVideoChoice &c);
// The last choice made (the defaults before the first).
extern HostVideoChoice host_video_choice_last;
extern int host_renderer_kind;
