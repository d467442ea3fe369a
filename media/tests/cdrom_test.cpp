// The drive driven through its registers, with time moved by the core's
// clock and device scheduler.
#include <gtest/gtest.h>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/dma.h"
#include "core/machine/io.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/diag.h"
#include "media/cdrom/drive.h"
#include "media/disc/iso9660.h"
#include "media/tests/disc_fixtures.h"
#include "tools/discimage.h"
#include "media/tests/cdrom_io.h"

using namespace fixture;

namespace {

constexpr uint32_t kBase = 0x1F801800;

struct Drive : ::testing::Test, CdromIo {
    TempDir dir;
    std::string disc;

    void SetUp() override {
        drive_power_on();
        // Track 1: 300 Mode 2 sectors; track 2: 100 audio sectors.
        write_raw_track(dir / "t1.bin", 0, 300, 2);
        write_raw_track(dir / "t2.bin", 300, 100, 0);
        disc = write_data_audio_cue(dir.path);
        cdrom_set_instant_rate(32);
        drive_insert(disc);
        ASSERT_TRUE(cdrom_disc_ready());
    }
    void TearDown() override { cdrom_init(nullptr); }

    bool line() { return (irq_stat & 4) != 0; }
    void clear_line() { irq_stat &= ~4u; }
    void run(uint64_t n) {
        while (n) {
            uint32_t s = uint32_t(std::min<uint64_t>(n, 1u << 30));
            cpu_add_cycles(s);
            n -= s;
        }
    }
    void run_to(uint64_t t) {
        ASSERT_GE(t, cpu_cycle_counter);
        run(t - cpu_cycle_counter);
    }
    // Line 2 stays low up to t - 1 and is raised at t exactly.
    void expect_irq_at(uint64_t t) {
        run_to(t - 1);
        EXPECT_FALSE(line()) << "raised before cycle " << t;
        run(1);
        EXPECT_TRUE(line()) << "not raised at cycle " << t;
    }
    // Waits (at most `tries` steps of 10000 cycles) for the next data
    // interrupt, acknowledges it and asks for the sector's data.
    void await_sector(int tries) {
        for (int guard = 0; !line() && guard < tries; guard++) run(10000);
        ASSERT_TRUE(line());
        ASSERT_EQ(int_flag(), 1);
        ack();
        clear_line();
        io_write(0, 0);
        io_write(3, 0x80);
    }
    // One command answered by its first response; returns {type, bytes}.
    std::pair<uint8_t, std::vector<uint8_t>> exchange(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        clear_line();
        uint64_t t0 = cpu_cycle_counter;
        command(cmd, params);
        expect_irq_at(t0 + kCdromResponseDelay);
        auto r = std::make_pair(int_flag(), response());
        ack();
        clear_line();
        return r;
    }
};

}  // namespace

