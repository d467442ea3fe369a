// The renderer's dynamic-resolution controls: the allowed flag
// ("set_dynamic_resolution"), the ceiling (0 when not allowed or the
// pipeline is down), the current level, and a step to a level (clamped to
// 1..ceiling; returns the level reached). Main thread.
#pragma once

void gl_set_dynamic_resolution(int on);
int gl_dynres_ceiling();
int gl_dynres_level();
int gl_dynres_request_level(int level);

#include <cstdint>

// Statistics of the internal-scale changes, and the renderer's level,
// ceiling and pending level. Readable from any thread without a hand-over.
struct GlDynresSnapshot {
    int32_t level, ceiling, pending;
    int32_t last_from, last_to, kept_rects;
    double total_ms, drain_ms, copy_ms, rects_back_ms, wide_ms;
    uint64_t steps, refused, deferred, surfaces_replaced, wide_replaced;
};
void gl_dynres_snapshot(GlDynresSnapshot *out);
