// The upload tracker of numeric-name packs: every CPU-to-VRAM upload with
// its CRC-32 and the parts of it still intact, a cell grid to find uploads
// near a rectangle, and the "HDT1" blob that carries it across reloads and
// save states.
#include <algorithm>
#include <iterator>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/crc32.h"
#include "replace/numeric_pack.h"

namespace {

// Both save and parse_blob apply these three limits. A tracker at the first two takes 24 + 20 *
// 8192 + 12 * 262144 = 3309592 bytes, so the byte limit mainly refuses oversized input before it
// is parsed.
constexpr uint32_t kMaxUploads = 8192;
constexpr uint64_t kMaxPieces = 262144;
constexpr size_t kMaxBlob = 8388608;

// Grows acc to the smallest rectangle around both. An empty acc is replaced rather than joined, or
// its zero corner would pull the result to the origin. Joining {32, 0, 32, 32} and {96, 0, 32, 32}
// gives {32, 0, 96, 32}, gap included.
void rect_union(HdRect &acc, const HdRect &r) {
    if (acc.w == 0 || acc.h == 0) {
        acc = r;
        return;
    }
    const int32_t x = std::min(acc.x, r.x), y = std::min(acc.y, r.y);
    const int32_t right = std::max(acc.x + acc.w, r.x + r.w), bottom = std::max(acc.y + acc.h, r.y + r.h);
    acc = {x, y, right - x, bottom - y};
}

// Enters one upload in the grid of 32 by 16 cells, each 32 by 32 VRAM words, and in by_serial. It
// adds to the cell lists without looking for older entries, so the caller must have taken those
// out first, as rebuild_index and hdtex_tracker_invalidate do.
void register_upload(UploadTracker &t, size_t index) {
    TrackedUpload &u = t.uploads[index];
    u.cells.clear();
    if (u.bounds.w <= 0 || u.bounds.h <= 0)
        return;
    // The last covered column decides, not the one after it: x 0 with w 32 stays in cell 0, while
    // x 30 with w 4 reaches column 33 and so cells 0 and 1.
    const int c0 = u.bounds.x / 32, c1 = (u.bounds.x + u.bounds.w - 1) / 32;
    const int r0 = u.bounds.y / 32, r1 = (u.bounds.y + u.bounds.h - 1) / 32;
    for (int r = r0; r <= r1 && r < 16; r++)
        for (int c = c0; c <= c1 && c < 32; c++) {
            t.cells[r * 32 + c].push_back(u.serial);
            // The upload remembers its own cells so that invalidation can take its serial out of
            // just those lists.
            u.cells.push_back(uint16_t(r * 32 + c));
        }
    t.by_serial[u.serial] = index;
}

// Derives cells, by_serial and covered_rect again from uploads alone. It is needed whenever
// positions in the vector change, because by_serial holds positions.
void rebuild_index(UploadTracker &t) {
    for (auto &c : t.cells)
        c.clear();
    t.by_serial.clear();
    t.covered_rect = {};
    for (size_t i = 0; i < t.uploads.size(); i++) {
        register_upload(t, i);
        rect_union(t.covered_rect, t.uploads[i].bounds);
    }
}

// The destination must lie inside VRAM and the source inside the upload's own width and height.
// The sign tests come first, so the casts to unsigned see no negative source position.
bool piece_ok(const UploadPiece &p, uint32_t width, uint32_t height) {
    return p.w >= 1 && p.h >= 1 && p.x >= 0 && p.y >= 0 && p.src_x >= 0 && p.src_y >= 0 && p.x + p.w <= 1024 &&
           p.y + p.h <= 512 && uint32_t(p.src_x + p.w) <= width && uint32_t(p.src_y + p.h) <= height;
}

// Whether any two of the pieces overlap, in n log n: a sweep from left to
// right keeps the rows of the pieces under the sweep, which are disjoint as
// long as no overlap was found, ordered by their top row. A piece ending at
// a column and one starting there do not overlap, so endings go first.
bool pieces_overlap(const std::vector<UploadPiece> &pieces) {
    struct Edge {
        int32_t x;
        bool start;
        uint32_t piece;
    };
    std::vector<Edge> edges;
    edges.reserve(pieces.size() * 2);
    for (uint32_t i = 0; i < pieces.size(); i++) {
        edges.push_back({pieces[i].x, true, i});
        edges.push_back({pieces[i].x + pieces[i].w, false, i});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) {
        if (a.x != b.x) return a.x < b.x;
        // False sorts before true, which puts endings first. This relies on widths of at least 1,
        // as piece_ok demands: a zero-width piece would end before it started and stay in rows.
        return a.start < b.start;
    });
    std::map<int32_t, int32_t> rows;  // top row -> row after the bottom, of the pieces under the sweep
    for (const Edge &e : edges) {
        const UploadPiece &p = pieces[e.piece];
        if (!e.start) {
            // The top row is enough to name the piece, since disjoint row ranges cannot share one.
            rows.erase(p.y);
            continue;
        }
        const int32_t top = p.y, end = p.y + p.h;
        // Only the two neighbours can collide, as the ranges in rows are disjoint. With 0-10 and
        // 20-30 present, a new 10-20 fits between them, while 5-8 fails because the range before
        // it ends at 10, past row 5.
        auto after = rows.lower_bound(top);
        if (after != rows.end() && after->first < end) return true;
        if (after != rows.begin() && std::prev(after)->second > top) return true;
        rows.emplace(top, end);
    }
    return false;
}

