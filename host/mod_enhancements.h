// The built-in enhancement packages' choices as the session's video
// settings: what the player picked on the Mods page (kept in
// mods/state.toml) reaches the renderer the same way settings.toml would.
#pragma once
#include <cstdint>

struct StartupSettings;
struct GameRuntimeConfig;

// The Internal Resolution feature's choices that have no place in the
// start-up settings; start-up hands them to the video decision.
struct HostModVideo {
    uint32_t supersample = 0;          // per mille; 0 none chosen
    int dynamic_resolution = -1;       // -1 none chosen, else 0/1
    int32_t dynamic_resolution_floor = 0;  // 0 none chosen ("native" is 1)
};
extern HostModVideo host_mod_video;

// After the session's plan is committed: every enabled built-in
// enhancement feature of the plan (internal resolution with its
// supersampling and dynamic resolution, dithering; the CRT Filter's screen
// model and scanlines; Image Filtering's texture and movie filters and edge
// smoothing; Low-Latency Audio's buffer length) replaces the matching
// settings (the picture's in the game's `rt`, when there is a game), each
// change reported with one "quorvanix: mod ..." line.
void host_mod_builtin_video(StartupSettings &s, GameRuntimeConfig *rt);
