// The dashboard's controller cards (a device per player seat) and the
// controller configuration page: device, gamepad name, deadzone, the
// binding tables with their capture, and the host shortcuts with fast
// forward. Bindings are written by the binding store the moment they are
// captured; the page only shows the store's texts.
#include <SDL2/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/launcher_bindings.h"
#include "launcher/model.h"
#include "launcher/page_rules.h"
#include "launcher/ui/page_util.h"
#include "launcher/ui/pages.h"
#include "launcher/ui/screen.h"

void ui_capture_frame_step(LauncherModel *m) {
    if (!m) return;
    LauncherBindingModel &b = m->bindings;
    if (!b.capture_active || !b.gamepad_capture) return;
    int player = std::clamp(m->player_tab, 0, 7);
    int pad = b.players[player].joystick_id;  // the store's number: instance id + 1
    if (b.wait_for_release && pad && launcher_gamepad_idle(pad)) b.wait_for_release = 0;
    if (b.wait_for_release || b.shortcut_capture) return;
    // A direction already held when its capture starts never sends a new
    // press: take it from the pad's state.
    if (b.capture_target < 0 || b.capture_target > 3 || !launcher_is_psx_model(m) || !pad) return;
    int button = SDL_CONTROLLER_BUTTON_DPAD_UP + b.capture_target;
    if (launcher_gamepad_buttons_held(pad) & (1u << button)) {
        bindings_set_pad(&b, player + 1, b.capture_target, 1, button, 0);
        if (b.map_all)
            launcher_map_all_next(&b);
        else
            launcher_end_capture(&b);
    }
}
