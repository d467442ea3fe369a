// The live video settings: the quick-settings bit masks, the live change of
// the internal resolution against a renderer that accepts or refuses the
// scale, and the multiplier measured from the game window's display.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "config/user_settings.h"
#include "host/gl_setup.h"
#include "host/osd.h"
#include "host/quick_settings.h"
#include "host/video_settings.h"
#include "present/dynres.h"
#include "present/pacing.h"

namespace fs = std::filesystem;

namespace {

int scale_now = 1, refuse_above = 32, sets = 0, live_ok = 1, display = 768;
void fake_set(int s) {
    ++sets;
    if (s <= refuse_above) scale_now = s;
}
int fake_get() { return scale_now; }
int fake_allowed() { return live_ok; }
int fake_display() { return display; }

struct QuickSettings : ::testing::Test {
    void SetUp() override {
        scale_now = 1;
        refuse_above = 32;
        sets = 0;
        live_ok = 1;
        display = 768;
        host_video_choice_last = HostVideoChoice{};
        host_quick_settings_reset();
        host_set_live_scale_ops({fake_set, fake_get, fake_allowed, fake_display, nullptr});
    }
    void TearDown() override { host_quick_settings_reset(); }
};

// A folder of its own for each test that writes settings.toml.
struct QuickSettingsFile : QuickSettings {
    fs::path dir;
    int vsync_before = 0;
    void SetUp() override {
        QuickSettings::SetUp();
        dir = fs::temp_directory_path() / ("qv_quick_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        vsync_before = present_pacing.vsync_mode;
        host_osd_reset();
    }
    void TearDown() override {
        present_pacing.vsync_mode = vsync_before;
        host_osd_reset();
        fs::remove_all(dir);
        QuickSettings::TearDown();
    }
    static void write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string read(const fs::path &p) {
        std::ifstream f(p, std::ios::binary);
        std::ostringstream o;
        o << f.rdbuf();
        return o.str();
    }
};

// The menu's choices reach settings.toml; every other entry of the file
// survives the save, and a missing file is created.
TEST_F(QuickSettingsFile, AppliedChoicesArePersistedAndOtherKeysKept) {
    const fs::path file = dir / "settings.toml";
    write(file, "[video]\nrenderer = \"opengl\"\nwindow_width = 1600\nvsync = \"on\"\nfov_scale = 1.25\n\n"
                "[bios]\npath = \"/elsewhere/bios.bin\"\n\n[controller]\np2_mode = \"digital\"\n"
                "[localization]\nlanguage = \"fr\"\n");
    host_quick_settings_set_file(file);
    HostQuickSettings q;
    host_get_quick_settings(&q);
    q.vsync_mode = 0;
    q.frame_generation = 1;
    q.render_thread = 1;
    q.present_thread = 0;
    q.fullscreen_mode = 2;
    testing::internal::CaptureStderr();
    host_apply_quick_settings(&q);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(present_pacing.vsync_mode, 0) << "the live change";

    UserSettings u;
    cfg_settings_read(&u, file);
    ASSERT_FALSE(u.parse_error);
    struct Row {
        const char *what;
        bool has;
        int value, want;
    } rows[] = {
        {"renderer", u.has_renderer, u.renderer, q.renderer},
        {"vsync", u.has_vsync, u.vsync, 0},
        {"frame_generation", u.has_frame_generation, u.frame_generation, 1},
        {"render_thread", u.has_render_thread, u.render_thread, 1},
        {"present_thread", u.has_present_thread, u.present_thread, 0},
        {"fullscreen", u.has_fullscreen, u.fullscreen, 2},
        {"window_width", u.has_window_width, u.window_width, 1600},
        {"p2_mode", u.has_player_mode[1], u.player_mode[1], 2},
    };
    for (const Row &r : rows) {
        EXPECT_TRUE(r.has) << r.what;
        EXPECT_EQ(r.value, r.want) << r.what;
    }
    EXPECT_DOUBLE_EQ(u.fov_scale, 1.25);
    EXPECT_EQ(u.bios_path, fs::path("/elsewhere/bios.bin"));
    EXPECT_EQ(u.language, "fr");
    EXPECT_FALSE(u.has_internal_resolution) << "the resolution is not persisted here";

    // Another renderer waits for a relaunch and is only written down.
    q.renderer = q.renderer == 0 ? 1 : 0;
    EXPECT_EQ(host_apply_quick_settings(&q) & 0x1u, 0x1u);
    HostQuickSettings now;
    host_get_quick_settings(&now);
    EXPECT_NE(now.renderer, q.renderer) << "nothing changes live";
    cfg_settings_read(&u, file);
    EXPECT_EQ(u.renderer, q.renderer);
    EXPECT_EQ(u.window_width, 1600);

    // No file yet: one is written with the choices.
    fs::remove(file);
    q.vsync_mode = -1;
    host_apply_quick_settings(&q);
    cfg_settings_read(&u, file);
    EXPECT_TRUE(u.has_vsync);
    EXPECT_EQ(u.vsync, -1);
    EXPECT_FALSE(u.has_window_width);
}

// A file that cannot be written, or one that is there but cannot be read,
// keeps the live change, is left as it was, and is reported.
TEST_F(QuickSettingsFile, UnsavableFileKeepsLiveChangesAndIsReported) {
    write(dir / "plain", "not a folder");
    write(dir / "broken.toml", "[video]\nrenderer = \"opengl\nwindow_width = 1600\n");
    fs::create_directories(dir / "folder.toml");
    struct Row {
        fs::path file;
        const char *why;
    } rows[] = {
        {dir / "plain" / "settings.toml", "temporary write failed (create: Not a directory)"},
        {dir / "broken.toml", "not valid TOML"},
        {dir / "folder.toml", ""},
    };
    int vsync = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file.string());
        const bool existed = fs::is_regular_file(r.file);
        const std::string before = existed ? read(r.file) : "";
        host_osd_reset();
        host_quick_settings_set_file(r.file);
        HostQuickSettings q;
        host_get_quick_settings(&q);
        vsync = vsync == 0 ? 2 : 0;
        q.vsync_mode = vsync;
        testing::internal::CaptureStderr();
        EXPECT_EQ(host_apply_quick_settings(&q), 0u);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("quorvanix: settings.toml not saved: ", 0), 0u) << err;
        EXPECT_NE(err.find(r.why), std::string::npos) << err;
        EXPECT_STREQ(host_osd_toast_text(), "Settings not saved");
        EXPECT_EQ(present_pacing.vsync_mode, vsync) << "the live change stays";
        if (existed) {
            EXPECT_EQ(read(r.file), before) << "the player's file is not replaced";
        }
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder.toml"));
}

