// The GTE scene program (a textured, lit cube through RTPT, NCLIP, AVSZ3
// and NCDS) booted by the project's BIOS, drawn by the software rasteriser
// and compared with gte_scene_expected.png beside the program. After a
// deliberate change to the scene, rewrite the picture with
//   QV_UPDATE_GOLDEN=1 ctest -R GteScene
// and look at it before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "content/runtime/result.h"
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

namespace {

TEST(GteScene, CubeMatchesTheCommittedPicture) {
    const std::string bios = guest_boot_binary_dir() + "/bin/bios/quorvanix.bin";
    const std::string disc = guest_boot_binary_dir() + "/content/tests/gte_scene.cue";
    if (!std::ifstream(bios).good() || !std::ifstream(disc).good()) GTEST_SKIP() << "guest content not built";
    GuestBootRun run = guest_boot_run(bios, disc, 33868800ull * 20);
    ASSERT_EQ(run.block.magic, QV_RESULT_MAGIC) << "the program never started";
    ASSERT_EQ(run.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(run.block.failures, 0u) << "first failing check " << run.block.first_failure << ": observed 0x"
                                      << std::hex << run.block.failed_observed << ", expected 0x"
                                      << run.block.failed_expected;
    const TestPicture pic = test_picture_displayed();
    ASSERT_EQ(pic.width, 320);
    ASSERT_EQ(pic.height, 240);

    // The corners show the background fill: 0x08, 0x18, 0x30 is 1, 3, 6 in
    // five bits, widened to 0x08, 0x18, 0x31. The centre is inside the cube.
    const uint32_t background = pic.at(0, 0);
    EXPECT_EQ(background, pic.at(319, 239));
    EXPECT_EQ(background, 0x081831u) << std::hex << background;
    EXPECT_NE(pic.at(160, 120), background);
    // Textured and lit: three faces, each showing at least two of the
    // texture's three colours in its own light; the cube covers a good part
    // of the screen without filling it.
    std::set<uint32_t> colours;
    size_t covered = 0;
    for (int y = 0; y < pic.height; y++)
        for (int x = 0; x < pic.width; x++) {
            colours.insert(pic.at(x, y));
            covered += pic.at(x, y) != background;
        }
    EXPECT_GE(colours.size(), 7u);
    EXPECT_GT(covered, size_t(320 * 240 / 10));
    EXPECT_LT(covered, size_t(320 * 240 / 2));

    const std::string golden = test_source_dir() + "/content/tests/gte_scene_expected.png";
    const std::string why = test_picture_check(pic, golden, test_output_path("gte_scene_actual.png"));
    EXPECT_EQ(why, "");
    if (test_picture_update_golden()) GTEST_SKIP() << "wrote " << golden;
}

}  // namespace
