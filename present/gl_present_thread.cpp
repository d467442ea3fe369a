#include "present/gl_present_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "present/gl_compose.h"
#include "present/present_thread.h"
#include "present/telemetry.h"

void (*gl_present_thread_output_hook)(GLuint, int, int) = nullptr;

namespace {

struct ProducerSlot {
    GLuint tex = 0, ds = 0, fbo = 0;
    int w = 0, h = 0;
    std::atomic<unsigned> generation{0};
};
struct PresenterSlot {
    GLuint fbo = 0;
    unsigned generation = 0;
};

struct ThreadState {
    bool active = false;
    GlContext *main = nullptr;
    GlContext *shared = nullptr;
    ProducerSlot slot[4];
    PresenterSlot pres[4];
    std::atomic<int> slot_w[4], slot_h[4];
    std::atomic<int> wanted_interval{1};
    std::atomic<unsigned> interval_changes{0};
    unsigned applied_changes = 0;
    int applied_interval = -1;
    GLenum format = GL_RGBA8;
};
ThreadState pth;

GLuint window_hook() { return gl_present_slot_target(); }

bool gl_present_thread_make_current(void *, int flag) {
    if (flag == 1) {
        pth.applied_interval = -1;
        pth.applied_changes = pth.interval_changes.load() - 1;  // apply the wanted interval at the first present
        return gl_context_make_current(pth.shared) == 1;
    }
    for (PresenterSlot &p : pth.pres) {
        if (p.fbo) gl_fn.glDeleteFramebuffers(1, &p.fbo);
        p = PresenterSlot{};
    }
    glFinish();
    gl_context_release_current(pth.shared);
    return true;
}

void *gl_present_thread_present_slot(void *, int slot, void *fence) {
    unsigned changes = pth.interval_changes.load();
    if (changes != pth.applied_changes) {
        int want = pth.wanted_interval.load();
        // A driver that refuses adaptive vsync (negative) gets plain vsync.
        if (!gl_context_set_swap_interval(pth.shared, want) && want < 0) {
            want = 1;
            gl_context_set_swap_interval(pth.shared, want);
        }
        pth.applied_interval = want;
        pth.applied_changes = changes;
    }
    if (fence) {
        gl_fn.glWaitSync(GLsync(fence), 0, GL_TIMEOUT_IGNORED);
        gl_fn.glDeleteSync(GLsync(fence));
    }
    PresenterSlot &p = pth.pres[slot];
    unsigned gen = pth.slot[slot].generation.load();
    if (!p.fbo) gl_fn.glGenFramebuffers(1, &p.fbo);
    if (p.generation != gen) {
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, p.fbo);
        gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pth.slot[slot].tex, 0);
        p.generation = gen;
    }
    int sw = pth.slot_w[slot].load(), sh = pth.slot_h[slot].load();
    glDisable(GL_SCISSOR_TEST);
    if (gl_present_thread_output_hook) {
        gl_present_thread_output_hook(p.fbo, sw, sh);
    } else {
        int ww = sw, wh = sh;
        gl_present_window_size(&ww, &wh);
        gl_bind_framebuffer_driver(GL_READ_FRAMEBUFFER, p.fbo);
        gl_bind_framebuffer_driver(GL_DRAW_FRAMEBUFFER, 0);
        if (ww == sw && wh == sh) {
            gl_fn.glBlitFramebuffer(0, 0, sw, sh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        } else {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            gl_fn.glBlitFramebuffer(0, 0, sw, sh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
    }
    GLsync done = gl_fn.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!gl_present_thread_output_hook) {
        gl_context_swap(pth.shared);
        present_timing_mark(true);
    } else {
        glFlush();
    }
    return done;
}

void gl_present_thread_release_fence(void *, void *fence) {
    if (fence) gl_fn.glDeleteSync(GLsync(fence));
}

void delete_producer_slots() {
    for (ProducerSlot &p : pth.slot) {
        if (p.fbo) gl_fn.glDeleteFramebuffers(1, &p.fbo);
        if (p.ds) gl_fn.glDeleteRenderbuffers(1, &p.ds);
        if (p.tex) glDeleteTextures(1, &p.tex);
        p.fbo = p.ds = p.tex = 0;
        p.w = p.h = 0;
    }
}

}  // namespace

int gl_present_thread_active() { return pth.active ? 1 : 0; }

void gl_present_thread_set_swap_interval(int interval) {
    pth.wanted_interval.store(interval);
    pth.interval_changes.fetch_add(1);
}

