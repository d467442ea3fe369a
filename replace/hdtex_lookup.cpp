/*
 * Answers, for one textured draw, which replacement pixels to use and how they lie on the texture
 * page. hdtex_session_draw_lookup builds the draw key, offers the draw for dumping, then asks the
 * numeric pack if the session has one and otherwise the hashed pack. A hashed draw that a single
 * candidate covers uses that image directly; other matches are painted over the original texels
 * into a composition, which the session caches by content. A successful result owns a holder that
 * keeps its pixels alive, so it must go back through hdtex_release_result. Session caches and
 * counters are updated here without a lock.
 */
#include "replace/hdtex_lookup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "replace/hashed_match.h"
#include "replace/hashed_tracking.h"

// Owns whatever a result's pixels point into. A lookup fills at most one member; the shared
// pointer lets a composition outlive its eviction from the session's cache while a result still
// uses it.
struct HdTexLookupHolder {
    HdTexImageView numeric;
    HdTexImageView hashed;
    std::shared_ptr<Composition> composition;
};

namespace {

// Must not exceed 64, because a composition records its loaded candidates as bits of a 64-bit
// mask.
constexpr size_t kMaxLookupCandidates = 64;
constexpr uint32_t kMaxSide = 8192;
// Limits a single composition as well as the sum of all cached ones.
constexpr uint64_t kMaxBytes = 67108864;
constexpr size_t kMaxCompositions = 256;

// Composition ids never equal a hashed entry or a numeric key.
uint64_t next_composition_id = 0;

int texels_per_word(int mode) { return mode == 0 ? 4 : mode == 1 ? 2 : 1; }

void release_holder(HdTexLookupHolder *h) {
    if (!h)
        return;
    hdtex_image_view_release(&h->numeric);
    hdtex_image_view_release(&h->hashed);
    delete h;
}

// Reduces a replacement pixel's alpha to 0, 128 or 255. Without semi it is a plain cut at 128.
// With semi, four zero bytes mean empty, alpha below 243 gives 128, and the rest is opaque unless
// its colour is black, which gives 0.
uint8_t alpha_class(const uint8_t *p, bool semi, bool *empty) {
    *empty = false;
    if (!semi)
        return p[3] >= 128 ? 255 : 0;
    if (!p[0] && !p[1] && !p[2] && !p[3]) {
        *empty = true;
        return 0;
    }
    if (p[3] < 243)
        return 128;
    return (p[0] || p[1] || p[2]) ? 255 : 0;
}

// Compares the full identity rather than a digest of it, so two different draws cannot share an
// entry. The mask must match too, which keeps a composition made from some of the images apart
// from the complete one.
std::shared_ptr<Composition> find_composition(HdTexSession *s, const std::vector<uint64_t> &identity,
                                              uint64_t mask) {
    for (const auto &c : s->compositions)
        if (c->mask == mask && c->identity == identity)
            return c;
    return nullptr;
}

// Paints the draw's original texels, enlarged, and lays the loaded candidates over them. Returns
// null when the texels leave VRAM or the result would be too large; views runs parallel to cands,
// and a view without pixels is skipped.
std::shared_ptr<Composition> build_composition(HdTexSession *s, const HdTexDrawKey &k,
                                               const std::vector<uint64_t> &identity,
                                               const std::vector<HdTexCandidate> &cands,
                                               const std::vector<HdTexImageView> &views, const uint16_t *palette,
                                               bool filter) {
    const int tpw = texels_per_word(k.mode);
    if (k.page_x + k.u_max / tpw > 1023 || k.page_y + k.v_max > 511)
        return nullptr;
    const uint32_t c = uint32_t(k.u_max - k.u_min + 1), d = uint32_t(k.v_max - k.v_min + 1);
    double sx = 1.0, sy = 1.0;
    uint64_t mask = 0;
    // The most detailed loaded image sets the scale on each axis: an image 256 wide for a region
    // of 64 gives 4, so a draw 32 texels wide becomes 128 pixels. The scale starts at 1, so the
    // original is not shrunk.
    for (size_t i = 0; i < cands.size(); i++) {
        if (!views[i].pixels)
            continue;
        sx = std::max(sx, double(views[i].width) / cands[i].region_w);
        sy = std::max(sy, double(views[i].height) / cands[i].region_h);
        mask |= 1ull << i;
    }
    // The caller has already searched for the complete mask; this finds an earlier composition
    // made from the same partial set. Once another image loads, the mask changes and a fuller one
    // is built.
    if (auto hit = find_composition(s, identity, mask)) {
        s->composition_hits++;
        hit->last_use = ++s->use_clock;
        return hit;
    }
    // The size is checked as a double, before it is narrowed to integers.
    const double wf = std::ceil(c * sx), hf = std::ceil(d * sy);
    if (wf > kMaxSide || hf > kMaxSide || wf * hf * 4 > double(kMaxBytes))
        return nullptr;
    const uint32_t W = uint32_t(wf), H = uint32_t(hf);
    const uint64_t bytes = uint64_t(W) * H * 4;
    // Evicts the least recently used entries until both count and bytes fit. One composition
    // cannot exceed kMaxBytes by itself, so an emptied cache has room for it.
    while (!s->compositions.empty() &&
           (s->compositions.size() >= kMaxCompositions || s->composition_bytes + bytes > kMaxBytes)) {
        auto oldest = std::min_element(s->compositions.begin(), s->compositions.end(),
                                       [](const auto &a, const auto &b) { return a->last_use < b->last_use; });
        s->composition_bytes -= uint64_t((*oldest)->width) * (*oldest)->height * 4;
        s->compositions.erase(oldest);
    }
    auto comp = std::make_shared<Composition>();
    comp->identity = identity;
    comp->width = W;
    comp->height = H;
    comp->mask = mask;
    s->composition_builds++;
    s->composition_pixels += uint64_t(W) * H;
    comp->rgba.assign(size_t(bytes), 0);
    for (uint32_t j = 0; j < H; j++)
        for (uint32_t i = 0; i < W; i++) {
            // Samples at the pixel's centre in integer arithmetic. With 2 texels over 8 pixels,
            // pixel 3 gives 14 / 16, texel 0, and pixel 4 gives 18 / 16, texel 1.
            const uint32_t u = k.u_min + (c * (2 * i + 1)) / (2 * W), v = k.v_min + (d * (2 * j + 1)) / (2 * H);
            uint16_t p = k.vram[size_t(k.page_y + v) * 1024 + k.page_x + u / uint32_t(tpw)];
            // The leftmost texel sits in a word's lowest bits: in 4-bit mode u = 5 reads the
            // second word of the page and shifts it by 4.
            if (k.mode == 0)
                p = palette[(p >> (4 * (u % 4))) & 15];
            else if (k.mode == 1)
                p = palette[(p >> (8 * (u % 2))) & 255];
            uint8_t *o = &comp->rgba[(size_t(j) * W + i) * 4];
            // Widens 5 bits to 8 with rounding: 31 becomes 255 and 16 becomes 132.
            o[0] = uint8_t(((p & 31) * 255 + 15) / 31);
            o[1] = uint8_t((((p >> 5) & 31) * 255 + 15) / 31);
            o[2] = uint8_t((((p >> 10) & 31) * 255 + 15) / 31);
            // An all-zero word is transparent, and the top bit marks a texel as half transparent.
            o[3] = p == 0 ? 0 : (p & 0x8000) ? 128 : 255;
        }
    // Candidates are painted in list order, so a later one wins where they overlap. A transparent
    // replacement pixel also overwrites, clearing the original texel beneath it.
    for (size_t n = 0; n < cands.size(); n++) {
        if (!views[n].pixels)
            continue;
        const HdTexCandidate &cd = cands[n];
        auto clampi = [](double v, double hi) { return int64_t(std::min(std::max(v, 0.0), hi)); };
        // These pixel ranges are rounded outwards; the test on the pixel's centre inside the loop
        // makes the final choice.
        const int64_t i0 = clampi(std::floor(double(cd.visible_u - k.u_min) * W / c), W);
        const int64_t i1 = clampi(std::ceil(double(cd.visible_u + cd.visible_w - k.u_min) * W / c), W);
        const int64_t j0 = clampi(std::floor(double(cd.visible_v - k.v_min) * H / d), H);
        const int64_t j1 = clampi(std::ceil(double(cd.visible_v + cd.visible_h - k.v_min) * H / d), H);
        for (int64_t j = j0; j < j1; j++)
            for (int64_t i = i0; i < i1; i++) {
                const double tu = (double(i) + 0.5) * c / W + k.u_min, tv = (double(j) + 0.5) * d / H + k.v_min;
                if (tu < cd.visible_u || tu >= cd.visible_u + cd.visible_w || tv < cd.visible_v ||
                    tv >= cd.visible_v + cd.visible_h)
                    continue;
                // The image spans the whole region even if only part of it is visible. With a
                // region of 64 and an image of 256, 10.125 texels in lands at 40.5 pixels.
                const double x = (tu - cd.region_u) * views[n].width / cd.region_w;
                const double y = (tv - cd.region_v) * views[n].height / cd.region_h;
                hdtex_sample_replacement(views[n].pixels, views[n].width, views[n].height, cd.key.semi != 0, filter, x,
                                         y, &comp->rgba[(size_t(j) * W + size_t(i)) * 4]);
            }
    }
    // The counter does not restart with a session, so a rebuilt composition gets a fresh id
    // instead of reusing the key of an evicted one.
    comp->id = (1ull << 63) | ++next_composition_id;
    comp->last_use = ++s->use_clock;
    s->compositions.push_back(comp);
    s->composition_bytes += bytes;
    return comp;
}

} // namespace

