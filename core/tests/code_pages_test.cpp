// Code-page tracking: dirty pages from stores and ranges, the game-text
// window, text verification and the kernel bless window.
#include <cstdlib>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/exec/code_pages.h"
#include "core/tests/exec_fixture.h"

class CodePagesTest : public ExecTest {
protected:
    void TearDown() override {
        unsetenv("PSX_SHELLWIN_INTERP");
        unsetenv("PSX_KERNEL_BLESS");
        unsetenv("PSX_FORCE_INTERP");
        code_pages_reread_switches();
        ExecTest::TearDown();
    }
    bool dirty(uint32_t page) { return (mem_dirty_pages[page >> 5] >> (page & 31)) & 1; }
};

TEST_F(CodePagesTest, KernelAreaStoresDirtyTheirPageOnly) {
    uint32_t gen = mem_code_generation;
    mem_write32(0x8000A000, 1);
    EXPECT_TRUE(dirty(10));
    EXPECT_EQ(mem_code_generation, gen + 1);
    mem_write32(0x8000A004, 1);
    EXPECT_EQ(mem_code_generation, gen + 1) << "an already dirty page does not bump the generation";
    mem_write32(0x80012000, 1);
    EXPECT_FALSE(dirty(0x12)) << "stores above 64 KiB are caught by the text image instead";
}

TEST_F(CodePagesTest, PagesThatNeedTheInterpreter) {
    EXPECT_EQ(mem_page_needs_interp(0x800A0000), 1) << "above the default overlay floor";
    EXPECT_EQ(mem_page_needs_interp(0x80050000), 0);
    EXPECT_EQ(mem_page_needs_interp(0xBFC00000), 0) << "ROM is judged elsewhere";
    setenv("PSX_SHELLWIN_INTERP", "1", 1);
    code_pages_reread_switches();
    EXPECT_EQ(mem_page_needs_interp(0x80050000), 1);
    EXPECT_EQ(mem_page_needs_interp(0x80060000), 0);
    mem_mark_dirty_range(0x60000, 4);
    EXPECT_EQ(mem_page_needs_interp(0xA0060000), 1) << "any segment";
}

TEST_F(CodePagesTest, DirtyRangeIsClampedAtTheRamEnd) {
    mem_mark_dirty_range(0x1FFFF0, 0x100);
    EXPECT_TRUE(dirty(511));
    for (uint32_t p = 0; p < 511; p++) ASSERT_FALSE(dirty(p)) << p;
    EXPECT_EQ(mem_dirty_page_word(16), 0u) << "nothing beyond 2 MiB";
    uint32_t gen = mem_code_generation;
    mem_mark_dirty_range(0x300000, 4);
    EXPECT_EQ(mem_code_generation, gen) << "beyond RAM: ignored";
}

