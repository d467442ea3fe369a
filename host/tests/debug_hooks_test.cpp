// The host's state as debug commands see it through the host table: the
// present-geometry ring, stack samples, load acceleration switches, the
// window size refusal and the scanline setting.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/globals.h"
#include "core/machine/cpu_context.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "debug/server.h"
#include "host/debug_hooks.h"
#include "host/frame_hook.h"
#include "host/telemetry.h"
#include "host/mod_session.h"
#include "host/video_settings.h"
#include "host/window.h"
#include "input/hooks.h"

namespace {

uint64_t zero_clock() { return 0; }

std::string run(const std::string &line) {
    dbg_dispatch_line(line.c_str());
    return dbg_reply_buffer.data ? std::string(dbg_reply_buffer.data, dbg_reply_buffer.used) : std::string();
}

class HostDebugHooks : public ::testing::Test {
protected:
    void SetUp() override {
        host_headless = true;
        host_telemetry_reset(zero_clock, 1000);
        host_install_debug_hooks();
        saved_settings = host_frame_settings;
        host_events_reset();
        host_frame_counter = 0;
    }
    void TearDown() override {
        host_frame_settings = saved_settings;
        host_events_reset();
        host_telemetry_reset(nullptr, 0);
        host_frame_counter = 0;
    }
    HostFrameSettings saved_settings;
};

TEST_F(HostDebugHooks, PresentRingListsTheNewestPresentsOldestFirst) {
    const struct {
        int kind, width, height, present_width;
    } presents[] = {{0, 320, 240, 320}, {3, 320, 240, 320}, {2, 368, 240, 426}, {1, 640, 480, 640}};
    for (const auto &p : presents) {
        host_frame_counter++;
        HostDisplaySnapshot *s = host_display_snapshot_push(p.kind, p.width, p.height, p.present_width);
        ASSERT_NE(s, nullptr);
    }
    std::string r = run("{\"cmd\":\"present_ring\",\"id\":3,\"n\":3}");
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"total\":4,\"events\":[[1,", 0), 0u) << r;
    EXPECT_NE(r.find("[1,2,\"canonical\",320,240,320,"), std::string::npos) << r;
    EXPECT_NE(r.find("[2,3,\"wide\",368,240,426,"), std::string::npos) << r;
    EXPECT_NE(r.find("[3,4,\"native43\",640,480,640,"), std::string::npos) << r;
    EXPECT_EQ(r.find("\"blank\""), std::string::npos) << r;
    // n is clamped to 1..4096.
    r = run("{\"cmd\":\"present_ring\",\"n\":0}");
    EXPECT_NE(r.find("\"events\":[[3,"), std::string::npos) << r;
    r = run("{\"cmd\":\"present_ring\",\"n\":100000}");
    EXPECT_NE(r.find("\"events\":[[0,1,\"blank\""), std::string::npos) << r;

    // Past the ring's 4096 records only the held ones are listed.
    for (int i = 0; i < 4100; ++i) host_display_snapshot_push(3, 320, 240, 320);
    r = run("{\"cmd\":\"present_ring\",\"n\":4096}");
    EXPECT_NE(r.find("\"total\":4104,\"events\":[[8,"), std::string::npos) << r.substr(0, 80);
}

TEST_F(HostDebugHooks, StackProfileShowsEveryHundredTwentyEighthFrame) {
    for (uint64_t f = 0; f <= 512; ++f) host_stack_depth_sample(f);
    host_frame_counter = 512;
    const std::string r = run("{\"cmd\":\"stack_profile\",\"id\":2}");
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"sp\":{\"now\":{\"f\":512,\"kb\":", 0), 0u) << r;
    EXPECT_NE(r.find("\"stride\":128,\"count\":5,\"samples\":[{\"f\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("{\"f\":512,\"kb\":"), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 4), "]}}\n");

    // A small buffer is cut between samples and still closed.
    char small[140];
    const size_t n = dbg_stack_profile_json(small, sizeof small);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, sizeof small);
    EXPECT_EQ(std::string(small + n - 2), "]}");
}

TEST_F(HostDebugHooks, LoadAccelerationSwitches) {
    host_frame_settings.turbo_enabled = false;
    host_frame_settings.turbo_audio_sink = false;
    const struct {
        const char *cmd;
        int n;
        const char *enabled;
        bool turbo, sink;
    } cases[] = {
        {"turbo_loads", 1, "1", true, false},         {"turbo_loads", 5, "1", true, false},
        {"turbo_loads", 0, "0", false, false},        {"turbo_audio_sink", 1, "1", false, true},
        {"turbo_audio_sink", 2, "1", false, true},    {"turbo_audio_sink", 0, "0", false, false},
    };
    for (const auto &c : cases) {
        const std::string r =
            run(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":5,\"n\":" + std::to_string(c.n) + "}");
        EXPECT_NE(r.find(std::string("\"enabled\":") + c.enabled + ","), std::string::npos) << c.cmd << c.n << r;
        EXPECT_EQ(host_frame_settings.turbo_enabled, c.turbo) << c.cmd << c.n;
        EXPECT_EQ(host_frame_settings.turbo_audio_sink, c.sink) << c.cmd << c.n;
    }
    EXPECT_NE(run("{\"cmd\":\"turbo_loads\"}").find("\"turbo_frames\":"), std::string::npos);
}

