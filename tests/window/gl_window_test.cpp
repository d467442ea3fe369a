// The executable's game window on the OpenGL path, on a private Xvfb server:
// the renderer draws on the window's own context and every frame is composed
// into the window. The window must show what the software path shows: the
// program's screenshot against the same run on the software renderer, the
// display area it was built from, and an outside dump of the X window. A
// driver that cannot give OpenGL 3.3 leaves the run on the software present
// with one line saying why.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "tests/program_run.h"
#include "tools/debug_client/client.h"
#include "tests/support/test_output.h"
#include "tests/window/display_server.h"
#include "tests/window/window_fixture.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &s, const std::string &n) { return s.find(n) != std::string::npos; }

bool near_edge(const Picture &p, int x, int y, int r);

// Counts pixels of a window picture farther than one 5-bit step from the
// software picture at the same size, and those of them away from every
// edge of the software picture.
void far_from(const Picture &window, const Picture &soft, size_t *far, size_t *off_edge, int *ox, int *oy) {
    *far = *off_edge = 0;
    for (int y = 0; y < window.height; y++)
        for (int xx = 0; xx < window.width; xx++) {
            const uint32_t a = window.at(xx, y), b = soft.at(xx, y);
            bool differs = false;
            for (int sh : {0, 8, 16}) differs |= std::abs(int((a >> sh) & 255) - int((b >> sh) & 255)) > 12;
            if (!differs) continue;
            ++*far;
            if (!near_edge(soft, xx, y, 2) && (*off_edge)++ == 0) *ox = xx, *oy = y;
        }
}

// A frame of the bundled demo's first attract level with the shortest title
// wait (the frame 400 of the tests' usual wait).
constexpr int kLevelFrame = 400 - kDemoTitleFramesSaved;

fs::path nodisc_golden() { return fs::path(QV_SOURCE_ROOT) / "content/gputests/nodisc_expected.png"; }

// The first window title of the display that carries the FPS readout's
// figures ("[Game "), waiting up to six seconds for one; empty if none came.
std::string fps_readout_title(const std::string &display) {
    for (int i = 0; i < 60; i++) {
        for (const std::string &t : x_window_titles(display))
            if (t.find("[Game ") != std::string::npos) return t;
        usleep(100000);
    }
    return "";
}

struct Shot {
    Picture window, display;
    std::string out;
};

class GlWindow : public WindowProgramTest {
protected:
    // Runs until the screenshot of `frame` is written, then ends the run.
    // `keep` (optional) runs while the program still shows the picture.
    Shot shoot(const std::string &renderer, int frame, const std::string &name, const fs::path &exe = {},
               const std::function<void()> &keep = {}, const std::vector<std::string> &env = {},
               const std::vector<std::string> &args = {}) {
        Shot s;
        fs::path shot = install->dir / (name + ".png");
        std::vector<std::string> e = env;
        e.push_back("PSX_SHOT_AT_FRAME=" + std::to_string(frame) + ":" + shot.string());
        std::vector<std::string> a = {"--renderer", renderer};
        a.insert(a.end(), args.begin(), args.end());
        auto c = start(a, e, exe);
        EXPECT_TRUE(c->started());
        // Reaching the frame takes the demo 10-30 s on llvmpipe alone and
        // longer beside other tests; the limit only catches a run that stalls.
        bool got = wait_for_file(shot, 90000 * kSlow) && wait_for_file(fs::path(shot.string() + ".display.png"), 5000);
        if (got && keep) keep();
        c->signal(SIGTERM);
        EXPECT_EQ(c->wait(20000 * kSlow), 0) << c->out() << c->err();
        s.out = c->out();
        EXPECT_TRUE(got) << s.out << c->err();
        if (got) {
            EXPECT_TRUE(load_png(shot, &s.window));
            EXPECT_TRUE(load_png(fs::path(shot.string() + ".display.png"), &s.display));
        }
        return s;
    }
};

// Differences of a picture against another of the same size.
size_t differing(const Picture &a, const Picture &b, std::string *where) {
    if (a.width != b.width || a.height != b.height) {
        *where = "sizes differ";
        return size_t(-1);
    }
    int fx = -1, fy = -1;
    size_t n = count_differences(a, b, &fx, &fy);
    *where = std::to_string(fx) + "," + std::to_string(fy);
    return n;
}

