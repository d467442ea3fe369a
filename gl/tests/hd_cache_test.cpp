// HD replacement textures: the bounded GL cache (keys, least-recently-used
// eviction, byte budget, refusal of bad images) and textured draws that take
// their texels from a replacement image at internal scale.
#include "gl/gl_fg.h"
#include "gl/gl_texture_banks.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_options.h"
#include "gl/tests/gl_fixture.h"
#include "gl/tests/vram_words.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A replacement source for the tests: one image per key, counting what the
// renderer tells it.
struct TestPack {
    // Four bytes per texel in the order red, green, blue, alpha. The lookup hands out a pointer
    // into this vector, so it must stay unchanged while a draw uses the answer.
    std::vector<uint8_t> pixels;
    // Template for the next answer; the pixel pointer and the owner are filled in at lookup time,
    // so they need not be set here.
    HdtexLookup answer{};
    bool has = false;
    int lookups = 0, releases = 0, uploads = 0, evictions = 0, replaced = 0;
    uint32_t last_tpage = 0;
    int last_bounds[4] = {};
};
TestPack pack;

// Counts and records the query before deciding whether there is an answer, so a lookup count of 0
// proves that nobody asked, not merely that nothing was found. Without an image it returns 0 and
// leaves the output untouched.
int pack_lookup(uint32_t tpage, int, int, const int bounds[4], uint32_t, int, HdtexLookup *out) {
    pack.lookups++;
    pack.last_tpage = tpage;
    std::memcpy(pack.last_bounds, bounds, sizeof pack.last_bounds);
    if (!pack.has)
        return 0;
    *out = pack.answer;
    out->pixels = pack.pixels.empty() ? nullptr : pack.pixels.data();
    out->owner = &pack;
    return 1;
}
// Only answers stamped by pack_lookup carry this owner. Images that a test builds itself have a
// null owner and are not counted.
void pack_release(HdtexLookup *l) {
    if (l->owner == &pack)
        pack.releases++;
}
// A nonzero argument counts as an eviction, zero as an upload.
void pack_event(int evicted) { (evicted ? pack.evictions : pack.uploads)++; }
void pack_replaced() { pack.replaced++; }
const HdtexProvider kPack = {pack_lookup, pack_release, pack_event, pack_replaced};

// Builds a well-formed description with tightly packed rows. Pixels and owner stay null, so the
// caller has to supply the pixels before the cache will take it; the 16x16 source area is a
// default that the draw tests replace.
HdtexLookup image(uint64_t a, uint64_t b, int w, int h) {
    HdtexLookup l{};
    l.key_a = a;
    l.key_b = b;
    l.width = w;
    l.height = h;
    l.stride = w * 4;
    l.src_w = 16;
    l.src_h = 16;
    l.mode = 3;
    return l;
}

// The cache, the provider and the renderer state are globals shared by the whole test program, so
// both ends of every test put them back to a known state.
struct GlHdCache : ::testing::Test {
    // 64 * 64 * 4 = 16384 bytes, the largest image get() may describe; a bigger one that is
    // accepted would be read past the end of this buffer.
    std::vector<uint8_t> px = std::vector<uint8_t>(64 * 64 * 4, 200);
    void SetUp() override {
        if (!gl_test_context())
            GTEST_SKIP() << "no OpenGL 3.3 context on this machine";
        rb_select_backend(RB_KIND_OPENGL);
        gl_clear_hd_texture_cache();
        gl_hd_cache_set_budget(0);
        // The counters are zeroed after the cache is cleared and before the provider goes in, so a
        // test starts counting from 0 whatever the clear had to drop.
        pack = TestPack{};
        gl_set_hdtex_provider(&kPack);
    }
    void TearDown() override {
        gl_clear_hd_texture_cache();
        gl_hd_cache_set_budget(0);
        gl_set_hdtex_provider(nullptr);
        gl_renderer_state.hd_texture_mode = 0;
        gl_set_internal_scale_live(1);
        rb_select_backend(RB_KIND_SOFTWARE);
    }
    // Goes straight to the cache without a provider lookup, so it moves the upload and eviction
    // counts but not lookups or releases. Returns 0 when the image is refused.
    GLuint get(uint64_t a, uint64_t b, int w = 4, int h = 4) {
        HdtexLookup l = image(a, b, w, h);
        l.pixels = px.data();
        return gl_hd_cache_get(&l);
    }
};

