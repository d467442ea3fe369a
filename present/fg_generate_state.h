// The frame generator's state record and the helpers its files share.
// Internal to present/fg_generate.cpp and present/fg_generate_draw.cpp.
#pragma once
#include <cstdint>
#include <vector>

#include "gl/gl_api.h"
#include "present/fg_camera.h"
#include "present/fg_generate.h"
#include "present/gl_compose.h"

namespace fg_generate_impl {

struct Target {
    GLuint tex = 0, depth = 0, fbo = 0;
    int scale = 0;  // texels per VRAM pixel it was made for
    int width = 0;  // native pixels across (the wide target: the native-wide width)
};

struct FgGenerator {
    FgScheduler sched;
    bool installed = false;
    // The estimate of the running plan.
    FgEstimate estimate{};
    std::vector<FgPlacement> placement;
    bool ref_is_older = false;
    std::vector<float> X, Y;
    FgMargins margins[4] = {};
    // Targets: the 4:3 surface's and, for native-wide frames, a surface
    // as the native-wide surfaces are made.
    Target main;
    Target wide;
    GLuint hold_tex = 0, hold_fbo = 0;
    int hold_w = 0, hold_h = 0;
    bool holding = false;          // the frame being finished goes into the hold texture
    bool presenting_generated = false;
    bool reprojected = false;  // the base of the frame being made was warped
    // The real present of the plan, with its overlay images.
    GlRecordedPresent kept{};
    std::vector<uint32_t> kept_pixels[4];
    bool have_kept = false;
    const GlRecordedPresent *present_now = nullptr;  // during fg_gl_present
    int (*compose)(const GlRecordedPresent &) = nullptr;
    // Generation cost: GPU time-elapsed queries with the CPU time of each.
    GLuint queries[4] = {};
    double query_cpu[4] = {};
    int q_write = 0, q_read = 0;
    int queries_state = 0;  // 0 not tried, 1 on, -1 unavailable
    double pending_cost = 0;
    FgGenStats stats;
};
extern FgGenerator fg_gen;

// A fraction from the environment (fallback when unset or not a number).
double env_fraction(const char *name, double fallback);
// Texels per VRAM pixel of the surface being drawn (at least 1).
int surface_scale();

}  // namespace fg_generate_impl
