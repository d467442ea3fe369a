// The demo in a real window on a private Xvfb server (OpenGL on llvmpipe)
// with the texture-swap example package installed the way the launcher
// installs it: its HD texture plugin loads the package's own texture pack,
// and the first level's stone walls, green in the game's own textures, show
// the package's recoloured ones in the picture the window presents. The
// package's "replacements" switch turned off in the player's selection
// leaves the game's own textures on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>
#include <thread>

#include "modpkg/manager.h"
#include "tests/demo_driver.h"
#include "tests/program_run.h"
#include "tests/window/display_server.h"
#include "tests/window/window_fixture.h"
#include "tools/debug_client/client.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kPackage = "demo.texture-swap";

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The share of the picture's lit pixels that lean to blue over green: the
// game's first level is mostly green stone and moss; the package's
// textures have their colour channels rotated, which turns the stone blue.
double blue_share(const Picture &p) {
    size_t lit = 0, blue = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.at(x, y);
            const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), b = int(c & 255);
            if (r + g + b <= 150) continue;
            ++lit;
            blue += b > g;
        }
    return lit ? double(blue) / double(lit) : 0.0;
}

// Pixels of a picture that differ from both horizontal neighbours while
// those two agree: the checkered texture of an ordered dither over a
// smooth gradient; a gradient drawn without dithering has bands instead.
size_t dither_pixels(const Picture &p) {
    size_t n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 1; x + 1 < p.width; ++x) {
            const uint32_t l = p.at(x - 1, y), c = p.at(x, y), r = p.at(x + 1, y);
            n += l == r && c != l;
        }
    return n;
}

class ModWindow : public WindowProgramTest {
protected:
    int port = 0;
    std::unique_ptr<Child> child;

