// The present thread's slot service: the rendering thread draws each
// finished frame into one of 2 to 4 off-screen slots, fences it and queues
// it; the present thread (with its own GL context) waits for the fence,
// copies the slot to the window and swaps. This is the GL-free part: slot
// states, the queue, the thread and its statistics. Fences are opaque
// handles owned by the callbacks.
#pragma once
#include <cstdint>

struct PresentThreadConfig {
    int slots;  // 2..4
    // Start 1 on the new thread before the first presentation (true when
    // ready), 0 when the thread ends. Required.
    bool (*on_init)(void *user, int start);
    // Shows `slot` after waiting for `fence`; returns the fence that
    // protects the slot until the producer writes it again. Required.
    void *(*on_present)(void *user, int slot, void *fence);
    // Frees a fence nobody will wait for. Optional: without it such a fence
    // is dropped.
    void (*on_release)(void *user, void *fence);
    void *user;
};

struct PresentThreadStats {
    uint64_t submits, presents, waits, wait_ns, present_ns_total, present_ns_max;
    int32_t slots, queued_high;
};

// Slot states.
enum PresentSlotState : int { kSlotFree = 0, kSlotWriting = 1, kSlotQueued = 2, kSlotPresenting = 3 };

// Starts the thread; 0 when running already, on_init or on_present is
// missing, the count is outside 2..4, the thread cannot be created or
// on_init failed on the new thread.
int rb_present_thread_start(const PresentThreadConfig &config);
// Presents what is still queued, releases every stored fence, ends with
// make-current 0 and joins. Nothing when not running.
void rb_present_thread_stop();
// The slot being written, -1 when the thread does not run.
int rb_present_thread_current_slot();
// Queues the writing slot with `fence` and waits for a free slot, which
// becomes the writing one; returns its index and, in `out_token`, the
// fence the present thread left for it (released here when out_token is
// null). -1 when the thread does not run.
int rb_present_thread_submit(void *fence, void **out_token, uint64_t *out_wait_ns);
void rb_present_thread_stats(PresentThreadStats *out);
int rb_present_thread_running();
// 0 when the last started present thread runs one step above the priority
// of the thread that started it, else the error that refused the raise.
int rb_present_thread_priority_error();

// The configured slot count clamped to 2..4.
int present_thread_clamp_slots(int n);