// A volume the keys changed is kept with the file's other entries, once;
// an unchanged volume writes nothing, and a broken file is left as it is.
TEST_F(QuickSettingsFile, AVolumeTheKeysChangedIsKeptOnce) {
    const fs::path file = dir / "settings.toml";
    write(file, "[video]\nwindow_width = 1600\n\n[audio]\nvolume = 70\n");
    host_quick_settings_set_file(file);
    host_volume_set(70);
    host_quick_settings_save_volume();
    EXPECT_EQ(read(file), "[video]\nwindow_width = 1600\n\n[audio]\nvolume = 70\n") << "nothing changed";
    host_volume_step(-5);
    host_volume_step(-5);
    host_quick_settings_save_volume();
    UserSettings u;
    cfg_settings_read(&u, file);
    ASSERT_FALSE(u.parse_error);
    EXPECT_TRUE(u.has_volume);
    EXPECT_EQ(u.volume, 60);
    EXPECT_EQ(u.window_width, 1600);
    EXPECT_FALSE(host_volume_unsaved());
    fs::remove(file);
    host_quick_settings_save_volume();
    EXPECT_FALSE(fs::exists(file)) << "a kept volume is not written again";

    const std::string broken = "[audio]\nvolume = \"loud\n";
    write(file, broken);
    host_volume_step(5);
    testing::internal::CaptureStderr();
    host_quick_settings_save_volume();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("quorvanix: settings.toml not saved: ", 0), 0u) << err;
    EXPECT_EQ(read(file), broken);
    EXPECT_TRUE(host_volume_unsaved());
}

