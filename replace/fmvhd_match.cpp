// HD movie frame matching: which movie and source frame are on screen,
// found by their brightness grid, followed frame by frame, and the HD
// sub-frame for the time since the source frame changed.
#include <cstdlib>
#include <cstring>

#include "replace/fmvhd_state.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kFollowThreshold = 14;
constexpr uint32_t kSearchThreshold = 9;
constexpr uint64_t kGuestHz = 33868800;
constexpr int kPrefetch = 28;

// The movie's picture in a frame (visible width c, height b) at vertical
// offset dy: left M, top N, width K, height L; false when the offset puts
// it outside the frame.
struct PictureRect {
    int64_t c, b, M, N, K, L;
};
bool picture_rect(const FmvHdMovie &m, int width, int height, int visible, int dy, PictureRect *r) {
    const int64_t c = visible < 1 || visible >= width ? width : visible, b = height;
    const int64_t rw = m.ref_w ? m.ref_w : c, rh = m.ref_h ? m.ref_h : b;
    int64_t K = c * m.pic_w / rw, L = b * m.pic_h / rh;
    if (K < 1 || K > c) K = c;
    if (L < 1 || L > b) L = b;
    int64_t M = m.pic_x == -1 ? (c - K) / 2 : c * m.pic_x / rw;
    if (K + M > c) M = c - K;
    const int64_t N = b * (dy + (m.pic_y == -1 ? (rh - int64_t(m.pic_h)) / 2 : m.pic_y)) / rh;
    if (N < 0 || N + L > b || M < 0) return false;
    *r = PictureRect{c, b, M, N, K, L};
    return true;
}

// The frame's grid for a movie at vertical offset dy; false when the
// offset puts the picture outside the frame.
bool frame_signature(const FmvHdMovie &m, const uint32_t *px, int width, int height, int visible, int dy,
                     uint8_t *grid) {
    PictureRect pr;
    if (!picture_rect(m, width, height, visible, dy, &pr)) return false;
    const int64_t M = pr.M, N = pr.N, K = pr.K, L = pr.L;
    const int64_t gw = m.grid_w, gh = m.grid_h;
    for (int64_t r = 0; r < gh; r++) {
        const int64_t y0 = N + r * L / gh, y1 = N + (r + 1) * L / gh;
        for (int64_t s = 0; s < gw; s++) {
            const int64_t x0 = M + s * K / gw, x1 = M + (s + 1) * K / gw;
            uint64_t sum = 0, n = 0;
            for (int64_t y = y0; y < y1; y++) {
                const uint32_t *row = px + y * width;
                for (int64_t x = x0; x < x1; x++) {
                    const uint32_t p = row[x];
                    sum += (150 * ((p >> 8) & 255) + 77 * ((p >> 16) & 255) + 29 * (p & 255)) >> 8;
                    n++;
                }
            }
            grid[r * gw + s] = uint8_t(n ? sum / n : 0);
        }
    }
    return true;
}

uint32_t distance(const uint8_t *a, const uint8_t *b, uint32_t cells) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < cells; i++) sum += uint32_t(std::abs(int(a[i]) - int(b[i])));
    return sum / cells;
}

// Whether frame f of a format-3 movie may be on screen for this stream.
bool lba_allows(const FmvHdMovie &m, uint32_t f, const FmvHdStreamInfo &in) {
    if (!m.format3) return true;
    if (in.delivered_lba < 0 || uint32_t(in.delivered_lba) < m.lbas[f]) return false;
    return f + 1 >= m.frames || uint32_t(in.delivered_lba) < m.lbas[f + 1];
}
bool movie_allows(const FmvHdMovie &m, const FmvHdStreamInfo &in) {
    return !m.format3 || (in.stream_lba >= m.first_lba && in.stream_lba <= m.last_lba);
}

struct Best {
    uint32_t dist = kNone;
    int frame = -1, dy = 0;
};

// The closest frame of one movie within [from, to] at the given offsets.
Best search_movie(const FmvHdMovie &m, const uint32_t *px, int w, int h, int visible, const FmvHdStreamInfo &in,
                  uint32_t from, uint32_t to, const int *offsets, int n_offsets, bool early_stop, uint8_t *grid) {
    Best best;
    const uint32_t cells = m.grid_w * m.grid_h;
    for (int k = 0; k < n_offsets; k++) {
        const int dy = m.last_dy + offsets[k];
        if (frame_signature(m, px, w, h, visible, dy, grid)) {
            for (uint32_t f = from; f <= to && f < m.frames; f++) {
                if (!lba_allows(m, f, in)) continue;
                const uint32_t d = distance(grid, &m.signatures[size_t(f) * cells], cells);
                if (d < best.dist) best = {d, int(f), dy};
            }
        }
        if (!early_stop) continue;
        if (k == 0 && (best.dist <= 4 || (best.dist != kNone && best.dist > 27))) break;
        if (k > 0 && best.dist <= 4) break;
    }
    return best;
}

void drop_match(FmvHdMatch &m) {
    m.movie = m.frame = -1;
    m.shown_movie = m.shown_frame = -1;
    m.start_cycle = 0;
}

} // namespace

void fmvhd_reset_match() { drop_match(fmvhd_state().match); }