TEST_F(Drive, ImmediateCommandsAnswerAfterTheResponseDelay) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char *what;
        uint8_t cmd;
        std::vector<uint8_t> params;
        uint8_t type;
        Bytes bytes;
    } cases[] = {
        {"Getstat", 0x01, {}, 3, {0x02}},
        {"Setloc", 0x02, {0x00, 0x02, 0x10}, 3, {0x02}},
        {"Setloc bad second", 0x02, {0x00, 0x5A, 0x00}, 5, {0x03, 0x10}},
        {"Setloc bad frame", 0x02, {0x00, 0x02, 0x75}, 5, {0x03, 0x10}},
        {"Setloc bad nibble", 0x02, {0x0A, 0x02, 0x00}, 5, {0x03, 0x10}},
        {"Setloc short", 0x02, {0x00, 0x02}, 3, {0x02}},
        {"Mute", 0x0B, {}, 3, {0x02}},
        {"Demute", 0x0C, {}, 3, {0x02}},
        {"Setfilter", 0x0D, {0x01, 0x02}, 3, {0x02}},
        {"Setmode", 0x0E, {0x80}, 3, {0x02}},
        {"Getparam", 0x0F, {}, 3, {0x02, 0x80, 0x00, 0x01, 0x02}},
        {"GetlocL idle", 0x10, {}, 3, {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        {"GetlocP idle", 0x11, {}, 3, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"GetTN", 0x13, {}, 3, {0x02, 0x01, 0x02}},
        {"GetTD lead-out", 0x14, {0x00}, 3, {0x02, 0x00, 0x07}},
        {"GetTD AA", 0x14, {0xAA}, 3, {0x02, 0x00, 0x07}},
        {"GetTD none", 0x14, {}, 3, {0x02, 0x00, 0x07}},
        {"GetTD track 2", 0x14, {0x02}, 3, {0x02, 0x00, 0x06}},
        {"Test 20", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
        {"Test other", 0x19, {0x04}, 3, {0x02}},
        {"unknown 00", 0x00, {}, 5, {0x03}},
        {"unknown 04", 0x04, {}, 5, {0x03}},
        {"unknown 1F", 0x1F, {}, 5, {0x03}},
        {"unknown 12", 0x12, {}, 5, {0x03}},
    };
    // Cases run in order on one drive: Setloc 00:02:10 (LBA 10) and Setmode
    // 0x80 and Setfilter 1/2 stay for the later ones.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear_line();
        uint64_t t0 = cpu_cycle_counter;
        io_write(0, 0);
        for (uint8_t p : c.params) io_write(2, p);
        io_write(1, c.cmd);
        expect_irq_at(t0 + kCdromResponseDelay);
        EXPECT_EQ(int_flag(), c.type);
        EXPECT_EQ(response(), c.bytes);
        EXPECT_EQ(io_read(1), 0) << "reading past the response gives 0";
        ack();
    }
    EXPECT_EQ(g_cdrom.setloc_lba, 10);
    EXPECT_TRUE(g_cdrom.muted == false);
}

TEST_F(Drive, SecondResponsesAndTheirDelays) {
    struct Case {
        const char *what;
        uint8_t cmd;
        uint8_t first_stat;
        uint64_t delay;
        uint8_t type;
        std::vector<uint8_t> second;
    } cases[] = {
        {"GetID", 0x1A, 0x02, 33868, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {"Init", 0x0A, 0x02, 131072, 2, {0x02}},
        {"Pause idle", 0x09, 0x02, 5000, 2, {0x02}},
        {"Stop", 0x08, 0x02, 30000, 2, {0x00}},
        {"MotorOn", 0x07, 0x00, 30000, 2, {0x02}},
        {"SeekL near", 0x15, 0x42, 2048, 2, {0x22}},
        {"ReadTOC", 0x1E, 0x22, 30000000, 2, {0x22}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear_line();
        uint64_t t0 = cpu_cycle_counter;
        command(c.cmd);
        expect_irq_at(t0 + kCdromResponseDelay);
        EXPECT_EQ(int_flag(), 3);
        EXPECT_EQ(response(), std::vector<uint8_t>{c.first_stat});
        ack();
        clear_line();
        // The second answer is made at t0 + delay (or at the acknowledge when
        // that comes later) and seen 5000 cycles after.
        uint64_t made = std::max<uint64_t>(t0 + c.delay, cpu_cycle_counter);
        expect_irq_at(made + kCdromResponseDelay);
        EXPECT_EQ(int_flag(), c.type);
        EXPECT_EQ(response(), c.second);
        ack();
    }
}

TEST_F(Drive, MotorOnWhileRunningAndFarSeek) {
    auto r = exchange(0x07);
    EXPECT_EQ(r.first, 5);
    EXPECT_EQ(r.second, (std::vector<uint8_t>{0x03, 0x20}));

    exchange(0x02, {0x00, 0x04, 0x00});  // LBA 150: far from 0
    uint64_t t0 = cpu_cycle_counter;
    auto s = exchange(0x16);
    EXPECT_EQ(s.second, std::vector<uint8_t>{0x42});
    expect_irq_at(t0 + 1806336 + kCdromResponseDelay);
    EXPECT_EQ(response(), std::vector<uint8_t>{0x22});
    EXPECT_FALSE(g_cdrom.far_seek);
    EXPECT_FALSE(g_cdrom.setloc_pending);
}

TEST_F(Drive, SeekAndReadDelaysFollowTheDivisor) {
    cdrom_set_pending_divisor(4);
    cdrom_commit_read_divisor();
    exchange(0x02, {0x00, 0x04, 0x00});
    uint64_t t0 = cpu_cycle_counter;
    exchange(0x15);
    expect_irq_at(t0 + 1806336 / 4 + kCdromResponseDelay);
    ack();

    cdrom_set_pending_divisor(0);
    cdrom_commit_read_divisor();
    EXPECT_EQ(cdrom_read_period(451584), 17640);
    cdrom_set_instant_rate(4096);
    EXPECT_EQ(cdrom_read_period(451584), 500);
    EXPECT_EQ(cdrom_scale_delay(30000), 500);
    g_cdrom.mode = 0x40;
    EXPECT_EQ(cdrom_read_period(451584), 451584) << "XA-ADPCM reads run at true speed";
    g_cdrom.mode = 0x08;
    EXPECT_EQ(cdrom_read_period(451584), 451584);
    g_cdrom.mode = 0;
    cdrom_set_instant_rate(0);
    EXPECT_EQ(cdrom_get_instant_rate(), 1);
}

TEST_F(Drive, ReadNDeliversSectorsAtDriveSpeed) {
    for (bool dbl : {false, true}) {
        SCOPED_TRACE(dbl ? "double speed" : "single speed");
        uint64_t first = dbl ? 451584 : 903168, period = dbl ? 225792 : 451584;
        exchange(0x0E, {uint8_t(dbl ? 0x80 : 0x00)});
        exchange(0x02, {0x00, 0x02, 0x20});  // LBA 20
        clear_line();
        uint64_t t0 = cpu_cycle_counter;
        command(dbl ? 0x1B : 0x06);  // ReadS at double speed, ReadN at single
        expect_irq_at(t0 + kCdromResponseDelay);
        EXPECT_EQ(response(), std::vector<uint8_t>{0x42}) << "seeking until the first sector";
        ack();
        clear_line();
        for (uint32_t n = 0; n < 3; n++) {
            expect_irq_at(t0 + first + n * period + kCdromResponseDelay);
            EXPECT_EQ(int_flag(), 1);
            EXPECT_EQ(response(), std::vector<uint8_t>{0x22});
            // The guest takes the sector through the data register.
            io_write(0, 0);
            io_write(3, 0x80);
            std::vector<uint8_t> data(2048);
            for (auto &b : data) b = io_read(2);
            EXPECT_EQ(data, user_sector(20 + n));
            EXPECT_EQ(io_read(2), 0) << "past the sector";
            io_write(3, 0x00);
            ack();
            clear_line();
        }
        auto loc = exchange(0x10);
        EXPECT_EQ(loc.second, (std::vector<uint8_t>{0x00, 0x02, 0x22, 0x02, 0x01, 0x00, 0x08, 0x00}));
        auto pos = exchange(0x11);
        EXPECT_EQ(pos.second, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00, 0x23, 0x00, 0x02, 0x23}));
        exchange(0x09);
        run(3000000);
        EXPECT_EQ(int_flag(), 2) << "Pause completes";
        ack();
        clear_line();
    }
}

TEST_F(Drive, GetlocLWhileTheFirstSectorIsPending) {
    exchange(0x02, {0x00, 0x03, 0x00});
    command(0x06);
    run(kCdromResponseDelay);
    ack();
    auto r = exchange(0x10);
    EXPECT_EQ(r.first, 5);
    EXPECT_EQ(r.second, (std::vector<uint8_t>{0x43, 0x80}));
}

TEST_F(Drive, PauseDelayFollowsTheHead) {
    exchange(0x02, {0x01, 0x02, 0x00});  // LBA 4500
    command(0x06);
    run(kCdromResponseDelay);
    ack();
    clear_line();
    uint64_t t0 = cpu_cycle_counter;
    command(0x09);
    run(kCdromResponseDelay);
    EXPECT_EQ(response(), std::vector<uint8_t>{0x02});
    ack();
    clear_line();
    expect_irq_at(t0 + 2 * 42596 + 2249168 + kCdromResponseDelay);
    EXPECT_FALSE(g_cdrom.reading);
}

TEST_F(Drive, CommandWrittenWhileBusyIsQueued) {
    command(0x01);
    run(kCdromResponseDelay);
    EXPECT_EQ(int_flag(), 3);
    clear_line();
    command(0x19, {0x20});
    EXPECT_TRUE(io_read(0) & 0x80) << "busy while a command waits";
    run(100000);
    EXPECT_FALSE(line()) << "nothing runs before the acknowledge";
    EXPECT_EQ(response(), std::vector<uint8_t>{0x02});
    uint64_t t0 = cpu_cycle_counter;
    io_write(0, 1);
    io_write(3, 0x07);
    EXPECT_FALSE(io_read(0) & 0x80);
    io_write(0, 0);
    expect_irq_at(t0 + kCdromResponseDelay);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0})) << "ran with its own parameters";
}

