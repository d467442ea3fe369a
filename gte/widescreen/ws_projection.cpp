// Projection correction draws in native-wide mode (see ws_projection.h).
#include "gte/widescreen/ws_projection.h"

#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte_events.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"

#include <algorithm>

namespace {

// Draws textured polygons from precise view-space floats when their stored screen coordinates have
// hit the 11-bit limits or their depth is too small, and tells the GPU core which oversized
// triangles may be drawn. Two switches share the precise float tracking, while the renderer's
// callbacks and the GPU hooks are registered separately. A packet passes the mode checks, then the
// per-vertex lookups, and only then changes texture state and reaches the renderer. Any failed
// step returns 0 and leaves the packet undrawn here.
int correction = 0;
int homogeneous = 0;
uint64_t vertices_drawn = 0;
WsProjectionRenderer renderer{};

void apply_floats() {
    // Either switch keeps the floats on, so turning one off doesn't take them from the other.
    pgxp_set_floats_enabled(correction || homogeneous ? 1 : 0);
    gpu_refresh_precision_shadow();
}

}  // namespace

// The table is copied, so the caller's struct need not outlive the call. Callbacks may be null;
// each is tested before it is called.
void ws_set_projection_renderer(const WsProjectionRenderer &r) { renderer = r; }

int ws_texture_banks_available() {
    return rb_backend_kind() == RB_KIND_OPENGL && renderer.texture_banks_usable && renderer.texture_banks_usable() ? 1
                                                                                                                : 0;
}

void ws_set_projection_correction(int on) {
    // The count restarts on every call, even when the switch keeps its value.
    vertices_drawn = 0;
    correction = on ? 1 : 0;
    apply_floats();
}

int ws_projection_correction() { return correction; }

void gpu_set_vr_projective(int on) {
    homogeneous = on ? 1 : 0;
    pgxp_set_floats_enabled(correction || homogeneous ? 1 : 0);
}

int gpu_vr_projective() { return homogeneous; }