bool fmvhd_substitute_frame(const uint32_t *pixels, int width, int height, int visible, const FmvHdStreamInfo &in,
                            FmvHdFrame *out) {
    fmvhd_scan_packs();
    FmvHdState &s = fmvhd_state();
    if (!s.enabled || !pixels || !out || width < 1 || height < 1 || width > 16384 || height > 16384) return false;
    FmvHdMatch &m = s.match;
    const bool changed = !m.queried || in.decode_serial != m.last.decode_serial;
    if (m.queried && (in.epoch != m.last.epoch || in.stream_generation != m.last.stream_generation ||
                      in.guest_cycle < m.last.guest_cycle || in.host_frame < m.last.host_frame))
        drop_match(m);
    m.queried = true;
    s.queries++;
    m.last = in;
    m.last_w = width;
    m.last_h = height;
    uint32_t query_best = kNone;
    int query_frame = -1;
    uint8_t grid[64 * 64];

    int found_movie = -1, found_frame = -1, found_dy = 0;
    uint32_t accepted = kNone;
    // Pass 0: follow the current movie near its current frame.
    if (m.movie >= 0 && m.frame >= 0) {
        const FmvHdMovie &mv = s.movies[m.movie];
        if (movie_allows(mv, in)) {
            const uint32_t from = m.frame >= 3 ? uint32_t(m.frame - 3) : 0;
            const uint32_t to = uint32_t(m.frame) + 16 < mv.frames ? uint32_t(m.frame) + 16 : mv.frames - 1;
            static const int same[1] = {0};
            const Best b = search_movie(mv, pixels, width, height, visible, in, from, to, same, 1, false, grid);
            if (b.dist < query_best) query_best = b.dist, query_frame = b.frame;
            if (b.frame >= 0 && b.dist <= kFollowThreshold) {
                found_movie = m.movie;
                found_frame = b.frame;
                found_dy = b.dy;
                accepted = b.dist;
            }
        }
    }
    // Pass 1: search every movie.
    if (found_movie < 0) {
        static const int offsets[7] = {0, -8, 8, -16, 16, -4, 4};
        for (int i = 0; i < s.movie_count; i++) {
            const FmvHdMovie &mv = s.movies[i];
            if (!movie_allows(mv, in)) continue;
            const Best b = search_movie(mv, pixels, width, height, visible, in, 0, mv.frames - 1, offsets, 7, true, grid);
            if (b.dist < query_best) query_best = b.dist, query_frame = b.frame;
            if (b.frame >= 0 && b.dist <= kSearchThreshold && b.dist < accepted) {
                found_movie = i;
                found_frame = b.frame;
                found_dy = b.dy;
                accepted = b.dist;
            }
        }
    }
    m.best_dist = query_best;
    m.best_frame = query_frame;
    if (found_movie < 0) {
        s.misses++;
        drop_match(m);
        return false;
    }
    s.movies[found_movie].last_dy = found_dy;
    if (found_movie != m.movie || found_frame != m.frame || changed) {
        m.shown_movie = m.shown_frame = -1;
        m.movie = found_movie;
        m.frame = found_frame;
        m.start_cycle = in.guest_cycle;
    }
    const FmvHdMovie &mv = s.movies[m.movie];
    const uint64_t F = mv.sub_frames;
    uint64_t sub = 0;
    if (mv.rate_num != 0 && F > 1) {
        // s = t x rate x F with t in guest seconds, kept in integers.
        const uint64_t elapsed = in.guest_cycle - m.start_cycle;
        const unsigned __int128 num = (unsigned __int128)elapsed * mv.rate_num * F;
        const unsigned __int128 den = (unsigned __int128)kGuestHz * (mv.rate_den ? mv.rate_den : 1);
        const uint64_t whole = uint64_t(num / den);
        sub = whole >= F ? F - 1 : whole;
    }
    const int64_t last_hd = int64_t(mv.frames) * int64_t(F) - 1;
    const int64_t h = int64_t(m.frame) * int64_t(F) + int64_t(sub);

    std::lock_guard<std::mutex> g(s.lock);
    for (int64_t n = h; n <= last_hd && n < h + kPrefetch; n++) fmvhd_frame_cache_get(m.movie, int(n), true);
    int64_t want = h;
    int slot = fmvhd_frame_cache_get(m.movie, int(want), false);
    // While the wanted picture is still on its way, an earlier one that is
    // ready stands in (within two source frames). A picture that failed to
    // load is never stood in for: the game's own frame shows instead of an
    // HD picture of another moment.
    for (uint64_t step = 0; step < 2 * F && want > 0; step++) {
        if (slot >= 0 && (s.slots[slot].state == kFmvHdReady || s.slots[slot].state == kFmvHdFailed)) break;
        want--;
        slot = fmvhd_frame_cache_get(m.movie, int(want), false);
    }
    if (slot < 0 || s.slots[slot].state != kFmvHdReady || !s.slots[slot].pixels) return false;
    const FmvHdCacheSlot &sl = s.slots[slot];
    // The picture goes where the movie stands in the frame it replaces.
    PictureRect pr;
    if (picture_rect(mv, width, height, visible, mv.last_dy, &pr)) {
        out->place_x = int(pr.M);
        out->place_y = int(pr.N);
        out->place_w = int(pr.K);
        out->place_h = int(pr.L);
        out->frame_w = int(pr.c);
        out->frame_h = int(pr.b);
    }
    if (m.shown_movie == m.movie && m.shown_frame == int(want) && !m.out.empty()) {
        out->pixels = m.out.data();
        out->width = m.last_w_out;
        out->height = m.last_h_out;
        out->serial = m.serial;
        s.hd_frames++;
        return true;
    }
    const size_t bytes = size_t(sl.width) * size_t(sl.height) * 4;
    try {
        m.out.resize(bytes);
    } catch (const std::bad_alloc &) {
        return false;
    }
    std::memcpy(m.out.data(), sl.pixels.get(), bytes);
    m.shown_movie = m.movie;
    m.shown_frame = int(want);
    m.last_w_out = sl.width;
    m.last_h_out = sl.height;
    m.serial++;
    out->pixels = m.out.data();
    out->width = sl.width;
    out->height = sl.height;
    out->serial = m.serial;
    s.hd_frames++;
    return true;
}
