// The widescreen scene program in a window (SDL's offscreen video driver,
// the software present) with the display aspect switched to 16:9 over the
// debug server while it runs: the window takes the 16:9 shape, the game
// draws natively wide (all five cubes, the outer ones in the margins, the
// HUD in its own shape), and the presented picture is the wide scene of the
// in-process golden picture scaled to the window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "content/runtime/result.h"
#include "tests/program_run.h"
#include "tools/debug_client/client.h"

#include <stb/stb_image.h>

namespace fs = std::filesystem;

namespace {

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // RGB
    uint32_t at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(px[i]) << 16 | uint32_t(px[i + 1]) << 8 | px[i + 2];
    }
};

bool load(const fs::path &p, Rgb *out) {
    int w = 0, h = 0, n = 0;
    unsigned char *data = stbi_load(p.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    out->width = w;
    out->height = h;
    out->px.assign(data, data + size_t(w) * size_t(h) * 3);
    stbi_image_free(data);
    return true;
}

int channel_distance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int(a >> s & 255) - int(b >> s & 255)));
    return d;
}

class WsWindow : public ::testing::Test {
protected:
    int port = 0;
    unsigned runs = 0;
    std::string request(const std::string &line, int timeout_ms = 20000) {
        std::string reply, error;
        EXPECT_TRUE(dbg_client_request(port, line, timeout_ms, &reply, &error)) << line << ": " << error;
        return reply;
    }
    // The scene in a window at 640x480, switched to 16:9 over the debug
    // server as soon as the server answers (long before the game starts).
    // With `refusals` two invalid aspects are tried first.
    ProgramRun run_scene(const ProgramInstall &install, const fs::path &game, const fs::path &cue,
                         const std::string &shot_env, bool refusals, const std::string &dump_env = "",
                         const std::string &renderer = "software") {
        // A new port for each run: the last run's may still be held.
        port = dbg_client_unused_port(23u + 7u * runs++);
        std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_RENDER_DRIVER=software",
                                        "SDL_AUDIODRIVER=dummy", "PSX_DEBUG_SERVER=1"};
        if (!shot_env.empty()) env.push_back(shot_env);
        if (!dump_env.empty()) env.push_back(dump_env);
        // SDL's offscreen driver keeps an OpenGL renderer's surface at the
        // size the window was created with; its software renderer follows a
        // resize.
        auto child = std::async(std::launch::async, [&] {
            return program_run(install.exe,
                               {"--game", game.string(), "--disc", cue.string(), "--renderer", renderer,
                                "--debug-port", std::to_string(port)},
                               install.dir, env, 120000 * kSlow);
        });
        std::string reply, error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
        while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
               std::chrono::steady_clock::now() < deadline &&
               child.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        }
        EXPECT_NE(child.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << "the run ended early";
        if (refusals) {
            // Narrower than 4:3, or terms of three digits: refused.
            EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"display_aspect\",\"id\":4,\"num\":3,\"den\":4}"), "error"),
                      "invalid display aspect (4:3 or wider, terms 1..99)");
            EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"display_aspect\",\"id\":4,\"num\":160,\"den\":90}"),
                                      "error"),
                      "invalid display aspect (4:3 or wider, terms 1..99)");
        }
        EXPECT_EQ(request("{\"cmd\":\"display_aspect\",\"id\":5,\"num\":16,\"den\":9}"),
                  "{\"id\":5,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
        ProgramRun r = child.get();
        EXPECT_FALSE(r.timed_out) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return r;
    }
};

