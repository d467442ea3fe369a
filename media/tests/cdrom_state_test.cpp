// The CD-ROM state blob: round trips mid-read and mid-play, the checks that
// refuse damaged blobs with nothing changed, older layouts, and the boost.
#include <gtest/gtest.h>

#include <cstring>

#include "core/machine/clock.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/cdrom_state.h"
#include "media/cdrom/drive.h"
#include "media/tests/disc_fixtures.h"
#include "media/tests/cdrom_io.h"

using namespace fixture;

namespace {


struct DriveState : ::testing::Test, CdromIo {
    TempDir dir;
    std::string disc;

    void SetUp() override {
        drive_power_on();
        write_raw_track(dir / "t1.bin", 0, 300, 2);
        write_raw_track(dir / "t2.bin", 300, 100, 0);
        disc = write_data_audio_cue(dir.path);
        drive_insert(disc);
        ASSERT_TRUE(cdrom_disc_ready());
    }
    void TearDown() override { cdrom_init(nullptr); }

    void run(uint64_t n) {
        while (n) {
            uint32_t s = uint32_t(std::min<uint64_t>(n, 1u << 20));
            cpu_add_cycles(s);
            n -= s;
        }
    }
    // Runs until an interrupt type shows (or the budget ends) and acknowledges it.
    uint8_t wait_int(uint64_t budget = 2000000) {
        for (uint64_t spent = 0; spent < budget; spent += 1000) {
            uint8_t f = int_flag();
            if (f) {
                ack();
                return f;
            }
            run(1000);
        }
        return 0;
    }
    std::vector<uint8_t> blob() {
        std::vector<uint8_t> b(cdrom_state_size());
        EXPECT_TRUE(cdrom_state_save(b.data(), uint32_t(b.size())));
        return b;
    }
    // The first bytes of the next data sector after `sectors` INT1 deliveries.
    std::vector<uint8_t> next_sectors(int sectors) {
        std::vector<uint8_t> seen;
        for (int i = 0; i < sectors; i++) {
            uint8_t f = wait_int();
            seen.push_back(f);
            if (f == 1) {
                io_write(0, 0);
                io_write(3, 0x80);  // want data
                for (int k = 0; k < 8; k++) seen.push_back(io_read(2));
            }
        }
        return seen;
    }
};

}  // namespace

TEST_F(DriveState, SizeAndRoundTripInTheMiddleOfARead) {
    EXPECT_EQ(cdrom_state_size(), 23745u);
    command(0x0E, {0x80});  // double speed
    EXPECT_EQ(wait_int(), 3);
    command(0x02, {0x00, 0x02, 0x10});
    EXPECT_EQ(wait_int(), 3);
    command(0x06);
    EXPECT_EQ(wait_int(), 3);
    auto first = next_sectors(3);
    ASSERT_EQ(first[0], 1);
    run(12345);  // somewhere between two sectors
    auto saved = blob();
    auto expected = next_sectors(4);
    ASSERT_EQ(expected.size(), 36u);  // four data sectors, each with its first bytes
    EXPECT_EQ(expected[0], 1);
    // Later, elsewhere: the drive is put back and goes on the same way.
    run(777777);
    command(0x09);
    wait_int();
    ASSERT_TRUE(cdrom_state_load(saved.data(), uint32_t(saved.size())));
    EXPECT_EQ(blob(), saved);  // deadlines come back as the same remaining cycles
    EXPECT_EQ(next_sectors(4), expected);
}

TEST_F(DriveState, RoundTripInTheMiddleOfAPlay) {
    command(0x03, {0x02});
    EXPECT_EQ(wait_int(), 3);
    run(3000000);
    ASSERT_TRUE(g_cdrom.cdda_playing);
    auto saved = blob();
    run(2000000);
    int32_t lba_after = g_cdrom.cdda_lba;
    cdrom_init(disc.c_str());
    EXPECT_FALSE(g_cdrom.cdda_playing);
    ASSERT_TRUE(cdrom_state_load(saved.data(), uint32_t(saved.size())));
    EXPECT_TRUE(g_cdrom.cdda_playing);
    EXPECT_EQ(g_cdrom.cdda_track, 2);
    run(2000000);
    EXPECT_EQ(g_cdrom.cdda_lba, lba_after);
}

TEST_F(DriveState, DamagedBlobsAreRefusedWithNothingChanged) {
    command(0x02, {0x00, 0x02, 0x10});
    wait_int();
    auto good = blob();
    auto put32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    const struct { const char *what; size_t at; uint32_t value; bool word; } cases[] = {
        {"tag", 4935, 'X', false},
        {"ring_read 8", 4939, 8, true},
        {"int1_slot", 4947, 9, true},
        {"int1 delay 502", 4951, 502, true},
        {"slot size 2341", 4955 + 2344, 2341, true},
        {"consumed negative", 4955 + 2340, 0xFFFFFFFF, true},
        {"consumed above size", 4955 + 2348 + 2340, 10, true},
        {"second tag", 23739, 'Y', false},
        {"flag 2", 23743, 2, false},
    };
    for (const auto &c : cases) {
        auto bad = good;
        if (c.word) put32(bad, c.at, c.value);
        else bad[c.at] = uint8_t(c.value);
        // Change the drive's look first so a partial load would show.
        g_cdrom.mode = 0x5A;
        auto before = blob();
        EXPECT_FALSE(cdrom_state_load(bad.data(), uint32_t(bad.size()))) << c.what;
        EXPECT_EQ(blob(), before) << c.what;
    }
    for (uint32_t size : {0u, 4934u, 4936u, 23740u, 23744u, 23746u}) {
        std::vector<uint8_t> b(good.begin(), good.begin() + std::min<size_t>(size, good.size()));
        b.resize(size);
        EXPECT_FALSE(cdrom_state_load(b.data(), size)) << size;
    }
    EXPECT_FALSE(cdrom_state_load(nullptr, 23745));
}

