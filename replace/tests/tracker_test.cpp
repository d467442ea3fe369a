// The numeric-name upload tracker: cuts and wraps, the blob's rules, the
// upload trace, and the draw lookup over tracked uploads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "replace/hdtex_draw_key.h"
#include "replace/numeric_pack.h"

namespace {

// The pack is filled by hand, without a folder on disk. All words are equal, so uploads of one
// size share a checksum, and these tests tell uploads apart by place and serial.
struct Tracker : ::testing::Test {
    NumericPack pack;
    std::vector<uint16_t> words = std::vector<uint16_t>(1024 * 512, 0x1234);

    // A failed ASSERT here leaves only this helper, not the test that called it; a test then goes
    // on with the upload missing.
    void record(int x, int y, int w, int h) {
        uint32_t crc = 0;
        ASSERT_EQ(hdtex_tracker_record_upload(&pack, x, y, w, h, words.data(), words.size(), &crc), 1);
    }
    const std::vector<UploadPiece> &pieces(size_t i) { return pack.tracker.uploads.at(i).pieces; }
};

// Compares place, size and source offset in that order. The list must hold six numbers, as it is
// read by index without a check of its length.
bool same(const UploadPiece &p, std::initializer_list<int> v) {
    const int *q = v.begin();
    return p.x == q[0] && p.y == q[1] && p.w == q[2] && p.h == q[3] && p.src_x == q[4] && p.src_y == q[5];
}

TEST_F(Tracker, ASecondUploadAtOnePlaceReplacesTheFirst) {
    record(0, 0, 64, 64);
    record(0, 0, 64, 64);
    ASSERT_EQ(pack.tracker.uploads.size(), 1u);
    // Serial 2 shows that the newer upload took the place of the older one; ignoring the repeat
    // would also leave one upload, but with serial 1.
    EXPECT_EQ(pack.tracker.uploads[0].serial, 2u);
}

TEST_F(Tracker, UploadsWrapAtTheVramEdges) {
    record(1000, 8, 48, 8);
    // From column 1000 there is room for 24 of the 48 words; the other 24 continue at column 0 of
    // the same rows. The second piece's source offset is 24, so its texels can still be found in
    // the uploaded image.
    ASSERT_EQ(pieces(0).size(), 2u);
    EXPECT_TRUE(same(pieces(0)[0], {1000, 8, 24, 8, 0, 0}));
    EXPECT_TRUE(same(pieces(0)[1], {0, 8, 24, 8, 24, 0}));
    // The bounds are one box around all pieces. With a piece at each edge it spans the full row,
    // although just 48 columns are covered.
    EXPECT_EQ(pack.tracker.uploads[0].bounds.w, 1024);
    // Registered in every column of its rows.
    EXPECT_EQ(pack.tracker.uploads[0].cells.size(), 32u);
}

TEST_F(Tracker, AWriteCutsAnUploadIntoItsRemainders) {
    record(0, 0, 64, 64);
    hdtex_tracker_invalidate(&pack, 32, 32, 1, 1);
    // A hole of one word leaves the full-width rows above and below, then the rests to its left
    // and right in row 32. The areas add up to 2048 + 1984 + 32 + 31 = 4095, one less than the
    // upload.
    ASSERT_EQ(pieces(0).size(), 4u);
    EXPECT_TRUE(same(pieces(0)[0], {0, 0, 64, 32, 0, 0}));
    EXPECT_TRUE(same(pieces(0)[1], {0, 33, 64, 31, 0, 33}));
    EXPECT_TRUE(same(pieces(0)[2], {0, 32, 32, 1, 0, 32}));
    EXPECT_TRUE(same(pieces(0)[3], {33, 32, 31, 1, 33, 32}));
    // A write near it in the same cell but outside it changes nothing.
    record(100, 100, 8, 8);
    // The upload ends before column 108 and the write starts at 110. Sharing a cell only makes an
    // upload a candidate; the cut goes by the exact rectangles.
    hdtex_tracker_invalidate(&pack, 110, 100, 4, 4);
    EXPECT_EQ(pieces(1).size(), 1u);
    hdtex_tracker_invalidate(&pack, 0, 0, 1024, 512);
    EXPECT_TRUE(pack.tracker.uploads.empty());
    // After a reset the serials go on.
    record(0, 0, 4, 4);
    hdtex_tracker_reset(&pack);
    record(0, 0, 4, 4);
    // This is the fourth upload recorded in the test, and the reset in between does not restart
    // the count.
    EXPECT_EQ(pack.tracker.uploads[0].serial, 4u);
}

TEST_F(Tracker, BadRectanglesAreRefused) {
    // Each pair breaks one limit: a width of 0, a width over 1024, a height over 512.
    for (auto [w, h] : {std::pair{0, 1}, {1025, 1}, {1, 513}}) {
        uint32_t crc = 9;
        EXPECT_EQ(hdtex_tracker_record_upload(&pack, 0, 0, w, h, words.data(), words.size(), &crc), 0);
        // The checksum starts as 9, so a 0 here was written by the refusing call.
        EXPECT_EQ(crc, 0u);
    }
    uint32_t crc = 9;
    // A 4 x 4 upload needs 16 words and 15 are given, so it must be refused before the words are
    // read.
    EXPECT_EQ(hdtex_tracker_record_upload(&pack, 0, 0, 4, 4, words.data(), 15, &crc), 0);
    EXPECT_TRUE(pack.tracker.uploads.empty());
}

TEST_F(Tracker, TheBlobSavesAndRestoresExactly) {
    uint8_t *blob = nullptr;
    size_t size = 0;
    // Without a pack the save still succeeds and gives the 24-byte header of an empty tracker.
    ASSERT_EQ(hdtex_tracker_save(nullptr, &blob, &size), 1);
    EXPECT_EQ(size, 24u);
    // After the tag come the version 1 in four bytes and the next serial 1 in eight, low byte
    // first.
    EXPECT_EQ(std::memcmp(blob, "HDT1\1\0\0\0\1\0\0\0\0\0\0\0", 16), 0);
    std::free(blob);
    record(10, 10, 64, 64);
    hdtex_tracker_invalidate(&pack, 20, 20, 2, 2);
    record(1000, 500, 48, 20);
    ASSERT_EQ(hdtex_tracker_save(&pack, &blob, &size), 1);
    // Each upload takes 20 bytes and each piece 12. The first upload has four pieces around its
    // hole; the second crosses both the right and the bottom edge and is cut into four. That is 24
    // + 40 + 96 = 160 bytes.
    EXPECT_EQ(size, 24u + 2 * 20 + 12 * (4 + 4));
    NumericPack other;
    ASSERT_EQ(hdtex_tracker_restore(&other, blob, size), 1);
    EXPECT_EQ(other.tracker.next_serial, 3u);
    ASSERT_EQ(other.tracker.uploads.size(), 2u);
    EXPECT_EQ(other.tracker.uploads[1].pieces.size(), 4u);
    // The index by serial is not part of the byte count above, so the restore has to build it
    // anew.
    EXPECT_EQ(other.tracker.by_serial.size(), 2u);
    // Damaged forms are refused and leave the tracker as it was.
    auto refused = [&](std::vector<uint8_t> b, const char *what) {
        EXPECT_EQ(hdtex_tracker_blob_valid(b.data(), b.size()), 0) << what;
        EXPECT_EQ(hdtex_tracker_restore(&other, b.data(), b.size()), 0) << what;
        EXPECT_EQ(other.tracker.uploads.size(), 2u) << what;
    };
    std::vector<uint8_t> good(blob, blob + size);
    std::free(blob);
    auto b = good;
    b.push_back(0);
    refused(b, "trailing byte");
    b = good;
    b[4] = 2;
    refused(b, "version 2");
    b = good;
    b[20] = 1;
    refused(b, "reserved word");
    b = good;
    b[24] = 3; // first serial equal to the next serial
    refused(b, "serial not below next");
    b = good;
    // The offset of the second upload's serial: the header, the first upload's fixed part and its
    // four pieces, 92 in all.
    const size_t second = 24 + 20 + 12 * 4;
    b[second] = 1; // both uploads serial 1
    refused(b, "duplicate serial");
    b = good;
    // The second piece of the first upload becomes a copy of its first, so the count and length
    // stay right and the overlap itself must be noticed.
    std::memcpy(&b[24 + 20 + 12], &b[24 + 20], 12); // two equal pieces overlap
    refused(b, "overlapping pieces");
    refused(std::vector<uint8_t>(good.begin(), good.begin() + 23), "short");
}

// An "HDT1" blob of one 1024x512 upload made of the given pieces.
std::vector<uint8_t> one_upload_blob(const std::vector<UploadPiece> &pieces) {
    std::vector<uint8_t> b;
    // Writes a number low byte first in the given width: 512 in two bytes becomes 0, 2.
    auto put = [&b](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) b.push_back(uint8_t(v >> (8 * i)));
    };
    b.insert(b.end(), {'H', 'D', 'T', '1'});
    put(1, 4);
    // The next serial must be above the upload's serial 1, or the blob would be refused whatever
    // its pieces are.
    put(2, 8);  // next serial
    put(1, 4);  // one upload
    put(0, 4);
    put(1, 8);  // its serial
    // An arbitrary checksum. Validation has no texels to compare it with, so blobs carrying it are
    // accepted below.
    put(0x12345678, 4);
    put(1024, 2);
    put(512, 2);
    put(pieces.size(), 4);
    // Six fields of two bytes give the 12 bytes of a piece.
    for (const UploadPiece &p : pieces)
        for (int32_t v : {p.x, p.y, p.w, p.h, p.src_x, p.src_y}) put(uint32_t(v), 2);
    return b;
}

