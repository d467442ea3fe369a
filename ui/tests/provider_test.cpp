// The built-in provider and its items against a fake host_menu_api: which
// games it attaches to, the keys and buttons that open and drive it, the
// rows it builds, what each change and action asks of the host, and the
// relaunch after a restart-only change.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "modrt/service_table.h"
#include "ui/host_config.h"
#include "ui/imgui_overlay.h"
#include "ui/menu_items.h"
#include "ui/overlay_menu.h"
#include "ui/provider.h"

namespace {

// The fake host: what the menu asked for.
struct FakeHost {
    int discs = 2, current = 1;
    int pause_answer = 1;
    std::vector<int> pause_calls, actions, selects;
    std::vector<HostQuickSettings> applied;
    unsigned apply_answer = 0;
    int select_answer = 0;
    HostQuickSettings live{1, 0, 1, 0, 1, 0, 0, 1000, 1};
    int renderer_count = 2;
} host;

host_menu_api api;

void reset_host() {
    host = FakeHost{};
    api = host_menu_api{};
    api.version = 2;
    api.default_provider = 1;
    api.set_pause_request = [](int on) {
        host.pause_calls.push_back(on);
        return on ? host.pause_answer : 1;
    };
    api.netplay_active = [] { return 0; };
    api.get_quick_settings = [](HostQuickSettings *out) { *out = host.live; };
    api.apply_quick_settings = [](const HostQuickSettings *q) {
        host.applied.push_back(*q);
        return host.apply_answer;
    };
    api.request_action = [](int a) {
        host.actions.push_back(a);
        return 0;
    };
    api.disc_count = [] { return host.discs; };
    api.current_disc = [] { return host.current; };
    api.select_disc = [](int i) {
        host.selects.push_back(i);
        return host.select_answer;
    };
    api.describe_host = [](LauncherHostConfig *out) { out->renderer_count = host.renderer_count; };
}

SDL_Event key(SDL_Keycode k, uint16_t mod = 0, int repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.mod = mod;
    e.key.repeat = uint8_t(repeat);
    return e;
}

SDL_Event button(uint8_t b, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = b;
    return e;
}

class Provider : public ::testing::Test {
protected:
    UiProvider *p = ui_provider_get();
    void SetUp() override {
        ui_provider_close(nullptr);
        reset_host();
    }
    void TearDown() override {
        ui_provider_close(nullptr);
        ui_provider_set_menu_key(nullptr);
    }
    int send(SDL_Event e) { return p->event(p->user, &e); }
    int press(SDL_Keycode k, uint16_t mod = 0) { return send(key(k, mod)); }
    const OverlayMenu *menu() { return ui_provider_menu(); }
    std::vector<std::string> section_rows(const char *section) {
        OverlayMenu *m = const_cast<OverlayMenu *>(menu());
        std::vector<std::string> out;
        for (uint64_t s = 0; s < m->section_count; s++) {
            if (std::strcmp(m->sections[s], section) != 0) continue;
            const uint64_t keep_s = m->current_section, keep_sel = m->selection;
            const int keep_in = m->in_section;
            m->current_section = s;
            m->in_section = 1;
            for (uint64_t r = 0; r < ui_overlay_row_count(m); r++) out.push_back(ui_overlay_row_at(m, r, nullptr, 0)->id);
            m->current_section = keep_s;
            m->selection = keep_sel;
            m->in_section = keep_in;
        }
        return out;
    }
    // Opens the menu and walks to section `s`, row `r`.
    void go(int s, int r) {
        if (!p->is_open(p->user)) press(SDLK_F10);
        for (int i = 0; i < 3; i++) press(SDLK_ESCAPE);
        if (!p->is_open(p->user)) press(SDLK_F10);
        for (int i = 0; i < s; i++) press(SDLK_DOWN);
        press(SDLK_RETURN);
        for (int i = 0; i < r; i++) press(SDLK_DOWN);
    }
};

TEST_F(Provider, AttachesByDefaultOnlyToGamesOfTwoOrMoreDiscs) {
    struct Case {
        int version, default_provider, discs, attached;
    } cases[] = {{2, 1, 1, 0}, {2, 1, 0, 0}, {2, 1, 2, 1}, {3, 0, 2, 0}, {2, 0, 1, 1}};
    for (const Case &c : cases) {
        reset_host();
        api.version = c.version;
        api.default_provider = c.default_provider;
        host.discs = c.discs;
        EXPECT_EQ(p->open(p->user, nullptr, nullptr, &api), c.attached) << c.version << c.default_provider << c.discs;
        EXPECT_EQ(menu() != nullptr, c.attached == 1);
        EXPECT_EQ(p->is_open(p->user), 0);
        ui_provider_close(nullptr);
    }
    EXPECT_EQ(p->open(p->user, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(p->name, "kavrel-ui");
    EXPECT_EQ(p->version, 2);
}

TEST_F(Provider, SectionsAndRowsOfTheGameMenu) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    const OverlayMenu *m = menu();
    std::vector<std::string> sections(m->sections, m->sections + m->section_count);
    EXPECT_EQ(sections, (std::vector<std::string>{"Display", "System", "Graphics", "Disc"}));
    EXPECT_EQ(section_rows("System"), (std::vector<std::string>{"system.resume", "system.pause_in_menu",
                                                                "system.return_to_launcher", "system.quit"}));
    EXPECT_EQ(section_rows("Disc"), (std::vector<std::string>{"media.disc", "media.insert"}));
    EXPECT_STREQ(m->desc.title, "Game menu");
    // One disc with a host that is not the default: no Disc section.
    ui_provider_close(nullptr);
    reset_host();
    host.discs = 1;
    api.default_provider = 0;
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    sections.assign(menu()->sections, menu()->sections + menu()->section_count);
    EXPECT_EQ(sections, (std::vector<std::string>{"Display", "System", "Graphics"}));
}

// The host hands over the player's binding of the menu key: the menu then
// opens and closes on that key only; without one it is F10 or Ctrl+L.
TEST_F(Provider, TheMenuOpensOnTheKeyThePlayerBound) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    ui_provider_set_menu_key([](const SDL_KeyboardEvent *k) { return k->keysym.sym == SDLK_F2 ? 1 : 0; });
    EXPECT_EQ(press(SDLK_F10), 0) << "the default key is not the player's";
    EXPECT_FALSE(p->is_open(p->user));
    EXPECT_EQ(press(SDLK_l, KMOD_LCTRL), 0);
    EXPECT_EQ(press(SDLK_F2), 1);
    EXPECT_TRUE(p->is_open(p->user));
    EXPECT_EQ(press(SDLK_F2), 1);
    EXPECT_FALSE(p->is_open(p->user));
    ui_provider_set_menu_key(nullptr);
    EXPECT_EQ(press(SDLK_l, KMOD_LCTRL), 1);
    EXPECT_TRUE(p->is_open(p->user));
}

TEST_F(Provider, KeysThatToggleAndKeysThatAreConsumed) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    EXPECT_EQ(send(key(SDLK_F10, 0, 1)), 0);  // a held F10 does nothing
    EXPECT_FALSE(p->is_open(p->user));
    EXPECT_EQ(press(SDLK_l), 0);  // L alone with the menu closed goes to the game
    EXPECT_EQ(press(SDLK_F10), 1);
    EXPECT_TRUE(p->is_open(p->user));
    EXPECT_EQ(host.pause_calls, (std::vector<int>{1}));  // pause in menu is on
    EXPECT_EQ(press(SDLK_l), 1);  // consumed, does nothing
    EXPECT_TRUE(p->is_open(p->user));
    EXPECT_EQ(press(SDLK_a), 1);
    SDL_Event e{};
    for (uint32_t type : {uint32_t(SDL_KEYUP), uint32_t(SDL_MOUSEBUTTONDOWN), uint32_t(SDL_MOUSEWHEEL),
                          uint32_t(SDL_TEXTINPUT)}) {
        e.type = type;
        EXPECT_EQ(send(e), 1) << type;
    }
    e.type = SDL_MOUSEMOTION;
    EXPECT_EQ(send(e), 0);
    EXPECT_EQ(send(button(SDL_CONTROLLER_BUTTON_X, false)), 1);
    EXPECT_EQ(press(SDLK_l, KMOD_LCTRL), 1);
    EXPECT_FALSE(p->is_open(p->user));
    EXPECT_EQ(host.pause_calls, (std::vector<int>{1, 0}));
    e.type = SDL_KEYUP;
    EXPECT_EQ(send(e), 0);
    EXPECT_EQ(p->event(p->user, nullptr), 0);
}

