// The automatic HUD squash on ordering tables built in guest RAM the way a
// game builds them: which primitives become HUD items, how they group and
// where each group is anchored, the squeeze the GPU then applies when the
// list is sent, and the ways a changed list is noticed.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "gte/tests/precision_fixture.h"

namespace {

using Words = std::vector<uint32_t>;

uint32_t xy(int x, int y) { return (uint32_t(x) & 0xFFFF) | uint32_t(y) << 16; }
uint32_t wh(int w, int h) { return uint32_t(w) | uint32_t(h) << 16; }

// Packets of the kinds a HUD uses (white, untextured unless noted).
Words rect(int x, int y, int w, int h) { return {0x60FFFFFFu, xy(x, y), wh(w, h)}; }
Words tile16(int x, int y) { return {0x78FFFFFFu, xy(x, y)}; }
Words tile8(int x, int y) { return {0x70FFFFFFu, xy(x, y)}; }
Words tri(int x0, int y0, int x1, int y1, int x2, int y2) {
    return {0x20FFFFFFu, xy(x0, y0), xy(x1, y1), xy(x2, y2)};
}
Words quad(const int (&p)[4][2], uint32_t colour = 0xFFFFFF) {
    return {0x28000000u | colour, xy(p[0][0], p[0][1]), xy(p[1][0], p[1][1]), xy(p[2][0], p[2][1]), xy(p[3][0], p[3][1])};
}

// A reverse-cleared ordering table (slot 0 drawn last) with packets linked
// into its slots; several packets may share one node.
class OrderingTable {
public:
    explicit OrderingTable(int slots, uint32_t ot = 0x0F0000, uint32_t heap = 0x100000)
        : slots_(slots), ot_(ot), heap_(heap) {
        for (int i = 0; i < slots; i++)
            mem_raw_write32(slot(i), i == 0 ? 0x00FFFFFFu : slot(i - 1) & 0xFFFFFF);
    }
    uint32_t slot(int i) const { return ot_ + 4 * uint32_t(i); }
    uint32_t start() const { return slot(slots_ - 1); }
    // Links one node holding the packets (in this order) into slot i; the
    // address of each packet's first word is returned.
    std::vector<uint32_t> add(int i, const std::vector<Words> &packets) {
        uint32_t count = 0;
        for (const Words &p : packets) count += uint32_t(p.size());
        const uint32_t node = heap_;
        mem_raw_write32(node, count << 24 | (mem_raw_read32(slot(i)) & 0xFFFFFF));
        std::vector<uint32_t> at;
        uint32_t a = node + 4;
        for (const Words &p : packets) {
            at.push_back(a);
            for (uint32_t w : p) {
                mem_raw_write32(a, w);
                a += 4;
            }
        }
        mem_raw_write32(slot(i), node & 0xFFFFFF);
        heap_ = a;
        return at;
    }
    uint32_t add1(int i, const Words &packet) { return add(i, {packet})[0]; }

private:
    int slots_;
    uint32_t ot_, heap_;
};

class Hud : public PrecisionTest {
protected:
    void SetUp() override {
        PrecisionTest::SetUp();
        gpu_gp1_write(0x06C60260u);
        gpu_gp1_write(0x08000001u);  // 320 x 240
        gpu_gp1_write(0x03000000u);
        ws_set_full_2d(1);  // the gate stays open
        ws_configure(16, 9, 0, 0, 1);
        ws_set_auto_ui(1);
    }

