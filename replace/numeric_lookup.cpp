// A textured draw's replacement in a numeric-name pack: the tracked upload
// that still covers every texel the draw reads, and the entry of its CRC
// with the draw's palette CRC.
#include <algorithm>

#include "replace/hdtex_draw_key.h"
#include "replace/numeric_pack.h"

namespace {

// Whether the pieces of upload `u` together cover every texel of `area`
// (whose image offsets play no part).
bool covered(const UploadPiece &area, const TrackedUpload &u) {
    // Starts with the whole area and cuts each piece of the upload out of what is left; the area
    // is covered once nothing remains. An upload without pieces covers nothing.
    std::vector<UploadPiece> left{area}, next;
    for (const UploadPiece &p : u.pieces) {
        next.clear();
        const HdRect taken{p.x, p.y, p.w, p.h};
        for (const UploadPiece &r : left) {
            if (hd_rect_intersects(HdRect{r.x, r.y, r.w, r.h}, taken))
                hd_piece_remainder(r, taken, next);
            else
                next.push_back(r);
        }
        left.swap(next);
        if (left.empty())
            return true;
    }
    return false;
}

} // namespace

// Returns -1 for an unusable key, 0 without a match, 1 with exactly one, and 2 when the match is
// ambiguous or two uploads qualify; out is filled only for 1.
int hdtex_tracker_lookup_draw(const NumericPack *pack, const HdTexDrawKey *key, NumericMatch *out) {
    if (out)
        *out = NumericMatch{};
    if (!pack || !key || key->mode > 2 || !key->vram || key->vram_words < 524288)
        return -1;
    const int tpw = key->mode == 0 ? 4 : key->mode == 1 ? 2 : 1;
    // Converts texels to VRAM words, rounding outward. In mode 0, with four texels per word, u
    // from 3 to 8 touches words 0 to 2, so aw = 2 - 0 + 1 = 3.
    const int ax = key->page_x + key->u_min / tpw, ay = key->page_y + key->v_min;
    const int aw = key->u_max / tpw - key->u_min / tpw + 1, ah = key->v_max - key->v_min + 1;
    UploadPiece pieces[4];
    const int n = hd_vram_split(ax, ay, aw, ah, pieces);
    uint32_t clut_crc = 0;
    // Mode 2 reads no palette, so its keys keep a palette CRC of 0.
    if (key->mode < 2) {
        uint16_t pal[256];
        const int count = hdtex_draw_key_palette(*key, pal);
        clut_crc = hdtex_vram_crc32(pal, uint64_t(count));
    }
    const UploadTracker &t = pack->tracker;
    const std::vector<uint64_t> serials = hdtex_tracker_serials_near(t, pieces, n);
    const TrackedUpload *accepted = nullptr;
    const NumericPackEntry *entry = nullptr;
    for (uint64_t s : serials) {
        auto found = t.by_serial.find(s);
        if (found == t.by_serial.end())
            continue;
        const TrackedUpload &u = t.uploads[found->second];
        auto e = pack->entries.find(hdtex_numeric_key(u.data_crc, clut_crc));
        if (e == pack->entries.end()) {
            if (key->mode == 2)
                continue;
            // An image for the exact palette wins; the any-palette entry is the fallback, for
            // palette modes only.
            e = pack->entries.find(hdtex_numeric_key(u.data_crc, HDTEX_ANY_PALETTE));
            if (e == pack->entries.end())
                continue;
        }
        bool all = true;
        for (int i = 0; i < n && all; i++)
            all = covered(pieces[i], u);
        if (!all)
            continue;
        // Tested after coverage, so uploads that merely lie nearby cannot make the draw ambiguous.
        if (e->second.ambiguous || accepted)
            return 2;
        accepted = &u;
        entry = &e->second;
    }
    if (!accepted)
        return 0;
    if (out) {
        out->data_crc = entry->data_crc;
        out->clut_crc = entry->clut_crc;
        // These pointers borrow the entry's strings and last no longer than the pack.
        out->path = entry->path.c_str();
        out->hashes_value = entry->hashes_value.c_str();
        out->serial = accepted->serial;
        out->width = accepted->width;
        out->height = accepted->height;
        // Locates the draw's first word inside the upload: with px 70 and a piece at x 64 whose
        // src_x is 8, the result is 8 + 70 - 64 = 14.
        const int px = hd_vram_wrap_x(ax), py = hd_vram_wrap_y(ay);
        for (const UploadPiece &p : accepted->pieces)
            if (px >= p.x && px < p.x + p.w && py >= p.y && py < p.y + p.h) {
                out->src_x = uint16_t(p.src_x + px - p.x);
                out->src_y = uint16_t(p.src_y + py - p.y);
                break;
            }
    }
    return 1;
}
