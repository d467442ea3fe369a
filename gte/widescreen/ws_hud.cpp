// Automatic HUD squash in X-squash mode. The projection squeezes every 3D
// vertex toward the screen centre and the presented frame is stretched back
// to the wide aspect; 2D elements drawn in screen coordinates must be
// squeezed as well or they come out too wide. Before the GPU draws a frame
// from an ordering table, the table is walked in guest memory: the 2D
// primitives of the slot drawn last (plus the panels right behind them)
// become items, neighbouring items form groups, and each group gets one
// anchor. The primitive handlers then find a packet's item by its guest
// address and content and squeeze it toward that anchor.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/machine/bus.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_math.h"

namespace {

// One static structure carries the state from ws_hud_squash_ot_walk to the drawing calls. The walk
// records the nodes and collects items through classify, finish_items picks the ones to keep, and
// ws_hud_group gives them anchors. While the list is then drawn, the ws_hud_note_ functions
// compare the nodes with what was walked, and the ws_squash_ functions look up the current packet
// and move its coordinates. A mismatch calls stale, which drops everything, so later packets go
// unsqueezed until another walk. The walk must therefore run before the packets of its list are
// drawn.
constexpr int kMaxNodes = 8192;
constexpr int kMaxItems = 2048;
constexpr uint32_t kWalkLimit = 262145;  // nodes before a list counts as endless
constexpr uint32_t kListEnd = 0xFFFFFF;
constexpr int kJoinGap = 24;
constexpr uint64_t kHashStart = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;

// The hash covers the payload words; the header is kept apart so that a changed link and changed
// contents can be told apart.
struct Node {
    uint32_t offset, header, words;
    uint64_t hash;
};

// Kept for the JSON report alone: the first eight items that finish_items threw away.
struct Dropped {
    int32_t x, w, y, h;
    uint16_t rank;
    uint8_t op;
};

struct Hud {
    Node nodes[kMaxNodes];
    int node_count = 0;
    // Node indexes sorted by word offset, rebuilt when the list changed.
    uint16_t sorted[kMaxNodes];
    // Differs from the starting generation, so the first lookup builds the index.
    uint32_t sorted_generation = 0xFFFFFFFFu;
    int sorted_count = -1;
    // Nodes past the cap were not recorded: their absence proves nothing.
    bool capped = false;

    WsHudItem items[kMaxItems];
    int item_count = 0;
    uint16_t parent[kMaxItems];  // union-find scratch of the grouping
    Dropped dropped[8];
    int dropped_count = 0;

    WsHudCounters k{};
    int pass = -1;
} hud;

// Clears what describes a single walk. The generation, candidates, transforms and stale_why run on
// across walks.
void clear_counters_of_walk() {
    WsHudCounters &k = hud.k;
    k.opcode = k.not_axis = k.degenerate = k.too_big = k.cap = k.rank_dropped = k.stale = 0;
    k.backing_panels = k.enclosed_parts = 0;
    hud.dropped_count = 0;
}

// Drops the items and the walked list (the generation invalidates the
// sorted index).
void drop_all() {
    // find_node compares this number as well as the count, so a new list of equal length is not
    // searched through the old order.
    hud.k.generation++;
    hud.item_count = 0;
    hud.node_count = 0;
    hud.capped = false;
    hud.k.ot_rank = -1;
    hud.k.dense = 0;
}

bool squash_on() { return ws_settings.squash_num != ws_settings.squash_den; }

int display_height() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.height > 0 ? d.height : 240;
}

// a squeezed toward the anchor c.
int squeeze(int a, int c, double factor) {
    const WsSettings &s = ws_settings;
    // With no extra shrinking the result comes from integer arithmetic: at 3/4, a = 200 with
    // anchor 0 becomes 150. The 64-bit product avoids overflow. Below 1.0 the factor shrinks the
    // distance further.
    if (factor >= 1.0) return int(c + ws_round_half_away(int64_t(a - c) * s.squash_num, s.squash_den));
    return int(c + std::lround(double(a - c) * s.squash_num / s.squash_den * factor));
}

int squeeze_y(int y, int anchor, double factor) {
    // The plain squash is horizontal, so y changes just for a soft factor below 1.0.
    return factor >= 1.0 ? y : int(anchor + std::lround(double(y - anchor) * factor));
}

// Moves bit 10 into the sign bit and back: 0x3FF stays 1023, 0x400 becomes -1024 and 0x7FF becomes
// -1.
inline int sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

uint64_t guest_hash(uint32_t address, uint32_t count) {
    uint32_t words[256];
    // Reads the words the same way as the walk does; a different address mapping would make
    // unchanged nodes look changed.
    for (uint32_t i = 0; i < count && i < 256; i++) words[i] = mem_raw_read32(mem_dma_word_offset(address + 4 * i));
    return ws_packet_hash(words, count < 256 ? count : 256);
}

