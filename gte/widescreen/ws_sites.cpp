// Guest-code site tables and the rules that widen the game's own screen
// tests at those sites. Sorted tables are searched by halving; the tables
// of (address, expected instruction) pairs are small and searched in order.
// Every rule gives the plain instruction result while no extra width is
// added.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/exec/interp_sites.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_math.h"

namespace {


// One set of physical site addresses. The first n entries must be in ascending order, since
// sorted_has halves the range; entries past n are leftovers without meaning.
struct Sorted {
    uint32_t a[WS_SITE_CAP];
    int n;
};
Sorted tables[WS_T_COUNT];

// A site that applies only while the expected instruction is there. The meaning of value and extra
// depends on the table: the forced result for keep sites, the operand choice and half extent for
// scale sites, the mask for reject sites.
struct Pair {
    uint32_t address, expected, value, extra;
};
struct PairTable {
    Pair e[WS_SITE_CAP];
    int n;
    // The limit pair_load enforces for this table; it must not exceed the size of the array.
    int cap;
};
PairTable keep_sites{{}, 0, 256}, scale_sites{{}, 0, 256}, packed_sites{{}, 0, 256}, reject_sites{{}, 0, 256},
    angle_sites{{}, 0, 256}, signed_bounds{{}, 0, 64};

// The immediates taken for screen sizes until ws_set_screen_imms replaces them; the counts below
// say how many of the eight slots are in use.
uint32_t screen_w[8] = {320, 321}, screen_h[8] = {224, 241};
int screen_w_n = 2, screen_h_n = 2;

struct AngleStats {
    uint64_t calls, identity;
    int32_t max_vanilla, max_widened;
} angle_stats;

// Finds the first entry not below the key. In {0x100, 0x200, 0x300}, key 0x200 narrows [0,3) to
// [0,1) and then to position 1, where the entry is equal. An empty table ends at lo = n and gives
// false without reading an entry.
bool sorted_has(const Sorted &t, uint32_t key) {
    int lo = 0, hi = t.n;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (t.a[mid] < key) lo = mid + 1;
        else hi = mid;
    }
    return lo < t.n && t.a[lo] == key;
}

// Both address and instruction must match, so when other code is loaded at the same address the
// rule stays out of the way. The first match wins if an address is listed twice. The pointer
// refers to the table itself and is good until the next load.
const Pair *pair_find(const PairTable &t, uint32_t pc, uint32_t insn) {
    const uint32_t p = pc & kWsPhysMask;
    for (int i = 0; i < t.n; i++)
        if (t.e[i].address == p && t.e[i].expected == insn) return &t.e[i];
    return nullptr;
}

// Replaces the table; missing addresses or instructions leave it empty, and a missing value or
// extra list reads as zeros. Nothing is published here, so each caller has to call publish_sites
// afterwards, or the core would go on using the old addresses.
void pair_load(PairTable &t, const uint32_t *addr, const uint32_t *expected, const uint32_t *value,
               const uint32_t *extra, int count) {
    t.n = 0;
    if (!addr || !expected || count <= 0) return;
    if (count > t.cap) count = t.cap;
    for (int i = 0; i < count; i++)
        t.e[t.n++] = {addr[i] & kWsPhysMask, expected[i], value ? value[i] : 0, extra ? extra[i] : 0};
}

// Hands the union of every site address to the core, which asks these
// rules only at listed addresses.
void publish_sites() {
    // Room for the sorted tables, the six pair tables and one more table's worth for the automatic
    // and aspect-cone sites. Addresses beyond this capacity are cut from the top of the sorted
    // list.
    std::vector<uint32_t> all(WS_T_COUNT * WS_SITE_CAP + 7 * WS_SITE_CAP);
    int n = ws_all_site_addresses(all.data(), int(all.size()));
    cpu_ws_sites_set(all.data(), n);
}

// Converts the extra width to a screen whose half width is 160, for rules that work in that scale.
// On a 512-pixel display, half width 256, an extra of 85 becomes (85 * 160 + 128) / 256 = 53.
int normalised_extra() {
    int e = ws_extra_width(), hw = ws_half_width();
    if (hw == 160 || hw <= 0) return e;
    return int((int64_t(e) * 160 + hw / 2) / hw);
}

}  // namespace

