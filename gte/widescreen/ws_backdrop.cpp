// Backdrop coverage in native-wide mode: a full-screen picture made of
// textured rectangles covers the 4:3 area but leaves the widened margins
// empty. The rectangles of a frame are marked on a coarse grid (8-pixel
// columns, up to 32 rows); when the grid shows a backdrop that stops short
// of the margins on two frames close together, the gate keeps the picture
// at 4:3 (the veto read by ws_bypassed).
#include <algorithm>
#include <climits>
#include <cstring>

#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"

namespace {

constexpr int kMaxColumns = 1024;
constexpr int kMaxRows = 32;

struct Grid {
    bool active = false, armed = false;
    uint32_t frame = 0;
    int base = 0, height = 0, margin = 0;
    int x0 = 0, columns = 0, row_height = 1, rows = 0;
    uint32_t count = 0;
    int min_x = INT_MAX, max_x = INT_MIN;
    uint32_t masks[kMaxColumns] = {};
};

Grid grid;
WsBackdropEval result;

int floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return int(q);
}

// v / r rounded to the nearest integer, halves downward.
int round_half_down(int64_t v, int64_t r) { return floor_div(2 * v + r - 1, 2 * r); }

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int popcount32(uint32_t v) { return __builtin_popcount(v); }

void evaluate() {
    Grid &g = grid;
    result.evaluations++;
    if (g.count == 0 || g.margin <= 0 || g.base <= 0 || g.height <= 0) return;
    const uint32_t row_mask = g.rows >= 32 ? 0xFFFFFFFFu : (1u << g.rows) - 1;
    const int a0 = std::max(0, floor_div(3 - g.x0, 8));
    const int a1 = std::min(g.columns, floor_div(int64_t(g.base) - g.x0 + 3, 8));
    int covered = 0;
    int per_row[kMaxRows] = {};
    for (int c = a0; c < a1; c++) {
        const uint32_t m = g.masks[c] & row_mask;
        covered += popcount32(m);
        for (int r = 0; r < g.rows; r++)
            if (m >> r & 1) per_row[r]++;
    }
    const int span = a1 > a0 ? a1 - a0 : 0;
    const int cells = span * g.rows;
    result.frame = g.frame;
    result.rects = g.count;
    result.min_x = g.min_x;
    result.max_x = g.max_x;
    result.margin = g.margin;
    result.coverage = cells > 0 ? 100 * covered / cells : 0;
    result.full = cells > 0 && result.coverage >= 90;
    result.short_ = 0;
    result.left_pct = result.right_pct = 0;
    if (!result.full) return;

    // The rows the backdrop covers (in at least 90% of the 4:3 columns),
    // and how much of the margins beside them is covered too.
    uint32_t backdrop_rows = 0;
    for (int r = 0; r < g.rows; r++)
        if (int64_t(per_row[r]) * 100 >= int64_t(span) * 90) backdrop_rows |= 1u << r;
    auto margin_pct = [&](int from, int to) {
        int possible = 0, hit = 0;
        for (int c = from; c < to; c++) {
            possible += popcount32(backdrop_rows);
            hit += popcount32(g.masks[c] & backdrop_rows);
        }
        return possible == 0 ? 100 : 100 * hit / possible;
    };
    result.left_pct = margin_pct(0, a0);
    result.right_pct = margin_pct(a1, g.columns);
    const bool stops_left = g.x0 > -g.margin && g.min_x > -g.margin;
    const bool stops_right = g.x0 + 8 * g.columns < g.margin + g.base && g.max_x < g.margin + g.base;
    if (result.left_pct < 100 || result.right_pct < 100 || stops_left || stops_right) {
        result.short_frames++;
        result.short_ = 1;
        if (result.had_short && g.frame - result.last_short_frame <= 6) {
            result.veto = 1;
            result.veto_frame = g.frame;
        }
        result.last_short_frame = g.frame;
        result.had_short = 1;
    }
}

void start_grid(uint32_t f) {
    Grid &g = grid;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    g.active = g.armed = true;
    g.frame = f;
    g.base = ws_base_width();
    g.height = d.height > 0 ? int(d.height) : 240;
    g.margin = ws_side_margin();
    // A column belongs to the grid when at least 5 of its 8 pixels lie in
    // the widened picture, the same rounding that marks a column covered;
    // a last column sticking out past the widened edge could never be
    // covered by a backdrop that ends there, and would judge it short.
    g.columns = (2 * g.margin + g.base + 3) / 8;
    g.x0 = -g.margin;
    if (g.columns > kMaxColumns) {
        g.x0 = (g.base - 8192) / 2;
        g.columns = kMaxColumns;
    }
    g.row_height = (g.height + kMaxRows - 1) / kMaxRows;
    if (g.row_height < 1) g.row_height = 1;
    g.rows = std::min(kMaxRows, (g.height + g.row_height - 1) / g.row_height);
    g.count = 0;
    g.min_x = INT_MAX;
    g.max_x = INT_MIN;
    std::memset(g.masks, 0, sizeof g.masks);
}

