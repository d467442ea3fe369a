// The built-in in-game menu provider. See provider.h.
#include "ui/provider.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "modrt/service_table.h"
#include "ui/host_config.h"
#include "ui/imgui_overlay.h"
#include "ui/menu_items.h"
#include "ui/overlay_menu.h"

namespace {

// Guards everything in State below. Not recursive: nothing called under
// it calls back into an entry.
std::mutex g_ui_provider_mutex;

// The provider's whole state, shared by the entries and the menu callbacks. quick is a working
// copy of the host's settings, refreshed at each opening. restart_pending holds the low three bits
// of the host's last accepted answer. paused_by_menu is true only while a pause this menu asked
// for was granted, so a pause it did not get is never released. selected_disc is the row's choice,
// counted from 1, not the mounted disc. Bit n of held_buttons is SDL controller button n.
struct State {
    host_menu_api *api = nullptr;
    OverlayMenu *menu = nullptr;
    HostQuickSettings quick{};
    int restart_pending = 0;
    bool paused_by_menu = false;
    bool vsync_locked = false;
    bool pause_in_menu = true;
    int selected_disc = 1;
    int renderer_choices = 2;
    char subtitle[96] = "";
    char notice[160] = "";
    uint32_t held_buttons = 0;
    SDL_Window *window = nullptr;   // the game window the pointer events come from
    int drawn_w = 0, drawn_h = 0;   // the size of the last drawn frame, in pixels
};
State g;

// The key that opens and closes the menu: the game's default, F10 or
// Ctrl+L, until the host hands over its own (the player's binding).
int default_menu_key(const SDL_KeyboardEvent *k) {
    // KMOD_CTRL masks both Ctrl keys, so either one counts; L alone does not match.
    return k->keysym.sym == SDLK_F10 || (k->keysym.sym == SDLK_l && (k->keysym.mod & KMOD_CTRL));
}
// Atomic because ui_provider_set_menu_key swaps it without taking the mutex. ui_provider_event
// calls the function with the mutex held, so a matcher must not call back into an entry that locks
// it.
std::atomic<int (*)(const SDL_KeyboardEvent *)> menu_key{default_menu_key};

// Indexed by renderer value, so OpenGL is 1, the number item_enabled tests. The list is the
// fallback when the host gives no names, and its three entries match the upper bound on
// renderer_count in ui_provider_open.
const char *const kBuiltinRendererNames[] = {"Software", "OpenGL", "Vulkan"};
const char *const kVsyncLabels[] = {"Off", "On", "Adaptive", "VRR"};
// Runs parallel to kVsyncLabels: position 2, Adaptive, stores -1. VRR stays last so that a
// choice_count of 3 hides it without moving the others.
const int32_t kVsyncValues[] = {0, 1, -1, 2};

// The provider's host rows; open sets the marked fields each time.
OverlayMenuItem host_items[] = {
    {"graphics.renderer", "Graphics", "Renderer", "Applies with a restart when the menu closes.", OVERLAY_ITEM_CHOICE, 0,
     1, 1, kBuiltinRendererNames, 2, nullptr},
    {"graphics.render_thread", "Graphics", "Render thread",
     "Use a second CPU thread for OpenGL; restarts when this menu closes.", OVERLAY_ITEM_TOGGLE, 0, 1, 1, nullptr, 0,
     nullptr},
    {"graphics.present_thread", "Graphics", "Present thread",
     "Present OpenGL frames on another thread. Requires Render thread; restarts when this menu closes.",
     OVERLAY_ITEM_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"graphics.vsync", "Graphics", "VSync", "Driver synchronization and variable-refresh presentation.",
     OVERLAY_ITEM_CHOICE, -1, 2, 1, kVsyncLabels, 3, kVsyncValues},
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", OVERLAY_ITEM_RANGE, 1, 1, 1,
     nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.",
     OVERLAY_ITEM_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};
// These references bind by position. Reordering host_items would make ui_provider_open change the
// wrong rows, and the two disc rows must stay last because it drops them by shortening the count.
OverlayMenuItem &item_renderer = host_items[0];
OverlayMenuItem &item_vsync = host_items[3];
OverlayMenuItem &item_disc = host_items[4];

// A null item or a null id matches nothing, so the callbacks can test ids without checking first.
bool is(const OverlayMenuItem *item, const char *id) { return item && item->id && std::strcmp(item->id, id) == 0; }

// Needs a live g.menu. The "%s" keeps the text from being read as a format, and text over 159
// characters is cut.
void post(const char *text) {
    std::snprintf(g.notice, sizeof g.notice, "%s", text);
    ui_overlay_notify(g.menu, g.notice);
}

// A host without the callback counts as having 0 discs, which the callers treat like a single-disc
// game.
int disc_count() { return g.api && g.api->disc_count ? g.api->disc_count() : 0; }

// ---- the five callbacks of the menu core (run under the mutex) ----

int get_value(void *, const OverlayMenuItem *item, int *out) {
    // Values come from the state here, not from the host, so a row shows a change at once even
    // when the host puts it off. An unknown id returns 0 and leaves *out untouched.
    if (!out) return 0;
    if (is(item, "display.fullscreen")) *out = g.quick.fullscreen_mode;
    else if (is(item, "graphics.renderer")) *out = g.quick.renderer;
    else if (is(item, "graphics.render_thread")) *out = g.quick.render_thread;
    else if (is(item, "graphics.present_thread")) *out = g.quick.present_thread;
    else if (is(item, "graphics.vsync")) *out = g.quick.vsync_mode;
    else if (is(item, "system.pause_in_menu")) *out = g.pause_in_menu ? 1 : 0;
    else if (is(item, "media.disc")) *out = g.selected_disc;
    else return 0;
    return 1;
}

int set_value(void *, const OverlayMenuItem *item, int value, int) {
    // Stays true for the five display and graphics rows, which share the apply step below; the
    // last else clears it for the rest.
    bool video = true;
    if (is(item, "display.fullscreen")) g.quick.fullscreen_mode = value;
    else if (is(item, "graphics.vsync")) g.quick.vsync_mode = value;
    else if (is(item, "graphics.renderer")) {
        // With two choices only 0 and 1 pass. A refused value returns before quick is changed or
        // the host is called.
        if (value < 0 || value >= g.renderer_choices) return 0;
        g.quick.renderer = value;
    } else if (is(item, "graphics.render_thread")) g.quick.render_thread = value != 0;
    else if (is(item, "graphics.present_thread")) g.quick.present_thread = value != 0;
    else video = false;
    if (video) {
        if (g.api && g.api->apply_quick_settings) {
            const unsigned r = g.api->apply_quick_settings(&g.quick);
            // The top bit means the host put the change off; restart_pending then keeps its
            // earlier value. Otherwise the low three bits replace it, so an answer of 2 leaves a
            // restart pending and a later answer of 0 cancels it.
            if (r & 0x80000000u) {
                post("Applies after the match");
            } else {
                g.restart_pending = int(r & 7);
                if (g.restart_pending) post("Applies with a quick restart when you close the menu");
            }
        }
        return 1;
    }
    if (is(item, "system.pause_in_menu")) {
        g.pause_in_menu = value != 0;
        // The row acts at once when the menu is open: switching it off while paused lets the game
        // run, switching it on asks for the pause. Comparing with paused_by_menu avoids a second
        // request for a state already held, and a refused request leaves the flag false.
        const bool wanted = g.pause_in_menu && ui_overlay_is_open(g.menu);
        if (g.api && g.api->set_pause_request) {
            if (wanted && !g.paused_by_menu) {
                g.paused_by_menu = g.api->set_pause_request(1) != 0;
            } else if (!wanted && g.paused_by_menu) {
                g.api->set_pause_request(0);
                g.paused_by_menu = false;
            }
        }
        return 1;
    }
    if (is(item, "media.disc")) {
        // Accepts 1 up to the host's current disc count. This only stores the choice; the disc
        // changes when media.insert calls select_disc.
        if (value < 1 || !g.api || !g.api->disc_count || value > g.api->disc_count()) return 0;
        g.selected_disc = value;
        return 1;
    }
    return 0;
}

// The codes given to request_action are 0 to quit, 1 for the launcher and 2, from on_open_close,
// for a restart. The menu is closed before code 0 or 1 is sent, so on_open_close can give back the
// pause first.
int action(void *, const OverlayMenuItem *item) {
    if (!g.api || !item) return 0;
    if (is(item, "system.resume")) {
        ui_overlay_close(g.menu);
    } else if (is(item, "system.return_to_launcher")) {
        ui_overlay_close(g.menu);
        g.api->request_action(1);
    } else if (is(item, "system.quit")) {
        ui_overlay_close(g.menu);
        g.api->request_action(0);
    } else if (is(item, "media.insert")) {
        // Only 0 counts as success and closes the menu. A missing select_disc becomes -1 and gets
        // the general failure notice; 3 has its own text.
        const int r = g.api->select_disc ? g.api->select_disc(g.selected_disc) : -1;
        if (r == 0) ui_overlay_close(g.menu);
        else post(r == 3 ? "Disc changes are unavailable in this game mode." : "That disc could not be inserted.");
    }
    return 0;
}

int item_enabled(void *, const OverlayMenuItem *item) {
    if (!item) return 1;
    if (is(item, "graphics.render_thread")) return g.quick.renderer == 1;
    // Needs both the OpenGL renderer and the render thread, so switching either off disables this
    // row while its stored value is kept.
    if (is(item, "graphics.present_thread")) return g.quick.renderer == 1 && g.quick.render_thread;
    if (is(item, "graphics.vsync")) return !g.vsync_locked;
    // The prefix covers both disc rows. They need at least two discs and no netplay; a host
    // without netplay_active counts as offline.
    if (item->id && std::strncmp(item->id, "media.", 6) == 0)
        return g.api && g.api->disc_count && g.api->disc_count() > 1 &&
               (!g.api->netplay_active || g.api->netplay_active() == 0);
    return 1;
}

// Runs with the mutex already held. Opening returns to the first section, reloads the host's
// settings and rebuilds the subtitle before asking for the pause; closing undoes the pause and
// sends any restart.
void on_open_close(void *, int opened) {
    if (!g.api) return;
    if (opened) {
        ui_menu_pointer_release();
        ui_overlay_select_section(g.menu, 0);
        ui_overlay_leave_section(g.menu);
        if (g.api->get_quick_settings) g.api->get_quick_settings(&g.quick);
        g.restart_pending = 0;
        const int current = g.api->current_disc ? g.api->current_disc() : 0;
        // With no disc in the drive the row still starts at 1, since set_value accepts nothing
        // lower. With disc 3 mounted it starts at 3.
        g.selected_disc = current > 1 ? current : 1;
        // Disc 0 is no disc of the game: none is in the drive.
        if (disc_count() > 1 && current > 0) std::snprintf(g.subtitle, sizeof g.subtitle, "Mounted: Disc %d", current);
        else if (disc_count() > 1) std::snprintf(g.subtitle, sizeof g.subtitle, "No disc inserted");
        else g.subtitle[0] = '\0';
        g.paused_by_menu = false;
        if (g.pause_in_menu && g.api->set_pause_request) {
            // A zero answer means the game was not paused, so the player is told and closing will
            // not send a release.
            g.paused_by_menu = g.api->set_pause_request(1) != 0;
            if (!g.paused_by_menu) post("Online: the game keeps running");
        }
        return;
    }
    if (g.paused_by_menu && g.api->set_pause_request) g.api->set_pause_request(0);
    g.paused_by_menu = false;
    if (g.restart_pending) {
        // Cleared before the request so that one pending change asks for one restart. The pause
        // has already been released above.
        g.restart_pending = 0;
        g.api->request_action(2);
    }
}

// The factors from the window's units to the drawing's pixels: the last
// drawn frame's size over the window's size (the drawable size before the
// first frame); 1 without a window.
void pointer_scale(float *sx, float *sy) {
    *sx = *sy = 1.0f;
    if (!g.window) return;
    int ww = 0, wh = 0, pw = g.drawn_w, ph = g.drawn_h;
    SDL_GetWindowSize(g.window, &ww, &wh);
    if (pw <= 0 || ph <= 0) SDL_GL_GetDrawableSize(g.window, &pw, &ph);
    ui_pointer_scale(ww, wh, pw, ph, sx, sy);
}

// Both callers here pass 0, which opens or closes the menu directly. Any other code is forwarded
// as a single press without repeat.
void toggle(int input) {
    if (!g.menu) return;
    if (input != 0) {
        ui_overlay_input(g.menu, input, 1, 0);
        return;
    }
    if (ui_overlay_is_open(g.menu)) ui_overlay_close(g.menu);
    else ui_overlay_open(g.menu);
}

UiProvider g_provider = {2,
                         "kavrel-ui",
                         nullptr,
                         ui_provider_open,
                         ui_provider_event,
                         ui_provider_is_open,
                         ui_provider_set,
                         ui_provider_render,
                         ui_provider_close};

}  // namespace

