// The planning half of reprojection: the views' centres and depth scale,
// which recorded items move as objects, and the warp grid's triangles with
// their holes, from the frames the capture recorded. The GL passes that
// draw the grid and warp the picture are in fg_reproject.cpp.
#include "present/fg_reproject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "gl/gl_fg.h"

namespace {

// Views smaller than this share of the largest view are treated as pictures.
constexpr double kSmallView = 0.15;

// Each edge difference is taken first and the product is formed in double, so a 320 x 240 view
// gives 76800.
double view_area(const FgViewFit &v) { return double(v.area_x2 - v.area_x1) * double(v.area_y2 - v.area_y1); }

// Without views this returns 0. Limits derived from it are then 0 too, so no area counts as small,
// and fg_unplaced_fraction returns before dividing. The cap of 4 matches the four FgViewCentre
// slots.
double largest_view_area(const FgEstimate &e) {
    double a = 0;
    for (uint32_t v = 0; v < e.views && v < 4; v++) a = std::max(a, view_area(e.view[v]));
    return a;
}

// The view whose key an item carries (-1 none).
int view_of_key(const FgEstimate &e, uint32_t key) {
    // The first match wins if two views share a key.
    for (uint32_t v = 0; v < e.views && v < 4; v++)
        if (e.view[v].key == key) return int(v);
    return -1;
}

// Extents are differences between vertex coordinates, so vertices at x = 10, 30 and 50 give a
// width of 40.
void bbox(const FgListItem &it, float *w, float *h) {
    *w = std::max({it.x[0], it.x[1], it.x[2]}) - std::min({it.x[0], it.x[1], it.x[2]});
    *h = std::max({it.y[0], it.y[1], it.y[2]}) - std::min({it.y[0], it.y[1], it.y[2]});
}

// Lower-case z is the precise depth, which a flat item can carry without the view data X, Y, Z.
// One vertex below 1 disqualifies the item, which also keeps the later 1 / z away from zero.
bool all_depths(const FgListItem &it) { return it.z[0] >= 1 && it.z[1] >= 1 && it.z[2] >= 1; }

// The range test relies on the triangle record types having consecutive enum values; projected
// triangles are tested separately.
bool is_triangle_type(uint16_t t) { return (t >= kFgRecFlatTri && t <= kFgRecShadedTexTri) || t == kFgRecProjected; }

// Converts display pixels to the grid's half pixels. The margin is added before doubling and only
// to x: x = 10 with a margin of 20 becomes 60, while y = 10 becomes 20.
void push_triangle(std::vector<FgGridVertex> *out, const float x[3], const float y[3], const float iz[3], int cls,
                   int view, int margin) {
    for (int k = 0; k < 3; k++)
        out->push_back({(x[k] + float(margin)) * 2.0f, y[k] * 2.0f, iz[k], float(cls), float(view)});
}

void push_hole_triangle(std::vector<FgGridVertex> *out, const FgListItem &it, int margin) {
    const float z[3] = {0, 0, 0};
    push_triangle(out, it.x, it.y, z, kFgHole, 0, margin);
}

// The two triangles share the diagonal from (x1, y0) to (x0, y1), so together they cover the
// rectangle without a gap.
void push_hole_rect(std::vector<FgGridVertex> *out, float x0, float y0, float x1, float y1, int margin) {
    const float z[3] = {0, 0, 0};
    const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1};
    const float bx[3] = {x1, x1, x0}, by[3] = {y0, y1, y1};
    push_triangle(out, ax, ay, z, kFgHole, 0, margin);
    push_triangle(out, bx, by, z, kFgHole, 0, margin);
}

// The rectangle (x, y, w, h) of a rectangle record, in VRAM pixels.
bool rect_of_record(uint16_t type, const uint8_t *payload, uint32_t bytes, int32_t r[4]) {
    // The payload must hold four 32-bit integers. They are copied out with memcpy, so the byte
    // pointer needs no particular alignment. Rectangles with no width or height are refused.
    if (type < kFgRecFlatRect || type > kFgRecTexRectUv || bytes < 16) return false;
    std::memcpy(r, payload, 16);
    return r[2] > 0 && r[3] > 0;
}

