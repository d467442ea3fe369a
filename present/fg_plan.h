// Frame generation's present handler and schedule: at every real present
// replayed on the render thread it tracks flips (a new picture) against
// repeated presents, decides whether and how many in-between frames to
// make for the newest pair of captured records, holds the real frame back
// and shows the generated frames one refresh apart from the render
// thread's timer, ending the plan early when the guest's frames queue up.
// The GL work (composing the held frame, generating one frame, showing the
// held one) is reached through hooks, so the timing runs on any clock.
// Render thread only; nanoseconds on the render ring's clock.
#pragma once
#include <cstdint>

#include "present/fg_capture.h"
#include "present/fg_safety.h"

struct FgPlanHooks {
    void *user = nullptr;
    // Camera estimate for the pair with n planned frames: 1 when usable
    // (else *reason says why).
    int (*estimate)(void *user, int n, const char **reason) = nullptr;
    // Compose the real present into the hold target instead of the window.
    void (*compose_held)(void *user) = nullptr;
    // Make and show the frame at phase t: 1 when shown.
    int (*generate)(void *user, double t) = nullptr;
    // Show the held real frame.
    void (*show_held)(void *user) = nullptr;
    // An eligible pair: make sure the generated frame's targets exist for
    // the newer record's native-wide flag (1 when they do).
    int (*targets)(void *user, int wide) = nullptr;
};

struct FgScheduler {
    FgCapture capture;
    FgPlanner planner;
    FgPlanHooks hooks;
    double refresh_hz = 0;     // written by the main thread every frame
    double guest_rate = 59.94;
    bool forced = false;
    // Flip tracking.
    int last_x = 0, last_y = 0;
    int since_flip = 0;
    int flip_vblanks = 1;
    int slots = 0;  // refreshes the last flip spans
    uint64_t flips = 0, dups = 0;
    double producer_wait_at_flip = 0;
    // The plan.
    bool active = false;
    bool held = false;
    int planned = 0, next = 1;
    uint64_t start = 0, interval_ns = 0, spacing_ns = 0, due = 0, last_generation = 0;
    uint64_t stall_snapshot = 0;
    // Statistics.
    uint64_t real = 0, generated = 0, flushed = 0, end_bp = 0, end_ahead = 0, end_phase = 0, rejected = 0;
    const char *noplan_why = "";
    const char *reject_why = "";
    char why_buf[96] = {};
};

// What the replay knows at a present besides the record.
struct FgPresentContext {
    uint64_t now_ns = 0;
    bool behind = false;         // the ring holds 2 or more frames
    bool guest_late = false;     // consumed by this present
    double real_s = 0, swap_s = 0;
    double producer_wait_s = 0;  // total producer wait on the ring so far
    uint64_t stall_count = 0;
    double gen_cost_s = 0;       // a finished generated frame's measured cost (0: none)
};

void fg_scheduler_reset(FgScheduler *s);
// The present handler: 1 when frame generation took the present over (a
// plan started or a repeated present was swallowed).
int fg_pick_pair(FgScheduler *s, const FgPresentInfo &present, const FgPresentContext &ctx);
// The render thread's timer: shows the frames that are due; returns the
// next due time or 0 when no plan runs. `pending` is the frames queued on
// the ring, `stalls` the producer's stall count.
uint64_t fg_schedule(FgScheduler *s, uint64_t now_ns, int pending, uint64_t stalls);
// Shows the held real frame and ends the plan.
void fg_present_held(FgScheduler *s, uint64_t now_ns);