void ws_sites_publish() { publish_sites(); }

// Setting the counts to zero is enough to empty the tables. Publishing comes last, after the
// automatic sites are reset, because the published list includes them too.
void ws_sites_reset() {
    for (auto &t : tables) t.n = 0;
    keep_sites.n = scale_sites.n = packed_sites.n = reject_sites.n = angle_sites.n = signed_bounds.n = 0;
    screen_w_n = screen_h_n = 2;
    screen_w[0] = 320;
    screen_w[1] = 321;
    screen_h[0] = 224;
    screen_h[1] = 241;
    angle_stats = {};
    ws_auto_reset();
    publish_sites();
}

// Replaces one table and publishes the new union. A null list or a negative count empties it. The
// result is the number stored, which can be smaller than count: addresses that are equal after
// masking are merged, and those over the cap are dropped with a message.
int ws_site_table_load(WsTable table, const uint32_t *addresses, int count, const char *name) {
    Sorted &t = tables[table];
    t.n = 0;
    if (count < 0 || !addresses) {
        publish_sites();
        return 0;
    }
    if (count > WS_SITE_CAP) {
        std::fprintf(stderr,
                     "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla "
                     "in interpreted code\n",
                     name, count, WS_SITE_CAP);
        count = WS_SITE_CAP;
    }
    for (int i = 0; i < count; i++) t.a[i] = addresses[i] & kWsPhysMask;
    // Masking comes before sorting because it can change the order, and unique merges only
    // neighbours, so it needs the sorted list.
    std::sort(t.a, t.a + count);
    t.n = int(std::unique(t.a, t.a + count) - t.a);
    publish_sites();
    return t.n;
}

int ws_table_has(WsTable table, uint32_t pc) { return sorted_has(tables[table], pc & kWsPhysMask) ? 1 : 0; }
int ws_table_count(WsTable table) { return tables[table].n; }

void ws_set_bias_sites(const uint32_t *bias, int nb, const uint32_t *slti, int ns, const uint32_t *range, int nr) {
    ws_site_table_load(WS_T_BIAS, bias, nb, "bias_sites");
    ws_site_table_load(WS_T_SLTI, slti, ns, "slti_sites");
    ws_site_table_load(WS_T_RANGE, range, nr, "range_sites");
}

void ws_set_slti_lower_sites(const uint32_t *l, int n) { ws_site_table_load(WS_T_SLTI_LOWER, l, n, "slti_lower_sites"); }
void ws_set_negsub_sites(const uint32_t *l, int n) { ws_site_table_load(WS_T_NEGSUB, l, n, "negsub_sites"); }
void ws_set_vxrange_sites(const uint32_t *l, int n) { ws_site_table_load(WS_T_VXRANGE, l, n, "vxrange_sites"); }
void ws_set_depth_sites(const uint32_t *l, int n) { ws_site_table_load(WS_T_DEPTH, l, n, "depth_sites"); }
void ws_set_plane_nx_sites(const uint32_t *l, int n) { ws_site_table_load(WS_T_PLANE_NX, l, n, "plane_nx_sites"); }
void ws_set_xclip_load_sites(const uint32_t *l, int n) { ws_site_table_load(WS_T_XCLIP_LOAD, l, n, "xclip_load_sites"); }
void ws_set_screen_x_sites(const uint32_t *l, int n) { ws_site_table_load(WS_T_SCREEN_X, l, n, "screen_x_sites"); }