// Returns 1 only when the polygon has been drawn here. The gate is the correction switch; the
// homogeneous switch alone does not open it.
int gpu_vr_projective_packet() {
    if (!pgxp_floats_enabled() || !correction || ws_settings.mode != 2 || ws_bypassed() || 2 * ws_side_margin() <= 0)
        return 0;
    if (rb_backend_kind() != RB_KIND_OPENGL || !renderer.projected_oversize || !renderer.wide_draw_active ||
        !renderer.wide_draw_active())
        return 0;
    // Every textured polygon that reaches the correction with all its
    // switches on counts as a packet; it ends in exactly one of: miss0 (its
    // words have no known source in guest memory), miss1 (a vertex without
    // precise view floats), miss2 (nothing off-limits: the normal path
    // draws it) or draw.
    gte_count_event("vr.projective.packet");
    // Guest address of the packet's first word; word n came from source + 4 * n, which is how each
    // vertex finds its floats.
    const uint32_t source = gpu_packet_source();
    if (source == 0xFFFFFFFFu) {
        gte_count_event("vr.projective.miss0");
        return 0;
    }
    const uint32_t *pk = gpu_state.packet;
    const int op = int(pk[0] >> 24);
    // A flat vertex takes two words (position, texture) and a shaded one three, its colour first.
    // In a shaded quad the positions are words 1, 4, 7 and 10, and the colours words 0, 3, 6 and
    // 9.
    const int count = (op & 8) ? 4 : 3, stride = (op & 0x10) ? 3 : 2;
    int32_t area[6] = {};
    gpu_get_draw_state(area);  // x1, y1, x2, y2, offset x, offset y
    const double dx = area[4], dy = area[5];
    double v[4][8];
    bool off_limits = false;
    for (int i = 0; i < count; i++) {
        const int wi = 1 + stride * i;
        float f[4];
        if (!pgxp_float_position(source + 4u * uint32_t(wi), pk[wi], f)) {
            gte_count_event("vr.projective.miss1");
            return 0;
        }
        const int x = gpu_sext11(pk[wi] & 0x7FF), y = gpu_sext11((pk[wi] >> 16) & 0x7FF);
        // One such vertex is enough. A coordinate at -1024 or 1023 may have been clamped, so its
        // stored value can't be relied on.
        if (f[2] < f[3] || x == -1024 || x == 1023 || y == -1024 || y == 1023) off_limits = true;
        const uint32_t tex = pk[wi + 1];
        const uint32_t col = (op & 0x10) ? pk[stride * i] : pk[0];
        const double w = f[2];
        // x and y are still multiplied by w, so the draw offset must be too. With f[0] = 200, w =
        // 100 and dx = 160 the sum is 16200, which divides back to 2 + 160 = 162.
        v[i][0] = double(f[0]) + dx * w;
        v[i][1] = double(f[1]) + dy * w;
        v[i][2] = w;
        v[i][3] = double(tex & 0xFF);
        v[i][4] = double((tex >> 8) & 0xFF);
        v[i][5] = double(col & 0xFF) / 255.0;
        v[i][6] = double((col >> 8) & 0xFF) / 255.0;
        v[i][7] = double((col >> 16) & 0xFF) / 255.0;
    }
    if (!off_limits) {
        gte_count_event("vr.projective.miss2");
        return 0;
    }
    // The page sits in the upper half of the second vertex's texture word, the palette position in
    // that of the first.
    const int page = int(pk[stride + 2] >> 16) & 0x1FF;
    // The palette x counts in steps of 16: an upper half of 0x7812 gives x = 18 * 16 = 288 and y =
    // 480.
    const int clut_x = int((pk[2] >> 16) & 0x3F) * 16, clut_y = int((pk[2] >> 22) & 0x1FF);
    // -1 marks an opaque polygon.
    const int semi = (op & 2) ? (page >> 5) & 3 : -1;
    // The page becomes the GPU's texture state, as a drawn packet's does.
    gpu_state.tex_page_x = page & 15;
    // These writes come after the last early return, so a packet left to the normal path finds the
    // texture state unchanged.
    gpu_state.tex_page_y = (page >> 4) & 1;
    gpu_state.semi_mode = (page >> 5) & 3;
    gpu_state.tex_depth = (page >> 7) & 3;
    const int perspective = gpu_texture_correction_enabled() ? 1 : 0;
    const double a[3][8] = {{v[0][0], v[0][1], v[0][2], v[0][3], v[0][4], v[0][5], v[0][6], v[0][7]},
                            {v[1][0], v[1][1], v[1][2], v[1][3], v[1][4], v[1][5], v[1][6], v[1][7]},
                            {v[2][0], v[2][1], v[2][2], v[2][3], v[2][4], v[2][5], v[2][6], v[2][7]}};
    renderer.projected_oversize(a, page, clut_x, clut_y, op & 1, semi, perspective);
    if (count == 4) {
        // The second half takes corners 2, 1, 3: it shares the edge between 1 and 2 with the first
        // and keeps the same winding.
        const double b[3][8] = {{v[2][0], v[2][1], v[2][2], v[2][3], v[2][4], v[2][5], v[2][6], v[2][7]},
                                {v[1][0], v[1][1], v[1][2], v[1][3], v[1][4], v[1][5], v[1][6], v[1][7]},
                                {v[3][0], v[3][1], v[3][2], v[3][3], v[3][4], v[3][5], v[3][6], v[3][7]}};
        renderer.projected_oversize(b, page, clut_x, clut_y, op & 1, semi, perspective);
    }
    // Counts packet vertices, so a quad adds 4 although its two triangles submit 6.
    vertices_drawn += uint64_t(count);
    gte_count_event("vr.projective.draw");
    return 1;
}