// The reasons are 0 for a packet whose content differs, 1 for an unknown node, 2 for a changed
// header, 3 for a changed length and 4 for changed payload. Since the items are gone afterwards,
// the note functions return early and one mismatch is not counted again for the rest of the list.
void stale(int why, uint32_t address) {
    WsHudCounters &k = hud.k;
    k.stale++;
    k.stale_why[why]++;
    k.stale_addr = address;
    drop_all();
}

// Index of the walked node at word offset o, or -1.
int find_node(uint32_t o) {
    // Sorting is put off until a node is really looked up, and done once per walked list. Equal
    // offsets are ordered by index, so the search returns the earliest node.
    if (hud.sorted_generation != hud.k.generation || hud.sorted_count != hud.node_count) {
        for (int i = 0; i < hud.node_count; i++) hud.sorted[i] = uint16_t(i);
        std::sort(hud.sorted, hud.sorted + hud.node_count, [](uint16_t a, uint16_t b) {
            const uint32_t oa = hud.nodes[a].offset, ob = hud.nodes[b].offset;
            return oa != ob ? oa < ob : a < b;
        });
        hud.sorted_generation = hud.k.generation;
        hud.sorted_count = hud.node_count;
    }
    uint16_t *end = hud.sorted + hud.node_count;
    uint16_t *it =
        std::lower_bound(hud.sorted, end, o, [](uint16_t i, uint32_t v) { return hud.nodes[i].offset < v; });
    return it != end && hud.nodes[*it].offset == o ? int(*it) : -1;
}

// ---- the walk ----

struct DrawTrack {
    int area_x1, area_x2, offset_x;
};

struct Display {
    int x, width, height;
};

// The display a packet is drawn for: the drawing area's left x when the
// area is one display wide or starts at a remembered display start, else
// the remembered start whose span holds it.
int packet_display_x(const DrawTrack &t, const Display &d) {
    // Both area edges are inclusive, hence the + 1: an area from 320 to 639 is 320 wide and, for a
    // display of that width, starts it at 320.
    if (t.area_x2 - t.area_x1 + 1 == d.width) return t.area_x1;
    if (ws_is_display_x(t.area_x1)) return t.area_x1;
    const int n = std::min(gpu_state.recent_display_x_count, 4);
    for (int i = 0; i < n; i++) {
        const int s = gpu_state.recent_display_x[i];
        if (t.area_x1 >= s && t.area_x1 < s + d.width) return s;
    }
    // Nothing matched, so the packet is taken to belong to the display start read when the walk
    // began.
    return d.x;
}

bool is_rect(int op) { return op >= 0x60 && op <= 0x7F; }
bool is_polygon(int op) { return op >= 0x20 && op <= 0x3F; }

// Vertex word indexes of a polygon packet.
int polygon_vertices(int op, int idx[4]) {
    const int n = (op & 0x08) ? 4 : 3;
    // A vertex takes one word, plus one for its own colour (bit 4) and one for texture coordinates
    // (bit 2). Opcode 0x2C gives stride 2 and indexes 1, 3, 5, 7; 0x3C gives stride 3 and 1, 4, 7,
    // 10. For a triangle idx[3] stays unset.
    const int stride = 1 + ((op >> 4) & 1) + ((op >> 2) & 1);
    for (int i = 0; i < n; i++) idx[i] = 1 + stride * i;
    return n;
}

// The four points are exactly the four corners of their bounding box.
bool corners_of_box(const int *xs, const int *ys) {
    const int x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    bool seen[4] = {};
    for (int i = 0; i < 4; i++) {
        const bool on_x = xs[i] == x0 || xs[i] == x1, on_y = ys[i] == y0 || ys[i] == y1;
        if (!on_x || !on_y) return false;
        // Each corner has its own flag, so the vertex order does not matter but a repeated corner
        // fails. A box without width or height fails as well, since some corners can never be
        // seen.
        seen[(xs[i] == x1 ? 1 : 0) | (ys[i] == y1 ? 2 : 0)] = true;
    }
    return seen[0] && seen[1] && seen[2] && seen[3];
}

// Bands are 24 pixels high and chosen by the vertical centre: y = 100 with h = 16 has centre 108
// and falls in band 4. The mask keeps the band in five bits, as the key in classify needs.
uint32_t band_of(int32_t y, int32_t h) {
    const int32_t c = y + h / 2;
    return c < 0 ? 0 : uint32_t(c / 24) & 31;
}