TEST_F(Drive, AnEmptyDrive) {
    cdrom_init(nullptr);
    EXPECT_FALSE(cdrom_disc_ready());
    struct Case {
        uint8_t cmd;
        std::vector<uint8_t> params;
        uint8_t type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0x01, {}, 3, {0x10}},
        {0x06, {}, 5, {0x11}},
        {0x1B, {}, 5, {0x11}},
        {0x03, {}, 5, {0x11}},
        {0x15, {}, 5, {0x15}},
        {0x14, {0x01}, 5, {0x11, 0x80}},
        {0x13, {}, 3, {0x10, 0x01, 0x01}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.cmd));
        clear_line();
        uint64_t t0 = cpu_cycle_counter;
        io_write(0, 0);
        for (uint8_t p : c.params) io_write(2, p);
        io_write(1, c.cmd);
        expect_irq_at(t0 + kCdromResponseDelay);
        EXPECT_EQ(int_flag(), c.type);
        EXPECT_EQ(response(), c.bytes);
        ack();
    }
    uint64_t t0 = cpu_cycle_counter;
    exchange(0x1A);
    expect_irq_at(t0 + 33868 + kCdromResponseDelay);
    EXPECT_EQ(int_flag(), 5);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x18, 0x80}));
}

TEST_F(Drive, MaskedResponseSetsTheFlagOnly) {
    io_write(0, 1);
    io_write(2, 0x00);
    command(0x01);
    run(100000);
    EXPECT_FALSE(line());
    EXPECT_EQ(int_flag(), 3);
    EXPECT_EQ(cdrom_cycles_to_event(0xFFFFFFFF), 0xFFFFFFFFu) << "no event while nothing can happen";
    io_write(0, 1);
    io_write(2, 0x1F);
    run(1);
    EXPECT_TRUE(line()) << "unmasking lets the waiting response through";
}