TEST_F(Provider, TheBackAndLeftStickComboTogglesOncePerPairing) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    const uint8_t back = SDL_CONTROLLER_BUTTON_BACK, stick = SDL_CONTROLLER_BUTTON_LEFTSTICK;
    EXPECT_EQ(send(button(back, true)), 0);
    EXPECT_EQ(send(button(stick, true)), 1);
    EXPECT_TRUE(p->is_open(p->user));
    send(button(stick, false));
    send(button(stick, true));  // Back still held: toggles again
    EXPECT_FALSE(p->is_open(p->user));
    send(button(back, false));
    send(button(back, true));  // pressing Back while the stick is held
    EXPECT_TRUE(p->is_open(p->user));
    // Pad navigation: South accepts, East goes back.
    send(button(SDL_CONTROLLER_BUTTON_A, true));
    EXPECT_EQ(menu()->in_section, 1);
    send(button(SDL_CONTROLLER_BUTTON_B, true));
    EXPECT_EQ(menu()->in_section, 0);
}

TEST_F(Provider, SetReturnsToTheSectionListWithoutCallbacks) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    p->set(p->user, 0);
    EXPECT_TRUE(host.pause_calls.empty());
    p->set(p->user, 1);
    EXPECT_EQ(host.pause_calls, (std::vector<int>{1}));
    press(SDLK_DOWN);
    press(SDLK_RETURN);
    press(SDLK_DOWN);
    p->set(p->user, 1);
    EXPECT_EQ(menu()->in_section, 0);
    EXPECT_EQ(menu()->selection, 0u);
    EXPECT_EQ(host.pause_calls.size(), 1u);
}