void classify(const uint32_t *w, int len, uint32_t address, int rank, const DrawTrack &t, const Display &d) {
    // Packets ahead of the first empty node belong to no slot and are ignored.
    if (rank < 0) return;
    WsHudCounters &k = hud.k;
    const int op = int(w[0] >> 24);
    int x, y, bw, bh;
    bool not_axis = false;
    uint32_t tpage = 0, clut = 0;
    if (is_rect(op)) {
        x = sext11(w[1] & 0x7FF);
        y = sext11((w[1] >> 16) & 0x7FF);
        static const int kSizes[4] = {0, 1, 8, 16};
        const int size = kSizes[(op >> 3) & 3];
        if (size) {
            bw = bh = size;
        } else if (op & 0x04) {
            bw = int(w[3] & 0x3FF);
            bh = int((w[3] >> 16) & 0x1FF);
        } else {
            // An untextured rectangle has its size in word 2, and whole halfwords are read there,
            // so they are limited to the largest size a rectangle can have.
            bw = std::min(int(w[2] & 0xFFFF), 1023);
            bh = std::min(int(w[2] >> 16), 511);
        }
        // An untextured rectangle of fixed size has two words, so there may be no third one to
        // read.
        if (len >= 3) clut = w[2] >> 16;
    } else if (is_polygon(op)) {
        int idx[4], xs[4], ys[4];
        const int n = polygon_vertices(op, idx);
        for (int i = 0; i < n; i++) {
            xs[i] = sext11(w[idx[i]] & 0x7FF);
            ys[i] = sext11((w[idx[i]] >> 16) & 0x7FF);
        }
        const int x0 = *std::min_element(xs, xs + n), x1 = *std::max_element(xs, xs + n);
        const int y0 = *std::min_element(ys, ys + n), y1 = *std::max_element(ys, ys + n);
        x = x0;
        y = y0;
        bw = x1 - x0;
        bh = y1 - y0;
        not_axis = n == 3 || !corners_of_box(xs, ys);
        if (op & 0x04) {
            clut = w[2] >> 16;
            // The texture page sits with the second vertex's texture coordinates: word 4, or word
            // 5 when a colour word precedes that vertex.
            tpage = (w[(op & 0x10) ? 5 : 4] >> 16) & 0x1FF;
        }
    } else {
        k.opcode++;
        return;
    }
    if (bw <= 0 || bh <= 0) {
        k.degenerate++;
        return;
    }
    const int X = ws_base_x(), B = ws_base_width(), H = d.height;
    // From packet coordinates to display coordinates: the drawing offset is added and the start of
    // the packet's display is taken off.
    const int rel = x + t.offset_x - packet_display_x(t, d);
    // Reaching both edges within 1/64 of the width counts as spanning: at a base width of 320 that
    // is 5 pixels on each side, whatever the height.
    const bool spans = rel <= X + B / 64 && rel + bw >= X + B - B / 64;
    // At 320 by 240 this drops what is wider than 160 and higher than 60, or at least 80 wide and
    // 120 high. A 200 by 60 box stays, a 200 by 61 box does not.
    if (spans || (bw > B / 2 && bh > H / 4) || (bw >= B / 4 && bh >= H / 2)) {
        k.too_big++;
        return;
    }
    if (hud.item_count >= kMaxItems) {
        k.cap++;
        return;
    }
    // Counted here but still stored: finish_items may keep such a part when it lies inside the
    // kept boxes.
    if (not_axis) k.not_axis++;
    WsHudItem &it = hud.items[hud.item_count++];
    it = WsHudItem{};
    // Equal keys mean the same texture page, height band, primitive family and palette, barring
    // collisions; ws_hud_group joins such items across wider gaps. The multipliers leave room for
    // the family below 8 and for the band below 2048.
    uint32_t key = (tpage * 2048u + band_of(y, bh) * 8u + (is_rect(op) ? 2u : 1u)) ^ (clut * 0x9E3779B1u);
    it.key = key ? key : 1;
    // Measured from the left edge of the 4:3 picture, so the grouping works in 0..B regardless of
    // the base x.
    it.x = rel - X;
    it.w = bw;
    it.y = y;
    it.h = bh;
    it.root = uint16_t(hud.item_count - 1);
    it.rank = uint16_t(rank);
    it.offset = mem_word_offset(address);
    // Adding this to a packet x gives the display x. ws_hud_group subtracts it to turn an anchor
    // back into packet coordinates.
    it.display_offset = t.offset_x - packet_display_x(t, d);
    it.op = uint8_t(op);
    it.full_area = t.area_x2 - t.area_x1 + 1 >= d.width ? 1 : 0;
    it.not_axis = not_axis ? 1 : 0;
    it.words = uint32_t(len);
    // ws_hud_group_for_packet compares this with the packet the GPU received before it uses the
    // item.
    it.hash = ws_packet_hash(w, uint32_t(len));
}