TEST_F(CodePagesTest, TextImageVerification) {
    static std::vector<uint8_t> image(0x3000, 0);
    for (size_t i = 0; i < image.size(); i++) image[i] = (uint8_t)(i * 7);
    for (size_t i = 0; i < image.size(); i++) mem_raw_write8(0x80020000 + (uint32_t)i, image[i]);
    mem_text_image_set(0x20000, image.data(), (uint32_t)image.size());
    EXPECT_EQ(mem_native_code_ok(0x20100), 1);
    // A store of the bytes already there changes nothing.
    uint32_t same = mem_raw_read32(0x80021000);
    mem_write32(0x80021000, same);
    EXPECT_EQ(mem_text_diff_word(1) & (1u << (0x21 - 32)), 0u);
    // A store that changes one byte marks the page; the next check compares and caches.
    mem_write8(0x80021010, (uint8_t)(image[0x1010] ^ 0xFF));
    EXPECT_NE(mem_text_diff_word(1) & (1u << (0x21 - 32)), 0u);
    EXPECT_EQ(mem_native_code_ok(0x21000), 0);
    EXPECT_EQ(mem_text_diverged_pages(), 1u);
    uint64_t failures = mem_text_check_failures();
    EXPECT_EQ(mem_native_code_ok(0x21200), 0) << "cached negative verdict";
    EXPECT_EQ(mem_text_check_failures(), failures + 1);
    // Ranges: an intact one passes, one over the changed byte fails and records it.
    CodeRange ok{0x80020000, 0x100};
    EXPECT_EQ(mem_code_ranges_clean(&ok, 1), 1);
    CodeRange bad{0x80021000, 0x100};
    EXPECT_EQ(mem_code_ranges_clean(&bad, 1), 0);
    uint64_t mismatches = 0;
    TextMismatch last{};
    mem_text_check_stats(&mismatches, &last);
    EXPECT_EQ(mismatches, 1u);
    EXPECT_EQ(last.address, 0x21010u);
    CodeRange empty{0x80020000, 0};
    failures = mem_text_check_failures();
    EXPECT_EQ(mem_code_ranges_clean(&empty, 1), 0);
    EXPECT_EQ(mem_text_check_failures(), failures + 1);
}

TEST_F(CodePagesTest, StoresReachTheTextObserverOnlyInsideTheImage) {
    static std::vector<uint8_t> image(0x180, 0x11);
    for (size_t i = 0; i < image.size(); i++) mem_raw_write8(0x80030000 + (uint32_t)i, image[i]);
    mem_text_image_set(0x30000, image.data(), (uint32_t)image.size());
    auto diff = [] { return (mem_text_diff_word(0x30 >> 5) >> (0x30 & 31)) & 1; };
    mem_write32(0x80030200, 0xDEADBEEF);  // same page, past the image
    EXPECT_EQ(diff(), 0u);
    mem_write16(0x8003017F, 0x2211);  // straddles the image end: last byte outside
    EXPECT_EQ(diff(), 0u);
    mem_write8(0x8003017F, 0x22);  // the image's last byte
    EXPECT_EQ(diff(), 1u);
    // The watch survives the code-page reset.
    mem_dirty_frame_update();
    code_pages_reset();
    EXPECT_EQ(diff(), 0u);
    mem_write32(0x80030010, 0x11111111);  // same bytes as the image
    EXPECT_EQ(diff(), 0u);
    mem_write32(0x80030010, 0x11111112);
    EXPECT_EQ(diff(), 1u);
}

TEST_F(CodePagesTest, StoreIntoExecutedPageDropsItsEvidence) {
    code_pages_note_exec(0x20040);
    code_pages_note_dispatch(0x80020040);
    uint32_t w = 0x20040 >> 2;
    ASSERT_TRUE(exec_word_bitmap[w >> 5] & (1u << (w & 31)));
    mem_write32(0x80020800, 5);  // same page, another word
    EXPECT_FALSE(exec_word_bitmap[w >> 5] & (1u << (w & 31)));
    EXPECT_FALSE(dispatch_word_bitmaps[0][w >> 5] & (1u << (w & 31)));
    EXPECT_FALSE(exec_page_bitmap[1] & 1u);
}

namespace {
const BiosKernelRange kRanges[] = {{0x540, 0x540, 0x580}, {0x600, 0x600, 0x640}};
const BiosPatchRange kPatches[] = {{0x560, 0x568}};
BiosModuleDescriptor kDesc = {0x500, 0x700, 0x1000, 0, 0, 0x80000, 0, 0, "", "TEST", 1, 0};
BiosBackend kBackend = {&kDesc, nullptr, nullptr, kRanges, 2, 0, kPatches, 1, 0, 0};
}  // namespace

