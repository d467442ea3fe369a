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

struct HostVideoChoice {
    int renderer_kind = 0;            // 0 software, 1 opengl
    int32_t internal_resolution = 1;  // native at start-up
    bool dynamic_resolution = false;
    uint32_t supersample = 1000;
    int aa_mode = -1;                 // -1: no override
};

// Chooses the backend (software in a headless run), resets the GPU with
// the current video standard and applies the developer switches; prints
// the lines of the choice.
HostVideoChoice host_video_decide(int renderer_requested, bool hidden_gl, bool headless);
extern int host_renderer_kind;