int ws_is_bias_site(uint32_t pc) { return ws_table_has(WS_T_BIAS, pc); }
int ws_is_bias_lower_site(uint32_t pc) { return ws_table_has(WS_T_BIAS_LOWER, pc); }
int ws_is_slti_site(uint32_t pc) { return ws_table_has(WS_T_SLTI, pc); }
int ws_is_slti_lower_site(uint32_t pc) { return ws_table_has(WS_T_SLTI_LOWER, pc); }
int ws_is_range_site(uint32_t pc) { return ws_table_has(WS_T_RANGE, pc); }
int ws_is_negsub_site(uint32_t pc) { return ws_table_has(WS_T_NEGSUB, pc); }
int ws_is_vxrange_site(uint32_t pc) { return ws_table_has(WS_T_VXRANGE, pc); }
int ws_is_depth_site(uint32_t pc) { return ws_table_has(WS_T_DEPTH, pc); }
int ws_is_plane_nx_site(uint32_t pc) { return ws_table_has(WS_T_PLANE_NX, pc); }
int ws_is_xclip_load_site(uint32_t pc) { return ws_table_has(WS_T_XCLIP_LOAD, pc); }
int ws_is_bltz_site(uint32_t pc) { return ws_table_has(WS_T_BLTZ, pc); }
int ws_is_bgez_site(uint32_t pc) { return ws_table_has(WS_T_BGEZ, pc); }
int ws_is_branch_keep_site(uint32_t pc) { return ws_table_has(WS_T_BRANCH_KEEP, pc); }
int ws_is_clip_edge_x_load_site(uint32_t pc) { return ws_table_has(WS_T_CLIP_EDGE_X_LOAD, pc); }
int ws_is_screen_x_site(uint32_t pc) { return ws_table_has(WS_T_SCREEN_X, pc); }

void ws_set_branch_sites(const uint32_t *bltz, int nl, const uint32_t *bgez, int ng, const uint32_t *keep, int nk) {
    ws_site_table_load(WS_T_BLTZ, bltz, nl, "bltz_sites");
    ws_site_table_load(WS_T_BGEZ, bgez, ng, "bgez_sites");
    ws_site_table_load(WS_T_BRANCH_KEEP, keep, nk, "branch_keep_sites");
}

// Repeated addresses are kept here, so the stored count includes them; the search still works,
// since equal entries do not break the order.
void ws_set_bias_lower_sites(const uint32_t *list, int count) {
    Sorted &t = tables[WS_T_BIAS_LOWER];
    if (count < 0 || !list) count = 0;
    if (count > WS_SITE_CAP) count = WS_SITE_CAP;
    for (int i = 0; i < count; i++) t.a[i] = list[i] & kWsPhysMask;
    std::sort(t.a, t.a + count);
    t.n = count;
    publish_sites();
}

void ws_set_clip_edge_sites(const uint32_t *list, int count, int width) {
    // Kept between 1 and 1024, with 320 standing in for a width that is not positive. The
    // clip-edge rule compares loaded values with this number for equality.
    ws_settings.clip_edge_width = width <= 0 ? 320 : width > 1024 ? 1024 : width;
    ws_site_table_load(WS_T_CLIP_EDGE_X_LOAD, list, count, "clip_edge_x_load_sites");
}

void ws_set_keep_sites(const uint32_t *a, const uint32_t *e, const uint32_t *r, int n) {
    pair_load(keep_sites, a, e, r, nullptr, n);
    // Reduces the configured results to 0 or 1, the two values a compare instruction can give.
    for (int i = 0; i < keep_sites.n; i++) keep_sites.e[i].value = keep_sites.e[i].value ? 1 : 0;
    publish_sites();
}

// A nonzero entry in ops widens the second operand of the compare and zero widens the first; half
// is the half extent from which the ratio is formed.
void ws_set_scale_sites(const uint32_t *a, const uint32_t *e, const uint32_t *ops, const uint32_t *half, int n) {
    pair_load(scale_sites, a, e, ops, half, n);
    publish_sites();
}

void ws_set_packed_x_sites(const uint32_t *a, const uint32_t *e, int n) {
    pair_load(packed_sites, a, e, nullptr, nullptr, n);
    publish_sites();
}

// Unlike the other loaders, which cut a long list short, this one refuses it and leaves the
// earlier table in force.
int ws_set_masked_reject_sites(const uint32_t *a, const uint32_t *e, const uint32_t *m, int n) {
    if (n > 256) {
        // The configuration reader refuses such lists; arriving here anyway
        // is a caller error, answered without loading anything.
        std::fprintf(stderr, "quorvanix: invalid masked reject site count %d\n", n);
        return -1;
    }
    pair_load(reject_sites, a, e, m, nullptr, n);
    publish_sites();
    return 0;
}