    // What the DMA engine does with a list: each node's header and words
    // are announced, then its words go to GP0 with their addresses.
    void send(const OrderingTable &ot) {
        uint32_t cur = ot.start();
        for (int guard = 0; guard < 300000; guard++) {
            const uint32_t h = mem_raw_read32(cur);
            ws_hud_note_node_header(cur, h);
            ws_hud_note_node_words(cur, h >> 24);
            for (uint32_t i = 0; i < (h >> 24); i++) {
                gpu_set_packet_source(cur + 4 + 4 * i);
                gpu_gp0_write(mem_raw_read32(cur + 4 + 4 * i));
            }
            if ((h & 0xFFFFFF) == 0xFFFFFF) break;
            cur = h & 0xFFFFFF;
        }
        gpu_set_packet_source(0xFFFFFFFFu);
    }
    void reset_gpu() {
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u, 0xE5000000});
        gpu_gp1_write(0x06C60260u);
        gpu_gp1_write(0x08000001u);
        gpu_gp1_write(0x03000000u);
    }
    void walk_and_send(const OrderingTable &ot) {
        ws_hud_squash_ot_walk(ot.start());
        send(ot);
    }

    // First and last lit column of row y within [x0, x1), or {-1, -1}.
    static std::pair<int, int> lit(int y, int x0 = 0, int x1 = 400) {
        int first = -1, last = -1;
        for (int x = x0; x < x1; x++)
            if (gpu_vram_peek(x, y)) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
    static const WsHudItem *item_at(int x, int y) {
        for (int i = 0; i < ws_hud_item_count(); i++) {
            const WsHudItem *it = ws_hud_item(i);
            if (it->x == x && it->y == y) return it;
        }
        return nullptr;
    }
    static WsHudCounters counters() {
        WsHudCounters k{};
        ws_hud_counters(&k);
        return k;
    }
};

TEST_F(Hud, GroupsKeepTheirShapeAnchoredToTheirEdgeOrTheCentre) {
    // A 3D floor far back, and three HUD groups drawn last: a status bar of
    // three 16x16 tiles 8 pixels apart bottom left, a bar at the bottom
    // centre, two tiles top right.
    OrderingTable ot(64);
    ot.add1(40, tri(-200, 150, 500, 150, 160, 60));
    ot.add(0, {tile16(8, 216), tile16(32, 216), tile16(56, 216), rect(130, 220, 60, 8), tile16(280, 8),
               tile16(300, 8)});
    walk_and_send(ot);
    ASSERT_EQ(ws_hud_item_count(), 6);
    struct Row {
        int y;
        std::pair<int, int> span;  // lit columns after the squeeze
    } rows[] = {
        {220, {6, 53}},    // toward 0: 8 -> 6, 56 + 16 -> 54
        {224, {137, 181}}, // toward 160: 130 -> 137.5, 190 -> 182.5 (halves away from 0)
        {12, {290, 316}},  // toward 320: 280 -> 290, 300 -> 305 and 12 wide
    };
    for (const Row &r : rows) {
        const auto got = r.y == 224 ? lit(r.y, 100, 220) : r.y == 220 ? lit(r.y, 0, 100) : lit(r.y, 200, 400);
        EXPECT_EQ(got, r.span) << "row " << r.y;
    }
    // The gaps of the status bar shrink with it: 8 pixels become 6.
    EXPECT_EQ(gpu_vram_peek(18, 220), 0);
    EXPECT_EQ(gpu_vram_peek(23, 220), 0);
    EXPECT_NE(gpu_vram_peek(24, 220), 0);
    const WsHudCounters k = counters();
    EXPECT_EQ(k.candidates, 6u);
    EXPECT_EQ(k.transforms, 6u);
    EXPECT_EQ(k.ot_rank, 63);
}

