// The BIOS, disc and memory-card status the host's checks report, and the
// gates that decide whether PLAY and the other actions may go on.
#pragma once
#include <cstddef>

#include "launcher/launcher_types.h"

void launcher_bios_validate(LauncherModel *model);
// A BIOS file the player chose (an empty path: the bundled BIOS): taken
// when the host calls it usable; one to prepare once first asks "Switch
// BIOS?" (during the first-run setup it is taken at once, with the old path
// kept to go back to); refused with its reason otherwise.
void launcher_select_bios(LauncherModel *model, const char *path);
void launcher_use_openbios(LauncherModel *model);
// The answers to "Switch BIOS?": yes takes the BIOS (the old one kept to
// go back to) and prepares it; no keeps the BIOS in use.
void launcher_confirm_bios_switch(LauncherModel *model);
void launcher_cancel_bios_switch(LauncherModel *model);
// The BIOS-prepare dialog that stops PLAY: its texts (the host's, else the
// launcher's), and opening, closing and accepting it (accepting prepares,
// unless a job runs).
const char *launcher_bios_prepare_button(const LauncherModel *model);
const char *launcher_bios_prepare_note(const LauncherModel *model);
const char *launcher_bios_prepare_title(const LauncherModel *model);
void launcher_bios_prepare_dialog_open(LauncherModel *model);
void launcher_bios_prepare_dialog_close(LauncherModel *model);
void launcher_bios_prepare_dialog_accept(LauncherModel *model);
// The BIOS picker; its answer goes to launcher_select_bios.
void launcher_pick_bios(LauncherModel *model);
void launcher_disc_check(LauncherModel *model);

void launcher_card_summary_refresh(LauncherModel *model, int card);
uint16_t launcher_card_used_mask(const LauncherModel *model, int card);
int launcher_card_slot_limit(const LauncherModel *model, int wanted);
// A new formatted card at `path`; never replaces an existing file. False
// with the reason in `why`.
bool launcher_create_card(LauncherModel *model, int card, const char *path, char *why, size_t why_size);
void launcher_set_card_path(LauncherModel *model, int card, const char *path);
void launcher_toggle_card(LauncherModel *model, int card);

bool launcher_can_play(const LauncherModel *model);
// The first-run setup may finish (every step done); finishing writes the
// path files and closes the setup. False when it may not.
bool launcher_can_commit_setup(const LauncherModel *model);
bool launcher_commit_setup(LauncherModel *model);
// The toolchain step lets the setup go on.
bool launcher_toolchain_gate(const LauncherModel *model);
// Why a pending BIOS preparation cannot start now, or null.
const char *launcher_build_gate_text(const LauncherModel *model);
bool launcher_bios_prepare_offered(const LauncherModel *model);
bool launcher_disc_prepare_offered(const LauncherModel *model);
bool launcher_bios_prepare_pending(const LauncherModel *model);
// Starts the pending preparation when the build gate allows it; false
// when it does not.
bool launcher_generate(LauncherModel *model);
bool launcher_mods_editable(const LauncherModel *model);
bool launcher_needs_bios_prepare(const LauncherModel *model);
bool launcher_bios_blocks_play(const LauncherModel *model);
bool launcher_bios_page_visible(const LauncherModel *model);
// The footer's line beside PLAY naming the keys that open the in-game
// menu, as the Controller page binds them ("In game: F10 opens the menu").
void launcher_menu_key_hint(const LauncherModel *model, char *out, size_t size);
// The tooltip of a disabled PLAY button.
void launcher_play_block_text(const LauncherModel *model, char *out, size_t size);
// The verdict line of the game page: its text and its kind (0 none,
// 1 verified, 2 warnings, 3 failed, 4 not recognised).
const char *launcher_verdict_text(const LauncherModel *model, int *kind);

// Whether the game the launcher was opened over may go on with what the
// player now chose: the mod service's content check, then the BIOS check;
// a refusal puts its reason in mod_status.
bool launcher_resume_check(LauncherModel *model);
// PLAY: the mod service's content check, then result code 1; a refusal
// leaves the launcher open on the mods view with the reason.
void launcher_play_commit(LauncherModel *model);
// What a PLAY stopped by a mod problem shows before the problem's text.
constexpr const char *kModPlayAgainText = "Mod problem (PLAY again starts without the mods that fail): ";
