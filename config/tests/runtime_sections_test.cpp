// The eight runtime sections of game.toml and their small parsers.
#include <gtest/gtest.h>

#include "config/game_config.h"
#include "config/runtime_config.h"
#include "config/tests/test_files.h"

namespace fs = std::filesystem;

namespace {

// Writes a game.toml with just the [game] and [recompiler] keys given here, adds the tail and
// returns the runtime part of the loaded record. The tail lands right after the seeds line, so it
// has to open with its own section header; a bare key would be read as part of [recompiler].
// Exceptions from cfg_game_load pass through, and the last test of the file depends on that.
GameRuntimeConfig load_runtime(const TempDir &dir, const std::string &tail) {
    fs::path p = dir.write("game.toml",
                           "[game]\nname = \"D\"\nexe = \"E\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
                           "[recompiler]\nseeds = \"s\"\n" +
                               tail);
    GameConfig g;
    cfg_game_load(g, p);
    return g.runtime;
}

}  // namespace

TEST(RuntimeSections, DefaultsWhenAbsent) {
    TempDir dir;
    // The .git folder makes the temporary folder the project root. Without it the search would go
    // on into the parent folders, and a marker found there would change where relative paths lead.
    fs::create_directories(dir.path / ".git");
    GameRuntimeConfig rc = load_runtime(dir, "");
    GameRuntimeConfig fresh;
    cfg_game_runtime_config_init(&fresh);
    EXPECT_EQ(rc.language, "en");
    // The has_ flags record that the file set a key, apart from the value itself. They are joined
    // into one expression, so a failure shows that some flag was set but not which one.
    EXPECT_FALSE(rc.has_debug_port || rc.has_window_title || rc.has_controller || rc.has_memcard_dir ||
                 rc.has_disc_speed || rc.has_instant_max_per_frame || rc.has_turbo_loads || rc.has_offer_turbo_loads ||
                 rc.has_overlay_autocompile_cmd || rc.has_overlay_autocompile_cmd_tcc || rc.has_overlay_region_floor ||
                 rc.has_tambrel_timing || rc.has_pgxp_tolerance || rc.has_pgxp_position_fallback || rc.pad_modes_set ||
                 rc.has_p1_device || rc.has_p2_device || rc.has_deadzone || rc.has_multitap_port ||
                 rc.has_multitap_analog || rc.has_multitap || rc.has_anti_deadzone);
    // multitap and multitap_analog are true here while their has_ flags above are false, so the
    // value alone does not tell a default from a key that was written.
    EXPECT_TRUE(rc.openbios && rc.bios_hle && rc.hle_scheduler && rc.antialiasing && rc.accurate_blending &&
                rc.low_latency_input && rc.offer_frame_interpolation && rc.offer_skip_fmv && rc.offer_render_pipeline &&
                rc.select_shortcuts && rc.multitap && rc.multitap_analog && rc.pgxp_position_fallback);
    EXPECT_EQ(rc.tambrel_mode, "stock");
    EXPECT_EQ(rc.supersampling, 1u);
    EXPECT_EQ(rc.depth24_trailing_margin, 8u);
    EXPECT_EQ(rc.internal_resolution, RES_NOT_SET);
    EXPECT_EQ(rc.dynamic_resolution_min, 720);
    EXPECT_EQ(rc.resolution_reference_lines, 240u);
    // supersample is held in thousandths: 1000 stands for 1.0, and the 1.25 of the next test is
    // stored as 1250.
    EXPECT_EQ(rc.supersample, 1000u);
    EXPECT_EQ(rc.renderer, 1u);
    EXPECT_EQ(rc.pgxp_tolerance, 1.0);
    EXPECT_EQ(rc.pgxp_depth_threshold, 4096.0);
    EXPECT_EQ(rc.anisotropic_filtering, 1);
    EXPECT_EQ(rc.dithering, 1u);
    EXPECT_EQ(rc.guest_cycle_scale, 1u);
    EXPECT_EQ(rc.vsync, 1);
    EXPECT_EQ(rc.scanline_strength, 0.5);
    EXPECT_EQ(rc.fmv_skip_no_xa_hold, 4);
    EXPECT_EQ(rc.aspect_width, 4);
    EXPECT_EQ(rc.aspect_height, 3);
    EXPECT_EQ(rc.buffer_ms, 180u);
    EXPECT_EQ(rc.p1_mode, 1);
    EXPECT_EQ(rc.p2_mode, 1);
    EXPECT_EQ(rc.multitap_port, 1u);
    EXPECT_TRUE(rc.warm_cd_routes.empty());
    EXPECT_TRUE(rc.guest_cycle_scale_gate.empty());
    // A record set up by the init function and one loaded from a file without the runtime sections
    // must agree, so the defaults hold with or without a file.
    EXPECT_EQ(fresh.buffer_ms, rc.buffer_ms);
}