// Dynamic resolution is set up again over a scale changed live: its
// ceiling and starting level follow the new scale, its floor stays.
int dyn_presents() { return 1; }
int dyn_ceiling() { return scale_now; }
int dyn_level() { return scale_now; }
int dyn_request(int level) { return level; }

TEST_F(QuickSettings, DynamicResolutionFollowsTheLiveScale) {
    DynresServices svc;
    svc.gl_presents = dyn_presents;
    svc.ceiling = dyn_ceiling;
    svc.current_level = dyn_level;
    svc.request_level = dyn_request;
    dynres_set_services(svc);
    host_set_live_scale_ops({fake_set, fake_get, fake_allowed, fake_display, host_gl_dynres_live});
    scale_now = 3;
    host_gl_dynres_plan(true, -102, 240);
    testing::internal::CaptureStdout();
    host_gl_dynres_live(false, false, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvanix: dynamic resolution on: 2x..3x (480..720 lines)\n");
    EXPECT_EQ(dynres_status().ceiling, 3);

    HostQuickSettings q;
    host_get_quick_settings(&q);
    q.internal_resolution = 1080;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_apply_quick_settings(&q), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quorvanix: internal scale 5x (live)\nquorvanix: dynamic resolution on: 2x..5x (480..1200 lines)\n");
    DynresStatus st = dynres_status();
    EXPECT_EQ(st.enabled, 1);
    EXPECT_EQ(st.floor, 2);
    EXPECT_EQ(st.ceiling, 5);
    EXPECT_EQ(st.level, 5);

    // Refused: the controller keeps the scale in force.
    refuse_above = 5;
    q.internal_resolution = 2160;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_apply_quick_settings(&q), 0x2u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dynres_status().ceiling, 5);

    // Not planned at start-up: "auto" switches it on, a fixed resolution off.
    host_gl_dynres_plan(false, -102, 240);
    refuse_above = 32;
    q.internal_resolution = -2;
    testing::internal::CaptureStdout();
    host_apply_quick_settings(&q);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dynres_status().enabled, 1);
    EXPECT_EQ(dynres_status().ceiling, 4) << "768 display lines";
    q.internal_resolution = 720;
    testing::internal::CaptureStdout();
    host_apply_quick_settings(&q);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dynres_status().enabled, 0);
    dynres_shutdown();
}

TEST_F(QuickSettings, BitMasksTellLiveChangesFromRestarts) {
    HostQuickSettings a{0, 0, 1, 1, 1, 0, 0, 1000, 1};
    struct Row {
        void (*change)(HostQuickSettings &);
        unsigned diff, live, changes;
    } rows[] = {
        {[](HostQuickSettings &q) { q.fullscreen_mode = 1; }, 0x1, 0, 0},
        {[](HostQuickSettings &q) { q.frame_generation = 1; }, 0x40, 0, 0},
        {[](HostQuickSettings &q) { q.vsync_mode = -1; }, 0x100, 0, 0},
        {[](HostQuickSettings &q) { q.internal_resolution = 1080; }, 0x80, 0, 0x2},
        {[](HostQuickSettings &q) { q.supersample = 1500; }, 0x80, 0, 0x2},
        {[](HostQuickSettings &q) { q.renderer = 0; }, 0, 0x1, 0x1},
        {[](HostQuickSettings &q) { q.internal_scale = 3; }, 0, 0x2, 0x2},
        {[](HostQuickSettings &q) { q.present_thread = 1; }, 0, 0x4, 0x4},
    };
    for (const Row &r : rows) {
        HostQuickSettings b = a;
        r.change(b);
        EXPECT_EQ(host_quick_settings_diff(&a, &b), r.diff);
        EXPECT_EQ(host_quick_settings_live_changes(&a, &b), r.live);
        EXPECT_EQ(host_quick_settings_changes(&a, &b, 0), r.changes);
        EXPECT_EQ(host_quick_settings_changes(&a, &b, 1), r.live);
    }
    EXPECT_EQ(host_quick_settings_diff(nullptr, &a), 0u);
}

