// Start-up, per-frame and exit steps of the OpenGL renderer.
#include "host/gl_setup.h"

#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_render_thread.h"
#include "gpu/backend/renderer.h"

#include <cstdio>

bool host_gl_render_thread_wanted = false;
int host_gl_frames_in_flight = 2;

namespace {
int bring_up_result = -1;
bool render_thread_tried = false;
} // namespace

int host_gl_bring_up(int scale) {
    if (bring_up_result >= 0)
        return bring_up_result;
    gl_register_backend();
    gl_set_requested_scale(scale);
    // The context renders offscreen; the picture reaches the window through
    // the present, so any display server (or none) will do.
    bring_up_result = gl_context_create(nullptr);
    return bring_up_result;
}

void host_gl_frame_step() {
    if (rb_backend_kind() != RB_KIND_OPENGL)
        return;

    if (host_gl_render_thread_wanted && !render_thread_tried) {
        render_thread_tried = true;
        if (gl_render_thread_start(host_gl_frames_in_flight))
            std::printf("quorvanix: GL render thread started (%d frames in flight)\n", host_gl_frames_in_flight);
        else
            std::printf("quorvanix: GL render thread not started; rendering stays on the main thread\n");
    }
    gl_render_thread_frame();
}

void host_gl_sync_for_present() {
    if (rb_backend_kind() != RB_KIND_OPENGL)
        return;
    gl_sync_cpu();
}

void host_gl_shutdown() {
    if (bring_up_result != 1)
        return;
    gl_shutdown();
    bring_up_result = 0;
}