    std::string ask(const std::string &line, int timeout_ms = 5000) {
        std::string reply, error;
        if (!dbg_client_request(port, line, timeout_ms, &reply, &error)) return "";
        return reply;
    }
    std::string member(const std::string &line, const std::string &name) { return dbg_json_member(ask(line), name); }
    bool wait(const std::function<bool()> &done, int timeout_ms) {
        for (int t = 0; t < timeout_ms; t += 20) {
            if (done()) return true;
            if (child && !child->running()) return done();
            sleep_ms(20);
        }
        return done();
    }
    long frame() {
        const std::string f = member("{\"cmd\":\"frame\"}", "frame");
        return f.empty() ? -1 : std::stol(f);
    }
    void launch(const std::string &window = "quorvanix: window 640x480") {
        port = dbg_client_unused_port(unsigned(getpid()) + 57u);
        child = start({"--renderer", "opengl", "--debug-port", std::to_string(port)}, {"PSX_DEBUG_SERVER=1"});
        ASSERT_TRUE(child->started());
        ASSERT_TRUE(child->wait_for_output(window, 20000 * kSlow)) << child->out() << child->err();
        ASSERT_TRUE(wait([&] { return ask("{\"cmd\":\"ping\"}", 500).find("\"ok\":true") != std::string::npos; },
                         10000 * kSlow));
    }
    // The window's picture a second into the first level, reached as a
    // player does: START skips the intro movie and starts the game.
    bool level_shot(const std::string &name, Picture *out) {
        DemoDriver demo(port, kSlow);
        if (!demo.reach(kDemoStageLevel1, kDemoPadStart, 60)) return false;
        if (!child->wait_for_output("tty: demo: level MOSS GARDEN", 20000 * kSlow)) return false;
        const long at = frame() + 60;
        if (!wait([&] { return frame() >= at; }, 20000 * kSlow)) return false;
        const fs::path path = install->dir / "diagnostics" / name;
        fs::remove(path);
        if (member("{\"cmd\":\"present_shot\",\"path\":\"" + name + "\"}", "ok") != "true") return false;
        if (!wait_for_file(path, 10000 * kSlow, 100) || !load_png(path, out)) return false;
        // QV_TEST_PICTURES=<folder> keeps a copy to look at.
        if (const char *keep = std::getenv("QV_TEST_PICTURES"); keep && *keep) {
            std::error_code ec;
            fs::copy_file(path, fs::path(keep) / name, fs::copy_options::overwrite_existing, ec);
        }
        return true;
    }
    // The window's picture now, kept like level_shot's.
    bool shot(const std::string &name, Picture *out) {
        const fs::path path = install->dir / "diagnostics" / name;
        fs::remove(path);
        if (member("{\"cmd\":\"present_shot\",\"path\":\"" + name + "\"}", "ok") != "true") return false;
        if (!wait_for_file(path, 10000 * kSlow, 100) || !load_png(path, out)) return false;
        if (const char *keep = std::getenv("QV_TEST_PICTURES"); keep && *keep) {
            std::error_code ec;
            fs::copy_file(path, fs::path(keep) / name, fs::copy_options::overwrite_existing, ec);
        }
        return true;
    }
    void finish() {
        ask("{\"cmd\":\"quit\"}");
        EXPECT_EQ(child->wait(20000 * kSlow), 0) << child->out() << child->err();
        child.reset();
    }
    void TearDown() override {
        if (child && child->running()) child->signal(SIGTERM);
        if (child) child->wait(20000);
    }
    // The built-in packages as the installation ships them, with one
    // feature switched on and its options chosen, saved in mods/state.toml
    // the way the launcher's Mods page saves a player's choice.
    bool choose_builtin(const std::string &package, const std::string &feature,
                        const std::vector<std::pair<std::string, std::string>> &options) {
        const fs::path bundled = fs::path(QV_BIN_DIR) / "mods/bundled";
        if (!fs::exists(install->dir / "mods/bundled")) {
            fs::create_directories(install->dir / "mods");
            fs::copy(bundled, install->dir / "mods/bundled", fs::copy_options::recursive);
        }
        PackageManager manager;
        pkg_manager_init(&manager, install->dir / "mods");
        std::string error;
        EXPECT_TRUE(pkg_manager_scan(manager, &error)) << error;
        if (fs::exists(install->dir / "mods/state.toml")) {
            EXPECT_TRUE(pkg_state_load(manager, install->dir / "mods", &error)) << error;
        }
        if (!pkg_manager_set_feature_enabled(manager, package, feature, true, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        for (const auto &o : options)
            if (!pkg_manager_set_feature_option(manager, package, feature, o.first, o.second, &error)) {
                ADD_FAILURE() << error;
                return false;
            }
        const bool saved = pkg_state_save(manager, &error);
        EXPECT_TRUE(saved) << error;
        return saved;
    }
    // Waits until the guest frame counter passes `n`.
    bool reach_frame(long n) { return wait([&] { return frame() >= n; }, 60000 * kSlow); }
    // The title half a second in, with the intro movie skipped by a button
    // as a player skips it (CROSS: the title itself only starts the game
    // on START).
    bool reach_title() {
        DemoDriver demo(port, kSlow);
        if (!demo.reach(kDemoStageTitle, kDemoPadCross, 60)) return false;
        demo.wait_frames(30);
        return true;
    }
};

TEST_F(ModWindow, TheTextureSwapPackageShowsItsTexturesAndItsSwitchTurnsThemOff) {
    const fs::path bin = QV_BIN_DIR;
    const fs::path archive = bin / "mods/examples" / (std::string(kPackage) + ".zip");
    if (!fs::exists(archive) || !fs::exists(bin / "game.toml")) GTEST_SKIP() << "no guest content in this build";
    fs::copy_file(bin / "game.toml", install->dir / "game.toml");
    // The demo's options beside it, with the tests' short title wait.
    fs::copy_file(bin / "game_options.toml", install->dir / "game_options.toml");
    program_demo_short_title(install->dir);
    program_link_demo(bin, install->dir);
    {
        PackageManager manager;
        pkg_manager_init(&manager, install->dir / "mods");
        std::string id, version, error;
        ASSERT_TRUE(pkg_install(manager, archive, &id, &version, &error)) << error;
    }

    launch();
    Picture swapped;
    ASSERT_TRUE(level_shot("mod_textures_on.png", &swapped)) << child->out() << child->err();
    const std::string on = ask("{\"cmd\":\"hd_textures\"}");
    finish();
    EXPECT_NE(on.find("/mods/installed/demo.texture-swap/1.0.0/textures\""), std::string::npos) << on;
    EXPECT_NE(on.find("\"replacements\":true"), std::string::npos) << on;
    EXPECT_EQ(on.find("\"applied_draws\":0,"), std::string::npos) << on;
    EXPECT_NE(program_read_file(install->dir / "out.txt").find("quorvanix: mod demo.texture-swap/textures uses texture "
                                                             "pack "),
              std::string::npos);

    {
        // The package's switch turned off in the player's selection.
        PackageManager manager;
        pkg_manager_init(&manager, install->dir / "mods");
        std::string error;
        ASSERT_TRUE(pkg_manager_scan(manager, &error)) << error;
        ASSERT_TRUE(pkg_state_load(manager, install->dir / "mods", &error)) << error;
        ASSERT_TRUE(pkg_manager_set_feature_option(manager, kPackage, "textures", "replacements", "false", &error))
            << error;
        ASSERT_TRUE(pkg_state_save(manager, &error)) << error;
    }
    launch();
    Picture own;
    ASSERT_TRUE(level_shot("mod_textures_off.png", &own)) << child->out() << child->err();
    const std::string off = ask("{\"cmd\":\"hd_textures\"}");
    finish();
    EXPECT_NE(off.find("\"replacements\":false"), std::string::npos) << off;
    EXPECT_NE(off.find("\"applied_draws\":0,"), std::string::npos) << off;

    // The swapped stone is blue where the game's own is green.
    const double share_on = blue_share(swapped), share_off = blue_share(own);
    EXPECT_GT(share_on, 0.3) << share_on;
    EXPECT_LT(share_off, 0.2) << share_off;
}

// The Internal Resolution feature at 3x, chosen on the Mods page and kept
// in mods/state.toml: the next start draws the game at three times the
// console's resolution. The display read back at the internal scale is three
// times as wide and tall, and it holds detail finer than a console pixel
// (3x3 blocks that are not one colour), which a picture drawn at 1x and
// enlarged never has.
TEST_F(ModWindow, InternalResolutionFeatureDrawsTheGameAtThreeTimesTheResolution) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "mods/bundled/psx.enhancement.internal-resolution") || !fs::exists(bin / "game.toml"))
        GTEST_SKIP() << "no guest content in this build";
    fs::copy_file(bin / "game.toml", install->dir / "game.toml");
    program_link_demo(bin, install->dir);
    ASSERT_TRUE(choose_builtin("psx.enhancement.internal-resolution", "internal-resolution", {{"resolution", "3x"}}));
    launch();
    ASSERT_TRUE(reach_title()) << child->out() << child->err();
    const fs::path path = install->dir / "diagnostics" / "hires.png";
    const std::string reply = ask("{\"cmd\":\"screenshot_hires\",\"path\":\"hires.png\"}");
    finish();
    const std::string out = program_read_file(install->dir / "out.txt");
    EXPECT_NE(out.find("quorvanix: mod psx.enhancement.internal-resolution/internal-resolution sets the internal "
                       "resolution to 3x\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("quorvanix: internal resolution 3x (reference 240 lines): 3x requested\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("GL GPU pipeline ready (internal scale 3x"), std::string::npos) << out;
    EXPECT_EQ(dbg_json_member(reply, "scale"), "3") << reply;
    Picture p;
    ASSERT_TRUE(load_png(path, &p)) << reply;
    if (const char *keep = std::getenv("QV_TEST_PICTURES"); keep && *keep) {
        std::error_code ec;
        fs::copy_file(path, fs::path(keep) / "mod_internal_3x.png", fs::copy_options::overwrite_existing, ec);
    }
    ASSERT_EQ(p.width % 3, 0);
    ASSERT_EQ(p.height % 3, 0);
    EXPECT_GE(p.width, 3 * 256);
    EXPECT_GE(p.height, 3 * 224);
    size_t blocks = 0, detailed = 0;
    for (int y = 0; y + 3 <= p.height; y += 3)
        for (int x = 0; x + 3 <= p.width; x += 3) {
            ++blocks;
            const uint32_t c = p.at(x, y);
            bool one = true;
            for (int j = 0; j < 3 && one; j++)
                for (int i = 0; i < 3 && one; i++) one = p.at(x + i, y + j) == c;
            detailed += !one;
        }
    EXPECT_GT(detailed, blocks / 200) << detailed << " of " << blocks << " blocks";

    // The feature's dynamic resolution and supersampling reach the renderer
    // of the next start too.
    ASSERT_TRUE(choose_builtin("psx.enhancement.internal-resolution", "internal-resolution",
                               {{"dynamic_resolution", "on"}, {"supersample", "2"}}));
    launch();
    ASSERT_TRUE(reach_frame(60)) << child->out() << child->err();
    const std::string video = ask("{\"cmd\":\"video_info\"}");
    finish();
    EXPECT_EQ(dbg_json_member(video, "dynamic"), "1") << video;
    const std::string second = program_read_file(install->dir / "out.txt");
    EXPECT_NE(second.find("quorvanix: supersample 2x on the internal-resolution target\n"), std::string::npos)
        << second;
    EXPECT_NE(second.find("quorvanix: mod psx.enhancement.internal-resolution/internal-resolution turns dynamic "
                          "resolution on\n"),
              std::string::npos)
        << second;
}