TEST(RuntimeSections, ValuesAndOrderRules) {
    TempDir dir;
    fs::create_directories(dir.path / ".git");
    GameRuntimeConfig rc = load_runtime(
        dir,
        "[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n"
        "languages = [{code = \"ja\"}, {label = \"none\"}, {code = \"\"}, {code = \"en\", label = \"English\"}]\n"
        "[runtime]\ndebug_port = 65535\ncontroller = \"DualShock\"\nmemcard_dir = \"saves\"\nturbo_loads = true\n"
        "overlay_region_floor = \"80010000\"\nidle_skip_store_counter_sites = [\"80010000\"]\n"
        "overlay_autocompile_cmd = \"\"\noverlay_capture_persist_dir = \"captures/run1\"\n"
        "[runtime.warm_cd_route]\narm_lba = 5\nlbas = [9]\n"
        "[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [10, 11]\ninstant_max_per_frame = 8\n"
        "[tambrel_timing]\nmode = \"EASY\"\nextra_early = 60\n"
        "[timing]\nguest_cycle_scale = 4\nguest_cycle_scale_gate = {addr = 0xA0010002, value = 7, size = 2}\n"
        "[video]\ninternal_resolution = \"4X\"\ndynamic_resolution_min = \"display\"\nbloom = 2\nsupersample = 1.25\n"
        "post_shader = \"/abs/shader.glsl\"\ntexture_filtering = \"xbr\"\ndithering = \"scaled\"\nvsync = \"immediate\"\n"
        "scanline_strength = 1.5\nframe_interpolation_fps = 240\naspect_ratio = \"21:9\"\npgxp_tolerance = 0.25\n"
        "[launcher]\nquick_controls = true\n[audio]\nbuffer_ms = 500\nspu_hq = true\n"
        "[controller]\np1_analog = false\ndefault_mode = \"analog\"\np2_mode = \"Digital\"\np1_device = \"pad\"\n"
        "p2_device = \"\"\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"l3\"\nmultitap_port = 2\n");
    EXPECT_EQ(rc.language, "de") << "'default' wins over 'language'";
    // Four entries are written and two survive: the one without a code and the one with an empty
    // code are dropped.
    ASSERT_EQ(rc.languages.size(), 2u);
    // The \"ja\" entry has no label, so its code serves as the label.
    EXPECT_EQ(rc.languages[0].label, "ja");
    EXPECT_EQ(rc.languages[1].label, "English");
    EXPECT_EQ(rc.debug_port, 65535);
    EXPECT_EQ(rc.controller, "dualshock");
    // A relative folder is joined to the project root found through .git, while the absolute
    // post_shader further down is kept as written.
    EXPECT_EQ(rc.memcard_dir, dir.path / "saves");
    EXPECT_TRUE(rc.has_turbo_loads);
    EXPECT_EQ(rc.overlay_region_floor, 0x80010000u);
    EXPECT_FALSE(rc.has_overlay_autocompile_cmd) << "flag means non-empty";
    // The single [runtime.warm_cd_route] table and the [[runtime.warm_cd_routes]] array feed the
    // same list, the single table first. Both arm at 5, but their first LBAs are 9 and 10, so
    // neither counts as a repeat of the other.
    ASSERT_EQ(rc.warm_cd_routes.size(), 2u) << "same arm, different first LBA";
    // The first route leaves out instant_max_per_frame and gets 32; the second keeps its own 8.
    EXPECT_EQ(rc.warm_cd_routes[0].instant_max_per_frame, 32);
    EXPECT_EQ(rc.warm_cd_routes[1].instant_max_per_frame, 8);
    EXPECT_TRUE(rc.has_tambrel_timing);
    EXPECT_EQ(rc.tambrel_mode, "easy");
    EXPECT_EQ(rc.tambrel_extra_early, 60u);
    EXPECT_EQ(rc.guest_cycle_scale, 4u);
    // A gate written as one inline table, not as an array, still gives a list with one element.
    ASSERT_EQ(rc.guest_cycle_scale_gate.size(), 1u);
    EXPECT_EQ(rc.guest_cycle_scale_gate[0].addr, 0xA0010002u);
    // The gate names no mask, so every bit of the value is compared. The address above keeps its
    // upper bits, too.
    EXPECT_EQ(rc.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
    // A multiple N of the native size is stored as -100 - N, so \"4X\" becomes -104 and cannot be
    // confused with a line count, which is positive.
    EXPECT_EQ(rc.internal_resolution, -104);
    EXPECT_EQ(rc.dynamic_resolution_min, RES_DISPLAY);
    EXPECT_EQ(rc.bloom, 2.0f);
    EXPECT_EQ(rc.supersample, 1250u);
    EXPECT_EQ(rc.post_shader, fs::path("/abs/shader.glsl"));
    EXPECT_EQ(rc.texture_filtering, 3u);
    EXPECT_EQ(rc.dithering, 1u);
    EXPECT_EQ(rc.vsync, 0);
    // 1.5 lies above the range and is pulled back to 1.0; the load goes on.
    EXPECT_EQ(rc.scanline_strength, 1.0);
    EXPECT_EQ(rc.frame_interpolation_fps, 240);
    EXPECT_EQ(rc.aspect_width, 21);
    EXPECT_TRUE(rc.has_pgxp_tolerance);
    EXPECT_TRUE(rc.quick_controls);
    EXPECT_EQ(rc.buffer_ms, 500u);
    EXPECT_EQ(rc.p1_mode, 1) << "default_mode is read after p1_analog";
    EXPECT_EQ(rc.p2_mode, 2);
    EXPECT_TRUE(rc.pad_modes_set);
    EXPECT_TRUE(rc.has_p1_device);
    // An empty device name leaves the flag unset, just as the empty overlay_autocompile_cmd does
    // above.
    EXPECT_FALSE(rc.has_p2_device);
    EXPECT_EQ(rc.direct_shortcut_button, "l3");
    EXPECT_EQ(rc.multitap_port, 2u);
}

TEST(RuntimeSections, ResolutionNames) {
    // The rows sit on the edges: multiples end at 32x, and plain line counts run from 2 to 8640.
    // \"1\" is refused although \"Native\" gives code 1. Letter case does not matter, but a sign
    // or a trailing blank makes the text invalid.
    struct Case {
        const char *text;
        bool ok;
        int32_t code;
    } cases[] = {
        {"4X", true, -104}, {"32x", true, -132}, {"33x", false, 0}, {"Native", true, 1}, {"8640", true, 8640},
        {"8641", false, 0}, {"+720", false, 0},  {"720 ", false, 0}, {"1", false, 0},     {"", false, 0},
        {"auto", true, -2}, {"4K", true, 2160},  {"1080P", true, 1080}, {"display", true, -1}, {"2", true, 2},
    };
    for (const Case &c : cases) {
        // 12345 is no valid result in the table, so a parser that reported success without storing
        // a code would be caught below.
        int32_t code = 12345;
        EXPECT_EQ(cfg_parse_resolution_name(c.text, &code), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(code, c.code) << c.text;
        }
    }
}

TEST(RuntimeSections, AspectRatios) {
    // The shape must lie between 4:3 and 32:9, both included: 3:4 is too narrow and 33:9 too wide.
    // 100:75 has the same shape as 4:3 and is still refused, so the ratio alone does not decide. A
    // blank may stand before either number but not after the last one.
    struct Case {
        const char *text;
        bool ok;
    } cases[] = {{"4:3", true},  {"16:9", true},  {"21:9", true}, {"32:9", true}, {"3:4", false},
                 {"33:9", false}, {"100:75", false}, {"16:", false}, {":9", false}, {"16:9x", false},
                 {"16/9", false}, {" 16:9", true}, {"16: 9", true}, {"16:9 ", false}, {"0:0", false}};
    for (const Case &c : cases) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(cfg_parse_aspect_ratio(c.text, &w, &h), c.ok) << c.text;
    }
    int32_t w = 0, h = 0;
    // The pair is kept as written; 16:10 is not reduced to 8:5.
    ASSERT_TRUE(cfg_parse_aspect_ratio("16:10", &w, &h));
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 10);
}

