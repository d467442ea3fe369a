#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core_fixture.h"
#include "core/machine/extra_memory.h"

namespace {

class BusTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        std::vector<uint8_t> rom(MEM_BIOS_SIZE);
        for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + 1);
        mem_reset_with_rom(rom.data(), rom.size());
        for (uint32_t i = 0; i < MEM_SCRATCHPAD_SIZE; ++i) mem_scratchpad[i] = static_cast<uint8_t>(0x80 + i);
        for (uint32_t i = 0; i < 0x200; ++i) mem_ram[0x100 + i] = static_cast<uint8_t>(i + 0x10);
    }
    static uint32_t read(uint32_t a, int w) {
        return w == 1 ? mem_read8(a) : w == 2 ? mem_read16(a) : mem_read32(a);
    }
    static void write(uint32_t a, uint32_t v, int w) {
        if (w == 1) mem_write8(a, v);
        else if (w == 2) mem_write16(a, v);
        else mem_write32(a, v);
    }
    static uint32_t le(const uint8_t *p, int w) {
        uint32_t v = 0;
        for (int i = 0; i < w; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
        return v;
    }
};

}  // namespace

TEST_F(BusTest, LoadDecodeOfEveryRegionAndWidth) {
    mem_cache_control = 0x1E988;
    struct Row {
        uint32_t address;
        int width;
        uint32_t value;
    } rows[] = {
        // RAM and its mirrors in KUSEG, KSEG0, KSEG1
        {0x00000100, 4, le(mem_ram + 0x100, 4)}, {0x80000100, 4, le(mem_ram + 0x100, 4)},
        {0xA0000100, 4, le(mem_ram + 0x100, 4)}, {0x00200100, 4, le(mem_ram + 0x100, 4)},
        {0x80600102, 2, le(mem_ram + 0x102, 2)}, {0xA0400103, 1, mem_ram[0x103]},
        {0x80000101, 4, le(mem_ram + 0x101, 4)},  // misaligned: bytes 0x101..0x104
        // unmapped extra window and gaps
        {0x00800000, 4, 0}, {0x80FFFFFC, 4, 0}, {0x01000000, 1, 0}, {0x1EFFFFFC, 4, 0},
        {0x1F000000, 1, 0xFF}, {0x1F000000, 2, 0xFFFF}, {0x1F000000, 4, 0xFFFFFFFF}, {0x9F7FFFFC, 4, 0xFFFFFFFF},
        // scratchpad
        {0x1F800000, 4, le(mem_scratchpad, 4)}, {0x9F8003FC, 4, le(mem_scratchpad + 0x3FC, 4)},
        {0x1F8003FF, 1, mem_scratchpad[0x3FF]}, {0x1F800400, 4, 0}, {0x1F800FFC, 2, 0},
        // expansion gap after the I/O window and the ROM
        {0x1F804000, 4, 0}, {0x1FBFFFFC, 4, 0}, {0xBFC00000, 4, le(mem_bios_rom, 4)},
        {0x9FC00002, 2, le(mem_bios_rom + 2, 2)}, {0x1FC7FFFF, 1, mem_bios_rom[0x7FFFF]},
        {0x1FC80000, 4, 0}, {0xBFFFFFFC, 4, 0},
        // the cache-control word and the rest of KSEG2
        {0xFFFE0130, 4, 0x1E988}, {0xFFFE0130, 2, 0}, {0xFFFE0130, 1, 0}, {0xC0000000, 4, 0}, {0xFFFE0134, 4, 0},
    };
    for (const Row &r : rows) EXPECT_EQ(read(r.address, r.width), r.value) << std::hex << r.address << " w" << r.width;
}