TEST_F(Provider, ThreadRowsFollowTheRenderer) {
    host.live.renderer = 0;
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    go(2, 1);  // Graphics / Render thread
    press(SDLK_RETURN);
    EXPECT_TRUE(host.applied.empty());  // greyed under the software renderer
    press(SDLK_UP);
    press(SDLK_RIGHT);  // renderer -> OpenGL
    ASSERT_EQ(host.applied.size(), 1u);
    EXPECT_EQ(host.applied.back().renderer, 1);
    press(SDLK_DOWN);
    press(SDLK_DOWN);
    press(SDLK_RETURN);  // present thread needs render thread first
    EXPECT_EQ(host.applied.size(), 1u);
    press(SDLK_UP);
    press(SDLK_RETURN);
    press(SDLK_DOWN);
    press(SDLK_RETURN);
    ASSERT_EQ(host.applied.size(), 3u);
    EXPECT_EQ(host.applied.back().render_thread, 1);
    EXPECT_EQ(host.applied.back().present_thread, 1);
}

TEST_F(Provider, ARestartOnlyChangeRelaunchesOnceWhenTheMenuCloses) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    go(2, 0);
    host.apply_answer = 1;
    press(SDLK_RIGHT);  // renderer OpenGL -> Software (two choices)
    EXPECT_EQ(ui_provider_restart_pending(), 1);
    EXPECT_EQ(std::string(ui_overlay_notice(menu())),
              "Applies with a quick restart when you close the menu");
    press(SDLK_F10);
    EXPECT_EQ(host.actions, (std::vector<int>{2}));
    // Changed and changed back: the last apply reports no restart bits.
    host.actions.clear();
    go(2, 0);
    press(SDLK_RIGHT);
    host.apply_answer = 0;
    press(SDLK_RIGHT);
    press(SDLK_F10);
    EXPECT_TRUE(host.actions.empty());
    // The sign bit: "Applies after the match", the earlier bits kept.
    go(2, 0);
    host.apply_answer = 1;
    press(SDLK_RIGHT);
    host.apply_answer = 0x80000000u;
    press(SDLK_RIGHT);
    EXPECT_STREQ(ui_overlay_notice(menu()), "Applies after the match");
    EXPECT_EQ(ui_provider_restart_pending(), 1);
}

TEST_F(Provider, VsyncChoicesAndTheirApply) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    go(2, 3);  // VSync, live mode On (1)
    press(SDLK_RIGHT);
    ASSERT_EQ(host.applied.size(), 1u);
    EXPECT_EQ(host.applied.back().vsync_mode, -1);  // Off, On, Adaptive
    press(SDLK_RIGHT);
    EXPECT_EQ(host.applied.back().vsync_mode, 0);  // no VRR offered: three choices
    EXPECT_STREQ(ui_overlay_notice(menu()), "Saved");
}