// A new line target applies live on the 768-line display: 1080 lines from
// 240 is 5x; the applied pair follows and nothing waits for a relaunch.
TEST_F(QuickSettings, ResolutionChangesLiveWhenTheRendererAcceptsTheScale) {
    HostQuickSettings q;
    host_get_quick_settings(&q);
    EXPECT_EQ(q.internal_resolution, 1);
    EXPECT_EQ(q.supersample, 1000);
    EXPECT_EQ(q.internal_scale, 1);
    int v[4];
    host_video_settings_get(v);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 1000);

    q.internal_resolution = 1080;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_apply_quick_settings(&q), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvanix: internal scale 5x (live)\n");
    EXPECT_EQ(scale_now, 5);
    host_video_settings_get(v);
    EXPECT_EQ(v[0], 1080);
    EXPECT_EQ(v[1], 1000);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[3], 0);

    // "auto" follows the display (768 lines: 4x) and reads back as -2; the
    // supersample raises the target (1152 lines: 5x).
    q.internal_resolution = -2;
    q.supersample = 1500;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_apply_quick_settings(&q), 0u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scale_now, 5);
    host_video_settings_get(v);
    EXPECT_EQ(v[0], -2);
    EXPECT_EQ(v[1], 1500);
    HostQuickSettings now;
    host_get_quick_settings(&now);
    EXPECT_EQ(now.internal_resolution, -2);
    EXPECT_EQ(now.supersample, 1500);
    EXPECT_EQ(now.internal_scale, 1) << "the start-up snapshot's scale";
}

// A scale the renderer does not reach, or no live path at all: the old
// scale stays, the relaunch flag is set, the restart bit answers it.
TEST_F(QuickSettings, RefusedOrImpossibleChangesAskForARelaunch) {
    HostQuickSettings q;
    host_get_quick_settings(&q);
    refuse_above = 2;
    q.internal_resolution = 1080;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_apply_quick_settings(&q), 0x2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quorvanix: internal resolution change needs a relaunch (live change unavailable)\n");
    EXPECT_EQ(scale_now, 1);
    int v[4];
    host_video_settings_get(v);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[3], 1);

    live_ok = 0;
    const int before = sets;
    q.internal_resolution = 720;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_apply_quick_settings(&q), 0x2u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sets, before) << "no live path: the renderer is not asked";
    host_video_settings_get(v);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 1);
}

// The multiplier measured when the window opens, for the settings that
// depend on the display.
TEST_F(QuickSettings, DisplayMeasuredScaleFollowsTheSettingCapAndCutOff) {
    struct Row {
        int32_t setting;
        uint32_t ss, cap, cutoff;
        int display, scale, lines;
        uint32_t ss_used;
    } rows[] = {
        {-1, 1000, 0, 0, 768, 4, 768, 1000},     // 768 / 240 rounded up
        {-2, 1000, 0, 0, 1080, 5, 1080, 1000},   // auto reads as display
        {-1, 1000, 1440, 0, 2160, 6, 1440, 1000}, // the cap
        {-1, 1500, 0, 0, 768, 5, 768, 1500},     // 1152 lines
        {-1, 1500, 0, 1080, 2160, 9, 2160, 1000}, // no supersampling on a tall display
        {-1, 1000, 0, 0, 0, 1, 0, 1000},         // unknown display: native
        {1080, 1000, 0, 0, 768, 0, 768, 1000},   // a line target does not depend on the display
        {1080, 1000, 0, 720, 768, 5, 768, 1000}, // unless a cut-off is configured
        {0, 1000, 0, 720, 768, 0, 768, 1000},    // not set
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.setting) + " on " + std::to_string(r.display));
        HostVideoChoice c;
        c.internal_resolution = r.setting;
        c.supersample = r.ss;
        c.display_cap = r.cap;
        c.supersample_cutoff = r.cutoff;
        int lines = -1;
        uint32_t ss = 0;
        EXPECT_EQ(host_display_internal_scale(c, r.display, &lines, &ss), r.scale);
        EXPECT_EQ(lines, r.lines);
        EXPECT_EQ(ss, r.ss_used);
    }
}

} // namespace