TEST_F(Hud, ClassificationKeepsTheTopSlotAndThePanelsBehindIt) {
    OrderingTable ot(16);
    ot.add1(3, {0x30FF0000u, xy(20, 20), 0x00FF00u, xy(100, 30), 0x0000FFu, xy(60, 80)});  // the 3D scene
    ot.add(1, {rect(4, 196, 30, 24),      // a panel behind the tile
               rect(290, 50, 10, 5)});    // something else one slot back
    const int diamond[4][2] = {{250, 100}, {270, 120}, {230, 120}, {250, 140}};
    ot.add(0, {tile16(8, 200),                     // kept
               rect(140, 220, 40, 10),             // kept
               tri(10, 204, 20, 204, 15, 210),     // inside the tile: an enclosed part
               tri(200, 100, 230, 100, 215, 130),  // alone: dropped
               {0xE1000000u},                      // not a primitive
               rect(60, 60, 0, 10),                // empty
               rect(0, 0, 320, 240),               // a backdrop
               quad(diamond)});                    // turned: dropped
    ws_hud_squash_ot_walk(ot.start());
    const WsHudCounters k = counters();
    EXPECT_EQ(k.ot_rank, 15);
    EXPECT_EQ(k.opcode, 1u);
    EXPECT_EQ(k.degenerate, 1u);
    EXPECT_EQ(k.too_big, 1u);
    EXPECT_EQ(k.not_axis, 4u) << "three triangles and the diamond";
    EXPECT_EQ(k.backing_panels, 1u);
    EXPECT_EQ(k.enclosed_parts, 1u);
    EXPECT_EQ(k.rank_dropped, 4u) << "the 3D triangle, the lone triangle, the diamond, the far rectangle";
    EXPECT_EQ(k.dense, 0);
    ASSERT_EQ(ws_hud_item_count(), 4);
    const WsHudItem *tile = item_at(8, 200), *bar = item_at(140, 220), *panel = item_at(4, 196),
                    *part = item_at(10, 204);
    ASSERT_TRUE(tile && bar && panel && part);
    // Tile, panel and enclosed part are one group at the left edge; the bar
    // is a group of its own anchored at the centre.
    EXPECT_EQ(tile->root, panel->root);
    EXPECT_EQ(tile->root, part->root);
    EXPECT_NE(bar->root, tile->root);
    EXPECT_EQ(tile->anchor, 0);
    EXPECT_EQ(bar->anchor, 160);
    EXPECT_EQ(tile->y_anchor, 220) << "below the middle: the group's bottom edge";
    EXPECT_EQ(part->not_axis, 1);
    EXPECT_EQ(tile->rank, 15);
    EXPECT_EQ(panel->rank, 14);
    // Keys: texture page, band of the centre row and family, mixed with the
    // CLUT field (for a flat rectangle the upper half of its third word).
    EXPECT_EQ(tile->key, 8u * 8u + 2u) << "band (200 + 8) / 24 = 8, no third word";
    EXPECT_EQ(bar->key, (9u * 8u + 2u) ^ (10u * 0x9E3779B1u));
    EXPECT_EQ(tile->words, 2u);
    const uint32_t tile_words[2] = {0x78FFFFFFu, xy(8, 200)};
    EXPECT_EQ(tile->hash, ws_packet_hash(tile_words, 2));
}

TEST_F(Hud, NeighboursJoinByOverlapKeyOrSequence) {
    struct Case {
        const char *what;
        std::vector<Words> packets;
        int first, second;  // the two items compared
        bool joined;
    } cases[] = {
        {"overlapping columns, 3 rows apart", {rect(100, 100, 20, 10), rect(110, 113, 20, 12)}, 0, 1, true},
        {"overlapping columns, 5 rows apart", {rect(100, 100, 20, 10), rect(110, 115, 20, 12)}, 0, 1, false},
        {"same key 20 apart, not neighbours in the list",
         {rect(0, 100, 20, 10), rect(200, 20, 20, 30), rect(40, 100, 20, 10)}, 0, 2, true},
        {"same key 25 apart", {rect(0, 100, 20, 10), rect(200, 20, 20, 30), rect(45, 100, 20, 10)}, 0, 2, false},
        {"next in the list, 24 apart", {rect(0, 100, 20, 10), rect(44, 104, 20, 11)}, 0, 1, true},
        {"next in the list, 25 apart", {rect(0, 100, 20, 10), rect(45, 104, 20, 11)}, 0, 1, false},
        {"next in the list, 6 rows apart", {rect(0, 100, 20, 10), rect(30, 116, 20, 11)}, 0, 1, false},
    };
    for (const Case &c : cases) {
        OrderingTable ot(4);
        ot.add(0, c.packets);
        ws_hud_squash_ot_walk(ot.start());
        ASSERT_EQ(ws_hud_item_count(), int(c.packets.size())) << c.what;
        EXPECT_EQ(ws_hud_item(c.first)->root == ws_hud_item(c.second)->root, c.joined) << c.what;
    }
}