TEST_F(BusTest, StoreDecodeOfEveryRegionAndWidth) {
    struct Row {
        uint32_t address;
        int width;
        uint32_t value;
        uint32_t read_back_at;  // where the value shows, 0 = it must not show
    } rows[] = {
        {0x80000100, 4, 0xDEADBEEF, 0x00200100}, {0xA0600200, 2, 0xBEEF, 0x80000200}, {0x00000300, 1, 0x5A, 0xA0600300},
        {0x1F800010, 4, 0x01020304, 0x9F800010}, {0x1F8003FE, 2, 0xCAFE, 0xBF8003FE},
    };
    for (const Row &r : rows) {
        write(r.address, r.value, r.width);
        EXPECT_EQ(read(r.read_back_at, r.width), r.value) << std::hex << r.address;
    }
    const uint32_t rom_word = mem_read32(0xBFC00000);
    mem_write32(0xBFC00000, 0x12345678);
    mem_write8(0x1FC00001, 0x12);
    EXPECT_EQ(mem_read32(0xBFC00000), rom_word);
    mem_write32(0x1F000000, 0);  // unmapped expansion: dropped, still all ones
    EXPECT_EQ(mem_read32(0x1F000000), 0xFFFFFFFFu);
    mem_write32(0xFFFE0130, 0x804);
    EXPECT_EQ(mem_cache_control, 0x804u);
    mem_write16(0xFFFE0130, 0x1);  // narrow stores to it are dropped
    EXPECT_EQ(mem_cache_control, 0x804u);
    mem_write32(0xC0001000, 1);  // KSEG2: dropped without effect
    EXPECT_EQ(mem_read32(0xC0001000), 0u);
}

TEST_F(BusTest, MisalignedAccessesAtArrayEndsStayInsideTheArrays) {
    // Scratchpad and ROM: the bytes past the end read 0 and are not written.
    EXPECT_EQ(mem_read32(0x1F8003FE), le(mem_scratchpad + 0x3FE, 2));
    EXPECT_EQ(mem_read32(0xBFC7FFFD), le(mem_bios_rom + 0x7FFFD, 3));
    mem_write32(0x1F8003FD, 0xA1B2C3D4);
    EXPECT_EQ(mem_scratchpad[0x3FD], 0xD4);
    EXPECT_EQ(mem_scratchpad[0x3FF], 0xB2);
    // 2 MiB RAM: the tail bytes land in the part of the array no address reaches.
    mem_write32(0x801FFFFE, 0x11223344);
    EXPECT_EQ(mem_read16(0x801FFFFE), 0x3344u);
    EXPECT_EQ(mem_read32(0x801FFFFE), 0x11223344u);
    EXPECT_EQ(mem_read16(0x80000000), 0u);  // nothing wrapped into the mirror
    // 8 MiB RAM: the end of the array itself.
    mem_ram_size_request = true;
    mem_apply_ram_size();
    mem_write32(0x807FFFFE, 0xA1B2C3D4);
    EXPECT_EQ(mem_read32(0x807FFFFE), 0xC3D4u);
    mem_select_2mb_ram();
    mem_apply_ram_size();
    EXPECT_EQ(mem_ram_mask, 0x1FFFFFu);
}

TEST_F(BusTest, IsolatedCacheStoresGoToScratchpadOnlyWhenEnabled) {
    ctx.cop0[COP0_SR] = 0x00010000;
    mem_cache_control = 0x80;
    mem_write32(0x00000104, 0x11223344);
    EXPECT_EQ(le(mem_scratchpad + 0x104, 4), 0x11223344u);
    EXPECT_EQ(le(mem_ram + 0x104, 4), 0x17161514u);  // RAM untouched
    mem_cache_control = 0x81;
    mem_write32(0x00000108, 0xAABBCCDD);
    EXPECT_NE(le(mem_scratchpad + 0x108, 4), 0xAABBCCDDu);
    EXPECT_NE(le(mem_ram + 0x108, 4), 0xAABBCCDDu);
    // The isolation test comes before the cache-control store.
    mem_write32(0xFFFE0130, 0);
    EXPECT_EQ(mem_cache_control, 0x81u);
    // Host stores are never isolated.
    mem_host_write32(0x00000104, 0x55667788);
    EXPECT_EQ(le(mem_ram + 0x104, 4), 0x55667788u);
    EXPECT_EQ(host_store_depth, 0);
}