// Parses a whole blob; false leaves out untouched.
bool parse_blob(const uint8_t *b, size_t size, uint64_t *next_serial, std::vector<TrackedUpload> *out) {
    if (!b || size < 24 || size > kMaxBlob)
        return false;
    if (std::memcmp(b, "HDT1", 4) != 0 || host_le32(b + 4) != 1)
        return false;
    const uint64_t next = host_le64(b + 8);
    const uint32_t count = host_le32(b + 16);
    if (next == 0 || count > kMaxUploads || host_le32(b + 20) != 0)
        return false;
    std::vector<TrackedUpload> ups;
    ups.reserve(count);
    std::vector<uint64_t> serials;
    size_t at = 24;
    uint64_t pieces_total = 0;
    for (uint32_t i = 0; i < count; i++) {
        // Every advance of at is checked against the remaining bytes beforehand, so at stays
        // within size and this subtraction cannot wrap.
        if (size - at < 20)
            return false;
        TrackedUpload u;
        u.serial = host_le64(b + at);
        u.data_crc = host_le32(b + at + 8);
        u.width = host_le16(b + at + 12);
        u.height = host_le16(b + at + 14);
        const uint32_t n = host_le32(b + at + 16);
        at += 20;
        // A serial at or above next would be handed out a second time by a later upload. An upload
        // without pieces is refused because invalidation drops an upload once its last piece is
        // gone.
        if (u.serial == 0 || u.serial >= next || u.width < 1 || u.width > 1024 || u.height < 1 || u.height > 512 ||
            n < 1)
            return false;
        pieces_total += n;
        // Dividing the remaining bytes avoids an overflowing product: 25 bytes hold two pieces of
        // 12, so n = 3 is refused. The test comes before any piece is read.
        if (pieces_total > kMaxPieces || (size - at) / 12 < n)
            return false;
        for (uint32_t j = 0; j < n; j++) {
            const uint8_t *p = b + at + 12 * size_t(j);
            UploadPiece pc{int32_t(host_le16(p)),     int32_t(host_le16(p + 2)), int32_t(host_le16(p + 4)),
                           int32_t(host_le16(p + 6)), int32_t(host_le16(p + 8)), int32_t(host_le16(p + 10))};
            if (!piece_ok(pc, u.width, u.height))
                return false;
            u.pieces.push_back(pc);
            // Bounds are not stored in the blob but worked out from the pieces; the cells follow
            // later in rebuild_index.
            rect_union(u.bounds, HdRect{pc.x, pc.y, pc.w, pc.h});
        }
        // The pieces of one upload never overlap (each is a part of VRAM the
        // upload still holds).
        if (pieces_overlap(u.pieces))
            return false;
        at += 12 * size_t(n);
        serials.push_back(u.serial);
        ups.push_back(std::move(u));
    }
    if (at != size)
        return false;
    // Sorting a separate list leaves the uploads in blob order, which hdtex_uploads_json relies on
    // for newest first. Duplicates are refused because by_serial can hold only one position per
    // serial.
    std::sort(serials.begin(), serials.end());
    if (std::adjacent_find(serials.begin(), serials.end()) != serials.end())
        return false;
    *next_serial = next;
    *out = std::move(ups);
    return true;
}

} // namespace

