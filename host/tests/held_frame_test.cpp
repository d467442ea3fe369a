// The held frame of the host's modal loops on the real OpenGL renderer (EGL
// surfaceless; a framebuffer stands in for the window): while the guest is
// held, the last picture is shown again with the overlays on top, temporal
// interpolation rests, and with nothing held a black frame is shown rather
// than whatever the window last had.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl/gl_render_thread.h"
#include "gl/tests/gl_fixture.h"
#include "host/frame_hook.h"
#include "host/gl_setup.h"
#include "host/mod_session.h"
#include "host/window.h"
#include "present/gl_compose.h"
#include "present/gl_entry.h"
#include "present/gl_window.h"
#include "present/pacing.h"
#include "present/tests/gl_fixture.h"

namespace {

constexpr int kW = 640, kH = 480;

// The host's status text (an 8x4 white block at the window's 8-pixel
// margin), shown while `on` is set.
struct Overlay {
    static inline int on = 0;
    static inline uint32_t px[8 * 4];
    static int image(const uint32_t **out, int *w, int *h) {
        if (!on) return 0;
        for (uint32_t &p : px) p = 0xFFFFFFFFu;
        *out = px;
        *w = 8;
        *h = 4;
        return 1;
    }
    static int dirty() { return on; }
};

class HeldFrame : public ::testing::Test {
protected:
    GLuint win_tex = 0;
    void SetUp() override {
        if (!gl_test_context()) GTEST_SKIP() << "no OpenGL 3.3 context";
        rb_select_backend(RB_KIND_OPENGL);
        gl_set_internal_scale_live(1);
        gl_test_reset_gpu();
        win_tex = make_test_window(kW, kH);
        ASSERT_NE(win_tex, 0u) << "the test window's framebuffer is incomplete";
        gl_window_framebuffer_hook = window_hook;
        gl_present_set_window_size_source(fixture_window_size);
        gl_set_display_aspect(4, 3);
        ASSERT_EQ(gl_present_init(), 1);
        Overlay::on = 0;
        PresentGlWindowHooks hooks;
        hooks.text = Overlay::image;
        hooks.osd_dirty = Overlay::dirty;
        present_gl_window_set_hooks(hooks);
        present_gl_window_attach(1);
        gl_blend_set_suspended(0);
    }
    void TearDown() override {
        if (!gl_renderer_state.context) return;
        if (gl_render_thread_active()) gl_render_thread_stop_restore();
        gl_blend_set_suspended(0);
        present_gl_window_attach(0);
        present_gl_window_set_hooks(PresentGlWindowHooks{});
        gl_window_framebuffer_hook = nullptr;
        gl_present_set_window_size_source(nullptr);
        drop_test_window(&win_tex);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
    static Picture window() { return read_test_window(); }
    static void paint_window(float r, float g, float b) {
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g_window_fbo);
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

uint32_t rgb_at(const Picture &p, int x, int y) {
    const uint8_t *c = p.at(x, y);
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

size_t differing(const Picture &a, const Picture &b) {
    size_t n = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); i++) n += a.rgb[i] != b.rgb[i];
    return n;
}

void scene(uint16_t background, uint16_t shape) {
    rb_fill(0, 0, 320, 240, background);
    rb_draw_flat_triangle(20, 20, 200, 40, 60, 200, shape);
}

// The guest drew a new picture into VRAM but is held before presenting it:
// the window keeps showing the last presented picture, with the modal
// overlay over it, and blending is suspended while held.
TEST_F(HeldFrame, ModalLoopShowsTheLastPresentedPictureWithTheOverlay) {
    scene(0x0C63, 0x7C1F);
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
    const Picture shown = window();
    EXPECT_EQ(rgb_at(shown, 2 * 60, 2 * 100), 0xFF00FFu);

    scene(0x001F, 0x03E0);  // the next frame, not presented
    paint_window(0, 0, 1);  // and the window forgets what it showed
    host_present_held_frame();
    Picture held = window();
    EXPECT_EQ(differing(held, shown), 0u) << "the held frame is the last presented one";
    EXPECT_EQ(gl_blend_settings().suspended, 1);

    // A toast appears while held: drawn over the held frame, which stays
    // as it was under it, pass after pass.
    Overlay::on = 1;
    for (int pass = 0; pass < 3; pass++) host_present_held_frame();
    held = window();
    save_png(gl_test_picture("held_frame_with_overlay.png"), held);
    // The text layer at the left margin, from row 51 of the 480.
    EXPECT_EQ(rgb_at(held, 8, 51), 0xFFFFFFu) << "the overlay";
    EXPECT_EQ(rgb_at(held, 15, 54), 0xFFFFFFu);
    EXPECT_EQ(rgb_at(held, 2 * 60, 2 * 100), 0xFF00FFu) << "the held picture";
    EXPECT_EQ(rgb_at(held, 600, 20), 0x181818u);
    size_t changed = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) changed += rgb_at(held, x, y) != rgb_at(shown, x, y);
    EXPECT_EQ(changed, size_t(8 * 4)) << "only the overlay's pixels differ";
    Overlay::on = 0;

