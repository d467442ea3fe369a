// Sprite tags (the game's own HUD builders mark the primitives they build)
// and the squeeze of 2D rectangles toward their anchor in X-squash mode, so
// that a frame stretched back to the wide aspect shows them in shape.
#include <cmath>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_math.h"

namespace {

// Keeps a hash table from a primitive's word offset to the horizontal anchor read when it was
// tagged, and places 2D rectangles with it. ws_hook_sprite_tag fills the table, and packet_tag
// later looks up the source address of the current GPU packet in it. ws_squash_sprite pulls a
// rectangle toward an anchor and narrows it, while ws_rect_offset serves mode 2 and shifts an
// element into a side margin at its full size. Tags expire by frame number, so the table needs no
// sweep between frames.
struct Tag {
    uint32_t offset;  // word offset of the primitive, 0 = free
    uint32_t frame;
    int16_t anchor;
};
Tag tags[4096];
// Starts a thousand frames in the past, so that no tag looks recent before the first one is made.
uint32_t sprite_tag_frame = uint32_t(-1000);

// The unsigned difference survives a wrap of the frame counter; a tag made in frame 10 counts
// through frame 12.
bool recent(uint32_t frame) { return ws_frame() - frame <= 2; }

const Tag *tag_of(uint32_t address) {
    const uint32_t o = mem_word_offset(address);
    if (o == 0) return nullptr;
    const uint32_t s = (o >> 2) & 4095;
    // Tests the same eight slots the hook may have used, starting at the hash slot and wrapping at
    // the table's end; a longer probe there needs the same change here.
    for (uint32_t i = 0; i < 8; i++) {
        const Tag &t = tags[(s + i) & 4095];
        if (t.offset == o && recent(t.frame)) return &t;
    }
    return nullptr;
}

const Tag *packet_tag() {
    if (ws_settings.mode == 0) return nullptr;
    const uint32_t src = gpu_packet_source();
    if (src == 0xFFFFFFFFu) return nullptr;
    // A tag on the word just before the packet's source wins over one on the source itself.
    if (const Tag *t = tag_of(src - 4)) return t;
    return tag_of(src);
}

}  // namespace

uint32_t ws_sprite_tag_frame() { return sprite_tag_frame; }

void ws_hook_sprite_tag(CpuContext *ctx) {
    if (ws_settings.mode == 0 || ws_settings.sprite_anchor_addr == 0 || !ctx) return;
    const uint32_t a = mem_word_offset(ctx->gpr[4]);
    // Offset 0 marks a free slot, so a primitive there cannot be tagged.
    if (a == 0) return;
    uint32_t v = 0;
    mem_peek32(ws_settings.sprite_anchor_addr & ~3u, &v);
    // Picks the signed halfword out of the aligned word: with 0x0050FFB0, an address with bit 1
    // set gives 80, otherwise -80.
    const int16_t anchor = int16_t((ws_settings.sprite_anchor_addr & 2) ? v >> 16 : v & 0xFFFF);
    const uint32_t f = ws_frame(), s = (a >> 2) & 4095;
    int slot = -1, old = -1;
    for (uint32_t i = 0; i < 8; i++) {
        const uint32_t k = (s + i) & 4095;
        // Reusing the primitive's own slot before any other keeps one entry per primitive in the
        // probe range.
        if (tags[k].offset == a || tags[k].offset == 0) {
            slot = int(k);
            break;
        }
        if (f - tags[k].frame > 2) old = int(k);
    }
    // With neither an own nor a free slot, the last expired one is taken; if all eight are recent,
    // the home slot is overwritten and its tag is lost.
    if (slot < 0) slot = old >= 0 ? old : int(s);
    tags[slot] = {a, f, anchor};
    sprite_tag_frame = f;
}

int ws_packet_tag_recent() { return packet_tag() ? 1 : 0; }

int ws_rect_tag_anchor(int32_t *anchor) {
    const WsSettings &s = ws_settings;
    if (s.squash_num == s.squash_den || ws_bypassed()) return 0;
    const Tag *t = packet_tag();
    if (!t) return 0;
    if (anchor) *anchor = t->anchor;
    return 1;
}

void ws_clear_tags() {
    for (Tag &t : tags) t = Tag{};
    // Moved back as well, so that the reported last tag frame does not look current after a clear.
    sprite_tag_frame = ws_frame() - 1000;
}