// The Image Filtering feature's dithering, chosen on the Mods page and kept
// in mods/state.toml, is what the next start draws with: the title's glowing
// gradients come out checkered by the console's dither pattern with
// "native" and in smooth bands with "off".
TEST_F(ModWindow, ImageFilteringDitheringReachesThePicture) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "mods/bundled/psx.enhancement.image-filtering") || !fs::exists(bin / "game.toml"))
        GTEST_SKIP() << "no guest content in this build";
    fs::copy_file(bin / "game.toml", install->dir / "game.toml");
    program_link_demo(bin, install->dir);
    size_t pattern[2] = {};
    const char *values[2] = {"off", "native"};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(values[i]);
        ASSERT_TRUE(choose_builtin("psx.enhancement.image-filtering", "image-filtering", {{"dithering", values[i]}}));
        launch();
        ASSERT_TRUE(reach_title()) << child->out() << child->err();
        const std::string name = std::string("dither_") + values[i] + ".png";
        const fs::path path = install->dir / "diagnostics" / name;
        const std::string reply = ask("{\"cmd\":\"screenshot_hires\",\"path\":\"" + name + "\"}");
        const std::string mode = ask("{\"cmd\":\"dithering\"}");
        finish();
        EXPECT_EQ(dbg_json_member(mode, "mode"), i == 0 ? "0" : "1") << mode;
        const std::string out = program_read_file(install->dir / "out.txt");
        EXPECT_NE(out.find(std::string("quorvanix: mod psx.enhancement.image-filtering/image-filtering sets dithering "
                                        "to ") +
                           values[i] + "\n"),
                  std::string::npos)
            << out;
        Picture p;
        ASSERT_TRUE(load_png(path, &p)) << reply;
        if (const char *keep = std::getenv("QV_TEST_PICTURES"); keep && *keep) {
            std::error_code ec;
            fs::copy_file(path, fs::path(keep) / ("mod_" + name), fs::copy_options::overwrite_existing, ec);
        }
        pattern[i] = dither_pixels(p);
    }
    // Measured on llvmpipe: 378 such pixels (edges of text and gems) with
    // "off", 1575 with "native".
    EXPECT_GT(pattern[1], 3 * pattern[0]) << "off " << pattern[0] << ", native " << pattern[1];
}

