/*
 * Pins the exact text that user settings are saved as and checks that reading it back restores the
 * record. Most tests raise has_ flags in a UserSettings, write it through the helper below and
 * compare the whole file, since only flagged entries are written; others pass the file on to
 * cfg_settings_read and compare records. cfg_settings_write builds the file anew from the record,
 * while cfg_settings_write_controller changes one line of an existing file and leaves the rest.
 * Each test works in its own temporary folder, so no file is shared between tests.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>

#include "config/tests/test_files.h"
#include "config/user_settings.h"

namespace fs = std::filesystem;

// The text ends with the [video] header, so video keys follow it directly. The header is written
// even when no video key is set, and expectations for other sections therefore start with kHeader
// and a blank line.
static const std::string kHeader =
    "# quorvanix user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n\n"
    "[video]\n";

// Saves the record as settings.toml in the temporary folder and returns the file's text. Each call
// replaces the file of the call before, and some tests read that same path back afterwards. It
// uses EXPECT because ASSERT needs a function returning void.
static std::string written(const TempDir &dir, const UserSettings &s) {
    fs::path p = dir.path / "settings.toml";
    EXPECT_TRUE(cfg_settings_write(p, s));
    return read_text(p);
}

TEST(SettingsWrite, EmptyRecordGivesHeaderOnly) {
    TempDir dir;
    EXPECT_EQ(written(dir, UserSettings{}), kHeader);
}

TEST(SettingsWrite, ExampleLayout) {
    TempDir dir;
    // Only flags are raised, so the values in the expected text are the defaults of a fresh
    // record. Keys under [video] are padded to 17 characters, the length of accurate_blending, to
    // line up the equals signs.
    UserSettings s;
    s.has_renderer = true;
    s.has_window_width = true;
    s.has_vsync = true;
    s.has_aspect_ratio = true;
    s.has_fast_forward_speed = true;
    EXPECT_EQ(written(dir, s), kHeader +
                                   "renderer          = \"opengl\"\n"
                                   "window_width      = 1280\n"
                                   "vsync             = \"on\"\n"
                                   "aspect_ratio      = \"4:3\"\n"
                                   "\n[hotkeys]\n"
                                   "fast_forward_speed = 4\n");
}

TEST(SettingsWrite, ValueForms) {
    TempDir dir;
    // Any negative number is written as adaptive, which -7 shows beside the usual -1. 0 and 2 have
    // their own words, and other positive numbers such as 3 become \"on\".
    struct Case {
        int32_t vsync;
        const char *text;
    } vs[] = {{-1, "adaptive"}, {-7, "adaptive"}, {0, "immediate"}, {2, "vrr"}, {1, "on"}, {3, "on"}};
    for (const Case &c : vs) {
        UserSettings s;
        s.has_vsync = true;
        s.vsync = c.vsync;
        EXPECT_EQ(written(dir, s), kHeader + "vsync             = \"" + c.text + "\"\n") << c.vsync;
    }
    // The scale is written with six significant digits and no trailing zeros: 1.3333333 becomes
    // 1.33333 and 1.0 becomes 1. A value with more digits than that does not come back exactly.
    struct FovCase {
        double v;
        const char *text;
    } fov[] = {{1.0, "1"}, {0.75, "0.75"}, {1.3333333, "1.33333"}};
    for (const FovCase &c : fov) {
        UserSettings s;
        s.has_fov_scale = true;
        s.fov_scale = c.v;
        EXPECT_EQ(written(dir, s), kHeader + "fov_scale         = " + c.text + "\n");
    }
    // The speed is limited to 1..5 and rounded to one decimal: 7.2 gives 5, 0.2 gives 1 and 2.46
    // gives 2.5. NaN cannot be limited by comparisons and is replaced by 4, the default.
    struct FfCase {
        double v;
        const char *text;
    } ff[] = {{7.2, "5"}, {NAN, "4"}, {0.2, "1"}, {2.46, "2.5"}};
    for (const FfCase &c : ff) {
        UserSettings s;
        s.has_fast_forward_speed = true;
        s.fast_forward_speed = c.v;
        EXPECT_EQ(written(dir, s), kHeader + "\n[hotkeys]\nfast_forward_speed = " + c.text + "\n");
    }
}

TEST(SettingsWrite, TurboLoadsIsDropped) {
    TempDir dir;
    // Keys the record does not hold (hand-added ones, stale ones) are not kept.
    fs::path p = dir.write("settings.toml",
                           "[video]\nturbo_loads = true\nfast_boot = true\nmystery = 1\n[handmade]\nx = 2\n");
    UserSettings s;
    cfg_settings_read(&s, p);
    // The reader still takes turbo_loads, so its absence from the saved file is the writer's doing
    // and not a key lost on the way in.
    ASSERT_TRUE(s.has_turbo_loads);
    ASSERT_TRUE(cfg_settings_write(p, s));
    EXPECT_EQ(read_text(p), kHeader + "fast_boot         = true\n");
}

TEST(SettingsWrite, ControllerSection) {
    TempDir dir;
    UserSettings s;
    // Players count from 0 in the record and from 1 in the file, so index 2 is written as p3_mode.
    s.has_player_mode[2] = true;
    s.player_mode[2] = 2;
    EXPECT_EQ(written(dir, s), kHeader + "\n[controller]\np3_mode   = \"digital\"\n");

    UserSettings d;
    d.has_deadzone = true;
    d.deadzone = 5000;
    EXPECT_EQ(written(dir, d), kHeader + "\n[controller]\ndeadzone  = 5000\n");
    // Once player 1 has a deadzone of its own, the general line repeats that value: the 5000 still
    // held in the record gives way to 100.
    d.has_player_deadzone[0] = true;
    d.player_deadzone[0] = 100;
    EXPECT_EQ(written(dir, d), kHeader + "\n[controller]\np1_deadzone = 100\ndeadzone  = 100\n");
}

TEST(SettingsWrite, EscapedTextReadsBackUnchanged) {
    TempDir dir;
    UserSettings s;
    s.has_player_name = true;
    // The name holds a quote, backslashes, a tab and a control byte, which a TOML basic string
    // cannot carry bare, except for the tab. One missed escape would end the string early or make
    // the file unreadable.
    s.player_name = "A \"quoted\" \\name\\ \ttab\x01";
    s.has_language = true;
    s.language = "fr";
    fs::path p = dir.path / "settings.toml";
    ASSERT_TRUE(cfg_settings_write(p, s));
    UserSettings r;
    cfg_settings_read(&r, p);
    ASSERT_FALSE(r.parse_error) << read_text(p);
    EXPECT_EQ(r.player_name, s.player_name);
    EXPECT_EQ(r.language, "fr");
}

TEST(SettingsWrite, PathsRelativeWhenInsideTheSettingsFolder) {
    TempDir dir;
    UserSettings s;
    s.has_bios_path = true;
    // The four paths cover the cases in turn: inside the settings folder (made relative), outside
    // it (kept absolute), the folder itself (written as \".\") and already relative (kept as it
    // is). A relative form lets the folder be moved together with its files.
    s.bios_path = dir.path / "bios" / "image.bin";
    s.has_disc_path = true;
    s.disc_path = dir.path.parent_path() / "elsewhere" / "disc.cue";
    s.has_memcard_dir = true;
    s.memcard_dir = dir.path;
    s.has_memcard_card1 = true;
    s.memcard_card1 = "cards/relative.mcd";
    std::string text = written(dir, s);
    // [bios] and [disc] both use the key name path, so this search includes the section header and
    // the next one the full path.
    EXPECT_NE(text.find("\n[bios]\npath = \"bios/image.bin\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("path = \"" + s.disc_path.generic_string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("dir     = \".\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("card1   = \"cards/relative.mcd\"\n"), std::string::npos) << text;
}

// Every entry present with a non-default value: writing and reading back
// gives the same record.
TEST(SettingsWrite, RoundTrip) {
    TempDir dir;
    // A field that is not set here has the same default on both sides and compares equal even if
    // the writer forgets it. A new setting therefore needs its own line in this list.
    UserSettings s;
    s.has_renderer = true, s.renderer = 2;
    s.has_window_width = true, s.window_width = 1920;
    s.has_internal_resolution = true, s.internal_resolution = -104;
    // Fractions here fit the written precision: 1.25 needs three digits, and the speed of 2.5
    // below needs one decimal. Finer values would be rounded and break the comparison.
    s.has_fov_scale = true, s.fov_scale = 1.25;
    s.has_accurate_blending = true, s.accurate_blending = false;
    s.has_dithering = true, s.dithering = 2;
    s.has_audio_buffer_ms = true, s.audio_buffer_ms = 95;
    s.has_volume = true, s.volume = 35;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = true;
    s.has_fast_boot = true, s.fast_boot = true;
    s.has_bios_hle = true, s.bios_hle = true;
    s.has_fullscreen = true, s.fullscreen = 2;
    s.has_low_latency_input = true, s.low_latency_input = false;
    s.has_render_thread = true, s.render_thread = true;
    s.has_present_thread = true, s.present_thread = true;
    s.has_frame_generation = true, s.frame_generation = true;
    s.has_vsync = true, s.vsync = -1;
    s.has_frame_interpolation = true, s.frame_interpolation = true;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
    s.has_skip_launcher = true, s.skip_launcher = true;
    s.has_player_name = true, s.player_name = "Ann";
    s.has_lobby_url = true, s.lobby_url = "http://127.0.0.1:9/x";
    s.has_aspect_ratio = true, s.aspect_ratio_w = 21, s.aspect_ratio_h = 9;
    s.has_adaptive_view = true, s.adaptive_view = true;
    s.has_rewind_pad = true, s.rewind_pad = 11;
    s.has_save_state_menu_pad = true, s.save_state_menu_pad = 0;
    s.has_fast_forward_pad = true, s.fast_forward_pad = 2098151;
    s.has_fast_forward_speed = true, s.fast_forward_speed = 2.5;
    s.has_fast_forward_mode = true, s.fast_forward_mode = true;
    s.has_fast_forward_toggle_pad = true, s.fast_forward_toggle_pad = 7;
    // The reader hands relative paths back as they stand in the file; joining them to the
    // program's folder is left to start-up.
    s.has_bios_path = true, s.bios_path = "bios/x.bin";
    s.has_disc_path = true, s.disc_path = "/discs/a b/game.cue";
    s.has_disc_selected = true, s.disc_selected = 2;
    s.has_memcard_dir = true, s.memcard_dir = "cards";
    s.has_memcard_card1 = true, s.memcard_card1 = "cards/1.mcd";
    s.has_memcard_card2 = true, s.memcard_card2 = "cards/2.mcd";
    s.has_memcard_enable1 = true, s.memcard_enable1 = false;
    s.has_memcard_enable2 = true, s.memcard_enable2 = false;
    for (int p = 0; p < kSettingsPlayers; p++) {
        s.has_player_device[p] = true, s.player_device[p] = "pad" + std::to_string(p);
        // Modes alternate between 1 and 2 and each player has its own device name and deadzone, so
        // a value stored under the wrong player shows up.
        s.has_player_mode[p] = true, s.player_mode[p] = p % 2 ? 2 : 1;
        s.has_player_deadzone[p] = true, s.player_deadzone[p] = 100 * (p + 1);
    }
    s.has_deadzone = true, s.deadzone = 100;  // the file's deadzone line carries player 1's value
    s.has_multitap = true, s.multitap = false;
    s.has_multitap_analog = true, s.multitap_analog = false;
    s.has_jogcon_force_feedback = true, s.jogcon_force_feedback = true;
    s.has_language = true, s.language = "ja";
    s.has_tambrel_mode = true, s.tambrel_mode = "permissive";
    s.has_tambrel_extra_early = true, s.tambrel_extra_early = 5;
    s.has_tambrel_extra_late = true, s.tambrel_extra_late = 60;

    fs::path p = dir.path / "sub" / "settings.toml";  // folder created by the writer
    ASSERT_TRUE(cfg_settings_write(p, s));
    UserSettings r;
    cfg_settings_read(&r, p);
    ASSERT_FALSE(r.parse_error) << read_text(p);
    EXPECT_TRUE(r == s) << read_text(p);
}

TEST(SettingsWrite, FailedWriteKeepsThePreviousFile) {
    TempDir dir;
    fs::path p = dir.write("settings.toml", "[video]\nfast_boot = true\n");
    // A file-size limit of zero makes writing the temporary fail, as a full
    // disk would.
    struct sigaction ign = {}, old_action = {};
    // A write beyond the size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write call returns an error instead, and that is the path under test.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ign, &old_action);
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit none = old_limit;
    // Only the soft limit is lowered. A process without privileges may raise it again up to the
    // hard limit, but could not undo a lowered hard limit.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    UserSettings s;
    s.has_renderer = true;
    // The result is stored and checked only after the limit and the signal handler are back. The
    // limit holds for the whole process, so a test report written to a file in the meantime would
    // fail too.
    const bool written = cfg_settings_write(p, s);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(read_text(p), "[video]\nfast_boot = true\n");
}

TEST(SettingsWriteController, RewritesOneKey) {
    TempDir dir;
    // Each pair is a whole file before and after setting multitap_analog to true. The key's line
    // is written anew in one fixed form, so its indentation and a comment at its end go away,
    // while comment lines and other keys stay. A last line without a line feed gets one only when
    // text is added after it, as the first pair and the [video] pair show.
    struct Case {
        const char *before;
        const char *after;
    } cases[] = {
        // no section, no final line feed
        {"[game]\nname = \"x\"", "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        // empty file
        {"", "\n[controller]\nmultitap_analog = true\n"},
        // key present with various spacing; comments and other keys untouched
        {"[controller]\n# multitap_analog = false\nmultitap_analog=false\nmultitap = true\n",
         "[controller]\n# multitap_analog = false\nmultitap_analog = true\nmultitap = true\n"},
        {"[controller]\n  multitap_analog    = false # old\n", "[controller]\nmultitap_analog = true\n"},
        // a longer key with the same prefix is not the key
        {"[controller]\nmultitap_analog_x = 1\n", "[controller]\nmultitap_analog_x = 1\nmultitap_analog = true\n"},
        // new key before the blank lines that end the section
        {"[controller]\nmultitap = true\n\n\n[video]\nx = 1",
         "[controller]\nmultitap = true\nmultitap_analog = true\n\n\n[video]\nx = 1"},
        // empty section: right after the header
        {"[controller]\n\n[video]\n", "[controller]\nmultitap_analog = true\n\n[video]\n"},
        // CRLF lines are read without their carriage returns
        {"[controller]\r\nmultitap_analog = false\r\n", "[controller]\nmultitap_analog = true\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        fs::path p = dir.write("game.toml", c.before);
        ASSERT_TRUE(cfg_settings_write_controller(p, "multitap_analog", true));
        EXPECT_EQ(read_text(p), c.after);
    }
    fs::path p = dir.write("game.toml", "[controller]\nmultitap_analog = true\n");
    // An empty or null key is refused before anything is written, so the file keeps its content.
    EXPECT_FALSE(cfg_settings_write_controller(p, "", false));
    EXPECT_FALSE(cfg_settings_write_controller(p, nullptr, false));
    EXPECT_EQ(read_text(p), "[controller]\nmultitap_analog = true\n");
    ASSERT_TRUE(cfg_settings_write_controller(p, "multitap_analog", false));
    EXPECT_EQ(read_text(p), "[controller]\nmultitap_analog = false\n");
}

// The renderer's blending and dithering and the audio buffer: their forms,
// and values out of range refused with their reason.
TEST(SettingsWrite, BlendingDitheringAndAudioBuffer) {
    TempDir dir;
    for (int d : {0, 1, 2}) {
        UserSettings s;
        s.has_dithering = true, s.dithering = d;
        s.has_accurate_blending = true, s.accurate_blending = d == 1;
        // The sizes are 30, 130 and 230. 30 is the lowest accepted buffer, as the 29 further down
        // is refused.
        s.has_audio_buffer_ms = true, s.audio_buffer_ms = 30 + 100 * uint32_t(d);
        const char *names[3] = {"off", "on", "fine"};
        EXPECT_EQ(written(dir, s), kHeader + "accurate_blending = " + (d == 1 ? "true" : "false") + "\n" +
                                       "dithering         = \"" + names[d] + "\"\n\n[audio]\nbuffer_ms = " +
                                       std::to_string(30 + 100 * d) + "\n");
        UserSettings back;
        cfg_settings_read(&back, dir.path / "settings.toml");
        EXPECT_EQ(back.dithering, d);
        EXPECT_EQ(back.accurate_blending, d == 1);
        EXPECT_EQ(back.audio_buffer_ms, uint32_t(30 + 100 * d));
    }
    // Each line is wrong in its own way: an unknown word, a number where a boolean belongs, and a
    // size one below the minimum.
    fs::path p = dir.write("settings.toml", "[video]\ndithering = \"rough\"\naccurate_blending = 3\n[audio]\nbuffer_ms = 29\n");
    UserSettings bad;
    cfg_settings_read(&bad, p);
    EXPECT_FALSE(bad.has_dithering);
    EXPECT_FALSE(bad.has_accurate_blending);
    EXPECT_FALSE(bad.has_audio_buffer_ms);
    // A refused key leaves its flag unset and adds one entry to problems, so three bad keys give
    // three entries and the rest of the file can still be used.
    EXPECT_EQ(bad.problems.size(), 3u);
}

// The master volume is kept under [audio] beside the buffer, and the ends of
// its range survive the round trip.
TEST(SettingsWrite, MasterVolumeIsKept) {
    TempDir dir;
    // 0 is a real choice, silence, and must not be taken for a missing key; has_volume tells the
    // two apart.
    for (int v : {0, 90, 100}) {
        UserSettings s;
        s.has_volume = true, s.volume = v;
        EXPECT_EQ(written(dir, s), kHeader + "\n[audio]\nvolume = " + std::to_string(v) + "\n");
        UserSettings back;
        cfg_settings_read(&back, dir.path / "settings.toml");
        EXPECT_TRUE(back.has_volume);
        EXPECT_EQ(back.volume, v);
    }
    UserSettings both;
    both.has_audio_buffer_ms = true, both.audio_buffer_ms = 120;
    both.has_volume = true, both.volume = 45;
    // Both keys share one [audio] header, with the buffer first.
    EXPECT_EQ(written(dir, both), kHeader + "\n[audio]\nbuffer_ms = 120\nvolume = 45\n");
}
