// The GL side of the present thread: off-screen slots the rendering thread
// draws each finished frame into (binding framebuffer 0 selects the
// current slot while the thread runs), the fenced hand-off at the end of a
// frame, and the present thread's callbacks, which copy a slot to the
// window on a second context sharing objects with the main one and swap.
#pragma once
#include <cstddef>
#include "gl/gl_api.h"

struct GlContext;

// Starts the present thread on `context` (the renderer's, current on the
// caller) with `slots` (clamped to 2..4). 1 on success; otherwise swaps
// stay on the rendering thread and one line says why.
int gl_present_thread_start(GlContext *context, int slots);
void gl_present_thread_stop();
int gl_present_thread_active();
// The present thread's member of the render-thread statistics text: its
// active flag and the slot service's counters (0 when it does not fit).
int gl_present_thread_stats_json(char *buffer, size_t size);
// The current slot's framebuffer, made or resized to the window size; 0
// when the thread does not run.
GLuint gl_present_slot_target();
// End of a frame while the thread runs: fence, submit, wait (on the GPU)
// for the slot handed back.
void gl_present_thread_handoff();
// Applied by the present thread before its next copy.
void gl_present_thread_set_swap_interval(int interval);

// Replaces the copy to the window and the swap (headless runs and tests):
// called on the present thread with the slot's framebuffer and size.
extern void (*gl_present_thread_output_hook)(GLuint slot_framebuffer, int w, int h);
