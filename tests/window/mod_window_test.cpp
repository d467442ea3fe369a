// The demo in a real window on a private Xvfb server (OpenGL on llvmpipe)
// with the texture-swap example package installed the way the launcher
// installs it: its HD texture plugin loads the package's own texture pack,
// and the first level's stone walls, green in the game's own textures, show
// the package's recoloured ones in the picture the window presents. The
// package's "replacements" switch turned off in the player's selection
// leaves the game's own textures on screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "modpkg/manager.h"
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
    void launch() {
        port = dbg_client_unused_port(unsigned(getpid()) + 57u);
        child = start({"--renderer", "opengl", "--debug-port", std::to_string(port)}, {"PSX_DEBUG_SERVER=1"});
        ASSERT_TRUE(child->started());
        ASSERT_TRUE(child->wait_for_output("quorvanix: window 640x480", 20000 * kSlow)) << child->out() << child->err();
        ASSERT_TRUE(wait([&] { return ask("{\"cmd\":\"ping\"}", 500).find("\"ok\":true") != std::string::npos; },
                         10000 * kSlow));
    }
    // The window's picture a second into the first attract level.
    bool level_shot(const std::string &name, Picture *out) {
        if (!child->wait_for_output("tty: demo: level MOSS GARDEN", 60000 * kSlow)) return false;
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
    void finish() {
        ask("{\"cmd\":\"quit\"}");
        EXPECT_EQ(child->wait(20000 * kSlow), 0) << child->out() << child->err();
        child.reset();
    }
    void TearDown() override {
        if (child && child->running()) child->signal(SIGTERM);
        if (child) child->wait(20000);
    }
};

TEST_F(ModWindow, TheTextureSwapPackageShowsItsTexturesAndItsSwitchTurnsThemOff) {
    const fs::path bin = QV_BIN_DIR;
    const fs::path archive = bin / "mods/examples" / (std::string(kPackage) + ".zip");
    if (!fs::exists(archive) || !fs::exists(bin / "game.toml")) GTEST_SKIP() << "no guest content in this build";
    fs::copy_file(bin / "game.toml", install->dir / "game.toml");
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

}  // namespace