// Holes of one record: small rectangles, small two-dimensional triangles
// and the triangles of small views. `skip_moved` leaves out the moved flat
// items (the reference shows them by class 3).
void record_holes(const FgFrameRecord &r, const FgEstimate &e, const std::vector<uint8_t> *moved, bool skip_moved,
                  int margin, std::vector<FgGridVertex> *out) {
    // With a largest view of 320 x 240, the limit is 0.15 * 76800 = 11520 square pixels.
    const double limit = kSmallView * largest_view_area(e);
    for (size_t i = 0; i < r.record_count(); i++) {
        uint16_t type = 0, arg = 0;
        const uint8_t *payload = nullptr;
        uint32_t bytes = 0;
        // A record that cannot be read ends the walk; the ones after it are not tried.
        if (!fg_record_at(r, i, &type, &arg, &payload, &bytes)) break;
        int32_t q[4];
        if (rect_of_record(type, payload, bytes, q)) {
            // Bigger rectangles make no hole here. For the reference, fg_grid_vertices has already
            // pushed its rectangles at every size, so this limit matters for the other record.
            if (q[2] <= 160 && q[3] <= 120) {
                // Rectangle payloads are in VRAM pixels, so the display origin is subtracted; list
                // items are used with their coordinates as they stand.
                const float x0 = float(q[0] - r.rect.x), y0 = float(q[1] - r.rect.y);
                push_hole_rect(out, x0, y0, x0 + float(q[2]), y0 + float(q[3]), margin);
            }
            continue;
        }
        // prim_index maps a record's position to its item in the list. Records beyond its end, or
        // with a negative or too large index, have no item and are passed over.
        if (!is_triangle_type(type) || i >= r.prim_index.size()) continue;
        const int32_t item = r.prim_index[i];
        if (item < 0 || size_t(item) >= r.list.size()) continue;
        const FgListItem &it = r.list[size_t(item)];
        float w, h;
        bbox(it, &w, &h);
        const bool flat = !fg_item_has_view(it);
        const double area = double(it.area_x2 - it.area_x1) * double(it.area_y2 - it.area_y1);
        const bool small_flat = flat && w <= 160 && h <= 120;
        // An empty area says nothing about the view's size, so it does not count as small.
        const bool small_view = area > 0 && area < limit;
        if (!small_flat && !small_view) continue;
        // The flags are indexed by list item, so they must belong to this record. Without this
        // skip, a moved item already pushed as kFgMovedFlat would be pushed again as a hole.
        if (skip_moved && flat && moved && size_t(item) < moved->size() && (*moved)[size_t(item)]) continue;
        push_hole_triangle(out, it, margin);
    }
}

}  // namespace

// Solves the projection x = cx + H*X/Z for the centre at each usable vertex, then averages per
// view. For x = 200, H = 300, X = 50 and Z = 250, the sample for cx is 200 - 60 = 140.
void fg_view_centres(const std::vector<FgListItem> &ref, const FgEstimate &e, const std::vector<FgPlacement> &pl,
                     FgViewCentre out[4]) {
    double sx[4] = {}, sy[4] = {}, sh[4] = {};
    int n[4] = {};
    // Placements come three per item, in list order; the walk stops at the first item without a
    // full set.
    for (size_t i = 0; i < ref.size() && (i + 1) * 3 <= pl.size(); i++)
        for (int k = 0; k < 3; k++) {
            const FgPlacement &p = pl[i * 3 + size_t(k)];
            const FgListItem &it = ref[i];
            if (p.kind != kFgCamera || p.view < 0 || p.view >= 4) continue;
            // Rules out division by zero and by tiny or negative depths; in this negated form the
            // tests would reject a NaN as well.
            if (!(it.Z[k] >= 1) || !(it.H[k] > 0)) continue;
            const int v = p.view;
            sx[v] += it.x[k] - it.H[k] * it.X[k] / it.Z[k];
            sy[v] += it.y[k] - it.H[k] * it.Y[k] / it.Z[k];
            sh[v] += it.H[k];
            n[v]++;
        }
    // All four slots are written, so a view without samples ends with valid = 0 and callers need
    // not clear the array.
    for (int v = 0; v < 4; v++) {
        out[v] = FgViewCentre{};
        if (n[v] > 0 && v < int(e.views))
            out[v] = FgViewCentre{float(sx[v] / n[v]), float(sy[v] / n[v]), float(sh[v] / n[v]), 1};
    }
}