// The no-disc screen in a 640x480 window: drawn and presented by OpenGL, it
// is the software picture at twice its size, seen from inside and outside.
TEST_F(GlWindow, NoDiscScreenShowsTheSoftwarePictureAtTwiceItsSize) {
    Picture golden;
    ASSERT_TRUE(load_png(nodisc_golden(), &golden));
    Picture outside;
    std::string xwd_why;
    Shot gl = shoot("opengl", 100, "gl", {}, [&] {
        fs::path dump = install->dir / "window.xwd";
        int rc = run_tool({"xwd", "-silent", "-name", "Quorvanix", "-out", dump.string()},
                          child_environment({"DISPLAY=" + x->display()}), 30000);
        if (rc != 0 || !load_xwd(dump, &outside, &xwd_why)) xwd_why += " (xwd exit " + std::to_string(rc) + ")";
    });
    ASSERT_TRUE(has(gl.out, "quorvanix: window 640x480, OpenGL present (")) << gl.out;
    EXPECT_TRUE(has(gl.out, "quorvanix: renderer = opengl")) << gl.out;
    EXPECT_FALSE(has(gl.out, "software present")) << gl.out;
    ASSERT_EQ(gl.window.width, 640);
    ASSERT_EQ(gl.window.height, 480);
    save_png(install->dir / "gl_window.png", gl.window);

    std::string where;
    // The display area read back from the renderer's surface is the software
    // rasteriser's picture but for a few pixels on triangle edges where the
    // two rasterisers break ties differently (measured: 12).
    const size_t kEdgeAndRounding = 16;
    EXPECT_LE(differing(gl.display, golden, &where), kEdgeAndRounding) << "display area differs at " << where;
    // The window shows that area at twice its size, pixel for pixel.
    EXPECT_EQ(differing(gl.window, scale_picture(gl.display, 2, 2), &where), 0u) << "window differs at " << where;
    // The X server holds the same picture.
    ASSERT_GT(outside.width, 0) << xwd_why;
    save_png(install->dir / "gl_window_xwd.png", outside);
    EXPECT_EQ(differing(outside, gl.window, &where), 0u) << "xwd picture differs at " << where;

    // The same run on the software renderer shows the same window.
    Shot sw = shoot("software", 100, "sw");
    ASSERT_TRUE(has(sw.out, "software present")) << sw.out;
    EXPECT_LE(differing(gl.window, sw.window, &where), 4 * kEdgeAndRounding)
        << "OpenGL and software windows differ at " << where;
}

// Frames the renderer composes itself are recorded in the present ring like
// frames built on the CPU (the no-disc screen: no widescreen, "native43");
// PSX_GL_FORCE_CPU_PRESENT builds them on the CPU and the window shows the
// same screen. The developer cadence lines count the renderer's uploads of
// what the CPU wrote into VRAM.
TEST_F(GlWindow, ComposedFramesAreRecordedAndCpuBuiltFramesShowTheSameScreen) {
    const int port = dbg_client_unused_port(unsigned(getpid()) + 43u);
    std::string ring, error;
    Shot gl = shoot(
        "opengl", 100, "composed", {},
        [&] { dbg_client_request(port, "{\"cmd\":\"present_ring\",\"id\":1,\"n\":2}", 20000, &ring, &error); },
        {"PSX_DEBUG_SERVER=1", "PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=250"},
        {"--debug-port", std::to_string(port)});
    double upload_calls = 0, upload_mpix = 0;
    const std::regex upload("GL upload=([0-9.]+) calls/s [0-9.]+ rect/s ([0-9.]+) Mpix/s");
    for (auto it = std::sregex_iterator(gl.out.begin(), gl.out.end(), upload); it != std::sregex_iterator(); ++it) {
        upload_calls = std::max(upload_calls, std::stod((*it)[1]));
        upload_mpix = std::max(upload_mpix, std::stod((*it)[2]));
    }
    EXPECT_GT(upload_calls, 0.0) << gl.out;
    EXPECT_GT(upload_mpix, 0.0) << gl.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ring, m, std::regex("\"total\":([0-9]+)"))) << ring << error;
    EXPECT_GE(std::stol(m[1]), 100) << ring;
    EXPECT_TRUE(has(ring, ",\"native43\",320,240,320,")) << ring;
    Shot cpu = shoot("opengl", 100, "cpu_built", {}, {}, {"PSX_GL_FORCE_CPU_PRESENT=1"});
    ASSERT_EQ(cpu.window.width, 640);
    ASSERT_EQ(cpu.window.height, 480);
    save_png(install->dir / "cpu_built_window.png", cpu.window);
    save_png(test_output_path("gl_cpu_built_window.png"), cpu.window);
    std::string where;
    EXPECT_LE(differing(cpu.window, gl.window, &where), 4u * 16u) << "differs at " << where;
}

