// Every row of every launcher page can be reached: in a real launcher window
// on a private Xvfb server at the default 1100x880 and at the small 880x704,
// the test script turns the mouse wheel down the page and the position of
// each row is read from the frame that drew it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "launcher/builtin_video.h"
#include "launcher/page_rules.h"
#include "launcher/script.h"
#include "launcher/text_file.h"
#include "launcher/tests/fake_mod_service.h"
#include "launcher/ui/screen.h"
#include "tests/window/launcher_page_fixture.h"

namespace fs = std::filesystem;

namespace {

// "where:label" writes "[where] label x y" for a control drawn last frame
// (or "[where] label none").
LauncherScriptAnswer cmd_where(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *arg) {
    float x = 0, y = 0;
    if (launcher_ui_item_center(arg, &x, &y))
        std::fprintf(stderr, "[where] %s %.0f %.0f\n", arg, x, y);
    else
        std::fprintf(stderr, "[where] %s none\n", arg);
    return LauncherScriptAnswer::done;
}

// "hotkeys" writes where each hotkey row's button was drawn last frame.
LauncherScriptAnswer cmd_hotkeys(LauncherScript *, const LauncherScriptOps *, LauncherModel *m, const char *) {
    int shown[LAUNCHER_HOTKEY_ACTIONS];
    const int n = ui_hotkeys_shown(m, shown);
    for (int i = 0; i < n; i++) {
        const std::string name = std::string("hotkey ") + ui_hotkey_action_name(shown[i]);
        float x = 0, y = 0;
        if (launcher_ui_item_center(name.c_str(), &x, &y))
            std::fprintf(stderr, "[hotkey] %d %s =%s= %.0f\n", i, name.c_str(), m->bindings.hotkeys[shown[i]], y);
        else
            std::fprintf(stderr, "[hotkey] %d %s none\n", i, name.c_str());
    }
    std::fprintf(stderr, "[hotkeys] %d\n", n);
    return LauncherScriptAnswer::done;
}

// "box:label" writes "[box] label x0 y0 x1 y1 right" for a control drawn
// last frame: its rectangle and the right edge of its panel's content.
LauncherScriptAnswer cmd_box(LauncherScript *, const LauncherScriptOps *, LauncherModel *, const char *arg) {
    float r[4] = {}, right = 0;
    if (launcher_ui_item_rect(arg, r, &right))
        std::fprintf(stderr, "[box] %s %.0f %.0f %.0f %.0f %.0f\n", arg, r[0], r[1], r[2], r[3], right);
    else
        std::fprintf(stderr, "[box] %s none\n", arg);
    return LauncherScriptAnswer::done;
}

int disc_check(const char *, LauncherDiscVerdict *out) {
    std::strcpy(out->serial, "SLUS-99001");
    std::strcpy(out->region, "NTSC-U");
    out->header_ok = 1;
    out->verdict = 1;
    return 1;
}

// The usable screen the launcher is told and the window it then opens.
struct PageScreen {
    const char *bounds;
    int width, height;
};
void PrintTo(const PageScreen &s, std::ostream *os) { *os << s.width << "x" << s.height; }

class PageScroll : public LauncherPageTest, public ::testing::WithParamInterface<PageScreen> {
protected:
    static void SetUpTestSuite() {
        xvfb = std::make_unique<Xvfb>("1600x1200x24");
        launcher_script_register("where:", false, cmd_where);
        launcher_script_register("hotkeys", false, cmd_hotkeys);
        launcher_script_register("box:", false, cmd_box);
    }
    static void TearDownTestSuite() { xvfb.reset(); }
    void SetUp() override {
        if (!xvfb->ok()) GTEST_SKIP() << "no Xvfb: " << xvfb->why();
        open_page_folder("/tmp/qv_page_scroll_", GetParam().bounds);
        if (HasFatalFailure()) return;
        title = "Scroll Test";
        host.game_title = "Scroll Test";
        host.platform_key = "psx";
        host.platform_name = "PLAYSTATION";
        host.media_word = "Disc";
        host.player_count = 2;
        host.disc_check_fn = disc_check;
        host.skip_path_files = 1;
        host.pad_type_offered = 1;
        host.pad_type_free = 1;
        settings.window_width = 1280;
        // The program's own host rows: its four pad shortcuts and their
        // fast-forward range.
        static const char *names[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
        static int32_t keys[16] = {}, pads[16] = {1272, 2040, 1528, 0};
        host.hotkey_action_names = names;
        host.hotkey_action_count = 4;
        host.hotkey_default_keys = keys;
        host.hotkey_default_pads = pads;
        host.ff_speed_min_x10 = 10;
        host.ff_speed_max_x10 = 50;
        host.ff_speed_step_x10 = 10;
    }
    void TearDown() override {
        if (!dir.empty()) close_page_folder();
    }
    // Every hotkey row was drawn inside the page's body (below the header,
    // above the footer) in one of the script's "hotkeys" reports.
    void expect_every_hotkey_reached(const Picture &shot) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(err, m, std::regex("\\[hotkeys\\] ([0-9]+)"))) << err;
        const int count = std::stoi(m[1]);
        ASSERT_GT(count, 10) << err;
        const int body_top = 100, body_bottom = shot.height - 92;
        std::vector<bool> reached(size_t(count), false);
        std::regex row("\\[hotkey\\] ([0-9]+) [^\\n]* ([0-9]+)\\n");
        for (auto it = std::sregex_iterator(err.begin(), err.end(), row); it != std::sregex_iterator(); ++it) {
            const int i = std::stoi((*it)[1]), y = std::stoi((*it)[2]);
            if (i < count && y > body_top && y < body_bottom) reached[size_t(i)] = true;
        }
        for (int i = 0; i < count; i++) EXPECT_TRUE(reached[size_t(i)]) << "hotkey row " << i << "\n" << err;
    }
};