TEST_F(DriveState, OlderLayoutsLoad) {
    command(0x02, {0x00, 0x02, 0x10});
    wait_int();
    auto v2 = blob();
    // Version 1: no trailing tag; the pending flags come back false.
    g_cdrom.setloc_pending = true;
    auto with_pending = blob();
    std::vector<uint8_t> v1(with_pending.begin(), with_pending.begin() + 23739);
    ASSERT_TRUE(cdrom_state_load(v1.data(), uint32_t(v1.size())));
    EXPECT_FALSE(g_cdrom.setloc_pending);
    // Version 0: the ring holds only the data FIFO's sector.
    std::vector<uint8_t> v0(v2.begin(), v2.begin() + 4935);
    const char sector[] = "FIFO SECTOR";
    std::memcpy(v0.data() + 65, sector, sizeof sector);
    v0[2413] = 0x00;
    v0[2414] = 0x08;  // size 2048
    g_cdrom.ring[3].size = 2048;
    ASSERT_TRUE(cdrom_state_load(v0.data(), uint32_t(v0.size())));
    EXPECT_EQ(g_cdrom.ring[0].size, 2048);
    EXPECT_EQ(std::memcmp(g_cdrom.ring[0].data, sector, sizeof sector), 0);
    for (int i = 1; i < 8; i++) EXPECT_EQ(g_cdrom.ring[i].size, 0) << i;
    EXPECT_EQ(g_cdrom.ring_read, 0);
    EXPECT_FALSE(g_cdrom.setloc_pending);
    // A data FIFO size past one sector loads as an empty FIFO.
    v0[2413] = 0x88;
    v0[2414] = 0x13;  // 5000
    ASSERT_TRUE(cdrom_state_load(v0.data(), uint32_t(v0.size())));
    EXPECT_EQ(g_cdrom.data_fifo.size, 0);
    // Counts that index the FIFOs are kept inside them.
    v0[37] = 200;
    v0[61] = 99;
    ASSERT_TRUE(cdrom_state_load(v0.data(), uint32_t(v0.size())));
    EXPECT_LE(g_cdrom.param_count, 16);
    EXPECT_LE(g_cdrom.response_count, 16);
}

TEST_F(DriveState, PendingAnswerKeepsItsDistanceAndTheBoostShortensIt) {
    command(0x1E);  // ReadTOC: second answer 30000000 cycles later
    EXPECT_EQ(wait_int(), 3);
    uint64_t left = g_cdrom.pending_due_cycle - cpu_cycle_counter;
    run(left - 100000);
    auto saved = blob();
    run(5000000);
    ASSERT_TRUE(cdrom_state_load(saved.data(), uint32_t(saved.size())));
    EXPECT_EQ(g_cdrom.pending_due_cycle, cpu_cycle_counter + 100000);
    cdrom_boost_arm();
    EXPECT_EQ(g_cdrom.pending_due_cycle, cpu_cycle_counter + 4096);
    EXPECT_EQ(cdrom_boost_remaining(), 180);
    EXPECT_TRUE(cdrom_post_load_boost_active());
    cdrom_boost_tick();
    EXPECT_EQ(cdrom_boost_remaining(), 179);
    EXPECT_EQ(wait_int(), 2);
    for (int i = 0; i < 200; i++) cdrom_boost_tick();
    EXPECT_EQ(cdrom_boost_remaining(), 0);
    EXPECT_FALSE(cdrom_post_load_boost_active());
}

TEST_F(DriveState, LidOpenInTheBlobReopensTheLid) {
    auto saved = blob();
    saved[1] = 0x11;  // stat: shell open, error
    ASSERT_TRUE(cdrom_state_load(saved.data(), uint32_t(saved.size())));
    EXPECT_TRUE(g_cdrom.lid_open);
    EXPECT_TRUE(g_cdrom.shell_open_latch);
    EXPECT_EQ(g_cdrom.lid_close_cycle, cpu_cycle_counter + 67737600);
    saved[1] = 0x12;
    ASSERT_TRUE(cdrom_state_load(saved.data(), uint32_t(saved.size())));
    EXPECT_FALSE(g_cdrom.lid_open);
    EXPECT_TRUE(g_cdrom.shell_open_latch);
    EXPECT_EQ(g_cdrom.lid_close_cycle, 0u);
}