TEST_F(Hud, AnchorOptionsAndTheSoftSqueeze) {
    // Edges (default) against in place; at 21:9 with proportional sizes the
    // squeeze is softened by sqrt(16/21) and the height follows.
    struct Case {
        int aw, ah, in_place, soft;
        int anchor;
        int x, w, y, h;  // the drawn rectangle
    } cases[] = {
        {16, 9, 0, 0, 0, 15, 30, 200, 20},
        {16, 9, 1, 0, 40, 25, 30, 200, 20},   // its own centre: 20 + 40 / 2
        {16, 9, 0, 1, 0, 15, 30, 200, 20},    // 16:9: the factor is 1
        {21, 9, 0, 0, 0, 11, 23, 200, 20},
        {21, 9, 0, 1, 0, 10, 20, 203, 17},    // factor 0.873 on both edges; the bottom edge anchors y
    };
    for (const Case &c : cases) {
        reset_gpu();
        ws_configure(c.aw, c.ah, 0, 0, 1);
        ws_set_auto_ui_in_place(c.in_place);
        ws_set_soft_hud_squash(c.soft);
        OrderingTable ot(4);
        ot.add1(0, rect(20, 200, 40, 20));
        walk_and_send(ot);
        const std::string what = std::to_string(c.aw) + ":" + std::to_string(c.ah) + " in_place " +
                                 std::to_string(c.in_place) + " soft " + std::to_string(c.soft);
        ASSERT_EQ(ws_hud_item_count(), 1) << what;
        EXPECT_EQ(ws_hud_item(0)->anchor, c.anchor) << what;
        const auto row = lit(c.y + c.h / 2);
        EXPECT_EQ(row.first, c.x) << what;
        EXPECT_EQ(row.second - row.first + 1, c.w) << what;
        int top = -1, bottom = -1;
        for (int y = 150; y < 240; y++)
            if (gpu_vram_peek(row.first, y)) {
                if (top < 0) top = y;
                bottom = y;
            }
        EXPECT_EQ(top, c.y) << what;
        EXPECT_EQ(bottom - top + 1, c.h) << what;
    }
    ws_set_auto_ui_in_place(0);
    ws_set_soft_hud_squash(0);
    ws_configure(21, 9, 0, 0, 1);
    EXPECT_DOUBLE_EQ(ws_soft_factor(), 1.0);
    ws_set_soft_hud_squash(1);
    EXPECT_NEAR(ws_soft_factor(), std::sqrt(16.0 / 21.0), 1e-12);
    ws_configure(16, 9, 0, 0, 1);
    EXPECT_DOUBLE_EQ(ws_soft_factor(), 1.0);
    ws_configure(21, 9, 0, 0, 2);
    EXPECT_DOUBLE_EQ(ws_soft_factor(), 1.0) << "native-wide never squeezes";
}

TEST_F(Hud, ThirtyTwoItemsAreEachAnchoredAtTheCentre) {
    std::vector<Words> packets;
    for (int i = 0; i < 32; i++) packets.push_back(tile8(10 * (i % 8) + 2, 10 * (i / 8) + 2));
    OrderingTable ot(4);
    ot.add(0, packets);
    ws_hud_squash_ot_walk(ot.start());
    ASSERT_EQ(ws_hud_item_count(), 32);
    EXPECT_EQ(counters().dense, 1);
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(ws_hud_item(i)->anchor, 160) << i;
        EXPECT_EQ(ws_hud_item(i)->root, i) << i;
    }
    // A game that says its 3D runs through the GTE keeps the groups.
    ws_set_gte_game_mode(1);
    ws_hud_squash_ot_walk(ot.start());
    EXPECT_EQ(counters().dense, 0);
    EXPECT_EQ(ws_hud_item(0)->anchor, 0);
    ws_set_gte_game_mode(0);
    // 31 items are not dense.
    packets.pop_back();
    OrderingTable fewer(4, 0x0E0000, 0x140000);
    fewer.add(0, packets);
    ws_hud_squash_ot_walk(fewer.start());
    EXPECT_EQ(counters().dense, 0);
}