// The nearest pixel alone decides transparency; filtering affects only colour. This keeps cut-out
// edges sharp.
void hdtex_sample_replacement(const uint8_t *rgba, uint32_t width, uint32_t height, bool semi, bool filter, double x,
                              double y, uint8_t out[4]) {
    // Positions outside the image repeat its border pixel.
    auto at = [&](int64_t px, int64_t py) {
        px = std::clamp<int64_t>(px, 0, int64_t(width) - 1);
        py = std::clamp<int64_t>(py, 0, int64_t(height) - 1);
        return rgba + (size_t(py) * width + size_t(px)) * 4;
    };
    const uint8_t *n = at(int64_t(std::floor(x)), int64_t(std::floor(y)));
    bool empty;
    const uint8_t a = alpha_class(n, semi, &empty);
    if (empty || a == 0) {
        std::memset(out, 0, 4);
        return;
    }
    out[3] = a;
    if (!filter) {
        std::memcpy(out, n, 3);
        return;
    }
    // Pixel centres lie at half positions: x = 2.25 gives 1.75, so pixel 1 weighs 0.25 and pixel 2
    // weighs 0.75.
    const double fx = x - 0.5, fy = y - 0.5;
    const double x0 = std::floor(fx), y0 = std::floor(fy);
    double sum[3] = {0, 0, 0}, weight = 0;
    for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) {
            const uint8_t *p = at(int64_t(x0) + dx, int64_t(y0) + dy);
            bool e;
            // Neighbours of another alpha class are left out, so the colour of transparent pixels
            // does not bleed in. Dividing by the collected weight below makes up for those
            // skipped.
            if (alpha_class(p, semi, &e) != a || e)
                continue;
            const double w = (dx ? fx - x0 : 1 - (fx - x0)) * (dy ? fy - y0 : 1 - (fy - y0));
            for (int ch = 0; ch < 3; ch++)
                sum[ch] += w * p[ch];
            weight += w;
        }
    for (int ch = 0; ch < 3; ch++)
        out[ch] = weight > 0 ? uint8_t(std::clamp(sum[ch] / weight + 0.5, 0.0, 255.0)) : n[ch];
}