int sext11(uint32_t v) { return int(int32_t(v << 21) >> 21); }

}  // namespace

void ws_packet_coverage(int op) {
    if (ws_settings.mode != 2 || ws_side_margin() <= 0) return;
    Grid &g = grid;
    const uint32_t f = ws_frame();
    if (!g.active || f != g.frame) {
        if (g.active && int32_t(f - g.frame) < 0) {
            // The frame counter went back (a state was loaded): what was
            // counted belongs to a timeline that no longer exists.
            result = WsBackdropEval{};
        } else if (g.armed) {
            evaluate();
        }
        start_grid(f);
    }
    if (op >= 0x60) {
        if (!(op & 0x04) || ws_packet_tag_recent() || ws_packet_tagged()) return;
        const uint32_t *pk = gpu_state.packet;
        const int x = sext11(pk[1] & 0x7FF), y = sext11((pk[1] >> 16) & 0x7FF);
        int w, h;
        switch ((op >> 3) & 3) {
        case 1: w = h = 1; break;
        case 2: w = h = 8; break;
        case 3: w = h = 16; break;
        default:
            w = int(pk[3] & 0x3FF);
            h = int((pk[3] >> 16) & 0x1FF);
        }
        if (!g.armed || w <= 0 || h <= 0) return;
        g.count++;
        g.min_x = std::min(g.min_x, x);
        g.max_x = std::max(g.max_x, x + w);
        const int c0 = clampi(floor_div(int64_t(x) - g.x0 + 3, 8), 0, g.columns);
        const int c1 = clampi(floor_div(int64_t(x) + w - g.x0 + 3, 8), 0, g.columns);
        const int r0 = clampi(round_half_down(y, g.row_height), 0, g.rows);
        const int r1 = clampi(round_half_down(int64_t(y) + h, g.row_height), 0, g.rows);
        if (r1 <= r0) return;
        const uint32_t bits = (r1 - r0 >= 32 ? 0xFFFFFFFFu : ((1u << (r1 - r0)) - 1)) << r0;
        for (int c = c0; c < c1; c++) g.masks[c] |= bits;
        return;
    }
    if (g.active && g.armed) {
        evaluate();
        g.armed = false;
    }
}

namespace {

// The developer's rule that overrides the classification (mode 0 off) and
// its counters, latched at each frame boundary; the packet source range of
// the frame.
struct DebugRule {
    int mode = 0;
    uint32_t lo = 0, hi = 0, clut = 0;
    uint32_t matched = 0, matched_tagged = 0, latched_matched = 0, latched_tagged = 0;
    uint32_t range_frame = uint32_t(-1), src_lo = 0xFFFFFFFFu, src_hi = 0;
    uint32_t last_lo = 0xFFFFFFFFu, last_hi = 0;  // of the frame before range_frame
    uint64_t counted_packet = ~uint64_t(0);
} rule;

}  // namespace

// One packet from the GPU's word count when it was complete and its guest
// source: the same for every question asked about it.
uint64_t ws_packet_key() { return gpu_state.gp0_words * 0x9E3779B97F4A7C15ull ^ gpu_state.packet_source; }

namespace {

int debug_rule_result(int op, uint32_t src) {
    const uint32_t *pk = gpu_state.packet;
    const bool textured = (op >= 0x20 && op <= 0x3F && (op & 0x04)) || (op >= 0x64 && op <= 0x67);
    switch (rule.mode) {
    case 1: {
        const uint32_t a = src & 0x1FFFFFFFu;
        return src != 0xFFFFFFFFu && rule.lo < rule.hi && rule.lo <= a && a <= rule.hi ? 1 : 0;
    }
    case 2: return textured && (pk[2] >> 16) == rule.clut ? 1 : 0;
    case 3:  // a rectangle has no fifth word
        return textured && gpu_state.packet_len >= 5 && ((pk[4] >> 16) & 0x1FF) == (rule.clut & 0x1FF) ? 1 : 0;
    case 4: return ws_packet_tag_recent();
    case 5: return textured && !ws_packet_tag_recent() ? 1 : 0;
    case 6: return textured ? 1 : 0;
    case 7: return 1;
    case 8: return textured ? 0 : 1;
    default: return 0;
    }
}

}  // namespace