// With the render thread on, the window's context belongs to that thread:
// each frame's present travels through the render ring with its overlays,
// is composed and swapped there, and the run ends cleanly on SIGTERM. The
// window shows exactly what the single-threaded run shows.
TEST_F(GlWindow, RenderThreadPresentsThroughTheRingAndShowsTheSamePicture) {
    Shot single = shoot("opengl", 100, "single");
    ASSERT_TRUE(has(single.out, "OpenGL present (")) << single.out;
    ASSERT_GT(single.window.width, 0);

    std::ofstream(install->dir / "settings.toml") << "[video]\nrender_thread = true\n";
    Shot threaded = shoot("opengl", 100, "threaded");
    ASSERT_TRUE(has(threaded.out, "quorvanix: render thread on (OpenGL, ")) << threaded.out;
    ASSERT_TRUE(has(threaded.out, "OpenGL present (")) << threaded.out;
    save_png(install->dir / "gl_render_thread_window.png", threaded.window);
    // The frames went through the ring: most presents were recorded there.
    const size_t at = threaded.out.find("quorvanix: GL render thread stopped: ");
    ASSERT_NE(at, std::string::npos) << threaded.out;
    unsigned long long frames = 0, recorded = 0, stale = 0, handovers = 0;
    ASSERT_EQ(std::sscanf(threaded.out.c_str() + at,
                          "quorvanix: GL render thread stopped: %llu frames, %llu presents recorded (%llu dropped as "
                          "stale), %llu hand-overs",
                          &frames, &recorded, &stale, &handovers),
              4)
        << threaded.out;
    EXPECT_GE(frames, 90u);
    EXPECT_GE(recorded, 90u);
    EXPECT_LE(stale, recorded / 2);
    // The screenshot's frame needs one hand-over (the display area read back).
    EXPECT_GE(handovers, 1u);
    EXPECT_LT(handovers, 10u);

    std::string where;
    EXPECT_EQ(differing(threaded.window, single.window, &where), 0u) << "window differs at " << where;
    EXPECT_EQ(differing(threaded.display, single.display, &where), 0u) << "display area differs at " << where;
}

// The player's internal resolution from settings.toml: the no-disc screen is
// drawn at 2x and at 4x. Read back at 1x it is the software picture but for
// the rounding of the upscaled gradient; in the 640x480 window it is the
// software picture at twice its size but for the finer triangle edges.
TEST_F(GlWindow, InternalResolutionFromSettingsDrawsTheNoDiscScreenAt2xAnd4x) {
    Picture golden;
    ASSERT_TRUE(load_png(nodisc_golden(), &golden));
    const Picture golden2 = scale_picture(golden, 2, 2);
    for (int scale : {2, 4}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        std::ofstream(install->dir / "settings.toml") << "[video]\ninternal_resolution = \"" << scale << "x\"\n";
        const std::string name = "internal_" + std::to_string(scale) + "x";
        Shot s = shoot("opengl", 100, name);
        ASSERT_TRUE(has(s.out, "quorvanix: internal resolution " + std::to_string(scale) + "x (reference 240 lines): " +
                                   std::to_string(scale) + "x requested"))
            << s.out;
        ASSERT_TRUE(has(s.out, "GL GPU pipeline ready (internal scale " + std::to_string(scale) + "x")) << s.out;
        ASSERT_TRUE(has(s.out, "OpenGL present (")) << s.out;
        save_png(install->dir / (name + "_window.png"), s.window);
        ASSERT_EQ(s.window.width, 640);
        ASSERT_EQ(s.window.height, 480);
        std::string where;
        // Measured in-process at 2x and 4x: 278 pixels one 5-bit step apart.
        EXPECT_LE(differing(s.display, golden, &where), 400u) << "display area differs at " << where;
        // Pixels of the window far from the 2x software picture (more than one
        // 5-bit step, about 8.2 of 255, in a channel) lie only along edges;
        // gradients may round one step apart anywhere.
        size_t far = 0, off_edge = 0;
        int ox = -1, oy = -1;
        far_from(s.window, golden2, &far, &off_edge, &ox, &oy);
        EXPECT_EQ(off_edge, 0u) << "first at " << ox << "," << oy << ": window " << std::hex << s.window.at(ox, oy)
                                << " software " << golden2.at(ox, oy);
        save_png(test_output_path("gl_window_" + name + ".png"), s.window);
        if (far >= size_t(640 * 480 / 50) || off_edge) test_output_keep();
        EXPECT_LT(far, size_t(640 * 480 / 50));
    }
}