    // Allowed again, blending takes the next real frame.
    gl_set_interpolation_suspended(0);
    EXPECT_EQ(gl_blend_settings().suspended, 0);
}

// A state load dropped what was held: the held present shows black, not
// the window's stale contents.
TEST_F(HeldFrame, NothingHeldShowsBlack) {
    scene(0x0C63, 0x7C1F);
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
    gl_present_drop_held();
    paint_window(0, 0, 1);
    host_present_held_frame();
    const Picture p = window();
    EXPECT_EQ(rgb_at(p, 2 * 60, 2 * 100), 0u);
    EXPECT_EQ(rgb_at(p, 5, 5), 0u);
}

// While the render thread records, the suspend switch is queued among the
// records and takes effect when the render thread replays it; the held
// present itself takes the context back first.
TEST_F(HeldFrame, SuspendSwitchFollowsTheRenderRing) {
    scene(0x0C63, 0x7C1F);
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 1), 1);
    const Picture shown = window();
    ASSERT_EQ(gl_render_thread_start(2), 1);
    gl_set_interpolation_suspended(1);
    gl_render_sync("test");
    EXPECT_EQ(gl_blend_settings().suspended, 1);
    gl_render_thread_frame();
    gl_set_interpolation_suspended(0);
    gl_render_sync("test");
    EXPECT_EQ(gl_blend_settings().suspended, 0);
    gl_render_thread_frame();

    scene(0x001F, 0x03E0);
    host_present_held_frame();
    EXPECT_EQ(gl_blend_settings().suspended, 1);
    gl_render_thread_stop_restore();
    gl_context_make_current(gl_renderer_state.context);
    EXPECT_EQ(differing(window(), shown), 0u);
}

// A mod's adaptive aspect follows the window on the OpenGL present too: a
// 16:9 window turns a picture shown at the display aspect (no 4:3 framing)
// 16:9, letterboxed in the 4:3 test framebuffer, and back at 4:3 it fills
// the frame again.
TEST_F(HeldFrame, AdaptiveAspectFollowsTheWindowOnTheOpenGlPresent) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *w = SDL_CreateWindow("aspect", 0, 0, 1280, 720, SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    SDL_Window *const saved_window = host_window;
    const HostDisplayAspect saved_mod = host_display_aspect;
    const HostAspectState saved_aspect = host_aspect;
    host_window = w;
    host_display_aspect.adaptive = true;
    host_display_aspect.limit_w = host_display_aspect.limit_h = 0;  // fit the window
    host_aspect = HostAspectState{};

    host_window_aspect_refresh();
    int num = 0, den = 0;
    gl_present_display_aspect(&num, &den);
    EXPECT_EQ(num, 16);
    EXPECT_EQ(den, 9);
    EXPECT_EQ(host_aspect.display_w, 16);
    EXPECT_EQ(host_aspect.display_h, 9);
    scene(0x0C63, 0x7C1F);
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 0), 1);
    Picture p = window();
    save_png(gl_test_picture("adaptive_aspect_16_9.png"), p);
    // 640 x 360 of picture, 60 black rows above and below.
    EXPECT_EQ(rgb_at(p, 320, 20), 0u) << "letterbox";
    EXPECT_EQ(rgb_at(p, 320, 460), 0u) << "letterbox";
    EXPECT_EQ(rgb_at(p, 600, 80), 0x181818u) << "the picture's background";

    SDL_SetWindowSize(w, 1600, 1200);
    host_window_aspect_refresh();
    gl_present_display_aspect(&num, &den);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 3);
    ASSERT_EQ(gl_present_display(0, 0, 320, 240, 0, 0), 1);
    p = window();
    EXPECT_EQ(rgb_at(p, 600, 20), 0x181818u) << "4:3 fills the frame";

    host_window = saved_window;
    host_display_aspect = saved_mod;
    host_aspect = saved_aspect;
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    gl_set_display_aspect(4, 3);
}

