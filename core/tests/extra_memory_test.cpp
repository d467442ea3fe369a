// The extra memory windows as the bus sees them once mapped, and the store
// path while an off-thread render pass is active.
#include <cstring>

#include "core/machine/extra_memory.h"
#include "core_fixture.h"

namespace {

class ExtraMemoryTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        mem_render_pass_refusals_reset();
    }
    void TearDown() override {
        gl_render_pass_active = 0;
        EXPECT_EQ(mem_extra_reset(1), 1);
        mem_render_pass_refusals_reset();
        CoreTest::TearDown();
    }
};

// What the render pass saw of its last store.
struct SeenStore {
    int calls = 0;
    RenderPassMemView view{};
    uint32_t address = 0, value = 0, width = 0;
    uint8_t scratch0 = 0;  // scratchpad byte 0 when the pass was asked
};
SeenStore seen;

int pass_store(void *view, uint32_t address, uint32_t value, uint32_t width) {
    seen.calls++;
    std::memcpy(&seen.view, view, sizeof seen.view);
    seen.address = address;
    seen.value = value;
    seen.width = width;
    seen.scratch0 = mem_scratchpad[0];
    return 1;
}

}  // namespace

// The bus and the save-state blob read the same bytes: a store through the
// bus shows in the blob, and a restored blob shows through the bus.
TEST_F(ExtraMemoryTest, TheBusAndTheBlobShareOneCopyOfEachWindow) {
    ASSERT_EQ(mem_extra_set_sizes(0x2000, 0x1000), 1);
    mem_write32(0x80800010, 0x11223344);
    mem_write16(0x1F000004, 0xBEEF);
    EXPECT_EQ(mem_read32(0x80800010), 0x11223344u);
    EXPECT_EQ(mem_read16(0x1F000004), 0xBEEFu);
    // Past the mapped size: loads read 0 below and all ones above.
    EXPECT_EQ(mem_read32(0x80802000), 0u);
    EXPECT_EQ(mem_read32(0x1F001000), 0xFFFFFFFFu);

    ASSERT_EQ(mem_extra_blob_size(), 16u + 0x2000 + 0x1000);
    std::vector<uint8_t> blob(mem_extra_blob_size());
    mem_extra_blob_write(blob.data());
    EXPECT_EQ(blob[16 + 4], 0xEF);                    // high window first
    EXPECT_EQ(blob[16 + 0x1000 + 0x10], 0x44);        // then the low one
    blob[16 + 0x1000 + 0x10] = 0x55;
    ASSERT_EQ(mem_extra_blob_restore(blob.data(), uint32_t(blob.size())), 1);
    EXPECT_EQ(mem_read32(0x80800010), 0x11223355u);

    // A reset unmaps both windows: the bus reads them as unmapped again.
    ASSERT_EQ(mem_extra_reset(1), 1);
    EXPECT_EQ(mem_read32(0x80800010), 0u);
    EXPECT_EQ(mem_extra_layout_hash(), 0u);
}

// During a render pass a store into a window is made at once (never handed
// to the pass), and the windows cannot be reset until the pass has ended.
TEST_F(ExtraMemoryTest, RenderPassStoresIntoAWindowAreMadeAtOnce) {
    ASSERT_EQ(mem_extra_set_sizes(0x3000, 0), 1);
    core_services.gl_render_pass_store = pass_store;
    seen = {};
    gl_render_pass_active = 1;
    mem_write32(0x80801000, 0x12345678);
    mem_write8(0x80802FFF, 0x77);
    mem_write16(0x80802FFF, 0x1234);  // does not fit: dropped, handed to the pass
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(mem_read32(0x80801000), 0x12345678u);
    EXPECT_EQ(mem_read8(0x80802FFF), 0x77u);
    EXPECT_EQ(mem_extra_reset(1), 0) << "no reset while the pass runs";
    EXPECT_EQ(mem_extra_set_sizes(0, 0), 0) << "no remapping while the pass runs";
    EXPECT_EQ(mem_extra_reset(0), 1);
    gl_render_pass_active = 0;
    EXPECT_EQ(mem_extra_reset(1), 1);
    EXPECT_EQ(mem_read32(0x80801000), 0u);
}

