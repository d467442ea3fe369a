#include "config/user_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "config/tests/test_files.h"

namespace fs = std::filesystem;

namespace {

UserSettings read_settings(const TempDir &dir, const std::string &text) {
    UserSettings s;
    cfg_settings_read(&s, dir.write("settings.toml", text));
    return s;
}

// True when some entry is present (the record differs from the defaults
// in anything but parse_error).
bool any_flag(const UserSettings &s) {
    UserSettings d;
    d.parse_error = s.parse_error;
    d.unreadable = s.unreadable;
    d.read_error = s.read_error;
    return !(s == d);
}

}  // namespace

TEST(UserSettings, MissingFileAndEmptyPathGiveDefaults) {
    TempDir dir;
    for (const fs::path &p : {fs::path(), dir.path / "absent.toml"}) {
        UserSettings s;
        s.has_renderer = true;  // must be reset
        cfg_settings_read(&s, p);
        EXPECT_FALSE(s.parse_error);
        EXPECT_FALSE(any_flag(s));
        EXPECT_EQ(s.renderer, 1);
        EXPECT_EQ(s.window_width, 1280);
        EXPECT_EQ(s.vsync, 1);
        EXPECT_TRUE(s.low_latency_input);
        EXPECT_TRUE(s.memcard_enable1);
        EXPECT_TRUE(s.multitap);
        EXPECT_EQ(s.rewind_pad, 1272u);
        EXPECT_EQ(s.save_state_menu_pad, 2040u);
        EXPECT_EQ(s.fast_forward_pad, 1528u);
        EXPECT_EQ(s.player_device[0], "keyboard");
        EXPECT_EQ(s.player_device[4], "none");
        EXPECT_EQ(s.player_deadzone[2], 3277);
        EXPECT_EQ(s.tambrel_mode, "stock");
        EXPECT_EQ(s.language, "en");
    }
}

TEST(UserSettings, SyntaxErrorSetsOnlyParseError) {
    TempDir dir;
    UserSettings s = read_settings(dir, "[video]\nrenderer = \"opengl\"\nwindow_title = \"unterminated\n");
    EXPECT_TRUE(s.parse_error);
    EXPECT_FALSE(any_flag(s));
}

TEST(UserSettings, BrokenFileIsSetAsideAsBad) {
    TempDir dir;
    fs::path file = dir.write("settings.toml", "[video\n");
    dir.write("settings.toml.bad", "older broken file");
    UserSettings s;
    cfg_settings_read(&s, file);
    ASSERT_TRUE(s.parse_error);
    std::string text = cfg_settings_set_aside(file);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_text(dir.path / "settings.toml.bad"), "older broken file") << "older .bad file kept";
    EXPECT_EQ(read_text(dir.path / "settings.toml.bad.1"), "[video\n");
    EXPECT_EQ(text.rfind("settings.toml has a TOML syntax error, so ALL settings in it were ignored this run", 0), 0u);
    EXPECT_NE(text.find("The broken file was preserved as:\n" + (dir.path / "settings.toml.bad.1").string()),
              std::string::npos)
        << text;
    EXPECT_STREQ(kSettingsIgnoredTitle, "Settings file ignored");
    // The next read behaves as if there were no file.
    cfg_settings_read(&s, file);
    EXPECT_FALSE(s.parse_error);
}

TEST(UserSettings, SetAsideReportsWhenTheMoveFails) {
    TempDir dir;
    fs::path missing = dir.path / "gone" / "settings.toml";
    std::string text = cfg_settings_set_aside(missing);
    EXPECT_NE(text.find("The broken file was left at:\n" + missing.string()), std::string::npos) << text;
}