bool overlaps_x(const WsHudItem &a, const WsHudItem &b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
bool overlaps_y(const WsHudItem &a, const WsHudItem &b) { return a.y < b.y + b.h && b.y < a.y + a.h; }
// Negative means overlap and 0 means touching edges: boxes 10..20 and 25..40 have a gap of 5.
int gap_x(const WsHudItem &a, const WsHudItem &b) { return std::max(a.x, b.x) - std::min(a.x + a.w, b.x + b.w); }
int gap_y(const WsHudItem &a, const WsHudItem &b) { return std::max(a.y, b.y) - std::min(a.y + a.h, b.y + b.h); }
bool encloses(const WsHudItem &a, const WsHudItem &b) {
    return a.x <= b.x && a.x + a.w >= b.x + b.w && a.y <= b.y && a.y + a.h >= b.y + b.h;
}
// Untextured quads, flat or shaded, and untextured rectangles of variable size.
bool flat_panel(int op) {
    return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63);
}

// Keeps the items of the slot drawn last and the panels right behind them.
void finish_items(int H) {
    WsHudCounters &k = hud.k;
    const int n = hud.item_count, B = ws_base_width();
    WsHudItem *items = hud.items;
    static bool keep[kMaxItems];
    int K = -1;
    for (int i = 0; i < n; i++) {
        keep[i] = items[i].rank == k.ot_rank && !items[i].not_axis;
        // K becomes the nearest earlier slot that holds a box-shaped item. Slots further back are
        // not considered as panels.
        if (!items[i].not_axis && items[i].rank < k.ot_rank) K = std::max(K, int(items[i].rank));
    }
    // A panel taken in one round can itself qualify another one behind it, so the search repeats
    // until a round adds nothing. Each further round needs at least one new item, so it ends.
    for (bool changed = true; changed && K >= 0;) {
        changed = false;
        for (int i = 0; i < n; i++) {
            const WsHudItem &a = items[i];
            if (keep[i] || a.not_axis || a.rank != K) continue;
            bool take = false;
            for (int j = 0; j < n && !take; j++) {
                if (!keep[j] || j == i) continue;
                const WsHudItem &b = items[j];
                // A flat panel qualifies by enclosing a kept item. A small item, at most a quarter
                // of the picture each way, qualifies by sharing columns with a kept one at a
                // vertical gap of at most 4 pixels.
                if (flat_panel(a.op) && encloses(a, b)) take = true;
                else if (a.w <= B / 4 && a.h <= H / 4 && overlaps_x(a, b) && gap_y(a, b) < 5) take = true;
            }
            if (take) {
                keep[i] = true;
                k.backing_panels++;
                changed = true;
            }
        }
    }
    for (int i = 0; i < n; i++) {
        const WsHudItem &a = items[i];
        if (!a.not_axis || a.rank != k.ot_rank) continue;
        bool any = false;
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        for (int j = 0; j < n; j++) {
            const WsHudItem &b = items[j];
            // Slanted parts kept earlier in this loop are left out of the box, so the outcome does
            // not depend on their order.
            if (!keep[j] || b.not_axis || !overlaps_x(a, b) || !overlaps_y(a, b)) continue;
            if (!any) {
                x0 = b.x, x1 = b.x + b.w, y0 = b.y, y1 = b.y + b.h;
                any = true;
            } else {
                x0 = std::min(x0, b.x), x1 = std::max(x1, b.x + b.w);
                y0 = std::min(y0, b.y), y1 = std::max(y1, b.y + b.h);
            }
        }
        // The slanted part must lie inside the common bounding box of the kept items it overlaps.
        // One that sticks out, or overlaps none, is dropped.
        if (any && x0 <= a.x && x1 >= a.x + a.w && y0 <= a.y && y1 >= a.y + a.h) {
            keep[i] = true;
            k.enclosed_parts++;
        }
    }
    int m = 0;
    for (int i = 0; i < n; i++) {
        if (keep[i]) {
            items[m] = items[i];
            // Roots are item indexes, so they are renumbered as the items move down. The draw
            // order is preserved, which the neighbour rule in ws_hud_group relies on.
            items[m].root = uint16_t(m);
            m++;
            continue;
        }
        k.rank_dropped++;
        if (hud.dropped_count < 8)
            hud.dropped[hud.dropped_count++] = {items[i].x, items[i].w, items[i].y, items[i].h, items[i].rank,
                                                items[i].op};
    }
    hud.item_count = m;
    // The split local viewport's HUD is never treated as one dense layer.
    const bool split_views = ws_settings.local_view && ws_settings.vsplit_native && ws_game_state_allows();
    k.dense = m >= 32 && !ws_settings.gte_game_mode && !split_views ? 1 : 0;
    ws_hud_group();
}

uint16_t find_root(uint16_t i) {
    while (hud.parent[i] != i) {
        // Path halving: each step links the entry to its grandparent, which keeps later lookups
        // short.
        hud.parent[i] = hud.parent[hud.parent[i]];
        i = hud.parent[i];
    }
    return i;
}