void ws_set_angle_sites(const uint32_t *a, const uint32_t *e, int n) {
    pair_load(angle_sites, a, e, nullptr, nullptr, n);
    // The counters describe the current list, so they start again with it.
    angle_stats = {};
    publish_sites();
}

void ws_set_signed_x_bounds(const uint32_t *a, const uint32_t *e, int n) {
    pair_load(signed_bounds, a, e, nullptr, nullptr, n);
    publish_sites();
}

// A missing or empty list leaves the present one unchanged. Values are cut to 16 bits because
// compare_immediate_listed looks up immediates cut the same way.
void ws_set_screen_imms(const uint32_t *widths, int nw, const uint32_t *heights, int nh) {
    if (widths && nw > 0) {
        screen_w_n = std::min(nw, 8);
        for (int i = 0; i < screen_w_n; i++) screen_w[i] = widths[i] & 0xFFFF;
    }
    if (heights && nh > 0) {
        screen_h_n = std::min(nh, 8);
        for (int i = 0; i < screen_h_n; i++) screen_h[i] = heights[i] & 0xFFFF;
    }
}

int ws_is_screen_w_imm(uint32_t imm) {
    for (int i = 0; i < screen_w_n; i++)
        if (screen_w[i] == imm) return 1;
    return 0;
}

int ws_is_screen_h_imm(uint32_t imm) {
    for (int i = 0; i < screen_h_n; i++)
        if (screen_h[i] == imm) return 1;
    return 0;
}

int ws_is_signed_x_bound(uint32_t pc, uint32_t insn) { return pair_find(signed_bounds, pc, insn) ? 1 : 0; }

// Gathers the addresses from all rule families, sorts them and merges repeats, since one address
// may serve several rules. Writes at most capacity entries to out and returns how many.
int ws_all_site_addresses(uint32_t *out, int capacity) {
    std::vector<uint32_t> v;
    for (const auto &t : tables) v.insert(v.end(), t.a, t.a + t.n);
    for (const PairTable *p : {&keep_sites, &scale_sites, &packed_sites, &reject_sites, &angle_sites, &signed_bounds})
        for (int i = 0; i < p->n; i++) v.push_back(p->e[i].address);
    ws_auto_site_addresses(v);
    for (int i = 0; i < ws_aspect_cone_count(); i++) {
        uint32_t a = 0;
        if (ws_aspect_cone_address(i, &a)) v.push_back(a);
    }
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    int n = std::min(int(v.size()), capacity);
    std::copy(v.begin(), v.begin() + n, out);
    return n;
}

// ---- value hooks ----

int32_t ws_hook_squash_x(int32_t x) {
    x = int16_t(x);
    const WsSettings &s = ws_settings;
    if (s.mode == 2 && !ws_bypassed()) {
        int64_t b = ws_base_x(), B = ws_base_width(), m = ws_side_margin();
        int64_t c = b + B / 2;
        return int32_t(c + ws_round_half_away((x - c) * (B + 2 * m), B));
    }
    if (s.squash_num != s.squash_den && !ws_bypassed()) {
        int64_t c = ws_base_x() + ws_base_width() / 2;
        return int32_t(c + ws_round_half_away((x - c) * s.squash_num, s.squash_den));
    }
    return x;
}

// Scales in proportion to a 320-pixel screen widened on both sides: with an extra of 53, v = 320
// becomes 426 * 320 / 320 = 426. The product is formed in 64 bits so that it cannot overflow.
int32_t ws_hook_screen_x(int32_t v) {
    int e = normalised_extra();
    if (e > 0) return int32_t(int64_t(2 * e + 320) * v / 320);
    return v;
}

// Moves a bound away from the centre: with an extra of 53, 160 becomes 213 and -160 becomes -213.
// Zero has no side and stays zero.
int32_t ws_hook_signed_bound(int32_t v) {
    int e = ws_extra_width();
    if (v < 0) return v - e;
    if (v > 0) return v + e;
    return 0;
}