int ws_anchor_x(int x, int w) {
    const int64_t X = ws_base_x(), B = ws_base_width();
    // This is six times the distance of the rectangle's centre from the picture's left edge, which
    // keeps the thirds exact in integers. With X = 0 and B = 320, x = 20 and w = 40 give 240,
    // below 640, so the left edge is the anchor; a centre exactly on a third's border goes to the
    // middle.
    const int64_t k = 6 * int64_t(x) + 3 * int64_t(w) - 6 * X;
    if (k < 2 * B) return int(X);
    if (k > 4 * B) return int(X + B);
    return int(X + B / 2);
}

namespace {
int hud_tag_rects = 0;
uint32_t left_hud_lo = 0, left_hud_hi = 0;
}  // namespace

int ws_nw_hud_corners = 0;

void ws_set_hud_tag_rects(int on) { hud_tag_rects = on ? 1 : 0; }
int ws_hud_tag_rects() { return hud_tag_rects; }

void ws_set_nw_left_hud_packets(uint32_t lo, uint32_t hi) {
    // Dropping the top three bits makes the address segments compare equal: 0x80100000 becomes
    // 0x00100000. The range excludes hi, and an empty one turns the test off.
    left_hud_lo = lo & 0x1FFFFFFFu;
    left_hud_hi = hi & 0x1FFFFFFFu;
}

int ws_nw_left_hud_packet() {
    if (ws_settings.mode != 2 || ws_bypassed() || !(left_hud_lo < left_hud_hi)) return 0;
    const uint32_t src = gpu_packet_source();
    if (src == 0xFFFFFFFFu) return 0;
    const uint32_t a = src & 0x1FFFFFFFu;
    return left_hud_lo <= a && a < left_hud_hi ? 1 : 0;
}

int ws_rect_offset(int x, int w) {
    if (ws_settings.mode != 2 || ws_bypassed()) return 0;
    const int m = ws_side_margin();
    if (m <= 0) return 0;
    // HUD elements of the game's left-HUD packets, or every element with
    // corner anchoring on, move into the margin beside the third they sit
    // in; a packet the game tagged keeps its place unless tagged
    // rectangles are anchored too.
    if (!ws_nw_left_hud_packet() && !ws_nw_hud_corners) return 0;
    if (ws_settings.sprite_anchor_addr != 0 && !hud_tag_rects && ws_packet_tag_recent()) return 0;
    const int64_t X = ws_base_x(), B = ws_base_width();
    const int64_t k = 6 * int64_t(x) + 3 * int64_t(w) - 6 * X;
    if (k < 2 * B) return -m;
    if (k > 4 * B) return m;
    return 0;
}

// Moves the polygon by one offset taken from its bounding box, so that its shape is kept and its
// vertices cannot land in different thirds.
void ws_polygon_offset(int *xs, int count) {
    if (count <= 0 || !xs || ws_settings.sprite_anchor_addr != 0) return;
    int lo = xs[0], hi = xs[0];
    for (int i = 1; i < count; i++) {
        lo = xs[i] < lo ? xs[i] : lo;
        hi = xs[i] > hi ? xs[i] : hi;
    }
    const int g = ws_rect_offset(lo, hi - lo);
    if (g == 0) return;
    for (int i = 0; i < count; i++) xs[i] += g;
}

void ws_sprite_options_reset() {
    hud_tag_rects = 0;
    left_hud_lo = left_hud_hi = 0;
    ws_nw_hud_corners = 0;
}

int ws_squash_x(int x, int centre) {
    const WsSettings &s = ws_settings;
    // With a ratio of 3/4 and centre 160, x = 60 lies 100 to the left and ends 75 to the left, at
    // 85.
    return int(centre + ws_round_half_away(int64_t(x - centre) * s.squash_num, s.squash_den));
}

// Returns the new width, or 0 when the rectangle is to be drawn unchanged. The sources are tried
// from the most specific to the least: the packet's tag, the ordering-table group, then the third
// of the picture it sits in.
int ws_squash_sprite(int *x, int *y, int w, int *h) {
    const WsSettings &s = ws_settings;
    if (s.squash_num == s.squash_den || ws_bypassed()) return 0;
    int32_t a;
    if (ws_rect_tag_anchor(&a)) {
        *x = ws_squash_x(*x, a);
        return ws_squeezed_width(w);
    }
    // An element the ordering-table walk found: toward its group's anchor.
    int nw = w;
    if (ws_squash_rect(x, y, &nw, h)) return nw;
    if (s.hud_sprt_squash) {
        *x = ws_squash_x(*x, ws_anchor_x(*x, w));
        return ws_squeezed_width(w);
    }
    return 0;
}

void ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = on ? 1 : 0; }