const WsHudItem *item_for_squeeze() {
    // Recently tagged packets are left alone, even if their address matches an item.
    if (hud.item_count == 0 || ws_packet_tag_recent()) return nullptr;
    return ws_hud_group_for_packet();
}

// A primitive the size of a backdrop is never squeezed.
bool too_big_to_squeeze(const WsHudItem &it, int x0, int x1, int y0, int y1) {
    const int X = ws_base_x(), B = ws_base_width(), H = display_height();
    // Display coordinates are needed for the comparison with the screen edges; the size test below
    // works in either system.
    const int r0 = x0 + it.display_offset, r1 = x1 + it.display_offset;
    if (r0 <= X && r1 >= X + B && y0 <= 0 && y1 >= H) return true;
    return x1 - x0 > B / 2 && y1 - y0 > H / 4;
}


}  // namespace

uint64_t ws_packet_hash(const uint32_t *words, uint32_t count) {
    uint64_t h = kHashStart;
    for (uint32_t i = 0; i < count; i++)
        for (int b = 0; b < 4; b++) {
            // Bytes are taken lowest first from the word value, so the result does not depend on
            // the host's byte order.
            h ^= (words[i] >> (8 * b)) & 0xFF;
            h *= kHashPrime;
        }
    // The count goes in last, so lists of different length are told apart even where their running
    // hashes agree.
    return (uint64_t(count) ^ h) * kHashPrime;
}

void ws_hud_squash_ot_walk(uint32_t address) {
    // Done before the early return, so a walk that is switched off or bypassed leaves no items of
    // an earlier list to squeeze by.
    drop_all();
    clear_counters_of_walk();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    hud.k.disp_x = info.x;
    hud.k.disp_w = ws_base_width();
    if (!ws_settings.auto_ui || !squash_on() || ws_bypassed()) return;
    const Display d{info.x, info.width > 0 ? info.width : ws_base_width(), info.height > 0 ? info.height : 240};
    int32_t area[6] = {};
    gpu_get_draw_state(area);
    // Starts from the GPU's current drawing area and offset, which hold until the list itself sets
    // new ones.
    DrawTrack t{area[0], area[2], area[4]};
    WsHudCounters &k = hud.k;
    uint32_t cur = mem_dma_word_offset(address);
    int empties = 0;
    // The count is an 8-bit field, so at most 255 words are filled.
    uint32_t words[256];
    for (uint32_t visited = 0;; visited++) {
        if (visited >= kWalkLimit) {
            // A list that never ends (a loop): nothing is squeezed.
            drop_all();
            return;
        }
        const uint32_t header = mem_raw_read32(cur);
        const uint32_t count = header >> 24, next = header & 0xFFFFFF;
        if (count == 0) empties++;
        // Empty nodes advance the rank: the nodes empty, packet, empty, empty, packet get ranks 0,
        // 0, 1, 2, 2, and the last packet's slot is the one drawn last.
        const int rank = empties - 1;
        // Past the cap the walk still follows the links, so an endless list is detected however
        // many nodes were recorded. The cap also keeps the recorded ranks within the 16 bits of an
        // item.
        if (hud.node_count < kMaxNodes) {
            for (uint32_t i = 0; i < count; i++) words[i] = mem_raw_read32(mem_dma_word_offset(cur + 4 + 4 * i));
            hud.nodes[hud.node_count++] = {cur, header, count, ws_packet_hash(words, count)};
            for (uint32_t i = 0; i < count;) {
                const int op = int(words[i] >> 24);
                const int len = gpu_gp0_word_count(op);
                // Parsing of the node stops at an unknown length, at a command running past its
                // end, and at image transfers, whose pixel data would otherwise be read as
                // commands.
                if (len < 1 || i + uint32_t(len) > count || (op >= 0xA0 && op <= 0xBF)) break;
                const uint32_t *w = words + i;
                // Every drawing opcode counts here, even one that classify rejects, so the last
                // slot may turn out to hold no items.
                if (op >= 0x20 && op <= 0x7F && rank >= 0) k.ot_rank = std::max(k.ot_rank, rank);
                // State commands take effect before later packets are classified, in the order in
                // which the GPU would see them.
                if (op == 0xE3) t.area_x1 = int(w[0] & 0x3FF);
                else if (op == 0xE4) t.area_x2 = int(w[0] & 0x3FF);
                else if (op == 0xE5) t.offset_x = sext11(w[0] & 0x7FF);
                classify(w, len, mem_dma_word_offset(cur + 4 + 4 * i), rank, t, d);
                i += uint32_t(len);
            }
        } else {
            k.cap++;
            hud.capped = true;
        }
        if (next == kListEnd) break;
        cur = mem_dma_word_offset(next);
    }
    if (hud.item_count == 0) return;
    if (k.ot_rank < 0) {
        k.rank_dropped += uint32_t(hud.item_count);
        hud.item_count = 0;
        return;
    }
    finish_items(d.height);
}

