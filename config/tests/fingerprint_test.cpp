#include "config/fingerprint.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The stream of an all-empty record, built by hand: 29 tags, each list
// section with a count of 0, and the fixed scalars.
uint32_t empty_record_reference() {
    uint32_t h = 0x811C9DC5u;
    auto byte = [&](uint8_t b) { h = (h ^ b) * 0x01000193u; };
    auto tag = [&](const char *t) {
        for (size_t i = 0; i <= std::strlen(t); i++) byte(static_cast<uint8_t>(t[i]));
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) byte(static_cast<uint8_t>(v >> (8 * i)));
    };
    tag("quorvanix-overlay-config-v1");
    for (const char *t : {"sprite_tag_funcs", "mod_function_entry_funcs", "cull_bias", "cull_range", "cull_a1",
                          "cull_screen_x", "cull_slti", "cull_slti_lower", "cull_bltz", "cull_negsub", "cull_vxrange",
                          "cull_depth", "cull_plane_nx", "cull_xclip_load", "cull_nclip_keep", "cull_nclip_exact",
                          "cull_branch_keep", "cull_w_imms", "cull_h_imms", "backdrop_x", "backdrop_unsquash"}) {
        tag(t);
        u32(0);
    }
    tag("flags");
    for (int i = 0; i < 5; i++) u32(0);
    tag("signed_x_bounds");
    u32(0);
    tag("cull_keep");
    u32(0);
    tag("cull_angle");
    u32(0);
    tag("aspect_cone");
    u32(0);        // sites
    u32(0);        // forward_addr
    for (int i = 0; i < 7 + 9; i++) u32(0);  // scalars and the three queue arrays
    tag("instruction_patches");
    u32(0);
    tag("load_charge_batch");
    u32(0);
    u32(0);
    return h;
}

GameConfig empty_record() {
    GameConfig g;
    g.screen_w_imms.clear();
    g.screen_h_imms.clear();
    return g;
}

}  // namespace

TEST(Fingerprint, EmptyRecordMatchesTheHandBuiltStream) {
    EXPECT_EQ(cfg_overlay_config_fingerprint(empty_record()), empty_record_reference());
}

TEST(Fingerprint, OrderAndRepeatsOfListsDoNotMatter) {
    GameConfig a = empty_record(), b = empty_record();
    a.bias_sites = {0x80010000, 0x80020000, 0x80010000};
    b.bias_sites = {0x80020000, 0x80010000};
    a.cull_keep = {{0x80010000, 0x2C410001, 1}, {0x80020000, 0x2C410001, 0}};
    b.cull_keep = {{0x80020000, 0x2C410001, 0}, {0x80010000, 0x2C410001, 1}};
    a.instruction_patches = {{"x", 0x80010000, 1, 2, "n"}, {"y", 0x80020000, 3, 4, ""}};
    b.instruction_patches = {{"y", 0x80020000, 3, 4, ""}, {"x", 0x80010000, 1, 2, "n"}};
    EXPECT_EQ(cfg_overlay_config_fingerprint(a), cfg_overlay_config_fingerprint(b));
    EXPECT_NE(cfg_overlay_config_fingerprint(a), cfg_overlay_config_fingerprint(empty_record()));
}