TEST_F(BusTest, EntryHooksRunInOrder) {
    static std::vector<std::string> events;
    events.clear();
    ovl_write_observer = [](uint32_t a, uint32_t v) { events.push_back("observer " + std::to_string(a) + "=" + std::to_string(v)); };
    mem_write8(0x80000010, 0x1FF);  // the narrow entry passes the low byte
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "observer " + std::to_string(0x80000010u) + "=255");
    ovl_write_observer = nullptr;

    // Lockstep replay: loads come from the checker, stores never reach RAM.
    core_services.lockstep_trace_load = [](uint32_t, uint32_t, uint32_t) { return 0xFEEDu; };
    core_services.lockstep_trace_store = [](uint32_t, uint32_t w, uint32_t) { events.push_back("replay store w" + std::to_string(w)); };
    lockstep_mode = 2;
    EXPECT_EQ(mem_read32(0x80000100), 0xFEEDu);
    mem_write32(0x80000100, 0);
    lockstep_mode = 0;
    EXPECT_EQ(events.back(), "replay store w4");
    EXPECT_EQ(mem_read32(0x80000100), le(mem_ram + 0x100, 4));
    EXPECT_NE(mem_read32(0x80000100), 0u);

    // Data-shard capture: reads noted, DMA stores poison it.
    static uint32_t noted_reads, poisoned;
    noted_reads = poisoned = 0;
    core_services.state_shard_note_read = [](uint32_t, uint32_t) { ++noted_reads; };
    core_services.state_shard_poison_dma = [] { ++poisoned; };
    state_shard_capture_active = 1;
    mem_read16(0x80000100);
    dma_step_depth = 1;
    mem_read16(0x80000100);  // DMA reads are not noted
    mem_write32(0x80000100, 1);
    dma_step_depth = 0;
    state_shard_capture_active = 0;
    EXPECT_EQ(noted_reads, 1u);
    EXPECT_EQ(poisoned, 1u);

    // Render pass: stores diverted to the pass, which refuses them here.
    static uint32_t diverted;
    diverted = 0;
    core_services.gl_render_pass_store = [](void *, uint32_t, uint32_t, uint32_t) {
        ++diverted;
        return 3;
    };
    mem_render_pass_refusals_reset();
    gl_render_pass_active = 1;
    mem_write32(0x80000120, 0x99);
    gl_render_pass_active = 0;
    EXPECT_EQ(diverted, 1u);
    EXPECT_NE(mem_read32(0x80000120), 0x99u);
    uint64_t refused[MEM_RENDER_PASS_REFUSALS];
    mem_render_pass_refusals(refused);
    EXPECT_EQ(refused[3], 1u);
    mem_render_pass_refusals_reset();
}

