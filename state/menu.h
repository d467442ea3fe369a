// The save-state slot picker: a modal 640x480 picture over the paused game
// listing the twelve slots three at a time, driven by keys or the pad, and
// the request entry it shares with the quick-save and quick-load keys.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int STATE_MENU_W = 640;
constexpr int STATE_MENU_H = 480;
constexpr int STATE_MENU_SLOTS = 12;

// What the picker reads once per poll: port 1's button word (PS layout,
// active low, 0xFFFF when nothing is held), the left stick's X axis
// (-32768..32767), whether an arrow key towards the previous (Left/Up) or
// next (Right/Down) slot is held, and whether the picker's pad binding is
// held.
struct StateMenuInput {
    uint16_t buttons = 0xFFFF;
    int32_t stick_x = 0;
    bool prev_key = false, next_key = false;
    bool binding = false;
};
using StateMenuInputFn = void (*)(StateMenuInput *out);
// Null: every button released.
void state_menu_set_input_source(StateMenuInputFn fn);
// The host's guard that swallows input still held from the picker for a
// short while after a load; null: none.
void state_menu_set_input_guard(void (*start)());
// Releases the mouse and starts the input guard (a load request or a
// finished load).
void state_menu_after_load();
// The key named in the header; empty or null (the default) names the
// menu hotkey's first binding, "F7" when it has none.
void state_menu_set_hotkey_label(const char *label);
// The header's "<key> MENU" text.
void state_menu_header_text(char *out, size_t size);

// Opens the picker, or closes it when open. `key_code` is the key that
// opened it (0 for the pad binding).
void state_menu_toggle(int key_code);
void state_menu_close();
void state_menu_refresh();
int state_menu_is_open();
// The key that opened the picker while it has not been let go since, else 0.
int state_menu_open_key();
// A key let go while the picker is open: the opening key's release clears it.
void state_menu_key_released(int key_code);
int state_menu_selected();
// Number keys: select a slot 0..11 directly.
void state_menu_select(int slot);
// The arrow keys of the modal loop: -1 previous, +1 next.
void state_menu_set_pending_direction(int dir);
// Once per modal-loop iteration.
void state_menu_poll_input(uint64_t now_ms);
// Enter/Space/'l'/'s': load or save the selected slot; the picker closes
// when the request was staged.
void state_menu_activate(int is_save);
// Load or save a slot (12: the quick slot) with the player's checks and
// messages; 1 when staged.
int state_slot_request(int slot, int is_save);

// The picture: 1 with its pixels (0xAARRGGBB, 640x480), redrawn first when
// something changed; 0 with empty outputs when the picker is not shown.
int state_menu_image_get(const uint32_t **pixels, int *width, int *height);
void state_menu_invalidate();
int state_menu_is_shown();
void state_menu_status(int *shown, int *selected, int *banner_present);
// The picker as the player has it: open, the selected slot (0..11) and
// whether save states are unavailable (this game mode, or save states off).
// Null outputs are skipped.
void state_slot_picker_status(int *open, int *slot, int *unavailable);
void state_menu_set_view(int shown, int selected);
void state_menu_set_banner(const char *text);
// Draws the picture now (used by the image getter when it is due).
void state_menu_render();
// Forgets everything (tests).
void state_menu_reset();