void ws_hud_group() {
    const int n = hud.item_count, X = ws_base_x(), B = ws_base_width(), H = display_height();
    WsHudItem *items = hud.items;
    if (n == 0) return;
    for (int i = 0; i < n; i++) hud.parent[i] = uint16_t(i);
    if (!hud.k.dense) {
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++) {
                const WsHudItem &a = items[i], &b = items[j];
                // The loop compares pairs, so its cost grows with the square of the item count; a
                // dense layer skips it.
                const int gx = gap_x(a, b), gy = gap_y(a, b);
                // Items join when they share columns with at most 4 pixels between them
                // vertically, when their keys agree and the horizontal gap is at most 24, or when
                // they follow each other in draw order with gaps of at most 24 and 4.
                const bool join = (gx < 0 && gy < 5) || (a.key == b.key && gx < 25) ||
                                  (j == i + 1 && gx <= kJoinGap && gy <= 4);
                if (!join) continue;
                const uint16_t ra = find_root(uint16_t(i)), rb = find_root(uint16_t(j));
                // The smaller index becomes the root, so a root is the first item of its group.
                if (ra != rb) hud.parent[std::max(ra, rb)] = std::min(ra, rb);
            }
    }
    // Per group: horizontal and vertical span, then the anchors.
    static int32_t mn[kMaxItems], mx[kMaxItems], top[kMaxItems], bottom[kMaxItems];
    for (int i = 0; i < n; i++) {
        const uint16_t r = find_root(uint16_t(i));
        items[i].root = r;
        // Spans are seeded from the root item; the next loop widens them by all members.
        if (r == i) {
            mn[r] = items[i].x, mx[r] = items[i].x + items[i].w;
            top[r] = items[i].y, bottom[r] = items[i].y + items[i].h;
        }
    }
    for (int i = 0; i < n; i++) {
        const uint16_t r = items[i].root;
        mn[r] = std::min(mn[r], items[i].x), mx[r] = std::max(mx[r], items[i].x + items[i].w);
        top[r] = std::min(top[r], items[i].y), bottom[r] = std::max(bottom[r], items[i].y + items[i].h);
    }
    for (int i = 0; i < n; i++) {
        WsHudItem &it = items[i];
        const uint16_t r = it.root;
        int a;
        // A dense layer was not joined into groups, so its items share the centre and keep their
        // relative positions.
        if (hud.k.dense) a = B / 2;
        else if (ws_settings.auto_ui_in_place) a = mn[r] + (mx[r] - mn[r]) / 2;
        else {
            // s is six times the group's centre, which compares it with the thirds of the picture
            // without division. At width 320, a group from 10 to 100 gives 330, below 640, and
            // anchors left; 100 to 220 gives 960 and anchors in the middle; 250 to 310 gives 1680,
            // above 1280, and anchors right.
            const int64_t s = 3 * int64_t(mn[r]) + 3 * int64_t(mx[r]);
            a = s < 2 * int64_t(B) ? 0 : s > 4 * int64_t(B) ? B : B / 2;
        }
        it.anchor = a + X - it.display_offset;
        // The edge nearer to the screen border stays fixed when a soft factor shrinks the group
        // vertically.
        it.y_anchor = top[r] + bottom[r] < H ? top[r] : bottom[r];
        it.duplicate = 0;
    }
    // Split-screen views: a small group across the middle of the full
    // display (a timer, a banner) belongs to both views, so it is drawn
    // once in the middle of each half.
    const WsSettings &s = ws_settings;
    if (!s.local_view || s.mode == 2 || !ws_game_state_allows()) return;
    static uint8_t all_full[kMaxItems];
    for (int i = 0; i < n; i++) all_full[i] = 1;
    for (int i = 0; i < n; i++)
        if (!items[i].full_area) all_full[items[i].root] = 0;
    for (int i = 0; i < n; i++) {
        WsHudItem &it = items[i];
        const uint16_t r = it.root;
        const bool centred = mn[r] < B / 2 && mx[r] > B / 2;
        // At 320 by 240 a duplicated group may be at most 160 wide and 60 high, and must have
        // pixels on both sides of the middle.
        if (!all_full[r] || !centred || mx[r] - mn[r] > B / 2 || 4 * (bottom[r] - top[r]) > H) continue;
        it.duplicate = 1;
        // Replaces the anchor chosen above, in-place ones included, because the pass offset
        // assumes the screen centre.
        it.anchor = X + B / 2 - it.display_offset;
    }
}