// The ratio turns a precise depth into view-space units, letting items that have only z share the
// grid with items that have Z. The median keeps a few mismatched vertices from shifting the scale.
double fg_depth_scale(const std::vector<FgListItem> &ref) {
    std::vector<double> r;
    for (const FgListItem &it : ref) {
        if (!fg_item_has_view(it)) continue;
        for (int k = 0; k < 3; k++)
            if (it.Z[k] >= 1 && it.z[k] >= 1) r.push_back(double(it.Z[k]) / double(it.z[k]));
    }
    // Too few samples give the neutral scale 1. From 16 on, the element at size / 2 is taken,
    // which for an even count is the upper of the two middle values.
    if (r.size() <= 15) return 1.0;
    std::sort(r.begin(), r.end());
    return r[r.size() / 2];
}

bool fg_object_pass(const FgListItem &it, size_t item, const FgEstimate &e, const std::vector<FgPlacement> &pl) {
    // An item without three placements cannot be judged and is left out of the object pass.
    if ((item + 1) * 3 > pl.size()) return false;
    bool strays = false;
    for (int k = 0; k < 3; k++) {
        const FgPlacement &p = pl[item * 3 + size_t(k)];
        if (p.kind != kFgObject || p.view < 0 || p.view >= int(e.views) || p.view >= 4 || !e.view[p.view].ok)
            return false;
        FgMatrix m;
        // The vertex is moved by the view's transform at phase 0 and compared with the placement's
        // own position (ax, ay, az).
        if (!fg_view_transform(e, p.view, 0.0, &m)) return false;
        const double P[3] = {it.X[k], it.Y[k], it.Z[k]};
        const double A[3] = {p.ax, p.ay, p.az};
        double d2 = 0;
        for (int r = 0; r < 3; r++) {
            const double q = m.m[r][0] * P[0] + m.m[r][1] * P[1] + m.m[r][2] * P[2] + m.c[r];
            d2 += (q - A[r]) * (q - A[r]);
        }
        // The tolerance grows with depth, at 4 percent of |Z| + 1: at Z = 499 a vertex may be 20
        // units off before it strays. Squares are compared, so no root is needed.
        const double tol = (std::fabs(double(it.Z[k])) + 1.0) * 0.04;
        // No early return here, because a later vertex may still disqualify the whole triangle.
        if (d2 > tol * tol) strays = true;
    }
    return strays;
}

// Adds up triangle areas without removing overlaps, so stacked triangles count repeatedly and the
// result can exceed 1.
double fg_unplaced_fraction(const FgFrameRecord &r, const FgEstimate &e) {
    const double A = largest_view_area(e);
    if (!(A > 0)) return 0;
    bool seen = false;
    double sum = 0;
    for (size_t i = 0; i < r.record_count(); i++) {
        uint16_t type = 0, arg = 0;
        const uint8_t *payload = nullptr;
        uint32_t bytes = 0;
        if (!fg_record_at(r, i, &type, &arg, &payload, &bytes)) break;
        if (!is_triangle_type(type) || i >= r.prim_index.size()) continue;
        const int32_t item = r.prim_index[i];
        if (item < 0 || size_t(item) >= r.list.size()) continue;
        const FgListItem &it = r.list[size_t(item)];
        // Records are walked in drawing order; flat triangles met before the first one with view
        // data are behind the scene and are not counted.
        if (fg_item_has_view(it)) {
            seen = true;
            continue;
        }
        if (!seen || all_depths(it)) continue;
        float w, h;
        bbox(it, &w, &h);
        if (!((w > 160 && h > 120) || (w >= 24 && h >= 24))) continue;
        // Half the cross product of two edges, made positive so that winding does not matter:
        // (0,0), (40,0), (0,30) gives 600.
        sum += 0.5 * std::fabs(double(it.x[1] - it.x[0]) * double(it.y[2] - it.y[0]) -
                               double(it.x[2] - it.x[0]) * double(it.y[1] - it.y[0]));
    }
    return sum / A;
}