// Widescreen, chosen on the Mods page and kept in mods/state.toml: the next
// start opens a 16:9 window and draws the first level wide into all of it.
// Without the feature the 4:3 window shows the level as the console does;
// with it the scene reaches both side margins of the wide window (no black
// bars), which hold what lies beyond the 4:3 picture's edges.
TEST_F(ModWindow, WidescreenFeatureDrawsTheLevelIntoTheWholeWideWindow) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "mods/bundled/psx.enhancement.widescreen") || !fs::exists(bin / "game.toml"))
        GTEST_SKIP() << "no guest content in this build";
    fs::copy_file(bin / "game.toml", install->dir / "game.toml");
    program_link_demo(bin, install->dir);
    ASSERT_TRUE(choose_builtin("psx.enhancement.widescreen", "widescreen", {}));
    launch("quorvanix: window 853x");
    DemoDriver demo(port, kSlow);
    ASSERT_TRUE(demo.reach(kDemoStageLevel1, kDemoPadStart, 60 * kSlow)) << child->out() << child->err();
    demo.wait_frames(30);
    const std::string name = "wide_level.png";
    const fs::path path = install->dir / "diagnostics" / name;
    ASSERT_EQ(member("{\"cmd\":\"present_shot\",\"path\":\"" + name + "\"}", "ok"), "true");
    ASSERT_TRUE(wait_for_file(path, 10000 * kSlow, 100));
    const std::string gpu = ask("{\"cmd\":\"gpu_state\"}");
    finish();
    // The widescreen layer draws natively wide and presents the wide picture.
    EXPECT_NE(gpu.find("\"present_native_43\":0,"), std::string::npos) << gpu;
    EXPECT_NE(gpu.find("\"mode\":2,\"nw_extra\":106,"), std::string::npos) << gpu;
    Picture p;
    ASSERT_TRUE(load_png(path, &p));
    if (const char *keep = std::getenv("QV_TEST_PICTURES"); keep && *keep) {
        std::error_code ec;
        fs::copy_file(path, fs::path(keep) / "mod_wide_level.png", fs::copy_options::overwrite_existing, ec);
    }
    ASSERT_EQ(p.width, 853);
    ASSERT_EQ(p.height, 479);
    // A 4:3 picture in this window leaves 106 black columns each side; the
    // wide one has the level there: most margin pixels are lit.
    auto lit_share = [&](int x0, int x1) {
        size_t lit = 0, all = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t c = p.at(x, y);
                lit += ((c >> 16 & 255) + (c >> 8 & 255) + (c & 255)) > 30;
                ++all;
            }
        return double(lit) / double(all);
    };
    EXPECT_GT(lit_share(0, 100), 0.5);
    EXPECT_GT(lit_share(p.width - 100, p.width), 0.5);
}