TEST_F(CodePagesTest, KernelBlessComparesWithTheRomSkippingPatchRanges) {
    std::vector<uint8_t> rom(0x2000, 0);
    for (uint32_t i = 0; i < 0x200; i++) rom[0x1000 + i] = (uint8_t)(i + 1);
    mem_reset_with_rom(rom.data(), rom.size());
    for (uint32_t i = 0; i < 0x200; i++) mem_raw_write8(0x500 + i, (uint8_t)(i + 1));
    bios_backend_activate(&kBackend);
    code_pages_reset();
    EXPECT_EQ(mem_kernel_blessed(0x540), 1);
    EXPECT_EQ(mem_kernel_blessed(0x550), 0) << "not a function entry";
    // A change inside the patch range keeps the blessing after re-verification.
    mem_write8(0x564, 0xEE);
    EXPECT_EQ(mem_kernel_blessed(0x540), 1);
    // A change outside it withdraws it.
    mem_write8(0x570, 0xEE);
    EXPECT_EQ(mem_kernel_blessed(0x540), 0);
    EXPECT_EQ(mem_kernel_blessed(0x600), 1) << "other functions keep theirs";
    KernelBlessStats st{};
    mem_kernel_bless_stats(&st);
    EXPECT_EQ(st.rows, 2u);
    EXPECT_EQ(st.diverged_rows, 1u);
    EXPECT_GE(st.patch_skips, 1u);
    EXPECT_EQ(mem_kernel_patch_range_end(0x568), 1);
    EXPECT_EQ(mem_kernel_patch_range_end(0x560), 0);
}

TEST_F(CodePagesTest, KernelBlessSwitchedOff) {
    setenv("PSX_KERNEL_BLESS", "0", 1);
    bios_backend_activate(&kBackend);
    code_pages_reset();
    code_pages_reread_switches();
    EXPECT_EQ(mem_kernel_blessed(0x540), 0);
    EXPECT_EQ(mem_kernel_blessed(0x600), 0);
}

TEST_F(CodePagesTest, ForceInterpTakesEveryRamPageAboveTheKernel) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    code_pages_reread_switches();
    EXPECT_EQ(mem_force_interp(), 1);
    EXPECT_EQ(mem_page_needs_interp(0x80050000), 1);
    EXPECT_EQ(mem_native_code_ok(0x50000), 0);
    EXPECT_EQ(mem_page_needs_interp(0x80001000), 0);
}