// Where the whole VRAM surface cannot reach 4x (a GPU limit of 2048) but a
// window of the displayed columns can, VRAM stays at 1x and the displayed
// area is drawn at 4x into a tile that the window shows: the picture is the
// software one but along edges.
TEST_F(GlWindow, HighResolutionWindowModeShowsTheDisplayFromItsTile) {
    Picture golden;
    ASSERT_TRUE(load_png(nodisc_golden(), &golden));
    std::ofstream(install->dir / "settings.toml") << "[video]\ninternal_resolution = \"4x\"\n";
    Shot s = shoot("opengl", 100, "hires_window", {}, {}, {"PSX_GL_MAX_DIM=2048"});
    ASSERT_TRUE(has(s.out, "the full-VRAM surface stops at 2x here (GPU max texture 2048, budget 2048 MiB); keeping "
                           "VRAM at 1x and the displayed area at 4x (high-resolution window)"))
        << s.out;
    EXPECT_TRUE(has(s.out, "GL GPU pipeline ready (internal scale 4x windowed,")) << s.out;
    EXPECT_TRUE(has(s.out, "quorvanix: GL high-resolution window x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)\n"))
        << s.out;
    ASSERT_TRUE(has(s.out, "OpenGL present (")) << s.out;
    save_png(install->dir / "hires_window.png", s.window);
    save_png(test_output_path("gl_window_hires.png"), s.window);
    ASSERT_EQ(s.window.width, 640);
    ASSERT_EQ(s.window.height, 480);
    std::string where;
    // VRAM itself is drawn at 1x: the display area read back is the
    // software picture but for the few edge pixels of the 1x path.
    EXPECT_LE(differing(s.display, golden, &where), 16u) << "display area differs at " << where;
    size_t far = 0, off_edge = 0;
    int ox = -1, oy = -1;
    far_from(s.window, scale_picture(golden, 2, 2), &far, &off_edge, &ox, &oy);
    EXPECT_EQ(off_edge, 0u) << "first at " << ox << "," << oy;
    EXPECT_LT(far, size_t(640 * 480 / 50));
}

// "display" is measured when the window opens: the private X server's
// screen is 768 lines high, so 240 reference lines need 4x.
TEST_F(GlWindow, MatchDisplayResolutionIsMeasuredWhenTheWindowOpens) {
    std::ofstream(install->dir / "settings.toml") << "[video]\ninternal_resolution = \"display\"\n";
    Shot s = shoot("opengl", 60, "match_display");
    EXPECT_TRUE(has(s.out, "quorvanix: internal resolution Match display (reference 240 lines): measured when the game "
                           "window opens\n"))
        << s.out;
    EXPECT_TRUE(has(s.out, "quorvanix: internal resolution Match display: 768 px -> 4x requested (supersample 1x)\n"))
        << s.out;
    EXPECT_TRUE(has(s.out, "GL GPU pipeline ready (internal scale 4x,")) << s.out;
    EXPECT_TRUE(has(s.out, "OpenGL present (")) << s.out;
}

// Without an OpenGL 3.3 core context the window keeps the software present,
// says why in one line, and still shows the picture.
TEST_F(GlWindow, WithoutOpenGl33TheWindowFallsBackToSoftware) {
    Picture golden;
    ASSERT_TRUE(load_png(nodisc_golden(), &golden));
    Shot s = shoot("opengl", 60, "fallback", {}, {}, {"MESA_GL_VERSION_OVERRIDE=3.0"});
    EXPECT_TRUE(has(s.out, "quorvanix: GL context creation failed (")) << s.out;
    EXPECT_TRUE(has(s.out, "quorvanix: OpenGL unavailable in the window; using the software renderer\n")) << s.out;
    EXPECT_TRUE(has(s.out, "quorvanix: window 640x480, software present")) << s.out;
    EXPECT_FALSE(has(s.out, "quorvanix: renderer = opengl")) << s.out;
    std::string where;
    EXPECT_EQ(differing(s.window, scale_picture(golden, 2, 2), &where), 0u) << "window differs at " << where;
}