int gl_present_thread_start(GlContext *context, int slots) {
    if (pth.active || !context) return 0;
    if (!gl_fn.glFenceSync || !gl_fn.glWaitSync || !gl_fn.glDeleteSync) {
        printf("quorvanix: present thread: no sync objects; swaps stay on the render thread\n");
        return 0;
    }
    pth.format = GL_RGBA8;
    if (gl_context_window(context)) {
        GLint alpha = 8;
        gl_bind_framebuffer_driver(GL_FRAMEBUFFER, 0);
        glGetIntegerv(GL_ALPHA_BITS, &alpha);
        if (glGetError() != GL_NO_ERROR) alpha = 8;
        pth.format = alpha <= 0 ? GL_RGB8 : GL_RGBA8;
    }
    char err[256];
    pth.shared = gl_context_open_shared(context, err, sizeof err);
    if (!pth.shared) {
        printf("quorvanix: present thread: shared context failed (%s); swaps stay on the render thread\n", err);
        gl_context_make_current(context);
        return 0;
    }
    pth.main = context;
    // The thread starts with the renderer's interval; later changes come
    // through gl_present_thread_set_swap_interval.
    pth.wanted_interval.store(gl_swap_interval_get());
    gl_context_make_current(context);
    for (PresenterSlot &p : pth.pres) p = PresenterSlot{};
    delete_producer_slots();
    PresentThreadConfig cfg{present_thread_clamp_slots(slots), gl_present_thread_make_current, gl_present_thread_present_slot, gl_present_thread_release_fence, nullptr};
    if (!rb_present_thread_start(cfg)) {
        printf("quorvanix: present thread: start failed; swaps stay on the render thread\n");
        gl_context_close(pth.shared);
        pth.shared = nullptr;
        gl_context_make_current(context);
        return 0;
    }
    pth.active = true;
    gl_note_present_thread_running(1);
    gl_window_framebuffer_hook = window_hook;
    printf("quorvanix: present thread on (%d slots)\n", cfg.slots);
    fflush(stdout);
    return 1;
}

GLuint gl_present_slot_target() {
    int slot = rb_present_thread_current_slot();
    if (slot < 0) return 0;
    int w = 1, h = 1;
    gl_present_window_size(&w, &h);
    w = std::max(w, 1);
    h = std::max(h, 1);
    ProducerSlot &p = pth.slot[slot];
    if (p.fbo && p.w == w && p.h == h) return p.fbo;
    GLint tex_binding = 0, rb_binding = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex_binding);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb_binding);
    if (p.fbo) gl_fn.glDeleteFramebuffers(1, &p.fbo);
    if (p.ds) gl_fn.glDeleteRenderbuffers(1, &p.ds);
    if (p.tex) glDeleteTextures(1, &p.tex);
    glGenTextures(1, &p.tex);
    glBindTexture(GL_TEXTURE_2D, p.tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(pth.format), w, h, 0, pth.format == GL_RGB8 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_fn.glGenRenderbuffers(1, &p.ds);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, p.ds);
    gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl_fn.glGenFramebuffers(1, &p.fbo);
    GLint draw_binding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_binding);
    gl_bind_framebuffer_driver(GL_FRAMEBUFFER, p.fbo);
    gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.tex, 0);
    gl_fn.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, p.ds);
    if (gl_fn.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        printf("quorvanix: present thread: slot FBO incomplete\n");
    gl_bind_framebuffer_driver(GL_FRAMEBUFFER, GLuint(draw_binding));
    glBindTexture(GL_TEXTURE_2D, GLuint(tex_binding));
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb_binding));
    p.generation.fetch_add(1);
    p.w = w;
    p.h = h;
    pth.slot_w[slot].store(w);
    pth.slot_h[slot].store(h);
    return p.fbo;
}

void gl_present_thread_handoff() {
    if (!pth.active) return;
    gl_present_slot_target();
    GLsync fence = gl_fn.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    void *back = nullptr;
    rb_present_thread_submit(fence, &back, nullptr);
    if (back) {
        gl_fn.glWaitSync(GLsync(back), 0, GL_TIMEOUT_IGNORED);
        gl_fn.glDeleteSync(GLsync(back));
    }
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    for (const ProducerSlot &p : pth.slot) {
        if (!p.fbo) continue;
        if (GLuint(draw) == p.fbo) gl_bind_framebuffer_driver(GL_DRAW_FRAMEBUFFER, 0);
        if (GLuint(read) == p.fbo) gl_bind_framebuffer_driver(GL_READ_FRAMEBUFFER, 0);
    }
}

void gl_present_thread_stop() {
    if (!pth.active) return;
    glFlush();
    rb_present_thread_stop();
    pth.active = false;
    gl_note_present_thread_running(0);
    if (gl_window_framebuffer_hook == window_hook) gl_window_framebuffer_hook = nullptr;
    delete_producer_slots();
    gl_context_close(pth.shared);
    pth.shared = nullptr;
    gl_context_make_current(pth.main);
    gl_bind_framebuffer_driver(GL_FRAMEBUFFER, 0);
}

int gl_present_thread_stats_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    PresentThreadStats st{};
    rb_present_thread_stats(&st);
    const double avg = st.presents ? double(st.present_ns_total) / double(st.presents) / 1e6 : 0.0;
    const int n = std::snprintf(buffer, size,
                                "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                                "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                                "\"queued_high\":%d}",
                                gl_present_thread_active(), st.slots, (unsigned long long)st.submits,
                                (unsigned long long)st.presents, (unsigned long long)st.waits,
                                double(st.wait_ns) / 1e6, avg, double(st.present_ns_max) / 1e6, st.queued_high);
    return n > 0 && size_t(n) < size ? n : 0;
}