// The count is in 16-bit words, hence twice as many bytes. Null words with a nonzero count give 0,
// which is also a possible CRC, so the result alone does not tell the two apart.
uint32_t hdtex_vram_crc32(const uint16_t *words, uint64_t count) {
    if (!words && count)
        return 0;
    // VRAM words are little-endian in memory on this host, so the bytes are
    // already low byte first.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host");
    return host_crc32(words, count * 2);
}

int hdtex_tracker_record_upload(NumericPack *pack, int x, int y, int w, int h, const uint16_t *words,
                                uint64_t word_count, uint32_t *out_crc) {
    if (out_crc)
        *out_crc = 0;
    // Sizes keep their low 16 bits, just as in hdtex_tracker_invalidate: 65600 becomes 64, and -1
    // becomes 65535 and is refused below.
    w = uint16_t(w);
    h = uint16_t(h);
    if (!pack || !words || w == 0 || h == 0 || w > 1024 || h > 512 || word_count < uint64_t(w) * uint64_t(h))
        return 0;
    const uint32_t crc = hdtex_vram_crc32(words, uint64_t(w) * h);
    UploadTracker &t = pack->tracker;
    // Older uploads lose the overwritten area before the new one joins the list. In the other
    // order the new upload would be cut away by its own rectangle.
    hdtex_tracker_invalidate(pack, x, y, w, h);
    TrackedUpload u;
    u.serial = t.next_serial++;
    u.data_crc = crc;
    u.width = uint16_t(w);
    u.height = uint16_t(h);
    // Four is enough: a rectangle that crosses both the right and the bottom edge of VRAM falls
    // into two times two parts.
    UploadPiece ps[4];
    const int n = hd_vram_split(x, y, w, h, ps);
    for (int i = 0; i < n; i++) {
        u.pieces.push_back(ps[i]);
        rect_union(u.bounds, HdRect{ps[i].x, ps[i].y, ps[i].w, ps[i].h});
    }
    t.uploads.push_back(std::move(u));
    // Also brings covered_rect up to date; without the new bounds in it, the shortcut in
    // hdtex_tracker_invalidate would pass over this upload.
    rebuild_index(t);
    if (out_crc)
        *out_crc = crc;
    return 1;
}

// Gives candidates, not exact hits: cells are filled from bounds, so an upload can be listed
// though none of its pieces is touched. The pieces must lie inside VRAM, since the cell numbers
// are used without clamping.
std::vector<uint64_t> hdtex_tracker_serials_near(const UploadTracker &t, const UploadPiece *pieces, int count) {
    std::vector<uint64_t> serials;
    for (int i = 0; i < count; i++) {
        const int c0 = pieces[i].x / 32, c1 = (pieces[i].x + pieces[i].w - 1) / 32;
        const int r0 = pieces[i].y / 32, r1 = (pieces[i].y + pieces[i].h - 1) / 32;
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++)
                serials.insert(serials.end(), t.cells[r * 32 + c].begin(), t.cells[r * 32 + c].end());
    }
    // An upload spanning several cells turns up once per cell; sorting brings the repeats together
    // for unique.
    std::sort(serials.begin(), serials.end());
    serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
    return serials;
}

