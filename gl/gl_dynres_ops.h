// The renderer's dynamic-resolution controls: the allowed flag
// ("set_dynamic_resolution"), the ceiling (0 when not allowed or the
// pipeline is down), the current level, and a step to a level (clamped to
// 1..ceiling; returns the level reached). Main thread.
#pragma once

void gl_set_dynamic_resolution(int on);
int gl_dynres_ceiling();
int gl_dynres_level();
// Moves the internal scale to level (clamped to 1..ceiling): 1 when it is
// queued for the render thread or the scale now equals it; 0 when there is
// no ceiling, the pipeline is down or the step failed.
int gl_dynres_request_level(int level);
// The level waiting for the next present (0 none; switching dynamic
// resolution off leaves the full scale pending), and its application by a
// present on the thread that holds the context: 1 when a step was made.
int gl_dynres_pending();
int gl_dynres_apply_pending();