TEST(GlHdCacheBudget, SwitchValuesAreClampedTo64To16384Mebibytes) {
    const struct {
        const char *text;
        uint64_t mib;
    } cases[] = {{nullptr, 2048}, {"", 2048}, {"10", 64}, {"64", 64},       {"512", 512},
                 {"16384", 16384}, {"100000", 16384}, {"-5", 64}, {"many", 2048}};
    // The shift by 20 turns mebibytes into bytes: 64 becomes 67108864. Missing, empty or
    // non-numeric text gives the default of 2048, while a number out of range, negative ones
    // included, goes to the nearer limit.
    for (const auto &c : cases)
        EXPECT_EQ(gl_hd_cache_budget_from(c.text), c.mib << 20) << (c.text ? c.text : "(unset)");
}

// Switching HD texture mode tells frame generation that its records no
// longer describe the surfaces, and switching it on drops the selected
// texture bank (banks are not drawn in HD texture mode).
TEST_F(GlHdCache, SwitchingModeResetsFrameGenerationAndDropsTheBank) {
    // Static storage lets the captureless lambda below return the array, and keeps the texels
    // alive after the callback returns.
    static const uint16_t texels[16 * 16] = {};
    gl_set_texture_bank_source([](uint32_t, int32_t *w, int32_t *h) -> const uint16_t * {
        *w = 16;
        *h = 16;
        return texels;
    });
    ASSERT_EQ(gl_select_texture_bank(7), 1);
    ASSERT_NE(gl_texture_bank_for_draw(0), 0u);
    // Drains a request that may already be pending, so the 1 read after the switch can only come
    // from the switch itself. Taking a request also clears it, which the later checks rely on.
    gl_fg_take_reset_request();
    gl_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_state.hd_texture_mode, 1);
    EXPECT_EQ(gl_fg_take_reset_request(), 1);
    EXPECT_EQ(gl_texture_bank_for_draw(0), 0u);
    EXPECT_EQ(gl_select_texture_bank(7), 0) << "refused in HD texture mode";
    gl_set_hd_texture_mode(1);  // unchanged: nothing
    EXPECT_EQ(gl_fg_take_reset_request(), 0);
    gl_set_hd_texture_mode(0);
    EXPECT_EQ(gl_renderer_state.hd_texture_mode, 0);
    EXPECT_EQ(gl_fg_take_reset_request(), 1);
    // Bank 7 is forgotten before its source is removed, so no later test finds these texels.
    gl_forget_texture_bank_range(7, 1);
    gl_set_texture_bank_source(nullptr);
}

TEST_F(GlHdCache, AHitReturnsTheSameTextureAndKeysNeedBothHalvesEqual) {
    const GLuint t1 = get(7, 1);
    ASSERT_NE(t1, 0u);
    EXPECT_EQ(get(7, 1), t1);
    // Same first key, other second key: an entry of its own.
    const GLuint t2 = get(7, 2, 8, 2);
    ASSERT_NE(t2, 0u);
    EXPECT_NE(t2, t1);
    // Three calls but two uploads: the repeated key was served from the cache.
    EXPECT_EQ(pack.uploads, 2);
    // Four bytes per texel: 64 bytes for the 4x4 image plus 64 for the 8x2 one, 128 in all.
    EXPECT_EQ(gl_hd_texture_cache.total_bytes, uint64_t(4 * 4 * 4 + 8 * 2 * 4));
    int w = 0, h = 0;
    EXPECT_EQ(gl_hd_cache_entry_size(7, 2, &w, &h), 1);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 2);
    // The second half matches a stored entry but the first does not, so this must miss.
    EXPECT_EQ(gl_hd_cache_entry_size(8, 2, &w, &h), 0);
    // A damaged hash slot is repaired by the scan.
    const int slot = gl_hd_cache_slot(7, 2);
    const int at = gl_hd_cache_find(7, 2);
    // A slot holds the entry number plus one, leaving 0 to mean empty. Zeroing it hides the entry
    // from the hash, so the next find has to scan the entries and write the slot back.
    gl_hd_texture_cache.index[slot] = 0;
    EXPECT_EQ(gl_hd_cache_find(7, 2), at);
    EXPECT_EQ(gl_hd_texture_cache.index[slot], at + 1);
    gl_clear_hd_texture_cache();
    EXPECT_EQ(gl_hd_cache_find(7, 1), -1);
    EXPECT_EQ(gl_hd_texture_cache.total_bytes, 0u);
    // Clearing deletes the GL texture as well as the bookkeeping.
    EXPECT_FALSE(glIsTexture(t1));
}