TEST_F(Provider, AModFeatureThatForcesVsyncOffLocksTheRow) {
    static ModServiceTable mods{};
    static bool vsync_off = true;
    mods.feature_count = [](void *) { return 2; };
    mods.feature_info = [](void *, int i, ModFeatureInfo *out) {
        out->enabled = 1;
        out->vsync_off = i == 1 && vsync_off;
        return 1;
    };
    api.describe_host = [](LauncherHostConfig *out) { out->mod_service = &mods; };
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    go(2, 3);
    press(SDLK_RIGHT);
    EXPECT_TRUE(host.applied.empty());
    // Without the feature the row changes again (the lock is read at open).
    vsync_off = false;
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    go(2, 3);
    press(SDLK_RIGHT);
    EXPECT_EQ(host.applied.size(), 1u);
}

TEST_F(Provider, DiscChoiceAndInsertion) {
    host.current = 1;
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    go(3, 0);
    EXPECT_STREQ(menu()->desc.subtitle, "Mounted: Disc 1");
    press(SDLK_RIGHT);
    press(SDLK_RIGHT);  // disc 3 of 2: the range stops at 2
    press(SDLK_DOWN);
    host.select_answer = 3;
    press(SDLK_RETURN);
    EXPECT_EQ(host.selects, (std::vector<int>{2}));
    EXPECT_STREQ(ui_overlay_notice(menu()), "Disc changes are unavailable in this game mode.");
    EXPECT_TRUE(p->is_open(p->user));
    host.select_answer = 4;
    press(SDLK_RETURN);
    EXPECT_STREQ(ui_overlay_notice(menu()), "That disc could not be inserted.");
    host.select_answer = 0;
    press(SDLK_RETURN);
    EXPECT_FALSE(p->is_open(p->user));
    EXPECT_EQ(host.pause_calls.back(), 0);  // the pause is released on closing
}

// The header names the mounted disc by its number in the game; with none of
// the game's discs in the drive (disc 0) it says so instead of "Disc 0".
TEST_F(Provider, TheHeaderNamesTheMountedDisc) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    for (int current : {2, 0, 1}) {
        host.current = current;
        press(SDLK_F10);
        EXPECT_STREQ(menu()->desc.subtitle, current ? ("Mounted: Disc " + std::to_string(current)).c_str()
                                                    : "No disc inserted");
        press(SDLK_F10);
    }
}

TEST_F(Provider, QuitAndReturnToLauncherNeedTwoPresses) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    go(1, 3);  // System / Quit game
    press(SDLK_RETURN);
    EXPECT_STREQ(ui_overlay_notice(menu()), "Press again to quit");
    EXPECT_TRUE(host.actions.empty());
    press(SDLK_RETURN);
    EXPECT_EQ(host.actions, (std::vector<int>{0}));
    EXPECT_FALSE(p->is_open(p->user));
    go(1, 2);
    press(SDLK_RETURN);
    EXPECT_STREQ(ui_overlay_notice(menu()), "Press again for the launcher");
    press(SDLK_RETURN);
    EXPECT_EQ(host.actions, (std::vector<int>{0, 1}));
}

TEST_F(Provider, ARefusedPauseKeepsTheGameRunningWithANotice) {
    host.pause_answer = 0;
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    press(SDLK_F10);
    EXPECT_EQ(ui_provider_paused_by_menu(), 0);
    EXPECT_STREQ(ui_overlay_notice(menu()), "Online: the game keeps running");
}

TEST_F(Provider, CloseTwiceIsHarmlessAndEveryEntryThenAnswersDetached) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    press(SDLK_F10);
    p->close(p->user);
    p->close(p->user);
    EXPECT_EQ(p->is_open(p->user), 0);
    EXPECT_EQ(press(SDLK_F10), 0);
    p->set(p->user, 1);
    EXPECT_EQ(p->is_open(p->user), 0);
    p->render(p->user, 640, 480);
    EXPECT_EQ(menu(), nullptr);
}

