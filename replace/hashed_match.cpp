/*
 * Finds the replacement entries that fit a draw by comparing hashes of VRAM contents. The draw
 * becomes a rectangle of VRAM words; tracked uploads under it are looked up by snapshot hash, and
 * page regions under it are hashed from VRAM. Search checks the palette of each hit and clips it
 * to the drawn texels, after which equal hits are merged, sorted and cached. Both caches are keyed
 * by position and not by contents, so results that depend on a VRAM rectangle have to be dropped
 * when it is written.
 */
#include "replace/hashed_match.h"

#include <algorithm>

#include "replace/hashed_dump.h"
#include "replace/hdtex_draw_key.h"

namespace {

constexpr size_t kMaxExamined = 4096;
constexpr size_t kMaxRegions = 4096;
// Limits the VRAM bytes newly hashed for one draw. A region of 64 x 256 words is 32768 bytes, so
// 128 of them fit.
constexpr uint64_t kMaxHashedBytes = 0x400000;
constexpr size_t kMaxCollected = 256;
constexpr size_t kMaxCandidates = 64;
constexpr size_t kMaxCandidateCache = 256;

// Ranges are half open: 0 with length 16 does not overlap one starting at 16. The 64-bit arguments
// keep sums of 32-bit coordinates from wrapping.
bool overlap(int64_t ax, int64_t ay, int64_t aw, int64_t ah, int64_t bx, int64_t by, int64_t bw, int64_t bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// State of one candidate search. Once over is set the search stops and its partial list is
// discarded, so a draw never gets an incomplete answer.
struct Search {
    HashedPack *pack;
    const HdTexDrawKey &key;
    int tpw;
    uint32_t rect[4];
    size_t examined = 0;
    bool over = false;
    std::vector<HdTexCandidate> list;

    // Adds a candidate of entry index e placed at (ru, rv), limited by the rectangle lim.
    void add(size_t e, int32_t ru, int32_t rv, const int64_t lim[4]) {
        if (list.size() >= kMaxCollected) {
            over = true;
            return;
        }
        const HashedPackEntry &entry = pack->entries[e];
        const HdTexKey &k = entry.key;
        if (key.mode < 2) {
            if (k.pal_min > k.pal_max || k.pal_max >= (key.mode == 0 ? 16 : 256) || key.clut_x >= 1024 ||
                key.clut_x % 16 || key.clut_y >= 512)
                return;
            // An entry for the full palette is hashed up to the row end, as in the dump: 256
            // colours from clut_x 960 give 64 words. A reduced entry must fit in the row, or it is
            // rejected below.
            const bool full = k.pal_min == 0 && k.pal_max == (key.mode == 0 ? 15 : 255);
            uint64_t count;
            if (full) {
                count = std::min<uint64_t>(key.mode == 0 ? 16 : 256, 1024 - key.clut_x);
            } else {
                if (uint32_t(key.clut_x) + k.pal_max >= 1024)
                    return;
                count = uint64_t(k.pal_max - k.pal_min + 1);
            }
            // Starts at the first CLUT word even when pal_min is above 0, matching how
            // hdtex_source_flush names reduced palettes.
            if (hdtex_hash_words(key.vram + size_t(key.clut_y) * 1024 + key.clut_x, count) != k.palette_hash)
                return;
        }
        // The visible part is the overlap of the entry's region, the limiting rectangle turned
        // into page texels, and the drawn range, whose inclusive maximum needs the + 1. A region
        // from u -56 with width 128 and a draw of u 0..63 gives 0 to 64 if the limit reaches that
        // far.
        const int64_t vu = std::max<int64_t>({ru, (lim[0] - key.page_x) * tpw, key.u_min});
        const int64_t vv = std::max<int64_t>({rv, lim[1] - key.page_y, key.v_min});
        const int64_t ru2 = std::min<int64_t>({int64_t(ru) + k.w, (lim[0] + lim[2] - key.page_x) * tpw, key.u_max + 1});
        const int64_t rv2 = std::min<int64_t>({int64_t(rv) + k.h, lim[1] + lim[3] - key.page_y, key.v_max + 1});
        if (vu >= ru2 || vv >= rv2)
            return;
        HdTexCandidate c;
        c.key = k;
        // Counted from 1; hdtex_page_candidates subtracts 1 to reach the entry again.
        c.entry = e + 1;
        c.path = entry.path.c_str();
        c.region_u = ru;
        c.region_v = rv;
        c.region_w = k.w;
        c.region_h = k.h;
        c.visible_u = int32_t(vu);
        c.visible_v = int32_t(vv);
        c.visible_w = uint16_t(ru2 - vu);
        c.visible_h = uint16_t(rv2 - vv);
        list.push_back(c);
    }
};

// Entry number and ST flag are left out, so files that differ only in that flag become one
// candidate. The visible part is compared, so one entry seen through two separate upload records
// stays as two.
bool same_candidate(const HdTexCandidate &a, const HdTexCandidate &b) {
    return a.key.kind == b.key.kind && a.key.format == b.key.format && a.key.hash == b.key.hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.pal_min == b.key.pal_min &&
           a.key.pal_max == b.key.pal_max && a.region_u == b.region_u && a.region_v == b.region_v &&
           a.region_w == b.region_w && a.region_h == b.region_h && a.visible_u == b.visible_u &&
           a.visible_v == b.visible_v && a.visible_w == b.visible_w && a.visible_h == b.visible_h;
}

// A list that does not fit gives -1 and leaves both outputs as they were; it is never cut short.
int copy_out(const std::vector<HdTexCandidate> &list, int result, HdTexCandidate *out, size_t capacity,
             size_t *count) {
    if (list.size() > capacity)
        return -1;
    std::copy(list.begin(), list.end(), out);
    *count = list.size();
    return result;
}

} // namespace

// Validates a draw and converts its texel range to VRAM words. Returns false, with rect untouched,
// for a missing or short VRAM, an empty range, or a page off its 64 x 256 grid or beyond VRAM.
bool hdtex_draw_rect(const HdTexDrawKey &k, uint32_t rect[4]) {
    if (!k.vram || k.vram_words < HDTEX_VRAM_WORDS || k.mode > 2 || k.u_max < k.u_min || k.v_max < k.v_min ||
        k.page_x > 1023 || k.page_x % 64 || k.page_y > 256 || k.page_y % 256)
        return false;
    const int tpw = hdtex_tpw(k.mode);
    if (k.page_x + 256 / tpw > 1024 || k.page_x + k.u_max / tpw >= 1024 || k.page_y + k.v_max >= 512)
        return false;
    rect[0] = uint32_t(k.page_x + k.u_min / tpw);
    rect[1] = uint32_t(k.page_y + k.v_min);
    // Counts every word touched, including partly used ones: at four texels a word, u 10..70
    // covers words 2 to 17, which is 16.
    rect[2] = uint32_t(k.u_max / tpw - k.u_min / tpw + 1);
    rect[3] = uint32_t(k.v_max - k.v_min + 1);
    return true;
}

bool hdtex_hashed_linear_filter(const HashedPack *pack) { return pack && pack->replacement_scale_linear_filter; }

// Returns the hash of a rectangle of VRAM words, or 0 if it is empty or outside VRAM; that 0 is
// cached as well. The lookup compares the VRAM pointer and position only, so a stored hash holds
// just as long as those words do not change.
uint64_t hdtex_rect_hash_cached(HashedPack *pack, const HdTexDrawKey &key, int32_t x, int32_t y, int32_t w,
                                int32_t h) {
    for (const HashedRectHash &r : pack->rect_hash_cache)
        if (r.vram == key.vram && r.x == x && r.y == y && r.w == w && r.h == h)
            return r.hash;
    uint64_t hash = 0;
    if (key.vram && key.vram_words >= HDTEX_VRAM_WORDS && uint16_t(w) && uint16_t(h) && x >= 0 && y >= 0 &&
        x + w <= 1024 && y + h <= 512)
        hash = hdtex_hash_vram_rect(key.vram, key.vram_words, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
    // A limit of 0 turns the cache off; the pop_front below would otherwise run on an empty queue.
    if (pack->max_hash_cache_entries == 0)
        return hash;
    if (pack->rect_hash_cache.size() >= pack->max_hash_cache_entries)
        pack->rect_hash_cache.pop_front();
    pack->rect_hash_cache.push_back({x, y, w, h, hash, key.vram});
    return hash;
}

// Call with the rectangle of VRAM words being changed. A cached result depends on its whole
// texture page and, for indexed modes, on the palette row, so touching either one drops it.
void hdtex_drop_candidates_touching(HashedPack *pack, const uint32_t r[4]) {
    auto &c = pack->candidate_cache;
    c.erase(std::remove_if(c.begin(), c.end(),
                           [&](const HashedCandidateRecord &rec) {
                               const int tpw = hdtex_tpw(rec.mode);
                               if (overlap(rec.page_x, rec.page_y, 256 / tpw, 256, r[0], r[1], r[2], r[3]))
                                   return true;
                               if (rec.mode < 2) {
                                   const int n = std::min(1024 - int(rec.clut_x), rec.mode == 0 ? 16 : 256);
                                   return overlap(rec.clut_x, rec.clut_y, n, 1, r[0], r[1], r[2], r[3]);
                               }
                               return false;
                           }),
            c.end());
}

// Drops page records whose pixels or recorded palettes are touched. The snapshot stays in the
// pack, where hdtex_finalize_unplaced_sources can later dump and remove it.
void hdtex_drop_page_records_touching(HashedPack *pack, const uint32_t r[4]) {
    auto &p = pack->page_records;
    p.erase(std::remove_if(p.begin(), p.end(),
                           [&](const HashedPageRecord &rec) {
                               const HashedSource &s = *rec.source;
                               if (overlap(s.x, s.y, s.w, s.h, r[0], r[1], r[2], r[3]))
                                   return true;
                               for (const PaletteRecord &pr : s.palette_records)
                                   if (pr.format < 2 &&
                                       overlap(pr.clut_x, pr.clut_y, pr.palette_count, 1, r[0], r[1], r[2], r[3]))
                                       return true;
                               return false;
                           }),
            p.end());
}

// Returns 1 with candidates, 0 when none fit or the draw is invalid, 2 when a fitting entry is
// ambiguous, and -1 for bad arguments, an exceeded budget or too little room in out. The count is
// 0 in every case but 1.
int hdtex_page_candidates(HashedPack *pack, const HdTexDrawKey *key, int semi, HdTexCandidate *out, size_t capacity,
                          size_t *out_count) {
    if (!pack || !key || !out_count || (!out && capacity))
        return -1;
    *out_count = 0;
    const bool st = semi != 0;
    Search s{pack, *key, hdtex_tpw(key->mode), {}, 0, false, {}};
    if (!hdtex_draw_rect(*key, s.rect))
        return 0;
    for (const HashedCandidateRecord &rec : pack->candidate_cache)
        if (bool(rec.semi) == st && rec.vram == key->vram && rec.page_x == key->page_x && rec.page_y == key->page_y &&
            rec.mode == key->mode && rec.clut_x == key->clut_x && rec.clut_y == key->clut_y &&
            rec.u_min == key->u_min && rec.u_max == key->u_max && rec.v_min == key->v_min && rec.v_max == key->v_max)
            return copy_out(rec.list, rec.result, out, capacity, out_count);
    const int tpw = s.tpw;
    const uint32_t *dr = s.rect;
    // Texupload entries over the tracked uploads under the draw.
    for (const HashedUploadRecord &r : pack->upload_records) {
        if (s.over)
            break;
        if (!overlap(r.x, r.y, r.w, r.h, dr[0], dr[1], dr[2], dr[3]))
            continue;
        HashedSource &src = *r.source;
        src.used = true;
        auto found = pack->upload_index[key->mode].find(src.hash);
        if (found == pack->upload_index[key->mode].end())
            continue;
        for (size_t e : found->second) {
            if (++s.examined > kMaxExamined) {
                s.over = true;
                break;
            }
            const HdTexKey &k = pack->entries[e].key;
            // The same words can come from uploads of different shape, so the hash alone is not
            // enough.
            if (k.src_w != src.w || k.src_h != src.h)
                continue;
            if (!overlap(src.x + k.x / tpw, src.y + k.y, k.w / tpw, k.h, dr[0], dr[1], dr[2], dr[3]))
                continue;
            // The region is placed by the snapshot its hash came from but clipped to the record's
            // own rectangle.
            const int64_t lim[4] = {r.x, r.y, r.w, r.h};
            // With the page at 256, four texels a word and k.x 8, a source at 272 gives u 16 * 4 +
            // 8 = 72. A source at 240 gives -56, and add clips the part left of the page.
            s.add(e, int32_t((int64_t(src.x) - key->page_x) * tpw + k.x), int32_t(int64_t(src.y) - key->page_y + k.y),
                  lim);
            if (s.over)
                break;
        }
    }
    // Texpage entries whose region's VRAM hashes to one of theirs.
    size_t regions = 0;
    uint64_t hashed = 0;
    for (auto &[region, slot] : pack->page_index[key->mode]) {
        if (s.over)
            break;
        const int64_t vx = key->page_x + slot.x / tpw, vy = key->page_y + slot.y, vw = slot.w / tpw, vh = slot.h;
        if (!overlap(vx, vy, vw, vh, dr[0], dr[1], dr[2], dr[3]))
            continue;
        if (++regions > kMaxRegions) {
            s.over = true;
            break;
        }
        // Regions already in the hash cache cost nothing, so only new ones count against the byte
        // budget. The region that would exceed it is not hashed.
        bool cached = false;
        for (const HashedRectHash &c : pack->rect_hash_cache)
            cached = cached || (c.vram == key->vram && c.x == vx && c.y == vy && c.w == vw && c.h == vh);
        if (!cached && (hashed += uint64_t(vw) * vh * 2) > kMaxHashedBytes) {
            s.over = true;
            break;
        }
        const uint64_t h = hdtex_rect_hash_cached(pack, *key, int32_t(vx), int32_t(vy), int32_t(vw), int32_t(vh));
        auto found = slot.by_hash.find(h);
        if (found == slot.by_hash.end())
            continue;
        for (size_t e : found->second) {
            if (++s.examined > kMaxExamined) {
                s.over = true;
                break;
            }
            const int64_t lim[4] = {vx, vy, vw, vh};
            s.add(e, int32_t(slot.x), int32_t(slot.y), lim);
        }
    }
    // Reported once per pack, as the same crowded page could exceed the budget on every draw.
    if (s.over && !pack->candidate_budget_warned) {
        hdtex_pack_warn(pack, "page candidate geometry/hash budget exceeded");
        pack->candidate_budget_warned = true;
    }
    // Equal candidates merge; the one whose ST flag suits the draw wins.
    std::vector<HdTexCandidate> merged;
    for (const HdTexCandidate &c : s.list) {
        auto same = std::find_if(merged.begin(), merged.end(), [&](const HdTexCandidate &m) { return same_candidate(m, c); });
        if (same == merged.end())
            merged.push_back(c);
        else if (bool(c.key.semi) == st && bool(same->key.semi) != st)
            *same = c;
    }
    int result;
    // Too many candidates is treated like an exceeded budget: no list at all rather than a part of
    // it.
    if (s.over || merged.size() > kMaxCandidates)
        result = -1;
    else if (std::any_of(merged.begin(), merged.end(),
                         [&](const HdTexCandidate &c) { return pack->entries[c.entry - 1].ambiguous; }))
        result = 2;
    else
        result = merged.empty() ? 0 : 1;
    if (result == -1 || result == 2)
        merged.clear();
    // Within a kind larger regions come first, so 256 x 256 precedes 64 x 64. Entry number and
    // visible position settle ties and keep the order the same from run to run.
    std::stable_sort(merged.begin(), merged.end(), [](const HdTexCandidate &a, const HdTexCandidate &b) {
        if (a.key.kind != b.key.kind)
            return a.key.kind > b.key.kind; // texpage first
        const uint32_t aa = uint32_t(a.region_w) * a.region_h, ba = uint32_t(b.region_w) * b.region_h;
        if (aa != ba)
            return aa > ba;
        if (a.entry != b.entry)
            return a.entry < b.entry;
        if (a.visible_v != b.visible_v)
            return a.visible_v < b.visible_v;
        return a.visible_u < b.visible_u;
    });
    if (pack->candidate_cache.size() >= kMaxCandidateCache)
        pack->candidate_cache.pop_front();
    // Empty and failed results are cached too, so a repeated draw does not search again. The full
    // list is stored before the capacity check, which lets a later call with a larger buffer
    // succeed.
    HashedCandidateRecord rec{key->page_x, key->page_y, key->clut_x, key->clut_y, key->mode,   key->u_min,
                              key->u_max,  key->v_min,  key->v_max,  uint8_t(st), key->vram,   result,
                              merged};
    pack->candidate_cache.push_back(std::move(rec));
    return copy_out(pack->candidate_cache.back().list, result, out, capacity, out_count);
}
