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
// A mod's HD texture plugin names the session's pack (false when another
// mod's pack is already chosen); forgotten at the next session start.
bool host_hd_textures_set_mod_pack(const std::string &root, bool replacements);
void host_hd_textures_forget_mod_pack();
// Shows or hides the planned pack's replacements, live once it runs.
bool host_hd_textures_show_replacements(bool on);
// Whether a pack is planned for this run.
bool host_hd_textures_planned();
// Forgets the planned pack, the mod's pack and the replacement choice; a
// session already loaded stays as it is (tests).
void host_hd_textures_reset();
