// Window sizing at the display aspect, the adaptive aspect, the display
// aspect handed to the widescreen layer, the window icon and the built-in
// hotkey bindings, and the guest's audio hook the front end installs.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "gte/engine/gte.h"
#include "gte/widescreen/ws.h"
#include "host/hotkeys.h"
#include "host/window.h"
#include "media/spu/spu.h"

namespace {

struct SizeCase {
    int setting;
    bool known;
    int uw, uh, an, ad;
    int w, h;
};

TEST(WindowSize, FollowsTheDisplayAndTheAspect) {
    const SizeCase cases[] = {
        {0, true, 1920, 1040, 4, 3, 640, 480},    // k = 2
        {0, true, 2560, 1400, 4, 3, 960, 720},    // k = 3
        {1920, true, 1920, 1000, 4, 3, 1333, 999},  // too tall: from the height, both rounded down
        {0, false, 0, 0, 4, 3, 640, 480},         // unknown bounds: k = 2
        {0, true, 1920, 1040, 16, 9, 853, 479},   // wide aspect
        {300, true, 1920, 1040, 4, 3, 640, 480},  // at least 640 wide
        {0, true, 600, 1400, 4, 3, 600, 450},     // no wider than the display
    };
    for (const SizeCase &c : cases) {
        int w = 0, h = 0;
        host_window_size(c.setting, c.known, c.uw, c.uh, c.an, c.ad, &w, &h);
        EXPECT_EQ(w, c.w) << c.setting << " " << c.uw << "x" << c.uh;
        EXPECT_EQ(h, c.h) << c.setting << " " << c.uw << "x" << c.uh;
    }
}

TEST(AdaptiveAspect, FollowsTheWindowWithinTheRange) {
    struct Case {
        int w, h, rw, rh, want_w, want_h;
    };
    const Case cases[] = {
        {1920, 1080, 0, 0, 16, 9},     // fit the window: 1920:1080 reduced
        {1600, 1200, 0, 0, 4, 3},
        {1601, 1200, 0, 0, 4, 3},      // one pixel wider than 4:3 still counts as 4:3
        {1602, 1200, 0, 0, 267, 200},  // two pixels wider: the window's own aspect
        {2560, 1080, 16, 9, 16, 9},    // wider than the range: the range
        {1700, 1000, 16, 9, 17, 10},   // narrower than the range: the window's own
        {1280, 1024, 21, 9, 4, 3},     // taller than 4:3
        {0, 1000, 0, 0, 4, 3},         // no size
    };
    for (const Case &c : cases) {
        int w = 0, h = 0;
        host_adaptive_aspect(c.w, c.h, c.rw, c.rh, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h << " range " << c.rw << ":" << c.rh;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h << " range " << c.rw << ":" << c.rh;
    }
}

// Once the game started, a wide display aspect reaches the widescreen
// layer (squashed geometry: the software renderer draws no wider picture);
// a reset of the guest takes it back to 4:3, and the next start applies
// it again.
TEST(DisplayAspect, AppliedOnceTheGameStartsAndUndoneByAReset) {
    ws_reset_all();
    const int saved_flag = cpu_game_started_flag;
    host_aspect = HostAspectState{};
    host_aspect.display_w = 16;
    host_aspect.display_h = 9;
    host_aspect.ws_anchor = 0x80010000u;
    host_aspect.ws_hud = 1;
    cpu_game_started_flag = 0;
    host_apply_display_aspect();
    EXPECT_EQ(ws_settings.mode, 0);  // not started: nothing applied
    EXPECT_EQ(host_aspect.applied_mode, -1);
    cpu_game_started_flag = 1;
    host_aspect_game_started();
    host_apply_display_aspect();
    EXPECT_EQ(host_aspect.applied_mode, 1);
    EXPECT_EQ(ws_settings.mode, 1);
    EXPECT_EQ(ws_settings.aspect_w, 16);
    EXPECT_EQ(ws_settings.aspect_h, 9);
    EXPECT_EQ(ws_settings.sprite_anchor_addr, 0x80010000u);
    EXPECT_EQ(ws_settings.hud_sprt_squash, 1);
    cpu_game_started_flag = 0;  // the guest was reset
    host_apply_display_aspect();
    EXPECT_FALSE(host_aspect.game_started);
    EXPECT_EQ(ws_settings.mode, 0);
    EXPECT_EQ(ws_settings.aspect_w, 4);
    EXPECT_EQ(ws_settings.aspect_h, 3);
    cpu_game_started_flag = 1;
    host_aspect_game_started();
    host_aspect.display_w = 4;
    host_aspect.display_h = 3;
    host_apply_display_aspect();
    EXPECT_EQ(host_aspect.applied_mode, 0);  // a 4:3 display: plain
    EXPECT_EQ(ws_settings.mode, 0);
    EXPECT_EQ(ws_settings.hud_sprt_squash, 1);  // the game's option again after the reset
    cpu_game_started_flag = saved_flag;
    host_aspect = HostAspectState{};
    ws_reset_all();
}

// A presentation that shows wide pictures (the software present) turns a
// wide aspect into native-wide drawing, unless the game file asks for the
// squash.
TEST(DisplayAspect, NativeWideWhenThePresentShowsWidePictures) {
    ws_reset_all();
    const int saved_flag = cpu_game_started_flag;
    cpu_game_started_flag = 1;
    // A session that keeps the guest's geometry at 4:3 squashes nothing.
    struct Row {
        bool present_wide, native_wide, extra_disabled;
        int mode;
    } rows[] = {{true, true, false, 2}, {true, false, false, 1}, {false, true, false, 1},
                {true, true, true, 2},  {true, false, true, 0},  {false, true, true, 0}};
    for (const Row &r : rows) {
        host_aspect = HostAspectState{};
        host_aspect.display_w = 16;
        host_aspect.display_h = 9;
        host_aspect.present_wide = r.present_wide;
        host_aspect.native_wide = r.native_wide;
        ws_set_disable_extra(r.extra_disabled);
        host_aspect_game_started();
        host_apply_display_aspect();
        EXPECT_EQ(ws_settings.mode, r.mode) << r.present_wide << r.native_wide << r.extra_disabled;
    }
    ws_set_disable_extra(0);
    cpu_game_started_flag = saved_flag;
    host_aspect = HostAspectState{};
    ws_reset_all();
}

namespace fs = std::filesystem;

TEST(WindowIcon, FoundInTheAssetsFolderFirstThenBesideThenTheParentsAssets) {
    fs::path root = fs::temp_directory_path() / ("qv_icon_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::path exe = root / "bin";
    fs::create_directories(exe / "assets");
    fs::create_directories(root / "assets");
    auto touch = [](const fs::path &p) { std::ofstream(p) << "x"; };
    EXPECT_EQ(host_icon_path_in(exe), "");
    touch(root / "assets" / "quorvanix.png");
    EXPECT_EQ(host_icon_path_in(exe), (root / "assets" / "quorvanix.png").string());
    touch(exe / "quorvanix.png");
    EXPECT_EQ(host_icon_path_in(exe), (exe / "quorvanix.png").string());
    touch(exe / "assets" / "quorvanix.png");
    EXPECT_EQ(host_icon_path_in(exe), (exe / "assets" / "quorvanix.png").string());
    fs::remove_all(root);
}

TEST(WindowIcon, SetFromAPictureRefusedForMissingEmptyOrBrokenFiles) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *w = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    fs::path dir = fs::temp_directory_path() / ("qv_icon_set_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "empty.png").close();
    std::ofstream(dir / "broken.png") << "not a picture at all";
    EXPECT_TRUE(host_set_window_icon_from(w, QV_ICON_FILE));
    EXPECT_FALSE(host_set_window_icon_from(w, (dir / "missing.png").string()));
    EXPECT_FALSE(host_set_window_icon_from(w, (dir / "empty.png").string()));
    EXPECT_FALSE(host_set_window_icon_from(w, (dir / "broken.png").string()));
    EXPECT_FALSE(host_set_window_icon_from(w, dir.string()));  // a folder
    EXPECT_FALSE(host_set_window_icon_from(nullptr, QV_ICON_FILE));
    fs::remove_all(dir);
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

struct KeyCase {
    int action;
    int32_t key;
    int32_t scan;
    uint32_t mods;
    int expect;
};

TEST(Hotkeys, DefaultBindingsMatchWithExactModifierGroups) {
    const KeyCase cases[] = {
        {kHotkeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, 1},
        {kHotkeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT, 1},
        {kHotkeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, 0, 0},
        {kHotkeyFullscreen, SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL, 1},
        {kHotkeyDisplayPerf, SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL, 0},  // Ctrl+F is not plain F
        {kHotkeyDisplayPerf, SDLK_f, SDL_SCANCODE_F, 0, 1},
        {kHotkeyDisplayPerf, SDLK_f, SDL_SCANCODE_F, KMOD_NUM, 1},    // lock keys do not count
        {kHotkeyQuickSave, SDLK_F5, SDL_SCANCODE_F5, 0, 1},
        {kHotkeyQuickSave, SDLK_F5, SDL_SCANCODE_F5, KMOD_LSHIFT, 0},
        {kHotkeyQuickLoad, SDLK_F5, SDL_SCANCODE_F5, KMOD_RSHIFT, 1},
        {kHotkeyTurboToggle, 0, SDL_SCANCODE_F9, 0, 1},                 // by scan code alone
        {kHotkeyTurboToggle, SDLK_F9, 0, 0, 1},                         // by key code alone
        {kHotkeyVolumeUp, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, 1},
        {kHotkeyAnalogMode, 0x4000003C, 60, 0, 1},                      // F3 as numbers
        {kHotkeyRewind, SDLK_r, SDL_SCANCODE_R, 0, 0},                  // unbound by default
        {kHotkeyCount, SDLK_F9, SDL_SCANCODE_F9, 0, 0},
    };
    for (const KeyCase &c : cases)
        EXPECT_EQ(host_hotkey_default_matches(c.action, c.key, c.scan, c.mods), c.expect)
            << host_hotkey_name(c.action) << " key " << c.key << " mods " << c.mods;
}

TEST(Hotkeys, TurboIsHeldWhileTabIsDown) {
    uint8_t keys[512] = {};
    EXPECT_EQ(host_hotkey_default_held(kHotkeyTurbo, keys, 0), 0);
    keys[SDL_SCANCODE_TAB] = 1;
    EXPECT_EQ(host_hotkey_default_held(kHotkeyTurbo, keys, 0), 1);
    EXPECT_EQ(host_hotkey_default_held(kHotkeyTurbo, keys, KMOD_LALT), 0);
    EXPECT_EQ(host_hotkey_default_held(kHotkeyTurbo, nullptr, 0), 0);
    EXPECT_STREQ(host_hotkey_name(kHotkeyTurbo), "Turbo");
}

}  // namespace

namespace {
// The settled field-of-view scale reaches the geometry engine's H once the
// game runs, and a reset of the guest takes it back to 1:1.
TEST(DisplayAspect, FieldOfViewScaleReachesTheProjection) {
    ws_reset_all();
    const int saved_flag = cpu_game_started_flag;
    gte_set_fov_ratio(1, 1);
    host_aspect = HostAspectState{};
    host_aspect.fov_scale = 2.0;
    cpu_game_started_flag = 1;
    host_aspect_game_started();
    host_apply_display_aspect();
    EXPECT_EQ(gte_projection_params.fov_num, 1000);
    EXPECT_EQ(gte_projection_params.fov_den, 2000);
    EXPECT_EQ(gte_projection_distance(0x100), 0x80u);  // a wider view
    cpu_game_started_flag = 0;  // the guest was reset
    host_apply_display_aspect();
    EXPECT_EQ(gte_projection_distance(0x100), 0x100u);
    cpu_game_started_flag = saved_flag;
    host_aspect = HostAspectState{};
    gte_set_fov_ratio(1, 1);
    ws_reset_all();
}
}  // namespace

namespace {
int feed_ticks = 0;
void count_feed_tick() { ++feed_ticks; }
uint16_t spu_irq_enabled() { return 0x40; }
}  // namespace

// The front end makes the sound layer's feed tick the guest's audio hook:
// one tick at once, then one at every VBlank and one at every sample
// boundary while the guest has the SPU interrupt enabled; closing the front
// end removes it.
TEST(FrontEndAudio, TheFeedTickIsTheGuestsAudioHookWhileTheFrontEndIsOpen) {
    const auto saved_tick = core_services.audio_feed_tick;
    const auto saved_control = core_services.spu_get_control;
    const uint64_t saved_cycles = cpu_cycle_counter, saved_deferred = cpu_deferred_cycles;
    core_services.audio_feed_tick = count_feed_tick;
    core_services.spu_get_control = spu_irq_enabled;
    cpu_deferred_cycles = 0;
    cpu_cycle_counter = 768 * 1000;
    feed_ticks = 0;
    spu_sample_tick();
    cpu_audio_hook_call();
    EXPECT_EQ(feed_ticks, 0) << "no hook before the front end";

    ASSERT_EQ(host_front_end_headless(false), 0);
    EXPECT_EQ(feed_ticks, 1) << "the start tick";
    cpu_audio_hook_call();  // what the VBlank step calls
    EXPECT_EQ(feed_ticks, 2);
    spu_sample_tick();  // on a sample boundary: one tick
    EXPECT_EQ(feed_ticks, 3);
    cpu_cycle_counter += 1;
    spu_sample_tick();  // off a boundary: none
    EXPECT_EQ(feed_ticks, 3);
    core_services.spu_get_control = [] { return uint16_t(0); };
    cpu_cycle_counter = 768 * 1001;
    spu_sample_tick();  // the interrupt disabled: no sample events
    EXPECT_EQ(feed_ticks, 3);

    host_front_end_close();
    cpu_audio_hook_call();
    EXPECT_EQ(feed_ticks, 3) << "the hook went with the front end";

    spu_set_output_gate(nullptr);
    core_services.audio_feed_tick = saved_tick;
    core_services.spu_get_control = saved_control;
    cpu_cycle_counter = saved_cycles;
    cpu_deferred_cycles = saved_deferred;
}