// A page is backed up once, with the bytes from before its first store; the
// reset puts every backed-up page back, the last one first.
TEST_F(ExtraMemoryTest, PageBackupsKeepTheFirstBytesAndTheResetPutsThemBack) {
    static uint8_t pages[3 * 4096];
    for (size_t i = 0; i < sizeof pages; i++) pages[i] = uint8_t(i * 13);
    uint8_t original[sizeof pages];
    std::memcpy(original, pages, sizeof pages);
    // Bytes 4095..4096 cross from page 0 into page 1.
    ASSERT_EQ(mem_extra_page_backup(pages, 256, 4095, 2), 1);
    std::memset(pages, 0xEE, 2 * 4096);
    ASSERT_EQ(mem_extra_page_backup(pages, 256, 10, 1), 1);  // already backed: keeps the first copy
    pages[3 * 4096 - 1] = 0x42;                                // page 2 was never backed up
    ASSERT_EQ(mem_extra_reset(1), 1);
    EXPECT_EQ(std::memcmp(pages, original, 2 * 4096), 0);
    EXPECT_EQ(pages[3 * 4096 - 1], 0x42);
    EXPECT_EQ(mem_extra_page_backup(nullptr, 0, 0, 4), 0);
    EXPECT_EQ(mem_extra_page_backup(nullptr, 0, 0, 0), 1);
}

// Stores outside the windows are counted by the pass's refusal code.
TEST_F(ExtraMemoryTest, RefusedStoresAreCountedByCode) {
    core_services.gl_render_pass_store = [](void *, uint32_t, uint32_t, uint32_t) { return 4; };
    gl_render_pass_active = 1;
    mem_write32(0x80000200, 9);
    mem_write16(0x1F801070, 1);
    gl_render_pass_active = 0;
    uint64_t refused[MEM_RENDER_PASS_REFUSALS];
    mem_render_pass_refusals(refused);
    EXPECT_EQ(refused[4], 2u);
    EXPECT_EQ(refused[0] + refused[1] + refused[2] + refused[3] + refused[5], 0u);
    EXPECT_EQ(mem_read32(0x80000200), 0u);
    // A result outside 0..5 (the pass took the store) counts nothing.
    core_services.gl_render_pass_store = [](void *, uint32_t, uint32_t, uint32_t) { return -1; };
    gl_render_pass_active = 1;
    mem_write32(0x80000200, 9);
    gl_render_pass_active = 0;
    mem_render_pass_refusals(refused);
    EXPECT_EQ(refused[4], 2u);
}

// A store to RAM goes to the pass with a view of memory and changes nothing
// itself; with the cache isolated the scratchpad side of the isolated store
// is made before the pass sees the store.
TEST_F(ExtraMemoryTest, RenderPassStoreToRamCarriesTheViewAndTheIsolatedFlag) {
    core_services.gl_render_pass_store = pass_store;
    seen = {};
    mem_write32(0x80000300, 0x01020304);
    gl_render_pass_active = 1;
    mem_write32(0x80000300, 0xDEADBEEF);
    gl_render_pass_active = 0;
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.address, 0x80000300u);
    EXPECT_EQ(seen.value, 0xDEADBEEFu);
    EXPECT_EQ(seen.width, 4u);
    EXPECT_EQ(seen.view.ram, mem_ram);
    EXPECT_EQ(seen.view.ram_size, mem_ram_size_bytes);
    EXPECT_EQ(seen.view.scratchpad, mem_scratchpad);
    EXPECT_EQ(seen.view.scratchpad_size, 1024u);
    EXPECT_EQ(seen.view.isolated, 0u);
    EXPECT_EQ(seen.view.io_write, &mem_io_write_by_width);
    EXPECT_EQ(mem_read32(0x80000300), 0x01020304u);

    uint32_t sr = 0x10000;  // cache isolated
    cpu_set_sr_pointer(&sr);
    mem_cache_control = 0x80;  // the scratchpad side of the cache
    mem_scratchpad[0] = 0;
    gl_render_pass_active = 1;
    mem_write8(0x80000000, 0x5A);
    gl_render_pass_active = 0;
    cpu_set_sr_pointer(nullptr);
    ASSERT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.view.isolated, 1u);
    EXPECT_EQ(seen.scratch0, 0x5A) << "the isolated store was made before the pass saw it";
    uint64_t refused[MEM_RENDER_PASS_REFUSALS];
    mem_render_pass_refusals(refused);
    EXPECT_EQ(refused[1], 2u);
}