int ws_hud_duplicate() {
    const WsSettings &s = ws_settings;
    if (!s.local_view || s.mode == 2 || !ws_game_state_allows() || ws_packet_tag_recent()) return 0;
    // Checks the packet's content as well, so a mismatch here drops the items just as it does when
    // squeezing.
    if (!ws_hud_group_for_packet()) return 0;
    const uint32_t o = mem_word_offset(gpu_packet_source());
    for (int i = 0; i < hud.item_count; i++)
        if (hud.items[i].offset == o) return hud.items[i].duplicate ? 1 : 0;
    return 0;
}

const WsHudItem *ws_hud_group_for_packet() {
    // Returns null whenever no squeeze applies. The call is not a pure query: a hit counts as a
    // candidate, and a mismatch further down empties the item list, which also invalidates item
    // pointers handed out before.
    if (!ws_settings.auto_ui || !squash_on() || hud.item_count == 0 || ws_bypassed()) return nullptr;
    const uint32_t src = gpu_packet_source();
    // Unknown, or written word by word through the GP0 port.
    if (src == 0xFFFFFFFFu || (src & 0x1FFFFFFFu) >= 0x1F000000u) return nullptr;
    const uint32_t o = mem_word_offset(src);
    for (int i = 0; i < hud.item_count; i++) {
        const WsHudItem &it = hud.items[i];
        if (it.offset != o) continue;
        const GpuState &g = gpu_state;
        // The address alone is not enough, since the game may have rewritten the packet after the
        // walk.
        if (it.words == uint32_t(g.packet_len) && it.hash == ws_packet_hash(g.packet, uint32_t(g.packet_len))) {
            hud.k.candidates++;
            return &it;
        }
        stale(0, src);
        return nullptr;
    }
    return nullptr;
}

void ws_hud_note_node_header(uint32_t address, uint32_t header) {
    if (hud.item_count == 0) return;
    const int i = find_node(mem_dma_word_offset(address));
    if (i < 0) {
        // Beyond the cap a node may be missing simply because it was not recorded, so its absence
        // is not held against the list.
        if (!hud.capped) stale(1, address);
    } else if (hud.nodes[i].header != header) {
        stale(2, address);
    }
}

void ws_hud_note_node_words(uint32_t address, uint32_t count) {
    if (hud.item_count == 0) return;
    const uint32_t o = mem_dma_word_offset(address);
    const int i = find_node(o);
    if (i < 0) {
        // The length is compared before the hash, so a changed count is reported as such and the
        // words are not read in vain.
        if (!hud.capped) stale(1, address);
    } else if (hud.nodes[i].words != count) {
        stale(3, address);
    } else if (hud.nodes[i].hash != guest_hash(o + 4, count)) {
        stale(4, address);
    }
}

int ws_squash_polygon(int *xs, int *ys, int count) {
    const WsHudItem *it = item_for_squeeze();
    if (!it || count <= 0) return 0;
    const double f = ws_soft_factor();
    const int pass = ws_hud_pass_offset();
    for (int i = 0; i < count; i++) {
        // The pass offset is added after squeezing, because the anchor refers to the position
        // before the move.
        xs[i] = pass + squeeze(xs[i], it->anchor, f);
        ys[i] = squeeze_y(ys[i], it->y_anchor, f);
    }
    hud.k.transforms++;
    return 1;
}

int ws_squash_quad(int *xs, int *ys) {
    if (hud.item_count == 0) return 0;
    // A quad that is no upright box goes through the polygon path, which has no backdrop size
    // test.
    if (!corners_of_box(xs, ys)) return ws_squash_polygon(xs, ys, 4);
    const WsHudItem *it = item_for_squeeze();
    if (!it) return 0;
    const int x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    if (too_big_to_squeeze(*it, x0, x1, y0, y1)) return 0;
    const double f = ws_soft_factor();
    const int pass = ws_hud_pass_offset();
    for (int i = 0; i < 4; i++) {
        xs[i] = pass + squeeze(xs[i], it->anchor, f);
        ys[i] = squeeze_y(ys[i], it->y_anchor, f);
    }
    hud.k.transforms++;
    return 1;
}

int ws_squash_rect(int *x, int *y, int *w, int *h) {
    const WsHudItem *it = item_for_squeeze();
    if (!it) return 0;
    if (too_big_to_squeeze(*it, *x, *x + *w, *y, *y + *h)) return 0;
    const double f = ws_soft_factor();
    const int pass = ws_hud_pass_offset();
    // Without a soft factor y and height stay as they are, and the width is computed from the
    // width alone, so equal glyphs stay equally wide wherever they stand.
    if (f >= 1.0) {
        *x = ws_squash_x(*x, it->anchor) + pass;
        *w = ws_squeezed_width(*w);
    } else {
        // Both edges are squeezed and the size is their difference, so rectangles sharing an edge
        // still share it after rounding. A size that rounds to nothing is raised to 1 to remain
        // drawable.
        const int l = squeeze(*x, it->anchor, f), r = squeeze(*x + *w, it->anchor, f);
        const int t = squeeze_y(*y, it->y_anchor, f), b = squeeze_y(*y + *h, it->y_anchor, f);
        *x = l + pass;
        *w = std::max(1, r - l);
        *y = t;
        *h = std::max(1, b - t);
    }
    hud.k.transforms++;
    return 1;
}

