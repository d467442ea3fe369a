// The item builder. See menu_items.h.
#include "ui/menu_items.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns a capability mask and the host's rows into one item array and makes a menu from it. kBuilt
// is walked twice under the same bit test, first to size the arrays and then to fill them, so both
// passes must pick the same rows. The press-twice texts go into a second array with the same
// indexes. Both arrays belong to the builder until ui_overlay_create succeeds; from then on the
// menu frees them.
const char *const kFullscreenLabels[] = {"Windowed", "Borderless", "Exclusive"};

struct BuiltItem {
    uint64_t bit;
    OverlayMenuItem item;
    const char *press_twice;
};

// In build order (not bit order).
const BuiltItem kBuilt[] = {
    {UI_CAP_FULLSCREEN,
     {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", OVERLAY_ITEM_CHOICE, 0, 2,
      1, kFullscreenLabels, 3, nullptr},
     nullptr},
    {UI_CAP_RESUME,
     {"system.resume", "System", "Resume game", "Close settings and return to the game.", OVERLAY_ITEM_ACTION, 0, 0, 0,
      nullptr, 0, nullptr},
     nullptr},
    {UI_CAP_PAUSE_IN_MENU,
     {"system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", OVERLAY_ITEM_TOGGLE, 0,
      1, 1, nullptr, 0, nullptr},
     nullptr},
    {UI_CAP_RETURN_TO_LAUNCHER,
     {"system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
      OVERLAY_ITEM_ACTION, 0, 0, 0, nullptr, 0, nullptr},
     "Press again for the launcher"},
    {UI_CAP_QUIT,
     {"system.quit", "System", "Quit game", "Close the game. Press twice.", OVERLAY_ITEM_ACTION, 0, 0, 0, nullptr, 0,
      nullptr},
     "Press again to quit"},
};

}  // namespace

OverlayMenu *ui_menu_build_items(const OverlayMenuBuildDesc *d) {
    if (!d) return nullptr;
    uint64_t count = 0;
    for (const BuiltItem &b : kBuilt)
        if (d->capabilities & b.bit) count++;
    const uint64_t host = d->host_items ? d->host_item_count : 0;
    count += host;
    if (count == 0) return nullptr;
    OverlayMenuItem *items = static_cast<OverlayMenuItem *>(std::calloc(size_t(count), sizeof(OverlayMenuItem)));
    if (!items) return nullptr;
    const char **twice = nullptr;
    // Without these two capabilities the table stays null, and actions run at the first press.
    if (d->capabilities & (UI_CAP_RETURN_TO_LAUNCHER | UI_CAP_QUIT)) {
        twice = static_cast<const char **>(std::calloc(size_t(count), sizeof(const char *)));
        if (!twice) {
            std::free(items);
            return nullptr;
        }
    }
    uint64_t n = 0;
    for (const BuiltItem &b : kBuilt) {
        if (!(d->capabilities & b.bit)) continue;
        if (twice) twice[n] = b.press_twice;
        items[n++] = b.item;
    }
    // The structs are copied but not their strings, which must outlive the menu. The press-twice
    // entries stay null from calloc: resume, quit and two host rows give null, the quit text,
    // null, null.
    for (uint64_t i = 0; i < host; i++) items[n++] = d->host_items[i];
    OverlayMenuDesc md = d->menu;
    md.items = items;
    md.item_count = n;
    OverlayMenu *menu = ui_overlay_create(&md);
    if (!menu) {
        std::free(items);
        std::free(twice);
        return nullptr;
    }
    menu->owned_items = items;
    menu->press_twice = twice;
    return menu;
}