TEST_F(Hud, AChangedListDropsTheItems) {
    struct Case {
        const char *what;
        int why;  // packet changed, node new, node header, node length, node words
    } cases[] = {{"packet rewritten", 0}, {"node unknown", 1}, {"slot relinked", 2}, {"node length", 3},
                 {"3D packet rewritten", 4}};
    for (const Case &c : cases) {
        ws_set_auto_ui(1);
        OrderingTable ot(8);
        const uint32_t scene = ot.add1(5, tri(0, 0, 100, 0, 50, 80));
        const uint32_t tile = ot.add1(0, tile16(8, 8));
        ws_hud_squash_ot_walk(ot.start());
        ASSERT_EQ(ws_hud_item_count(), 1) << c.what;
        const uint32_t before = counters().stale_why[c.why];
        switch (c.why) {
        case 0:
            // The words change after the walk and reach the GPU without the
            // list (a block transfer of the same memory).
            mem_raw_write32(tile + 4, xy(9, 8));
            send_packet(tile, tile16(9, 8));
            break;
        case 1: ws_hud_note_node_header(0x150000, 0x00FFFFFF); break;
        case 2:
            ot.add1(0, tile8(100, 8));  // linked in after the walk
            send(ot);
            break;
        case 3: ws_hud_note_node_words(tile - 4, 5); break;
        default:
            mem_raw_write32(scene + 8, xy(101, 0));
            send(ot);
            break;
        }
        EXPECT_EQ(ws_hud_item_count(), 0) << c.what;
        EXPECT_EQ(counters().stale_why[c.why], before + 1) << c.what;
        // The next walk finds the element again.
        ws_hud_squash_ot_walk(ot.start());
        EXPECT_GE(ws_hud_item_count(), 1) << c.what;
    }
    // A packet that is drawn unchanged is a candidate, not stale.
    OrderingTable ot(4, 0x0E0000, 0x140000);
    ot.add1(0, tile16(8, 8));
    const uint32_t stale = counters().stale;
    walk_and_send(ot);
    EXPECT_EQ(counters().stale, stale);
    EXPECT_EQ(ws_hud_item_count(), 1);
}

TEST_F(Hud, CapsAndEndlessLists) {
    // More than 2048 candidates: the first 2048 are kept.
    {
        OrderingTable ot(4);
        for (int node = 0; node < 17; node++) {
            std::vector<Words> packets;
            for (int i = 0; i < 124; i++) packets.push_back(tile8((i % 30) * 10, (node * 124 + i) / 30 % 24 * 10));
            ot.add(0, packets);
        }
        ws_hud_squash_ot_walk(ot.start());
        EXPECT_EQ(ws_hud_item_count(), 2048);
        EXPECT_EQ(counters().cap, 17u * 124u - 2048u);
    }
    // A list that loops never reaches its end node: no items.
    {
        OrderingTable ot(4);
        ot.add1(2, tile16(8, 8));
        mem_raw_write32(ot.slot(0), ot.slot(0) & 0xFFFFFF);  // the last slot points at itself
        ws_hud_squash_ot_walk(ot.start());
        EXPECT_EQ(ws_hud_item_count(), 0);
    }
    // 9000 slots: nodes past the first 8192 are not recorded, so meeting
    // them while the list is sent is no sign of a change.
    {
        OrderingTable ot(9000, 0x0C0000, 0x180000);
        ot.add1(8990, tile16(8, 8));
        ws_hud_squash_ot_walk(ot.start());
        ASSERT_EQ(ws_hud_item_count(), 1);
        EXPECT_EQ(counters().cap, 9001u - 8192u);
        send(ot);
        EXPECT_EQ(ws_hud_item_count(), 1);
        EXPECT_EQ(counters().transforms, 1u);
        EXPECT_EQ(lit(12, 0, 40), std::make_pair(6, 17));
    }
}

