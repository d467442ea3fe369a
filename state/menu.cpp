// The save-state slot picker: its state, its pad handling, the request entry
// it shares with the quick keys, and its picture drawn from scratch into a
// 640x480 buffer. The host runs the modal loop and composes the picture.
#include "state/menu.h"

#include <ctime>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/font8x8.h"
#include "input/hooks.h"
#include "input/hotkeys.h"
#include "state/state.h"

namespace {

// PS pad bits (active low in the button word).
constexpr uint16_t kUp = 1u << 4, kRight = 1u << 5, kDown = 1u << 6, kLeft = 1u << 7;
constexpr uint16_t kCircle = 1u << 13, kCross = 1u << 14, kSquare = 1u << 15;
constexpr int32_t kStickThreshold = 16000;
// A held direction steps about six times a second.
constexpr uint64_t kRepeatMs = 160;
constexpr const char *kBlockedText = "Save states are unavailable in this game mode";

// What the pad and keys act on. The picture has its own copy in Image, which state_menu_refresh
// brings up to date after a change here.
struct Picker {
    int open = 0;
    // Set while the binding that opened the picker is still held, so the same press does not close
    // it again.
    int latch = 0;
    int selected = 0;
    int key_code = 0;
    // One step asked for from outside, -1 or 1, used up by the next poll.
    int pending = 0;
    // Direction of the last step, or 0 once no direction is held.
    int last_dir = 0;
    uint64_t last_step_ms = 0;
    bool prev_cross = false, prev_square = false, prev_close = false;
} p;

// What is shown, with its pixels. `redraw` means the pixels no longer match the other fields, and
// state_menu_image_get then renders before handing them out.
struct Image {
    int shown = 0;
    int selected = 0;
    char banner[96] = {};
    bool redraw = true;
    uint32_t px[STATE_MENU_W * STATE_MENU_H];
    uint32_t thumbs[STATE_MENU_SLOTS][STATE_THUMB_W * STATE_THUMB_H];
    bool thumb_ok[STATE_MENU_SLOTS] = {};
} *img_ptr = nullptr;

Image &img() {
    // Allocated on first use: the picture is 1.2 MiB with its thumbnails.
    if (!img_ptr) img_ptr = new Image();
    return *img_ptr;
}

StateMenuInputFn input_source = nullptr;
void (*input_guard)() = nullptr;
char hotkey_label[16] = "";  // empty: the menu hotkey's current binding

bool blocked() { return state_game_mode_blocked() != 0 || !state_enabled(); }

// The defaults go in first, so without an input source the caller still gets a complete value.
void read_input(StateMenuInput *in) {
    *in = StateMenuInput{};
    if (input_source) input_source(in);
}


// ---- drawing ----

void fill(int x0, int y0, int x1, int y1, uint32_t c) {
    // Both corners are included. Clipping may leave x1 below x0 or y1 below y0, and then the loops
    // draw nothing.
    Image &m = img();
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, STATE_MENU_W - 1), y1 = std::min(y1, STATE_MENU_H - 1);
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) m.px[y * STATE_MENU_W + x] = c;
}

void dot(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < STATE_MENU_W && y < STATE_MENU_H) img().px[y * STATE_MENU_W + x] = c;
}

// The border lies inside the rectangle. From x 233 to 245 with width 2, it covers columns 233-234
// and 244-245.
void frame(int x0, int y0, int x1, int y1, int width, uint32_t c) {
    fill(x0, y0, x1, y0 + width - 1, c);
    fill(x0, y1 - width + 1, x1, y1, c);
    fill(x0, y0, x0 + width - 1, y1, c);
    fill(x1 - width + 1, y0, x1, y1, c);
}

// Filled, and 2r + 1 pixels across, so radius 8 covers 17.
void disc(int cx, int cy, int r, uint32_t c) {
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++)
            if (dx * dx + dy * dy <= r * r) dot(cx + dx, cy + dy, c);
}

void text(int x, int y, const char *s, uint32_t c, int scale = 1) {
    for (; *s; s++, x += 8 * scale) {
        // Through unsigned char, so bytes above 127 do not turn negative. They fail the range
        // check below and become question marks.
        int ch = static_cast<unsigned char>(*s);
        if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
        // Text is drawn in capitals, and codes outside 32 to 90 come out as '?', the underscore
        // among them.
        if (ch < 32 || ch > 90) ch = '?';
        const uint8_t *g = base_font8x8_glyph(ch);
        // Bit 0 of a glyph row is its leftmost pixel, and each set bit becomes a square of `scale`
        // pixels.
        for (int r = 0; r < 8; r++)
            for (int col = 0; col < 8; col++)
                if (g[r] & (1u << col)) fill(x + col * scale, y + r * scale, x + col * scale + scale - 1,
                                             y + r * scale + scale - 1, c);
    }
}

