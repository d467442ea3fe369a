/*
 * Keeps a pack's view of video memory in step with uploads, copies and other writes, and notes
 * which palettes draws use so that textures can be dumped. Uploads and copies go through the
 * invalidation, which cuts or drops the overlapped records and cached lookups before new sources
 * are taken from VRAM. A copy needs two calls in order: one notes it and sets aside the records to
 * carry, the next takes their snapshots again. Upload records, page records and the snapshot list
 * share ownership of the sources. The tracking fields are used without the mutex, which is taken
 * here only to read the worker's error.
 */
#include "replace/hashed_tracking.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "replace/hashed_dump.h"
#include "replace/hashed_match.h"
#include "replace/hashed_walk.h"
#include "replace/hdtex_draw_key.h"
#include "replace/vram_rect.h"

namespace {

// Upper bound for the list rebuilt during an invalidation; records that no longer fit are dropped
// and their sources go through finalization.
constexpr size_t kMaxTrackedRecords = 8192;

// Rectangles are half-open, so neighbours that only share an edge do not overlap: x 0 with width
// 64 misses x 64. The 64-bit parameters let signed and unsigned callers mix without wraparound.
bool tracked_overlap(int64_t ax, int64_t ay, int64_t aw, int64_t ah, int64_t bx, int64_t by, int64_t bw, int64_t bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// True when d lies wholly inside the record's still-valid rectangle; equal edges count as inside.
bool contains(const HashedUploadRecord &r, const uint32_t d[4]) {
    return d[0] >= r.x && d[1] >= r.y && d[0] + d[2] <= r.x + r.w && d[1] + d[3] <= r.y + r.h;
}

// Cuts long text to the buffer and still terminates it. A null buffer or a zero size means the
// caller wants no message.
void set_error(char *error, size_t size, const std::string &text) {
    if (error && size)
        std::snprintf(error, size, "%s", text.c_str());
}

// The steady clock does not jump when the system time is set, so checkpoint deadlines stay
// meaningful.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a piece touches anything the pack tracks or caches.
bool touches_anything(HashedPack *pack, const uint32_t p[4]) {
    // Each kind of state that an invalidation drops needs its own test here, because a false
    // result makes the caller return without dropping anything.
    for (const HashedUploadRecord &r : pack->upload_records)
        if (tracked_overlap(r.x, r.y, r.w, r.h, p[0], p[1], p[2], p[3]))
            return true;
    for (const HashedPageRecord &rec : pack->page_records) {
        const HashedSource &s = *rec.source;
        if (tracked_overlap(s.x, s.y, s.w, s.h, p[0], p[1], p[2], p[3]))
            return true;
        // A page also depends on the palettes recorded for it, which may lie outside its own
        // rectangle. Formats from 2 up have no palette to check.
        for (const PaletteRecord &pr : s.palette_records)
            if (pr.format < 2 && tracked_overlap(pr.clut_x, pr.clut_y, pr.palette_count, 1, p[0], p[1], p[2], p[3]))
                return true;
    }
    for (const HashedCandidateRecord &rec : pack->candidate_cache) {
        const int tpw = hdtex_tpw(rec.mode);
        if (tracked_overlap(rec.page_x, rec.page_y, 256 / tpw, 256, p[0], p[1], p[2], p[3]))
            return true;
        // A palette is one row high and is clipped at the right edge of VRAM: with clut_x 1016 and
        // mode 1 the width is min(8, 256) = 8 words.
        if (rec.mode < 2 &&
            tracked_overlap(rec.clut_x, rec.clut_y, std::min(1024 - int(rec.clut_x), rec.mode == 0 ? 16 : 256), 1, p[0], p[1],
                    p[2], p[3]))
            return true;
    }
    for (const HashedRectHash &r : pack->rect_hash_cache)
        if (tracked_overlap(r.x, r.y, r.w, r.h, p[0], p[1], p[2], p[3]))
            return true;
    return false;
}

} // namespace

// Forgets all that is known about VRAM, for example when a write is larger than VRAM itself. The
// generation rises even if nothing was tracked.
void hdtex_hashed_reset_tracking(HashedPack *pack) {
    if (!pack)
        return;
    // The sync has to come before the clearing, since it flushes the sources still in the snapshot
    // list. If it fails, the snapshots and their counters are kept together, so the totals still
    // match the list.
    const bool synced = hdtex_hashed_sync(pack, nullptr, 0) == 1;
    pack->upload_records.clear();
    pack->page_records.clear();
    pack->copy_carry.clear();
    pack->pending_copy = false;
    if (synced) {
        pack->snapshots.clear();
        pack->snapshot_bytes = 0;
        pack->palette_records = 0;
    }
    pack->rect_hash_cache.clear();
    pack->candidate_cache.clear();
    pack->generation++;
}

// Drops or cuts whatever a write to this rectangle makes stale. The position may wrap around the
// VRAM edges; an empty size does nothing, and a size beyond 1024 by 512 resets all tracking.
void hdtex_hashed_invalidate(HashedPack *pack, int x, int y, int w, int h) {
    if (!pack || w <= 0 || h <= 0)
        return;
    if (w > 1024 || h > 512) {
        hdtex_hashed_reset_tracking(pack);
        return;
    }
    const uint32_t x0 = uint32_t(hd_vram_wrap_x(x)), y0 = uint32_t(hd_vram_wrap_y(y));
    const uint32_t wa = std::min<uint32_t>(uint32_t(w), 1024 - x0), ha = std::min<uint32_t>(uint32_t(h), 512 - y0);
    // A wrapped write becomes up to four plain rectangles. With x 1000 and width 50, wa is 24, so
    // one piece covers 1000 to 1023 and another starts at 0 with width 26. Pieces of zero width or
    // height are left out below.
    const uint32_t all[4][4] = {{x0, y0, wa, ha}, {0, y0, uint32_t(w) - wa, ha}, {x0, 0, wa, uint32_t(h) - ha},
                                {0, 0, uint32_t(w) - wa, uint32_t(h) - ha}};
    std::vector<const uint32_t *> pieces;
    for (const auto &p : all)
        if (p[2] && p[3])
            pieces.push_back(p);
    bool any = false;
    for (const uint32_t *p : pieces)
        any = any || touches_anything(pack, p);
    // A write that touches nothing known leaves the generation unchanged.
    if (!any)
        return;
    pack->generation++;
    bool removed = false;
    // The pieces are applied one after another, so a record cut by one piece can have its parts
    // cut again by the next.
    for (const uint32_t *p : pieces) {
        std::vector<HashedUploadRecord> rebuilt;
        for (const HashedUploadRecord &r : pack->upload_records) {
            if (!tracked_overlap(r.x, r.y, r.w, r.h, p[0], p[1], p[2], p[3])) {
                if (rebuilt.size() < kMaxTrackedRecords)
                    rebuilt.push_back(r);
                else
                    removed = true;
                continue;
            }
            removed = true;
            const bool covered = p[0] <= r.x && p[1] <= r.y && p[0] + p[2] >= r.x + r.w && p[1] + p[3] >= r.y + r.h;
            // With the default split limit of 0, a partial overlap already drops the whole record.
            // A higher limit allows that many successive cuts along one line of parts.
            if (r.split_count >= pack->max_vram_write_splits || covered)
                continue;
            // The rows above and below the write keep the full width, and the sides fill only the
            // rows between, so parts never overlap. A 64 by 64 record at 0,0 hit by 32 by 32 at
            // 16,16 leaves two 64 by 16 strips and two 16 by 32 sides.
            const uint32_t top = std::max(r.y, p[1]), bottom = std::min(r.y + r.h, p[1] + p[3]);
            const uint32_t left = std::max(r.x, p[0]), right = std::min(r.x + r.w, p[0] + p[2]);
            const uint32_t parts[4][4] = {{r.x, r.y, r.w, top - r.y},
                                          {r.x, bottom, r.w, r.y + r.h - bottom},
                                          {r.x, top, left - r.x, bottom - top},
                                          {right, top, r.x + r.w - right, bottom - top}};
            // The parts of one record come all or none: a record is never
            // left with only some of what survives the write.
            if (rebuilt.size() > kMaxTrackedRecords - 4)
                continue;
            for (const auto &q : parts)
                if (q[2] && q[3])
                    rebuilt.push_back({r.source, q[0], q[1], q[2], q[3], r.split_count + 1});
        }
        pack->upload_records = std::move(rebuilt);
        const size_t pages = pack->page_records.size();
        hdtex_drop_page_records_touching(pack, p);
        removed = removed || pages != pack->page_records.size();
        auto &rc = pack->rect_hash_cache;
        rc.erase(std::remove_if(rc.begin(), rc.end(),
                                [&](const HashedRectHash &c) { return tracked_overlap(c.x, c.y, c.w, c.h, p[0], p[1], p[2], p[3]); }),
                 rc.end());
        hdtex_drop_candidates_touching(pack, p);
    }
    // Runs once after all pieces, when the record lists are final, because a source may lose one
    // record and still be held by another.
    if (removed)
        hdtex_finalize_unplaced_sources(pack);
}

// Replaces what was tracked under the upload with a new source and returns true when it is
// tracked. The vram pointer must already show the uploaded pixels, as the snapshot is taken from
// it.
bool hdtex_hashed_track_upload(HashedPack *pack, int x, int y, int w, int h, const uint16_t *vram, uint64_t words) {
    if (!pack)
        return false;
    // Comes before the argument checks, so an upload that cannot be tracked, such as one that
    // crosses an edge, still removes the stale records.
    hdtex_hashed_invalidate(pack, x, y, w, h);
    if (!vram || words < HDTEX_VRAM_WORDS || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512)
        return false;
    uint32_t r[4] = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
    if (!pack->upload_records.empty()) {
        const HashedUploadRecord &last = pack->upload_records.back();
        const HashedSource &s = *last.source;
        // Games may send one image as several strips. The limit is compared with the new strip,
        // not with the joined size: at a limit of 16, strips 16 rows high at y 0, 16 and 32 grow
        // into one source of 48 rows.
        const bool vertical = pack->max_vram_write_coalesce_height >= uint32_t(h) && r[0] == s.x && r[2] == s.w &&
                              r[1] == s.y + s.h;
        const bool horizontal = pack->max_vram_write_coalesce_width >= uint32_t(w) && r[1] == s.y && r[3] == s.h &&
                                r[0] == s.x + s.w;
        // Joining is allowed only while the last record still covers its whole source and no draw
        // has marked that source as used.
        if (last.split_count == 0 && !s.used && (vertical || horizontal)) {
            const uint32_t x0 = std::min(s.x, r[0]), y0 = std::min(s.y, r[1]);
            const uint32_t x1 = std::max(s.x + s.w, r[0] + r[2]), y1 = std::max(s.y + s.h, r[1] + r[3]);
            r[0] = x0;
            r[1] = y0;
            r[2] = x1 - x0;
            r[3] = y1 - y0;
            // The old record goes before finalization, so that it no longer holds the source that
            // the larger snapshot replaces.
            pack->upload_records.pop_back();
            hdtex_finalize_unplaced_sources(pack);
        }
    }
    auto src = hdtex_source_create(pack, r[0], r[1], r[2], r[3], vram, 0);
    if (!src)
        return false;
    pack->upload_records.push_back({src, r[0], r[1], r[2], r[3], 0});
    // Joining strips also replaces the source of the earlier strip, which the new rectangle does
    // not touch, so dropping only the touching candidates would not be enough.
    pack->candidate_cache.clear();
    return true;
}

// First half of a VRAM copy. True means that the copy is pending and hdtex_hashed_flush_copy must
// follow once VRAM holds the copied pixels.
bool hdtex_hashed_note_copy(HashedPack *pack, int sx, int sy, int dx, int dy, int w, int h, const uint16_t *vram,
                            uint64_t words) {
    if (!pack || !vram || words < HDTEX_VRAM_WORDS)
        return false;
    pack->copy_carry.clear();
    pack->pending_copy = false;
    if (w <= 0 || h <= 0 || sx < 0 || sy < 0 || dx < 0 || dy < 0 || sx + w > 1024 || dx + w > 1024 || sy + h > 512 ||
        dy + h > 512) {
        hdtex_hashed_invalidate(pack, dx, dy, w, h);
        return false;
    }
    const uint32_t d[4] = {uint32_t(dx), uint32_t(dy), uint32_t(w), uint32_t(h)};
    if (pack->convert_copies_to_writes) {
        for (const HashedUploadRecord &r : pack->upload_records) {
            if (!tracked_overlap(r.x, r.y, r.w, r.h, d[0], d[1], d[2], d[3]))
                continue;
            // Overlapped sources are flushed while their records are still in place, before the
            // invalidation below can cut or drop them.
            if (!hdtex_source_flush(pack, *r.source, false))
                return false;
            // Only a record that contains the whole destination is carried. Both rectangles are
            // kept, because the snapshot spans the full source while the valid part may be smaller
            // after earlier cuts.
            if (contains(r, d)) {
                HashedPendingCopy c;
                const HashedSource &s = *r.source;
                c.src[0] = s.x;
                c.src[1] = s.y;
                c.src[2] = s.w;
                c.src[3] = s.h;
                c.valid[0] = r.x;
                c.valid[1] = r.y;
                c.valid[2] = r.w;
                c.valid[3] = r.h;
                c.split_count = r.split_count;
                pack->copy_carry.push_back(c);
            }
        }
        auto &ur = pack->upload_records;
        // Carried records leave the list before the invalidation, which would otherwise cut a hole
        // into them for the destination.
        ur.erase(std::remove_if(ur.begin(), ur.end(), [&](const HashedUploadRecord &r) { return contains(r, d); }),
                 ur.end());
    }
    hdtex_hashed_invalidate(pack, dx, dy, w, h);
    std::copy(d, d + 4, pack->pending_copy_rect);
    pack->pending_copy = true;
    return true;
}

// Second half of a copy: takes the carried snapshots again from the updated VRAM and restores
// their valid rectangles and split counts. Returns false when no copy is pending, so calling it
// twice does no harm to the records.
bool hdtex_hashed_flush_copy(HashedPack *pack, const uint16_t *vram, uint64_t words) {
    if (!pack || !pack->pending_copy)
        return false;
    pack->pending_copy = false;
    if (!vram || words < HDTEX_VRAM_WORDS) {
        pack->copy_carry.clear();
        return false;
    }
    for (const HashedPendingCopy &c : pack->copy_carry) {
        auto src = hdtex_source_create(pack, c.src[0], c.src[1], c.src[2], c.src[3], vram, 0);
        if (!src) {
            pack->copy_carry.clear();
            return false;
        }
        pack->upload_records.push_back({src, c.valid[0], c.valid[1], c.valid[2], c.valid[3], c.split_count});
    }
    pack->copy_carry.clear();
    pack->candidate_cache.clear();
    pack->generation++;
    return true;
}

// Flushes every source with a pending dump and returns 1, or -1 with a message. One failed source
// does not stop the others from being tried.
int hdtex_hashed_dump_checkpoint(HashedPack *pack, char *error, size_t error_size) {
    try {
        bool ok = true;
        // Iterates over a copy of the list, which also keeps the sources alive during their
        // flushes.
        const auto snaps = pack->snapshots;
        for (const auto &s : snaps)
            if (s->dump_pending && !hdtex_source_flush(pack, *s, true))
                ok = false;
        if (ok)
            return 1;
        set_error(error, error_size, pack->last_error);
    } catch (const std::exception &e) {
        set_error(error, error_size, e.what());
    } catch (...) {
        set_error(error, error_size, "texture dump checkpoint allocation failed");
    }
    return -1;
}

// Notes the palette of one draw for dumping. Returns 1 when something was recorded, 0 when there
// was nothing to record, and -1 on an error.
int hdtex_hashed_dump_draw(HashedPack *pack, const HdTexDrawKey *key, int semi, char *error, size_t error_size) {
    if (!pack || !key)
        return -1;
    uint32_t dr[4];
    if (!hdtex_draw_rect(*key, dr))
        return 0;
    {
        std::lock_guard<std::mutex> lock(pack->mutex);
        if (!pack->worker_error.empty()) {
            set_error(error, error_size, pack->worker_error);
            return -1;
        }
    }
    try {
        // Comes before the mode check, so even draws that are not dumped stop later strips from
        // being joined to these sources.
        for (const HashedUploadRecord &r : pack->upload_records)
            if (tracked_overlap(r.x, r.y, r.w, r.h, dr[0], dr[1], dr[2], dr[3]))
                r.source->used = true;
        if (key->mode == 2 && !pack->dump_c16_textures)
            return 0;
        bool recorded = false;
        const int tpw = hdtex_tpw(key->mode);
        if (pack->dump_texture_pages) {
            HashedPageRecord *page = nullptr;
            // One page record stands for a page position, mode and palette position. Mode 2 has no
            // palette, so its clut fields are not compared.
            for (HashedPageRecord &p : pack->page_records)
                if (p.mode == key->mode && p.source->x == key->page_x && p.source->y == key->page_y &&
                    (key->mode == 2 || (p.clut_x == key->clut_x && p.clut_y == key->clut_y)))
                    page = &p;
            if (!page) {
                auto src = hdtex_source_create(pack, key->page_x, key->page_y, uint32_t(256 / tpw), 256, key->vram, 1);
                if (src) {
                    pack->page_records.push_back({src, key->mode, key->clut_x, key->clut_y});
                    page = &pack->page_records.back();
                }
            }
            if (page)
                recorded = hdtex_source_add_palette_record(pack, *page->source, dr, *key, semi != 0);
        } else {
            for (const HashedUploadRecord &r : pack->upload_records) {
                if (!tracked_overlap(r.x, r.y, r.w, r.h, dr[0], dr[1], dr[2], dr[3]))
                    continue;
                // Each upload gets only the part of the draw that lies inside its valid rectangle:
                // a record at x 0 to 64 and a draw at 48 to 80 give x 48 with width 16.
                const uint32_t x0 = std::max(r.x, dr[0]), y0 = std::max(r.y, dr[1]);
                const uint32_t x1 = std::min(r.x + r.w, dr[0] + dr[2]), y1 = std::min(r.y + r.h, dr[1] + dr[3]);
                const uint32_t part[4] = {x0, y0, x1 - x0, y1 - y0};
                if (hdtex_source_add_palette_record(pack, *r.source, part, *key, semi != 0))
                    recorded = true;
            }
        }
        if (!pack->last_error.empty()) {
            set_error(error, error_size, pack->last_error);
            return -1;
        }
        // The clock is read only on every 256th call that gets this far, and at least one second
        // must pass between checkpoints, which keeps the cost per draw low.
        if (++pack->dump_calls % 256 == 0 && now_ns() >= pack->next_checkpoint) {
            if (hdtex_hashed_dump_checkpoint(pack, error, error_size) != 1)
                return -1;
            pack->next_checkpoint = now_ns() + 1000000000;
        }
        return recorded ? 1 : 0;
    } catch (const std::exception &e) {
        set_error(error, error_size, e.what());
    } catch (...) {
        set_error(error, error_size, "texture dump allocation failed");
    }
    return -1;
}