// There is one static provider over one State, so each call returns the same pointer and the
// caller must not free it.
UiProvider *ui_provider_get() { return &g_provider; }

void ui_provider_set_menu_key(int (*matches)(const SDL_KeyboardEvent *key)) {
    // Null brings back F10 and Ctrl+L.
    menu_key.store(matches ? matches : default_menu_key);
}

// Builds a fresh menu for the host's table and returns 1, or 0 when it declines or the build
// fails. api is kept by pointer and used by later events and callbacks, so it must stay valid
// until ui_provider_close.
int ui_provider_open(void *, SDL_Window *window, void *, host_menu_api *api) {
    std::lock_guard<std::mutex> lock(g_ui_provider_mutex);
    // The version is compared before any other field is read, because a different version may lay
    // the table out differently.
    if (!api || api->version != kHostMenuApiVersion) return 0;
    // With default_provider nonzero, this menu serves only games of two or more discs. A refusal
    // here leaves the existing state as it was.
    if (api->default_provider != 0 && (!api->disc_count || api->disc_count() < 2)) return 0;
    g.api = api;
    if (g.menu) {
        OverlayMenu *old = g.menu;
        ui_overlay_destroy(old);
        g.menu = nullptr;
    }
    // A rebuilt menu starts from scratch.
    g.restart_pending = 0;
    g.paused_by_menu = false;
    g.pause_in_menu = true;
    g.selected_disc = 1;
    g.subtitle[0] = g.notice[0] = '\0';
    g.held_buttons = 0;
    g.window = window;
    g.drawn_w = g.drawn_h = 0;
    ui_menu_pointer_reset();
    const int discs = api->disc_count ? api->disc_count() : 0;
    // The row limits and labels are filled in before ui_menu_build_items gets the table. The
    // maximum is at least 1, so the range 1 to 1 stays valid without discs.
    item_disc.maximum = discs > 1 ? discs : 1;
    LauncherHostConfig config{};
    if (api->describe_host) api->describe_host(&config);
    // A count outside 1 to 3 falls back to 2: a host reporting 5 gets values 0 and 1. The bound
    // also keeps the built-in names from being indexed past their end.
    const int c = config.renderer_count >= 1 && config.renderer_count <= 3 ? config.renderer_count : 2;
    g.renderer_choices = c;
    item_renderer.maximum = c - 1;
    item_renderer.choice_count = uint64_t(c);
    // The host's array is stored by pointer here, not copied.
    item_renderer.choice_labels = config.renderer_names ? config.renderer_names : kBuiltinRendererNames;
    item_vsync.choice_count = config.offers_vrr ? 4 : 3;
    item_vsync.maximum = config.offers_vrr ? 3 : 2;
    // An enabled mod feature that forces VSync off locks the VSync row.
    g.vsync_locked = false;
    const ModServiceTable *mods = config.mod_service;
    if (mods && mods->feature_count && mods->feature_info) {
        const int n = mods->feature_count(mods->user);
        // One enabled feature is enough, so the loop stops at the first. f is zeroed on each pass,
        // so nothing carries over from the feature before.
        for (int i = 0; i < n && !g.vsync_locked; i++) {
            ModFeatureInfo f{};
            if (mods->feature_info(mods->user, i, &f) && f.enabled && f.vsync_off) g.vsync_locked = true;
        }
    }
    OverlayMenuBuildDesc d{};
    d.menu.title = "Game menu";
    d.menu.subtitle = g.subtitle;
    d.menu.platform_key = "psx";
    d.menu.accept_hint = "Enter / Cross";
    d.menu.back_hint = "Esc / Circle";
    d.menu.get_value = get_value;
    d.menu.set_value = set_value;
    d.menu.action = action;
    d.menu.enabled = item_enabled;
    d.menu.open_close = on_open_close;
    d.capabilities = 0x161001;
    d.host_items = host_items;
    // Below two discs only the four graphics rows are passed; otherwise the selector and the
    // insert action follow them.
    d.host_item_count = discs < 2 ? 4 : 6;
    g.menu = ui_menu_build_items(&d);
    if (!g.menu) {
        // Clearing api makes the other entries treat the provider as not open.
        g.api = nullptr;
        return 0;
    }
    return 1;
}