// Cuts a written rectangle out of every upload it touches. An upload lives on with its remaining
// pieces and keeps the CRC of its full data, and it is dropped when no piece is left.
void hdtex_tracker_invalidate(NumericPack *pack, int x, int y, int w, int h) {
    if (!pack)
        return;
    w = uint16_t(w);
    h = uint16_t(h);
    if (w == 0 || h == 0 || w > 1024 || h > 512)
        return;
    UploadTracker &t = pack->tracker;
    if (t.covered_rect.w == 0 || t.covered_rect.h == 0)
        return;
    const int xm = hd_vram_wrap_x(x), ym = hd_vram_wrap_y(y);
    // The shortcut holds only for a rectangle that does not wrap. One at x 1000 with w 48 runs to
    // 1048 and continues at the left edge, which this single test would not see.
    if (xm + w <= 1024 && ym + h <= 512 && !hd_rect_intersects(HdRect{xm, ym, w, h}, t.covered_rect))
        return;
    UploadPiece ws[4];
    const int n = hd_vram_split(x, y, w, h, ws);
    // The serials are a copy, which matters because the loop below edits the cell lists they came
    // from.
    const std::vector<uint64_t> serials = hdtex_tracker_serials_near(t, ws, n);
    bool removed = false;
    for (uint64_t s : serials) {
        auto found = t.by_serial.find(s);
        if (found == t.by_serial.end())
            continue;
        // The position stays right through the whole loop, because emptied uploads are erased only
        // after it.
        const size_t index = found->second;
        for (int i = 0; i < n; i++) {
            TrackedUpload &u = t.uploads[index];
            const HdRect wr{ws[i].x, ws[i].y, ws[i].w, ws[i].h};
            // Zero width means that an earlier part of a wrapped rectangle already took the last
            // piece.
            if (u.bounds.w == 0 || !hd_rect_intersects(wr, u.bounds))
                continue;
            std::vector<UploadPiece> next;
            for (const UploadPiece &p : u.pieces) {
                if (hd_rect_intersects(HdRect{p.x, p.y, p.w, p.h}, wr))
                    hd_piece_remainder(p, wr, next);
                else
                    next.push_back(p);
            }
            u.pieces = std::move(next);
            u.bounds = {};
            for (const UploadPiece &p : u.pieces)
                rect_union(u.bounds, HdRect{p.x, p.y, p.w, p.h});
            // Must run before register_upload, which clears u.cells and would lose track of the
            // lists that still hold the serial.
            for (uint16_t c : u.cells) {
                auto &list = t.cells[c];
                list.erase(std::remove(list.begin(), list.end(), u.serial), list.end());
            }
            u.cells.clear();
            t.by_serial.erase(u.serial);
            if (!u.pieces.empty())
                register_upload(t, index);
            else
                removed = true;
        }
    }
    // Erasing moves later uploads to lower positions, so the index is rebuilt. When uploads only
    // shrink, covered_rect may stay larger than needed, which costs a search but misses nothing.
    if (removed) {
        t.uploads.erase(std::remove_if(t.uploads.begin(), t.uploads.end(),
                                       [](const TrackedUpload &u) { return u.pieces.empty(); }),
                        t.uploads.end());
        rebuild_index(t);
    }
}

// next_serial is left alone, so uploads recorded after a reset do not reuse earlier serials.
void hdtex_tracker_reset(NumericPack *pack) {
    if (!pack)
        return;
    UploadTracker &t = pack->tracker;
    t.uploads.clear();
    rebuild_index(t);
}