// Multiplies by the wanted aspect over 4:3, so 120 becomes 160 at 16:9. ws_hook_plane_nx applies
// the inverse.
int32_t ws_hook_widen_x(int32_t v) {
    if (ws_extra_width() <= 0) return v;
    return int32_t(ws_round_half_away(int64_t(v) * 3 * ws_settings.aspect_w, 4 * int64_t(ws_settings.aspect_h)));
}

// Shrinks the value by the ratio by which the view grows, so 120 becomes 90 at 16:9. In the
// split-screen layout the ratio is that of the half to its widened view, for example 160 to 426.
int32_t ws_hook_plane_nx(int32_t v) {
    if (ws_extra_width() <= 0) return v;
    WsLocalLayout l;
    if (ws_local_view_layout(&l)) return int32_t(ws_round_half_away(int64_t(v) * l.half, int64_t(l.half) + 2 * l.margin));
    return int32_t(ws_round_half_away(int64_t(v) * 4 * ws_settings.aspect_h, 3 * int64_t(ws_settings.aspect_w)));
}

// The largest signed number takes the place of the loaded limit, so a signed "less than" test
// against it lets nearly everything through.
int32_t ws_hook_xclip_load(int32_t v) { return ws_extra_width() > 0 ? 0x7FFFFFFF : v; }

// Only the two exact edges are moved: with an extra of 53 and a width of 320, 0 becomes -53 and
// 320 becomes 373. Other values loaded by the same instruction pass unchanged.
int32_t ws_hook_clip_edge_load(int32_t v, int32_t width) {
    int e = ws_extra_width();
    if (e <= 0) return v;
    if (v == 0) return -e;
    if (v == width) return width + e;
    return v;
}

int ws_hook_keep_result(int computed, int configured) {
    return ws_extra_width() > 0 ? (configured ? 1 : 0) : computed;
}

// While widened, only the bits in the mask can reject; otherwise any nonzero value does, as in the
// game's own test.
int ws_hook_reject_mask(uint32_t value, uint32_t mask) {
    return ws_extra_width() > 0 ? ((value & mask) != 0) : (value != 0);
}