bool hdtex_draw_texture_key(uint32_t tpage, int clut_x, int clut_y, const int bounds[4], uint32_t window,
                            HdTexDrawKey *out) {
    return g_hdtex_vram && hdtex_make_draw_key(g_hdtex_vram, tpage, clut_x, clut_y, bounds, window, out);
}

namespace {
// The first failure sets dump_failed and stores its text; later draws then return at once, so that
// message is not overwritten here.
void dump_side(HdTexSession *s, const HdTexDrawKey &key, bool semi) {
    if (!s->dump || s->dump_failed || hdtex_dump_suppressed)
        return;
    char error[256] = {};
    if (hdtex_hashed_dump_draw(s->hashed_pack, &key, semi, error, sizeof error) < 0) {
        s->dump_failed = true;
        s->last_error = error;
    }
}
} // namespace

// For draws that need dumping without a lookup. hdtex_session_draw_lookup dumps by itself, so
// calling both for one draw would count it twice in draw_queries.
void hdtex_dump_texture_draw(uint32_t tpage, int clut_x, int clut_y, const int bounds[4], uint32_t window,
                             bool semi) {
    HdTexSession *s = g_hdtex_session;
    if (!s || !s->dump || s->dump_failed)
        return;
    HdTexDrawKey key;
    if (!hdtex_draw_texture_key(tpage & 0xFFFF, clut_x, clut_y, bounds, window, &key))
        return;
    s->draw_queries++;
    dump_side(s, key, semi);
}

