// The heavy-scene benchmark program (content/bench/heavy_scene.c) in its
// short run of 40 frames, booted by the project's BIOS through its
// generated code and interpreted: every check passes, every frame draws at
// least 1500 polygons, the disc stream arrives, the generated run runs
// generated code, and both end on the committed picture of the last frame.
// After a deliberate change to the scene, rewrite the picture with
//   QV_UPDATE_GOLDEN=1 ctest -R HeavyScene
// and look at it before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "content/runtime/result.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

extern const GuestModuleLayout guest_heavy_scene_layout;

namespace {

void install_generated() {
    guest_bios_install(guest_builtin_bios());
    guest_module_install(guest_heavy_scene_layout);
}

class HeavyScene : public ::testing::TestWithParam<bool> {};

TEST_P(HeavyScene, ShortRunDrawsStreamsAndShowsTheCommittedPicture) {
    const bool generated = GetParam();
    const std::string bios = guest_boot_binary_dir() + "/bin/bios/quorvanix.bin";
    const std::string disc = guest_boot_disc("heavy_scene");
    if (!std::ifstream(bios).good() || disc.empty()) GTEST_SKIP() << "guest content not built";
    const GuestBootRun run = guest_boot_run(bios, disc, 33868800ull * 10, generated ? install_generated : nullptr);
    const TestPicture pic = test_picture_displayed();
    guest_module_uninstall();
    guest_bios_uninstall();
    ASSERT_EQ(run.block.magic, QV_RESULT_MAGIC) << "the program never started";
    ASSERT_EQ(run.block.state, QV_RESULT_STATE_DONE) << "the program did not finish";
    EXPECT_EQ(run.block.failures, 0u) << "first failing check " << run.block.first_failure << ": observed 0x"
                                      << std::hex << run.block.failed_observed << ", expected 0x"
                                      << run.block.failed_expected;
    EXPECT_EQ(run.block.tests, 5u);
    EXPECT_EQ(run.block.reserved[0], 40u) << "frames";
    EXPECT_GE(run.block.reserved[1], 1500u) << "the fewest polygons of a frame";
    EXPECT_GE(run.block.reserved[2], 40u) << "sectors streamed";
    if (generated) {
        EXPECT_GT(run.static_hits, 1000u) << "the generated code did not run";
    }

    // The landscape fills the middle of the screen in many lit shades; the
    // sky shows at the top corners.
    ASSERT_EQ(pic.width, 320);
    ASSERT_EQ(pic.height, 240);
    const uint32_t sky = pic.at(0, 0);
    EXPECT_EQ(sky, pic.at(319, 0));
    std::set<uint32_t> shades;
    for (int y = 60; y < 180; y++)
        for (int x = 60; x < 260; x++) shades.insert(pic.at(x, y));
    EXPECT_EQ(shades.count(sky), 0u) << "the middle of the screen shows sky";
    EXPECT_GE(shades.size(), 64u);
    const std::string golden = test_source_dir() + "/content/bench/heavy_scene_expected.png";
    const std::string actual =
        test_output_path(generated ? "heavy_scene_generated_actual.png" : "heavy_scene_interp_actual.png");
    EXPECT_EQ(test_picture_check(pic, golden, actual), "");
    if (test_picture_update_golden()) GTEST_SKIP() << "wrote " << golden;
}

INSTANTIATE_TEST_SUITE_P(Runs, HeavyScene, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Generated" : "Interpreted"; });

}  // namespace