void ws_set_hud_pass(int pass) { hud.pass = pass == 0 || pass == 1 ? pass : -1; }

int ws_hud_pass_offset() {
    const int B = ws_base_width();
    // Moves the centre of the screen to the centre of the left half: at width 320 the offset is
    // -80, taking 160 to 80. The other pass adds 80 and lands on 240.
    if (hud.pass == 0) return B / 4 - B / 2;
    if (hud.pass == 1) return 3 * B / 4 - B / 2;
    return 0;
}

double ws_soft_factor() {
    const WsSettings &s = ws_settings;
    if (!s.soft_hud_squash || s.mode == 2 || s.squash_den == 0) return 1.0;
    // Measures the squash against 3/4. At 3/4 the ratio is 1 and nothing more happens; at 9/16 it
    // is 0.75, and its square root 0.866 shrinks both axes.
    const double f = double(s.squash_num) * 4.0 / (3.0 * double(s.squash_den));
    return f < 1.0 ? std::sqrt(f) : 1.0;
}

void ws_set_auto_ui(int on) {
    ws_settings.auto_ui = on ? 1 : 0;
    drop_all();
    clear_counters_of_walk();
    hud.k.candidates = hud.k.transforms = 0;
}

// Read while grouping, so anchors already assigned stay until the next walk. The soft squash
// setting below is read at each squeeze.
void ws_set_auto_ui_in_place(int on) { ws_settings.auto_ui_in_place = on ? 1 : 0; }
void ws_set_soft_hud_squash(int on) { ws_settings.soft_hud_squash = on ? 1 : 0; }

int ws_hud_item_count() { return hud.item_count; }
// The pointer refers into the live list and is good until the next walk or drop.
const WsHudItem *ws_hud_item(int index) {
    return index >= 0 && index < hud.item_count ? &hud.items[index] : nullptr;
}
void ws_hud_counters(WsHudCounters *out) {
    if (out) *out = hud.k;
}

void ws_hud_reset() {
    // The generation survives, and drop_all raises it, so the sorted index of the old list cannot
    // match a list walked after the reset.
    const uint32_t generation = hud.k.generation;
    hud.k = WsHudCounters{};
    hud.k.generation = generation;
    drop_all();
    clear_counters_of_walk();
    hud.pass = -1;
}

// Writes the members of a JSON object without the outer braces and returns the length written.
int ws_ui_groups_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const WsHudCounters &k = hud.k;
    int n = 0;
    // Appends while it fits; the text stays terminated when it does not.
    auto put = [&](const char *fmt, auto... args) {
        if (n >= size - 1) return;
        int r;
        if constexpr (sizeof...(args) == 0)
            r = std::snprintf(buffer + n, size_t(size - n), "%s", fmt);
        else
            r = std::snprintf(buffer + n, size_t(size - n), fmt, args...);
        if (r < 0) return;
        // snprintf returns the length it wanted, not what it wrote, so n is held at the last
        // character position.
        n = std::min(n + r, size - 1);
    };
    const int active = ws_settings.auto_ui && squash_on() && !ws_bypassed() ? 1 : 0;
    put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
        "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
        "\"enclosed_parts\":%u,\"n\":%u,",
        active, squash_on() ? 1 : 0, k.dense, k.ot_rank, k.disp_x, k.disp_w, kJoinGap, k.opcode, k.not_axis,
        k.degenerate, k.too_big, k.cap, k.rank_dropped, k.stale, k.stale_why[0], k.stale_why[1], k.stale_why[2],
        k.stale_why[3], k.stale_why[4], k.stale_addr, k.backing_panels, k.enclosed_parts, unsigned(hud.item_count));
    put("\"rank_dropped\":[");
    for (int i = 0; i < hud.dropped_count && size - n > 120; i++) {
        const Dropped &d = hud.dropped[i];
        put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", unsigned(d.op),
            unsigned(d.rank), d.x, d.w, d.y, d.h);
    }
    put("],\"items\":[");
    // Stops while there is room for a whole entry and the closing bracket, so a small buffer
    // shortens the list instead of cutting an entry. The "n" written earlier still gives the full
    // count.
    for (int i = 0; i < hud.item_count && size - n > 220; i++) {
        const WsHudItem &it = hud.items[i];
        put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
            "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
            i ? "," : "", unsigned(i), unsigned(it.op), it.key, unsigned(it.root), it.x, it.w, it.y, it.h,
            band_of(it.y, it.h), is_rect(it.op) ? 2u : 1u, it.anchor, it.offset);
    }
    put("]");
    return n;
}
