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
// The same question without the widescreen state record that a recording
// caller sends first: for readers and setters that record nothing.
int gl_render_thread_records();
// Records of the widescreen layer's state sent to the render thread.
uint64_t gl_wide_state_records();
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
// The step every named renderer operation begins with, in one place: the
// sync step with the operation's name, then, for an operation that changes
// how primitives are drawn (a flush site other than 0) and while the
// pipeline is up, both primitive batches flushed under that site and the
// deferred high-resolution-window draws replayed, so nothing already queued
// is drawn with the new setting.
void gl_named_op(const char *reason, int flush_site = 0);
// Its flush part alone, for an operation that first decides whether
// anything changes.
void gl_named_op_flush(int flush_site);
// The executor of a recorded HD texture report (record type 40): the report
// made on the render thread by its kind (see rb_hdtex_report_now).
void gl_hd_upload(int kind, int a, int b, int c, int d, int e, int f);
// HD texture reports the recording table sent through the ring so far.
uint64_t gl_hd_reports_recorded();
// The present thread's part of the statistics text ("present_thread":{...}),
// written by presentation, which owns that thread; none installed leaves the
// member out.
void gl_set_present_thread_stats_source(int (*source)(char *buffer, size_t size));
void gl_acquire(const char *reason);
// Statistics as JSON members without braces; returns the length written.
int gl_render_thread_stats_json(char *buffer, size_t size);
// The recorded-table copies of the drawing area and scale on the main thread.
void gl_record_seed_copies();
// A scale step was posted to the render thread: the recorded scale follows.
void gl_record_note_scale(int scale);

// ---- presents carried by the ring ------------------------------------------
// A present of the display area (type 31) or of a native-wide surface
// (type 32) travels as a record with the on-screen overlay images of the
// moment copied into it, so the render thread composes and swaps while the
// main thread runs on. Slot 0 is the text overlay, 1 the volume overlay,
// 2 a third overlay placed by `slot2_fraction`, 3 the menu.
struct GlRecordedPresent {
    int osd_changed;
    uint32_t mask; // bit n: slot n carries an image
    int width[4], height[4];
    float slot2_fraction;
    const uint32_t *pixels[4]; // 0xAARRGGBB rows top-down, inside the record
    uint32_t args[8];
    int argc;
    int stale; // the render thread is two frames behind: the present may be dropped
};
enum { GL_RECORD_PRESENT = 31, GL_RECORD_PRESENT_WIDE = 32, GL_RECORD_DYNRES_STEP = 36, GL_RECORD_FRAME_TICK = 37 };

// Where a recorded present gets its overlays (main thread, at recording).
struct GlPresentSources {
    // 1 with an image for the slot, 0 without.
    int (*image)(int slot, const uint32_t **pixels, int *width, int *height) = nullptr;
    int (*osd_dirty)() = nullptr;
    void (*osd_clear_dirty)() = nullptr;
};
void gl_set_present_sources(const GlPresentSources &sources);
// The render-thread side of a recorded present: answers 1 when it presented,
// 0 when it dropped a stale present.
void gl_set_present_executor(int (*fn)(int type, const GlRecordedPresent &present));
// The temporal-blend suspend switch as a record while the render thread
// records (1 when queued; its replay calls `apply`), else 0: the caller
// applies it at once.
int gl_record_interpolation_suspend(int on, void (*apply)(int on));
// Records a present (main thread); 1 when recorded, 0 when the record does
// not fit or no thread runs (the caller then presents directly).
int gl_record_present(int type, int argc, const uint32_t *args);
// Presents recorded so far, and those dropped because the thread was behind.
uint64_t gl_render_thread_presents();
uint64_t gl_render_thread_presents_stale();