// The result is cleared first and filled only once nothing can fail any more, so false leaves it
// all zero with no holder. Matched draws are counted before their pixels are obtained and ready
// draws at the end, so the first count can run ahead of the second.
bool hdtex_session_draw_lookup(uint32_t tpage, int clut_x, int clut_y, const int bounds[4], uint32_t window, bool semi,
                               HdTexLookupResult *out) {
    if (!out)
        return false;
    std::memset(out, 0, sizeof *out);
    HdTexSession *s = g_hdtex_session;
    if (!s)
        return false;
    s->draw_queries++;
    HdTexDrawKey key;
    if (!hdtex_draw_texture_key(tpage & 0xFFFF, clut_x, clut_y, bounds, window, &key))
        return false;
    // Comes before the replace test, so dumping works with replacement switched off.
    dump_side(s, key, semi);
    if (!s->replace)
        return false;
    auto *holder = new (std::nothrow) HdTexLookupHolder;
    if (!holder)
        return false;
    const int tpw = texels_per_word(key.mode);
    if (s->numeric_pack) {
        NumericMatch m;
        if (hdtex_tracker_lookup_draw(s->numeric_pack, &key, &m) != 1) {
            release_holder(holder);
            return false;
        }
        s->matched_draws++;
        hdtex_request_decode(s->numeric_pack, m.data_crc, m.clut_crc);
        if (hdtex_fetch_replacement(s->numeric_pack, m.data_crc, m.clut_crc, &holder->numeric) != 1) {
            release_holder(holder);
            return false;
        }
        out->pixels = holder->numeric.pixels;
        out->width = holder->numeric.width;
        out->height = holder->numeric.height;
        out->stride = holder->numeric.stride;
        out->key = uint64_t(m.data_crc) << 32 | m.clut_crc;
        out->span_u = uint32_t(m.width) * uint32_t(tpw);
        out->span_v = m.height;
        // Page position of the image's left edge. The source offset counts words, so u_min is
        // first rounded down to its word: in 4-bit mode u_min 10 and src_x 3 give 10 - 2 - 12 =
        // -4, which lies left of the page.
        out->origin_u = key.u_min - key.u_min % tpw - int32_t(m.src_x) * tpw;
        out->origin_v = key.v_min - int32_t(m.src_y);
        out->kind = m.clut_crc == HDTEX_ANY_PALETTE ? 5 : 1;
    } else {
        HdTexCandidate cands[kMaxLookupCandidates];
        size_t n = 0;
        if (hdtex_page_candidates(s->hashed_pack, &key, semi, cands, kMaxLookupCandidates, &n) != 1 || n == 0) {
            release_holder(holder);
            return false;
        }
        s->matched_draws++;
        const HdTexCandidate &c0 = cands[0];
        // One image suffices only if the visible part contains the whole draw; otherwise the
        // texels around it must come from VRAM.
        if (n == 1 && key.u_min >= c0.visible_u && key.v_min >= c0.visible_v &&
            key.u_max < c0.visible_u + c0.visible_w && key.v_max < c0.visible_v + c0.visible_h) {
            int w = 0, h = 0;
            // When the renderer already has this entry, pixels stays null and only size, placement
            // and key are returned, so a caller must accept a result without pixels.
            if (hdtex_renderer_cache_entry_size(c0.entry, hdtex_generation, &w, &h)) {
                out->width = uint32_t(w);
                out->height = uint32_t(h);
                out->stride = uint32_t(w) * 4;
            } else {
                hdtex_hashed_request_image(s->hashed_pack, c0.entry);
                if (hdtex_hashed_get_image(s->hashed_pack, c0.entry, &holder->hashed) != 1) {
                    release_holder(holder);
                    return false;
                }
                out->pixels = holder->hashed.pixels;
                out->width = holder->hashed.width;
                out->height = holder->hashed.height;
                out->stride = holder->hashed.stride;
            }
            out->origin_u = c0.region_u;
            out->origin_v = c0.region_v;
            out->span_u = c0.region_w;
            out->span_v = c0.region_h;
            out->key = c0.entry;
            out->kind = c0.key.semi ? 3 : 2;
        } else {
            const bool filter = hdtex_hashed_linear_filter(s->hashed_pack);
            // Collects what the composed picture depends on: page, bounds, the texels and palette
            // themselves, the filter and each candidate's placement. Any new input to
            // build_composition must be added here, or stale pictures would be reused.
            std::vector<uint64_t> identity;
            identity.push_back(uint64_t(key.mode) << 32 | uint64_t(key.page_y) << 16 | key.page_x);
            identity.push_back(uint64_t(key.v_max) << 24 | uint64_t(key.u_max) << 16 | uint64_t(key.v_min) << 8 |
                               key.u_min);
            // Hashes whole words: 4-bit texels 5 to 9 lie in words 1 and 2. A rectangle that
            // leaves VRAM hashes to 0, and build_composition refuses the same draws.
            identity.push_back(hdtex_hash_vram_rect(key.vram, HDTEX_VRAM_WORDS, key.page_x + key.u_min / tpw,
                                                    key.page_y + key.v_min, key.u_max / tpw - key.u_min / tpw + 1,
                                                    key.v_max - key.v_min + 1));
            uint16_t palette[256] = {};
            const int pcount = hdtex_draw_key_palette(key, palette);
            identity.push_back(hdtex_hash_words(palette, uint64_t(pcount)));
            identity.push_back(filter ? 1 : 0);
            for (size_t i = 0; i < n; i++)
                for (uint64_t v : {uint64_t(cands[i].entry), uint64_t(uint32_t(cands[i].region_u)),
                                   uint64_t(uint32_t(cands[i].region_v)), uint64_t(cands[i].region_w),
                                   uint64_t(cands[i].region_h), uint64_t(uint32_t(cands[i].visible_u)),
                                   uint64_t(uint32_t(cands[i].visible_v)), uint64_t(cands[i].visible_w),
                                   uint64_t(cands[i].visible_h), uint64_t(cands[i].key.semi)})
                    identity.push_back(v);
            // One bit per candidate, so 3 of them give 7. Shifting a 64-bit value by 64 is
            // undefined, hence the separate case.
            const uint64_t all = n >= 64 ? ~0ull : (1ull << n) - 1;
            std::shared_ptr<Composition> comp = find_composition(s, identity, all);
            if (comp) {
                s->composition_hits++;
                comp->last_use = ++s->use_clock;
            } else {
                std::vector<HdTexImageView> views(n);
                bool any = false;
                std::vector<HdTexCandidate> list(cands, cands + n);
                for (size_t i = 0; i < n; i++) {
                    hdtex_hashed_request_image(s->hashed_pack, cands[i].entry);
                    // The call stands left of the || so that it runs for each candidate; the other
                    // way round, the first loaded image would stop the rest from being fetched.
                    any = hdtex_hashed_get_image(s->hashed_pack, cands[i].entry, &views[i]) == 1 || any;
                }
                if (any)
                    comp = build_composition(s, key, identity, list, views, palette, filter);
                // The composition holds its own pixels, so the views can go whether or not the
                // build succeeded.
                for (HdTexImageView &v : views)
                    hdtex_image_view_release(&v);
                if (!comp) {
                    release_holder(holder);
                    return false;
                }
            }
            holder->composition = comp;
            out->pixels = comp->rgba.data();
            out->width = comp->width;
            out->height = comp->height;
            out->stride = comp->width * 4;
            out->key = comp->id;
            // A composition covers exactly the draw's own bounds, not the regions of its
            // candidates.
            out->origin_u = key.u_min;
            out->origin_v = key.v_min;
            out->span_u = uint32_t(key.u_max - key.u_min + 1);
            out->span_v = uint32_t(key.v_max - key.v_min + 1);
            out->kind = 4;
        }
    }
    out->generation = hdtex_generation;
    // From here on the caller owns the holder.
    out->holder = holder;
    s->ready_draws++;
    return true;
}

// Clearing the result makes a second release do nothing; its pixels pointer must not be used after
// this call.
void hdtex_release_result(HdTexLookupResult *r) {
    if (!r)
        return;
    release_holder(r->holder);
    std::memset(r, 0, sizeof *r);
}

void hdtex_count_applied_draw() {
    if (g_hdtex_session)
        g_hdtex_session->applied_draws++;
}

void hdtex_count_gl_texture(bool evicted) {
    if (!g_hdtex_session)
        return;
    (evicted ? g_hdtex_session->gl_evictions : g_hdtex_session->gl_uploads)++;
}
