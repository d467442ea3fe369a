#include "present/fg_camera.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>

FgCameraParams fg_camera_params(int method) {
    FgCameraParams p;
    if (method == 1) p.min_inlier_fraction = 0.3f;
    p.method = p.method2 = method;
    return p;
}

namespace {

struct ViewPoint {
    uint32_t ident;
    float X, Y, Z, H;
};
bool point_less(const ViewPoint &a, const ViewPoint &b) {
    if (a.ident != b.ident) return a.ident < b.ident;
    if (a.X != b.X) return a.X < b.X;
    if (a.Y != b.Y) return a.Y < b.Y;
    return a.Z < b.Z;
}
bool point_same(const ViewPoint &a, const ViewPoint &b) {
    return a.ident == b.ident && a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

std::vector<ViewPoint> view_points(const std::vector<FgListItem> &list, uint32_t key) {
    std::vector<ViewPoint> pts;
    for (const FgListItem &it : list) {
        if (it.view_key != key || !fg_item_has_view(it)) continue;
        for (int k = 0; k < 3; k++)
            if (it.ident[k]) pts.push_back({it.ident[k], it.X[k], it.Y[k], it.Z[k], it.H[k]});
    }
    std::sort(pts.begin(), pts.end(), point_less);
    pts.erase(std::unique(pts.begin(), pts.end(), point_same), pts.end());
    return pts;
}

struct Motion {
    double q[4];  // w, x, y, z
    double R[3][3];
    double T[3];
};

void quat_to_matrix(const double q[4], double R[3][3]) {
    double w = q[0], x = q[1], y = q[2], z = q[3];
    R[0][0] = 1 - 2 * (y * y + z * z);
    R[0][1] = 2 * (x * y - w * z);
    R[0][2] = 2 * (x * z + w * y);
    R[1][0] = 2 * (x * y + w * z);
    R[1][1] = 1 - 2 * (x * x + z * z);
    R[1][2] = 2 * (y * z - w * x);
    R[2][0] = 2 * (x * z - w * y);
    R[2][1] = 2 * (y * z + w * x);
    R[2][2] = 1 - 2 * (x * x + y * y);
}

// Largest eigenvector of a symmetric 4x4 matrix by cyclic Jacobi rotations.
bool largest_eigenvector(double A[4][4], double out[4]) {
    double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int sweep = 0; sweep < 50; sweep++) {
        double off = 0;
        for (int p = 0; p < 4; p++)
            for (int q = p + 1; q < 4; q++) off += A[p][q] * A[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 4; p++) {
            for (int q = p + 1; q < 4; q++) {
                double apq = A[p][q];
                if (std::fabs(apq) < 1e-300) continue;
                double theta = (A[q][q] - A[p][p]) / (2.0 * apq);
                double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 4; k++) {
                    double akp = A[k][p], akq = A[k][q];
                    A[k][p] = c * akp - s * akq;
                    A[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 4; k++) {
                    double apk = A[p][k], aqk = A[q][k];
                    A[p][k] = c * apk - s * aqk;
                    A[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 4; k++) {
                    double vkp = V[k][p], vkq = V[k][q];
                    V[k][p] = c * vkp - s * vkq;
                    V[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
    int best = 0;
    for (int i = 1; i < 4; i++)
        if (A[i][i] > A[best][best]) best = i;
    double len = 0;
    for (int k = 0; k < 4; k++) len += V[k][best] * V[k][best];
    len = std::sqrt(len);
    if (!(len > 0)) return false;
    for (int k = 0; k < 4; k++) out[k] = V[k][best] / len;
    return true;
}

// Closed-form absolute orientation (unit quaternions): b ~ R a + T.
bool fit_motion(const std::vector<FgPair> &pairs, const std::vector<uint32_t> &use, Motion *m) {
    size_t n = use.size();
    if (n < 3) return false;
    double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
    for (uint32_t i : use) {
        const FgPair &p = pairs[i];
        ca[0] += p.ax; ca[1] += p.ay; ca[2] += p.az;
        cb[0] += p.bx; cb[1] += p.by; cb[2] += p.bz;
    }
    for (int k = 0; k < 3; k++) {
        ca[k] /= double(n);
        cb[k] /= double(n);
    }
    double S[3][3] = {};
    for (uint32_t i : use) {
        const FgPair &p = pairs[i];
        double a[3] = {p.ax - ca[0], p.ay - ca[1], p.az - ca[2]};
        double b[3] = {p.bx - cb[0], p.by - cb[1], p.bz - cb[2]};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) S[r][c] += a[r] * b[c];
    }
    double Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2];
    double Syx = S[1][0], Syy = S[1][1], Syz = S[1][2];
    double Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
    double N[4][4] = {
        {Sxx + Syy + Szz, Syz - Szy, Szx - Sxz, Sxy - Syx},
        {Syz - Szy, Sxx - Syy - Szz, Sxy + Syx, Szx + Sxz},
        {Szx - Sxz, Sxy + Syx, -Sxx + Syy - Szz, Syz + Szy},
        {Sxy - Syx, Szx + Sxz, Syz + Szy, -Sxx - Syy + Szz},
    };
    double q[4];
    if (!largest_eigenvector(N, q)) return false;
    if (q[0] < 0)
        for (double &v : q) v = -v;
    for (int k = 0; k < 4; k++) m->q[k] = q[k];
    quat_to_matrix(q, m->R);
    for (int r = 0; r < 3; r++) m->T[r] = cb[r] - (m->R[r][0] * ca[0] + m->R[r][1] * ca[1] + m->R[r][2] * ca[2]);
    return true;
}

bool is_inlier(const Motion &m, const FgPair &p, double tolerance) {
    double a[3] = {p.ax, p.ay, p.az};
    double r[3];
    for (int k = 0; k < 3; k++) r[k] = m.R[k][0] * a[0] + m.R[k][1] * a[1] + m.R[k][2] * a[2] + m.T[k];
    r[0] -= p.bx;
    r[1] -= p.by;
    r[2] -= p.bz;
    double D = std::max(std::fabs(p.bz), 1.0), E = std::max(p.h, 1.0);
    double lim = D * tolerance / E;
    return lim * lim > r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
}

uint32_t count_inliers(const Motion &m, const std::vector<FgPair> &pairs, double tol, std::vector<uint8_t> *flags) {
    uint32_t n = 0;
    if (flags) flags->assign(pairs.size(), 0);
    for (size_t i = 0; i < pairs.size(); i++) {
        if (is_inlier(m, pairs[i], tol)) {
            n++;
            if (flags) (*flags)[i] = 1;
        }
    }
    return n;
}

}  // namespace

double fg_median_depth(const std::vector<float> &z) {
    if (z.empty()) return 0;
    double lo = z[0], hi = z[0];
    for (float v : z) {
        lo = std::min(lo, double(v));
        hi = std::max(hi, double(v));
    }
    if (lo >= hi) return lo;
    int bins[64] = {};
    for (float v : z) {
        int b = int((double(v) - lo) / (hi - lo) * 63.999);
        bins[std::clamp(b, 0, 63)]++;
    }
    size_t run = 0;
    for (int i = 0; i < 64; i++) {
        run += size_t(bins[i]);
        if (2 * run >= z.size()) return lo + (i + 0.5) * (hi - lo) / 64.0;
    }
    return hi;
}

namespace {
int fit_view(const std::vector<FgListItem> &other, const std::vector<FgListItem> &ref, const FgCameraParams &params,
             FgViewFit *view, std::vector<FgPair> *pairs_out, std::vector<uint8_t> *inliers_out,
             std::vector<float> *ref_depths) {
    view->ok = 0;
    view->reason = "";
    std::vector<ViewPoint> rp = view_points(ref, view->key);
    std::vector<ViewPoint> op = view_points(other, view->key);
    view->ref_points = uint32_t(rp.size());
    std::vector<FgPair> pairs;
    for (const ViewPoint &b : rp) {
        auto lo = std::lower_bound(op.begin(), op.end(), b.ident,
                                   [](const ViewPoint &p, uint32_t id) { return p.ident < id; });
        double best = -1, second = -1;
        const ViewPoint *nearest = nullptr;
        for (auto it = lo; it != op.end() && it->ident == b.ident; ++it) {
            double dx = double(it->X) - b.X, dy = double(it->Y) - b.Y, dz = double(it->Z) - b.Z;
            double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (!nearest || d < best) {
                second = best;
                best = d;
                nearest = &*it;
            } else if (second < 0 || d < second) {
                second = d;
            }
        }
        if (!nearest) continue;
        if (second >= 0 && best > 0.5 * second) continue;
        pairs.push_back({b.ident, nearest->X, nearest->Y, nearest->Z, b.X, b.Y, b.Z, b.H});
    }
    view->pairs = uint32_t(pairs.size());
    view->inliers = 0;
    if (ref_depths) {
        ref_depths->clear();
        for (const ViewPoint &p : rp) ref_depths->push_back(p.Z);
    }
    auto finish = [&](int ok, const char *reason, const std::vector<uint8_t> &flags) {
        view->ok = ok;
        view->reason = reason;
        if (pairs_out) *pairs_out = pairs;
        if (inliers_out) *inliers_out = flags;
        return ok;
    };
    std::vector<uint8_t> flags(pairs.size(), 0);
    if (pairs.size() < size_t(params.min_pairs) || pairs.empty()) return finish(0, "few pairs", flags);
    if (params.iterations <= 0) return finish(0, "no consistent camera", flags);

    uint32_t n = uint32_t(pairs.size());
    uint32_t state = n ^ 0x9e3779b9u;
    Motion best{};
    uint32_t best_count = 0;
    bool have = false;
    std::vector<uint32_t> use(3);
    for (int it = 0; it < params.iterations; it++) {
        for (int k = 0; k < 3; k++) {
            state = state * 1664525u + 1013904223u;
            use[size_t(k)] = (state >> 8) % n;
        }
        if (use[0] == use[1] || use[0] == use[2] || use[1] == use[2]) continue;
        Motion m;
        if (!fit_motion(pairs, use, &m)) continue;
        uint32_t c = count_inliers(m, pairs, params.inlier_tolerance, nullptr);
        if (!have || c > best_count) {
            best = m;
            best_count = c;
            have = true;
        }
    }
    if (!have || best_count < 3) return finish(0, "no consistent camera", flags);
    for (int round = 0; round < 2; round++) {
        count_inliers(best, pairs, params.inlier_tolerance, &flags);
        std::vector<uint32_t> all;
        for (uint32_t i = 0; i < n; i++)
            if (flags[i]) all.push_back(i);
        Motion m;
        if (all.size() > 2 && fit_motion(pairs, all, &m)) best = m;
    }
    uint32_t inl = count_inliers(best, pairs, params.inlier_tolerance, &flags);
    view->inliers = inl;
    view->qw = best.q[0];
    view->qx = best.q[1];
    view->qy = best.q[2];
    view->qz = best.q[3];
    view->tx = best.T[0];
    view->ty = best.T[1];
    view->tz = best.T[2];
    if (double(n) * params.min_inlier_fraction > double(inl) || inl < uint32_t(params.min_pairs))
        return finish(0, "few inliers", flags);
    double angle = 2.0 * std::acos(std::min(1.0, std::fabs(best.q[0])));
    if (params.max_turn < angle) return finish(0, "camera turned too far", flags);
    std::vector<float> depths;
    for (const ViewPoint &p : rp) depths.push_back(p.Z);
    double med = fg_median_depth(depths);
    double shift = std::sqrt(best.T[0] * best.T[0] + best.T[1] * best.T[1] + best.T[2] * best.T[2]);
    if (med > 0 && shift > params.max_shift_ratio * med) return finish(0, "camera moved too far", flags);
    return finish(1, "", flags);
}
} // namespace

int fg_camera_fit(const std::vector<FgListItem> &other, const std::vector<FgListItem> &ref,
                  const FgCameraParams &params, FgViewFit *view, std::vector<FgPair> *pairs_out,
                  std::vector<uint8_t> *inliers_out, std::vector<float> *ref_depths) {
    // The point and pair lists grow with the frame: an allocation that
    // fails ends the view's fit with its reason rather than the program.
    try {
        return fit_view(other, ref, params, view, pairs_out, inliers_out, ref_depths);
    } catch (const std::bad_alloc &) {
        view->ok = 0;
        view->reason = "out of memory";
        return 0;
    }
}

int fg_camera_estimate(const std::vector<FgListItem> &other, const std::vector<FgListItem> &ref,
                       const FgCameraParams &params, FgEstimate *e, std::vector<FgPlacement> *placement) {
    *e = FgEstimate{};
    e->reason = "";
    e->method = params.method2;
    e->prims = uint32_t(ref.size());
    placement->assign(ref.size() * 3, FgPlacement{kFgUnchanged, -1, 0, 0, 0, 0, 0});
    uint32_t keys[5];
    uint32_t counts[5] = {};
    uint32_t nkeys = 0;
    for (const FgListItem &it : ref) {
        if (!fg_item_has_view(it)) continue;
        uint32_t i = 0;
        while (i < nkeys && keys[i] != it.view_key) i++;
        if (i == nkeys) {
            if (nkeys == 4) {
                e->reason = "too many views";
                return 0;
            }
            keys[nkeys++] = it.view_key;
        }
        counts[i]++;
    }
    if (nkeys == 0) {
        e->reason = "no projections";
        return 0;
    }
    e->views = nkeys;
    bool failed = false;
    int good_views = 0;
    std::vector<FgPair> pairs;
    std::vector<uint8_t> inl;
    for (uint32_t v = 0; v < nkeys; v++) {
        FgViewFit &vf = e->view[v];
        vf.key = keys[v];
        for (const FgListItem &it : ref) {
            if (fg_item_has_view(it) && it.view_key == keys[v]) {
                vf.area_x1 = it.area_x1;
                vf.area_y1 = it.area_y1;
                vf.area_x2 = it.area_x2;
                vf.area_y2 = it.area_y2;
                break;
            }
        }
        if (fg_camera_fit(other, ref, params, &vf, &pairs, &inl, nullptr)) {
            good_views++;
            for (size_t i = 0; i < ref.size(); i++) {
                const FgListItem &it = ref[i];
                if (!fg_item_has_view(it) || it.view_key != keys[v]) continue;
                for (int k = 0; k < 3; k++) {
                    if (!it.ident[k]) continue;
                    FgPlacement &pl = (*placement)[i * 3 + size_t(k)];
                    pl.view = int8_t(v);
                    pl.kind = kFgCamera;
                    FgPair probe{it.ident[k], 0, 0, 0, it.X[k], it.Y[k], it.Z[k], 0};
                    auto pos = std::lower_bound(pairs.begin(), pairs.end(), probe, [](const FgPair &a, const FgPair &b) {
                        if (a.ident != b.ident) return a.ident < b.ident;
                        if (a.bx != b.bx) return a.bx < b.bx;
                        if (a.by != b.by) return a.by < b.by;
                        return a.bz < b.bz;
                    });
                    if (pos != pairs.end() && pos->ident == probe.ident && pos->bx == probe.bx && pos->by == probe.by &&
                        pos->bz == probe.bz) {
                        pl.found = 1;
                        size_t pi = size_t(pos - pairs.begin());
                        double dx = pos->ax - pos->bx, dy = pos->ay - pos->by, dz = pos->az - pos->bz;
                        double disp = std::sqrt(dx * dx + dy * dy + dz * dz);
                        if (!inl[pi] && disp < std::fabs(it.Z[k]) * params.object_tolerance + 1.0) {
                            pl.kind = kFgObject;
                            pl.ax = float(pos->ax);
                            pl.ay = float(pos->ay);
                            pl.az = float(pos->az);
                        }
                    }
                }
            }
        } else if (counts[v] >= uint32_t(params.min_pairs)) {
            if (!failed) e->reason = vf.reason;
            failed = true;
        }
    }
    if (failed) {
        if (!(params.method2 == 1 && good_views > 0)) {
            for (FgPlacement &p : *placement) p = FgPlacement{kFgUnchanged, -1, 0, 0, 0, 0, 0};
            return 0;
        }
    }
    for (size_t i = 0; i < ref.size(); i++) {
        FgPlacement *pl = &(*placement)[i * 3];
        bool has_object = pl[0].kind == kFgObject || pl[1].kind == kFgObject || pl[2].kind == kFgObject;
        if (has_object)
            for (int k = 0; k < 3; k++)
                if (pl[k].kind == kFgCamera && !pl[k].found) pl[k].kind = kFgNeighbour;
        int placed = 0;
        for (int k = 0; k < 3; k++) placed += pl[k].kind != kFgUnchanged;
        if (placed == 1 || placed == 2) {
            int8_t view = -1;
            for (int k = 2; k >= 0 && view < 0; k--)
                if (pl[k].view >= 0) view = pl[k].view;
            for (int k = 0; k < 3; k++)
                if (!ref[i].ident[k] && pl[k].kind == kFgUnchanged) {
                    pl[k].kind = kFgNeighbour;
                    pl[k].view = view;
                }
        }
    }
    for (const FgPlacement &p : *placement) {
        switch (p.kind) {
        case kFgCamera: e->place_camera++; break;
        case kFgObject: e->place_object++; break;
        case kFgNeighbour: e->place_neighbour++; break;
        default: e->place_unchanged++; break;
        }
    }
    e->ok = 1;
    e->reason = "";
    return 1;
}

namespace {

void partial_rotation(const FgViewFit &v, double t, double Rt[3][3]) {
    double w = std::min(1.0, std::fabs(v.qw));
    double theta = std::acos(w);
    double s = std::sqrt(std::max(0.0, 1.0 - w * w));
    double q[4] = {1, 0, 0, 0};
    if (s > 1e-9) {
        double sg = v.qw < 0 ? -1.0 : 1.0;
        double k = sg * std::sin(t * theta) / s;
        q[0] = std::cos(t * theta);
        q[1] = v.qx * k;
        q[2] = v.qy * k;
        q[3] = v.qz * k;
    }
    quat_to_matrix(q, Rt);
}

}  // namespace

bool fg_view_transform_from_other(const FgEstimate &e, int view, double t, FgMatrix *out) {
    if (view < 0 || view >= int(e.views) || view >= 4) return false;
    const FgViewFit &v = e.view[view];
    partial_rotation(v, t, out->m);
    out->c[0] = t * v.tx;
    out->c[1] = t * v.ty;
    out->c[2] = t * v.tz;
    return true;
}

bool fg_view_transform(const FgEstimate &e, int view, double t, FgMatrix *out) {
    if (view < 0 || view >= int(e.views) || view >= 4) return false;
    const FgViewFit &v = e.view[view];
    double Rt[3][3], R[3][3];
    partial_rotation(v, t, Rt);
    double q[4] = {v.qw, v.qx, v.qy, v.qz};
    quat_to_matrix(q, R);
    // M = Rt * R^T
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out->m[r][c] = Rt[r][0] * R[c][0] + Rt[r][1] * R[c][1] + Rt[r][2] * R[c][2];
    double T[3] = {v.tx, v.ty, v.tz};
    for (int r = 0; r < 3; r++)
        out->c[r] = t * T[r] - (out->m[r][0] * T[0] + out->m[r][1] * T[1] + out->m[r][2] * T[2]);
    return true;
}

namespace {

// Open-addressing table of summed deltas keyed by two ints.
struct DeltaHash {
    struct Cell {
        int32_t kx, ky;
        bool used;
        double sx, sy;
        int n;
    };
    std::vector<Cell> cells;
    size_t mask = 0;
    void init(size_t entries) {
        size_t size = 64;
        while (size < entries * 2) size <<= 1;
        cells.assign(size, Cell{0, 0, false, 0, 0, 0});
        mask = size - 1;
    }
    Cell *find(int32_t kx, int32_t ky) {
        size_t i = (uint32_t(kx) * 73856093u ^ uint32_t(ky) * 19349663u) & mask;
        for (size_t probes = 0; probes <= mask; probes++) {
            Cell &c = cells[i];
            if (!c.used) {
                c.used = true;
                c.kx = kx;
                c.ky = ky;
                return &c;
            }
            if (c.kx == kx && c.ky == ky) return &c;
            i = (i + 1) & mask;
        }
        return nullptr;
    }
};

int32_t round16(float v) { return int32_t(std::lround(double(v) * 16.0)); }

}  // namespace

void fg_reproject_vertices(const std::vector<FgListItem> &ref, FgEstimate *e,
                           const std::vector<FgPlacement> &placement, double t, std::vector<float> *X,
                           std::vector<float> *Y, FgMargins margins[4]) {
    size_t nv = ref.size() * 3;
    X->resize(nv);
    Y->resize(nv);
    for (size_t i = 0; i < ref.size(); i++)
        for (int k = 0; k < 3; k++) {
            (*X)[i * 3 + size_t(k)] = ref[i].x[k];
            (*Y)[i * 3 + size_t(k)] = ref[i].y[k];
        }
    if (margins)
        for (int v = 0; v < 4; v++) margins[v] = FgMargins{0, 0, 0, 0};
    if (!e->ok || t >= 1.0 || placement.size() < nv) return;
    if (t < 0) t = 0;

    FgMatrix M[4];
    bool have_m[4] = {};
    for (int v = 0; v < int(e->views) && v < 4; v++) have_m[v] = fg_view_transform(*e, v, t, &M[v]);

    std::vector<float> dx(nv, 0.0f), dy(nv, 0.0f);
    uint32_t clamped = 0, guessed = 0;
    bool any_neighbour = false;
    for (size_t i = 0; i < ref.size(); i++) {
        const FgListItem &it = ref[i];
        for (int k = 0; k < 3; k++) {
            size_t vi = i * 3 + size_t(k);
            const FgPlacement &pl = placement[vi];
            if (pl.kind == kFgNeighbour) any_neighbour = true;
            if (pl.kind != kFgCamera && pl.kind != kFgObject) continue;
            double P[3] = {it.X[k], it.Y[k], it.Z[k]};
            if (P[2] < 1.0) continue;
            double Pt[3];
            if (pl.kind == kFgCamera) {
                if (pl.view < 0 || pl.view >= 4 || !have_m[pl.view]) continue;
                const FgMatrix &m = M[pl.view];
                for (int r = 0; r < 3; r++) Pt[r] = m.m[r][0] * P[0] + m.m[r][1] * P[1] + m.m[r][2] * P[2] + m.c[r];
            } else {
                double A[3] = {pl.ax, pl.ay, pl.az};
                for (int r = 0; r < 3; r++) Pt[r] = A[r] + t * (P[r] - A[r]);
            }
            double zmin = std::max(16.0, 0.25 * P[2]);
            if (Pt[2] < zmin) {
                Pt[2] = zmin;
                clamped++;
            }
            double H = it.H[k];
            dx[vi] = float(H * (Pt[0] / Pt[2] - P[0] / P[2]));
            dy[vi] = float(H * (Pt[1] / Pt[2] - P[1] / P[2]));
        }
    }

    auto placed12 = [&](size_t vi) { return placement[vi].kind == kFgCamera || placement[vi].kind == kFgObject; };
    std::vector<uint8_t> on_edge(nv, 0);
    if (any_neighbour) {
        // Bucket the neighbour vertices by 16-pixel cell.
        constexpr int kLo = -64, kHi = 128, kSpan = kHi - kLo + 1;
        std::unordered_map<int, std::vector<size_t>> buckets;
        std::vector<float> best(nv, 0.75f);
        for (size_t vi = 0; vi < nv; vi++) {
            if (placement[vi].kind != kFgNeighbour) continue;
            int cx = int(std::floor((*X)[vi] / 16.0f)), cy = int(std::floor((*Y)[vi] / 16.0f));
            if (cx < kLo || cx > kHi || cy < kLo || cy > kHi) continue;
            buckets[(cy - kLo) * kSpan + (cx - kLo)].push_back(vi);
        }
        for (size_t i = 0; i < ref.size() && !buckets.empty(); i++) {
            for (int k = 0; k < 3; k++) {
                size_t s = i * 3 + size_t(k), f = i * 3 + size_t((k + 1) % 3);
                if (!placed12(s) || !placed12(f)) continue;
                double sx = (*X)[s], sy = (*Y)[s];
                double ex = double((*X)[f]) - sx, ey = double((*Y)[f]) - sy;
                double len2 = ex * ex + ey * ey;
                if (len2 < 1.0) continue;
                int x0 = std::clamp(int(std::floor(std::min(sx, sx + ex) / 16.0)), kLo, kHi);
                int x1 = std::clamp(int(std::floor(std::max(sx, sx + ex) / 16.0)), kLo, kHi);
                int y0 = std::clamp(int(std::floor(std::min(sy, sy + ey) / 16.0)), kLo, kHi);
                int y1 = std::clamp(int(std::floor(std::max(sy, sy + ey) / 16.0)), kLo, kHi);
                if (int64_t(x1 - x0 + 1) * (y1 - y0 + 1) > 4096) continue;
                for (int cy = y0; cy <= y1; cy++)
                    for (int cx = x0; cx <= x1; cx++) {
                        auto b = buckets.find((cy - kLo) * kSpan + (cx - kLo));
                        if (b == buckets.end()) continue;
                        for (size_t v : b->second) {
                            double vx = double((*X)[v]) - sx, vy = double((*Y)[v]) - sy;
                            double a = (vx * ex + vy * ey) / len2;
                            if (!(a > 0.0 && a < 1.0)) continue;
                            double px = vx - a * ex, py = vy - a * ey;
                            double d = std::sqrt(px * px + py * py);
                            if (d < best[v]) {
                                best[v] = float(d);
                                dx[v] = float(dx[s] + a * (dx[f] - dx[s]));
                                dy[v] = float(dy[s] + a * (dy[f] - dy[s]));
                                on_edge[v] = 1;
                            }
                        }
                    }
            }
        }
        // Averages of the items' placed vertices for the rest.
        size_t n3 = 0;
        for (size_t vi = 0; vi < nv; vi++) n3 += placement[vi].kind == kFgNeighbour;
        DeltaHash avg;
        avg.init(n3);
        std::vector<DeltaHash::Cell *> cell_of(nv, nullptr);
        for (size_t i = 0; i < ref.size(); i++) {
            double mx = 0, my = 0;
            int n = 0;
            for (int k = 0; k < 3; k++) {
                size_t vi = i * 3 + size_t(k);
                if (placed12(vi) && std::isfinite(dx[vi]) && std::isfinite(dy[vi])) {
                    mx += dx[vi];
                    my += dy[vi];
                    n++;
                }
            }
            if (!n) continue;
            mx /= n;
            my /= n;
            bool deviates = false;
            for (int k = 0; k < 3; k++) {
                size_t vi = i * 3 + size_t(k);
                if (placed12(vi) && (std::fabs(dx[vi] - mx) > 1.0 || std::fabs(dy[vi] - my) > 1.0)) deviates = true;
            }
            for (int k = 0; k < 3; k++) {
                size_t vi = i * 3 + size_t(k);
                if (placement[vi].kind != kFgNeighbour || on_edge[vi]) continue;
                DeltaHash::Cell *c = avg.find(round16((*X)[vi]), round16((*Y)[vi]));
                if (!c) continue;
                c->sx += mx;
                c->sy += my;
                c->n++;
                cell_of[vi] = c;
                if (deviates) guessed++;
            }
        }
        for (size_t vi = 0; vi < nv; vi++)
            if (cell_of[vi] && cell_of[vi]->n > 0) {
                dx[vi] = float(cell_of[vi]->sx / cell_of[vi]->n);
                dy[vi] = float(cell_of[vi]->sy / cell_of[vi]->n);
            }
    }

    // Weld vertices shared by several triangles so they move together.
    DeltaHash weld;
    weld.init(nv);
    std::vector<DeltaHash::Cell *> wcell(nv, nullptr);
    for (size_t vi = 0; vi < nv; vi++) {
        if (placement[vi].kind == kFgUnchanged || !std::isfinite(dx[vi]) || !std::isfinite(dy[vi])) continue;
        DeltaHash::Cell *c = weld.find(round16((*X)[vi]) ^ (int32_t(placement[vi].view) << 24), round16((*Y)[vi]));
        if (!c) continue;
        c->sx += dx[vi];
        c->sy += dy[vi];
        c->n++;
        wcell[vi] = c;
    }
    for (size_t vi = 0; vi < nv; vi++)
        if (wcell[vi]) {
            dx[vi] = float(wcell[vi]->sx / wcell[vi]->n);
            dy[vi] = float(wcell[vi]->sy / wcell[vi]->n);
        }

    e->clamped = clamped;
    e->guessed = guessed;
    if (e->method == 1) {
        double largest = 0, areas[4] = {};
        for (int v = 0; v < int(e->views) && v < 4; v++) {
            const FgViewFit &f = e->view[v];
            areas[v] = double(f.area_x2 - f.area_x1) * double(f.area_y2 - f.area_y1);
            largest = std::max(largest, areas[v]);
        }
        for (size_t vi = 0; vi < nv; vi++) {
            int v = placement[vi].view;
            if (v >= 0 && v < 4 && areas[v] < 0.15 * largest) dx[vi] = dy[vi] = 0;
        }
    }
    for (size_t i = 0; i < ref.size(); i++) {
        for (int k = 0; k < 3; k++) {
            size_t vi = i * 3 + size_t(k);
            float ox = ref[i].x[k], oy = ref[i].y[k];
            (*X)[vi] = ox + dx[vi];
            (*Y)[vi] = oy + dy[vi];
            int v = placement[vi].view;
            if (!margins || v < 0 || v >= 4 || placement[vi].kind == kFgUnchanged) continue;
            if (!std::isfinite(dx[vi]) || !std::isfinite(dy[vi])) continue;
            const FgViewFit &f = e->view[v];
            FgMargins &m = margins[v];
            if (ox <= f.area_x1 + 1) m.left = std::max(m.left, ox + dx[vi] - f.area_x1);
            if (oy <= f.area_y1 + 1) m.top = std::max(m.top, oy + dy[vi] - f.area_y1);
            if (ox >= f.area_x2 - 1) m.right = std::max(m.right, f.area_x2 - (ox + dx[vi]));
            if (oy >= f.area_y2 - 1) m.bottom = std::max(m.bottom, f.area_y2 - (oy + dy[vi]));
        }
    }
}

void fg_object_interp(const std::vector<FgListItem> &ref, const std::vector<FgListItem> &other, double f,
                      std::vector<float> *X, std::vector<float> *Y, float tolerance) {
    if (!(f > 0.0) || !(f < 1.0)) return;
    if (X->size() < ref.size() * 3 || Y->size() < ref.size() * 3) return;
    size_t start = 0;
    for (size_t i = 0; i < ref.size(); i++) {
        const FgListItem &r = ref[i];
        if (fg_item_has_view(r)) continue;
        int looked = 0;
        size_t match = other.size();
        for (size_t j = start; j < other.size() && looked < 8; j++) {
            if (fg_item_has_view(other[j])) continue;
            looked++;
            if (other[j].key == r.key && other[j].view_key == r.view_key) {
                match = j;
                break;
            }
        }
        if (match == other.size()) continue;
        start = match + 1;
        const FgListItem &o = other[match];
        bool within = true, moved = false;
        for (int k = 0; k < 3; k++) {
            float ddx = o.x[k] - r.x[k], ddy = o.y[k] - r.y[k];
            if (std::fabs(ddx) > tolerance || std::fabs(ddy) > tolerance) within = false;
            if (ddx != 0 || ddy != 0) moved = true;
        }
        if (!within || !moved) continue;
        for (int k = 0; k < 3; k++) {
            (*X)[i * 3 + size_t(k)] = float(r.x[k] + f * (o.x[k] - r.x[k]));
            (*Y)[i * 3 + size_t(k)] = float(r.y[k] + f * (o.y[k] - r.y[k]));
        }
    }
}

void fg_moved_flags(const std::vector<FgListItem> &ref, const std::vector<FgListItem> *other, float tolerance,
                    std::vector<uint8_t> *flags) {
    flags->assign(ref.size(), 0);
    if (!other) return;
    std::vector<float> X(ref.size() * 3), Y(ref.size() * 3);
    for (size_t i = 0; i < ref.size(); i++)
        for (int k = 0; k < 3; k++) {
            X[i * 3 + size_t(k)] = ref[i].x[k];
            Y[i * 3 + size_t(k)] = ref[i].y[k];
        }
    fg_object_interp(ref, *other, 0.5, &X, &Y, tolerance);
    for (size_t i = 0; i < ref.size(); i++) {
        const FgListItem &r = ref[i];
        float w = std::max({r.x[0], r.x[1], r.x[2]}) - std::min({r.x[0], r.x[1], r.x[2]});
        float h = std::max({r.y[0], r.y[1], r.y[2]}) - std::min({r.y[0], r.y[1], r.y[2]});
        if (w > 48 || h > 48) continue;
        for (int k = 0; k < 3; k++)
            if (X[i * 3 + size_t(k)] != r.x[k] || Y[i * 3 + size_t(k)] != r.y[k]) (*flags)[i] = 1;
    }
}