// Counts the corners whose source lookup answers 2. Indices outside 0 to 15 are skipped, and
// without a known packet source the result is 0.
int ws_quad_precise_corners(const int word_index[4]) {
    const uint32_t source = gpu_packet_source();
    if (!(pgxp_enabled() || gpu_texture_correction_enabled()) || source == 0xFFFFFFFFu || !word_index) return 0;
    int n = 0;
    for (int i = 0; i < 4; i++) {
        const int wi = word_index[i];
        if (wi < 0 || wi >= 16) continue;
        const uint32_t word = gpu_state.packet[wi];
        const int x = gpu_sext11(word & 0x7FF), y = gpu_sext11((word >> 16) & 0x7FF);
        n += pgxp_vertex_source(source + 4u * uint32_t(wi), word, x, y) == 2;
    }
    return n;
}

// All three vertices must pass; a single doubtful one refuses the triangle.
int ws_oversize_drawable(const int word_index[3]) {
    if (!word_index || !correction || ws_settings.mode != 2 || ws_bypassed() || ws_side_margin() <= 0) return 0;
    if (rb_backend_kind() != RB_KIND_OPENGL) return 0;
    const uint32_t source = gpu_packet_source();
    if (source == 0xFFFFFFFFu) return 0;
    for (int k = 0; k < 3; k++) {
        const int wi = word_index[k];
        // Word 0 holds the command, so it can't be a position.
        if (wi < 1 || wi >= 16) return 0;
        const uint32_t word = gpu_state.packet[wi];
        const int x = gpu_sext11(word & 0x7FF), y = gpu_sext11((word >> 16) & 0x7FF);
        int32_t px = 0, py = 0;
        uint16_t z = 0;
        if (!pgxp_lookup(source + 4u * uint32_t(wi), word, &px, &py, &z) || z == 0) return 0;
        // Y was never clamped: it must be exact, and away from the limits.
        if ((py >> 16) != y || y == -1024 || y == 1023) return 0;
        // px is 16.16 fixed point, so this keeps x within about 4096 pixels either side of zero.
        if (px < -0x0FFFFFFF || px > 0x0FFFFFFE) return 0;
        // X clamped by the game's 11-bit store lies beyond the limit; every
        // other X is the stored one.
        const int32_t sx = px >> 16;
        // A stored 1023 with a precise 1500 passes and with 1000 fails; a stored 200 needs exactly
        // 200.
        if (x == -1024 ? sx > -1024 : x == 1023 ? sx < 1023 : sx != x) return 0;
    }
    return 1;
}

void ws_projection_note_vertex() { vertices_drawn++; }

void ws_projection_note_triangle(const uint32_t words[3]) {
    if (!renderer.wide_fill_note || !correction || ws_settings.mode != 2 || ws_bypassed()) return;
    // The starting values lie just outside the 11-bit range, so the first vertex replaces them
    // all.
    int x_lo = 1024, x_hi = -1025, y_lo = 1024, y_hi = -1025;
    for (int k = 0; k < 3; k++) {
        const int x = gpu_sext11(words[k] & 0x7FF), y = gpu_sext11((words[k] >> 16) & 0x7FF);
        x_lo = std::min(x_lo, x), x_hi = std::max(x_hi, x);
        y_lo = std::min(y_lo, y), y_hi = std::max(y_hi, y);
    }
    // The console's GPU skips triangles wider than 1023 or taller than 511. Corners at x = -600
    // and 500 span 1100, so the renderer is notified.
    if (x_hi - x_lo > 1023 || y_hi - y_lo > 511) renderer.wide_fill_note(1);
}

// The return value is the correction switch; the vertex count goes through the pointer, which may
// be null.
int ws_nw_counts(uint64_t *projection_vertices) {
    if (projection_vertices) *projection_vertices = vertices_drawn;
    return correction;
}

// The GPU core reaches the two functions through these hooks, so they must be installed before it
// can use them.
void ws_projection_install() {
    gpu_hooks.ws_projective_packet = gpu_vr_projective_packet;
    gpu_hooks.ws_oversize_drawable = ws_oversize_drawable;
}
