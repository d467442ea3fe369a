// Renderer and presentation commands through the loopback socket: the
// texture filter, the post-effect settings, present latency and swap
// timing, the GPU timeline, the guest function overrides and the VR
// interface without a runtime.
#include <gtest/gtest.h>

#include <string>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/exec/func_hooks.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "present/gl_postfx.h"
#include "present/pacing.h"
#include "present/telemetry.h"
#include "tools/debug_client/client.h"

namespace {

// Sends each command as a client would, over a real loopback connection, and checks both the reply
// text and the state it leaves in the renderer and presentation modules. SetUp puts memory, GPU,
// post effects, overrides and timeline into a known state, starts the server on a free port and
// only then the thread that polls for requests. The tests also call those modules directly, to
// prepare data before a request or to read a setting back after it. That state is process-wide,
// which is why part of it is reset again in TearDown.
class RenderCommands : public ::testing::Test {
protected:
    int port = 0;
    // Created after the server has started and deleted before it stops. It begins as nullptr
    // because TearDown also runs when the assertion in SetUp fails, and deleting nullptr does
    // nothing.
    PollThread *poller = nullptr;
    void SetUp() override {
        mem_reset_with_rom(nullptr, 0);
        gpu_reset(1);
        gl_postfx_reset();
        func_hooks_reset();
        present_gpu_timeline_reset();
        host_frame_counter = 0;
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
        poller = new PollThread;
    }
    void TearDown() override {
        delete poller;
        dbg_server_stop();
        gl_postfx_reset();
        func_hooks_reset();
        host_frame_counter = 0;
    }
    // The line is given without a line feed, but the reply keeps its own, so exact comparisons end
    // in "\n".
    std::string ask(const std::string &line) { return loopback_ask(port, line); }
};

TEST_F(RenderCommands, TextureFilterGoesToTheActiveBackend) {
    EXPECT_EQ(ask("{\"cmd\":\"texture_filter\",\"id\":1,\"mode\":1}"), "{\"id\":1,\"ok\":true,\"mode\":1}\n");
    EXPECT_EQ(rb_get_texture_filter(), 1);
    // Without "mode" the request only reports, so the value set just before must come back.
    EXPECT_EQ(ask("{\"cmd\":\"texture_filter\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"mode\":1}\n");
    EXPECT_EQ(ask("{\"cmd\":\"texture_filter\",\"id\":3,\"mode\":0}"), "{\"id\":3,\"ok\":true,\"mode\":0}\n");
    EXPECT_EQ(rb_get_texture_filter(), 0);
}

TEST_F(RenderCommands, PostEffectSettingsKeepOutOfRangeValuesOut) {
    // Rows follow on from one another. A post_aa mode of 7 falls back to 0, while bloom keeps its
    // old value when the new one is out of range: strength 3 and threshold 0 leave 1.500 and
    // 0.250. Strength 0 is allowed, and a number in quotes is accepted.
    struct Case {
        const char *line;
        const char *reply_start;
    } cases[] = {
        {"{\"cmd\":\"post_aa\",\"id\":1,\"mode\":2}", "{\"id\":1,\"ok\":true,\"mode\":2,\"passes\":0,\"gpu_us\":0.0}"},
        {"{\"cmd\":\"post_aa\",\"id\":2}", "{\"id\":2,\"ok\":true,\"mode\":2,"},
        {"{\"cmd\":\"post_aa\",\"id\":3,\"mode\":7}", "{\"id\":3,\"ok\":true,\"mode\":0,"},
        {"{\"cmd\":\"bloom\",\"id\":4,\"strength\":1.5,\"threshold\":0.25}",
         "{\"id\":4,\"ok\":true,\"strength\":1.500,\"threshold\":0.250,\"passes\":0,\"timed\":0,\"us_mean\":0.0,"
         "\"gen_timed\":0,\"gen_us_mean\":0.0,\"reused\":"},
        {"{\"cmd\":\"bloom\",\"id\":5,\"strength\":3,\"threshold\":0}", "{\"id\":5,\"ok\":true,\"strength\":1.500,\"threshold\":0.250,"},
        {"{\"cmd\":\"bloom\",\"id\":6,\"strength\":\"0.5\"}", "{\"id\":6,\"ok\":true,\"strength\":0.500,\"threshold\":0.250,"},
        {"{\"cmd\":\"bloom\",\"id\":7,\"strength\":0}", "{\"id\":7,\"ok\":true,\"strength\":0.000,"},
        {"{\"cmd\":\"vk_perf\",\"id\":8,\"count\":5}", "{\"id\":8,\"ok\":true,\"vk_perf\":[]}"},
    };
    for (const Case &c : cases) {
        const std::string r = ask(c.line);
        EXPECT_EQ(r.rfind(c.reply_start, 0), 0u) << c.line << " -> " << r;
    }
    EXPECT_EQ(gl_post_aa_get(), 0);
    // "time" switches the bloom GPU timing.
    EXPECT_EQ(gl_bloom_timing(), 0);
    ask("{\"cmd\":\"bloom\",\"time\":1}");
    EXPECT_EQ(gl_bloom_timing(), 1);
    ask("{\"cmd\":\"bloom\",\"time\":-1}");
    EXPECT_EQ(gl_bloom_timing(), 1) << "a negative time leaves the switch";
    ask("{\"cmd\":\"bloom\",\"time\":0}");
    EXPECT_EQ(gl_bloom_timing(), 0);
}

TEST_F(RenderCommands, PostShaderReportsThePresetItWasGiven) {
    // The file does not exist, yet the request is ok and says "loaded":0. The quotes in the path
    // must come back escaped, or the reply would not be valid JSON.
    const std::string r = ask("{\"cmd\":\"post_shader\",\"id\":3,\"path\":\"/no/such/dir/\\\"x\\\".pfx\"}");
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"loaded\":0,\"path\":\"/no/such/dir/\\\"x\\\".pfx\",\"status\":\"", 0), 0u) << r;
}