TEST_F(Drive, NoBusyStepWhileARaisedResponseWaitsForTheGuest) {
    command(0x01);
    run(kCdromResponseDelay);
    EXPECT_TRUE(line());
    EXPECT_EQ(cdrom_cycles_to_event(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(cdrom_cycles_to_event(0), 0xFFFFFFFFu);
}

TEST_F(Drive, LidCycle) {
    clear_line();
    uint64_t t0 = cpu_cycle_counter;
    cdrom_lid_cycle();
    cpu_io_sync();
    expect_irq_at(t0 + kCdromResponseDelay);
    EXPECT_EQ(int_flag(), 5);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
    ack();
    EXPECT_FALSE(cdrom_disc_ready());
    auto open = exchange(0x01);
    EXPECT_EQ(open.second, std::vector<uint8_t>{0x11});
    run_to(t0 + kCdromLidCloseDelay);
    EXPECT_TRUE(cdrom_disc_ready());
    EXPECT_EQ(exchange(0x01).second, std::vector<uint8_t>{0x12});
    EXPECT_EQ(exchange(0x01).second, std::vector<uint8_t>{0x02});
}

TEST_F(Drive, DataInterruptHeldBackUntilTheAcknowledge) {
    exchange(0x0E, {0x80});
    exchange(0x02, {0x00, 0x02, 0x00});
    uint64_t t0 = cpu_cycle_counter;
    command(0x06);
    run(kCdromResponseDelay);
    EXPECT_EQ(int_flag(), 3);
    clear_line();
    // The guest leaves the first answer unacknowledged while sectors arrive.
    const uint64_t lost0 = g_cdrom.int1_lost, pended0 = g_cdrom.int1_pended;
    run_to(t0 + 451584 + 225792 + 1000);
    EXPECT_FALSE(line());
    EXPECT_EQ(g_cdrom.int1_lost - lost0, 1u) << "two sectors while IF was set";
    EXPECT_EQ(g_cdrom.int1_pended - pended0, 2u);
    uint64_t a = cpu_cycle_counter;
    ack();
    expect_irq_at(a + 500 + kCdromResponseDelay);
    EXPECT_EQ(int_flag(), 1);
    io_write(3, 0x80);
    std::vector<uint8_t> data(8);
    for (auto &b : data) b = io_read(2);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), user_sector(1).begin())) << "the newest sector is announced";
}