// The pointer reaches the open menu: motion, a click and the wheel are
// kept for its next frame (motion still goes to the game too); while the
// menu is closed nothing is taken, and opening it forgets a held button.
TEST_F(Provider, PointerEventsReachTheOpenMenuOnly) {
    ASSERT_EQ(p->open(p->user, nullptr, nullptr, &api), 1);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 120;
    motion.motion.y = 90;
    EXPECT_EQ(send(motion), 0);
    float x = 0, y = 0, wx = 0, wy = 0;
    bool held = true;
    ui_menu_pointer_state(&x, &y, &wx, &wy, &held);
    EXPECT_LT(x, -1e30f) << "a closed menu took the motion";
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.button = SDL_BUTTON_LEFT;
    down.button.x = 30;
    down.button.y = 40;
    EXPECT_EQ(send(down), 0);
    press(SDLK_F10);
    ui_menu_pointer_state(nullptr, nullptr, nullptr, nullptr, &held);
    EXPECT_FALSE(held);
    EXPECT_EQ(send(motion), 0);
    ui_menu_pointer_state(&x, &y, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(x, 120);
    EXPECT_FLOAT_EQ(y, 90);
    EXPECT_EQ(send(down), 1);
    SDL_Event up = down;
    up.type = SDL_MOUSEBUTTONUP;
    EXPECT_EQ(send(up), 1);
    // Let go before any frame: the click still counts for the next one.
    ui_menu_pointer_state(&x, &y, nullptr, nullptr, &held);
    EXPECT_TRUE(held);
    EXPECT_FLOAT_EQ(x, 30);
    EXPECT_FLOAT_EQ(y, 40);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -2;
    wheel.wheel.mouseX = 200;
    wheel.wheel.mouseY = 150;
    EXPECT_EQ(send(wheel), 1);
    ui_menu_pointer_state(&x, &y, &wx, &wy, nullptr);
    EXPECT_FLOAT_EQ(wy, -2);
    EXPECT_FLOAT_EQ(x, 200);
    EXPECT_FLOAT_EQ(y, 150);
}

// On a HiDPI window (twice as many pixels as window units) every pointer
// position, the wheel's among them, lands on the pixels the menu is drawn
// at; a precise wheel keeps its fractions and a flipped wheel is undone.
TEST(MenuPointer, PositionsFollowThePixelRatioAndWheelStepsTheirDirection) {
    ui_menu_pointer_reset();
    float sx = 0, sy = 0;
    ui_pointer_scale(1280, 720, 2560, 1440, &sx, &sy);
    EXPECT_FLOAT_EQ(sx, 2);
    EXPECT_FLOAT_EQ(sy, 2);
    ui_pointer_scale(0, 720, 2560, 1440, &sx, &sy);
    EXPECT_FLOAT_EQ(sx, 1);
    EXPECT_FLOAT_EQ(sy, 2);
    struct Case {
        uint32_t type;
        int x, y;
        float want_x, want_y;
    } cases[] = {{SDL_MOUSEMOTION, 100, 50, 200, 100}, {SDL_MOUSEBUTTONDOWN, 7, 9, 14, 18},
                 {SDL_MOUSEBUTTONUP, 300, 200, 600, 400}, {SDL_MOUSEWHEEL, 640, 360, 1280, 720}};
    for (const Case &c : cases) {
        SDL_Event e{};
        e.type = c.type;
        if (c.type == SDL_MOUSEMOTION) e.motion.x = c.x, e.motion.y = c.y;
        else if (c.type == SDL_MOUSEWHEEL) e.wheel.mouseX = c.x, e.wheel.mouseY = c.y, e.wheel.y = 1;
        else e.button.x = c.x, e.button.y = c.y, e.button.button = SDL_BUTTON_LEFT;
        ui_menu_pointer_event(&e, 2, 2);
        float x = 0, y = 0;
        ui_menu_pointer_state(&x, &y, nullptr, nullptr, nullptr);
        EXPECT_FLOAT_EQ(x, c.want_x) << c.type;
        EXPECT_FLOAT_EQ(y, c.want_y) << c.type;
    }
    SDL_MouseWheelEvent w{};
    w.type = SDL_MOUSEWHEEL;
    w.y = 1;
    w.preciseY = 0.25f;
    w.x = 1;
    w.preciseX = 1.0f;
    float dx = 0, dy = 0;
    ui_wheel_steps(&w, &dx, &dy);
    EXPECT_FLOAT_EQ(dy, 0.25f);
    EXPECT_FLOAT_EQ(dx, -1.0f);
    w.direction = SDL_MOUSEWHEEL_FLIPPED;
    ui_wheel_steps(&w, &dx, &dy);
    EXPECT_FLOAT_EQ(dy, -0.25f);
    EXPECT_FLOAT_EQ(dx, 1.0f);
    ui_menu_pointer_reset();
}

}  // namespace