// Widens by (half_extent + e) / half_extent. With a half extent of 160 and e = 53, 1000 becomes
// 1331. A half extent of zero or less returns the value as it is, which also avoids dividing by
// zero, and the clamp keeps a large product within 32 bits.
int32_t ws_hook_scale_ratio(int32_t v, int32_t half_extent) {
    int e = normalised_extra();
    if (e <= 0 || half_extent <= 0) return v;
    int64_t r = int64_t(v) * (half_extent + e) / half_extent;
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

int ws_px_to_half160(int px) {
    int hw = ws_half_width();
    if (hw == 160 || hw <= 0) return px;
    return int((int64_t(px) * 160 + hw / 2) / hw);
}

// Widens a half angle, with 4096 units to the turn, by scaling its tangent as the screen's half
// width grows. At an extra of 53, 512 (45 degrees) has tangent 1, which becomes 213 / 160 = 1.33,
// and the angle comes out as 604.
int32_t ws_hook_angle(int32_t a) {
    a = int16_t(a);
    angle_stats.calls++;
    int l = ws_px_to_half160(ws_extra_width());
    if (l <= 0) {
        angle_stats.identity++;
        return a;
    }
    int32_t r;
    // Zero stays zero. At 1024, a quarter turn, the tangent has no finite value, so such angles
    // give 1023; negative ones do too, because the unsigned cast makes them large.
    if (a == 0) {
        r = 0;
    } else if (uint32_t(a) >= 1024) {
        r = 1023;
    } else {
        const double turn = 2.0 * M_PI;
        double t = std::atan(std::tan(a * turn / 4096.0) * (l + 160) / 160.0);
        r = int32_t(std::lround(t * 4096.0 / turn));
        r = std::clamp(r, 1, 1023);
    }
    angle_stats.max_vanilla = std::max(angle_stats.max_vanilla, a);
    angle_stats.max_widened = std::max(angle_stats.max_widened, r);
    return r;
}

// The angle is the instruction's own 16-bit immediate. A null out just tests for a listed site and
// does not count as a call in the statistics.
int ws_angle_site(uint32_t pc, uint32_t insn, uint32_t *out) {
    if (!pair_find(angle_sites, pc, insn)) return 0;
    if (out) *out = uint32_t(ws_hook_angle(int16_t(insn & 0xFFFF)));
    return 1;
}

void ws_angle_counters(uint64_t *calls, uint64_t *identity, int32_t *max_vanilla, int32_t *max_widened) {
    if (calls) *calls = angle_stats.calls;
    if (identity) *identity = angle_stats.identity;
    if (max_vanilla) *max_vanilla = angle_stats.max_vanilla;
    if (max_widened) *max_widened = angle_stats.max_widened;
}

// ---- the core's site services ----

// ---- the interpreter's rules at listed sites ----

int ws_bltz_widened(int32_t v) { return v < -ws_extra_width() ? 1 : 0; }

int ws_bgez_widened(int32_t v) { return v >= -std::max(ws_extra_width(), 0) ? 1 : 0; }

int32_t ws_clip_edge_width() { return ws_settings.clip_edge_width; }

// Like the other compare rules with an out parameter, returns 0 with out untouched when the site
// is not listed, and 1 with the result to use otherwise.
int ws_keep_site_result(uint32_t pc, uint32_t insn, uint32_t result, uint32_t *out) {
    const Pair *p = pair_find(keep_sites, pc, insn);
    if (!p) return 0;
    *out = uint32_t(ws_hook_keep_result(int(result), int(p->value)));
    return 1;
}

int ws_scale_site_compare(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t *out) {
    const Pair *p = pair_find(scale_sites, pc, insn);
    if (!p) return 0;
    // One side of the compare is scaled, chosen by the table. Scaling is done on signed values
    // even when the compare below is unsigned.
    if (p->value) rt = uint32_t(ws_hook_scale_ratio(int32_t(rt), int32_t(p->extra)));
    else rs = uint32_t(ws_hook_scale_ratio(int32_t(rs), int32_t(p->extra)));
    bool signed_compare = (insn & 63) == 0x2A;
    *out = signed_compare ? (int32_t(rs) < int32_t(rt) ? 1u : 0u) : (rs < rt ? 1u : 0u);
    return 1;
}

int ws_packed_x_compare(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t *out) {
    if (!pair_find(packed_sites, pc, insn)) return 0;
    int e = ws_extra_width();
    // Widening needs both operands to be a pure X in the upper half, with a limit between 1 and
    // 0x400. Anything else gets the plain unsigned compare, still reported as handled.
    if (e <= 0 || (rs & 0xFFFF) || (rt & 0xFFFF) || rt == 0 || (rt >> 16) > 0x400) {
        *out = rs < rt ? 1 : 0;
        return 1;
    }
    // With an extra of 53 and a limit of 320, rs = 0xFFE20000 holds x = -30; -30 + 53 = 23 lies
    // between 0 and 426, so the result is 1, where the plain unsigned compare would give 0.
    int32_t x = int16_t(rs >> 16), X = int32_t(rt >> 16);
    *out = (x + e >= 0 && x + e < X + 2 * e) ? 1 : 0;
    return 1;
}

int ws_masked_reject_branch(uint32_t pc, uint32_t insn, uint32_t rs, int taken) {
    const Pair *p = pair_find(reject_sites, pc, insn);
    if (!p || ws_extra_width() <= 0) return taken;
    return (rs & p->value) != 0 ? 1 : 0;
}

// Lowers a left limit, while the next rule raises a right one. With an extra of 53, -40 is not
// below 0 - 53, and 340 is below 320 + 53.
int ws_slti_lower_widened(int32_t a, uint32_t imm16) { return a < int32_t(int16_t(imm16)) - ws_extra_width() ? 1 : 0; }

int ws_slti_widened(int32_t a, uint32_t imm16) { return a < int32_t(int16_t(imm16)) + ws_extra_width() ? 1 : 0; }

int ws_sltiu_screen_x(uint32_t a, uint32_t imm16) {
    int e = ws_extra_width();
    uint32_t imm = uint32_t(int32_t(int16_t(imm16)));
    if (e <= 0) return a < imm ? 1 : 0;
    // One unsigned compare checks both edges, because a negative sum turns into a huge number.
    // With an immediate of 320 and an extra of 53, x = -30 gives 23 < 426 and passes, x = -60
    // gives -7 and fails, and x = 373 gives 426 and fails.
    return uint32_t(int32_t(int16_t(a)) + e) < imm + 2 * uint32_t(e) ? 1 : 0;
}

int ws_sltiu_vxrange(uint32_t a, uint32_t imm16) {
    int e = ws_extra_width();
    uint32_t imm = uint32_t(int32_t(int16_t(imm16)));
    if (e <= 0) return a < imm ? 1 : 0;
    // The sum is cut to 16 bits, so a 16-bit -30 (0xFFE2) plus 53 wraps to 23 and passes, and the
    // upper half of the register has no influence.
    return ((a + uint32_t(e)) & 0xFFFF) < imm + 2 * uint32_t(e) ? 1 : 0;
}

int ws_bltz_packed_widened(int32_t v) {
    int e = std::max(ws_extra_width(), 0);
    return v < -(e << 16) ? 1 : 0;
}

int ws_sltu_screen_x(uint32_t a, uint32_t b) {
    int e = ws_extra_width();
    if (e <= 0) return a < b ? 1 : 0;
    int32_t x = int16_t(a);
    return (-4 * e <= x && x < int32_t(b)) ? 1 : 0;
}

// Moves a constant loaded into the upper half away from zero by the extra width: with 53, 320
// becomes 373 and the result is 0x01750000. Zero is left alone, as it has no side.
uint32_t ws_lui_screen_x(uint32_t imm16) {
    int e = ws_extra_width();
    int32_t imm = int16_t(imm16);
    if (e <= 0 || imm == 0) return imm16 << 16;
    return uint32_t(imm > 0 ? imm + e : imm - e) << 16;
}

int ws_hook_nclip_branch(uint32_t, uint32_t, int32_t, int taken) { return taken; }

namespace ws_core {

int site_listed(uint32_t list, uint32_t pc) {
    // The position in this array is the number the core passes, so the order must follow the
    // WsSiteList enumerators; a reordering would silently apply rules at the wrong sites. The
    // lower-bias table is not here because bias_neg_site asks for it directly.
    static const WsTable map[] = {WS_T_BLTZ,        WS_T_BGEZ,  WS_T_BRANCH_KEEP, WS_T_CLIP_EDGE_X_LOAD,
                                  WS_T_SCREEN_X,    WS_T_DEPTH, WS_T_BIAS,        WS_T_SLTI,
                                  WS_T_RANGE,       WS_T_NEGSUB, WS_T_PLANE_NX,   WS_T_SLTI_LOWER,
                                  WS_T_VXRANGE,     WS_T_XCLIP_LOAD};
    if (list >= sizeof map / sizeof map[0]) return 0;
    return ws_table_has(map[list], pc);
}

int bias_neg_site(uint32_t pc) { return ws_is_bias_lower_site(pc); }
int bias_offset() { return ws_activation_width(); }
int32_t clip_edge_value(int32_t v, int32_t limit) { return ws_hook_clip_edge_load(v, limit); }
int compare_immediate_listed(uint32_t imm) { return ws_is_screen_w_imm(imm & 0xFFFF); }
int cull_angle_site(uint32_t pc, uint32_t insn, uint32_t *out) { return ws_angle_site(pc, insn, out); }





int32_t hook_clip_edge(int32_t edge) { return ws_hook_signed_bound(edge); }
// Uses the rule that removes the limit altogether, not the one that widens a range by the extra
// width.
int32_t hook_range(int32_t bound) { return ws_hook_xclip_load(bound); }
int32_t hook_screen_x(int32_t x) { return ws_hook_screen_x(x); }
int32_t hook_squash_x(int32_t x) { return ws_hook_squash_x(x); }
int32_t hook_widen_x(int32_t x) { return ws_hook_widen_x(x); }
int32_t plane_nx_scale(int32_t v) { return ws_hook_plane_nx(v); }







int signed_x_bound_site(uint32_t pc, uint32_t insn) { return ws_is_signed_x_bound(pc, insn); }

}  // namespace ws_core