// Each item goes through the numbered cases in order and the first that fits pushes its one
// triangle. Rectangles and then the holes follow, so the output order is part of the result.
// `other` and `moved` may be null; if another pointer is missing the output is left empty.
void fg_grid_vertices(const FgGridInput &in, std::vector<FgGridVertex> *out) {
    out->clear();
    if (!in.ref || !in.estimate || !in.placement || !in.centres) return;
    const FgFrameRecord &r = *in.ref;
    const FgEstimate &e = *in.estimate;
    const std::vector<FgPlacement> &pl = *in.placement;
    const double limit = kSmallView * largest_view_area(e);
    // The range checks come first because they guard the array accesses after them; a view also
    // needs a centre from fg_view_centres.
    auto view_ok = [&](int v) { return v >= 0 && v < int(e.views) && v < 4 && e.view[v].ok && in.centres[v].valid > 0; };
    auto view_big = [&](int v) { return v >= 0 && v < 4 && view_area(e.view[v]) >= limit; };
    const size_t items = std::min(r.list.size(), pl.size() / 3);
    for (size_t i = 0; i < items; i++) {
        const FgListItem &it = r.list[i];
        const bool has_view = fg_item_has_view(it);
        // Objects that do not stray from the camera motion can be warped like the scene, so case
        // (1) accepts them unless this is true.
        const bool object_pass = fg_object_pass(it, i, e, pl);
        float iz[3] = {0, 0, 0};
        // (1) three usable vertices of one placed view.
        int view = -1;
        bool usable = true;
        for (int k = 0; k < 3 && usable; k++) {
            const FgPlacement &p = pl[i * 3 + size_t(k)];
            const bool placed = p.kind == kFgCamera || (p.kind == kFgObject && !object_pass);
            // `view` still holds the previous vertex's view here, so the three must agree. The
            // loop stops at the first failure.
            usable = placed && it.Z[k] >= 1 && (k == 0 || p.view == view);
            view = p.view;
            iz[k] = usable ? 1.0f / it.Z[k] : 0.0f;
        }
        if (usable && view_ok(view) && view_big(view)) {
            push_triangle(out, it.x, it.y, iz, kFgWarped, view, in.wide_margin);
            continue;
        }
        // (2) a flat item with precise depths in a placed view.
        const int keyed = view_of_key(e, it.view_key);
        if (!has_view && all_depths(it) && view_ok(keyed) && view_big(keyed)) {
            // With a depth scale of 4 and z = 50, the view-space depth is 200 and the inverse
            // depth 0.005.
            for (int k = 0; k < 3; k++) iz[k] = float(1.0 / (in.depth_scale * double(it.z[k])));
            push_triangle(out, it.x, it.y, iz, kFgWarped, keyed, in.wide_margin);
            continue;
        }
        const float none[3] = {0, 0, 0};
        if (has_view) {
            int first = -1;
            for (int k = 0; k < 3 && first < 0; k++)
                if (pl[i * 3 + size_t(k)].view >= 0) first = pl[i * 3 + size_t(k)].view;
            // The item's own key decides which view's size is checked; the first placed vertex
            // only stands in when the key matches no view.
            const int own = keyed >= 0 ? keyed : first;
            // (3) a small view: a picture.
            if (own >= 0 && !view_big(own)) {
                push_triangle(out, it.x, it.y, none, kFgHole, 0, in.wide_margin);
                continue;
            }
            // (4) a large primitive of a placed view: warped at the far plane.
            float w, h;
            bbox(it, &w, &h);
            if (w > 96 && h > 64 && view_ok(first)) {
                // An inverse depth of 1e-6 stands for a depth of one million units, distinct from
                // the 0 given to triangles that are not warped.
                const float far[3] = {1e-6f, 1e-6f, 1e-6f};
                push_triangle(out, it.x, it.y, far, kFgFar, first, in.wide_margin);
                continue;
            }
            // (5) other view data: not warped.
            push_triangle(out, it.x, it.y, none, kFgUnplaced, 0, in.wide_margin);
            continue;
        }
        // (6) flat items: moved ones are shown from the previous frame.
        const bool moved = in.moved && i < in.moved->size() && (*in.moved)[i];
        push_triangle(out, it.x, it.y, none, moved ? kFgMovedFlat : kFgHole, 0, in.wide_margin);
    }
    // Rectangles are pictures.
    for (size_t i = 0; i < r.record_count(); i++) {
        uint16_t type = 0, arg = 0;
        const uint8_t *payload = nullptr;
        uint32_t bytes = 0;
        if (!fg_record_at(r, i, &type, &arg, &payload, &bytes)) break;
        int32_t q[4];
        if (!rect_of_record(type, payload, bytes, q)) continue;
        const float x0 = float(q[0] - r.rect.x), y0 = float(q[1] - r.rect.y);
        push_hole_rect(out, x0, y0, x0 + float(q[2]), y0 + float(q[3]), in.wide_margin);
    }
    // Holes of both frames.
    record_holes(r, e, in.moved, true, in.wide_margin, out);
    // The moved flags index the reference's items, so none are passed for the other record, and
    // its own margin is used.
    if (in.other) record_holes(*in.other, e, nullptr, false, in.other_wide_margin, out);
}