TEST(RuntimeSections, PadModesAndMovieFilters) {
    // The second argument is what an unknown word returns. 7 is no real mode, which makes the
    // fallback visible. \"Hybrid\" is the exception and throws.
    EXPECT_EQ(cfg_parse_pad_mode("ANALOG", 7), 1);
    EXPECT_EQ(cfg_parse_pad_mode("Digital", 7), 2);
    EXPECT_EQ(cfg_parse_pad_mode("stick", 7), 7);
    EXPECT_THROW(cfg_parse_pad_mode("Hybrid", 1), ConfigError);
    uint32_t f = 9;
    EXPECT_TRUE(cfg_parse_fmv_filter("bicubic", &f));
    EXPECT_EQ(f, 3u);
    // Movie filter names must match in case, unlike the pad modes above.
    EXPECT_FALSE(cfg_parse_fmv_filter("Bicubic", &f));
}

// Values game.toml took without a word: refused with their key and range
// like the file's other keys (a NaN strength, non-finite tolerances,
// integers whose low bits alone passed the range check, unknown modes);
// an out-of-range strength is still clamped, now with a warning.
TEST(RuntimeSections, NonFiniteAndTruncatedValuesAreRefusedWithTheirKey) {
    // The large integers are chosen so that their low 32 bits would pass: 4294967300 is 2^32 + 4,
    // 4294967396 is 2^32 + 100 and 4294967296 leaves 0, the value for the display rate. The range
    // check therefore has to see the full 64-bit number before it is narrowed.
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"[video]\nscanline_strength = nan", "[video] scanline_strength out of range (0.0..1.0): nan"},
        {"[video]\npgxp_tolerance = inf", "[video] pgxp_tolerance out of range (a finite number >= 0.0): inf"},
        {"[video]\npgxp_tolerance = -0.5", "[video] pgxp_tolerance out of range (a finite number >= 0.0): -0.5"},
        {"[video]\npgxp_depth_threshold = nan", "[video] pgxp_depth_threshold out of range (a finite number >= 0.0): nan"},
        {"[video]\nanisotropic_filtering = 4294967300", "[video] anisotropic_filtering must be 1..16: 4294967300"},
        {"[video]\nfmv_skip_no_xa_hold = 4294967396", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nframe_interpolation_fps = 4294967296", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[tambrel_timing]\nmode = \"hard\"", "[tambrel_timing] mode must be stock, off, medium, permissive, easy or custom: hard"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        std::string error;
        try {
            load_runtime(dir, c.text);
        } catch (const std::exception &e) {
            error = e.what();
        }
        // If nothing is thrown, error stays empty and the search fails, so a silently accepted
        // value fails the test as well. Only part of the text is compared, which leaves room for
        // other words around the message.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}
