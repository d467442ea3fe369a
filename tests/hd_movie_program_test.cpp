// The executable plays the demo's intro on OpenGL (SDL's offscreen driver)
// with the build's HD movie pack named in PSX_FMV_HD_DIR: "fmv_hd" over
// the debug server shows HD frames presented while the movie plays, and a
// state saved and loaded mid-movie is followed by a fresh match (a new
// state-load epoch, HD frames presented again).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "tests/program_run.h"
#include "tools/debug_client/client.h"

#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;

struct FmvHdProgram : ::testing::Test {
    int port = 0;
    std::string request(const std::string &line) {
        std::string reply, error;
        EXPECT_TRUE(dbg_client_request(port, line, 20000, &reply, &error)) << line << ": " << error;
        return reply;
    }
    long number(const std::string &reply, const char *key) { return std::stol("0" + dbg_json_member(reply, key)); }
    // Polls "fmv_hd" until `done` holds or the time runs out; the last reply.
    template <class F> std::string until(F done, int seconds) {
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(seconds * kSlow);
        std::string r;
        while (std::chrono::steady_clock::now() < by) {
            r = request("{\"cmd\":\"fmv_hd\"}");
            if (done(r)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return r;
    }
    bool settled(const char *op) {
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(30 * kSlow);
        while (std::chrono::steady_clock::now() < by) {
            const std::string st = request("{\"cmd\":\"savestate_status\"}");
            if (dbg_json_member(st, "pending") == "0" && dbg_json_member(st, "last_op") == op)
                return dbg_json_member(st, "last_ok") == "1";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(FmvHdProgram, TheIntroPlaysInHdAndAStateLoadedMidMovieResumesMatching) {
    const fs::path bin = QV_BIN_DIR;
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    const fs::path pack = bin / "demo-fmv-hd";
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content";
    if (!fs::exists(pack / "liste.txt")) GTEST_SKIP() << "the demo's HD movie pack was not built";
    const fs::path work = fs::temp_directory_path() / ("qv_fmvhd_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "cards");
    port = dbg_client_unused_port(41u);
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--renderer", "opengl", "--debug-port", std::to_string(port), "--memcard-dir",
                            (work / "cards").string()},
                           work,
                           {"PSX_DEBUG_SERVER=1", "PSX_FMV_HD_DIR=" + pack.string(), "SDL_VIDEODRIVER=offscreen",
                            "SDL_AUDIODRIVER=dummy"},
                           180000 * kSlow);
    });
    std::string reply, error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
    while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 1000, &reply, &error) &&
           std::chrono::steady_clock::now() < deadline &&
           child.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    // The movie plays in HD.
    std::string hd = until([&](const std::string &r) { return number(r, "hd_frames") >= 10; }, 30);
    EXPECT_EQ(dbg_json_member(hd, "enabled"), "1") << hd;
    EXPECT_EQ(dbg_json_member(hd, "movies"), "2") << hd;
    ASSERT_GE(number(hd, "hd_frames"), 10) << hd;
    EXPECT_NE(hd.find("\"last_src\":[320,240]"), std::string::npos) << hd;
    // Saved, then loaded a moment later: a new epoch, and HD frames again.
    ASSERT_EQ(dbg_json_member(request("{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"save\"}"), "ok"), "true");
    ASSERT_TRUE(settled("save"));
    const long epoch = number(request("{\"cmd\":\"fmv_hd\"}"), "epoch");
    ASSERT_EQ(dbg_json_member(request("{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"load\"}"), "ok"), "true");
    ASSERT_TRUE(settled("load"));
    const long after_load = number(until([&](const std::string &r) { return number(r, "epoch") > epoch; }, 10),
                                   "hd_frames");
    hd = until([&](const std::string &r) { return number(r, "epoch") > epoch && number(r, "hd_frames") >= after_load + 5; },
               30);
    EXPECT_GT(number(hd, "epoch"), epoch) << hd;
    EXPECT_GE(number(hd, "hd_frames"), after_load + 5) << "no HD frames after the load: " << hd;
    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(child.wait_for(std::chrono::seconds(60 * kSlow)), std::future_status::ready);
    const ProgramRun r = child.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("HD movie pack(s) from " + pack.string()), std::string::npos) << r.err;
    fs::remove_all(work);
}