// One key per row: the file text, then a check of the outcome.
TEST(UserSettings, EachKeyAcceptedOrSkippedOnItsOwn) {
    TempDir dir;
    struct Case {
        const char *text;
        bool present;
        std::function<bool(const UserSettings &)> value_ok;
    };
    auto has_ww = [](const UserSettings &s) { return s.has_window_width; };
    const Case cases[] = {
        {"[video]\nwindow_width = 639", false, has_ww},
        {"[video]\nwindow_width = 7681", false, has_ww},
        {"[video]\nwindow_width = -800", false, has_ww},
        {"[video]\nwindow_width = 800.0", false, has_ww},
        {"[video]\nwindow_width = 640", true, [](const UserSettings &s) { return s.has_window_width && s.window_width == 640; }},
        {"[video]\nrenderer = \"OpenGL\"", false, [](const UserSettings &s) { return s.has_renderer; }},
        {"[video]\ninternal_resolution = \"4x\"", true,
         [](const UserSettings &s) { return s.has_internal_resolution && s.internal_resolution == -104; }},
        {"[video]\ninternal_resolution = \"Native\"", true,
         [](const UserSettings &s) { return s.has_internal_resolution && s.internal_resolution == 1; }},
        {"[video]\ninternal_resolution = 720", true,
         [](const UserSettings &s) { return s.has_internal_resolution && s.internal_resolution == 720; }},
        {"[video]\ninternal_resolution = 1", false, [](const UserSettings &s) { return s.has_internal_resolution; }},
        {"[video]\ninternal_resolution = \"33x\"", false, [](const UserSettings &s) { return s.has_internal_resolution; }},
        {"[video]\ninternal_resolution = 2.0", false, [](const UserSettings &s) { return s.has_internal_resolution; }},
        {"[video]\nrenderer = \"software\"", true, [](const UserSettings &s) { return s.has_renderer && s.renderer == 0; }},
        {"[video]\nvsync = \"vsync\"", true, [](const UserSettings &s) { return s.has_vsync && s.vsync == 1; }},
        {"[video]\nvsync = \"adaptive\"", true, [](const UserSettings &s) { return s.has_vsync && s.vsync == -1; }},
        {"[video]\nvsync = true", false, [](const UserSettings &s) { return s.has_vsync; }},
        {"[video]\nfullscreen = true", true, [](const UserSettings &s) { return s.has_fullscreen && s.fullscreen == 1; }},
        {"[video]\nfullscreen = 7", true, [](const UserSettings &s) { return s.has_fullscreen && s.fullscreen == 0; }},
        {"[video]\nfullscreen = \"yes\"", false, [](const UserSettings &s) { return s.has_fullscreen; }},
        {"[video]\nframe_interpolation_fps = 60", false, [](const UserSettings &s) { return s.has_frame_interpolation_fps; }},
        {"[video]\nframe_interpolation_fps = 90", true,
         [](const UserSettings &s) { return s.has_frame_interpolation_fps && s.frame_interpolation_fps == 90; }},
        {"[video]\nfov_scale = 2", true, [](const UserSettings &s) { return s.has_fov_scale && s.fov_scale == 2.0; }},
        {"[video]\naspect_ratio = \"16:9\"", true,
         [](const UserSettings &s) { return s.has_aspect_ratio && s.aspect_ratio_w == 16 && s.aspect_ratio_h == 9; }},
        {"[video]\naspect_ratio = \"3:4\"", false, [](const UserSettings &s) { return s.has_aspect_ratio; }},
        {"[video]\naspect_ratio = \"100:50\"", false, [](const UserSettings &s) { return s.has_aspect_ratio; }},
        {"[video]\naspect_ratio = \"16:9:1\"", false, [](const UserSettings &s) { return s.has_aspect_ratio; }},
        {"[hotkeys]\nfast_forward_speed = 2.44", true,
         [](const UserSettings &s) { return s.has_fast_forward_speed && s.fast_forward_speed == 2.4; }},
        {"[hotkeys]\nfast_forward_speed = 2.45", true,
         [](const UserSettings &s) { return s.has_fast_forward_speed && s.fast_forward_speed == 2.5; }},
        {"[hotkeys]\nfast_forward_speed = 3", true,
         [](const UserSettings &s) { return s.has_fast_forward_speed && s.fast_forward_speed == 3.0; }},
        {"[hotkeys]\nfast_forward_speed = 5.01", false, [](const UserSettings &s) { return s.has_fast_forward_speed; }},
        {"[hotkeys]\nfast_forward_speed = inf", false, [](const UserSettings &s) { return s.has_fast_forward_speed; }},
        {"[hotkeys]\nfast_forward_mode = \"toggle\"", true,
         [](const UserSettings &s) { return s.has_fast_forward_mode && s.fast_forward_mode; }},
        {"[hotkeys]\nrewind_pad = 2098152", false, [](const UserSettings &s) { return s.has_rewind_pad; }},
        {"[hotkeys]\nrewind_pad = 0", true, [](const UserSettings &s) { return s.has_rewind_pad && s.rewind_pad == 0; }},
        {"[netplay]\nplayer_name = \"\"", false, [](const UserSettings &s) { return s.has_player_name; }},
        {"[disc]\nselected = 0", true, [](const UserSettings &s) { return s.has_disc_selected && s.disc_selected == 1; }},
        {"[disc]\nselected = 3", true, [](const UserSettings &s) { return s.has_disc_selected && s.disc_selected == 3; }},
        {"[bios]\npath = \"bios/x.bin\"", true,
         [](const UserSettings &s) { return s.has_bios_path && s.bios_path == fs::path("bios/x.bin"); }},
        {"[tambrel_timing]\nmode = \"EASY\"", true,
         [](const UserSettings &s) { return s.has_tambrel_mode && s.tambrel_mode == "easy"; }},
        {"[tambrel_timing]\nmode = \"hard\"", false, [](const UserSettings &s) { return s.has_tambrel_mode; }},
        {"[tambrel_timing]\nextra_late = 61", false, [](const UserSettings &s) { return s.has_tambrel_extra_late; }},
        {"[hotkeys]\nrenderer = \"software\"", false, [](const UserSettings &s) { return s.has_renderer; }},
        {"[controller]\np2_analog = false", true,
         [](const UserSettings &s) { return s.has_player_mode[1] && s.player_mode[1] == 2; }},
        {"[controller]\np2_analog = false\np2_mode = \"analog\"", true,
         [](const UserSettings &s) { return s.has_player_mode[1] && s.player_mode[1] == 1; }},
        {"[controller]\np3_mode = \"DIGITAL\"", true, [](const UserSettings &s) { return s.player_mode[2] == 2; }},
        {"[controller]\np3_mode = \"stick\"", true,
         [](const UserSettings &s) { return s.has_player_mode[2] && s.player_mode[2] == 1; }},
        {"[controller]\ndeadzone = 40000", false,
         [](const UserSettings &s) { return s.has_deadzone || s.has_player_deadzone[0]; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        UserSettings s = read_settings(dir, c.text);
        EXPECT_FALSE(s.parse_error);
        EXPECT_EQ(c.value_ok(s), c.present);
    }
}

TEST(UserSettings, BadKeyDoesNotStopTheRest) {
    TempDir dir;
    UserSettings s = read_settings(dir,
                                   "video = 5\n"
                                   "[hotkeys]\nrewind_pad = \"x\"\nsave_state_menu_pad = 12\n"
                                   "[memcard]\ndir = 3\ncard1 = \"cards/a.mcd\"\nenable2 = false\n");
    EXPECT_FALSE(s.parse_error);
    EXPECT_FALSE(s.has_rewind_pad);
    EXPECT_TRUE(s.has_save_state_menu_pad);
    EXPECT_EQ(s.save_state_menu_pad, 12u);
    EXPECT_FALSE(s.has_memcard_dir);
    EXPECT_TRUE(s.has_memcard_card1);
    EXPECT_TRUE(s.has_memcard_enable2);
    EXPECT_FALSE(s.memcard_enable2);
}

TEST(UserSettings, GlobalDeadzoneFillsPlayersWithoutTheirOwn) {
    TempDir dir;
    UserSettings s = read_settings(dir, "[controller]\ndeadzone = 5000\np2_deadzone = 100\n");
    EXPECT_TRUE(s.has_deadzone);
    EXPECT_EQ(s.deadzone, 5000);
    EXPECT_EQ(s.player_deadzone[1], 100);
    for (int p : {0, 2, 3, 4}) {
        EXPECT_TRUE(s.has_player_deadzone[p]);
        EXPECT_EQ(s.player_deadzone[p], 5000);
    }
}

TEST(UserSettings, CopyIsDeep) {
    UserSettings a;
    a.has_bios_path = true;
    a.bios_path = "/x/bios.bin";
    a.player_device[3] = "pad";
    UserSettings b;
    cfg_user_settings_copy(&b, a);
    a.bios_path = "/changed";
    a.player_device[3] = "other";
    EXPECT_EQ(b.bios_path, fs::path("/x/bios.bin"));
    EXPECT_EQ(b.player_device[3], "pad");
}

TEST(UserSettings, PathsBesideTheExecutable) {
    TempDir dir;
    fs::path exe = dir.path / "app";
    fs::create_directories(exe);
    EXPECT_EQ(cfg_resolve_path(exe, {}), fs::path());
    EXPECT_EQ(cfg_resolve_path(exe, "/abs/card.mcd"), fs::path("/abs/card.mcd"));
    EXPECT_EQ(cfg_resolve_path(exe, "cards/a.mcd"), exe / "cards/a.mcd");
    EXPECT_TRUE(cfg_resolve_path("rel", "x").is_absolute());

    cfg_set_ini_paths(exe);
    EXPECT_EQ(cfg_keybinds_ini_path(), (exe / "keybinds.ini").string());
    EXPECT_EQ(cfg_config_ini_path(), (exe / "config.ini").string());

    EXPECT_EQ(cfg_find_config_ini(exe), fs::path());
    dir.write("app/config.ini", "[KeyMap]\n");
    EXPECT_EQ(cfg_find_config_ini(exe), exe / "config.ini");
}

// Every value the reader leaves at its default (wrong type, out of range)
// or replaces is told with its key and what it must be.
TEST(UserSettings, RefusedValuesAreToldWithTheirKeyAndRange) {
    TempDir dir;
    struct Case {
        const char *text;
        const char *told;
    } cases[] = {
        {"[video]\nwindow_width = 99999", "settings.toml [video] window_width 99999 ignored (must be an integer 640..7680)"},
        {"[video]\nwindow_width = \"wide\"", "settings.toml [video] window_width \"wide\" ignored (must be an integer 640..7680)"},
        {"[video]\nrenderer = \"OpenGL\"", "settings.toml [video] renderer \"OpenGL\" ignored (must be \"software\", \"opengl\" or \"vulkan\")"},
        {"[video]\nvsync = true", "settings.toml [video] vsync true ignored (must be \"on\", \"off\", \"adaptive\" or \"vrr\")"},
        {"[video]\nfullscreen = 7", "settings.toml [video] fullscreen 7 out of range (0..2); using 0"},
        {"[video]\nframe_interpolation_fps = 60", "settings.toml [video] frame_interpolation_fps 60 ignored (must be 0 or an integer of at least 90)"},
        {"[video]\nfov_scale = \"big\"", "settings.toml [video] fov_scale \"big\" ignored (must be a number)"},
        {"[video]\nrender_thread = 1", "settings.toml [video] render_thread 1 ignored (must be true or false)"},
        {"[hotkeys]\nfast_forward_speed = nan", "settings.toml [hotkeys] fast_forward_speed nan ignored (must be a number 1.0..5.0)"},
        {"[hotkeys]\nrewind_pad = -1", "settings.toml [hotkeys] rewind_pad -1 ignored (must be an integer 0.."},
        {"[netplay]\nplayer_name = \"\"", "settings.toml [netplay] player_name \"\" ignored (must be a non-empty string)"},
        {"[disc]\nselected = 0", "settings.toml [disc] selected 0 out of range (a disc number from 1); using 1"},
        {"[memcard]\ndir = [1, 2]", "settings.toml [memcard] dir (an array) ignored (must be a non-empty path)"},
        {"[tambrel_timing]\nextra_late = 61", "settings.toml [tambrel_timing] extra_late 61 ignored (must be an integer 0..60)"},
        {"[tambrel_timing]\nmode = \"hard\"", "settings.toml [tambrel_timing] mode \"hard\" ignored (must be \"stock\""},
        {"[controller]\np3_mode = \"stick\"", "settings.toml [controller] p3_mode \"stick\" out of range (\"analog\" or \"digital\"); using analog"},
        {"[controller]\ndeadzone = 40000", "settings.toml [controller] deadzone 40000 ignored (must be an integer 0..32767)"},
        {"[controller]\np2_deadzone = 1.5", "settings.toml [controller] p2_deadzone 1.5 ignored (must be an integer 0..32767)"},
        {"[audio]\nvolume = 101", "settings.toml [audio] volume 101 ignored (must be an integer 0..100)"},
        {"[audio]\nvolume = \"loud\"", "settings.toml [audio] volume \"loud\" ignored (must be an integer 0..100)"},
        {"video = 5", "settings.toml [video] ignored (must be a table)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        UserSettings s = read_settings(dir, c.text);
        ASSERT_EQ(s.problems.size(), 1u);
        EXPECT_EQ(s.problems[0].rfind(c.told, 0), 0u) << s.problems[0];
    }
    // Accepted values are not told.
    UserSettings ok = read_settings(dir, "[video]\nwindow_width = 640\nvsync = \"off\"\n[disc]\nselected = 2\n");
    EXPECT_TRUE(ok.problems.empty());
}
