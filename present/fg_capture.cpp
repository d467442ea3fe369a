#include "present/fg_capture.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kFnvSeed = 0x811c9dc5u;

int32_t word(const void *payload, int i) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(payload) + 4 * i, 4);
    return v;
}
double dbl(const void *payload, int i) {
    double v;
    std::memcpy(&v, static_cast<const uint8_t *>(payload) + 8 * i, 8);
    return v;
}
float flt(int32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

bool ignored(uint16_t type) {
    if (type == 0 || type > 41) return true;
    switch (type) {
    case 8: case 18: case 19: case 22: case 29: case 30: case 31: case 32: case 34: case 35: case 36: case 37: case 40:
        return true;
    default: return false;
    }
}

bool is_triangle(uint16_t type) {
    return (type >= kFgRecFlatTri && type <= kFgRecShadedTexTri) || type == kFgRecProjected;
}

// Stores one record in the current frame record; false when memory ran out.
bool append(FgFrameRecord &r, uint16_t type, uint16_t arg, const void *payload, uint32_t bytes) {
    try {
        const size_t at = r.stream.size();
        const size_t padded = (size_t(bytes) + 3) & ~size_t(3);
        if (r.stream.capacity() < at + 8 + padded) {
            size_t cap = r.stream.capacity() ? r.stream.capacity() : size_t(1) << 20;
            while (cap < at + 8 + padded) cap *= 2;
            r.stream.reserve(cap);
        }
        if (r.offsets.capacity() == 0) r.offsets.reserve(8192);
        r.stream.resize(at + 8 + padded);
        uint8_t *p = r.stream.data() + at;
        std::memcpy(p, &type, 2);
        std::memcpy(p + 2, &arg, 2);
        std::memcpy(p + 4, &bytes, 4);
        if (bytes) std::memcpy(p + 8, payload, bytes);
        if (padded > bytes) std::memset(p + 8 + bytes, 0, padded - bytes);
        r.offsets.push_back(uint32_t(at));
        return true;
    } catch (...) {
        return false;
    }
}

void forget_triangle_data(FgCapture *c) {
    c->have_xy = false;
    c->have_depth = false;
    c->have_view = false;
}

void apply_state(FgCapture *c, uint16_t type, const void *payload, uint32_t bytes) {
    FgDrawState &s = c->state;
    const int n = int(bytes / 4);
    switch (type) {
    case kFgRecSemi:
        if (n >= 2) s.semi_enabled = word(payload, 0), s.semi_mode = word(payload, 1);
        break;
    case kFgRecMask:
        if (n >= 2) s.mask_set = word(payload, 0), s.mask_check = word(payload, 1);
        break;
    case kFgRecWindow:
        if (n >= 1) s.texture_window = uint32_t(word(payload, 0));
        break;
    case kFgRecModulation:
        if (n >= 4) s.mod_r = word(payload, 0), s.mod_g = word(payload, 1), s.mod_b = word(payload, 2),
                    s.mod_raw = word(payload, 3);
        break;
    case kFgRecDrawArea:
        if (n >= 4) s.area_x1 = word(payload, 0), s.area_y1 = word(payload, 1), s.area_x2 = word(payload, 2),
                    s.area_y2 = word(payload, 3);
        break;
    case kFgRecDrawOffset:
        if (n >= 2) s.offset_x = word(payload, 0), s.offset_y = word(payload, 1);
        break;
    case kFgRecWideView:
        if (n >= 4)
            for (int i = 0; i < 4; i++) s.wide_view[i] = word(payload, i);
        break;
    case kFgRecWideSelect:
        if (n >= 1) s.wide_selected = 1, s.wide_x = word(payload, 0);
        break;
    case kFgRecWideEnd:
        s.wide_selected = 0;
        s.wide_x = -1;
        break;
    case kFgRecWideState:
        if (n >= 3) {
            s.wide_state_valid = 1;
            for (int i = 0; i < 3; i++) s.wide_state[i] = word(payload, i);
        }
        break;
    default: break;
    }
}

}  // namespace

