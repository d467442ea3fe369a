// The HD texture session's place in the running program: the renderer's
// VRAM reports, the OpenGL draw pass's replacement provider and the
// renderer services reach the texture-pack session, and the pack dropped
// into the game's folder is loaded once the renderer exists.
#pragma once
#include <filesystem>
#include <string>

// The folder beside the executable that holds the player's texture pack.
constexpr const char *HOST_TEXTURE_PACK_DIR = "texture-pack";

// The pack root of this run: QUORVANIX_HD_TEXTURE_ROOT when set, else the
// texture-pack folder beside the executable when it exists; empty for none.
std::string host_hd_texture_root(const std::filesystem::path &exe_dir);
// Connects the session to the renderer and the GPU's VRAM reports.
void host_hd_textures_connect();
// Remembers the pack of the run; starts it now when start_now is set.
void host_hd_textures_plan(const std::filesystem::path &exe_dir, bool start_now);
// Starts the planned pack (once), after the OpenGL renderer came up.
void host_hd_textures_start();
// Whether a pack is planned for this run.
bool host_hd_textures_planned();