TEST_F(Hud, NothingIsWalkedOrSqueezedWhileTheSqueezeDoesNotApply) {
    OrderingTable ot(4);
    ot.add1(0, tile16(8, 216));
    struct Case {
        const char *what;
        int aw, ah, auto_ui;
    } cases[] = {{"auto UI off", 16, 9, 0}, {"4:3", 4, 3, 1}};
    for (const Case &c : cases) {
        reset_gpu();
        ws_configure(c.aw, c.ah, 0, 0, 1);
        ws_set_auto_ui(c.auto_ui);
        walk_and_send(ot);
        EXPECT_EQ(ws_hud_item_count(), 0) << c.what;
        EXPECT_EQ(lit(220, 0, 40), std::make_pair(8, 23)) << c.what;
    }
    // Switching the option clears the counters.
    ws_configure(16, 9, 0, 0, 1);
    ws_set_auto_ui(1);
    walk_and_send(ot);
    EXPECT_EQ(counters().transforms, 1u);
    ws_set_auto_ui(1);
    EXPECT_EQ(counters().transforms, 0u);
    EXPECT_EQ(ws_hud_item_count(), 0);
    // A packet written through the GP0 port has no item, even where the
    // port's address folds onto a walked packet's RAM address.
    reset_gpu();
    OrderingTable low(4, 0x0E0000, 0x180C);
    ASSERT_EQ(low.add1(0, tile16(8, 8)), 0x1810u);
    ws_hud_squash_ot_walk(low.start());
    ASSERT_EQ(ws_hud_item_count(), 1);
    gpu_set_packet_source(0x1F801810u);
    for (uint32_t w : tile16(8, 8)) gpu_gp0_write(w);
    gpu_set_packet_source(0xFFFFFFFFu);
    EXPECT_EQ(lit(12, 0, 40), std::make_pair(8, 23));
    EXPECT_EQ(counters().candidates, 0u);
    EXPECT_EQ(ws_hud_item_count(), 1);
}

TEST_F(Hud, TurnedPolygonsAndPassOffsets) {
    // A turned quad icon on a panel: squeezed vertex by vertex.
    OrderingTable ot(4);
    const int diamond[4][2] = {{300, 100}, {310, 110}, {290, 110}, {300, 120}};
    ot.add(0, {rect(280, 90, 40, 40), quad(diamond, 0x0000FF)});
    walk_and_send(ot);
    ASSERT_EQ(ws_hud_item_count(), 2);
    EXPECT_EQ(counters().enclosed_parts, 1u);
    EXPECT_EQ(ws_hud_item(1)->anchor, 320);
    EXPECT_EQ(counters().transforms, 2u);
    // The panel (280..319) becomes 290..319; the diamond's corners move
    // toward 320: 290 -> 297, 300 -> 305, 310 -> 312.
    const uint16_t red = 31, white = 0x7FFF;
    EXPECT_EQ(lit(110, 250, 400), std::make_pair(290, 319));
    EXPECT_EQ(gpu_vram_peek(296, 110), white);
    EXPECT_EQ(gpu_vram_peek(298, 110), red);
    EXPECT_EQ(gpu_vram_peek(305, 101), red);
    EXPECT_EQ(gpu_vram_peek(305, 99), white);
    EXPECT_EQ(gpu_vram_peek(313, 110), white);
    // Pass offsets of a duplicated draw on a 320-pixel base.
    EXPECT_EQ(ws_hud_pass_offset(), 0);
    ws_set_hud_pass(0);
    EXPECT_EQ(ws_hud_pass_offset(), -80);
    ws_set_hud_pass(1);
    EXPECT_EQ(ws_hud_pass_offset(), 80);
    ws_set_hud_pass(-1);
    EXPECT_EQ(ws_hud_pass_offset(), 0);
    // Directly: the four vertices move toward 320 by 3/4.
    int xs[4] = {300, 310, 290, 300}, ys[4] = {100, 110, 110, 120};
    gpu_state.packet_source = 0xFFFFFFFFu;
    EXPECT_EQ(ws_squash_quad(xs, ys), 0) << "no item for an unknown packet";
}

