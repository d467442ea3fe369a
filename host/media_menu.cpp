// The host's disc Game menu. See media_menu.h.
#include "host/media_menu.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/disc_select.h"
#include "host/menu_host.h"
#include "ui/overlay_menu.h"
#include "ui/soft_menu.h"

namespace {

constexpr int kImageW = 640, kImageH = 480;

struct GameMenu {
    OverlayMenu *menu = nullptr;
    bool enabled = true;
    int selection = 1;
    char caption[64] = "";
    char notice[128] = "";
    std::vector<uint32_t> image;
} gm;

OverlayMenuItem items[] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.", OVERLAY_ITEM_RANGE, 1,
     2, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
     OVERLAY_ITEM_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"system.resume", "Game", "Resume", "Return to your game without changing discs.", OVERLAY_ITEM_ACTION, 0, 0, 0,
     nullptr, 0, nullptr},
};

bool is(const OverlayMenuItem *item, const char *id) { return item && item->id && std::strcmp(item->id, id) == 0; }

int get_value(void *, const OverlayMenuItem *, int *out) {
    *out = gm.selection;
    return 1;
}

int set_value(void *, const OverlayMenuItem *, int value, int) {
    if (!ui_overlay_is_open(gm.menu) || value < 1 || value > host_media_disc_count() || host_menu_netplay_active())
        return 0;
    gm.selection = value;
    return 1;
}

// The insert: on success the menu closes; a refusal keeps it open with the
// reason. Answers the result.
int insert_selected() {
    const int r = host_media_select_disc(gm.selection, kMediaMenu);
    if (r == 0) {
        ui_overlay_close(gm.menu);
        return 0;
    }
    if (host_media_current_disc() == 0) std::snprintf(gm.caption, sizeof gm.caption, "No disc inserted");
    std::snprintf(gm.notice, sizeof gm.notice, "%s",
                  r == 4 ? "Could not open that disc. Check its image files and try again."
                         : "Disc changes are unavailable in this game mode.");
    ui_overlay_notify(gm.menu, gm.notice);
    return r;
}

int activate(void *, const OverlayMenuItem *item) {
    if (is(item, "media.insert")) {
        if (ui_overlay_is_open(gm.menu)) insert_selected();
    } else {
        ui_overlay_close(gm.menu);
    }
    return 0;
}

int item_enabled(void *, const OverlayMenuItem *item) {
    if (item && item->id && std::strncmp(item->id, "media.", 6) == 0)
        return host_media_disc_count() >= 2 && !host_menu_netplay_active();
    return 1;
}

}  // namespace

void host_media_menu_build() {
    if (gm.menu) ui_soft_menu_destroy(gm.menu);
    gm.menu = nullptr;
    gm.enabled = true;
    gm.selection = 0;
    const int count = host_media_disc_count();
    if (count < 2) return;
    items[0].maximum = count;
    OverlayMenuDesc d{};
    d.title = "Game menu";
    d.subtitle = gm.caption;
    d.items = items;
    d.item_count = sizeof items / sizeof items[0];
    d.get_value = get_value;
    d.set_value = set_value;
    d.action = activate;
    d.enabled = item_enabled;
    d.platform_key = "psx";
    d.accept_hint = "Enter / Cross";
    d.back_hint = "Esc / Circle";
    gm.menu = ui_soft_menu_create(&d);
}

bool host_game_menu_open() { return gm.menu && ui_overlay_is_open(gm.menu); }

bool host_media_open_game_menu() {
    if (!gm.menu || !gm.enabled || host_menu_netplay_active()) return false;
    const int current = host_media_current_disc();
    gm.selection = current > 0 ? current : 1;
    if (current > 0) std::snprintf(gm.caption, sizeof gm.caption, "Mounted: Disc %d", current);
    else std::snprintf(gm.caption, sizeof gm.caption, "No disc inserted");
    ui_soft_menu_open(gm.menu);
    ui_overlay_notify(gm.menu, nullptr);
    return true;
}

void host_media_close_game_menu() {
    if (gm.menu) ui_overlay_close(gm.menu);
}

void host_media_menu_input(int action, int repeat) {
    if (!gm.menu || action < 1 || action > 6) return;
    ui_menu_input(gm.menu, action, 1, repeat);
}

void host_media_enable_game_menu(int on) {
    gm.enabled = on != 0;
    if (!gm.enabled) host_media_close_game_menu();
}

int host_media_menu_insert() {
    if (!host_game_menu_open()) return 0;
    return insert_selected() == 0 ? 1 : 0;
}

int host_media_menu_select(int disc) { return set_value(nullptr, &items[0], disc, gm.selection); }

int host_media_menu_selection() { return gm.selection; }

int host_media_menu_image(const uint32_t **pixels, int *width, int *height) {
    if (!host_game_menu_open()) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    gm.image.assign(size_t(kImageW) * kImageH, 0xFF10151Cu);
    ui_menu_layout_soft(gm.menu, gm.image.data(), kImageW, kImageH, kImageW * 4);
    if (pixels) *pixels = gm.image.data();
    if (width) *width = kImageW;
    if (height) *height = kImageH;
    return 1;
}

int host_media_menu_click(int x, int y) {
    if (!host_game_menu_open()) return 0;
    uint64_t row = 0;
    if (!ui_menu_soft_row_at(gm.menu, kImageW, kImageH, x, y, &row)) return 0;
    if (!gm.menu->in_section) {
        ui_overlay_select_section(gm.menu, row);
        return 1;
    }
    gm.menu->selection = row;
    const OverlayMenuItem *item = ui_overlay_row_at(gm.menu, row, nullptr, 0);
    if (is(item, "media.disc")) {
        // The disc chooser steps to the next disc, after the last to the first.
        const int count = host_media_disc_count();
        if (!item_enabled(nullptr, item) || count < 2) return 1;
        if (set_value(nullptr, item, gm.selection >= count ? 1 : gm.selection + 1, gm.selection))
            ui_overlay_notify_for(gm.menu, "Saved", 90);
        return 1;
    }
    ui_menu_input(gm.menu, OVERLAY_INPUT_ACCEPT, 1, 0);
    return 1;
}

void host_media_menu_wheel(int steps) {
    if (!host_game_menu_open()) return;
    for (int i = 0; i < (steps < 0 ? -steps : steps) && i < 16; i++)
        ui_menu_input(gm.menu, steps > 0 ? OVERLAY_INPUT_UP : OVERLAY_INPUT_DOWN, 1, 0);
}

const char *host_media_menu_notice() { return gm.menu ? ui_overlay_notice(gm.menu) : ""; }
const char *host_media_menu_caption() { return gm.caption; }

void host_media_menu_reset() {
    if (gm.menu) ui_soft_menu_destroy(gm.menu);
    gm.menu = nullptr;
    gm.enabled = true;
    gm.selection = 1;
    gm.caption[0] = gm.notice[0] = '\0';
    gm.image.clear();
}