// The brightness of a pixel (0..765).
int sum3(uint32_t c) { return int(c >> 16 & 255) + int(c >> 8 & 255) + int(c & 255); }

// The picture's mean brightness.
double mean_brightness(const Picture &p) {
    double s = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) s += sum3(p.at(x, y));
    return s / double(size_t(p.width) * size_t(p.height));
}

// The picture's mean saturation: each pixel's strongest channel less its
// weakest (0..255).
double mean_saturation(const Picture &p) {
    double s = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.at(x, y);
            const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), b = int(c & 255);
            s += std::max({r, g, b}) - std::min({r, g, b});
        }
    return s / double(size_t(p.width) * size_t(p.height));
}

// Scanline contrast of a picture drawn three window rows per guest line:
// the mean brightness of each row of a line's three, brightest over
// darkest, less 1 (0 for a picture without scanlines).
double scanline_contrast(const Picture &p) {
    double s[3] = {};
    for (int y = 0; y + 2 < p.height; y += 3)
        for (int k = 0; k < 3; k++)
            for (int x = 0; x < p.width; ++x) s[k] += sum3(p.at(x, y + k));
    const double lo = std::min({s[0], s[1], s[2]}), hi = std::max({s[0], s[1], s[2]});
    return lo > 0 ? hi / lo - 1.0 : 0.0;
}