// Overlaps are found whatever the shapes' arrangement; pieces that only
// touch are allowed.
TEST_F(Tracker, PieceOverlapsAreFoundAndTouchingPiecesAllowed) {
    // The source offset equals the place, which fits an upload covering all of VRAM, so a refusal
    // below is due to the overlap alone.
    auto piece = [](int x, int y, int w, int h) { return UploadPiece{x, y, w, h, x, y}; };
    // The arrangements are chosen against shortcuts. In the cross no corner of one piece lies in
    // the other, so testing corners would miss it. In the tall case the last piece covers columns
    // 3 and 4 of row 11 and hits both the stack and the tall piece, after four that merely touch.
    const struct {
        const char *what;
        std::vector<UploadPiece> pieces;
        bool valid;
    } cases[] = {
        {"side by side", {piece(0, 0, 10, 10), piece(10, 0, 10, 10)}, true},
        {"one above the other", {piece(0, 10, 10, 10), piece(0, 0, 10, 10)}, true},
        {"corners touching", {piece(0, 0, 10, 10), piece(10, 10, 10, 10)}, true},
        {"a corner over a corner", {piece(0, 0, 10, 10), piece(9, 9, 10, 10)}, false},
        {"one inside the other", {piece(0, 0, 100, 100), piece(40, 40, 2, 2)}, false},
        {"a cross", {piece(50, 0, 2, 100), piece(0, 50, 100, 2)}, false},
        {"same top, overlapping columns", {piece(0, 0, 10, 1), piece(5, 0, 10, 3)}, false},
        {"a tall one beside a stack, then over it",
         {piece(0, 0, 4, 4), piece(0, 4, 4, 4), piece(0, 8, 4, 4), piece(4, 0, 4, 12), piece(3, 11, 2, 1)},
         false},
        {"a stack beside a tall one", {piece(0, 0, 4, 4), piece(0, 4, 4, 4), piece(4, 0, 4, 12)}, true},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> b = one_upload_blob(c.pieces);
        EXPECT_EQ(hdtex_tracker_blob_valid(b.data(), b.size()), c.valid ? 1 : 0) << c.what;
    }
}

