// The renderer's side of the render thread: start and stop, the named
// hand-over of the GL context to the main thread, the per-frame step that
// gives it back, and the replay of recorded operations.
#pragma once
#include <cstddef>
#include <cstdint>

// 1 on the render thread.
int gl_render_thread_is_current();
// The render thread runs and operations are recorded (not while the main
// thread holds the context).
int gl_use_render_thread();
int gl_render_thread_active();
int gl_render_thread_allowed();
int gl_render_thread_eligible();
// Starts the render thread (frames in flight clamped to 1..8); 1 when it
// runs (also when it already ran).
int gl_render_thread_start(int frames_in_flight);
void gl_render_thread_stop_restore();
// End of a guest frame: hands a held context back when the thread may run
// again, then ends the frame in the ring.
void gl_render_thread_frame();
// Drains the ring and takes the context for the main thread, naming why.
void gl_render_sync(const char *reason);
void gl_acquire(const char *reason);
// Statistics as JSON members without braces; returns the length written.
int gl_render_thread_stats_json(char *buffer, size_t size);
// The recorded-table copies of the drawing area and scale on the main thread.
void gl_record_seed_copies();