TEST_F(WsWindow, SixteenByNineWindowShowsTheSceneDrawnNativelyWide) {
    const fs::path cue = fs::path(QV_BUILD_DIR) / "content/tests/ws_scene.cue";
    const fs::path toml = fs::path(QV_SOURCE_ROOT) / "guest/games/ws_scene/game.toml";
    const fs::path golden = fs::path(QV_SOURCE_ROOT) / "content/tests/ws_scene_wide_expected.png";
    if (!fs::exists(cue) || !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    const fs::path shot = install.dir / "wide.png";
    // The scene's game file, naming the executable built beside the disc so
    // that start-up finds the game's entry (and checks the sites against it).
    const fs::path game = install.dir / "game.toml";
    {
        std::ifstream in(toml);
        std::ofstream out(game);
        std::string line;
        while (std::getline(in, line))
            out << (line.rfind("exe = ", 0) == 0 ? "exe = \"" + (cue.parent_path() / "ws_scene.exe").string() + "\"" : line)
                << "\n";
    }
    // Two runs of the same program: the first tells the frame count (the
    // guest's frames are the same in every run), the second takes the window
    // picture of a frame while the scene is shown.
    const ProgramRun first = run_scene(install, game, cue, "", true);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first.out, m, std::regex("quorvanix: host frames=([0-9]+) "))) << first.out;
    const long frames = std::stol(m[1]);
    const fs::path dump = install.dir / "ram.bin";
    const ProgramRun run =
        run_scene(install, game, cue, "PSX_SHOT_AT_FRAME=" + std::to_string(frames - 1) + ":" + shot.string(), false,
                  "PSX_RESULT_DUMP=" + dump.string());
    EXPECT_EQ(program_word_at(program_read_file(dump), 0x10020), 0x1Fu) << "the widened edge test keeps all five cubes";
    // QV_KEEP_SHOT=<path> keeps the window's picture for a look at it.
    if (const char *keep = std::getenv("QV_KEEP_SHOT")) {
        std::error_code ec;
        fs::copy_file(shot, keep, fs::copy_options::overwrite_existing, ec);
    }
    EXPECT_NE(run.out.find("tty: 5 checks, 0 failures: PASS"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("quorvanix: window 640x480"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("quorvanix: mod selected fixed display aspect 16:9"), std::string::npos) << run.out;
    EXPECT_NE(first.err.find("quorvanix: mod rejected invalid display aspect 3:4"), std::string::npos) << first.err;

    Rgb window, wide;
    ASSERT_TRUE(load(shot, &window)) << "no present shot: " << run.out << run.err;
    ASSERT_TRUE(load(golden, &wide));
    ASSERT_EQ(wide.width, 426);
    // The window took the 16:9 shape at its scale: 480 lines, 853 columns.
    EXPECT_EQ(window.height, 480);
    EXPECT_EQ(window.width, 853);
    if (window.height != 480 || window.width < 852) return;

    // Every pixel of the wide scene, looked up in the middle of its place in
    // the window, shows there; only the edges of shapes may blend.
    int differing = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 426; x++) {
            const int wx = (2 * x + 1) * window.width / (2 * 426), wy = 2 * y + 1;
            differing += channel_distance(window.at(wx, wy), wide.at(x, y)) > 24;
        }
    EXPECT_LT(differing, 426 * 240 / 50) << "of " << 426 * 240 << " pixels";
    // The margins show the outer cubes (not an empty or black border), and
    // the HUD ring keeps its own 14-pixel width (28 at twice the size).
    const uint32_t background = window.at(window.width / 2, 472);
    int left = 0, right = 0, ring = 0;
    for (int x = 0; x < 100; x++) left += channel_distance(window.at(x, 240), background) > 24;
    for (int x = window.width - 100; x < window.width; x++) right += channel_distance(window.at(x, 240), background) > 24;
    for (int x = 106; x < 186; x++) ring += channel_distance(window.at(x, 32), background) > 24;
    EXPECT_GT(left, 40);
    EXPECT_GT(right, 40);
    EXPECT_NEAR(ring, 28, 3);
}

