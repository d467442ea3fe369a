// The widescreen site hooks a native overlay library reaches through its
// host table (slots 40, 47, 48 and 49), called from a library's own code:
// with X-squash at 16:9 on a 320-pixel display each answers the widened
// decision, at 4:3 the plain one.
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"
#include "overlay/tests/loader_fixture.h"

namespace {

using namespace ovl_test;

class OverlayWsSlots : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        ws_reset_all();
        ws_install_services();
        gpu_gp1_write(0x06C60260u);
        gpu_gp1_write(0x08000001u);  // 320 x 240
        gpu_gp1_write(0x03000000u);
        ws_set_full_2d(1);
        lib = std::make_unique<TestLib>(QV_OVL_TESTLIB);
        ASSERT_NE(lib->handle, nullptr);
        lib->sym<void (*)(void *)>("overlay_init")(ovl_host_table_get());
    }
    void TearDown() override {
        lib.reset();
        ws_reset_all();
        core_services_reset_defaults();
        ExecTest::TearDown();
    }
    int32_t mask_if_wide(uint32_t v, uint32_t m) { return lib->sym<int32_t (*)(uint32_t, uint32_t)>("testlib_mask_if_wide")(v, m); }
    int32_t masked_reject(uint32_t pc, uint32_t insn, int32_t v, int32_t taken) {
        return lib->sym<int32_t (*)(uint32_t, uint32_t, int32_t, int32_t)>("testlib_masked_reject")(pc, insn, v, taken);
    }
    int32_t scale_ratio(int32_t v, int32_t h) { return lib->sym<int32_t (*)(int32_t, int32_t)>("testlib_scale_ratio")(v, h); }
    int32_t aspect_cone(uint32_t pc, int32_t computed, uint32_t object, int32_t x, int32_t z, int32_t y) {
        return lib->sym<int32_t (*)(uint32_t, int32_t, uint32_t, int32_t, int32_t, int32_t)>("testlib_aspect_cone")(
            pc, computed, object, x, z, y);
    }
    std::unique_ptr<TestLib> lib;
};

TEST_F(OverlayWsSlots, SiteHooksAnswerTheWidenedDecisionsInNativeCode) {
    // A masked-reject site: BNE t0, zero with reject mask 0x10.
    constexpr uint32_t kSite = 0x800E2000u, kBne = 0x15000004u;
    const uint32_t mask = 0x10;
    ws_set_masked_reject_sites(&kSite, &kBne, &mask, 1);
    // An aspect-cone site whose camera looks along +z.
    constexpr uint32_t kForward = 0x800E3000u, kCone = 0x800E2100u;
    mem_raw_write32(kForward, uint32_t(0x1000) << 16);  // x 0, z 4096
    mem_raw_write32(kForward + 4, 0u);                  // y 0
    const WsConeSite cone{kCone, 0, 900, 4, 5, 6, 7, true};
    ws_set_aspect_cone(&cone, 1, kForward, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);

    struct Step {
        int aspect_w, aspect_h;
        int mask_keeps, mask_rejects, reject_branch, scaled, cone_ahead, cone_other_pc;
    } steps[] = {
        // 16:9: extra width 53; 100 x (160 + 53) / 160 = 133; only the
        // masked bits reject; an object straight ahead is kept even where
        // the game culled it.
        {16, 9, 0, 1, 0, 133, 0, 1},
        // 4:3: every hook gives the plain answer.
        {4, 3, 1, 1, 1, 100, 1, 1},
    };
    for (const Step &s : steps) {
        ws_configure(s.aspect_w, s.aspect_h, 0, 0, 1);
        SCOPED_TRACE(s.aspect_w);
        EXPECT_EQ(mask_if_wide(0x02, 0x10), s.mask_keeps);
        EXPECT_EQ(mask_if_wide(0x12, 0x10), s.mask_rejects);
        EXPECT_EQ(mask_if_wide(0, 0x10), 0);
        EXPECT_EQ(masked_reject(kSite, kBne, 0x02, 1), s.reject_branch);
        EXPECT_EQ(masked_reject(kSite + 8, kBne, 0x02, 1), 1) << "no site there";
        EXPECT_EQ(scale_ratio(100, 160), s.scaled);
        EXPECT_EQ(scale_ratio(100, 0), 100) << "no half extent";
        EXPECT_EQ(aspect_cone(kCone, 1, 0x800E4000u, 0, 1000, 0), s.cone_ahead);
        EXPECT_EQ(aspect_cone(kCone + 4, 1, 0x800E4000u, 0, 1000, 0), s.cone_other_pc);
    }
}

}  // namespace