// "Overwrite" marks a sector announced while the data FIFO still holds
// bytes the guest has not read; a sector only buffered behind an answer that
// waits for its acknowledge leaves the FIFO alone and is not one.
TEST_F(Drive, AnOverwriteIsLoggedOnlyForASectorAnnouncedOverUnreadData) {
    exchange(0x0E, {0x80});
    exchange(0x02, {0x00, 0x02, 0x00});
    uint64_t t0 = cpu_cycle_counter;
    command(0x06);
    run(kCdromResponseDelay);
    ASSERT_EQ(int_flag(), 3);
    ack();
    clear_line();
    run_to(t0 + 451584 + kCdromResponseDelay);
    ASSERT_EQ(int_flag(), 1);
    ack();
    clear_line();
    io_write(0, 0);
    io_write(3, 0x80);
    for (int i = 0; i < 8; i++) io_read(2);
    uint64_t from = 0;
    cdrom_event_log_view(&from);
    // Sector 1 is announced over the 2040 unread bytes; sector 2 arrives
    // while sector 1's answer is still unacknowledged.
    run_to(t0 + 451584 + 2 * 225792 + 1000);
    EXPECT_EQ(int_flag(), 1);
    uint64_t to = 0;
    const CdromEventRecord *log = cdrom_event_log_view(&to);
    std::vector<uint32_t> overwrites;
    int sectors = 0;
    for (uint64_t seq = from; seq < to; seq++) {
        const CdromEventRecord &e = log[seq % kCdromEventLogSize];
        if (e.kind == 'O') overwrites.push_back(e.val);
        if (e.kind == 'S') sectors++;
    }
    EXPECT_EQ(sectors, 2);
    EXPECT_EQ(overwrites, std::vector<uint32_t>{8}) << "one overwrite, at FIFO position 8";
}

// An accelerated read whose consumer has not taken the last answer holds
// for up to one true sector period; each hold begun is counted, and the
// state report gives the holds and the current hold's cycles.
TEST_F(Drive, AcceleratedReadHoldsAreCounted) {
    exchange(0x0E, {0x80});
    exchange(0x02, {0x00, 0x02, 0x00});
    command(0x06);
    run(kCdromResponseDelay);
    ASSERT_EQ(int_flag(), 3);
    g_cdrom.divisor = 4;
    const uint64_t events0 = g_cdrom.accel_hold_events;
    run(kCdromSectorDouble / 2);
    CdromStateSnapshot s{};
    cdrom_get_state(&s);
    EXPECT_EQ(s.read_hold_events, events0 + 1) << "the unacknowledged answer holds the read";
    EXPECT_GT(s.read_hold_cycles, 0u);
    EXPECT_EQ(s.read_hold_cycles, g_cdrom.accel_hold_cycles);
}

