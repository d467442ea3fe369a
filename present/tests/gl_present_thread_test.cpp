// The present thread on llvmpipe: frames drawn into framebuffer 0 land in
// the current slot, reach the present thread's context through the fenced
// hand-off and come out in order, with 2 to 4 slots, across stop and start.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_context.h"
#include "gl/gl_render_thread.h"
#include "present/gl_compose.h"
#include "present/gl_present_thread.h"
#include "present/present_thread.h"

namespace {

std::mutex g_lock;
std::vector<int> g_seen;
int g_out_w = 0, g_out_h = 0;

// On the present thread: read the slot's centre pixel instead of showing it.
void capture(GLuint slot_fbo, int w, int h) {
    uint8_t px[4] = {};
    gl_bind_framebuffer_driver(GL_READ_FRAMEBUFFER, slot_fbo);
    glReadPixels(w / 2, h / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    std::lock_guard<std::mutex> l(g_lock);
    g_seen.push_back(px[0]);
    g_out_w = w;
    g_out_h = h;
}

int g_w = 64, g_h = 48;
void window_size(int *w, int *h) {
    *w = g_w;
    *h = g_h;
}

class GlPresentThread : public ::testing::TestWithParam<int> {
protected:
    GlContext *ctx = nullptr;
    void SetUp() override {
        char err[256];
        ctx = gl_context_open(nullptr, err, sizeof err);
        ASSERT_NE(ctx, nullptr) << err;
        ASSERT_EQ(gl_context_make_current(ctx), 1);
        ASSERT_EQ(gl_load_entry_points(), 1);
        gl_present_set_window_size_source(window_size);
        gl_present_thread_output_hook = capture;
        g_seen.clear();
        g_w = 64;
        g_h = 48;
    }
    void TearDown() override {
        gl_present_thread_stop();
        gl_present_thread_output_hook = nullptr;
        gl_present_set_window_size_source(nullptr);
        gl_context_close(ctx);
    }
    // Frame i is a clear of the window to red value i.
    void frames(int first, int count) {
        for (int i = first; i < first + count; i++) {
            gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            GLint bound = 0;
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
            ASSERT_NE(bound, 0) << "framebuffer 0 selects the current slot";
            glClearColor(float(i) / 255.0f, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            gl_present_finish();
        }
    }
};

TEST_P(GlPresentThread, FramesComeOutInOrderAcrossStopAndStart) {
    const int slots = GetParam();
    ASSERT_EQ(gl_present_thread_start(ctx, slots), 1);
    EXPECT_EQ(gl_present_thread_active(), 1);
    frames(0, 40);
    gl_present_thread_stop();
    EXPECT_EQ(gl_present_thread_active(), 0);
    ASSERT_EQ(gl_present_thread_start(ctx, slots), 1);
    frames(40, 40);
    // The window grows: slots are made again at the new size.
    g_w = 80;
    g_h = 60;
    frames(80, 20);
    // The render thread's statistics carry the present thread's: the 60
    // frames submitted since the restart, on this many slots.
    gl_set_present_thread_stats_source(gl_present_thread_stats_json);
    char json[4096];
    ASSERT_GT(gl_render_thread_stats_json(json, sizeof json), 0);
    const std::string text = json;
    const std::string want = "\"present_thread\":{\"active\":1,\"slots\":" + std::to_string(slots) +
                             ",\"submits\":60,\"presents\":";
    EXPECT_NE(text.find(want), std::string::npos) << text;
    EXPECT_NE(text.find("\"swap_ms_avg\":"), std::string::npos) << text;
    gl_present_thread_stop();
    ASSERT_GT(gl_present_thread_stats_json(json, sizeof json), 0);
    EXPECT_EQ(std::string(json).rfind("\"present_thread\":{\"active\":0,\"slots\":0,\"submits\":0,", 0), 0u)
        << json;
    gl_set_present_thread_stats_source(nullptr);
    ASSERT_EQ(g_seen.size(), 100u);
    for (int i = 0; i < 100; i++) ASSERT_EQ(g_seen[size_t(i)], i) << "frame " << i;
    EXPECT_EQ(g_out_w, 80);
    EXPECT_EQ(g_out_h, 60);
    // Stopped: binding framebuffer 0 is the real default again.
    EXPECT_EQ(gl_present_slot_target(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Slots, GlPresentThread, ::testing::Values(2, 3, 4));

}  // namespace