uint64_t fake_ticks = 0;
uint64_t fake_now() { return fake_ticks; }
// Jumps the fake time straight to the deadline and returns it, so no real time passes and the
// stamps stay exact.
uint64_t fake_sleep(uint64_t deadline, uint64_t, uint64_t) { return fake_ticks = deadline; }

TEST_F(RenderCommands, LatencyFramesCarryTheirStampsInMicroseconds) {
    // At 1000000 ticks per second one tick is one microsecond, so the tick values below appear
    // unchanged in the reply.
    const PresentClock clock{fake_now, 1000000, fake_sleep};
    present_set_clock(&clock);
    // Frame numbers go on from whatever was counted before this test, so the third frame is
    // expected as before + 2.
    const uint64_t before = present_latency_count();
    // Each frame has the same gaps, so the means are exact: 2000 + 1000 from begin to mark 2 gives
    // input_to_swap 3000, and mark 2 to mark 3 gives swap_block 500. The last frame starts at
    // 1000000 + 2 * 16000 = 1032000 and ends at 1035500.
    for (int f = 0; f < 3; ++f) {
        fake_ticks = 1000000 + uint64_t(f) * 16000;
        present_latency_begin();
        fake_ticks += 2000;
        present_latency_mark(1);
        fake_ticks += 1000;
        present_latency_mark(2);
        fake_ticks += 500;
        present_latency_mark(3);
    }
    const std::string r = ask("{\"cmd\":\"latency\",\"id\":4,\"raw\":1,\"count\":2,\"window\":3}");
    // The clock is a local variable whose address was handed over, so it must be taken back before
    // the test returns.
    present_set_clock(nullptr);
    EXPECT_EQ(r.rfind("{\"id\":4,\"ok\":true,\"summary\":{\"backend\":", 0), 0u) << r;
    EXPECT_NE(r.find("\"input_to_swap\":{\"mean_us\":3000.0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"swap_block\":{\"mean_us\":500.0,"), std::string::npos) << r;
    EXPECT_EQ(count_of(r, "{\"f\":"), 2u) << r;
    EXPECT_NE(r.find("{\"f\":" + std::to_string(before + 2) +
                     ",\"input\":1032000.0,\"paced\":1034000.0,\"swap_begin\":1035000.0,\"swap_end\":1035500.0}]}"),
              std::string::npos)
        << r;
    // Without "raw" only the summary.
    EXPECT_EQ(ask("{\"cmd\":\"latency\",\"id\":5}").find("\"frames\":["), std::string::npos);
}

TEST_F(RenderCommands, GpuTimelineListsFramesInTheAskedRange) {
    const uint64_t base = present_gpu_timeline_count();
    for (uint32_t f = 100; f < 110; ++f) {
        // The counter must be set before the pushes: the present event carries no frame number in
        // its arguments, and yet the range requests below select it by frame.
        host_frame_counter = f;
        present_gpu_timeline_push(kTimelineVblank, f, f * 2);
        present_gpu_timeline_push(kTimelinePresent, 0, 1);
    }
    // Two events per frame: the default covers frames 102 to 109 and gives 16, and 105 to 106
    // includes both ends and gives 4. A negative start is accepted and simply lies before the
    // first frame.
    struct Case {
        const char *line;
        size_t events;
        const char *first;
    } cases[] = {
        // Default: the newest frame and the seven before it.
        {"{\"cmd\":\"gpu_timeline\",\"id\":1}", 16, "\"vblank\",102,204]"},
        {"{\"cmd\":\"gpu_timeline\",\"id\":1,\"from\":105,\"to\":106}", 4, "\"vblank\",105,210]"},
        {"{\"cmd\":\"gpu_timeline\",\"id\":1,\"from\":-4,\"to\":100}", 2, "\"vblank\",100,200]"},
    };
    for (const Case &c : cases) {
        const std::string r = ask(c.line);
        EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"total\":" + std::to_string(base + 20), 0), 0u) << r;
        EXPECT_EQ(count_of(r, "\"vblank\"") + count_of(r, "\"present\""), c.events) << c.line;
        EXPECT_NE(r.find(c.first), std::string::npos) << c.line << r;
        EXPECT_NE(r.find("],\"truncated\":false}"), std::string::npos);
    }
    EXPECT_EQ(ask("{\"cmd\":\"gpu_timeline\",\"id\":2,\"from\":10,\"to\":5}"),
              "{\"id\":2,\"ok\":false,\"error\":\"to < from\"}\n");
}