TEST_F(Drive, WholeSectorModeAndRingOverrun) {
    exchange(0x0E, {0xA0});  // double speed, 2340-byte sectors
    exchange(0x02, {0x00, 0x02, 0x05});
    command(0x06);
    run(kCdromResponseDelay);
    ack();
    const uint64_t dropped0 = g_cdrom.ring_dropped;
    for (int i = 0; i < 9; i++) {
        run(451584);
        ack();
    }
    EXPECT_GE(g_cdrom.ring_dropped - dropped0, 1u) << "the ninth sector overwrote an unread slot";
    EXPECT_EQ(cdrom_dma_words(), 585u);
    io_write(3, 0x80);
    std::vector<uint8_t> head(16);
    for (auto &b : head) b = io_read(2);
    EXPECT_EQ(cdrom_dma_words(), (2340u - 16u) / 4u) << "the bytes read by the CPU are not transferred again";
    // Raw bytes from offset 12: header (BCD time), mode 2, subheader.
    int32_t lba = cdrom_msf_to_lba(cdrom_from_bcd(head[0]), cdrom_from_bcd(head[1]), cdrom_from_bcd(head[2]));
    ASSERT_GE(lba, 5);
    ASSERT_LE(lba, g_cdrom.last_lba);
    auto want = raw_sector(uint32_t(lba), 2);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), want.begin() + 12));
    EXPECT_EQ(g_cdrom.data_fifo.size, 2340);
}

TEST_F(Drive, PlayStartsOnAudioTracksOnly) {
    auto bad = exchange(0x03, {0x01});
    EXPECT_EQ(bad.first, 5);
    EXPECT_EQ(bad.second, (std::vector<uint8_t>{0x03, 0x10}));
    auto ok = exchange(0x03, {0x02});
    EXPECT_EQ(ok.second, std::vector<uint8_t>{0x82});
    EXPECT_TRUE(g_cdrom.cdda_playing);
    EXPECT_EQ(g_cdrom.cdda_lba, 300);
    auto pos = exchange(0x11);
    EXPECT_EQ(pos.second, (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00}));
    exchange(0x09);
    EXPECT_FALSE(g_cdrom.cdda_playing);
}

TEST_F(Drive, WarmRouteMatcher) {
    const int32_t lbas[] = {200, 210};
    cdrom_add_warm_route(100, lbas, 2, 64);
    auto setloc = [&](int32_t lba) {
        int32_t a = lba + 150;
        exchange(0x02, {cdrom_to_bcd(a / 4500), cdrom_to_bcd(a / 75 % 60), cdrom_to_bcd(a % 75)});
    };
    setloc(100);
    EXPECT_TRUE(g_cdrom.route_armed);
    setloc(200);
    EXPECT_TRUE(g_cdrom.route_active);
    EXPECT_EQ(cdrom_read_period(451584), 564480 / 64);
    setloc(210);
    EXPECT_TRUE(g_cdrom.route_active);
    setloc(50);
    EXPECT_FALSE(g_cdrom.route_active);
    EXPECT_EQ(g_cdrom.route_mismatches, 1u);
    EXPECT_EQ(g_cdrom.route_matches, 1u);
}

TEST_F(Drive, SectorsTakenByDmaChannel3) {
    dma_reset();
    dma_reg_write32(0x1F8010F0, dma_reg_read(0x1F8010F0) | 0x8000);  // channel 3 enabled
    exchange(0x0E, {0x80});
    exchange(0x02, {0x00, 0x02, 0x30});  // LBA 30
    command(0x06);
    run(kCdromResponseDelay);
    ack();
    clear_line();
    const uint32_t dest = 0x10000;
    // The drive's counters run for the whole process.
    const uint64_t lost0 = g_cdrom.int1_lost, dropped0 = g_cdrom.ring_dropped;
    for (uint32_t n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        // Wait for the data interrupt, then hand the sector to DMA.
        await_sector(100);
        if (HasFatalFailure()) return;
        EXPECT_EQ(cdrom_dma_words(), 512u);
        uint32_t addr = dest + n * 2048;
        dma_reg_write32(0x1F8010B0, addr);
        dma_reg_write32(0x1F8010B4, 0x00010200);
        dma_reg_write32(0x1F8010B8, 0x11000000);
        cpu_io_sync();
        for (int guard = 0; (dma_reg_read(0x1F8010B8) & 0x01000000) && guard < 100; guard++) run(1000);
        EXPECT_FALSE(dma_reg_read(0x1F8010B8) & 0x01000000) << "the transfer finished";
        EXPECT_EQ(memcmp(mem_ram + addr, user_sector(30 + n).data(), 2048), 0);
        EXPECT_FALSE(cdrom_dma_ready()) << "the sector is used up";
        EXPECT_EQ(cdrom_dma_read_word(), 0u);
        io_write(3, 0x00);
    }
    EXPECT_EQ(g_cdrom.int1_lost, lost0);
    EXPECT_EQ(g_cdrom.ring_dropped, dropped0);
}