void draw_card(int k, int slot, bool selected) {
    Image &m = img();
    // `k` is the row on screen and `slot` the slot shown in it. Rows start at 58, 172 and 286, and
    // the last ends at 393, above the footer at 410.
    const int y = 58 + 114 * k;
    fill(28, y, 611, y + 107, selected ? 0xFF2B2830u : 0xFF191D27u);
    frame(28, y, 611, y + 107, 1, selected ? 0xFFFFD24Du : 0xFF303746u);
    char label[16];
    std::snprintf(label, sizeof label, "SLOT %02d", slot + 1);
    text(46, y + 18, label, selected ? 0xFFFFD24Du : 0xFFE2E5EBu);
    if (m.thumb_ok[slot]) {
        const uint32_t *t = m.thumbs[slot];
        // Nearest-pixel scaling from 128x96 to 136x102. The last row reads 96 * 101 / 102 = 95 and
        // the last column 128 * 135 / 136 = 127, so the source is not overrun. The top byte is
        // forced to 0xFF to make the thumbnail opaque.
        for (int r = 0; r < 102; r++)
            for (int c = 0; c < 136; c++)
                dot(146 + c, y + 3 + r, 0xFF000000u | t[(96 * r / 102) * STATE_THUMB_W + 128 * c / 136]);
    } else {
        fill(146, y + 3, 281, y + 104, 0xFF242A35u);
        frame(146, y + 3, 281, y + 104, 1, 0xFF3A4352u);
        text(197, y + 46, "NEW", 0xFF707887u);
    }
    char date[32] = "NEW SLOT";
    int64_t mtime = 0;
    // The text stays "NEW SLOT" when the slot has no time or the time cannot be converted.
    if (state_slot_mtime(slot, &mtime)) {
        const time_t t = time_t(mtime);
        struct tm tmv;
        if (localtime_r(&t, &tmv)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tmv);
    }
    text(306, y + 42, date, selected ? 0xFFFFFFFFu : 0xFFB2B8C2u);
    if (selected) text(524, y + 82, "SELECT", 0xFFFFD24Du);
}

void draw_footer(bool banner) {
    const uint32_t band = 0xFF171B25u;
    fill(0, 410, STATE_MENU_W - 1, 479, band);
    // Two crossing bars make the plus sign of the direction pad.
    fill(39, 426, 43, 440, 0xFFD7DCE6u);
    fill(34, 431, 48, 435, 0xFFD7DCE6u);
    text(56, 428, "SLOT", 0xFFE2E5EBu);
    for (int i = 0; i <= 10; i++) {
        // The Cross: two diagonals, two pixels wide.
        dot(136 + i, 427 + i, 0xFF5FA8FFu), dot(137 + i, 427 + i, 0xFF5FA8FFu);
        dot(146 - i, 427 + i, 0xFF5FA8FFu), dot(145 - i, 427 + i, 0xFF5FA8FFu);
    }
    // While states are blocked the two actions are dimmed, but BACK stays bright because closing
    // still works.
    const uint32_t action = banner ? 0xFF707887u : 0xFFE2E5EBu;
    text(156, 428, "LOAD", action);
    frame(233, 427, 245, 440, 2, 0xFFFF7EB6u);
    text(254, 428, "SAVE", action);
    disc(337, 433, 8, 0xFFFF6B6Bu);
    // A smaller disc in the band's colour leaves a ring three pixels wide.
    disc(337, 433, 5, band);
    text(352, 428, "BACK", 0xFFE2E5EBu);
    if (banner) text(32, 454, img().banner, 0xFFFFD24Du);
    else text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8u);
}

void step(int dir) {
    // Adding the slot count first keeps the left side of % from going negative, so a step back
    // from slot 0 lands on the last slot.
    p.selected = (p.selected + dir + STATE_MENU_SLOTS) % STATE_MENU_SLOTS;
}

}  // namespace

// state_slot_request runs this just before it asks for a load.
void state_menu_after_load() {
    input_mouse_release();
    if (input_guard) input_guard();
}

void state_menu_set_input_source(StateMenuInputFn fn) { input_source = fn; }
void state_menu_set_input_guard(void (*start)()) { input_guard = start; }
void state_menu_set_hotkey_label(const char *label) {
    // Null clears the label, and the header text goes back to the hotkey's current binding.
    std::snprintf(hotkey_label, sizeof hotkey_label, "%s", label ? label : "");
}

