// The item builder of the "Game menu": turns a capability mask and a table
// of host rows into an OverlayMenu, with the press-twice texts of the
// return-to-launcher and quit actions.
#pragma once
#include <cstdint>

#include "ui/overlay_menu.h"

// Capability bits this host asks for.
enum : uint64_t {
    UI_CAP_FULLSCREEN = 0x1,
    UI_CAP_RESUME = 0x1000,
    UI_CAP_RETURN_TO_LAUNCHER = 0x20000,
    UI_CAP_QUIT = 0x40000,
    UI_CAP_PAUSE_IN_MENU = 0x100000,
};

struct OverlayMenuBuildDesc {
    OverlayMenuDesc menu;
    uint64_t capabilities;
    const OverlayMenuItem *host_items;  // appended after the built rows, in their order
    uint64_t host_item_count;
};

// Null for a null descriptor, no rows at all, or a memory failure. The menu
// owns (and frees) its item and press-twice arrays.
OverlayMenu *ui_menu_build_items(const OverlayMenuBuildDesc *desc);