TEST_F(HostDebugHooks, WindowSizeNeedsAWindowAndSaneSizes) {
    ASSERT_EQ(host_window, nullptr);
    for (const char *args : {"\"w\":640,\"h\":480", "\"w\":63,\"h\":480", "\"w\":640,\"h\":16385", ""}) {
        const std::string r = run(std::string("{\"cmd\":\"window_size\",\"id\":7,") + args + "}");
        EXPECT_NE(r.find("\"error\":\"need a window and 64<=w,h<=16384\""), std::string::npos) << args << r;
    }
}

TEST_F(HostDebugHooks, ScanlineSettingKeepsStrengthOutsideTheRange) {
    host_scanlines_on = 0;
    host_scanline_strength = 0.5f;
    const struct {
        const char *args;
        int on, pct;
    } cases[] = {
        {"", 0, 50},
        {"\"on\":1,\"pct\":150", 1, 50},
        {"\"pct\":25", 1, 25},
        {"\"on\":0", 0, 25},
        {"\"on\":7,\"pct\":100", 1, 100},
    };
    for (const auto &c : cases) {
        const std::string r = run(std::string("{\"cmd\":\"scanline\",\"id\":1,") + c.args + "}");
        EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"scanlines\":" + std::to_string(c.on) +
                         ",\"strength_pct\":" + std::to_string(c.pct) + "}\n")
            << c.args;
        EXPECT_EQ(host_scanlines_on, c.on) << c.args;
    }
}

// Host input events reach the platform's event queue as a person's would.
TEST_F(HostDebugHooks, InjectedHostInputArrivesInTheEventQueue) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    auto drain = [] {
        std::vector<SDL_Event> out;
        SDL_Event e;
        while (SDL_PollEvent(&e)) out.push_back(e);
        return out;
    };

    EXPECT_EQ(run("{\"cmd\":\"host_key\",\"id\":1,\"name\":\"Return\",\"mod\":1}"), "{\"id\":1,\"ok\":true}\n");
    std::vector<SDL_Event> ev = drain();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, uint32_t(SDL_KEYDOWN));
    EXPECT_EQ(ev[0].key.keysym.scancode, SDL_SCANCODE_RETURN);
    EXPECT_EQ(ev[0].key.keysym.sym, SDLK_RETURN);
    EXPECT_EQ(ev[0].key.keysym.mod, 1);
    EXPECT_EQ(ev[1].type, uint32_t(SDL_KEYUP));

    EXPECT_EQ(run("{\"cmd\":\"host_key\",\"id\":1,\"name\":\"F5\",\"down\":0}"), "{\"id\":1,\"ok\":true}\n");
    ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, uint32_t(SDL_KEYUP));
    EXPECT_EQ(run("{\"cmd\":\"host_key\",\"id\":1,\"name\":\"NoSuchKey\"}"), "{\"id\":1,\"ok\":false}\n");
    EXPECT_EQ(run("{\"cmd\":\"host_key\",\"id\":1}"), "{\"id\":1,\"ok\":false}\n");
    EXPECT_TRUE(drain().empty());

    EXPECT_EQ(run("{\"cmd\":\"host_button\",\"id\":2,\"name\":\"start\",\"down\":1}"), "{\"id\":2,\"ok\":true}\n");
    ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, uint32_t(SDL_CONTROLLERBUTTONDOWN));
    EXPECT_EQ(ev[0].cbutton.button, uint8_t(SDL_CONTROLLER_BUTTON_START));
    EXPECT_EQ(run("{\"cmd\":\"host_button\",\"id\":2,\"name\":\"turbo\"}"), "{\"id\":2,\"ok\":false}\n");

    EXPECT_EQ(run("{\"cmd\":\"host_mouse\",\"id\":3,\"x\":40,\"y\":30}"), "{\"id\":3,\"ok\":true}\n");
    ev = drain();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].type, uint32_t(SDL_MOUSEMOTION));
    EXPECT_EQ(ev[0].motion.x, 40);
    EXPECT_EQ(ev[0].motion.y, 30);
    EXPECT_EQ(ev[1].type, uint32_t(SDL_MOUSEBUTTONDOWN));
    EXPECT_EQ(ev[1].button.button, SDL_BUTTON_LEFT);
    EXPECT_EQ(ev[2].type, uint32_t(SDL_MOUSEBUTTONUP));
    EXPECT_EQ(run("{\"cmd\":\"host_mouse\",\"id\":3,\"x\":1,\"y\":2,\"wheel\":-2}"), "{\"id\":3,\"ok\":true}\n");
    ev = drain();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].type, uint32_t(SDL_MOUSEWHEEL));
    EXPECT_EQ(ev[1].wheel.y, -2);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(HostDebugHooks, MenuStateShowsThePauseDepthAndNoProvider) {
    const int depth = input_focus_depth();
    std::string r = run("{\"cmd\":\"menu_host\",\"id\":4}");
    EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"provider\":\"\",\"attached\":0,\"default_selection\":0,\"open\":0,", 0), 0u)
        << r;
    EXPECT_NE(r.find("\"pause_depth\":" + std::to_string(depth) + ","), std::string::npos) << r;
    ASSERT_TRUE(input_focus_push("test"));
    r = run("{\"cmd\":\"menu_host\",\"id\":5}");
    input_focus_pop();
    EXPECT_NE(r.find("\"paused\":1,\"pause_depth\":" + std::to_string(depth + 1) + ","), std::string::npos) << r;
    EXPECT_NE(r.find("\"fullscreen\":0,\"render_thread\":0,\"frame_generation\":0,"), std::string::npos) << r;
}