void state_menu_header_text(char *out, size_t size) {
    if (!out || size == 0) return;
    char key[48];
    // The label set by the host wins, then the binding, then "F7" when both are empty.
    if (hotkey_label[0]) std::snprintf(key, sizeof key, "%s", hotkey_label);
    else input_hotkey_label(HK_SAVE_STATE_MENU, key, sizeof key);
    std::snprintf(out, size, "%s MENU", key[0] ? key : "F7");
}

void state_menu_render() {
    Image &m = img();
    // Thumbnails are read again for every slot on each render, which is why rendering waits for
    // the redraw flag.
    for (int s = 0; s < STATE_MENU_SLOTS; s++) m.thumb_ok[s] = state_read_thumbnail(s, m.thumbs[s], STATE_THUMB_W, STATE_THUMB_H);
    std::fill(std::begin(m.px), std::end(m.px), 0xFF0F1118u);
    fill(0, 0, STATE_MENU_W - 1, 45, 0xFF171B25u);
    text(24, 14, "SAVE STATES", 0xFFFFD24Du, 2);
    char line[64];
    state_menu_header_text(line, sizeof line);
    text(432, 18, line, 0xFFB8BDC8u);
    const int sel = std::clamp(m.selected, 0, STATE_MENU_SLOTS - 1);
    // Keeps the selection in the middle of the three rows except at the ends. Selected index 4
    // gives first 3, shown as 04-06, while index 0 stays in the top row. The clamp needs at least
    // three slots.
    const int first = std::clamp(sel - 1, 0, STATE_MENU_SLOTS - 3);
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, STATE_MENU_SLOTS);
    text(24, 42, line, 0xFF7F8796u);
    for (int k = 0; k < 3; k++) draw_card(k, first + k, first + k == sel);
    draw_footer(m.banner[0] != '\0');
    m.redraw = false;
}

void state_menu_set_view(int shown, int selected) {
    Image &m = img();
    selected = std::clamp(selected, 0, STATE_MENU_SLOTS - 1);
    shown = shown ? 1 : 0;
    // The flag is only ever raised here; state_menu_render is what clears it.
    if (m.shown != shown || m.selected != selected) m.redraw = true;
    m.shown = shown;
    m.selected = selected;
}

void state_menu_set_banner(const char *banner) {
    Image &m = img();
    char next[sizeof m.banner];
    // Cut to the banner's size before comparing. A longer text would otherwise differ from the
    // stored copy on each call and force a redraw every time.
    std::snprintf(next, sizeof next, "%s", banner ? banner : "");
    if (std::strcmp(next, m.banner) != 0) {
        std::memcpy(m.banner, next, sizeof next);
        m.redraw = true;
    }
}

void state_menu_refresh() {
    // Checked on each refresh, so the banner follows the blocked state only as often as this is
    // called.
    state_menu_set_banner(blocked() ? "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE" : "");
    state_menu_set_view(p.open, p.selected);
}

void state_menu_toggle(int key_code) {
    input_mouse_release();
    if (p.open) {
        state_menu_close();
        return;
    }
    p.open = 1;
    p.latch = 1;
    p.key_code = key_code;
    p.pending = 0;
    p.last_dir = 0;
    // What is held at the moment of opening does not act on the picker.
    StateMenuInput in;
    read_input(&in);
    // Buttons read 0 when pressed. Seeding the previous states from the current ones means that a
    // button must be let go and pressed again before it counts.
    p.prev_cross = !(in.buttons & kCross);
    p.prev_square = !(in.buttons & kSquare);
    p.prev_close = !(in.buttons & kCircle) || in.binding;
    state_menu_refresh();
}

// Closing this way shows a toast. An accepted save or load closes the picker without this one.
void state_menu_close() {
    p.open = 0;
    p.pending = 0;
    state_menu_refresh();
    state_toast("Save states closed", 800);
}

int state_menu_is_open() { return p.open; }
int state_menu_open_key() { return p.key_code; }
void state_menu_key_released(int key_code) {
    // Key code 0 stands for no key and is ignored.
    if (key_code != 0 && key_code == p.key_code) p.key_code = 0;
}
int state_menu_selected() { return p.selected; }

void state_menu_select(int slot) {
    // A slot out of range is ignored rather than clamped, so the selection stays where it was.
    if (slot < 0 || slot >= STATE_MENU_SLOTS) return;
    p.selected = slot;
    state_menu_refresh();
}

void state_menu_set_pending_direction(int dir) { p.pending = dir < 0 ? -1 : dir > 0 ? 1 : 0; }

int state_slot_request(int slot, int is_save) {
    if (blocked()) {
        state_toast(kBlockedText, 1800);
        return 0;
    }
    // Only a load needs an existing slot; a save may create one. Messages count from 1, so slot 0
    // reads "Slot 1 is empty".
    if (!is_save && !state_slot_exists(slot)) {
        char text_buf[48];
        if (slot == STATE_QUICK_SLOT) std::snprintf(text_buf, sizeof text_buf, "No quick save exists");
        else std::snprintf(text_buf, sizeof text_buf, "Slot %d is empty", slot + 1);
        state_toast(text_buf, 1200);
        return 0;
    }
    if (!is_save) state_menu_after_load();
    return is_save ? state_request_save(slot) : state_request_load(slot);
}