TEST_F(CodePagesTest, MemoryResetClearsTheCodePageTracking) {
    std::vector<uint8_t> rom(0x2000, 0);
    for (uint32_t i = 0; i < 0x200; i++) rom[0x1000 + i] = (uint8_t)(i + 1);
    mem_reset_with_rom(rom.data(), rom.size());
    bios_backend_activate(&kBackend);
    code_pages_reset();
    for (uint32_t i = 0; i < 0x200; i++) mem_raw_write8(0x500 + i, (uint8_t)(i + 1));
    static std::vector<uint8_t> image(0x1000, 0x5A);
    for (size_t i = 0; i < image.size(); i++) mem_raw_write8(0x80040000 + (uint32_t)i, image[i]);
    mem_text_image_set(0x40000, image.data(), (uint32_t)image.size());

    // Evidence of every kind: a dirty kernel page, a text difference with a
    // cached divergent verdict, interpreted and dispatched words, a blessed
    // kernel function and a registered code page.
    mem_write32(0x8000A000, 1);
    mem_write8(0x80040010, 0xA5);
    ASSERT_EQ(mem_native_code_ok(0x40000), 0);
    code_pages_note_exec(0x20040);
    code_pages_note_dispatch(0x80020040);
    ASSERT_EQ(mem_kernel_blessed(0x540), 1);
    mem_code_pages_mark(0x60000, 0x1000);
    mem_write32(0x80060000, 7);
    ASSERT_EQ(mem_code_page_writes(0x60000, 0x1000), 1u);
    KernelBlessStats st{};
    mem_kernel_bless_stats(&st);
    ASSERT_EQ(st.blessed, 1u);
    ASSERT_EQ(st.checks, 1u);
    const uint32_t gen = mem_code_generation;

    mem_reset_with_rom(rom.data(), rom.size());

    EXPECT_FALSE(dirty(10));
    for (uint32_t i = 0; i < CODE_PAGE_WORDS; i++) {
        ASSERT_EQ(mem_dirty_page_word(i), 0u) << i;
        ASSERT_EQ(mem_text_diff_word(i), 0u) << i;
        ASSERT_EQ(mem_text_verified_word(i), 0u) << i;
        ASSERT_EQ(exec_page_bitmap[i], 0u) << i;
    }
    EXPECT_EQ(mem_text_diverged_pages(), 0u);
    EXPECT_EQ(mem_text_check_failures(), 0u);
    const uint32_t w = 0x20040 >> 2;
    EXPECT_FALSE(exec_word_bitmap[w >> 5] & (1u << (w & 31)));
    for (const auto &bm : dispatch_word_bitmaps) EXPECT_FALSE(bm[w >> 5] & (1u << (w & 31)));
    EXPECT_FALSE(mem_code_page_registered(0x60));
    EXPECT_EQ(mem_code_page_writes(0x60000, 0x1000), 0u);
    EXPECT_GT(mem_code_generation, gen);
    mem_kernel_bless_stats(&st);
    EXPECT_EQ(st.blessed, 0u) << "verdicts dropped";
    EXPECT_EQ(st.hits, 0u);
    EXPECT_EQ(st.checks, 0u);

    // The bless window is read again on first use (from the backend active
    // now) and compares the new RAM: the reset zeroed the kernel copy.
    EXPECT_EQ(mem_kernel_blessed(0x540), 0);
    mem_kernel_bless_stats(&st);
    EXPECT_EQ(st.checks, 1u);
    EXPECT_EQ(st.diverged_rows, 1u);
    // The reference text stays registered, with its store watch.
    mem_write8(0x80040020, 0x5A);
    EXPECT_EQ(mem_text_diff_word(0x40 >> 5) & (1u << (0x40 & 31)), 0u) << "same byte as the image";
    mem_write8(0x80040020, 0x11);
    EXPECT_NE(mem_text_diff_word(0x40 >> 5) & (1u << (0x40 & 31)), 0u);
}

namespace {
uint32_t epoch_bumps, frame_resets;
}  // namespace

TEST_F(CodePagesTest, WholesaleReplacementResyncsTextAndMovesEveryCachedVerdict) {
    epoch_bumps = frame_resets = 0;
    core_services.ovl_code_epoch_bump = [] { ++epoch_bumps; };
    core_services.ovl_frame_reset = [] { ++frame_resets; };
    static std::vector<uint8_t> image(0x2000, 0x3C);
    for (size_t i = 0; i < image.size(); i++) mem_raw_write8(0x80040000 + (uint32_t)i, image[i]);
    mem_text_image_set(0x40000, image.data(), (uint32_t)image.size());
    mem_code_pages_mark(0x60000, 0x2000);
    mem_write32(0x80060000, 7);
    const uint32_t sum = mem_code_page_writes(0x60000, 0x2000);
    ASSERT_EQ(sum, 1u);
    epoch_bumps = 0;
    // RAM replaced behind the store path: page 0x41 now differs.
    mem_ram[0x41800] ^= 0xFF;
    mem_dirty_frame_update();
    EXPECT_EQ(mem_code_page_writes(0x60000, 0x2000), sum + 2) << "one step per page";
    EXPECT_EQ(epoch_bumps, 1u);
    EXPECT_EQ(frame_resets, 1u);
    EXPECT_EQ(mem_text_diff_word(0x41 >> 5), 1u << (0x41 & 31)) << "only the changed page";
    EXPECT_EQ(mem_native_code_ok(0x40100), 1);
    EXPECT_EQ(mem_native_code_ok(0x41780), 0) << "its compare reaches the changed byte";
}
