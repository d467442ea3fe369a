// A hashed pack following video memory: uploads tracked, cut by writes
// (with and without splitting), coalesced, taken again after copies, and
// the record limit when a write splits a record.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "replace/hashed_dump.h"
#include "replace/hashed_tracking.h"
#include "replace/hashed_walk.h"

namespace {

using TrackedRec = std::array<uint32_t, 5>;

// Drives one pack, new for each test, through uploads, writes and copies, then compares the upload
// records it holds afterwards. The test's own vram array stands for video memory: uploads and copy
// calls are handed the whole array, so its contents at the time of a call matter. A write is given
// only as a rectangle and leaves the array alone.
struct HashedTracking : ::testing::Test {
    HashedPack *pack = hdtex_pack_new();
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    ~HashedTracking() override { hdtex_hashed_destroy(pack); }

    bool upload(int x, int y, int w, int h) {
        return hdtex_hashed_track_upload(pack, x, y, w, h, vram.data(), vram.size());
    }
    // Copies the records in list order, so each comparison checks the order as well as the
    // rectangles. The fifth number is the split count.
    std::vector<TrackedRec> records() const {
        std::vector<TrackedRec> out;
        for (const HashedUploadRecord &r : pack->upload_records)
            out.push_back({r.x, r.y, r.w, r.h, uint32_t(r.split_count)});
        return out;
    }
};


TEST_F(HashedTracking, AWriteDropsTheUploadOrSplitsItUpToTheSplitLimit) {
    ASSERT_TRUE(upload(0, 0, 64, 64));
    hdtex_hashed_invalidate(pack, 32, 32, 1, 1);
    EXPECT_TRUE(records().empty()); // no splits by default

    pack->max_vram_write_splits = 1;
    ASSERT_TRUE(upload(0, 0, 64, 64));
    const uint64_t gen = pack->generation;
    hdtex_hashed_invalidate(pack, 32, 32, 1, 1);
    EXPECT_EQ(pack->generation, gen + 1);
    // The parts come in the order above, below, left, right. Cutting (32,32) out of 64 x 64 leaves
    // rows 0..31 and 33..63 at full width, then x 0..31 and x 33..63 of row 32.
    const std::vector<TrackedRec> four = {{0, 0, 64, 32, 1}, {0, 33, 64, 31, 1}, {0, 32, 32, 1, 1}, {33, 32, 31, 1, 1}};
    EXPECT_EQ(records(), four);
    // A part already split once is not split again.
    hdtex_hashed_invalidate(pack, 10, 10, 1, 1);
    // Point (10,10) lies only in the first part, whose count of 1 has reached the limit, so that
    // part goes whole and the other three stay.
    const std::vector<TrackedRec> three(four.begin() + 1, four.end());
    EXPECT_EQ(records(), three);
    // A write away from everything tracked changes nothing.
    const uint64_t quiet = pack->generation;
    hdtex_hashed_invalidate(pack, 500, 300, 4, 4);
    EXPECT_EQ(pack->generation, quiet);
    EXPECT_EQ(records(), three);
}

TEST_F(HashedTracking, WritesWrapAtTheRightEdgeAndAnOversizedOneResetsAll) {
    ASSERT_TRUE(upload(0, 0, 4, 4));
    ASSERT_TRUE(upload(100, 0, 4, 4));
    hdtex_hashed_invalidate(pack, 1020, 0, 8, 1); // also covers x 0..3
    EXPECT_EQ(records(), (std::vector<TrackedRec>{{100, 0, 4, 4, 0}}));
    // 2000 is wider than a 1024-word row; the snapshots and their byte count have to go along with
    // the records.
    hdtex_hashed_invalidate(pack, 0, 0, 2000, 1);
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(pack->snapshots.empty());
    EXPECT_EQ(pack->snapshot_bytes, 0u);
}

TEST_F(HashedTracking, StackedUploadsCoalesceUntilADrawUsesTheFirst) {
    pack->max_vram_write_coalesce_height = 16;
    ASSERT_TRUE(upload(0, 0, 64, 16));
    ASSERT_TRUE(upload(0, 16, 64, 16));
    EXPECT_EQ(records(), (std::vector<TrackedRec>{{0, 0, 64, 32, 0}}));
    EXPECT_EQ(pack->snapshots.size(), 1u);

    hdtex_hashed_reset_tracking(pack);
    ASSERT_TRUE(upload(0, 0, 64, 16));
    pack->upload_records.back().source->used = true; // a draw sampled it
    ASSERT_TRUE(upload(0, 16, 64, 16));
    EXPECT_EQ(records(), (std::vector<TrackedRec>{{0, 0, 64, 16, 0}, {0, 16, 64, 16, 0}}));
}

TEST_F(HashedTracking, ACopyInsideAnUploadIsTakenAgainOnlyWithConvertCopiesToWrites) {
    // Distinct words make the later copy visible: words 8..11 change from 9..12 to 1..4. In
    // all-zero memory the hash would stay the same.
    for (size_t i = 0; i < 64; i++)
        vram[i] = uint16_t(i + 1);
    ASSERT_TRUE(upload(0, 0, 64, 1));
    const uint64_t before = pack->upload_records.at(0).source->hash;
    // Without the option the copy only cuts its destination away.
    ASSERT_TRUE(hdtex_hashed_note_copy(pack, 0, 0, 8, 0, 4, 1, vram.data(), vram.size()));
    // Splits are still 0 here, so cutting x 8..11 removes the whole 64-word record.
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(hdtex_hashed_flush_copy(pack, vram.data(), vram.size()));
    EXPECT_TRUE(records().empty());

    pack->convert_copies_to_writes = true;
    ASSERT_TRUE(upload(0, 0, 64, 1));
    ASSERT_TRUE(hdtex_hashed_note_copy(pack, 0, 0, 8, 0, 4, 1, vram.data(), vram.size()));
    // The words move between the note and the flush, because the flush hashes what memory holds by
    // then.
    for (size_t i = 0; i < 4; i++)
        vram[8 + i] = vram[i];
    ASSERT_TRUE(hdtex_hashed_flush_copy(pack, vram.data(), vram.size()));
    ASSERT_EQ(records(), (std::vector<TrackedRec>{{0, 0, 64, 1, 0}}));
    const HashedSource &again = *pack->upload_records.at(0).source;
    EXPECT_NE(again.hash, before);
    EXPECT_EQ(again.hash, hdtex_hash_words(vram.data(), 64));
}

TEST_F(HashedTracking, TheSurvivingPartsOfASplitRecordAreKeptAllOrNone) {
    pack->max_vram_write_splits = 1;
    // 8188 one-word uploads, then a 4 x 4 one: its four parts fit exactly.
    for (int i = 0; i < 8188; i++)
        ASSERT_TRUE(upload(i % 1024, i / 1024, 1, 1)) << i;
    ASSERT_TRUE(upload(0, 100, 4, 4));
    // The write takes one record out of 8189 and puts four in: 8188 + 4 = 8192. The parts land at
    // the end of the list.
    hdtex_hashed_invalidate(pack, 1, 101, 2, 2);
    ASSERT_EQ(pack->upload_records.size(), 8192u);
    const std::vector<TrackedRec> now = records();
    const std::vector<TrackedRec> all(now.end() - 4, now.end());
    EXPECT_EQ(all, (std::vector<TrackedRec>{{0, 100, 4, 1, 1}, {0, 103, 4, 1, 1}, {0, 101, 1, 2, 1}, {3, 101, 1, 2, 1}}));
}

} // namespace
