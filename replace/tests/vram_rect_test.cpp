/*
 * Pins down how rectangles behave on a 1024 by 512 VRAM that wraps at both edges. The tests go
 * from wrapping one coordinate, to splitting an upload into pieces, to cutting a hole out of one
 * piece. Pieces carry src_x and src_y, so the position in the uploaded image must survive both
 * cuts.
 */
#include "replace/vram_rect.h"

#include <gtest/gtest.h>

// Negative input must wrap upwards: -1025 gives x 1023 and y 511, where a plain remainder would
// stay negative.
TEST(VramRect, WrapsIntoVram) {
    struct Case {
        int in, x, y;
    } cases[] = {{0, 0, 0}, {5, 5, 5}, {511, 511, 511}, {512, 512, 0}, {1023, 1023, 511},
                 {1024, 0, 0}, {1030, 6, 6}, {-1, 1023, 511}, {-1025, 1023, 511}, {-2048, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(hd_vram_wrap_x(c.in), c.x) << c.in;
        EXPECT_EQ(hd_vram_wrap_y(c.in), c.y) << c.in;
    }
}

TEST(VramRect, SplitsAtTheEdgesWithOffsets) {
    UploadPiece p[4];
    ASSERT_EQ(hd_vram_split(10, 20, 30, 40, p), 1);
    EXPECT_EQ(p[0].x, 10);
    EXPECT_EQ(p[0].w, 30);
    EXPECT_EQ(p[0].src_x, 0);

    // Over the right and bottom edges: four pieces, each with its offset.
    ASSERT_EQ(hd_vram_split(1020, 510, 10, 6, p), 4);
    // From x 1020 four columns fit and six wrap; from y 510 two rows fit and four wrap. The order
    // is part of the check.
    const UploadPiece want[4] = {{1020, 510, 4, 2, 0, 0}, {0, 510, 6, 2, 4, 0}, {1020, 0, 4, 4, 0, 2},
                                 {0, 0, 6, 4, 4, 2}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(p[i].x, want[i].x) << i;
        EXPECT_EQ(p[i].y, want[i].y) << i;
        EXPECT_EQ(p[i].w, want[i].w) << i;
        EXPECT_EQ(p[i].h, want[i].h) << i;
        EXPECT_EQ(p[i].src_x, want[i].src_x) << i;
        EXPECT_EQ(p[i].src_y, want[i].src_y) << i;
    }
    // A negative position wraps first.
    ASSERT_EQ(hd_vram_split(-2, 0, 4, 1, p), 2);
    EXPECT_EQ(p[0].x, 1022);
    EXPECT_EQ(p[1].x, 0);
    EXPECT_EQ(p[1].src_x, 2);
}

TEST(VramRect, RemainderKeepsEveryOtherTexelOnce) {
    const UploadPiece piece{100, 100, 20, 10, 3, 4};
    // The hole touches no side of the piece, so a strip remains on all four sides.
    const HdRect hole{105, 102, 5, 3};
    std::vector<UploadPiece> rest;
    hd_piece_remainder(piece, hole, rest);
    // Every texel of the piece lies in exactly one remaining part or the
    // hole, and keeps its place in the uploaded image.
    for (int y = piece.y; y < piece.y + piece.h; y++)
        for (int x = piece.x; x < piece.x + piece.w; x++) {
            const bool in_hole = hd_rect_intersects(HdRect{x, y, 1, 1}, hole);
            int found = 0;
            for (const UploadPiece &r : rest)
                if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) {
                    found++;
                    EXPECT_EQ(r.src_x + x - r.x, piece.src_x + x - piece.x);
                    EXPECT_EQ(r.src_y + y - r.y, piece.src_y + y - piece.y);
                }
            EXPECT_EQ(found, in_hole ? 0 : 1) << x << "," << y;
        }
    EXPECT_EQ(rest.size(), 4u);
    // Rectangles that only share an edge do not intersect.
    EXPECT_FALSE(hd_rect_intersects(HdRect{0, 0, 10, 10}, HdRect{10, 0, 5, 5}));
    EXPECT_TRUE(hd_rect_intersects(HdRect{0, 0, 10, 10}, HdRect{9, 9, 5, 5}));
}