TEST_F(GlHdCache, TheEntryUsedLongestAgoMakesRoomWhenAllEntriesAreTaken) {
    // Images of 1x1 take 4 bytes each, so it is the number of entries that runs out here and not
    // the byte budget.
    for (int i = 0; i < GL_HD_CACHE_ENTRIES; i++)
        ASSERT_NE(get(1000 + uint64_t(i), 5, 1, 1), 0u) << i;
    // Entry 0 is used again: entry 1 is now the oldest.
    ASSERT_NE(get(1000, 5, 1, 1), 0u);
    ASSERT_NE(get(99999, 5, 1, 1), 0u);
    EXPECT_EQ(pack.evictions, 1);
    EXPECT_EQ(gl_hd_cache_find(1001, 5), -1);
    EXPECT_GE(gl_hd_cache_find(1000, 5), 0);
    EXPECT_GE(gl_hd_cache_find(1002, 5), 0);
    EXPECT_GE(gl_hd_cache_find(99999, 5), 0);
}

TEST_F(GlHdCache, TheByteBudgetEvictsOldEntriesUntilTheNewImageFits) {
    // Room for two 64x64 images (16 KiB each) and a bit.
    gl_hd_cache_set_budget(40000);
    ASSERT_NE(get(1, 1, 64, 64), 0u);
    ASSERT_NE(get(2, 2, 64, 64), 0u);
    // Two images take 32768 bytes; a third would make 49152, above 40000. Dropping the oldest one
    // brings the total back to 32768, so exactly one eviction is enough.
    ASSERT_NE(get(3, 3, 64, 64), 0u);
    EXPECT_EQ(pack.evictions, 1);
    EXPECT_EQ(gl_hd_cache_find(1, 1), -1);
    EXPECT_LE(gl_hd_texture_cache.total_bytes, 40000u);
}

TEST_F(GlHdCache, BadImagesAreRefusedWithAMessageAndTakeNoEntry) {
    gl_hd_cache_set_budget(1 << 20);
    struct Case {
        const char *what;
        void (*damage)(HdtexLookup &);
    };
    // Each case spoils one property of a valid 8x8 image. Where the width changes, the stride
    // follows it, so that the stride check is not the one that answers. The last case needs 64 *
    // 8192 * 4 = 2 MiB against the 1 MiB budget set above.
    const Case cases[] = {
        {"no pixels", [](HdtexLookup &l) { l.pixels = nullptr; }},
        {"empty size", [](HdtexLookup &l) { l.width = 0; }},
        {"empty size", [](HdtexLookup &l) { l.height = -3; }},
        {"empty source area", [](HdtexLookup &l) { l.src_w = 0; }},
        {"row stride is not width x 4", [](HdtexLookup &l) { l.stride = l.width * 4 + 4; }},
        {"GPU's texture limit", [](HdtexLookup &l) { l.width = gl_renderer_state.gpu_limit + 1, l.stride = l.width * 4; }},
        {"whole cache budget", [](HdtexLookup &l) { l.height = 1 << 13, l.width = 64, l.stride = 256; }},
    };
    for (const Case &c : cases) {
        HdtexLookup l = image(77, 1, 8, 8);
        l.pixels = px.data();
        c.damage(l);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(gl_hd_cache_get(&l), 0u) << c.what;
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The key is printed as two halves of 16 hexadecimal digits; 77 is 4d.
        EXPECT_NE(out.find("HD texture 000000000000004d:0000000000000001 refused"), std::string::npos) << out;
        EXPECT_NE(out.find(c.what), std::string::npos) << out;
    }
    EXPECT_EQ(gl_hd_texture_cache.total_bytes, 0u);
    EXPECT_EQ(pack.uploads, 0);
    EXPECT_EQ(gl_hd_cache_find(77, 1), -1);
}