TEST_F(BusTest, FastReadPathAndItsFallbacks) {
    static uint32_t entry_calls, last_address;
    entry_calls = 0;
    ctx.read32 = [](uint32_t a) {
        ++entry_calls;
        last_address = a;
        return 0xE0E0E0E0u;
    };
    ctx.read8 = [](uint32_t a) {
        ++entry_calls;
        last_address = a;
        return 0xE0u;
    };
    mem_ram[0x1FFFFC] = 0x44;
    mem_ram[0x1FFFFF] = 0x11;
    EXPECT_EQ(mem_fast_read32(&ctx, 0x801FFFFC, 1, 0), 0x11000044u);
    EXPECT_EQ(entry_calls, 0u);
    EXPECT_EQ(mem_fast_read32(&ctx, 0x801FFFFE, 1, 0), 0xE0E0E0E0u);
    EXPECT_EQ(last_address, 0x801FFFFEu);
    EXPECT_EQ(mem_fast_read32(&ctx, 0xA0000100, 1, 0), le(mem_ram + 0x100, 4));  // KSEG1 RAM
    EXPECT_EQ(mem_fast_read8(&ctx, 0x80200000, 1, 0), mem_ram[0]);  // mirror of offset 0
    const uint32_t misses[] = {0x1F800000, 0x1F801070, 0xC0000000, 0xBFC00000};
    for (uint32_t a : misses) {
        uint32_t before = entry_calls;
        mem_fast_read32(&ctx, a, 1, 0);
        EXPECT_EQ(entry_calls, before + 1) << std::hex << a;
    }
    uint32_t *words[] = {&lockstep_mode, &lockstep_replay, &state_shard_capture_active, &mem_read_watch_active,
                         reinterpret_cast<uint32_t *>(&dma_step_depth)};
    for (uint32_t *w : words) {
        *w = 1;
        uint32_t before = entry_calls;
        mem_fast_read32(&ctx, 0x80000100, 1, 0);
        EXPECT_EQ(entry_calls, before + 1);
        EXPECT_EQ(mem_fast_span(0x80000100, 4), nullptr);
        *w = 0;
    }
    mem_ram_size_request = true;
    mem_apply_ram_size();
    mem_ram[0x200000] = 0x77;
    EXPECT_EQ(mem_fast_read8(&ctx, 0x80200000, 1, 0), 0x77u);
    EXPECT_EQ(mem_fast_span(0x807FFFFD, 4), nullptr);
    mem_select_2mb_ram();
    mem_apply_ram_size();
}

TEST_F(BusTest, PeekReadsOnlyAlignedRamScratchpadAndRom) {
    struct Row {
        uint32_t address;
        int ok;
    } rows[] = {{0x80000100, 1}, {0x801FFFFC, 1}, {0x80000102, 0}, {0x1F8003FC, 1}, {0x1F8003FE, 0},
                {0x1F800400, 0}, {0x1F801000, 0}, {0xBFC7FFFC, 1}, {0xBFC80000, 0}, {0xFFFE0130, 0}};
    for (const Row &r : rows) {
        uint32_t out = 0xABABABAB;
        EXPECT_EQ(mem_peek32(r.address, &out), r.ok) << std::hex << r.address;
        if (r.ok) {
            EXPECT_EQ(out, mem_raw_read32(r.address)) << std::hex << r.address;
        } else {
            EXPECT_EQ(out, 0xABABABABu);
        }
    }
}

// The host's reader of guest RAM (load-acceleration conditions, the pad
// diagnostics): `count` bytes little-endian, the address and every byte of
// it wrapped within RAM, nothing for a count of 0.
TEST_F(BusTest, HostRamReaderCombinesBytesAndWrapsWithinRam) {
    mem_ram[0x100] = 0x34;
    mem_ram[0x101] = 0x12;
    mem_ram[0x102] = 0x56;
    mem_ram[0x103] = 0x78;
    mem_ram[0x104] = 0x9A;
    mem_ram[0x1FFFFF] = 0xEE;
    mem_ram[0x0] = 0x01;
    mem_ram[0x1] = 0x02;
    mem_ram[0x2] = 0x03;
    mem_ram[0x200000] = 0xCC;  // beyond 2 MiB: no address reaches it
    struct Row {
        uint32_t address, count, value;
    } rows[] = {{0x80000100, 2, 0x1234},     {0x00000100, 1, 0x34},       {0x80000100, 3, 0x561234},
                {0x80000100, 4, 0x78561234}, {0x80000100, 5, 0x78561234}, {0x80000100, 0, 0},
                {0x80200000, 4, 0x00030201}, {0x801FFFFF, 2, 0x01EE},     {0x801FFFFF, 4, 0x030201EE}};
    mem_ram[0x3] = 0x00;
    for (const Row &r : rows)
        EXPECT_EQ(host_guest_ram_read(r.address, r.count), r.value) << std::hex << r.address << " x" << r.count;
    // 8 MiB: the same address now reads the larger RAM.
    mem_ram_size_request = true;
    mem_apply_ram_size();
    EXPECT_EQ(host_guest_ram_read(0x80200000, 1), 0xCCu);
    EXPECT_EQ(host_guest_ram_read(0x80800000, 1), 0x01u);
    mem_select_2mb_ram();
    mem_apply_ram_size();
}

