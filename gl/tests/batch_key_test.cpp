// The textured-batch key: the blend key a primitive joins and whether it is
// drawn by itself, for every mask-check setting, mode and sharing leave.
#include <gtest/gtest.h>

#include "gl/gl_batch_key.h"

namespace {

struct Case {
    int mode, check_mask, allow_sharing;
    int key;
    bool draw_alone;
};

TEST(TexturedBatchKey, FollowsTheMaskCheckModeAndSharingRule) {
    const Case cases[] = {
        // Mask check off: one shared state for all but subtraction.
        {-1, 0, 0, 4, false},
        {-7, 0, 0, 4, false},
        {0, 0, 0, 4, false},
        {1, 0, 1, 4, false},
        {3, 0, 0, 4, false},
        {3, 0, 1, 4, false},
        {2, 0, 0, 2, true},
        {2, 0, 1, 2, false},
        // Mask check on: opaque batches apart, each mode its own state.
        {-1, 1, 0, -1, false},
        {-9, 1, 1, -1, false},
        {0, 1, 0, 0, true},
        {1, 1, 0, 1, true},
        {2, 1, 0, 2, true},
        {3, 1, 0, 3, true},
        {3, 1, 1, 3, false},
        // Any non-zero flag counts as set.
        {0, 5, 0, 0, true},
        {1, -1, 7, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " check_mask " + std::to_string(c.check_mask) +
                     " allow_sharing " + std::to_string(c.allow_sharing));
        const TexturedBatchKey k = gl_textured_batch_key(c.mode, c.check_mask, c.allow_sharing);
        EXPECT_EQ(k.key, c.key);
        EXPECT_EQ(k.draw_alone, c.draw_alone);
        // The layers answer alike.
        const TexturedBatchKey f = gl_textured_batch_key_fast(c.mode, c.check_mask, c.allow_sharing);
        EXPECT_EQ(f.key, k.key);
        EXPECT_EQ(f.draw_alone, k.draw_alone);
    }
}

TEST(TexturedBatchKey, ThePolicyIsNamed) { EXPECT_STREQ(gl_textured_batching_name(), "HLE"); }

} // namespace