// ---- draws ------------------------------------------------------------------

constexpr int kPage = 10 | 0 << 4 | 0 << 7; // 4-bit page at x 640
constexpr uint16_t kNative = rgb15(16, 16, 16);
// Green only, while the replacement image has no green at all, so a background pixel can be told
// from either replacement colour.
constexpr uint16_t kBackground = rgb15(0, 12, 0);

// A 32x32 native texture (index 1, except index 0 in the top-left 8x8
// texels), and a 128x128 replacement for it: red and blue in checks of two
// HD texels, finer than one native texel.
void setup_native() {
    // A 16-bit word holds four 4-bit texels, so 0x1111 is index 1 four times and 64 words span 256
    // texels. The two words cleared per row below are 8 texels.
    std::vector<uint16_t> page(64 * 256, 0x1111);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 2; x++)
            page[size_t(y) * 64 + size_t(x)] = 0;
    rb_upload(640, 0, 64, 256, page.data());
    // Index 0 maps to the value 0, which is transparent, and index 1 to the native grey. The draws
    // name this table by its position, x 0 and y 480.
    const uint16_t clut[16] = {0, kNative};
    rb_upload(0, 480, 16, 1, clut);
    rb_fill(0, 0, 320, 240, kBackground);
}

// The shifts group texels in pairs: (0, 0) gives 0 and is blue, (2, 0) gives 1 and is red, (2, 2)
// gives 2 and is blue again. Four HD texels cover one native texel, so each native texel contains
// both colours.
bool hd_red(int i, int j) { return (((i >> 1) + (j >> 1)) & 1) != 0; }

// Red texels are always opaque; only the blue ones take the given alpha, so a test can see which
// texels a sampling mode discards. The key is the same on every call, so the cache must be cleared
// before a changed image can take effect.
void make_pack_image(int mode, uint8_t alpha_of_blue) {
    pack.pixels.assign(128 * 128 * 4, 0);
    for (int j = 0; j < 128; j++)
        for (int i = 0; i < 128; i++) {
            uint8_t *p = &pack.pixels[(size_t(j) * 128 + size_t(i)) * 4];
            const bool red = hd_red(i, j);
            p[0] = red ? 255 : 0;
            p[2] = red ? 0 : 255;
            p[3] = red ? 255 : alpha_of_blue;
        }
    pack.answer = image(0xABCD, 0x1234, 128, 128);
    pack.answer.src_w = 32;
    pack.answer.src_h = 32;
    pack.answer.mode = mode;
    pack.has = true;
}

// At 4x the 32x32 sprite covers 128x128 surface pixels, one for each HD texel, so pixel (i, j) of
// the result can be compared directly with hd_red(i, j). The mode is on only around the draw and
// is off again on return.
std::vector<uint32_t> draw_sprite_at_4x(const char *picture) {
    rb_select_backend(RB_KIND_OPENGL);
    gl_set_internal_scale_live(4);
    gl_test_reset_gpu();
    setup_native();
    gl_renderer_state.hd_texture_mode = 1;
    rb_draw_textured_rect(100, 100, 32, 32, 0, 0, 0, 480, kPage);
    std::vector<uint32_t> px(128 * 128);
    int w = 0, h = 0;
    // The stride is given in bytes and the capacity in pixels; the result is the number of pixels
    // read.
    EXPECT_EQ(gl_read_scaled_rect(100, 100, 32, 32, px.data(), 128 * 4, int(px.size()), &w, &h), 128 * 128);
    gl_test_write_scaled_png(picture, 90, 90, 52, 52);
    gl_renderer_state.hd_texture_mode = 0;
    return px;
}

// 5-bit channels of a read-back pixel (0xAARRGGBB, channels k * 8).
int red5(uint32_t p) { return int((p >> 16) & 255) >> 3; }
int green5(uint32_t p) { return int((p >> 8) & 255) >> 3; }
int blue5(uint32_t p) { return int(p & 255) >> 3; }