TEST_F(BusTest, UnalignedMergeTable) {
    const uint32_t W = 0x11223344, r = 0xAABBCCDD;
    const uint32_t lwl[4] = {0x44BBCCDD, 0x3344CCDD, 0x223344DD, 0x11223344};
    const uint32_t lwr[4] = {0x11223344, 0xAA112233, 0xAABB1122, 0xAABBCC11};
    const uint32_t swl[4] = {0x112233AA, 0x1122AABB, 0x11AABBCC, 0xAABBCCDD};
    const uint32_t swr[4] = {0xAABBCCDD, 0xBBCCDD44, 0xCCDD3344, 0xDD223344};
    for (uint32_t k = 0; k < 4; ++k) {
        mem_write32(0x80001000, W);
        EXPECT_EQ(cpu_lwl(&ctx, 0x80001000 + k, r, 2, 0), lwl[k]) << k;
        EXPECT_EQ(cpu_lwr(&ctx, 0x80001000 + k, r, 2, 0), lwr[k]) << k;
        EXPECT_EQ(cpu_lwl_fast(&ctx, 0x80001000 + k, r, 2, 0), lwl[k]) << k;
        EXPECT_EQ(cpu_lwr_fast(&ctx, 0x80001000 + k, r, 2, 0), lwr[k]) << k;
        mem_write32(0x80001000, W);
        cpu_swl(&ctx, 0x80001000 + k, r);
        EXPECT_EQ(mem_read32(0x80001000), swl[k]) << k;
        mem_write32(0x80001000, W);
        cpu_swr(&ctx, 0x80001000 + k, r);
        EXPECT_EQ(mem_read32(0x80001000), swr[k]) << k;
    }
    // The usual pair reads the unaligned word.
    for (int i = 0; i < 8; ++i) mem_ram[0x2000 + i] = static_cast<uint8_t>(0xA0 + i);
    uint32_t v = cpu_lwr(&ctx, 0x80002001, 0, 2, 0);
    v = cpu_lwl(&ctx, 0x80002004, v, 2, 0);
    EXPECT_EQ(v, 0xA4A3A2A1u);
}

TEST_F(BusTest, WordOffsetsFoldMirrorsAndAlign) {
    EXPECT_EQ(mem_word_offset(0x80201237), 0x1234u);
    EXPECT_EQ(mem_word_offset(0xA07FFFFF), 0x1FFFFCu);
    EXPECT_EQ(mem_word_offset(0x00800010), 0x10u);  // extra window unmapped
    EXPECT_EQ(mem_dma_word_offset(0xFF201236), 0x1234u);
    EXPECT_EQ(mem_dma_word_offset(0x00FFFFFF), 0x1FFFFCu);
}

TEST_F(BusTest, CodePageWritesAreCountedOnlyForRegisteredPages) {
    mem_code_pages_mark(0x3000, 0x10);
    EXPECT_TRUE(mem_code_page_registered(3));
    EXPECT_FALSE(mem_code_page_registered(4));
    mem_write32(0x80003FFE, 1);  // straddles pages 3 and 4
    mem_write8(0x80004000, 1);
    mem_write16(0x80203000, 1);  // mirror of page 3
    EXPECT_EQ(mem_code_page_writes(0x3000, 1), 2u);
    EXPECT_EQ(mem_code_page_writes(0x4000, 1), 0u);
    uint32_t gen = mem_code_generation;
    mem_reset_with_rom(nullptr, 0);
    EXPECT_EQ(mem_code_page_writes(0x3000, 1), 0u);
    EXPECT_FALSE(mem_code_page_registered(3));
    EXPECT_EQ(mem_code_generation, gen + 1);
}