// The controller page: every hotkey row comes into the window as the wheel
// goes down the page (it never jumps back), and the last stays in view at
// the bottom.
TEST_P(PageScroll, EveryHotkeyRowIsReachedByTheWheel) {
    std::string script = "wait:4;press:Configure;wait:6;shot:top.png;hotkeys";
    for (int i = 0; i < 12; i++) script += ";wheel:page_body,3;wait:2;hotkeys";
    script += ";wait:2;shot:bottom.png;quit";
    ASSERT_EQ(run(script), LAUNCHER_RESULT_CLOSED) << err;
    Picture top = picture("top.png"), bottom = picture("bottom.png");
    EXPECT_EQ(top.width, GetParam().width);
    EXPECT_EQ(top.height, GetParam().height);
    expect_every_hotkey_reached(bottom);
}

// The controller page: clicks at the foot of the page's scrollbar bring the
// last rows into view (each click on the track moves the view down by a
// page; the rows below the window were measured although they were not
// drawn), and they stay.
TEST_P(PageScroll, TheScrollbarReachesTheLastRows) {
    const PageScreen sc = GetParam();
    // The page's scrollbar runs down the body's right edge.
    const std::string foot = "click:" + std::to_string(sc.width - 31) + "," + std::to_string(sc.height - 92 - 34);
    std::string script = "wait:4;press:Configure;wait:6;hotkeys";
    for (int i = 0; i < 8; i++) script += ";" + foot + ";wait:3;hotkeys";
    ASSERT_EQ(run(script + ";wait:4;hotkeys;shot:foot.png;quit"), LAUNCHER_RESULT_CLOSED) << err;
    expect_every_hotkey_reached(picture("foot.png"));
}

// A hotkey is cleared by right-clicking it, as a pad binding is; the cleared
// key is written to config.ini at once.
TEST_P(PageScroll, ARightClickClearsAHotkey) {
    std::string script = "wait:4;press:Configure;wait:6";
    for (int i = 0; i < 8; i++) script += ";wheel:page_body,5;wait:2";
    ASSERT_EQ(run(script + ";wait:2;hotkeys;rpress:hotkey Fullscreen;wait:3;hotkeys;shot:cleared.png;quit"),
              LAUNCHER_RESULT_CLOSED)
        << err;
    const size_t second = err.rfind("[hotkey] 0 hotkey Fullscreen");
    ASSERT_NE(second, std::string::npos) << err;
    const std::string before = err.substr(err.find("[hotkey] 0 hotkey Fullscreen"), 60);
    const std::string after = err.substr(second, err.find('\n', second) - second);
    EXPECT_EQ(before.find("=(unbound)="), std::string::npos) << before;
    EXPECT_NE(after.find("=(unbound)="), std::string::npos) << after;
    std::stringstream ini;
    ini << std::ifstream(dir / "config.ini").rdbuf();
    EXPECT_NE(ini.str().find("Fullscreen = None"), std::string::npos) << ini.str();
    picture("cleared.png");
}

// The settings page's Audio Buffer slider, shown disabled while the
// low-latency audio feature is off, stays inside its panel at both window
// sizes (beside its label where it fits, else under it), and so does its
// "Reset to Defaults" button.
TEST_P(PageScroll, TheAudioBufferSliderStaysInsideItsPanel) {
    FakeModService mods;
    FakeModFeature &audio = mods.add(kBuiltinLowLatencyAudioPackage, kBuiltinLowLatencyAudioFeature, "Low-latency audio");
    ModOptionInfo target{};
    std::strcpy(target.id, kBuiltinAudioTargetOption);
    std::strcpy(target.label, "Audio Buffer");
    std::strcpy(target.value, "70");
    std::strcpy(target.default_value, "70");
    target.type = 2;  // integer
    target.min = 20;
    target.max = 180;
    target.step = 5;
    audio.options.push_back(target);
    host.mod_service = &mods.table;
    const int result = run("wait:4;view:settings;wait:6;box:audio_buffer_ms;box:Reset to Defaults;shot:audio.png;quit");
    host.mod_service = nullptr;
    ASSERT_EQ(result, LAUNCHER_RESULT_CLOSED) << err;
    for (const char *name : {"audio_buffer_ms", "Reset to Defaults"}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(err, m, std::regex(std::string("\\[box\\] ") + name +
                                                          " ([0-9-]+) ([0-9-]+) ([0-9-]+) ([0-9-]+) ([0-9-]+)")))
            << name << "\n" << err;
        EXPECT_LE(std::stoi(m[3]), std::stoi(m[5])) << name << " passes its panel's edge\n" << err;
        if (std::strcmp(name, "audio_buffer_ms") == 0) {
            EXPECT_GE(std::stoi(m[3]) - std::stoi(m[1]), 150) << err;
        }
    }
    picture("audio.png");
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageScroll,
                         ::testing::Values(PageScreen{"1600x1200", 1100, 880}, PageScreen{"1024x768", 880, 704}),
                         [](const ::testing::TestParamInfo<PageScreen> &info) {
                             // The window's size names the case, the same in every build.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
