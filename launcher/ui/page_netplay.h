// The netplay pages: the mode choice (view 8), the sign-in page (view 9),
// the lobby browser (view 3) and the lobby room (view 7), their footer
// actions and header button, and the dialogs opened from them. Each draws
// nothing unless netplay is available and the service is present, so in
// this build they are never seen. Texts that come from other players or
// the server (names, lobby names, chat, links) are drawn as plain text
// only: never used as formats or widget labels, never opened or run.
#pragma once
#include "launcher/launcher_types.h"
#include "launcher/palette.h"

// The body of views 3, 7, 8 and 9.
void ui_netplay_page(LauncherModel *model, const ThemePalette *theme);
// The header button with the shown player name (views 3 and 8), right-
// aligned so that it ends at `right`.
void ui_netplay_header_button(LauncherModel *model, const ThemePalette *theme, float right, float y);
// The footer's netplay part: the NETPLAY button on views 0..2 (left of
// PLAY, false: the caller draws the rest), or the whole footer of the
// browser and the room (true).
bool ui_netplay_footer(LauncherModel *model, const ThemePalette *theme, float left, float top, float width,
                       float height);
// Every netplay dialog, drawn after the page body whatever the view.
void ui_netplay_dialogs(LauncherModel *model, const ThemePalette *theme);
// The frame's netplay upkeep before drawing: following the lobby.
void ui_netplay_frame(LauncherModel *model);

// Shared by the pages.
struct ChatOps {
    void *user;
    int (*send)(void *user, const char *text);
    int (*count)(void *user);
    int (*entry)(void *user, int index, ChatEntry *out);
};
void ui_chat_panel(LauncherModel *model, const ThemePalette *theme, const ChatOps &ops, const char *id,
                   const char *title, const char *empty_text, const char *hint, const char *failure, char *input,
                   size_t input_size, uint32_t *seen, bool *refocus);
// The context menu of a player's name (right click on the last item).
void ui_player_menu(LauncherModel *model, const ThemePalette *theme, const char *account_id, const char *name,
                    const char *message_id);
void ui_netplay_display_choice(LauncherModel *model);
// A text as the font can draw it: the em dash and the ellipsis become "-"
// and "..." when the font lacks them (the result lives until a few more
// calls; main thread only).
const char *ui_np_text(const char *text);
// A peer's text for display: emoji replaced, cut to `max` bytes.
const char *ui_peer_text(const char *text, char *out, size_t size, size_t max);
bool ui_action_button(const char *id, const char *label, float w, float h, bool enabled, bool play_icon,
                      const ThemePalette *theme);
void ui_room_info(LauncherModel *model, const ThemePalette *theme, NetplayServiceTable *table);
void ui_match_settings(LauncherModel *model, const ThemePalette *theme, NetplayServiceTable *table, bool is_host);