// The bundled demo on OpenGL: a movie frame (a 24-bit display built on the
// CPU) and a level frame (drawn by the renderer) each fill the window at
// twice their display area.
TEST_F(GlWindow, DemoFramesFillTheWindowAtTwiceTheirDisplayArea) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    // The shortest title wait: the first attract level's frames come soon
    // after the movie (kLevelFrame is the frame 400 of the tests' usual
    // wait, pixel for pixel).
    program_demo_short_title(install->dir, "SLUS-99001", kDemoShortestTitleWait);
    for (int frame : {60, kLevelFrame}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        Shot s = shoot("opengl", frame, "demo_" + std::to_string(frame), mirror.exe);
        ASSERT_TRUE(has(s.out, "OpenGL present (")) << s.out;
        save_png(install->dir / ("demo_" + std::to_string(frame) + "_window.png"), s.window);
        ASSERT_EQ(s.display.width, 320);
        ASSERT_EQ(s.display.height, 240);
        std::string where;
        EXPECT_EQ(differing(s.window, scale_picture(s.display, 2, 2), &where), 0u) << "window differs at " << where;
        std::set<uint32_t> colours;
        for (int y = 0; y < s.display.height; y += 2)
            for (int xx = 0; xx < s.display.width; xx += 2) colours.insert(s.display.at(xx, y));
        EXPECT_GT(colours.size(), 20u) << "the frame is nearly uniform";
    }
}

}  // namespace

namespace {

// Whether (x, y) of a picture lies within `r` pixels of a change of colour.
bool near_edge(const Picture &p, int x, int y, int r) {
    const uint32_t c = p.at(x, y);
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
            const int xx = x + dx, yy = y + dy;
            if (xx >= 0 && yy >= 0 && xx < p.width && yy < p.height && p.at(xx, yy) != c) return true;
        }
    return false;
}

// The post-effect chain runs over the window's picture: FXAA changes the
// no-disc screen only along its edges, and leaves flat areas alone.
TEST_F(GlWindow, FxaaInTheWindowSmoothsOnlyEdges) {
    Shot plain = shoot("opengl", 100, "plain");
    ASSERT_TRUE(has(plain.out, "OpenGL present (")) << plain.out;
    EXPECT_FALSE(has(plain.out, "quorvanix: post effects:")) << plain.out;
    Shot fx = shoot("opengl", 100, "fxaa", {}, {}, {"PSX_AA_MODE=fxaa"});
    ASSERT_TRUE(has(fx.out, "quorvanix: post effects: fxaa\n")) << fx.out;
    ASSERT_EQ(fx.window.width, plain.window.width);
    ASSERT_EQ(fx.window.height, plain.window.height);
    save_png(install->dir / "fxaa_window.png", fx.window);
    size_t changed = 0, off_edge = 0;
    for (int y = 0; y < fx.window.height; y++)
        for (int xx = 0; xx < fx.window.width; xx++) {
            if (fx.window.at(xx, y) == plain.window.at(xx, y)) continue;
            changed++;
            // The window shows the picture at twice its size: an edge pixel's
            // smoothing reaches at most a few window pixels from the edge.
            if (!near_edge(plain.window, xx, y, 4)) off_edge++;
        }
    EXPECT_GT(changed, 100u) << "FXAA left the picture untouched";
    EXPECT_EQ(off_edge, 0u) << "FXAA changed pixels away from any edge";
    EXPECT_LT(changed, size_t(plain.window.width) * size_t(plain.window.height) / 4);
    // The display area itself is not touched: the chain works on the window.
    std::string where;
    EXPECT_EQ(differing(fx.display, plain.display, &where), 0u) << "display area differs at " << where;
}

// With frame interpolation on, the FPS readout's title names the rate the
// interpolated presents run at beside the game's own.
TEST_F(GlWindow, FpsTitleNamesTheFrameInterpolationRate) {
    std::string fps_title;
    auto read_title = [&] { fps_title = fps_readout_title(x->display()); };
    shoot("opengl", 150, "interp_fps", {}, read_title,
          {"PSX_FRAME_INTERPOLATION=1", "PSX_FRAME_INTERPOLATION_FPS=120", "PSX_FPS_TELEMETRY=1"});
    EXPECT_TRUE(std::regex_search(fps_title, std::regex(R"(  \[Game [0-9]+ fps [0-9.]+x \| Display 120 fps\] \[Present )")))
        << fps_title;
}