// Split-screen views in X-squash mode: a small group across the middle of
// the full display (a shared timer) is drawn once in the middle of each
// half; every other group keeps its single squeezed draw.
TEST_F(Hud, SplitViewsDrawACentredGroupOnceInEachHalf) {
    constexpr uint32_t kState = 0x1F0000;
    const uint32_t two_views = 2;
    struct Case {
        const char *what;
        Words packet;
        bool area_left_half;  // the list narrows the drawing area first
        bool views_seen;
        uint32_t state;
        bool duplicate;
        std::pair<int, int> left, middle, right;  // lit spans of row 12 in [0,140), [140,180), [180,320)
    } cases[] = {
        // 140..179 -> 145..174 toward 160, then -80 and +80.
        {"centred timer", rect(140, 8, 40, 12), false, true, 2, true, {65, 94}, {-1, -1}, {225, 254}},
        {"gate word closed", rect(140, 8, 40, 12), false, true, 0, false, {-1, -1}, {145, 174}, {-1, -1}},
        {"views no longer drawn", rect(140, 8, 40, 12), false, false, 2, false, {-1, -1}, {145, 174}, {-1, -1}},
        // 60..259 -> 85..234: wider than half the display.
        {"wide banner", rect(60, 8, 200, 12), false, true, 2, false, {85, 139}, {140, 179}, {180, 234}},
        // 170..209 -> 168..197: right of the middle.
        {"off the middle", rect(170, 8, 40, 12), false, true, 2, false, {-1, -1}, {168, 179}, {180, 197}},
        // Drawn into the left view only (clipped there at 159).
        {"inside one view", rect(140, 8, 40, 12), true, true, 2, false, {-1, -1}, {145, 159}, {-1, -1}},
    };
    ws_set_enabled(1, -1);
    ws_set_local_view_gate(kState, &two_views, 1);
    for (const Case &c : cases) {
        reset_gpu();
        mem_raw_write32(kState, c.state);
        split_views_frame();
        if (!c.views_seen)
            for (int i = 0; i < 9; i++) gpu_vblank();
        OrderingTable ot(8);
        ot.add1(6, tri(-200, 150, 500, 150, 160, 60));
        if (c.area_left_half) ot.add(0, {{0xE3000000u}, {0xE4000000u | 239u << 10 | 159u}, c.packet});
        else ot.add(0, {c.packet});
        walk_and_send(ot);
        ASSERT_EQ(ws_hud_item_count(), 1) << c.what;
        EXPECT_EQ(ws_hud_item(0)->duplicate, c.duplicate ? 1 : 0) << c.what;
        if (c.duplicate) {
            EXPECT_EQ(ws_hud_item(0)->anchor, 160) << c.what;
        }
        EXPECT_EQ(lit(12, 0, 140), c.left) << c.what;
        EXPECT_EQ(lit(12, 140, 180), c.middle) << c.what;
        EXPECT_EQ(lit(12, 180, 320), c.right) << c.what;
        EXPECT_EQ(ws_hud_pass_offset(), 0) << "the pass ends with the packet";
    }
    ws_set_enabled(0, 0);
    ws_set_local_view_gate(0, nullptr, 0);
}

TEST_F(Hud, TheGroupsReport) {
    OrderingTable ot(4);
    ot.add1(1, rect(290, 50, 10, 5));
    ot.add(0, {tile16(8, 216), tile16(32, 216)});
    ws_hud_squash_ot_walk(ot.start());
    std::vector<char> buf(4096);
    const int n = ws_ui_groups_json(buf.data(), int(buf.size()));
    const std::string s(buf.data());
    EXPECT_EQ(int(s.size()), n);
    for (const char *part :
         {"\"active\":1,\"squash\":1,\"dense\":0,\"rank\":3,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,",
          "\"rejected\":{\"opcode\":0,\"not_axis\":0,\"degenerate\":0,\"too_big\":0,\"cap\":0,\"rank\":1,\"stale\":0}",
          "\"n\":2,", "\"rank_dropped\":[{\"op\":\"60\",\"rank\":2,\"x\":290,\"w\":10,\"y\":50,\"h\":5}]",
          "{\"i\":1,\"op\":\"78\",\"key\":\"0000004a\",\"root\":0,\"x\":32,\"w\":16,\"y\":216,\"h\":16,\"band\":9,"
          "\"family\":2,\"anchor\":0,\"src\":"})
        EXPECT_NE(s.find(part), std::string::npos) << part << "\n" << s;
    EXPECT_EQ(s.back(), ']');
    // A small buffer gets a cut, terminated text.
    char small[64];
    const int m = ws_ui_groups_json(small, sizeof small);
    EXPECT_EQ(m, 63);
    EXPECT_EQ(std::string(small).size(), 63u);
    EXPECT_EQ(ws_ui_groups_json(small, 0), 0);
}

}  // namespace