TEST_F(BusTest, CodePageWriteSumsCoverTheirRangeClampedAtTheRamEnd) {
    mem_code_pages_mark(0x3000, 0x2000);  // pages 3 and 4
    mem_write32(0x80003000, 1);
    mem_write32(0x80003004, 1);
    mem_write8(0x80004000, 1);
    mem_write32(0x80005000, 1);  // not registered
    const struct {
        uint32_t offset, length, sum;
    } cases[] = {
        {0x3000, 0x2000, 3}, {0x3FFF, 2, 3},   {0x3000, 1, 2},      {0x4000, 0x1000, 1},
        {0x3000, 0, 0},      {0x5000, 4, 0},   {0x200000, 0x10, 0}, {0x2000, 0xFFFFFFFFu, 3},
    };
    for (const auto &k : cases)
        EXPECT_EQ(mem_code_page_writes(k.offset, k.length), k.sum) << std::hex << k.offset << "+" << k.length;
    // With 2 MiB of RAM a mark ends at the last page of RAM, and one that
    // starts past it registers nothing.
    mem_code_pages_mark(0x1FF000, 0x100000);
    EXPECT_TRUE(mem_code_page_registered(511));
    EXPECT_FALSE(mem_code_page_registered(512));
    mem_code_pages_mark(0x200000, 0x1000);
    EXPECT_FALSE(mem_code_page_registered(512));
    // The counters wrap; every one moves when RAM is replaced wholesale.
    const uint32_t before = mem_code_page_writes(0, 0x200000);
    mem_code_page_writes_bump_all();
    EXPECT_EQ(mem_code_page_writes(0x3000, 0x2000), 5u);
    EXPECT_EQ(mem_code_page_writes(0, 0x200000), before + 512);
}

TEST_F(BusTest, CodePagesAboveTheKernelAreaCountAcrossTheStoreWatchReset) {
    mem_code_pages_mark(0x40000, 0x1000);
    mem_write32(0x80040100, 1);
    EXPECT_EQ(mem_code_page_writes(0x40000, 0x1000), 1u);
    mem_store_watch_reset();
    mem_write32(0x80040FFC, 1);
    mem_write8(0xA0040000, 1);
    EXPECT_EQ(mem_code_page_writes(0x40000, 0x1000), 3u);
    mem_write32(0x80041000, 1);  // the next page is not registered
    EXPECT_EQ(mem_code_page_writes(0x41000, 0x1000), 0u);
}

// The plain store refuses exactly the chunks marked: the kernel's 64 KiB
// after a reset, the 16 chunks of a registered page (odd and even pages),
// and a marked range rounded out to whole chunks; the RAM offset is masked
// first, so mirrors and the uncached segment find the same mark.
TEST_F(BusTest, PlainStoresRefuseTheWatchedChunksOnly) {
    mem_store_watch_reset();
    mem_code_pages_mark(0x23000, 0x1000);  // page 0x23
    mem_store_watch_mark_page(0x24);
    mem_store_watch_mark_range(0x30080, 0x101);  // chunks 0x300..0x301
    const struct {
        uint32_t address;
        bool watched;
    } cases[] = {
        {0x80000000, true},  {0x8000FFFC, true},  {0x80010000, false}, {0x80022FFC, false}, {0x80023000, true},
        {0x80023FFC, true},  {0x80024000, true},  {0x80024FFC, true},  {0x80025000, false}, {0x8002FFFC, false},
        {0x80030000, true},  {0x800301FC, true},  {0x80030200, false}, {0xA0023800, true},  {0x80223800, true},
        {0x80610000, false}, {0x80630100, true},
    };
    for (const auto &k : cases) {
        const uint32_t o = k.address & mem_ram_mask;
        EXPECT_EQ(mem_store_watched(o), k.watched) << std::hex << k.address;
        mem_raw_write32(k.address, 0);
        const uint64_t stores = mem_store_count;
        EXPECT_EQ(mem_plain_store<4>(k.address, 0x5A5A1234u), !k.watched) << std::hex << k.address;
        EXPECT_EQ(mem_store_count - stores, k.watched ? 0u : 1u) << std::hex << k.address;
        EXPECT_EQ(mem_raw_read32(k.address), k.watched ? 0u : 0x5A5A1234u) << std::hex << k.address;
        // A byte store finds the same chunk as the word.
        EXPECT_EQ(mem_plain_store<1>(k.address + 3, 0x77u), !k.watched) << std::hex << k.address;
    }
    // Marks of the largest RAM's last chunk stay inside the map.
    mem_store_watch_mark_range(0x7FFFF0, 0x100);
    EXPECT_TRUE(mem_store_watched(0x7FFFFC));
    EXPECT_FALSE(mem_store_watched(0x7FFEFC));
    mem_code_pages_reset();
    mem_store_watch_reset();
    EXPECT_FALSE(mem_store_watched(0x23000)) << "the reset keeps only the kernel and registered pages";
    EXPECT_FALSE(mem_store_watched(0x7FFFFC));
    EXPECT_TRUE(mem_store_watched(0xFF00));
}

