// A setup job in a real launcher window on a private Xvfb server, driven by
// the launcher's test script, with a stand-in host whose build support
// prepares a disc image in steps the script releases: the progress dialog
// shows each report, and the prepared image becomes the launcher's disc.
// (This build's own host supplies only the BIOS preparation.) The BIOS
// step's two dialogs, with a stand-in BIOS check and preparation.
#include <gtest/gtest.h>
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/binding_option.h"
#include "launcher/jobs.h"
#include "launcher/picker.h"
#include "launcher/script.h"
#include "launcher/text_file.h"
#include "launcher/ui/run_window.h"
#include "launcher/ui/window.h"
#include "tests/window/launcher_page_fixture.h"

namespace fs = std::filesystem;

namespace {

int disc_check(const char *, LauncherDiscVerdict *out) {
    std::strcpy(out->serial, "SLUS-99001");
    std::strcpy(out->region, "NTSC-U");
    out->header_ok = 1;
    out->verdict = 1;
    return 1;
}

// How far the script let the stand-in operations go.
std::atomic<int> g_stage{0};

// The stand-in BIOS check: the bundled BIOS is usable, a file named
// "retail" must be prepared once (until the stand-in preparation ran), any
// other file is refused.
std::atomic<bool> g_bios_prepared{false};
int bios_check(const char *path, LauncherBiosCheck *out) {
    if (!path[0]) {
        out->usable = 1;
        std::strcpy(out->message, "Using bundled OpenBIOS.");
    } else if (std::strstr(path, "retail")) {
        out->usable = g_bios_prepared ? 1 : 0;
        out->needs_prepare = g_bios_prepared ? 0 : 1;
        std::strcpy(out->message, g_bios_prepared ? "SCPH-1001 (CRC OK, ready)." : "SCPH-1001 (CRC OK). Prepare it once.");
    } else {
        std::strcpy(out->message, "Not a BIOS.");
    }
    return 1;
}

// The stand-in preparation: waits for the script, then succeeds.
int prepare_bios(const char *, char *, size_t, LauncherProgressFn progress, void *job) {
    progress(job, 0.5f, "Compiling");
    for (int i = 0; i < 20000 && g_stage < 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_bios_prepared = true;
    return 1;
}

// The stand-in operation: reports a quarter, waits for the script, reports
// three quarters, waits again, then answers with the prepared image (or
// fails with its own text).
std::atomic<bool> g_fail{false};
std::string g_output;

int prepare_in_steps(const char *, char *out, size_t out_size, char *msg, size_t msg_size, LauncherProgressFn progress,
                     void *job) {
    auto wait_for = [](int stage) {
        for (int i = 0; i < 20000 && g_stage < stage; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    progress(job, 0.25f, "Copying tracks");
    wait_for(1);
    progress(job, 0.75f, "Writing the image. Do not close the launcher.");
    wait_for(2);
    if (g_fail) {
        std::snprintf(msg, msg_size, "The image could not be written.");
        return 0;
    }
    std::snprintf(out, out_size, "%s", g_output.c_str());
    return 1;
}

LauncherScriptAnswer cmd_startprep(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *arg) {
    launcher_start_prepare_disc(m, arg);
    return LauncherScriptAnswer::done;
}
LauncherScriptAnswer cmd_advance(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *) {
    g_stage++;
    return LauncherScriptAnswer::done;
}
LauncherScriptAnswer cmd_jobdump(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *) {
    std::fprintf(stderr, "[job] running=%d content=\"%s\" message=\"%s\" error=\"%s\" done=%d\n", m->job_running ? 1 : 0,
                 m->content_path, m->job_message, m->page_error, m->build_done ? 1 : 0);
    return LauncherScriptAnswer::done;
}

class SetupJobPages : public LauncherPageTest {
protected:
    static void SetUpTestSuite() {
        xvfb = std::make_unique<Xvfb>("1600x1200x24");
        launcher_script_register("startprep:", false, cmd_startprep);
        launcher_script_register("advance", true, cmd_advance);
        launcher_script_register("jobdump", false, cmd_jobdump);
    }
    static void TearDownTestSuite() { xvfb.reset(); }

    LauncherBuildSupport build{};

    void SetUp() override {
        if (!xvfb->ok()) GTEST_SKIP() << "no Xvfb: " << xvfb->why();
        open_page_folder("/tmp/qv_setup_jobs_", "1600x1200");
        if (HasFatalFailure()) return;
        title = "Setup Test";
        g_output = (dir / "prepared.cue").string();
        std::ofstream(g_output) << std::string(8192, 'y');
        g_stage = 0;
        g_fail = false;
        build.prepare_progress = prepare_in_steps;
        build.prepare_title = "Prepare";
        host.game_title = "Setup Test";
        host.platform_key = "psx";
        host.platform_name = "PLAYSTATION";
        host.media_word = "Disc";
        host.player_count = 1;
        host.disc_check_fn = disc_check;
        host.skip_path_files = 1;
        host.build_block_present = 1;
        host.build_support = &build;
        settings.window_width = 1280;
    }
    void TearDown() override {
        if (dir.empty()) return;
        g_stage = 100;  // an operation still waiting lets go
        close_page_folder();
    }
    std::string line(const char *tag) {
        size_t at = err.find(tag);
        return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
    }
};

size_t changed(const Picture &a, const Picture &b, int y0 = 0, int y1 = 1 << 30) {
    size_t n = 0;
    for (int y = std::max(0, y0); y < std::min({a.height, b.height, y1}); y++)
        for (int x = 0; x < std::min(a.width, b.width); x++) n += a.at(x, y) != b.at(x, y);
    return n;
}

// The rows (top and bottom) where two pictures differ.
void changed_rows(const Picture &a, const Picture &b, int *top, int *bottom) {
    *top = -1, *bottom = -1;
    for (int y = 0; y < std::min(a.height, b.height); y++)
        for (int x = 0; x < std::min(a.width, b.width); x++)
            if (a.at(x, y) != b.at(x, y)) {
                if (*top < 0) *top = y;
                *bottom = y;
                break;
            }
}

TEST_F(SetupJobPages, TheProgressDialogFollowsTheJobAndThePreparedDiscIsTaken) {
    int code = run("wait:4;shot:before.png;startprep:" + disc +
                   ";wait:8;shot:quarter.png;advance;wait:8;shot:three.png;advance;wait_ready;wait:4;shot:done.png;"
                   "jobdump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(line("[job]"), "[job] running=0 content=\"" + g_output +
                                 "\" message=\"Disc ready.\" error=\"\" done=1")
        << err;
    Picture before = picture("before.png"), quarter = picture("quarter.png"), three = picture("three.png"),
            done = picture("done.png");
    // The dialog replaces the main screen while the job runs.
    EXPECT_GT(changed(before, quarter), 50000u);
    // From a quarter to three quarters only the dialog's status and bar
    // change: a band of the dialog's height, at least half the bar's width
    // of 14 rows.
    int top = 0, bottom = 0;
    changed_rows(quarter, three, &top, &bottom);
    ASSERT_GE(top, 0) << "the dialog did not change";
    EXPECT_LT(bottom - top, 200) << top << ".." << bottom;
    EXPECT_GT(changed(quarter, three), size_t(240 * 14 / 2));
    // Done: the main screen is back, showing the prepared disc.
    EXPECT_GT(changed(three, done), 50000u);
    EXPECT_LT(changed(before, done), changed(quarter, done));
}

TEST_F(SetupJobPages, AFailedJobLeavesTheDiscAndShowsTheOperationsText) {
    g_fail = true;
    int code = run("wait:4;startprep:" + disc + ";wait:4;advance;wait:2;advance;wait_ready;wait:4;shot:failed.png;jobdump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(line("[job]"),
              "[job] running=0 content=\"" + disc + "\" message=\"\" error=\"The image could not be written.\" done=0")
        << err;
    picture("failed.png");
}

// A retail BIOS that must be prepared, chosen on the settings page: the
// "Switch BIOS?" question comes first (Cancel keeps the BIOS in use); Switch
// prepares it, PLAY stays shut while it does, and the prepared BIOS is the
// launcher's with PLAY open again.
TEST_F(SetupJobPages, ARetailBiosAsksFirstAndPlayWaitsForItsPreparation) {
    g_bios_prepared = false;
    host.bios_check_enabled = 1;
    host.bios_validate_fn = bios_check;
    build = LauncherBuildSupport{};
    build.bios_prepare = prepare_bios;
    const std::string retail = (dir / "retail.bin").string();
    std::ofstream(retail) << std::string(512, 'b');
    int code = run("wait:4;view:settings;wait:3;bios:" + retail + ";wait:3;shot:switch.png;dump;press:Cancel switch;wait:3;"
                   "dump;bios:" + retail + ";wait:3;press:Switch BIOS;wait:4;shot:preparing.png;advance;"
                   "wait-ready;wait:3;dump;shot:ready.png;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    std::vector<std::string> dumps;
    for (size_t at = err.find("[dbg] model:"); at != std::string::npos; at = err.find("[dbg] model:", at + 1))
        dumps.push_back(err.substr(at, err.find('\n', at) - at));
    ASSERT_EQ(dumps.size(), 3u) << err;
    auto has = [](const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; };
    // Asked: the BIOS in use stays until the answer.
    EXPECT_TRUE(has(dumps[0], "bios=\"\" bios_status=\"SCPH-1001 (CRC OK). Prepare it once.\"")) << dumps[0];
    EXPECT_TRUE(has(dumps[0], "bios_switch=1")) << dumps[0];
    // Cancelled: nothing changed.
    EXPECT_TRUE(has(dumps[1], "bios=\"\" bios_status=\"Using bundled OpenBIOS.\"")) << dumps[1];
    EXPECT_TRUE(has(dumps[1], "bios_switch=0")) << dumps[1];
    EXPECT_TRUE(has(dumps[1], "play=1")) << dumps[1];
    // Prepared (the preparation waited for the script, so the progress
    // dialog stood in place of the page and its PLAY meanwhile): the BIOS is
    // the launcher's and PLAY is open.
    EXPECT_TRUE(has(dumps[2], "play=1")) << dumps[2];
    EXPECT_TRUE(has(dumps[2], "bios=\"" + retail + "\" bios_status=\"SCPH-1001 (CRC OK, ready).\"")) << dumps[2];
    EXPECT_TRUE(has(dumps[2], "job=0")) << dumps[2];
    Picture ask = picture("switch.png"), preparing = picture("preparing.png"), ready = picture("ready.png");
    EXPECT_GT(changed(ask, ready), 20000u) << "the question shows over the page";
    EXPECT_GT(changed(preparing, ready), 50000u) << "the progress dialog shows while it prepares";
}

// A BIOS still to be prepared when the launcher opens: PLAY does not start
// the game but opens the dialog that prepares it (or goes back to the
// bundled BIOS).
TEST_F(SetupJobPages, PlayWithAnUnpreparedBiosOpensThePrepareDialog) {
    g_bios_prepared = false;
    host.bios_check_enabled = 1;
    host.bios_validate_fn = bios_check;
    build = LauncherBuildSupport{};
    build.bios_prepare = prepare_bios;
    const std::string retail = (dir / "retail.bin").string();
    std::ofstream(retail) << std::string(512, 'b');
    launcher_copy_text(settings.bios_path, sizeof settings.bios_path, retail.c_str());
    int code = run("wait:4;press:PLAY;wait:3;shot:prepare.png;dump;press:Use OpenBIOS;wait:3;dump;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    const size_t first = err.find("[dbg] model:"), second = err.find("[dbg] model:", first + 1);
    ASSERT_NE(second, std::string::npos) << err;
    const std::string a = err.substr(first, second - first), b = err.substr(second);
    EXPECT_NE(a.find("bios_prepare_dialog=1"), std::string::npos) << a;
    EXPECT_NE(a.find("bios=\"" + retail + "\""), std::string::npos) << a;
    EXPECT_NE(b.find("bios=\"\" bios_status=\"Using bundled OpenBIOS.\""), std::string::npos) << b;
    EXPECT_NE(b.find("bios_prepare_dialog=0"), std::string::npos) << b;
    EXPECT_NE(b.find("play=1"), std::string::npos) << b;
    picture("prepare.png");
}

// The footer's controls of a host that gives default settings and of a game
// already running behind the launcher.
class FooterPages : public LauncherPageTest {
protected:
    static void SetUpTestSuite() { xvfb = std::make_unique<Xvfb>("1600x1200x24"); }
    static void TearDownTestSuite() { xvfb.reset(); }
    LauncherSettings defaults{};
    void SetUp() override {
        if (!xvfb->ok()) GTEST_SKIP() << "no Xvfb: " << xvfb->why();
        open_page_folder("/tmp/qv_footer_pages_", "1600x1200");
        if (HasFatalFailure()) return;
        title = "Footer Test";
        host.game_title = "Footer Test";
        host.platform_key = "psx";
        host.platform_name = "PLAYSTATION";
        host.media_word = "Disc";
        host.player_count = 1;
        host.disc_check_fn = disc_check;
        host.skip_path_files = 1;
        settings.window_width = 1280;
        settings.volume = 37;
        defaults = settings;
        defaults.volume = 100;
    }
    void TearDown() override {
        if (!dir.empty()) close_page_folder();
    }
};

// Restore Defaults asks first; Cancel keeps the settings, the dialog's
// Restore Defaults puts the host's defaults back. A host without defaults
// shows no such button.
TEST_F(FooterPages, RestoreDefaultsAsksAndPutsTheHostsDefaultsBack) {
    int code = run("view:settings;wait:4;press:footer:Restore Defaults;wait:4;press:restore:Restore Defaults;wait:4;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_TRUE(err.find("no control") != std::string::npos) << "no button without the host's defaults\n" << err;
    EXPECT_EQ(settings.volume, 37);
    host.settings_defaults = &defaults;
    code = run("view:settings;wait:4;press:footer:Restore Defaults;wait:4;shot:ask.png;press:restore:Cancel;wait:4;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(err.find("no control"), std::string::npos) << err;
    EXPECT_EQ(settings.volume, 37) << "Cancel changes nothing";
    code = run("view:settings;wait:4;press:footer:Restore Defaults;wait:4;press:restore:Restore Defaults;wait:4;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(err.find("no control"), std::string::npos) << err;
    EXPECT_EQ(settings.volume, 100);
    picture("ask.png");
}

// The question says the chosen content and the cards are not changed: a
// restore keeps the player's BIOS and memory cards while the rest goes back
// to the host's defaults.
TEST_F(FooterPages, RestoreDefaultsKeepsTheChosenBiosAndCards) {
    std::snprintf(settings.bios_path, sizeof(settings.bios_path), "%s", "/games/bios/retail.bin");
    settings.bios_adopted = 1;
    std::snprintf(settings.memcard_path[1], sizeof(settings.memcard_path[1]), "%s", "/games/cards/two.mcd");
    host.settings_defaults = &defaults;
    int code = run("view:settings;wait:4;press:footer:Restore Defaults;wait:4;press:restore:Restore Defaults;wait:4;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(settings.volume, 100) << "the rest is the host's defaults";
    EXPECT_STREQ(settings.bios_path, "/games/bios/retail.bin");
    EXPECT_EQ(settings.bios_adopted, 1);
    EXPECT_STREQ(settings.memcard_path[1], "/games/cards/two.mcd");
}

// Rows only hosts that offer them show: without their flags none is drawn
// and nothing changes; with them "High-quality SPU" and "Skip FMVs" on the
// settings page and "Enable Assist Tools / Cheats" on the view the
// dashboard's "Assist Tools" button opens reach the settings handed back.
TEST_F(FooterPages, SpuQualitySkipMoviesAndAssistToolsAreRowsOfHostsThatOfferThem) {
    const std::string script = "view:settings;wait:4;press:spu_high_quality;wait:2;press:skip_fmvs;wait:2;"
                               "shot:rows.png;view:dashboard;wait:3;press:Assist Tools;wait:4;"
                               "press:Enable Assist Tools / Cheats;wait:2;shot:assist.png;quit";
    const char *names[] = {"spu_high_quality", "skip_fmvs", "Assist Tools", "Enable Assist Tools / Cheats"};
    int code = run(script);
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    for (const char *name : names)
        EXPECT_NE(err.find(std::string("no control: ") + name + "\n"), std::string::npos) << name << "\n" << err;
    EXPECT_EQ(settings.spu_high_quality, 0);
    EXPECT_EQ(settings.skip_fmvs, 0);
    EXPECT_EQ(settings.assist_tools_enabled, 0);

    host.offers_spu_quality = host.offers_skip_fmvs = host.offers_assist_tools = 1;
    host.assist_text = "Practice helpers for this game.";
    code = run(script);
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(err.find("no control"), std::string::npos) << err;
    EXPECT_EQ(settings.spu_high_quality, 1);
    EXPECT_EQ(settings.skip_fmvs, 1);
    EXPECT_EQ(settings.assist_tools_enabled, 1);
    picture("rows.png");
    picture("assist.png");
}

// A host that lists output devices and gives a renderer note: the device
// chosen in the "Output device" combo comes back in the settings, the note
// stands under the renderer row; the PlayStation's fixed rate has no
// "Sample rate" row.
TEST_F(FooterPages, OutputDeviceAndRendererNoteOfAHostThatGivesThem) {
    const char *renderers[] = {"Software", "OpenGL (Recommended)"};
    const char *devices[] = {"USB Headset", "HDMI Output"};
    host.offers_renderer_choice = 1;
    host.renderer_names = renderers;
    host.renderer_count = 2;
    host.renderer_note = "Texture packs need OpenGL.";
    host.audio_device_names = devices;
    host.audio_device_count = 2;
    int code = run("view:settings;wait:4;press:audio_device;wait:3;press:HDMI Output;wait:3;shot:devices.png;"
                   "press:sample_rate;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_STREQ(settings.audio_device, "HDMI Output") << err;
    EXPECT_NE(err.find("no control: sample_rate\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("no control: audio_device"), std::string::npos) << err;
    picture("devices.png");
}

// Without a desktop picker the game page offers the built-in browser with
// the same request as its browse button: the media word's title and the
// host's own patterns.
TEST_F(FooterPages, TheBuiltInBrowserButtonOpensTheGamePagesOwnRequest) {
    const char *patterns[] = {"*.bin"};
    host.content_filter_patterns = patterns;
    host.content_filter_count = 1;
    host.content_filter_label = "Raw images";
    launcher_native_picker_failed = true;
    g_launcher_browser = LauncherFileBrowser();
    int code = run("wait:4;press:Browse with the built-in browser;wait:4;shot:browser.png;quit");
    launcher_native_picker_failed = false;
    const LauncherFileBrowser b = g_launcher_browser;
    g_launcher_browser = LauncherFileBrowser();
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(err.find("no control"), std::string::npos) << err;
    ASSERT_TRUE(b.open) << err;
    EXPECT_STREQ(b.title, "Select Disc");
    EXPECT_EQ(b.filters, std::vector<std::string>{"*.bin"});
    EXPECT_EQ(b.filter_description, "Raw images");
    picture("browser.png");
}

// A mod option's input capture left armed from an earlier launcher run
// would take the clicks: each run starts with none.
TEST_F(FooterPages, ACaptureLeftFromAnEarlierRunTakesNoClicks) {
    host.settings_defaults = &defaults;
    ui_bind_capture_arm(0x1234u, 0, false, 1);
    int code = run("view:settings;wait:4;press:footer:Restore Defaults;wait:4;press:restore:Restore Defaults;wait:4;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(err.find("no control"), std::string::npos) << err;
    EXPECT_EQ(settings.volume, 100);
    EXPECT_EQ(ui_bind_capture().owner, 0u);
    ui_bind_capture_drop();
}

// Closing the window (here the smoke-frame limit) over a running game goes
// back to the game; without one the launcher just closes.
TEST_F(FooterPages, AWindowClosedOverARunningGameResumesIt) {
    setenv("QOB_SMOKE_FRAMES", "6", 1);
    host.game_running = 1;
    int code = run("wait:200;mark");
    EXPECT_EQ(code, LAUNCHER_RESULT_PLAY) << err;
    EXPECT_EQ(err.find("[dbg] mark"), std::string::npos) << "closed by the frame limit\n" << err;
    EXPECT_EQ(std::string(disc_out), disc);
    host.game_running = 0;
    code = run("wait:200;mark");
    unsetenv("QOB_SMOKE_FRAMES");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
}

// With the game running behind the launcher, QUIT GAME closes the launcher
// at once (the rest of the script never runs).
TEST_F(FooterPages, QuitGameClosesTheLauncherWhileTheGameRuns) {
    host.game_running = 1;
    int code = run("wait:4;shot:running.png;press:QUIT GAME;wait:20;mark;quit");
    EXPECT_EQ(code, LAUNCHER_RESULT_CLOSED) << err;
    EXPECT_EQ(err.find("no control"), std::string::npos) << err;
    EXPECT_EQ(err.find("[dbg] mark"), std::string::npos) << "the launcher closed before the script's end\n" << err;
    picture("running.png");
    host.game_running = 0;
    run("wait:4;press:QUIT GAME;quit");
    EXPECT_NE(err.find("[dbg] no control: QUIT GAME"), std::string::npos) << err;
}

}  // namespace