TEST_F(Drive, ReadsTheBootProgramOfABuiltDisc) {
    DiscLayout layout;
    layout.volume_id = "QVBOOT";
    std::string cnf = disc_system_cnf("MAIN.EXE");
    layout.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    std::vector<uint8_t> exe(5000);
    for (size_t i = 0; i < exe.size(); i++) exe[i] = uint8_t(i * 5 + 3);
    layout.files.push_back({"MAIN.EXE", exe});
    layout.audio_tracks.push_back(std::vector<uint8_t>(2352 * 4, 0x11));
    std::vector<uint8_t> bin;
    std::string cue, error;
    ASSERT_TRUE(disc_build_image(layout, "boot.bin", bin, cue, error)) << error;
    write_bytes(dir / "boot.bin", bin);
    write_text(dir / "boot.cue", cue);
    std::string path = (dir / "boot.cue").string();
    cdrom_init(path.c_str());
    ASSERT_TRUE(cdrom_disc_ready());
    DiscIsoEntry entry;
    ASSERT_TRUE(disc_iso_find(cdrom_disc_image(), "MAIN.EXE", &entry));

    EXPECT_EQ(exchange(0x13).second, (std::vector<uint8_t>{0x02, 0x01, 0x02}));
    exchange(0x0E, {0x80});
    int32_t a = int32_t(entry.lba) + 150;
    exchange(0x02, {cdrom_to_bcd(a / 4500), cdrom_to_bcd(a / 75 % 60), cdrom_to_bcd(a % 75)});
    command(0x06);
    run(kCdromResponseDelay);
    ack();
    clear_line();
    std::vector<uint8_t> got;
    while (got.size() < exe.size()) {
        for (int guard = 0; !line() && guard < 100; guard++) run(10000);
        ASSERT_TRUE(line());
        ASSERT_EQ(int_flag(), 1);
        io_write(3, 0x80);
        for (int i = 0; i < 2048; i++) got.push_back(io_read(2));
        io_write(3, 0x00);
        ack();
        clear_line();
    }
    EXPECT_TRUE(std::equal(exe.begin(), exe.end(), got.begin()));
}

TEST_F(Drive, ResponseTimingThroughTheBus) {
    // Time runs on for a while first, so the scheduler holds a far deadline.
    run(100000);
    for (uint8_t cmd : {uint8_t(0x01), uint8_t(0x1A)}) {
        SCOPED_TRACE(int(cmd));
        clear_line();
        mem_io_write8(kBase + 0, 0);
        uint64_t t0 = cpu_cycle_counter;
        mem_io_write8(kBase + 1, cmd);
        cpu_add_cycles(4999);
        EXPECT_FALSE(line());
        cpu_add_cycles(1);
        EXPECT_EQ(cpu_cycle_counter, t0 + 5000);
        EXPECT_TRUE(line()) << "the response is due 5000 cycles after the store";
        mem_io_write8(kBase + 0, 1);
        EXPECT_EQ(mem_io_read8(kBase + 3) & 7, 3);
        mem_io_write8(kBase + 3, 0x1F);
    }
}

TEST_F(Drive, RunningDmaTakesSectorsWithoutDataInterrupts) {
    dma_reset();
    dma_reg_write32(0x1F8010F0, dma_reg_read(0x1F8010F0) | 0x8000);
    exchange(0x0E, {0x80});
    exchange(0x02, {0x00, 0x02, 0x40});  // LBA 40
    const uint64_t pended0 = g_cdrom.int1_pended, signalled0 = g_cdrom.data_sectors_signalled;
    command(0x06);
    run(kCdromResponseDelay);
    EXPECT_EQ(int_flag(), 3) << "left unacknowledged";
    io_write(0, 0);
    io_write(3, 0x80);
    const uint32_t dest = 0x20000;
    dma_reg_write32(0x1F8010B0, dest);
    dma_reg_write32(0x1F8010B4, 0x00020200);  // two blocks of 512 words
    dma_reg_write32(0x1F8010B8, 0x11000200);
    cpu_io_sync();
    run(451584 + 225792 + 10000);
    EXPECT_FALSE(dma_reg_read(0x1F8010B8) & 0x01000000) << "both sectors arrived";
    EXPECT_EQ(memcmp(mem_ram + dest, user_sector(40).data(), 2048), 0);
    EXPECT_EQ(memcmp(mem_ram + dest + 2048, user_sector(41).data(), 2048), 0);
    EXPECT_EQ(g_cdrom.int1_pended, pended0);
    EXPECT_EQ(g_cdrom.data_sectors_signalled, signalled0);
}