// The same scene on the OpenGL renderer: the game draws natively wide into
// the renderer's wide surfaces and the OpenGL present shows the wide
// display at 16:9 (SDL's offscreen driver keeps the drawable at the
// window's first size, so the 16:9 picture is letterboxed in it).
TEST_F(WsWindow, OpenGlWindowShowsTheSceneDrawnNativelyWide) {
    const fs::path cue = fs::path(QV_BUILD_DIR) / "content/tests/ws_scene.cue";
    const fs::path toml = fs::path(QV_SOURCE_ROOT) / "guest/games/ws_scene/game.toml";
    const fs::path golden = fs::path(QV_SOURCE_ROOT) / "content/tests/ws_scene_wide_expected.png";
    if (!fs::exists(cue) || !fs::exists(fs::path(QV_BIN_DIR) / "bios/quorvanix.bin"))
        GTEST_SKIP() << "no guest content in this build";
    ProgramInstall install(true);
    const fs::path shot = install.dir / "wide_gl.png";
    const fs::path game = install.dir / "game.toml";
    {
        std::ifstream in(toml);
        std::ofstream out(game);
        std::string line;
        while (std::getline(in, line))
            out << (line.rfind("exe = ", 0) == 0 ? "exe = \"" + (cue.parent_path() / "ws_scene.exe").string() + "\"" : line)
                << "\n";
    }
    const ProgramRun first = run_scene(install, game, cue, "", false, "", "opengl");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first.out, m, std::regex("quorvanix: host frames=([0-9]+) "))) << first.out;
    const long frames = std::stol(m[1]);
    const fs::path dump = install.dir / "ram.bin";
    const ProgramRun run =
        run_scene(install, game, cue, "PSX_SHOT_AT_FRAME=" + std::to_string(frames - 1) + ":" + shot.string(), false,
                  "PSX_RESULT_DUMP=" + dump.string(), "opengl");
    EXPECT_NE(run.out.find("OpenGL present"), std::string::npos) << run.out;
    EXPECT_EQ(program_word_at(program_read_file(dump), 0x10020), 0x1Fu) << "the widened edge test keeps all five cubes";
    if (const char *keep = std::getenv("QV_KEEP_SHOT_GL")) {
        std::error_code ec;
        fs::copy_file(shot, keep, fs::copy_options::overwrite_existing, ec);
    }
    EXPECT_NE(run.out.find("tty: 5 checks, 0 failures: PASS"), std::string::npos) << run.out;
    Rgb window, wide;
    ASSERT_TRUE(load(shot, &window)) << "no present shot: " << run.out << run.err;
    ASSERT_TRUE(load(golden, &wide));
    ASSERT_EQ(wide.width, 426);
    // The window took the 16:9 shape (853 x 480) and the picture fills it.
    // SDL's offscreen driver keeps the GL surface at the window's first
    // size, so only the first 640 columns exist; those are compared.
    ASSERT_EQ(window.width, 853);
    ASSERT_EQ(window.height, 480);
    const int vw = 853, vh = 853 * 9 / 16, vy = (480 - vh) / 2, shown = 640;
    int differing = 0, compared = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 426; x++) {
            const int wx = (2 * x + 1) * vw / (2 * 426), wy = vy + (2 * y + 1) * vh / (2 * 240);
            if (wx >= shown) continue;
            compared++;
            differing += channel_distance(window.at(wx, wy), wide.at(x, y)) > 24;
        }
    EXPECT_GT(compared, 426 * 240 * 7 / 10);
    EXPECT_LT(differing, compared / 50) << "of " << compared << " pixels";
    // The left margin shows the outer cube, and the HUD ring keeps its own
    // 14-pixel width (28 at twice the size).
    const uint32_t background = window.at(320, 472);
    int left = 0, ring = 0;
    for (int x = 0; x < 100; x++) left += channel_distance(window.at(x, 240), background) > 24;
    for (int x = 106; x < 186; x++) ring += channel_distance(window.at(x, 32), background) > 24;
    EXPECT_GT(left, 40);
    EXPECT_NEAR(ring, 28, 3);
}

}  // namespace