// A state load puts the loaded CPU copy of VRAM on the scaled surface: a
// copy changed behind the surface is drawn from once the load's host reset
// has run, not before.
TEST_F(HeldFrame, AStateLoadRestagesTheSurfaceFromTheCpuCopy) {
    GlRendererState &g = gl_renderer_state;
    ASSERT_NE(gl_vram_shadow, nullptr);
    scene(0x7C00, 0x03FF);  // blue background, yellow triangle
    gl_flush_batches(0);
    auto surface_red = [&](int x, int y) {
        uint8_t px[4] = {};
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.scaled_fbo);
        glReadPixels(x * g.surface_scale, y * g.surface_scale, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return int(px[0]);
    };
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) gl_vram_shadow[size_t(y) * 1024 + size_t(x)] = 0x001F;  // red
    EXPECT_LT(surface_red(5, 5), 64) << "the surface had not seen the loaded copy yet";
    host_frame_after_load_reset();
    EXPECT_GT(surface_red(5, 5), 200);
    EXPECT_GT(surface_red(100, 100), 200) << "inside the old triangle too";
}

// The pacing record follows the renderer as it runs: the OpenGL window
// presents, the render thread starts and stops; with OpenGL asked for and an
// NVIDIA driver, vsync is then not trusted to pace while the render thread
// runs (the desktop compositor composes), and the cadence line says so.
TEST_F(HeldFrame, ThePacingRecordFollowsTheRendererForTheVsyncTrust) {
    const PresentPacing saved = present_pacing;
    const int saved_vendor = gl_renderer_state.vendor_nvidia;
    present_pacing.renderer_opengl_requested = 1;
    present_pacing.fullscreen_mode = 0;
    present_pacing.vsync_mode = 1;
    present_pacing.pacing_period_ms = 1000.0 / 59.94;
    present_pacing.panel_hz = 0;
    gl_renderer_state.vendor_nvidia = 1;
    host_pacing_note_renderer();
    EXPECT_EQ(present_pacing.gl_presents, 1);
    EXPECT_EQ(present_pacing.render_thread, 0);
    EXPECT_EQ(present_driver_vsync_distrusted(), 0) << "no render thread: vsync is trusted";
    ASSERT_EQ(gl_render_thread_start(2), 1);
    host_pacing_note_renderer();
    EXPECT_EQ(present_pacing.render_thread, 1);
    EXPECT_EQ(present_driver_vsync_distrusted(), 1);
    EXPECT_NE(present_cadence_line().find("driver vsync off (Windows GL, NVIDIA render thread: DWM composes)"),
              std::string::npos)
        << present_cadence_line();
    gl_renderer_state.vendor_nvidia = 0;
    EXPECT_EQ(present_driver_vsync_distrusted(), 0) << "another vendor";
    gl_renderer_state.vendor_nvidia = 1;
    gl_render_thread_stop_restore();
    gl_context_make_current(gl_renderer_state.context);
    host_pacing_note_renderer();
    EXPECT_EQ(present_pacing.render_thread, 0);
    EXPECT_EQ(present_driver_vsync_distrusted(), 0);
    gl_renderer_state.vendor_nvidia = saved_vendor;
    present_pacing = saved;
}

}  // namespace