// On success the caller owns the blob, which comes from malloc and is released with free. Every
// failure leaves the outputs null and 0, and a null pack is saved as a default-built tracker.
int hdtex_tracker_save(const NumericPack *pack, uint8_t **out_blob, size_t *out_size) {
    if (out_blob)
        *out_blob = nullptr;
    if (out_size)
        *out_size = 0;
    if (!out_blob || !out_size)
        return 0;
    static const UploadTracker empty;
    const UploadTracker &t = pack ? pack->tracker : empty;
    if (t.next_serial == 0 || t.uploads.size() > kMaxUploads)
        return 0;
    uint64_t pieces = 0;
    for (const TrackedUpload &u : t.uploads) {
        if (u.serial == 0 || u.serial >= t.next_serial || u.width < 1 || u.width > 1024 || u.height < 1 ||
            u.height > 512 || u.pieces.empty())
            return 0;
        for (const UploadPiece &p : u.pieces)
            if (!piece_ok(p, u.width, u.height))
                return 0;
        pieces += u.pieces.size();
    }
    if (pieces > kMaxPieces)
        return 0;
    // One upload with two pieces takes 24 + 20 + 24 = 68 bytes.
    const uint64_t size = 24 + 20 * uint64_t(t.uploads.size()) + 12 * pieces;
    if (size > kMaxBlob)
        return 0;
    std::vector<uint8_t> b;
    b.reserve(size_t(size));
    // The order and widths of the fields from here on must match the offsets parse_blob reads.
    b.insert(b.end(), {'H', 'D', 'T', '1'});
    host_append_le32(b, 1);
    host_append_le64(b, t.next_serial);
    host_append_le32(b, uint32_t(t.uploads.size()));
    host_append_le32(b, 0);
    for (const TrackedUpload &u : t.uploads) {
        host_append_le64(b, u.serial);
        host_append_le32(b, u.data_crc);
        host_append_le16(b, u.width);
        host_append_le16(b, u.height);
        host_append_le32(b, uint32_t(u.pieces.size()));
        for (const UploadPiece &p : u.pieces)
            for (int32_t v : {p.x, p.y, p.w, p.h, p.src_x, p.src_y})
                host_append_le16(b, uint32_t(v));
    }
    auto *mem = static_cast<uint8_t *>(std::malloc(b.size()));
    if (!mem)
        return 0;
    std::memcpy(mem, b.data(), b.size());
    *out_blob = mem;
    *out_size = b.size();
    return 1;
}

// Running out of memory while parsing also counts as not valid, so no exception reaches the
// caller.
int hdtex_tracker_blob_valid(const uint8_t *blob, size_t size) {
    uint64_t next;
    std::vector<TrackedUpload> ups;
    try {
        return parse_blob(blob, size, &next, &ups) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int hdtex_tracker_restore(NumericPack *pack, const uint8_t *blob, size_t size) {
    uint64_t next;
    std::vector<TrackedUpload> ups;
    try {
        if (!parse_blob(blob, size, &next, &ups))
            return 0;
        // Without a pack this is only a check, and a good blob counts as success.
        if (!pack)
            return 1;
        // Everything that allocates is done on a separate tracker first, so a failure there leaves
        // the pack's tracker as it was. The moved by_serial stays right because it holds
        // positions, not pointers.
        UploadTracker fresh;
        fresh.next_serial = next;
        fresh.uploads = std::move(ups);
        rebuild_index(fresh);
        UploadTracker &t = pack->tracker;
        t.next_serial = fresh.next_serial;
        t.uploads = std::move(fresh.uploads);
        for (int i = 0; i < 512; i++)
            t.cells[i] = std::move(fresh.cells[i]);
        t.by_serial = std::move(fresh.by_serial);
        t.covered_rect = fresh.covered_rect;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Writes comma-separated objects without enclosing brackets, newest upload first, for the uploads
// that still hold the word at x, y. Returns how many were written, so null text gives 0 even where
// there is a hit.
int hdtex_uploads_json(const NumericPack *pack, int x, int y, char *text, size_t size) {
    if (text && size)
        text[0] = 0;
    if (!pack)
        return 0;
    int count = 0;
    size_t used = 0;
    const auto &ups = pack->tracker.uploads;
    for (size_t i = ups.size(); i-- > 0;) {
        const TrackedUpload &u = ups[i];
        for (const UploadPiece &p : u.pieces) {
            if (x < p.x || x >= p.x + p.w || y < p.y || y >= p.y + p.h)
                continue;
            char obj[256];
            const int n = std::snprintf(
                obj, sizeof obj,
                "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],\"src\":[%u,%u],"
                "\"in_pack\":%d}",
                count ? "," : "", (unsigned long long)u.serial, u.data_crc, unsigned(u.width), unsigned(u.height),
                unsigned(p.x), unsigned(p.y), unsigned(p.w), unsigned(p.h), unsigned(p.src_x), unsigned(p.src_y),
                hdtex_pack_has_crc(pack, u.data_crc));
            // An object goes in whole or not at all, and the text then ends after the last one
            // that fitted. The extra 1 is the closing zero, which the next object overwrites
            // because used does not count it.
            if (!text || size == 0 || used + size_t(n) + 1 > size)
                return count;
            std::memcpy(text + used, obj, size_t(n) + 1);
            used += size_t(n);
            count++;
            break;
        }
    }
    return count;
}
