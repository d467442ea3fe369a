// The data-shard capture through the guest memory paths: which bytes are
// read before being written and their values then, the pages touched, the
// events that spoil a capture (once), the budget, and the directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/machine/bus.h"
#include "core/machine/dma.h"
#include "core/machine/mode_words.h"
#include "core/machine/services.h"
#include "state/services.h"
#include "state/shards.h"

namespace fs = std::filesystem;

namespace {

// Drives the capture of bytes read before they are written through the ordinary guest loads and
// stores. The capture tests begin one, access memory, and then query the recorded bytes, pages and
// counters. The capture, the service table and dma_step_depth are globals, so the fixture puts
// them back on both sides of a test. Further tests check the address mapping that gives tracked
// bytes their index and the folder made for the shards.
class Shards : public ::testing::Test {
protected:
    void SetUp() override {
        // The defaults go in before state_install_services; the other way round they would replace
        // the hooks it had just installed.
        core_services_reset_defaults();
        state_install_services();
        mem_reset_with_rom(nullptr, 0);
        state_shard_reset();
    }
    void TearDown() override {
        // An ASSERT that fails returns from the test early, so a capture or a DMA depth may still
        // be set here.
        state_shard_capture_end();
        state_shard_reset();
        dma_step_depth = 0;
        core_services_reset_defaults();
    }
    static std::string stats() {
        char text[1024];
        return std::string(text, size_t(state_shard_stats_json(text, sizeof text)));
    }
};

TEST_F(Shards, AddressesMapToRamScratchpadIoOrNothing) {
    // Tracked addresses share one index space: RAM at 0 and up, the scratchpad from 0x800000. For
    // example, 0xA01FFFFC loses its segment bits and gives 0x1FFFFC, and 0x00600010 masked with
    // 0x1FFFFF gives 0x10.
    struct Case {
        uint32_t address;
        int kind;
        uint32_t index;
    } cases[] = {
        {0x80000010u, STATE_SHARD_TRACKED, 0x10},
        {0xA01FFFFCu, STATE_SHARD_TRACKED, 0x1FFFFC},
        {0x00600010u, STATE_SHARD_TRACKED, 0x000010},  // RAM mirror folded by the RAM-size mask
        {0x1F800000u, STATE_SHARD_TRACKED, 0x800000},
        {0x9F8003FFu, STATE_SHARD_TRACKED, 0x8003FF},
        {0x1F801070u, STATE_SHARD_IO, 0},
        {0x1F000000u, STATE_SHARD_IO, 0},
        {0xBFC00000u, STATE_SHARD_UNTRACKED, 0},
    };
    for (const Case &c : cases) {
        // A start value that no case expects, so an index left unset fails the comparison.
        uint32_t index = 0xFFFFFFFFu;
        EXPECT_EQ(state_shard_map_address(c.address, &index), c.kind) << std::hex << c.address;
        if (c.kind == STATE_SHARD_TRACKED) { EXPECT_EQ(index, c.index) << std::hex << c.address; }
    }
}

TEST_F(Shards, ReadsBeforeWritesKeepTheirFirstValue) {
    // Stored before the capture begins, so these set up memory without counting as writes. The
    // guest is little-endian: 0x1000 holds 0x11 and 0x1003 holds 0x44.
    mem_write32(0x80001000u, 0x44332211u);
    mem_write32(0x80003000u, 0x88776655u);
    mem_scratchpad_base()[4] = 0x5A;
    ASSERT_EQ(state_shard_capture_begin(0x1234), 1);
    EXPECT_EQ(state_shard_capture_active, 1u);
    mem_write8(0x80001001u, 0x99);         // written first: a later read is no input
    EXPECT_EQ(mem_read32(0x80001000u), 0x44339911u);
    mem_write8(0x80001000u, 0x00);         // written after its first read: still an input
    // Reads 0x00 and 0x99 as 0x9900. This second read of 0x1000 must not replace the 0x11 recorded
    // at the first.
    EXPECT_EQ(mem_read16(0x80001000u), 0x9900u);
    mem_read8(0x1F800004u);
    mem_read8(0xBFC00000u);                // the ROM is not tracked
    uint8_t v = 0;
    ASSERT_EQ(state_shard_read_before_write(0x1000, &v), 1);
    EXPECT_EQ(v, 0x11) << "the value at the first read";
    EXPECT_EQ(state_shard_read_before_write(0x1001, &v), 0) << "written before it was read";
    ASSERT_EQ(state_shard_read_before_write(0x1002, &v), 1);
    EXPECT_EQ(v, 0x33);
    ASSERT_EQ(state_shard_read_before_write(0x800004, &v), 1);
    EXPECT_EQ(v, 0x5A);
    EXPECT_EQ(state_shard_written(0x1001), 1);
    EXPECT_EQ(state_shard_written(0x1002), 0);
    EXPECT_EQ(state_shard_read_before_write(0x3000, &v), 0);
    // Bytes: 0x1001 written, 0x1000/0x1002/0x1003 read, then 0x1000 written
    // (already read: a new written byte), the scratchpad byte.
    EXPECT_EQ(state_shard_touched(), 6u);
    uint32_t pages[8];
    // Pages are 4 KiB of index space: 0x1000 >> 12 is 1 and 0x800004 >> 12 is 0x800.
    ASSERT_EQ(state_shard_pages(pages, 8), 2u);
    EXPECT_EQ(pages[0], 0x1u);
    EXPECT_EQ(pages[1], 0x800u);
    EXPECT_EQ(state_shard_capture_end(), 1);
    EXPECT_EQ(state_shard_capture_active, 0u);
    EXPECT_NE(stats().find("\"captures_armed\":1,\"captures_ok\":1,\"captures_poisoned\":0,"), std::string::npos)
        << stats();
    // The next capture starts empty.
    ASSERT_EQ(state_shard_capture_begin(0x5678), 1);
    EXPECT_EQ(state_shard_read_before_write(0x1000, &v), 0);
    EXPECT_EQ(state_shard_pages(nullptr, 0), 0u);
    EXPECT_EQ(state_shard_touched(), 0u);
}

TEST_F(Shards, EachSpoilingEventPoisonsOnce) {
    struct Case {
        const char *what;
        void (*event)();
        const char *counter;
    } cases[] = {
        {"an I/O read", [] { mem_read32(0x1F801070u); }, "\"poison_mmio\":1"},
        {"DMA into RAM",
         [] {
             // A nonzero depth marks the store as coming from DMA; it drops back to 0 so later
             // accesses count as the CPU's.
             dma_step_depth = 1;
             mem_write32(0x80002000u, 1);
             dma_step_depth = 0;
         },
         "\"poison_dma\":1"},
        {"a thread switch", [] { core_services.state_shard_poison_thread(); }, "\"poison_thread\":1"},
    };
    for (const Case &c : cases) {
        // Zeroes the counters, so the expected count of 1 belongs to this case alone.
        state_shard_reset();
        ASSERT_EQ(state_shard_capture_begin(0xABCD), 1) << c.what;
        c.event();
        c.event();  // a second event changes no counter
        mem_read32(0x80000100u);  // nothing is noted once poisoned
        EXPECT_EQ(state_shard_touched(), 0u) << c.what;
        EXPECT_NE(stats().find(c.counter), std::string::npos) << c.what << ": " << stats();
        EXPECT_NE(stats().find("\"captures_poisoned\":1,"), std::string::npos) << c.what << ": " << stats();
        EXPECT_NE(stats().find("\"last_poison_key\":\"0x0000ABCD\""), std::string::npos) << c.what;
        EXPECT_EQ(state_shard_capture_end(), 0) << c.what;
    }
    // Not recording: the hooks change nothing.
    state_shard_reset();
    core_services.state_shard_poison_thread();
    EXPECT_NE(stats().find("\"captures_poisoned\":0,"), std::string::npos) << stats();
}

TEST_F(Shards, TheBudgetEndsACaptureThatTouchesTooMuch) {
    ASSERT_EQ(state_shard_capture_begin(7), 1);
    // 2 MiB of RAM read, then the same 2 MiB written: 4 MiB exactly is allowed.
    for (uint32_t a = 0; a < 0x200000u; a += 4) mem_read32(0x80000000u + a);
    for (uint32_t a = 0; a < 0x200000u; a += 4) mem_write32(0x80000000u + a, 0);
    // A byte counts once as read and once as written, so 0x200000 + 0x200000 makes 0x400000.
    // Reading has to come first, because a read after a write adds nothing.
    EXPECT_EQ(state_shard_touched(), STATE_SHARD_BUDGET);
    EXPECT_NE(stats().find("\"poison_budget\":0"), std::string::npos) << stats();
    // One byte not touched before takes the total past the budget.
    mem_read8(0x1F800000u);
    EXPECT_NE(stats().find("\"poison_budget\":1"), std::string::npos) << stats();
    EXPECT_EQ(state_shard_capture_end(), 0);
}

TEST_F(Shards, TheDirectoryIsMadeUnderTheCacheRoot) {
    const fs::path root = fs::temp_directory_path() / ("qv_shards_" + std::to_string(getpid()));
    fs::remove_all(root);
    ASSERT_EQ(state_shard_dir_init((root / "cache").c_str(), "SLUS_000.01"), 1);
    EXPECT_EQ(std::string(state_shard_dir()), (root / "cache" / "SLUS_000.01" / "datashards").string());
    EXPECT_TRUE(fs::is_directory(root / "cache" / "SLUS_000.01" / "datashards"));
    // An empty root is refused, and the folder set by the call above is forgotten too.
    EXPECT_EQ(state_shard_dir_init("", "x"), 0);
    EXPECT_EQ(std::string(state_shard_dir()), "");
    fs::remove_all(root);
}

}  // namespace