// The placements describe only the reference's items, so vertices are matched by identity while
// positions and depths come from the other record itself. In this call `wide_margin` belongs to
// the other record, as the grid is made for it.
void fg_grid_vertices_other(const FgGridInput &in, std::vector<FgGridVertex> *out) {
    out->clear();
    if (!in.ref || !in.other || !in.estimate || !in.placement || !in.centres) return;
    const FgEstimate &e = *in.estimate;
    const std::vector<FgPlacement> &pl = *in.placement;
    const double limit = kSmallView * largest_view_area(e);
    // How the reference placed each identity.
    struct Seen {
        uint8_t kind;
        int8_t view;
    };
    // Identity 0 means none and is not stored. When several reference vertices share an identity,
    // the last one wins.
    std::unordered_map<uint32_t, Seen> placed;
    const FgFrameRecord &ref = *in.ref;
    for (size_t i = 0; i < ref.list.size() && (i + 1) * 3 <= pl.size(); i++)
        for (int k = 0; k < 3; k++)
            if (ref.list[i].ident[k]) placed[ref.list[i].ident[k]] = Seen{pl[i * 3 + size_t(k)].kind, pl[i * 3 + size_t(k)].view};
    auto view_ok = [&](int v) { return v >= 0 && v < int(e.views) && v < 4 && e.view[v].ok && in.centres[v].valid > 0; };
    const FgFrameRecord &o = *in.other;
    const float none[3] = {0, 0, 0};
    for (const FgListItem &it : o.list) {
        float iz[3] = {0, 0, 0};
        const int keyed = view_of_key(e, it.view_key);
        if (fg_item_has_view(it)) {
            bool all = true, object = false;
            // -2 means no vertex matched yet and -1 that the views differ. Views 0, 0, 1 end at
            // -1, and since no valid view is negative, view_ok rejects both values.
            int view = -2;
            for (int k = 0; k < 3; k++) {
                auto f = placed.find(it.ident[k]);
                if (!it.ident[k] || f == placed.end()) {
                    all = false;
                    continue;
                }
                // One vertex placed as an object keeps the triangle out of the warped class; here
                // there is no check of how far it strays.
                object = object || f->second.kind == kFgObject;
                if (view == -2) view = f->second.view;
                else if (view != f->second.view) view = -1;
                iz[k] = it.Z[k] >= 1 ? 1.0f / it.Z[k] : 0.0f;
            }
            const bool depths = iz[0] > 0 && iz[1] > 0 && iz[2] > 0;
            // view_ok must come before view_area, since `view` may still be negative and would
            // index outside the array.
            if (all && !object && depths && view_ok(view) && view_area(e.view[view]) >= limit) {
                push_triangle(out, it.x, it.y, iz, kFgWarped, view, in.wide_margin);
                continue;
            }
        } else if (all_depths(it) && view_ok(keyed) && view_area(e.view[keyed]) >= limit) {
            // Uses the same depth scale as the reference's grid, so inverse depths in the two
            // grids are comparable.
            for (int k = 0; k < 3; k++) iz[k] = float(1.0 / (in.depth_scale * double(it.z[k])));
            push_triangle(out, it.x, it.y, iz, kFgWarped, keyed, in.wide_margin);
            continue;
        }
        float w, h;
        bbox(it, &w, &h);
        if (w > 96 && h > 64 && keyed >= 0 && e.view[keyed].ok) {
            const float far[3] = {1e-6f, 1e-6f, 1e-6f};
            push_triangle(out, it.x, it.y, far, kFgFar, keyed, in.wide_margin);
        } else {
            // Flat items become plain holes even if they moved, as there are no moved flags for
            // this record's items.
            push_triangle(out, it.x, it.y, none, fg_item_has_view(it) ? kFgUnplaced : kFgHole, 0, in.wide_margin);
        }
    }
    // Its pictures follow the reference's rules for holes.
    record_holes(o, e, nullptr, false, in.wide_margin, out);
}