// Temporal blending rests until the game has started (and while no
// widescreen is possible for a frame or a movie decodes): on the no-disc
// screen it captures and blends nothing and the window shows the plain
// picture; in the bundled demo's game it presents blended frames between
// the guest's.
TEST_F(GlWindow, TemporalBlendingPresentsBetweenGuestFrames) {
    const std::vector<std::string> blending = {"PSX_FRAME_INTERPOLATION=1", "PSX_FRAME_INTERPOLATION_FPS=120"};
    auto counts = [](const std::string &out, unsigned long long *captures, unsigned long long *presents) {
        const size_t at = out.find("quorvanix: temporal blending: ");
        return at != std::string::npos &&
               std::sscanf(out.c_str() + at, "quorvanix: temporal blending: %llu captures, %llu blended presents",
                           captures, presents) == 2;
    };
    Shot plain = shoot("opengl", 100, "plain");
    ASSERT_GT(plain.window.width, 0);
    Shot idle = shoot("opengl", 100, "idle_blend", {}, {}, blending);
    // Announced once, on the thread that makes the blended presents.
    const std::string announced = "quorvanix: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest "
                                  "frames/s on the main thread (linear blend; no motion vectors)\n";
    ASSERT_TRUE(has(idle.out, announced)) << idle.out;
    EXPECT_EQ(idle.out.find(announced), idle.out.rfind(announced)) << "announced twice: " << idle.out;
    // With the render thread the line is given again, once, when the thread
    // starts and takes the blended presents over.
    std::vector<std::string> threaded_env = blending;
    threaded_env.push_back("PSX_RENDER_THREAD=1");
    const Shot threaded = shoot("opengl", 30, "rt_blend", {}, {}, threaded_env);
    const std::string on_thread = "quorvanix: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest "
                                  "frames/s on the render thread (linear blend; no motion vectors)\n";
    const size_t main_at = threaded.out.find(announced), thread_at = threaded.out.find(on_thread);
    EXPECT_TRUE(main_at != std::string::npos && thread_at != std::string::npos && main_at < thread_at &&
                threaded.out.find("quorvanix: render thread on") < thread_at)
        << threaded.out;
    EXPECT_EQ(thread_at, threaded.out.rfind(on_thread)) << threaded.out;
    unsigned long long captures = 0, presents = 0;
    ASSERT_TRUE(counts(idle.out, &captures, &presents)) << idle.out;
    EXPECT_EQ(captures, 0u) << "the game never started";
    EXPECT_EQ(presents, 0u);
    std::string where;
    ASSERT_EQ(idle.window.width, plain.window.width);
    ASSERT_EQ(idle.window.height, plain.window.height);
    EXPECT_LT(differing(idle.window, plain.window, &where), size_t(plain.window.width) * size_t(plain.window.height) / 20)
        << "first at " << where;

    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    // kLevelFrame is in the first attract level.
    program_demo_short_title(install->dir, "SLUS-99001", kDemoShortestTitleWait);
    Shot bl = shoot("opengl", kLevelFrame, "blend", mirror.exe, {}, blending);
    ASSERT_TRUE(counts(bl.out, &captures, &presents)) << bl.out;
    // The attract level's frames are blended; the movie before it is not.
    EXPECT_GE(captures, 30u) << bl.out;
    // Unloaded, every capture is followed by a blended present; how many a
    // busy machine manages between guest frames depends on its speed (two
    // cores running other tests made 92 for 236 captures), so the test asks
    // only that blended presents were made.
    EXPECT_GE(presents, 10u) << bl.out;
    save_png(install->dir / "blend_window.png", bl.window);
    save_png(test_output_path("gl_blend_demo_window.png"), bl.window);
}

}  // namespace

namespace {

// The present thread takes the swaps: each frame is drawn into a slot,
// copied to the window on the thread's own context, and the window shows
// exactly what a run without it shows.
TEST_F(GlWindow, PresentThreadShowsTheSamePicture) {
    Shot single = shoot("opengl", 100, "single");
    ASSERT_GT(single.window.width, 0);
    std::ofstream(install->dir / "settings.toml") << "[video]\npresent_thread = true\n";
    Shot threaded = shoot("opengl", 100, "present_thread");
    ASSERT_TRUE(has(threaded.out, "quorvanix: present thread on (3 slots)\n")) << threaded.out;
    save_png(install->dir / "present_thread_window.png", threaded.window);
    std::string where;
    EXPECT_EQ(differing(threaded.window, single.window, &where), 0u) << "window differs at " << where;
}

}  // namespace