TEST_F(BusTest, StoreGuardsAreOffUntilArmedAndNeedTheGameStarted) {
    cpu_game_started_flag = 1;
    last_store_pc = 0x80012434;
    mem_write32(0x80000000, 0x1111);
    EXPECT_EQ(mem_read32(0), 0x1111u);  // guards off by default
    guest_layout.bios_store_guards = 1;
    mem_write32(0x80000000, 0x2222);
    EXPECT_EQ(mem_read32(0), 0x1111u);  // listed pc storing to word 0: dropped
    mem_write16(0x80000000, 0x3333);    // only word stores are guarded
    EXPECT_EQ(mem_read16(0), 0x3333u);
    cpu_game_started_flag = 0;
    mem_write32(0x80000000, 0x4444);
    EXPECT_EQ(mem_read32(0), 0x4444u);

    // A site guard holds only while the RAM copy of the code matches the ROM.
    cpu_game_started_flag = 1;
    const GuestStoreSite site = guest_layout.low16_site;
    last_store_pc = site.pc;
    mem_write32(0x80000008, 0x5555);
    EXPECT_EQ(mem_read32(8), 0x5555u);  // RAM code differs from ROM: stored
    mem_ram_ptr[site.pc & 0x1FFFFF] = mem_bios_rom[site.rom & 0x7FFFF];
    for (int i = 0; i < 4; ++i) mem_ram[(site.pc & 0x1FFFFF) + i] = mem_bios_rom[(site.rom & 0x7FFFF) + i];
    mem_write32(0x80000008, 0x6666);
    EXPECT_EQ(mem_read32(8), 0x5555u);  // dropped
    mem_write32(0x80000010, 0x6666);    // offset 16 is outside the low guard
    EXPECT_EQ(mem_read32(0x10), 0x6666u);
}

TEST_F(BusTest, MemoryCardEventGuardNeedsItsSwitch) {
    cpu_game_started_flag = 1;
    guest_layout.bios_store_guards = 1;
    guest_layout.memcard_evcb_guard = 1;
    const GuestStoreSite site = guest_layout.memcard_evcb_site;
    for (int i = 0; i < 4; ++i) mem_ram[(site.pc & 0x1FFFFF) + i] = mem_bios_rom[(site.rom & 0x7FFFF) + i];
    const uint32_t o = 0x9000;
    auto arm_block = [&] {
        mem_raw_write32(o - 4, 0xF0000011);
        mem_raw_write32(o, 0x4000);
        mem_raw_write32(o + 4, 0x100);
        mem_raw_write32(o + 8, 0x2000);
    };
    arm_block();
    last_store_pc = site.pc;
    unsetenv("PSX_CRELL_CARD_EVCB_PROTECT");
    mem_bus_switches_reread();
    mem_write32(0x80000000 + o, 0x2000);
    EXPECT_EQ(mem_read32(o), 0x2000u);  // switch off: performed normally

    setenv("PSX_CRELL_CARD_EVCB_PROTECT", "1", 1);
    mem_bus_switches_reread();
    arm_block();
    mem_write32(0x80000000 + o, 0x2000);
    EXPECT_EQ(mem_read32(o), 0x4000u);  // a ready block keeps its status
    mem_raw_write32(o + 4, 0x10);        // another class of status word: not guarded
    mem_write32(0x80000000 + o, 0x2000);
    EXPECT_EQ(mem_read32(o), 0x2000u);
    unsetenv("PSX_CRELL_CARD_EVCB_PROTECT");
    mem_bus_switches_reread();
}