// A side file as large as the format allows: 262,144 pieces of one upload
// tiling VRAM in a scrambled order restore whole, and the same file with one
// piece moved a pixel onto its neighbour is refused with nothing changed.
TEST_F(Tracker, TheLargestBlobIsCheckedAndRestored) {
    std::vector<UploadPiece> pieces;
    // Two-word pieces give 512 to a row, and 512 rows make 262,144.
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x += 2) pieces.push_back({x, y, 2, 1, x, y});
    ASSERT_EQ(pieces.size(), 262144u);
    // A fixed shuffle, so the order in the file tells the check nothing.
    uint32_t seed = 12345;
    // Each position from the end down is swapped with one at or before it, so the list stays a
    // permutation and the pieces still tile VRAM without gaps.
    for (size_t i = pieces.size() - 1; i > 0; i--) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder is taken.
        std::swap(pieces[i], pieces[(seed >> 8) % (i + 1)]);
    }
    const std::vector<uint8_t> good = one_upload_blob(pieces);
    NumericPack other;
    ASSERT_EQ(hdtex_tracker_restore(&other, good.data(), good.size()), 1);
    ASSERT_EQ(other.tracker.uploads.size(), 1u);
    EXPECT_EQ(other.tracker.uploads[0].pieces.size(), 262144u);
    EXPECT_EQ(other.tracker.uploads[0].bounds.w, 1024);
    EXPECT_EQ(other.tracker.uploads[0].bounds.h, 512);

    std::vector<UploadPiece> moved = pieces;
    UploadPiece &last = moved.back();
    // A piece at x 10 moves to 9 and covers the second word of its neighbour at 8. One at x 0
    // moves to 1 and meets the piece at 2. Either way it stays inside VRAM, so the overlap is its
    // fault, not its range.
    last.x = last.x == 0 ? 1 : last.x - 1;  // onto the piece beside it
    last.src_x = last.x;
    const std::vector<uint8_t> bad = one_upload_blob(moved);
    // Gives the tracker something to lose, so that an unchanged state can be told from an emptied
    // one.
    record(0, 0, 8, 8);
    EXPECT_EQ(hdtex_tracker_restore(&pack, bad.data(), bad.size()), 0);
    EXPECT_EQ(pack.tracker.uploads.size(), 1u) << "a refused blob changes nothing";
    EXPECT_EQ(pack.tracker.uploads[0].pieces.size(), 1u);
}