namespace {

// The developer's classification rule of the native-wide renderer: per
// mode, which packets it picks, with the per-frame counters it latches.
TEST_F(Hud, DebugRuleOverridesThePacketClass) {
    const Words textured_tri = {0x24808080u, xy(0, 0), 0x12340000u, xy(10, 0), 0x00050000u, xy(0, 10), 0};
    const Words textured_rect = {0x64808080u, xy(0, 0), 0x43210000u, wh(8, 8)};
    const Words flat = rect(0, 0, 8, 8);
    struct Case {
        int mode;
        uint32_t lo, hi, clut;
        int tri, sprite, plain;  // class of each packet
    } cases[] = {
        {1, 0x00001000u, 0x00001100u, 0, 1, 0, 0},  // only the first lies in the window
        {1, 0x00001100u, 0x00001000u, 0, 0, 0, 0},  // an empty window
        {2, 0, 0, 0x1234u, 1, 0, 0},
        {2, 0, 0, 0x4321u, 0, 1, 0},
        {3, 0, 0, 0x205u, 1, 0, 0},  // texture page, low 9 bits; a rectangle has none
        {4, 0, 0, 0, 0, 0, 0},       // nothing is tagged
        {5, 0, 0, 0, 1, 1, 0},
        {6, 0, 0, 0, 1, 1, 0},
        {7, 0, 0, 0, 1, 1, 1},
        {8, 0, 0, 0, 0, 0, 1},
    };
    ws_configure(16, 9, 0, 0, 2);
    for (const Case &c : cases) {
        ws_set_debug_rule(c.mode, c.lo, c.hi, c.clut);
        int got[3];
        const Words *packets[3] = {&textured_tri, &textured_rect, &flat};
        const uint32_t at[3] = {0x80001000u, 0x80002000u, 0x80003000u};
        for (int i = 0; i < 3; i++) {
            gpu_state.packet_source = at[i] & 0x1FFFFFFFu;
            for (size_t w = 0; w < packets[i]->size(); w++) gpu_state.packet[w] = (*packets[i])[w];
            gpu_state.packet_len = int(packets[i]->size());
            got[i] = ws_packet_tagged();
        }
        EXPECT_EQ(got[0], c.tri) << "mode " << c.mode;
        EXPECT_EQ(got[1], c.sprite) << "mode " << c.mode;
        EXPECT_EQ(got[2], c.plain) << "mode " << c.mode;
        ws_counters_latch();
        uint32_t matched = 0, tagged = 0;
        ws_debug_rule_counts(&matched, &tagged);
        EXPECT_EQ(matched, uint32_t(c.tri + c.sprite + c.plain)) << "mode " << c.mode;
        EXPECT_EQ(tagged, 0u);
    }
    // The frame's source range, and the rule switched off again: the
    // ordinary classification (untagged: 0) and no more counting.
    uint32_t lo = 0, hi = 0;
    ws_packet_source_range(&lo, &hi);
    EXPECT_EQ(lo, 0x1000u);
    EXPECT_EQ(hi, 0x3000u);
    ws_set_debug_rule(0, 0, 0, 0);
    EXPECT_EQ(ws_packet_tagged(), 0);
    ws_counters_latch();
    uint32_t matched = 1;
    ws_debug_rule_counts(&matched, nullptr);
    EXPECT_EQ(matched, 0u);
    frame++;
    ws_packet_source_range(&lo, &hi);
    EXPECT_GT(lo, hi) << "a new frame has seen no packet yet";
}

}  // namespace
