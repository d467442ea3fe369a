// The render ring and render thread: the main thread writes renderer
// operations as records into one byte ring and a render thread replays them
// in order on the GL context. Operations that need an answer at once drain
// the ring and take the context back (a named hand-over); it returns to the
// render thread at a frame boundary.
//
// The ring knows nothing of what records mean: the renderer supplies the
// replay callback and the context hook.
#pragma once
#include <cstdint>

struct RenderRingRecord {
    uint32_t size; // whole record, header included, multiple of 16
    uint16_t type; // 0 control (frame boundary or wrap filler)
    uint16_t arg;  // type 0: 0x8000 frame boundary, 0 filler
    uint32_t payload_bytes;
    uint32_t seq;
};
static_assert(sizeof(RenderRingRecord) == 16, "ring header is 16 bytes");

struct RenderThreadConfig {
    uint64_t ring_bytes;
    int32_t max_frames;
    void (*on_record)(void *user, const RenderRingRecord *header, const void *payload);
    // take = 1: make the GL context current on the calling thread; take = 0:
    // finish GL work and release it from the calling thread.
    void (*on_context)(void *user, int take);
    void *user;
    // Optional timer on the render thread: called once the deadline passed,
    // returns the next deadline (rb_now_ns clock) or 0 for none.
    uint64_t (*on_timer)(void *user, uint64_t now_ns);
};

struct RenderThreadStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize,
        backpressure_waits, ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns, render_busy_ns,
        render_idle_ns, ring_high_water;
    int32_t max_frames, active, held;
};

struct RenderSyncRecord {
    uint64_t frame;
    uint64_t wait_ns;
    const char *reason;
};

int rb_thread_start(const RenderThreadConfig *cfg);
void rb_thread_stop();
void *rb_ring_alloc(uint16_t type, uint16_t arg, uint32_t payload_bytes);
void rb_ring_publish();
void rb_ring_frame_end();
void rb_thread_acquire_gl(const char *reason);
void rb_thread_release_gl();
int rb_gl_held();
int rb_on_render_thread();
int rb_thread_active();
int rb_frames_pending();
void rb_thread_stats(RenderThreadStats *out);
int rb_thread_sync_history(RenderSyncRecord *out, int max);
uint64_t rb_thread_stall_count();
uint64_t rb_thread_idle_ns();
uint64_t rb_thread_busy_ns();
uint64_t rb_now_ns();
uint64_t rb_timestamp_ns();
void rb_thread_set_deadline(uint64_t ns);
void rb_thread_wake_at(uint64_t ns);