// The intro with the HD pack as a player meets it (a 640x480 window): every
// presented frame of the movie, the game's own first frames and the HD
// pictures after them alike, stands in one rectangle, the movie's place in
// the 4:3 picture (its 256x160 at (32, 40) of the 320x240 display, twice
// the size), and the first one is whole. The presents are the program's own
// burst of present screenshots from the start.
TEST_F(FmvHdProgram, EveryFrameOfTheHdIntroStandsInOneRectangle) {
    const fs::path bin = QV_BIN_DIR;
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    const fs::path pack = bin / "demo-fmv-hd";
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no guest content";
    if (!fs::exists(pack / "liste.txt")) GTEST_SKIP() << "the demo's HD movie pack was not built";
    const fs::path work = fs::temp_directory_path() / ("qv_fmvhd_rect_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "cards");
    port = dbg_client_unused_port(43u);
    constexpr int kFrames = 100;
    auto child = std::async(std::launch::async, [&] {
        return program_run(mirror.exe,
                           {"--renderer", "opengl", "--debug-port", std::to_string(port), "--memcard-dir",
                            (work / "cards").string()},
                           work,
                           {"PSX_DEBUG_SERVER=1", "PSX_FMV_HD_DIR=" + pack.string(), "SDL_VIDEODRIVER=offscreen",
                            "SDL_AUDIODRIVER=dummy", "PSX_PRESENT_SHOT_BURST=" + std::to_string(kFrames)},
                           180000 * kSlow);
    });
    std::string reply, error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
    while (!dbg_client_request(port, "{\"cmd\":\"ping\"}", 200, &reply, &error) &&
           std::chrono::steady_clock::now() < deadline &&
           child.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    // The burst starts with the first present after the request: before the
    // movie's first frame.
    EXPECT_EQ(dbg_json_member(request("{\"cmd\":\"present_shot\",\"path\":\"intro.png\"}"), "ok"), "true");
    const fs::path last = work / "diagnostics" / ("intro.png_" + std::to_string(kFrames - 1) + "_r_f" +
                                                  std::to_string(kFrames) + ".png");
    std::string hd;
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlow);
    while (std::chrono::steady_clock::now() < by) {
        hd = request("{\"cmd\":\"fmv_hd\"}");
        bool all = false;
        for (const auto &e : fs::directory_iterator(work / "diagnostics")) all |= e.path().filename() == last.filename();
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(request("{\"cmd\":\"quit\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(child.wait_for(std::chrono::seconds(60 * kSlow)), std::future_status::ready);
    const ProgramRun r = child.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_GE(number(hd, "hd_frames"), 50) << "the movie was not shown in HD: " << hd;
    // Each frame's lit area (brighter than the black around the movie).
    int movie_frames = 0, first_movie = -1;
    for (const auto &e : fs::directory_iterator(work / "diagnostics")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("intro.png_", 0) != 0) continue;
        const int index = std::stoi(name.substr(10, 2));
        int w = 0, h = 0, n = 0;
        unsigned char *px = stbi_load(e.path().c_str(), &w, &h, &n, 3);
        ASSERT_TRUE(px) << name;
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const unsigned char *p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
                if (p[0] + p[1] + p[2] <= 6) continue;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        stbi_image_free(px);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
        if (x1 < 0) continue;  // black: before the movie
        ++movie_frames;
        if (first_movie < 0 || index < first_movie) first_movie = index;
        EXPECT_EQ(x0, 64) << name;
        EXPECT_EQ(y0, 80) << name;
        EXPECT_EQ(x1, 575) << name;
        EXPECT_EQ(y1, 399) << name;
    }
    EXPECT_GE(movie_frames, kFrames - 10) << "first movie frame at " << first_movie;
    fs::remove_all(work);
}

} // namespace