TEST_F(BusTest, WatchedWordRingRecordsOldAndNewValues) {
    // The ring and its sequence only grow for the life of the process, so
    // the records of this test are found from the sequence it started at.
    guest_layout.d44_watch_enabled = 1;
    last_store_pc = 0x80011234;
    const uint64_t seq0 = mem_d44_seq;
    mem_write32(0x80079D44, 7);
    mem_write32(0x80079D44, 9);
    mem_write16(0x80079D44, 1);  // only word stores are recorded
    ASSERT_NE(mem_d44_ring, nullptr);
    EXPECT_EQ(mem_d44_seq, seq0 + 2);
    const D44Record &r = mem_d44_ring[(seq0 + 1) & (MEM_D44_RING_SIZE - 1)];
    EXPECT_EQ(r.seq, seq0 + 1);
    EXPECT_EQ(r.old_value, 7u);
    EXPECT_EQ(r.new_value, 9u);
    EXPECT_EQ(r.store_pc, 0x80011234u);
    EXPECT_EQ(r.dma_depth, 0);
}

TEST_F(BusTest, StoreLatchAndCount) {
    mem_store_latch.armed = true;
    uint64_t n = mem_store_count;
    mem_write32(0x80000100, 5);
    EXPECT_EQ(mem_store_latch.last_address, 0x80000100u);
    EXPECT_EQ(mem_store_latch.last_value, 5u);
    mem_write8(0x80000100, 5);
    EXPECT_EQ(mem_store_latch.last_address, 0xFFFFFFFFu);
    EXPECT_EQ(mem_store_count, n + 2);
}

namespace {
std::string temp_file(size_t size) {
    char name[] = "/tmp/qv_bios_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i >> 2);
    EXPECT_EQ(write(fd, bytes.data(), size), static_cast<ssize_t>(size));
    close(fd);
    return name;
}
}  // namespace

TEST_F(BusTest, BiosLoadUsesTheFirst512KiB) {
    std::string path = temp_file(600 * 1024);
    mem_ram[5] = 9;
    irq_stat = 3;
    mem_control_regs[2] = 7;
    mem_load_bios(path.c_str());
    EXPECT_EQ(mem_ram[5], 0);
    EXPECT_EQ(irq_stat, 0u);
    EXPECT_EQ(mem_control_regs[2], 0u);
    EXPECT_EQ(mem_bios_rom[0x7FFFF], static_cast<uint8_t>(0x7FFFF >> 2));
    uint32_t sum = 0;
    for (uint32_t i = 0; i < MEM_BIOS_SIZE; i += 4) sum += le(mem_bios_rom + i, 4);
    EXPECT_EQ(bios_rom_word_sum(), sum);
    std::remove(path.c_str());
}

TEST(BusDeathTest, ShortOrMissingBiosIsFatal) {
    std::string path = temp_file(500 * 1024);
    EXPECT_EXIT(mem_load_bios(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .* is 512000 bytes \\(expected 524288\\)");
    std::remove(path.c_str());
    EXPECT_EXIT(mem_load_bios("/nonexistent/bios.bin"), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: /nonexistent/bios.bin");
}