TEST_F(GlHdCache, ASpriteAt4xTakesEveryPixelFromTheReplacementImage) {
    make_pack_image(3, 255);
    const std::vector<uint32_t> px = draw_sprite_at_4x("gl_hd_sprite_4x.png");
    int wrong = 0;
    for (int j = 0; j < 128; j++)
        for (int i = 0; i < 128; i++) {
            const uint32_t p = px[size_t(j) * 128 + size_t(i)];
            const bool red = hd_red(i, j);
            wrong += red5(p) != (red ? 31 : 0) || blue5(p) != (red ? 0 : 31) || green5(p) != 0;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(pack.lookups, 2); // two triangles
    EXPECT_EQ(pack.releases, 2);
    // The second triangle finds the image that the first one uploaded.
    EXPECT_EQ(pack.uploads, 1);
    EXPECT_EQ(pack.replaced, 2);
    // The sprite's bounds are its texels 0..31 of the page.
    EXPECT_EQ(pack.last_tpage, uint32_t(kPage));
    // Elements 0 and 2 are the left and right texel columns, both inclusive.
    EXPECT_EQ(pack.last_bounds[0], 0);
    EXPECT_EQ(pack.last_bounds[2], 31);
    // The CPU copy keeps the native picture.
    EXPECT_EQ(gpu_vram()[size_t(120) * 1024 + 120], kNative);
}

TEST_F(GlHdCache, SamplingModesDecideTransparencyFromAlphaOrTheNativeTexel) {
    struct Case {
        int mode;
        uint8_t blue_alpha;
        bool blue_shown;
        bool native_holes; // the native texture's transparent corner stays empty
    } cases[] = {
        {3, 255, true, false}, // opaque everywhere
        {2, 100, false, false}, // alpha below one half: discarded
        {4, 0, false, false},   // alpha 0: discarded
        {1, 255, true, true},   // the native texel decides
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // All cases share one key, so without this the second case would be drawn with the first
        // case's alpha values.
        gl_clear_hd_texture_cache();
        make_pack_image(c.mode, c.blue_alpha);
        const std::vector<uint32_t> px = draw_sprite_at_4x(("gl_hd_mode_" + std::to_string(c.mode) + ".png").c_str());
        int wrong = 0;
        for (int j = 0; j < 128; j++)
            for (int i = 0; i < 128; i++) {
                const uint32_t p = px[size_t(j) * 128 + size_t(i)];
                // The native corner is 8x8 texels, which is 32x32 pixels at 4x.
                const bool hole = c.native_holes && i < 32 && j < 32;
                const bool red = hd_red(i, j);
                // In a native hole red texels vanish too; outside it only blue ones can, when the
                // mode discards them by alpha.
                const bool bg = hole || (!red && !c.blue_shown);
                if (bg)
                    wrong += green5(p) != 12 || red5(p) != 0 || blue5(p) != 0;
                else
                    wrong += red5(p) != (red ? 31 : 0) || blue5(p) != (red ? 0 : 31);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(GlHdCache, ARefusedReplacementDrawsTheNativeTexture) {
    make_pack_image(3, 255);
    // The right stride would be 128 * 4 = 512. Everything else stays valid, so the stride alone
    // causes the refusal.
    pack.answer.stride = 100; // not width x 4
    ::testing::internal::CaptureStdout();
    const std::vector<uint32_t> px = draw_sprite_at_4x("gl_hd_refused.png");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("refused (row stride is not width x 4)"), std::string::npos) << out;
    int wrong = 0;
    for (int j = 0; j < 128; j++)
        for (int i = 0; i < 128; i++) {
            const uint32_t p = px[size_t(j) * 128 + size_t(i)];
            const bool hole = i < 32 && j < 32;
            wrong += hole ? green5(p) != 12 : (red5(p) != 16 || green5(p) != 16 || blue5(p) != 16);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(pack.replaced, 0);
    // A refused answer is still released, once for each triangle.
    EXPECT_EQ(pack.releases, 2);
}

TEST_F(GlHdCache, WithoutHdTextureModeNoReplacementIsAskedFor) {
    make_pack_image(3, 255);
    rb_select_backend(RB_KIND_OPENGL);
    gl_test_reset_gpu();
    setup_native();
    rb_draw_textured_rect(100, 100, 32, 32, 0, 0, 0, 480, kPage);
    // This point is 20 texels into the sprite, clear of the transparent 8x8 corner, so it must
    // show the native grey.
    EXPECT_EQ(rb_vram_read(120, 120), kNative);
    EXPECT_EQ(pack.lookups, 0);
}

// Every textured draw kind in HD texture mode draws the CPU copy under the
// CPU-authoritative rules and then leaves the mode as the host had it: set
// stays set, clear stays clear.
TEST_F(GlHdCache, HdTextureDrawsKeepTheCpuAuthoritativeModeTheHostSet) {
    make_pack_image(3, 255);
    rb_select_backend(RB_KIND_OPENGL);
    gl_test_reset_gpu();
    setup_native();
    gl_renderer_state.hd_texture_mode = 1;
    for (int host_mode : {1, 0}) {
        // Set once for all four draws: each check follows its own draw, so the first one to fail
        // names the draw that changed the mode.
        sw_set_cpu_auth_mode(host_mode);
        rb_draw_textured_rect(100, 100, 32, 32, 0, 0, 0, 480, kPage);
        EXPECT_EQ(sw_cpu_auth_mode(), host_mode) << "textured rectangle";
        rb_draw_textured_rect_uv(100, 100, 32, 32, 0, 0, 31, 31, 0, 480, kPage);
        EXPECT_EQ(sw_cpu_auth_mode(), host_mode) << "textured rectangle with coordinates";
        rb_draw_textured_triangle(100, 100, 0, 0, 131, 100, 31, 0, 100, 131, 0, 31, 0, 480, kPage);
        EXPECT_EQ(sw_cpu_auth_mode(), host_mode) << "textured triangle";
        rb_draw_shaded_textured_triangle(100, 100, 0, 0, 0x808080, 131, 100, 31, 0, 0x808080, 100, 131, 0, 31,
                                         0x808080, 0, 480, kPage, 0);
        EXPECT_EQ(sw_cpu_auth_mode(), host_mode) << "shaded textured triangle";
    }
    // The CPU copy still holds the game's own texels under the replacement.
    EXPECT_EQ(rb_vram_read(120, 120), kNative);
    sw_set_cpu_auth_mode(0);
    gl_renderer_state.hd_texture_mode = 0;
}

} // namespace

namespace {

// Queries on texture unit 2, so that the binding on unit 0 is left alone, then unbinds and makes
// unit 0 active again. The start value of -1 fails the comparisons if the query writes nothing.
float max_anisotropy_of(GLuint t) {
    GLfloat v = -1.0f;
    gl_fn.glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, t);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    return v;
}

// Replacement textures made after a texture-LOD change take its anisotropy
// (as far as the driver goes); textures already made keep theirs.
TEST_F(GlHdCache, NewTexturesTakeTheTextureLodAnisotropy) {
    const int driver = gl_driver_max_anisotropy();
    if (driver <= 1)
        GTEST_SKIP() << "the driver has no anisotropic filtering";
    // The fixture does not restore these settings, so the test saves them and puts them back
    // itself.
    const int saved_on = gl_texture_lod_get(), saved_aniso = gl_texture_lod_aniso_get();
    gl_texture_lod(1, 1);
    // Each texture needs a key of its own: a repeated key would return the texture made under the
    // earlier setting.
    const GLuint plain = get(1, 1);
    gl_texture_lod(1, 8);
    const GLuint eight = get(2, 2);
    gl_texture_lod(1, 40);
    const GLuint most = get(3, 3);
    ASSERT_NE(plain, 0u);
    ASSERT_NE(eight, 0u);
    ASSERT_NE(most, 0u);
    // Read only after the setting has moved on to 8 and 40, so a value of 1 also shows that an
    // existing texture keeps its anisotropy.
    EXPECT_FLOAT_EQ(max_anisotropy_of(plain), 1.0f);
    EXPECT_FLOAT_EQ(max_anisotropy_of(eight), float(std::min(8, driver)));
    // The request for 40 is capped at 16, or lower if the driver offers less.
    EXPECT_FLOAT_EQ(max_anisotropy_of(most), float(std::min(16, driver)));
    gl_texture_lod(saved_on, saved_aniso);
}

} // namespace