uint32_t fg_fnv_words(const uint32_t *words, int n, uint32_t seed) {
    uint32_t h = seed;
    for (int i = 0; i < n; i++)
        for (int b = 0; b < 4; b++) {
            h ^= (words[i] >> (8 * b)) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

bool fg_extract_vertices(uint16_t type, const void *payload, uint32_t bytes, const int32_t *xy, float xs[3],
                         float ys[3], uint32_t *key) {
    uint32_t k[16];
    int n = 0;
    int stride = 0, need = 0;
    switch (type) {
    case kFgRecFlatTri: stride = 2, need = 7; break;
    case kFgRecShadedTri: stride = 3, need = 9; break;
    case kFgRecTexTri: stride = 4, need = 15; break;
    case kFgRecShadedTexTri: stride = 5, need = 19; break;
    // Three vertices of eight doubles (x*w, y*w, w, u, v, r, g, b), then the
    // texture page, palette x and y, raw flag, blend mode and projective flag.
    case kFgRecProjected: need = 3 * 8 * 2 + 6; break;
    default: return false;
    }
    if (bytes < uint32_t(need) * 4) return false;
    if (type == kFgRecProjected) {
        for (int i = 0; i < 3; i++) {
            const double w = dbl(payload, i * 8 + 2);
            if (!(w > 0) || !std::isfinite(w)) return false;
            xs[i] = float(dbl(payload, i * 8 + 0) / w);
            ys[i] = float(dbl(payload, i * 8 + 1) / w);
            if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return false;
            const double u = dbl(payload, i * 8 + 3), v = dbl(payload, i * 8 + 4);
            // Texture coordinates in 1/16 texel, kept in range before converting.
            auto sixteenth = [](double c) {
                const double f = std::floor(16.0 * c);
                return uint32_t(int32_t(std::isfinite(f) ? std::clamp(f, -2147483648.0, 2147483647.0) : 0.0));
            };
            k[n++] = (sixteenth(v) << 16) | (sixteenth(u) & 0xFFFFu);
        }
        k[n++] = 28;
        for (int i = 0; i < 6; i++) k[n++] = uint32_t(word(payload, 48 + i));
        *key = fg_fnv_words(k, n, kFnvSeed);
        return true;
    }
    for (int i = 0; i < 3; i++) {
        xs[i] = float(word(payload, i * stride));
        ys[i] = float(word(payload, i * stride + 1));
    }
    if (xy)
        for (int i = 0; i < 3; i++) {
            xs[i] = float(double(xy[2 * i]) / 65536.0);
            ys[i] = float(double(xy[2 * i + 1]) / 65536.0);
        }
    switch (type) {
    case kFgRecFlatTri:
        k[n++] = type;
        k[n++] = uint32_t(word(payload, 6));
        break;
    case kFgRecShadedTri: k[n++] = type; break;
    case kFgRecTexTri:
        for (int i = 0; i < 3; i++)
            k[n++] = (uint32_t(word(payload, i * 4 + 3)) << 16) | (uint32_t(word(payload, i * 4 + 2)) & 0xFFFFu);
        k[n++] = type;
        for (int i = 12; i < 15; i++) k[n++] = uint32_t(word(payload, i)) & 0xFFFFu;
        break;
    case kFgRecShadedTexTri:
        for (int i = 0; i < 3; i++)
            k[n++] = (uint32_t(word(payload, i * 5 + 3)) << 16) | (uint32_t(word(payload, i * 5 + 2)) & 0xFFFFu);
        k[n++] = type;
        for (int i = 15; i < 18; i++) k[n++] = uint32_t(word(payload, i)) & 0xFFFFu;
        k[n++] = uint32_t(word(payload, 18));
        break;
    default: break;
    }
    *key = fg_fnv_words(k, n, kFnvSeed);
    return true;
}

int fg_buffer_lookup(const FgCapture *c, int x, int y) {
    for (int i = 0; i < c->buffer_count; i++) {
        const FgRect &b = c->buffers[i];
        if (b.x <= x && x < b.x + b.w && b.y <= y && y < b.y + b.h) return i;
    }
    return -1;
}

void fg_buffers_note(FgCapture *c, const FgRect &r) {
    for (int i = 0; i < c->buffer_count; i++) {
        FgRect &b = c->buffers[i];
        if (b.x == r.x && b.y == r.y) {
            b.w = r.w;
            b.h = r.h;
            return;
        }
    }
    if (c->buffer_count == 4) {
        for (int i = 1; i < 4; i++) c->buffers[i - 1] = c->buffers[i];
        c->buffer_count = 3;
        c->cur_buffer = -1;
    }
    c->buffers[c->buffer_count++] = r;
}

void fg_record_clear(FgCapture *c, int slot) {
    FgFrameRecord &r = c->slot[slot];
    r.stream.clear();
    r.offsets.clear();
    r.list.clear();
    r.prim_index.clear();
    r.valid = 0;
    r.start = c->state;
    c->prims.clear();
    c->have_xy = false;
    c->have_view = false;
}

void fg_record_seal(FgCapture *c, int slot, const FgRect &rect) {
    FgFrameRecord &r = c->slot[slot];
    r.valid = 1;
    r.wide_width = c->surface.wide_width;
    r.wide_margin = c->surface.wide_margin;
    r.scale = c->surface.scale;
    r.rect = rect;
    try {
        r.prim_index.assign(r.offsets.size(), -1);
        r.list.clear();
        if (r.list.capacity() == 0) r.list.reserve(1024);
        for (const FgPrimitive &p : c->prims) {
            if (p.area_x2 < rect.x || p.area_x1 >= rect.x + rect.w || p.area_y2 < rect.y ||
                p.area_y1 >= rect.y + rect.h)
                continue;
            if (p.record >= r.prim_index.size()) continue;
            FgListItem it{};
            it.record = p.record;
            const int32_t rel[4] = {p.area_x1 - rect.x, p.area_y1 - rect.y, p.area_x2 - rect.x, p.area_y2 - rect.y};
            uint32_t words[4];
            std::memcpy(words, rel, sizeof words);
            it.key = fg_fnv_words(words, 4, p.key);
            it.view_key = fg_fnv_words(words, 4, kFnvSeed);
            it.area_x1 = float(rel[0]);
            it.area_y1 = float(rel[1]);
            it.area_x2 = float(rel[2]);
            it.area_y2 = float(rel[3]);
            for (int i = 0; i < 3; i++) {
                it.ident[i] = p.ident[i];
                it.x[i] = p.x[i] - float(rect.x);
                it.y[i] = p.y[i] - float(rect.y);
                it.X[i] = p.X[i];
                it.Y[i] = p.Y[i];
                it.Z[i] = p.Z[i];
                it.H[i] = p.H[i];
                it.z[i] = p.z[i];
            }
            r.prim_index[p.record] = int32_t(r.list.size());
            r.list.push_back(it);
        }
    } catch (...) {
        r.valid = 0;
    }
}

void fg_record_rotate(FgCapture *c) {
    const FgRect rect = c->cur_buffer >= 0 ? c->buffers[c->cur_buffer] : FgRect{};
    fg_record_seal(c, c->current, rect);
    if (c->first_record) {
        // The first record after a reset started in the middle of a frame.
        c->first_record = false;
        c->slot[c->current].valid = 0;
    }
    c->older = c->newer;
    c->newer = c->current;
    auto pick = [&](bool skip_plan) {
        for (int i = 0; i < 4; i++) {
            if (i == c->older || i == c->newer) continue;
            if (skip_plan && (i == c->plan_older || i == c->plan_newer)) continue;
            return i;
        }
        return -1;
    };
    const bool plan = c->plan_older >= 0 || c->plan_newer >= 0;
    int next = pick(plan);
    if (next < 0) {
        if (c->end_plan) c->end_plan(c);
        c->plan_older = c->plan_newer = -1;
        next = pick(false);
    }
    c->current = next;
    fg_record_clear(c, next);
}

void fg_reset(FgCapture *c) {
    c->cur_buffer = -1;
    for (FgFrameRecord &r : c->slot) r.valid = 0;
    fg_record_clear(c, c->current);
    c->have_previous_present = false;
    c->first_record = false;
    c->reset_request = false;
}

void fg_capture_note_present(FgCapture *c, const FgRect &rect) {
    if (c->reset_request) {
        c->reset_request = false;
        for (int i = 0; i < 4; i++)
            if (i != c->current) c->slot[i].valid = 0;
        c->have_previous_present = false;
        c->first_record = true;
    }
    bool exact = false;
    for (int i = 0; i < c->buffer_count; i++) {
        const FgRect &b = c->buffers[i];
        exact = exact || (b.x == rect.x && b.y == rect.y && b.w == rect.w && b.h == rect.h);
    }
    if (!exact) fg_buffers_note(c, rect);
}

void fg_capture_flip(FgCapture *c, const FgRect &rect) {
    if (c->cur_buffer < 0) return;
    const FgRect &b = c->buffers[c->cur_buffer];
    if (b.x != rect.x || b.y != rect.y) return;
    fg_record_rotate(c);
    c->cur_buffer = -1;
}

bool fg_record_at(const FgFrameRecord &r, size_t index, uint16_t *type, uint16_t *arg, const uint8_t **payload,
                  uint32_t *bytes) {
    if (index >= r.offsets.size()) return false;
    const uint8_t *p = r.stream.data() + r.offsets[index];
    std::memcpy(type, p, 2);
    std::memcpy(arg, p + 2, 2);
    std::memcpy(bytes, p + 4, 4);
    *payload = p + 8;
    return true;
}

void fg_capture_records(FgCapture *c, uint16_t type, uint16_t arg, const void *payload, uint32_t bytes) {
    if (type == kFgRecView) {
        if (bytes >= 84) {
            std::memcpy(c->view, payload, 84);
            c->have_view = true;
            c->view_records++;
        }
        return;
    }
    if (ignored(type)) return;

    // Which display buffer the guest is drawing into.
    bool point = false;
    int px = 0, py = 0;
    if (type == kFgRecFill && bytes >= 8) {
        point = true;
        px = word(payload, 0);
        py = word(payload, 1);
    } else if ((type >= kFgRecFlatTri && type <= kFgRecShadedLine) || type == kFgRecProjected) {
        point = true;
        px = c->state.area_x1;
        py = c->state.area_y1;
    }
    if (point) {
        const int found = fg_buffer_lookup(c, px, py);
        if (found >= 0 && found != c->cur_buffer) {
            if (c->cur_buffer >= 0) {
                fg_record_rotate(c);
            } else {
                fg_record_clear(c, c->current);
                c->first_record = false;
            }
            c->cur_buffer = found;
        }
    }

    FgFrameRecord &r = c->slot[c->current];
    if (!append(r, type, arg, payload, bytes)) return;
    const uint32_t index = uint32_t(r.offsets.size() - 1);
    apply_state(c, type, payload, bytes);

    if (type == kFgRecPreciseXy) {
        c->have_xy = bytes >= 28 && word(payload, 0) != 0;
        if (c->have_xy)
            for (int i = 0; i < 6; i++) c->xy[i] = word(payload, 1 + i);
        return;
    }
    if (type == kFgRecPreciseDepth) {
        c->have_depth = bytes >= 16 && word(payload, 0) != 0;
        if (c->have_depth)
            for (int i = 0; i < 3; i++) c->depth[i] = flt(word(payload, 1 + i));
        return;
    }

    FgPrimitive p{};
    const bool precise = c->have_xy && type != kFgRecProjected;
    if (fg_extract_vertices(type, payload, bytes, precise ? c->xy : nullptr, p.x, p.y, &p.key)) {
        p.record = index;
        for (int i = 0; i < 3; i++) p.z[i] = c->have_depth && c->depth[i] >= 1.0f ? c->depth[i] : 0.0f;
        p.area_x1 = c->state.area_x1;
        p.area_y1 = c->state.area_y1;
        p.area_x2 = c->state.area_x2;
        p.area_y2 = c->state.area_y2;
        if (c->have_view) {
            bool match = true;
            for (int i = 0; i < 3 && match; i++)
                match = std::fabs(p.x[i] - float(c->view[3 + 2 * i])) <= 1.5f &&
                        std::fabs(p.y[i] - float(c->view[4 + 2 * i])) <= 1.5f;
            if (match)
                for (int i = 0; i < 3; i++) {
                    p.ident[i] = uint32_t(c->view[i]);
                    p.X[i] = float(c->view[9 + 3 * i]);
                    p.Y[i] = float(c->view[10 + 3 * i]);
                    p.Z[i] = float(c->view[11 + 3 * i]);
                    p.H[i] = float(c->view[18 + i]);
                }
        }
        try {
            if (c->prims.capacity() == 0) c->prims.reserve(4096);
            c->prims.push_back(p);
        } catch (...) {
        }
    }
    if (is_triangle(type)) forget_triangle_data(c);
}

const char *fg_pair_eligibility(FgCapture *c, const FgPresentInfo &p, char buf[96]) {
    FgFrameRecord &older = c->slot[c->older];
    FgFrameRecord &newer = c->slot[c->newer];
    if (newer.valid && (newer.rect.x != p.rect.x || newer.rect.y != p.rect.y)) return "newer list is another buffer";
    newer.wide = p.wide;
    newer.linear = p.linear;
    newer.letterbox_4_3 = p.letterbox_4_3;
    if (!older.valid) return "older list invalid";
    if (!newer.valid) return "newer list invalid";
    if (older.rect.w != newer.rect.w || older.rect.h != newer.rect.h) {
        std::snprintf(buf, 96, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", older.rect.w, older.rect.h,
                      older.rect.x, older.rect.y, newer.rect.w, newer.rect.h, newer.rect.x, newer.rect.y);
        return buf;
    }
    if (older.wide_width != newer.wide_width) return "wide width changed";
    if (older.scale <= 0) return "no scale";
    return "";
}