void state_menu_activate(int is_save) {
    // A refused request leaves the picker open, so another slot can be chosen.
    if (state_slot_request(p.selected, is_save) && p.open) {
        p.open = 0;
        state_menu_refresh();
    }
}

// Works in a fixed order: directions are gathered, the latch is updated, fresh presses act, the
// button states are stored, and a step is taken if the picker is still open.
void state_menu_poll_input(uint64_t now_ms) {
    StateMenuInput in;
    read_input(&in);
    const uint16_t b = in.buttons;
    auto held = [b](uint16_t bit) { return (b & bit) == 0; };
    const bool want_prev = p.pending < 0 || in.prev_key || held(kUp) || held(kLeft) || in.stick_x < -kStickThreshold;
    const bool want_next = p.pending > 0 || in.next_key || held(kDown) || held(kRight) || in.stick_x > kStickThreshold;
    // Cleared even while the picker is closed, so a step asked for then does not act after it
    // opens.
    p.pending = 0;

    // The binding that opened the picker counts only after it was let go.
    if (p.latch && !in.binding) p.latch = 0;
    const bool close = held(kCircle) || (in.binding && !p.latch);
    const bool cross = held(kCross), square = held(kSquare);

    // Acts on the press and not on the hold, by comparing with the state from the previous poll.
    if (cross && !p.prev_cross && p.open) {
        if (state_slot_request(p.selected, 0) && p.open) {
            p.open = 0;
            state_menu_refresh();
        }
    }
    if (square && !p.prev_square && p.open) {
        if (blocked()) state_toast(kBlockedText, 1800);
        else if (state_request_save(p.selected) && p.open) {
            p.open = 0;
            state_menu_refresh();
        }
    }
    if (close && !p.prev_close && p.open) state_menu_close();
    // Stored before the early return below, so button changes are followed while the picker is
    // closed too.
    p.prev_cross = cross;
    p.prev_square = square;
    p.prev_close = close;

    if (!p.open) return;
    if (!want_prev && !want_next) {
        // Forgetting the direction lets the next press step at once, without waiting out the
        // repeat time.
        p.last_dir = 0;
        return;
    }
    // Next wins when both directions are held.
    const int dir = want_next ? 1 : -1;
    // After a step at 1000 ms, a poll at 1100 with the same direction does nothing and one at 1160
    // steps again. A change of direction does not wait.
    if (dir == p.last_dir && now_ms - p.last_step_ms < kRepeatMs) return;
    step(dir);
    p.last_dir = dir;
    p.last_step_ms = now_ms;
    state_menu_refresh();
}

// The picture is rendered only when it is asked for and out of date. The pointer leads into the
// shared buffer, which later renders overwrite.
int state_menu_image_get(const uint32_t **pixels, int *width, int *height) {
    if (!img_ptr || !img_ptr->shown) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (img_ptr->redraw) state_menu_render();
    if (pixels) *pixels = img_ptr->px;
    if (width) *width = STATE_MENU_W;
    if (height) *height = STATE_MENU_H;
    return 1;
}

void state_menu_invalidate() {
    // Without a picture there is nothing to mark, since a new Image starts with redraw set.
    if (img_ptr) img_ptr->redraw = true;
}

int state_menu_is_shown() { return img_ptr && img_ptr->shown ? 1 : 0; }

// Reports on the picture without creating it, and each output pointer may be null.
void state_menu_status(int *shown, int *selected, int *banner_present) {
    if (shown) *shown = state_menu_is_shown();
    if (selected) *selected = img_ptr ? img_ptr->selected : 0;
    if (banner_present) *banner_present = img_ptr && img_ptr->banner[0] ? 1 : 0;
}

// Reports the picker's own state, whereas state_menu_status reports what the picture holds.
void state_slot_picker_status(int *open, int *slot, int *unavailable) {
    if (open) *open = p.open ? 1 : 0;
    if (slot) *slot = p.selected;
    if (unavailable) *unavailable = blocked() ? 1 : 0;
}

// The picture's buffer is kept, so pixel pointers handed out earlier still point at live memory.
// The input source, the guard and the hotkey label are not reset.
void state_menu_reset() {
    p = Picker{};
    if (img_ptr) {
        img_ptr->shown = 0;
        img_ptr->selected = 0;
        img_ptr->banner[0] = '\0';
        img_ptr->redraw = true;
    }
}
