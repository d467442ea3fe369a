// Contexts and entry points on Mesa's EGL surfaceless platform (llvmpipe).
#include "gl/gl_api.h"
#include "gl/gl_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

struct ContextTest : ::testing::Test {
    GlContext *ctx = nullptr;
    void SetUp() override {
        char err[256];
        ctx = gl_context_open(nullptr, err, sizeof err);
        ASSERT_NE(ctx, nullptr) << err;
        ASSERT_EQ(gl_context_make_current(ctx), 1);
    }
    void TearDown() override {
        gl_window_framebuffer_hook = nullptr;
        gl_context_close(ctx);
    }
};

TEST_F(ContextTest, SurfacelessContextIsCoreProfile33OrLater) {
    EXPECT_EQ(gl_context_kind(ctx), GL_CONTEXT_EGL_SURFACELESS);
    GLint major = 0, minor = 0, mask = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_TRUE(major > 3 || (major == 3 && minor >= 3)) << major << "." << minor;
    EXPECT_NE(mask & GL_CONTEXT_CORE_PROFILE_BIT, 0);
    EXPECT_EQ(gl_context_set_swap_interval(ctx, -1), 1);
}

TEST_F(ContextTest, EveryRequiredEntryResolvesByName) {
    ASSERT_EQ(gl_load_entry_points(), 1);
    EXPECT_STREQ(gl_missing_entry_points(), "");
    EXPECT_NE(gl_fn.glBlitFramebuffer, nullptr);
    EXPECT_NE(gl_fn.glCreateShader, nullptr);
    EXPECT_NE(gl_fn.glFenceSync, nullptr);
    // The entries work: a framebuffer made through the table is complete.
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_fn.glGenFramebuffers(1, &fbo);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    EXPECT_EQ(gl_fn.glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_fn.glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

void *(*real_lookup)(const char *) = nullptr;
const char *hidden_name = nullptr;
void *hiding_lookup(const char *name) {
    if (hidden_name && std::strcmp(name, hidden_name) == 0)
        return nullptr;
    return real_lookup(name);
}

TEST_F(ContextTest, MissingRequiredEntryFailsAndIsNamedOptionalDoesNot) {
    real_lookup = gl_proc_lookup;
    gl_proc_lookup = hiding_lookup;
    hidden_name = "glBlitFramebuffer";
    EXPECT_EQ(gl_load_entry_points(), 0);
    EXPECT_NE(std::string(gl_missing_entry_points()).find("glBlitFramebuffer"), std::string::npos);
    hidden_name = "glQueryCounter";
    EXPECT_EQ(gl_load_entry_points(), 1);
    EXPECT_EQ(gl_fn.glQueryCounter, nullptr);
    gl_proc_lookup = real_lookup;
    EXPECT_EQ(gl_load_entry_points(), 1);
}

GLuint routed_target = 0;
GLuint route_hook() { return routed_target; }

TEST_F(ContextTest, WindowBindingIsRoutedThroughTheHookAfterRepeatedResolution) {
    ASSERT_EQ(gl_load_entry_points(), 1);
    ASSERT_EQ(gl_load_entry_points(), 1); // the wrapper must not wrap itself
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_fn.glGenFramebuffers(1, &fbo);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    GLint bound = -1;
    routed_target = fbo;
    gl_window_framebuffer_hook = route_hook;
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), fbo);
    routed_target = 0; // hook answering 0: the real default framebuffer
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    gl_window_framebuffer_hook = nullptr;
    gl_fn.glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

TEST_F(ContextTest, SharedContextSeesObjectsOnAnotherThread) {
    ASSERT_EQ(gl_load_entry_points(), 1);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const uint32_t pixel = 0xFF336699u;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    glFinish();
    char err[256];
    GlContext *shared = gl_context_open_shared(ctx, err, sizeof err);
    ASSERT_NE(shared, nullptr) << err;
    uint32_t seen = 0;
    int made_current = 0;
    std::thread t([&] {
        made_current = gl_context_make_current(shared);
        if (!made_current)
            return;
        GLuint fbo = 0;
        gl_fn.glGenFramebuffers(1, &fbo);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &seen);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl_fn.glDeleteFramebuffers(1, &fbo);
        gl_context_release_current(shared);
    });
    t.join();
    EXPECT_EQ(made_current, 1);
    EXPECT_EQ(seen, pixel);
    gl_context_close(shared);
    glDeleteTextures(1, &tex);
}

TEST(ContextHandOver, OneContextMovesBetweenThreads) {
    char err[256];
    GlContext *ctx = gl_context_open(nullptr, err, sizeof err);
    ASSERT_NE(ctx, nullptr) << err;
    ASSERT_EQ(gl_context_make_current(ctx), 1);
    ASSERT_EQ(gl_load_entry_points(), 1);
    glClearColor(1, 0, 0, 1);
    gl_context_release_current(ctx);
    const char *version = nullptr;
    std::thread t([&] {
        if (gl_context_make_current(ctx)) {
            version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
            gl_context_release_current(ctx);
        }
    });
    t.join();
    EXPECT_NE(version, nullptr);
    ASSERT_EQ(gl_context_make_current(ctx), 1);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 1.0f); // state survived the trip
    gl_context_close(ctx);
}

} // namespace