TEST_F(HostDebugHooks, DisplayAspectIsValidatedAndApplied) {
    const HostDisplayAspect saved = host_display_aspect;
    const HostAspectState saved_state = host_aspect;
    struct Case {
        const char *line;
        bool ok;
    } cases[] = {
        {"{\"cmd\":\"display_aspect\",\"id\":1,\"num\":3,\"den\":4}", false},   // narrower than 4:3
        {"{\"cmd\":\"display_aspect\",\"id\":1,\"num\":100,\"den\":9}", false},  // terms 1..99
        {"{\"cmd\":\"display_aspect\",\"id\":1}", false},
        {"{\"cmd\":\"display_aspect\",\"id\":1,\"num\":16,\"den\":9}", true},
    };
    for (const Case &c : cases) {
        const std::string r = run(c.line);
        if (c.ok)
            EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
        else
            EXPECT_EQ(r, "{\"id\":1,\"ok\":false,\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\"}\n")
                << c.line;
    }
    EXPECT_EQ(host_display_aspect.fixed_w, 16u);
    EXPECT_EQ(host_display_aspect.fixed_h, 9u);
    EXPECT_FALSE(host_display_aspect.adaptive);
    EXPECT_EQ(host_aspect.display_w, 16);
    EXPECT_EQ(host_aspect.display_h, 9);
    EXPECT_EQ(run("{\"cmd\":\"display_aspect\",\"id\":2,\"num\":21,\"den\":9,\"adaptive\":1}"),
              "{\"id\":2,\"ok\":true,\"num\":21,\"den\":9,\"adaptive\":1}\n");
    EXPECT_TRUE(host_display_aspect.adaptive);
    EXPECT_EQ(host_display_aspect.limit_w, 21u);
    host_display_aspect = saved;
    host_aspect = saved_state;
}

}  // namespace

namespace {

// The host's video choice reaches "video_info"; the automatic preset (-2)
// reads as -1, and without a window the window sizes are 0.
TEST_F(HostDebugHooks, VideoInfoShowsTheHostsVideoChoice) {
    const HostVideoChoice saved = host_video_choice_last;
    struct Case {
        int32_t preset, lines;
        const char *expect;
    } cases[] = {
        {720, 224, "\"preset\":720,\"reference_lines\":224,"},
        {-2, 240, "\"preset\":-1,\"reference_lines\":240,"},
        {1, 256, "\"preset\":1,\"reference_lines\":256,"},
    };
    for (const Case &c : cases) {
        host_video_choice_last.internal_resolution = c.preset;
        host_video_choice_last.reference_lines = c.lines;
        const std::string r = run("{\"cmd\":\"video_info\",\"id\":3}");
        EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,", 0), 0u) << r;
        EXPECT_NE(r.find(c.expect), std::string::npos) << r;
        EXPECT_NE(r.find("\"hidpi_window\":0,\"window_w\":0,\"window_h\":0,\"drawable_w\":0,\"drawable_h\":0,"),
                  std::string::npos)
            << r;
    }
    host_video_choice_last = saved;
    ASSERT_NE(dbg_host_hooks.fast_forward, nullptr);
    EXPECT_EQ(dbg_host_hooks.fast_forward(), host_fast_forward_active());
}

}  // namespace