// Returns 1 when the menu takes the event and 0 when it is left to the game. open is read before
// any handling, so the tests below use the state the event arrived in.
int ui_provider_event(void *, const SDL_Event *e) {
    std::lock_guard<std::mutex> lock(g_ui_provider_mutex);
    if (!e || !g.api || !g.menu) return 0;
    const bool open = ui_overlay_is_open(g.menu) != 0;
    switch (e->type) {
    case SDL_KEYDOWN: {
        const SDL_Keycode k = e->key.keysym.sym;
        const bool repeat = e->key.repeat != 0;
        // Repeats are skipped so that holding the key does not flip the menu open and shut.
        if (!repeat && menu_key.load()(&e->key)) {
            toggle(0);
            return 1;
        }
        if (!open) return 0;
        int code = -1;
        switch (k) {
        case SDLK_BACKSPACE:
        case SDLK_ESCAPE: code = OVERLAY_INPUT_BACK; break;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER: code = OVERLAY_INPUT_ACCEPT; break;
        case SDLK_UP: code = OVERLAY_INPUT_UP; break;
        case SDLK_DOWN: code = OVERLAY_INPUT_DOWN; break;
        case SDLK_LEFT: code = OVERLAY_INPUT_LEFT; break;
        case SDLK_RIGHT: code = OVERLAY_INPUT_RIGHT; break;
        default: break;
        }
        if (code >= 0) ui_overlay_input(g.menu, code, 1, repeat ? 1 : 0);
        // While the menu is open, keys without a menu meaning are taken too, so they do not reach
        // the game.
        return 1;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const bool down = e->type == SDL_CONTROLLERBUTTONDOWN;
        const unsigned b = e->cbutton.button;
        // Back and the left stick click together toggle the menu. Both presses and releases are
        // tracked while it is closed, or the pair could not open it.
        const uint32_t combo = 1u << SDL_CONTROLLER_BUTTON_BACK | 1u << SDL_CONTROLLER_BUTTON_LEFTSTICK;
        const bool both_before = (g.held_buttons & combo) == combo;
        // Shifting a 32-bit value by 32 or more is undefined, so higher button numbers are not
        // tracked.
        if (b < 32) {
            if (down) g.held_buttons |= 1u << b;
            else g.held_buttons &= ~(1u << b);
        }
        // Fires only on the press that completes the pair. With Back held, pressing the stick
        // toggles; pressing the D-pad while both stay down finds both_before true and just moves
        // the selection.
        if (down && !both_before && (g.held_buttons & combo) == combo) {
            toggle(0);
            return 1;
        }
        if (!open) return 0;
        if (down) {
            int code = -1;
            switch (b) {
            case SDL_CONTROLLER_BUTTON_A: code = OVERLAY_INPUT_ACCEPT; break;
            case SDL_CONTROLLER_BUTTON_B: code = OVERLAY_INPUT_BACK; break;
            case SDL_CONTROLLER_BUTTON_DPAD_UP: code = OVERLAY_INPUT_UP; break;
            case SDL_CONTROLLER_BUTTON_DPAD_DOWN: code = OVERLAY_INPUT_DOWN; break;
            case SDL_CONTROLLER_BUTTON_DPAD_LEFT: code = OVERLAY_INPUT_LEFT; break;
            case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: code = OVERLAY_INPUT_RIGHT; break;
            default: break;
            }
            if (code >= 0) ui_overlay_input(g.menu, code, 1, 0);
        }
        return 1;
    }
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: {
        // The pointer drives the open menu; motion is still the game's too.
        if (!open) return 0;
        float sx = 1, sy = 1;
        pointer_scale(&sx, &sy);
        ui_menu_pointer_event(e, sx, sy);
        return e->type == SDL_MOUSEMOTION ? 0 : 1;
    }
    // Key releases, text and stick movement have no menu action, but are kept from the game while
    // the menu is open.
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_CONTROLLERAXISMOTION:
        return open ? 1 : 0;
    default:
        return 0;
    }
}

