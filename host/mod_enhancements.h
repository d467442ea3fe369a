// The built-in enhancement packages' choices as the session's video
// settings: what the player picked on the Mods page (kept in
// mods/state.toml) reaches the renderer the same way settings.toml would.
#pragma once

struct StartupSettings;

// After the session's plan is committed: every enabled built-in
// enhancement feature of the plan (internal resolution, dithering)
// replaces the matching settings, each change reported with one
// "quorvanix: mod ..." line.
void host_mod_builtin_video(StartupSettings &s);