// The share of lit pixels (rows y0..y1) equal to their right neighbour: a
// picture magnified with nearest sampling is made of runs of one colour,
// a filtered one of gradients.
double equal_neighbours(const Picture &p, int y0, int y1, int step = 1) {
    size_t same = 0, all = 0;
    for (int y = y0; y < y1 && y < p.height; ++y)
        for (int x = 0; x + step < p.width; x += step) {
            const uint32_t c = p.at(x, y);
            if (sum3(c) < 60) continue;
            ++all;
            same += c == p.at(x + step, y);
        }
    return all ? double(same) / double(all) : 0.0;
}

// The CRT Filter's and Image Filtering's options, each chosen on the Mods
// page (kept in mods/state.toml) and switched from a neutral setting: the
// next start's window picture changes the way the option says. Every run
// takes the first level's picture at 960x720 (three window rows per guest
// line); the neutral run and the movie filter's also take the intro movie's
// (the only runs whose movie picture is judged), the others skip the intro.
TEST_F(ModWindow, CrtFilterAndImageFilteringOptionsChangeThePicture) {
    const fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "mods/bundled/psx.enhancement.crt-filter") || !fs::exists(bin / "game.toml"))
        GTEST_SKIP() << "no guest content in this build";
    fs::copy_file(bin / "game.toml", install->dir / "game.toml");
    program_link_demo(bin, install->dir);
    std::ofstream(install->dir / "settings.toml") << "[video]\nwindow_width = 960\n";
    const char *kCrtPkg = "psx.enhancement.crt-filter", *kImgPkg = "psx.enhancement.image-filtering";
    struct Case {
        const char *name, *package, *option, *value, *line;
        bool movie;  // the movie's picture is judged
    };
    const Case cases[] = {
        {"neutral", nullptr, nullptr, nullptr, nullptr, true},
        {"screen_model", kCrtPkg, "screen_model", "crt", "crt-filter sets the screen model to crt", false},
        {"scanlines", kCrtPkg, "scanlines", "on", "crt-filter turns scanlines on", false},
        {"strength", kCrtPkg, "scanline_strength", "100", "crt-filter sets the scanline strength to 100%", false},
        {"texture", kImgPkg, "texture_filtering", "bilinear", "image-filtering sets the texture filter to bilinear",
         false},
        {"movie", kImgPkg, "fmv_filtering", "bilinear", "image-filtering sets the movie filter to bilinear", true},
        {"smoothing", kImgPkg, "smoothing", "smooth", "image-filtering sets edge smoothing to smooth", false},
    };
    struct Shots {
        Picture movie, level;
    };
    std::vector<Shots> shots;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The neutral choice, then the case's one option (the scanline
        // strength case has the scanlines on, at strength 25 elsewhere).
        std::vector<std::pair<std::string, std::string>> crt{
            {"screen_model", "raw"}, {"scanlines", "off"}, {"scanline_strength", "25"}};
        std::vector<std::pair<std::string, std::string>> img{
            {"texture_filtering", "nearest"}, {"fmv_filtering", "nearest"}, {"smoothing", "sharp"}, {"dithering", "off"}};
        auto &list = c.package == kCrtPkg ? crt : img;
        for (auto &o : list)
            if (c.option && o.first == c.option) o.second = c.value;
        if (c.option && std::string(c.option) == "scanline_strength") crt[1].second = "on";
        ASSERT_TRUE(choose_builtin(kCrtPkg, "crt-filter", crt));
        ASSERT_TRUE(choose_builtin(kImgPkg, "image-filtering", img));
        launch("quorvanix: window 960x720");
        DemoDriver demo(port, kSlow);
        Shots s;
        // The intro movie a second in (START skips the rest of it, or all
        // of it where the movie is not judged), then the first level.
        if (c.movie) {
            ASSERT_TRUE(demo.reach(1, 0, 20)) << child->out() << child->err();
            demo.wait_frames(60);
            ASSERT_TRUE(shot(std::string("options_") + c.name + "_movie.png", &s.movie));
        }
        ASSERT_TRUE(demo.reach(kDemoStageLevel1, kDemoPadStart, 60)) << child->out() << child->err();
        demo.wait_frames(40);
        ASSERT_TRUE(shot(std::string("options_") + c.name + "_level.png", &s.level));
        finish();
        if (c.line) {
            const std::string out = program_read_file(install->dir / "out.txt");
            EXPECT_NE(out.find(std::string("quorvanix: mod ") + c.package + "/" + c.line + "\n"), std::string::npos)
                << out;
        }
        ASSERT_EQ(s.level.width, 960);
        ASSERT_EQ(s.level.height, 720);
        shots.push_back(std::move(s));
    }
    const Shots &n = shots[0];
    // The level's scene: rows 40..640 of 720, below the top line of text.
    const double level_equal = equal_neighbours(n.level, 40, 640), movie_equal = equal_neighbours(n.movie, 0, 720);
    // Screen model "crt": the television's gamma and primaries over the raw
    // colours: the moss and stone paler, the whole picture a little darker.
    EXPECT_LT(mean_saturation(shots[1].level), 0.85 * mean_saturation(n.level));
    EXPECT_LT(mean_brightness(shots[1].level), 0.99 * mean_brightness(n.level));
    // Scanlines: each guest line's middle row bright, its edges darker (by a
    // quarter at strength 25, by half at 100); none without them.
    EXPECT_LT(scanline_contrast(n.level), 0.01);
    EXPECT_GT(scanline_contrast(shots[2].level), 0.08);
    EXPECT_GT(scanline_contrast(shots[3].level), 2.5 * scanline_contrast(shots[2].level));
    // Bilinear textures: the walls' texels blend, so fewer guest pixels
    // equal their neighbour (sampled once per guest pixel).
    EXPECT_LT(equal_neighbours(shots[4].level, 40, 640, 3), 0.8 * equal_neighbours(n.level, 40, 640, 3));
    // The movie filter: the movie magnified three times in runs of three
    // with nearest, blended with bilinear; the level is not a movie.
    EXPECT_LT(equal_neighbours(shots[5].movie, 0, 720), 0.8 * movie_equal);
    EXPECT_GT(equal_neighbours(shots[5].level, 40, 640), 0.9 * level_equal);
    // Edge smoothing: the picture's edges blended over the window.
    EXPECT_LT(equal_neighbours(shots[6].level, 40, 640), 0.9 * level_equal);
    std::printf("measured: saturation %.1f -> %.1f, brightness %.1f -> %.1f (crt); scanline contrast %.3f, %.3f (25), %.3f (100); guest "
                "equal neighbours %.3f -> %.3f (bilinear textures); movie equal %.3f -> %.3f (bilinear movie); level "
                "equal %.3f -> %.3f (smoothing)\n",
                mean_saturation(n.level), mean_saturation(shots[1].level), mean_brightness(n.level),
                mean_brightness(shots[1].level), scanline_contrast(n.level),
                scanline_contrast(shots[2].level), scanline_contrast(shots[3].level),
                equal_neighbours(n.level, 40, 640, 3), equal_neighbours(shots[4].level, 40, 640, 3), movie_equal,
                equal_neighbours(shots[5].movie, 0, 720), level_equal, equal_neighbours(shots[6].level, 40, 640));
}

}  // namespace
