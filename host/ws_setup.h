// Start-up hand-over of game.toml's widescreen settings, culling site
// tables, patch-site lists and precision options to the geometry engine and
// the core. The tables are outside input: every site address must be a word
// address in main RAM, and a site that names its expected instruction must
// find that instruction in the game's executable when the address lies in
// the executable's text. Refused entries stay off.
#pragma once
#include <string>

struct GameConfig;
struct PgxpOptionResult;

// Returns the number of refused entries; each refusal is printed on stderr
// as "quorvanix: game.toml: ..." and, when `report` is given, appended to it
// (one line each), and so is one line when sites name expected instructions
// but the executable cannot be read to check them. `netplay`: a netplay
// game was requested (precise culling then stays off). Precision options
// forced by environment switches are stored back into `game.runtime`.
int host_apply_widescreen_config(GameConfig &game, std::string *report, bool netplay = false);

// The developer's display aspect: with `adaptive` the window-following
// aspect from 4:3 up to num:den; otherwise the fixed aspect num:den (4:3 or
// wider, terms 1..99), handed to the presentation, the window resized to
// that aspect at its current scale, and the widescreen mode applied again.
// Returns 1 when accepted, 0 when refused (nothing changes then).
int host_display_aspect_set(int num, int den, int adaptive);

// The start-up line naming the precision features in effect (empty when
// neither geometry correction nor perspective texturing is on): precise
// culling, a mod driving them, and the hint that geometry correction shows
// only at an internal resolution of 2x or more.
std::string host_geometry_report(const PgxpOptionResult &applied, bool pgxp_mod, int multiplier);
// The start-up line for a display aspect other than 4:3 (empty at 4:3): the
// aspect and how the picture is widened (native-wide drawing, or the GTE's
// X squash with a stretched present, plus sprite tags and the HUD squash).
std::string host_widescreen_report(int aspect_w, int aspect_h, bool native_wide, bool sprite_tags, bool hud_squash);