namespace {

// Frame generation in the window: the demo with the render thread and
// Smooth motion switched on in settings.toml, as the launcher saves them,
// and generation forced (so that the count does not depend on this
// machine's speed) shows generated frames between its guest frames
// (counted at exit): each plan makes its first in-between frame at once,
// however long the held frame took to compose, and ends with its held
// guest frame; the screenshot of a guest frame is that frame's own display
// area. Without the render thread generation stays off and says why.
TEST_F(GlWindow, FrameGenerationShowsGeneratedFramesBetweenGuestFrames) {
    fs::path bin = QV_BIN_DIR;
    if (!fs::exists(bin / "game.toml") || !fs::exists(bin / "demo.cue")) GTEST_SKIP() << "no demo in this build";
    const ProgramInstall mirror(ProgramInstall::MirrorBuild{});
    // kLevelFrame is in the first attract level.
    program_demo_short_title(install->dir, "SLUS-99001", kDemoShortestTitleWait);
    // The mirror links the build's files: never write through a link.
    fs::remove(mirror.dir / "settings.toml");
    std::ofstream(mirror.dir / "settings.toml") << "[video]\nrender_thread = true\nframe_generation = true\n";
    // A 120 Hz panel leaves a refresh between the demo's frames (Xvfb's
    // own rate equals the guest's, where a forced frame falls past its phase).
    Shot fg = shoot("opengl", kLevelFrame, "fg_on", mirror.exe, {}, {"PSX_FRAME_GEN_FORCE=1", "PSX_HOST_REFRESH_HZ=120"});
    ASSERT_TRUE(has(fg.out, "quorvanix: Smooth motion (frame generation) on (render thread, from surplus only)\n"))
        << fg.out;
    // The blending line at start names the panel's refresh, not the 60 Hz
    // assumed before the window knew it.
    EXPECT_TRUE(has(fg.out, "quorvanix: GL temporal frame blending disabled (host 120.0 Hz)\n")) << fg.out;
    const size_t at = fg.out.find("quorvanix: frame generation: ");
    ASSERT_NE(at, std::string::npos) << fg.out;
    unsigned long long generated = 0, held = 0, plans = 0, flips = 0;
    ASSERT_EQ(std::sscanf(fg.out.c_str() + at,
                          "quorvanix: frame generation: %llu generated, %llu real held, %llu plans, %llu flips",
                          &generated, &held, &plans, &flips),
              4)
        << fg.out;
    EXPECT_GT(generated, 0u);
    EXPECT_GT(plans, 0u);
    EXPECT_GE(generated * 2, plans) << "plans ended before their first in-between frame\n" << fg.out;
    EXPECT_LE(plans, flips);
    // Each plan's guest frame reached the window after its generated ones.
    EXPECT_EQ(held, plans);
    save_png(install->dir / "fg_window.png", fg.window);
    ASSERT_EQ(fg.display.width, 320);
    std::string where;
    EXPECT_EQ(differing(fg.window, scale_picture(fg.display, 2, 2), &where), 0u) << "window differs at " << where;

    fs::remove(mirror.dir / "settings.toml");
    Shot off = shoot("opengl", 60, "fg_off", mirror.exe, {}, {"PSX_FRAME_GEN=1", "PSX_FRAME_GEN_FORCE=1"});
    EXPECT_TRUE(has(off.out, "quorvanix: Smooth motion (frame generation) needs the render thread; off\n")) << off.out;
    EXPECT_FALSE(has(off.out, "quorvanix: frame generation: ")) << off.out;

    // With the FPS readout on, the window title names the rate the
    // generated frames fill besides the game's own.
    std::string fps_title;
    auto read_title = [&] { fps_title = fps_readout_title(x->display()); };
    shoot("opengl", 60, "fg_fps", mirror.exe, read_title,
          {"PSX_RENDER_THREAD=1", "PSX_FRAME_GEN=1", "PSX_FRAME_GEN_FORCE=1", "PSX_FPS_TELEMETRY=1"});
    EXPECT_TRUE(std::regex_search(fps_title, std::regex(R"(  \[Game [0-9]+ fps [0-9.]+x \| Display [0-9]+ fps\] \[Present )")))
        << fps_title;
}

}  // namespace