TEST(Fingerprint, SegmentFormMattersOnlyWhereAddressesAreHashedAsWritten) {
    const GameConfig base = empty_record();
    struct Case {
        const char *what;
        void (*set)(GameConfig &, uint32_t addr);
        bool physical;
    } cases[] = {
        {"packed_x", [](GameConfig &g, uint32_t a) { g.cull_packed_x = {{a, 0x0043082B}}; }, true},
        {"masked_reject", [](GameConfig &g, uint32_t a) { g.cull_masked_reject = {{a, 0x14400001, 1}}; }, true},
        {"mod_immediate", [](GameConfig &g, uint32_t a) { g.mod_immediate_sites = {{a, 0x24020001, 0, {1}}}; }, true},
        {"patches", [](GameConfig &g, uint32_t a) { g.instruction_patches = {{"p", a, 0, 1, ""}}; }, true},
        {"signed_x", [](GameConfig &g, uint32_t a) { g.signed_x_bounds = {{a, 0x3C020000}}; }, false},
        {"keep", [](GameConfig &g, uint32_t a) { g.cull_keep = {{a, 0x2C410001, 1}}; }, false},
        {"angle", [](GameConfig &g, uint32_t a) { g.cull_angle = {{a, 0x240203FF}}; }, false},
        {"scale", [](GameConfig &g, uint32_t a) { g.cull_scale = {{a, 0x0043082A, 1, 8}}; }, false},
        {"cone", [](GameConfig &g, uint32_t a) { g.aspect_cone.sites = {{a, 0x28410100, 256, 1, 2, 3, 4, true}}; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GameConfig k0 = base, ku = base;
        c.set(k0, 0x80010000);
        c.set(ku, 0x00010000);
        EXPECT_EQ(cfg_overlay_config_fingerprint(k0) == cfg_overlay_config_fingerprint(ku), c.physical);
        EXPECT_NE(cfg_overlay_config_fingerprint(k0), cfg_overlay_config_fingerprint(base));
    }
}

TEST(Fingerprint, SensitiveToEachContributingValue) {
    const GameConfig base = empty_record();
    const uint32_t h0 = cfg_overlay_config_fingerprint(base);
    struct Case {
        const char *what;
        void (*change)(GameConfig &);
    } cases[] = {
        {"bias_lower first entry", [](GameConfig &g) { g.bias_lower_sites = {4}; }},
        {"bgez", [](GameConfig &g) { g.bgez_sites = {4}; }},
        {"sprite tag", [](GameConfig &g) { g.sprite_tag_funcs = {4}; }},
        {"w imms", [](GameConfig &g) { g.screen_w_imms = {320}; }},
        {"auto_screen_x", [](GameConfig &g) { g.auto_screen_x = true; }},
        {"bg2d init", [](GameConfig &g) { g.bg2d.init_func = 0x80010000; }},
        {"guard", [](GameConfig &g) { g.activation_guard_pixels = 3; }},
        {"load_charge_batch", [](GameConfig &g) { g.load_charge_batch = true; }},
        {"cone queue mask", [](GameConfig &g) { g.aspect_cone.queue_type_masks[2] = 8; }},
        {"viewport width", [](GameConfig &g) { g.local_viewport_width_sites = {0x80010000}; }},
        {"sxy", [](GameConfig &g) {
             g.cull_sxy = {{3, {0x80010000, 0x80010004, 0x80010008}, {1, 2, 3}, {4, 5, 6}, 0x8001000C, 7}};
         }},
    };
    for (const Case &c : cases) {
        GameConfig g = base;
        c.change(g);
        EXPECT_NE(cfg_overlay_config_fingerprint(g), h0) << c.what;
    }
}

TEST(Fingerprint, SectionsMovedBetweenListsDiffer) {
    GameConfig a = empty_record(), b = empty_record();
    a.range_sites = {0x80010000};
    b.a1_sites = {0x80010000};
    EXPECT_NE(cfg_overlay_config_fingerprint(a), cfg_overlay_config_fingerprint(b));
}

TEST(Fingerprint, PatchIdAndNoteDoNotCountReplacementDoes) {
    GameConfig a = empty_record();
    a.instruction_patches = {{"one", 0x80010000, 1, 2, "first"}};
    GameConfig b = a;
    b.instruction_patches[0].id = "two";
    b.instruction_patches[0].note = "other";
    EXPECT_EQ(cfg_overlay_config_fingerprint(a), cfg_overlay_config_fingerprint(b));
    b.instruction_patches[0].replacement = 3;
    EXPECT_NE(cfg_overlay_config_fingerprint(a), cfg_overlay_config_fingerprint(b));
}

TEST(Fingerprint, ClipEdgeWidthFallsBackToFirstScreenWidth) {
    GameConfig a = empty_record();
    a.screen_w_imms = {320, 321};
    GameConfig b = a;
    b.screen_w_imms = {400, 321};
    GameConfig a2 = a, b2 = b;
    uint32_t without_a = cfg_overlay_config_fingerprint(a), without_b = cfg_overlay_config_fingerprint(b);
    EXPECT_NE(without_a, without_b);  // through the w_imms section alone
    a2.clip_edge_x_load_sites = b2.clip_edge_x_load_sites = {0x80010000};
    a2.clip_edge_width = b2.clip_edge_width = 320;
    // With an explicit width, only the w_imms section differs...
    GameConfig a3 = a2, b3 = a2;
    a3.clip_edge_width = 0;  // ...while 0 takes the first w_imm (320): same as explicit 320
    EXPECT_EQ(cfg_overlay_config_fingerprint(a3), cfg_overlay_config_fingerprint(b3));
    b3.clip_edge_width = 400;
    EXPECT_NE(cfg_overlay_config_fingerprint(a3), cfg_overlay_config_fingerprint(b3));
}

TEST(Fingerprint, ForwardOffsetsOnlyCountWhenNotDefault) {
    GameConfig a = empty_record(), b = empty_record();
    b.aspect_cone.forward_offsets[0] = 0;
    b.aspect_cone.forward_offsets[1] = 2;
    b.aspect_cone.forward_offsets[2] = 4;
    EXPECT_EQ(cfg_overlay_config_fingerprint(a), cfg_overlay_config_fingerprint(b));
    b.aspect_cone.forward_offsets[0] = 4;
    b.aspect_cone.forward_offsets[1] = 0;
    b.aspect_cone.forward_offsets[2] = 2;
    EXPECT_NE(cfg_overlay_config_fingerprint(a), cfg_overlay_config_fingerprint(b));
}

TEST(Fingerprint, StableAcrossCallsAndDoesNotReorderTheRecord) {
    GameConfig g = empty_record();
    g.hot_funcs = {3, 1};
    g.load_charge_batch_funcs = {3, 1, 3};
    g.cull_angle = {{0x80020000, 0x240203FF}, {0x80010000, 0x240203FF}};
    uint32_t h = cfg_overlay_config_fingerprint(g);
    EXPECT_EQ(cfg_overlay_config_fingerprint(g), h);
    EXPECT_EQ(g.load_charge_batch_funcs, (std::vector<uint32_t>{3, 1, 3}));
    EXPECT_EQ(g.cull_angle[0].address, 0x80020000u);
    GameConfig dup = g;
    dup.load_charge_batch_funcs = {1, 3};  // duplicates are kept in this section
    EXPECT_NE(cfg_overlay_config_fingerprint(dup), h);
}

TEST(Fingerprint, ClipEdgeWidthRule) {
    GameConfig g;
    g.screen_w_imms.clear();
    EXPECT_EQ(cfg_clip_edge_width(g), 320u);
    g.screen_w_imms = {368, 321};
    EXPECT_EQ(cfg_clip_edge_width(g), 368u);
    g.clip_edge_width = 256;
    EXPECT_EQ(cfg_clip_edge_width(g), 256u);
}