TEST_F(Tracker, SavingMoreThan8192UploadsFails) {
    // One upload more than the limit, put into the list directly. Places run along the rows, so
    // the last, number 8192, is at (0, 8) and no two overlap.
    for (int i = 0; i < 8193; i++) {
        TrackedUpload u;
        u.serial = uint64_t(i + 1);
        u.width = u.height = 1;
        u.pieces.push_back({i % 1024, i / 1024, 1, 1, 0, 0});
        pack.tracker.uploads.push_back(u);
    }
    // Above all serials in use, so the number of uploads is left as the cause of the failure.
    pack.tracker.next_serial = 9000;
    // A non-null start value that is never read through; it shows that the failing save clears
    // both outputs.
    uint8_t *blob = reinterpret_cast<uint8_t *>(1);
    size_t size = 5;
    EXPECT_EQ(hdtex_tracker_save(&pack, &blob, &size), 0);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(Tracker, TheTraceListsUploadsAtAPointNewestFirst) {
    record(0, 0, 8, 8);
    record(4, 0, 8, 8);
    char text[512];
    EXPECT_EQ(hdtex_uploads_json(&pack, 5, 1, text, sizeof text), 1);
    // The second upload took columns 4 to 7 from the first, so the point (5, 1) belongs to serial
    // 2 alone.
    EXPECT_NE(std::strstr(text, "\"serial\":2"), nullptr);
    EXPECT_EQ(hdtex_uploads_json(&pack, 1, 1, text, sizeof text), 1);
    // The first upload is now four columns wide, and the trace gives what is left of it rather
    // than its original 8 x 8.
    EXPECT_NE(std::strstr(text, "\"rect\":[0,0,4,8]"), nullptr);
    EXPECT_EQ(hdtex_uploads_json(&pack, 100, 100, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    // A text that does not fit in 20 bytes is reported as 0, the same result as for a point
    // without uploads.
    EXPECT_EQ(hdtex_uploads_json(&pack, 5, 1, text, 20), 0);
}

// Draw lookup: the covering upload and its entry.
struct Lookup : Tracker {
    // The entry is filed under both checksums, as a scanned one would be. No file stands behind
    // the path: the lookup decides from the entries and does not need the image.
    void add_entry(uint32_t data, uint32_t clut, bool ambiguous = false) {
        NumericPackEntry e;
        e.data_crc = data;
        e.clut_crc = clut;
        e.path = "x.png";
        e.ambiguous = ambiguous;
        pack.entries[hdtex_numeric_key(data, clut)] = e;
    }
    // Bounds are inclusive texels within the page, while page_x is in VRAM words. The palette sits
    // at row 500, below the uploads of these tests, and the key points at the fixture's words
    // rather than copying them.
    HdTexDrawKey key(int mode, int page_x, int u0, int v0, int u1, int v1) {
        HdTexDrawKey k;
        k.mode = uint8_t(mode);
        k.page_x = uint16_t(page_x);
        k.u_min = uint8_t(u0);
        k.v_min = uint8_t(v0);
        k.u_max = uint8_t(u1);
        k.v_max = uint8_t(v1);
        k.clut_x = 0;
        k.clut_y = 500;
        k.vram = words.data();
        k.vram_words = words.size();
        return k;
    }
};

TEST_F(Lookup, ACoveringUploadWithAnEntryMatches) {
    // Varied words make the palettes at columns 0 and 16 differ; with the fixture's constant fill
    // they would have the same checksum.
    for (size_t i = 0; i < words.size(); i++)
        words[i] = uint16_t(i * 7);
    record(64, 0, 32, 64);
    // The first 32 x 64 words are the upload's data, packed without the VRAM stride. The place
    // (64, 0) says where they go, not where they are read from.
    const uint32_t data = hdtex_vram_crc32(words.data(), 32 * 64);
    std::vector<uint16_t> pal(words.begin() + 500 * 1024, words.begin() + 500 * 1024 + 16);
    const uint32_t clut = hdtex_vram_crc32(pal.data(), 16);
    add_entry(data, clut);
    NumericMatch m;
    HdTexDrawKey k = key(0, 64, 8, 4, 40, 20);
    ASSERT_EQ(hdtex_tracker_lookup_draw(&pack, &k, &m), 1);
    EXPECT_EQ(m.data_crc, data);
    EXPECT_EQ(m.width, 32);
    // Four texels share a word in 4-bit mode, so u 8 is word 2 of the upload; rows are not scaled,
    // so v 4 stays 4.
    EXPECT_EQ(m.src_x, 2);
    EXPECT_EQ(m.src_y, 4);
    // Another palette: the "index" image of the upload, or nothing.
    k.clut_x = 16;
    EXPECT_EQ(hdtex_tracker_lookup_draw(&pack, &k, &m), 0);
    add_entry(data, HDTEX_ANY_PALETTE);
    ASSERT_EQ(hdtex_tracker_lookup_draw(&pack, &k, &m), 1);
    EXPECT_EQ(m.clut_crc, HDTEX_ANY_PALETTE);
    // A 15-bit draw never tries the index key.
    HdTexDrawKey c16 = key(2, 64, 0, 0, 10, 10);
    EXPECT_EQ(hdtex_tracker_lookup_draw(&pack, &c16, &m), 0);
    // Half overwritten: no longer covered.
    hdtex_tracker_invalidate(&pack, 70, 10, 1, 1);
    // The written word is column 6, row 10 of the upload, which holds texels 24 to 27 and so lies
    // inside the drawn area 8 to 40 by 4 to 20.
    EXPECT_EQ(hdtex_tracker_lookup_draw(&pack, &k, &m), 0);
}

TEST_F(Lookup, AmbiguousEntriesAndBadKeysAreSaid) {
    record(0, 0, 64, 64);
    add_entry(hdtex_vram_crc32(words.data(), 64 * 64), 0, true);
    HdTexDrawKey k = key(2, 0, 0, 0, 10, 10);
    // An ambiguous entry gives 2, apart from 1 for a match and 0 for none. The match pointer may
    // be null when the result alone is wanted.
    EXPECT_EQ(hdtex_tracker_lookup_draw(&pack, &k, nullptr), 2);
    // One word less than a full VRAM of 524,288 makes the key invalid, which is -1 rather than a
    // miss.
    k.vram_words = 524287;
    EXPECT_EQ(hdtex_tracker_lookup_draw(&pack, &k, nullptr), -1);
    k = key(3, 0, 0, 0, 1, 1);
    EXPECT_EQ(hdtex_tracker_lookup_draw(&pack, &k, nullptr), -1);
}

TEST_F(Lookup, AnEightBitAreaPastColumn1023NeedsBothParts) {
    record(960, 0, 64, 32);
    record(0, 0, 64, 32);
    add_entry(hdtex_vram_crc32(words.data(), 64 * 32), 0);
    HdTexDrawKey k = key(1, 960, 0, 0, 255, 10);
    // At two texels a word, u 0 to 255 is 128 words: columns 960 to 1023, then 0 to 63. Each
    // upload covers one half, and the lookup does not join them into a match.
    EXPECT_EQ(hdtex_tracker_lookup_draw(&pack, &k, nullptr), 0);
}

TEST(DrawKey, TheTextureWindowFoldsTheBounds) {
    std::vector<uint16_t> vram(524288);
    const int b[4] = {0, 0, 255, 255};
    HdTexDrawKey k;
    // Mask 31 in x with offset 3: every u lands in the cell 24..31.
    ASSERT_TRUE(hdtex_make_draw_key(vram.data(), 0x100 | 5, 0, 0, b, 31 | 3 << 10, &k));
    // The mask counts in steps of 8 texels, so 31 clears all but the low three bits of u, and the
    // offset adds 3 x 8 = 24. However wide the draw, u stays within 24 to 31.
    EXPECT_EQ(k.u_min, 24);
    EXPECT_EQ(k.u_max, 31);
    // Page 5 starts at 5 x 64 = 320, and the bits from 7 up hold the depth 2.
    EXPECT_EQ(k.page_x, 320);
    EXPECT_EQ(k.mode, 2);
    // Depth bits of 3 are refused here, as mode 3 is by the tracker's lookup.
    EXPECT_FALSE(hdtex_make_draw_key(vram.data(), 0x180, 0, 0, b, 0, &k));
    // Texture coordinates end at 255; 256 would not fit the key's 8-bit bounds and would wrap to
    // 0.
    const int over[4] = {0, 0, 256, 10};
    EXPECT_FALSE(hdtex_make_draw_key(vram.data(), 0, 0, 0, over, 0, &k));
}

TEST(DrawKey, ThePaletteIsReadFromItsRowWrappingAtTheRightEdge) {
    std::vector<uint16_t> vram(524288);
    // Neighbouring words differ, so a palette read from a wrong column or row shows up.
    for (size_t i = 0; i < vram.size(); i++)
        vram[i] = uint16_t(i * 7 + 1);
    HdTexDrawKey k;
    k.vram = vram.data();
    k.vram_words = vram.size();
    k.clut_x = 1016;
    k.clut_y = 300;
    // Room for the largest palette, the 256 colours of 8-bit mode.
    uint16_t pal[256] = {};
    k.mode = 0;
    ASSERT_EQ(hdtex_draw_key_palette(k, pal), 16);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(pal[i], vram[300 * 1024 + (1016 + i) % 1024]) << i;
    k.mode = 1;
    ASSERT_EQ(hdtex_draw_key_palette(k, pal), 256);
    // Eight entries fit between column 1016 and the edge, so entry 8 is column 0 of the same row,
    // not of the next. Entry 255 is then 1016 + 255 - 1024 = column 247.
    EXPECT_EQ(pal[8], vram[300 * 1024]);
    EXPECT_EQ(pal[255], vram[300 * 1024 + 247]);
    k.mode = 2;
    // A 15-bit texture has no palette, so the count is 0.
    EXPECT_EQ(hdtex_draw_key_palette(k, pal), 0);
}

} // namespace