void ws_set_debug_rule(int mode, uint32_t lo, uint32_t hi, uint32_t clut) {
    rule.mode = mode < 0 || mode > 8 ? 0 : mode;
    rule.lo = lo;
    rule.hi = hi;
    rule.clut = clut;
}

void ws_get_debug_rule(int *mode, uint32_t *lo, uint32_t *hi, uint32_t *clut) {
    if (mode) *mode = rule.mode;
    if (lo) *lo = rule.lo;
    if (hi) *hi = rule.hi;
    if (clut) *clut = rule.clut;
}

void ws_counters_latch() {
    rule.latched_matched = rule.matched;
    rule.latched_tagged = rule.matched_tagged;
    rule.matched = rule.matched_tagged = 0;
    rule.counted_packet = ~uint64_t(0);
}

void ws_debug_rule_counts(uint32_t *matched, uint32_t *matched_tagged) {
    if (matched) *matched = rule.latched_matched;
    if (matched_tagged) *matched_tagged = rule.latched_tagged;
}

void ws_packet_source_range(uint32_t *lo, uint32_t *hi) {
    const bool current = rule.range_frame == ws_frame();
    if (lo) *lo = current ? rule.src_lo : 0xFFFFFFFFu;
    if (hi) *hi = current ? rule.src_hi : 0;
}

void ws_packet_source_range_last(uint32_t *lo, uint32_t *hi) {
    const uint32_t f = ws_frame();
    uint32_t l = 0xFFFFFFFFu, h = 0;
    if (rule.range_frame == f) {
        l = rule.last_lo;
        h = rule.last_hi;
    } else if (rule.range_frame != uint32_t(-1) && f - rule.range_frame == 1) {
        l = rule.src_lo;
        h = rule.src_hi;
    }
    if (lo) *lo = l;
    if (hi) *hi = h;
}

int ws_packet_tagged() {
    static uint32_t started = uint32_t(-1);
    const uint32_t f = ws_frame();
    const uint32_t src = gpu_state.packet_source;
    if (rule.range_frame != f) {
        // The first packet of a frame starts its source range. The rule's
        // counts are latched by the present (ws_counters_latch), once per
        // frame.
        const bool previous = rule.range_frame != uint32_t(-1) && f - rule.range_frame == 1;
        rule.last_lo = previous ? rule.src_lo : 0xFFFFFFFFu;
        rule.last_hi = previous ? rule.src_hi : 0;
        rule.range_frame = f;
        rule.src_lo = 0xFFFFFFFFu;
        rule.src_hi = 0;
    }
    if (src != 0xFFFFFFFFu) {
        rule.src_lo = std::min(rule.src_lo, src);
        rule.src_hi = std::max(rule.src_hi, src);
    }
    if (rule.mode >= 1 && rule.mode <= 8) {
        const int r = debug_rule_result(int(gpu_state.packet[0] >> 24), src);
        // Several parts of the system ask about one packet: it counts once.
        const uint64_t key = ws_packet_key();
        if (r && rule.counted_packet != key) {
            rule.counted_packet = key;
            rule.matched++;
            if (ws_packet_tag_recent()) rule.matched_tagged++;
        }
        return r;
    }
    const bool new_frame = started != f;
    started = f;
    if (ws_settings.nw_textured_edges) {
        const int op = int(gpu_state.packet[0] >> 24);
        if (op >= 0x20 && op <= 0x3F && (op & 0x04)) return 2;
    }
    const bool shaded = gpu_state.last_shaded_poly_frame == f && gpu_state.shaded_poly_seen;
    if (ws_settings.nw_phase_backdrop) {
        if (new_frame || !shaded) return 1;
    } else if (!new_frame && shaded) {
        return 0;
    }
    return ws_packet_tag_recent();
}

const WsBackdropEval &ws_backdrop_eval() { return result; }

int ws_backdrop_veto_holds(uint32_t f) {
    const WsBackdropEval &r = result;
    if (!r.veto || r.veto_frame != r.last_short_frame) return 0;
    const int32_t age = int32_t(f - r.veto_frame);
    return age >= 0 && age <= 6 ? 1 : 0;
}

void ws_backdrop_reset() {
    grid = Grid{};
    result = WsBackdropEval{};
    // The developer's rule stays until it is changed (a GPU reset or a
    // loaded state does not end a tuning session); its counts start again.
    const DebugRule kept = rule;
    rule = DebugRule{};
    ws_set_debug_rule(kept.mode, kept.lo, kept.hi, kept.clut);
}