int ui_provider_is_open(void *) {
    std::lock_guard<std::mutex> lock(g_ui_provider_mutex);
    return g.menu && ui_overlay_is_open(g.menu) ? 1 : 0;
}

void ui_provider_set(void *, int open) {
    std::lock_guard<std::mutex> lock(g_ui_provider_mutex);
    if (!g.api || !g.menu) return;
    if (open) ui_overlay_open(g.menu);
    else ui_overlay_close(g.menu);
}

void ui_provider_render(void *, int width, int height) {
    std::lock_guard<std::mutex> lock(g_ui_provider_mutex);
    if (!g.api || !g.menu || !ui_overlay_is_open(g.menu) || width <= 0 || height <= 0) return;
    // Remembered for pointer_scale, which maps window positions to pixels of this frame.
    g.drawn_w = width;
    g.drawn_h = height;
    ui_menu_render(g.menu, width, height);
}

void ui_provider_close(void *) {
    {
        std::lock_guard<std::mutex> lock(g_ui_provider_mutex);
        ui_menu_release_gl();
    }
    std::lock_guard<std::mutex> lock(g_ui_provider_mutex);
    if (g.menu) {
        OverlayMenu *menu = g.menu;
        // Closed before it is destroyed, and while g.api is still set, because on_open_close needs
        // the api to release the pause and send a pending restart.
        ui_overlay_close(menu);
        ui_overlay_destroy(menu);
        g.menu = nullptr;
    }
    g.api = nullptr;
    g.paused_by_menu = false;
    g.restart_pending = 0;
    g.held_buttons = 0;
    g.window = nullptr;
    g.drawn_w = g.drawn_h = 0;
}

// The provider keeps ownership. The pointer is null before a successful open and goes stale when
// the provider is opened again or closed.
const OverlayMenu *ui_provider_menu() { return g.menu; }
int ui_provider_restart_pending() { return g.restart_pending; }
int ui_provider_paused_by_menu() { return g.paused_by_menu ? 1 : 0; }