namespace {

// A data track whose sectors 40.. carry movie video headers: frame A in
// three sectors with a sector of other data among them, B in two, C with
// its middle sector missing, D in one, E in two.
struct MovieFrames : Drive {
    void SetUp() override {
        drive_power_on();
        struct Header {
            uint32_t lba, index, total;
        } headers[] = {{40, 0, 3}, {41, 1, 3}, {43, 2, 3}, {44, 0, 2}, {45, 1, 2}, {46, 0, 3},
                       {47, 2, 3}, {48, 0, 1}, {49, 0, 2}, {50, 1, 2}};
        std::ofstream o(dir / "t1.bin", std::ios::binary);
        for (uint32_t lba = 0; lba < 300; lba++) {
            std::vector<uint8_t> s = raw_sector(lba, 2);
            for (const Header &h : headers) {
                if (h.lba != lba) continue;
                const uint8_t head[8] = {0x60, 0x01, 0x01, 0x80, uint8_t(h.index), 0, uint8_t(h.total), 0};
                std::copy(head, head + 8, s.begin() + 24);
            }
            o.write(reinterpret_cast<const char *>(s.data()), 2352);
        }
        o.close();
        write_raw_track(dir / "t2.bin", 300, 100, 0);
        disc = write_data_audio_cue(dir.path);
        cdrom_set_instant_rate(32);
        drive_insert(disc);
        ASSERT_TRUE(cdrom_disc_ready());
    }
    // Reads `count` sectors from `lba` on, taking the first bytes of each
    // through the data register as a game would.
    void read_sectors(uint8_t lba_bcd, uint32_t count) {
        exchange(0x0E, {0x80});
        exchange(0x02, {0x00, 0x02, lba_bcd});
        command(0x06);
        run(kCdromResponseDelay);
        ack();
        clear_line();
        for (uint32_t n = 0; n < count; n++) {
            await_sector(1000);
            if (HasFatalFailure()) return;
            for (int i = 0; i < 8; i++) io_read(2);
            io_write(3, 0x00);
        }
        exchange(0x09);
        run(3000000);
        ack();
        clear_line();
    }
};

}  // namespace

TEST_F(MovieFrames, WholeFramesAreToldByWhereTheyStartAndWhenTheyWereWhole) {
    read_sectors(0x40, 11);  // LBA 40 .. 50
    struct Case {
        int32_t after, by, latest, start;
    } cases[] = {
        {-1, 44, 50, 40},  // A was whole at 43
        {40, 44, 50, 44},  // nothing newer by 44: the next to arrive, B
        {40, 47, 50, 44},
        {44, 47, 50, 48},  // C is never whole; D is next
        {44, 50, 50, 49},  // the newest whole by 50 is E
        {49, 50, 50, -1},
        {-1, -1, 43, 40},
        {-1, -1, 42, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cdrom_movie_frame_start(c.after, c.by, c.latest), c.start)
            << "after " << c.after << ", whole by " << c.by << " or at the latest " << c.latest;
    // A stream read again from its start forgets what came before.
    read_sectors(0x40, 2);
    EXPECT_EQ(cdrom_movie_frame_start(-1, 50, 50), -1);
    read_sectors(0x42, 2);
    EXPECT_EQ(cdrom_movie_frame_start(-1, 50, 50), 40);
    cdrom_delivered_forget();
    EXPECT_EQ(cdrom_movie_frame_start(-1, 50, 50), -1);
}