// Only registered, not run: the listing expects 0 calls for both overrides.
int override_fn(CpuContext *) { return 1; }

TEST_F(RenderCommands, FunctionOverridesAreListedWithTheirCredit) {
    EXPECT_EQ(ask("{\"cmd\":\"func_override\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"count\":0,\"overrides\":[]}\n");
    // One guard word is enough for "guarded":1; the second override passes none and reports 0. Its
    // credit of -1 is shown as "self", and addresses are listed in physical form.
    const uint32_t guards[1] = {0x27BDFFE8u};
    ASSERT_GE(cpu_func_override_add("fast_\"copy\"", 0x80012340u, override_fn, guards, 1, 0, 40), 0);
    ASSERT_GE(cpu_func_override_add("wait_vsync", 0x80056780u, override_fn, nullptr, 0, 0, -1), 0);
    EXPECT_EQ(ask("{\"cmd\":\"func_override\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"count\":2,\"overrides\":["
              "{\"id\":\"fast_\\\"copy\\\"\",\"addr\":\"0x00012340\",\"calls\":0,\"guard_misses\":0,\"guarded\":1,\"credit\":40},"
              "{\"id\":\"wait_vsync\",\"addr\":\"0x00056780\",\"calls\":0,\"guard_misses\":0,\"guarded\":0,\"credit\":\"self\"}]}\n");
}

int vr_switch_calls = 0;
// Returns 0 to refuse and 1 to accept, so that switching on fails and switching off succeeds.
int test_vr_enable(int on) {
    ++vr_switch_calls;
    return on ? 0 : 1;
}
const char *test_vr_stage() { return "not_compiled"; }

TEST_F(RenderCommands, VrWithoutARuntimeAcceptsOnlySwitchingOff) {
    // The hooks are process-wide and the fixture does not touch them, so this test clears them
    // again at its end.
    dbg_host_hooks.vr_enable = test_vr_enable;
    dbg_host_hooks.vr_stage = test_vr_stage;
    vr_switch_calls = 0;
    const std::string stats = ask("{\"cmd\":\"openxr_stats\",\"id\":1}");
    EXPECT_EQ(stats.rfind("{\"id\":1,\"ok\":true,\"stage\":\"not_compiled\",\"compiled\":0,\"enabled\":0,", 0), 0u)
        << stats;
    EXPECT_NE(stats.find("\"runtime\":\"off\",\"last_failure\":\"\","), std::string::npos);
    EXPECT_EQ(ask("{\"cmd\":\"openxr_control\",\"id\":2,\"enable\":1}"),
              "{\"id\":2,\"ok\":false,\"error\":\"OpenXR enable refused (not compiled or rendering)\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"openxr_control\",\"id\":3,\"enable\":0}").rfind("{\"id\":3,\"ok\":true,\"stage\":", 0), 0u);
    // The refused request counts as well: both the switch on and the switch off went through the
    // hook.
    EXPECT_EQ(vr_switch_calls, 2);
    const std::string views = ask("{\"cmd\":\"openxr_views\",\"id\":4}");
    EXPECT_EQ(count_of(views, "{\"eye\":"), 2u);
    EXPECT_EQ(count_of(views, "\n"), 1u) << "the pieces make one line";
    EXPECT_NE(ask("{\"cmd\":\"openxr_hands\",\"id\":5}").find("\"pose\":[[{\"active\":0,"), std::string::npos);
    EXPECT_EQ(ask("{\"cmd\":\"openxr_input\",\"id\":6}").rfind("{\"id\":6,\"ok\":true,\"sequence\":0,", 0), 0u);
    dbg_host_hooks.vr_enable = nullptr;
    dbg_host_hooks.vr_stage = nullptr;
}

// Only the start of each reply and one fixed field are compared, as the values behind them depend
// on the machine and the moment.
TEST_F(RenderCommands, SwapTimingAndRenderThreadFragments) {
    const std::string perf = ask("{\"cmd\":\"perf\",\"id\":1,\"window_ms\":0}");
    EXPECT_EQ(perf.rfind("{\"id\":1,\"ok\":true,\"valid\":", 0), 0u) << perf;
    EXPECT_NE(perf.find("\"measurement\":\"host_api_completion\""), std::string::npos) << perf;
    const std::string rt = ask("{\"cmd\":\"render_thread\",\"id\":2}");
    EXPECT_EQ(rt.rfind("{\"id\":2,\"ok\":true,\"active\":", 0), 0u) << rt;
}

}  // namespace
