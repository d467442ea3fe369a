// The discs of a multi-disc game and changing them, and the drive's
// diagnostic records, driven through the registers with the core's clock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/diag.h"
#include "media/cdrom/drive.h"
#include "media/tests/cdrom_io.h"
#include "media/tests/disc_fixtures.h"

using namespace fixture;

namespace {

struct Discs : ::testing::Test, CdromIo {
    TempDir dir;
    std::string disc_a, disc_b;

    void SetUp() override {
        cdrom_register_trace_arm(true);
        drive_power_on();
        // Two one-track discs whose sectors differ: disc B's sector n holds
        // what a disc would hold at n + 1000.
        write_raw_track(dir / "a.bin", 0, 300, 2);
        write_raw_track(dir / "b.bin", 1000, 300, 2);
        write_text(dir / "a.cue", "FILE a.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
        write_text(dir / "b.cue", "FILE b.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
        disc_a = (dir / "a.cue").string();
        disc_b = (dir / "b.cue").string();
        drive_insert(disc_a);
        const char *paths[] = {disc_a.c_str(), disc_b.c_str()};
        cdrom_set_disc_roster(paths, 2, 1);
        ASSERT_TRUE(cdrom_disc_ready());
    }
    void TearDown() override {
        cdrom_set_disc_roster(nullptr, 0, 0);
        cdrom_init(nullptr);
        cdrom_register_trace_arm(false);
    }

    bool line() { return (irq_stat & 4) != 0; }
    void clear_line() { irq_stat &= ~4u; }
    void run(uint64_t n) {
        while (n) {
            uint32_t s = uint32_t(std::min<uint64_t>(n, 1u << 30));
            cpu_add_cycles(s);
            n -= s;
        }
    }
    std::pair<uint8_t, std::vector<uint8_t>> exchange(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        clear_line();
        command(cmd, params);
        run(kCdromResponseDelay);
        auto r = std::make_pair(int_flag(), response());
        ack();
        clear_line();
        return r;
    }
    // The lid's type-5 answer, taken and acknowledged.
    void take_lid_answer() {
        cpu_io_sync();
        run(kCdromResponseDelay);
        EXPECT_EQ(int_flag(), 5);
        EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
        ack();
        clear_line();
    }
    // ReadN of one sector at `lba`, its 2048 bytes.
    std::vector<uint8_t> read_one(int lba) {
        int a = lba + 150;
        exchange(0x0E, {0x80});
        exchange(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)});
        exchange(0x06);
        run(451584 + kCdromResponseDelay);
        EXPECT_EQ(int_flag(), 1);
        response();
        io_write(0, 0);
        io_write(3, 0x80);
        std::vector<uint8_t> data(2048);
        for (auto &b : data) b = io_read(2);
        io_write(3, 0x00);
        ack();
        clear_line();
        exchange(0x09);
        run(3000000);
        ack();
        clear_line();
        return data;
    }
    bool logged(uint8_t kind, uint32_t addr, uint32_t val) {
        uint64_t count = 0;
        cdrom_event_log_view(&count);
        for (uint64_t s = count > 64 ? count - 64 : 0; s < count; s++) {
            const CdromEventRecord *e = cdrom_event_log_get(s);
            if (e && e->kind == kind && e->addr == addr && e->val == val) return true;
        }
        return false;
    }
};

}  // namespace

TEST_F(Discs, RosterKeepsTheFirstEightPresentPathsThatFit) {
    std::string long_path(1024, 'x');
    struct Case {
        const char *name;
        std::vector<const char *> paths;
        int current;
        int count, current_after;
    } cases[] = {
        {"nine paths", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, 9, 8, 0},
        {"a missing and an overlong path skipped", {"1", nullptr, long_path.c_str(), "4"}, 2, 2, 2},
        {"current beyond the stored ones", {"1", "2"}, 3, 2, 0},
        {"no paths", {}, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_set_disc_roster(c.paths.empty() ? nullptr : c.paths.data(), int32_t(c.paths.size()), c.current);
        EXPECT_EQ(cdrom_disc_count(), c.count);
        EXPECT_EQ(cdrom_current_disc(), c.current_after);
        EXPECT_EQ(cdrom_disc_path(0), nullptr);
        EXPECT_EQ(cdrom_disc_path(c.count + 1), nullptr);
    }
    cdrom_set_disc_roster(cases[1].paths.data(), 4, 0);
    EXPECT_STREQ(cdrom_disc_path(2), "4") << "skipped paths leave no hole";
    const char *nine[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    cdrom_set_disc_roster(nine, 9, 1);
    EXPECT_FALSE(cdrom_switch_disc(9));
    EXPECT_FALSE(cdrom_switch_disc(0));
    EXPECT_FALSE(cdrom_switch_disc(-1));
    EXPECT_EQ(cdrom_current_disc(), 1) << "a refused switch changes nothing";
    EXPECT_TRUE(cdrom_disc_ready());
}

TEST_F(Discs, SwitchOpensTheLidMountsTheOtherDiscAndClosesTwoSecondsLater) {
    EXPECT_EQ(read_one(20), user_sector(20));
    // Reading goes on when the player swaps.
    exchange(0x02, {0x00, 0x02, 0x30});
    exchange(0x06);
    run(451584 * 2);
    clear_line();
    ack();
    uint64_t t0 = cpu_cycle_counter;
    ASSERT_TRUE(cdrom_switch_disc(2));
    EXPECT_EQ(cdrom_current_disc(), 2);
    EXPECT_STREQ(cdrom_disc_path(cdrom_current_disc()), disc_b.c_str());
    EXPECT_FALSE(cdrom_disc_ready()) << "the lid is open";
    EXPECT_EQ(g_cdrom.last_lba, -1);
    EXPECT_EQ(g_cdrom.setloc_lba, -1);
    EXPECT_FALSE(g_cdrom.reading);
    EXPECT_EQ(g_cdrom.data_fifo.size, 0);
    EXPECT_EQ(g_cdrom.request & 0x80, 0);
    EXPECT_TRUE(logged('M', 2, 1));
    take_lid_answer();
    // While open: shell open, and GetlocL answers with the head position.
    EXPECT_EQ(exchange(0x01).second, std::vector<uint8_t>{0x11});
    auto loc = exchange(0x10);
    EXPECT_EQ(loc.first, 3);
    ASSERT_GE(loc.second.size(), 3u);
    int head = g_cdrom.read_msf[0] * 4500 + g_cdrom.read_msf[1] * 75 + g_cdrom.read_msf[2];
    EXPECT_EQ(loc.second[0] << 16 | loc.second[1] << 8 | loc.second[2],
              bcd(head / 4500) << 16 | bcd(head / 75 % 60) << 8 | bcd(head % 75));
    auto read_open = exchange(0x06);
    EXPECT_EQ(read_open.first, 5) << "no disc while the lid is open";
    run(t0 + kCdromLidCloseDelay - cpu_cycle_counter);
    EXPECT_TRUE(cdrom_disc_ready());
    EXPECT_TRUE(logged('w', 0, 1));
    EXPECT_EQ(exchange(0x01).second, std::vector<uint8_t>{0x12});
    EXPECT_EQ(exchange(0x01).second, std::vector<uint8_t>{0x02});
    EXPECT_EQ(read_one(20), user_sector(1020)) << "the sector comes from the new disc";
}

TEST_F(Discs, SwitchingToTheMountedDiscStillCyclesTheLidAndEmptiesTheRing) {
    exchange(0x0E, {0x80});
    exchange(0x02, {0x00, 0x02, 0x10});
    exchange(0x06);
    run(451584 + 225792 * 2);
    ASSERT_GT(g_cdrom.ring[g_cdrom.ring_write].size, 0);
    const int64_t gen = cdrom_seek_generation();
    ASSERT_TRUE(cdrom_switch_disc(1));
    EXPECT_GT(cdrom_seek_generation(), gen);
    for (const CdromSectorSlot &s : g_cdrom.ring) EXPECT_EQ(s.size, 0);
    EXPECT_EQ(g_cdrom.ring_read, 0);
    EXPECT_EQ(g_cdrom.ring_write, 0);
    EXPECT_EQ(g_cdrom.stat, 0x11);
    EXPECT_EQ(cdrom_current_disc(), 1);
}

// A route followed on the old disc means nothing on the new one: the switch
// leaves no route armed or active and the status starts the walk over.
TEST_F(Discs, ASwitchForgetsTheWarmRouteBeingFollowed) {
    const int32_t lbas[] = {30, 31};
    cdrom_add_warm_route(25, lbas, 2, 8);
    exchange(0x02, {0x00, 0x02, 0x25});
    exchange(0x02, {0x00, 0x02, 0x30});
    char json[512];
    ASSERT_GT(cdrom_route_status_json(json, sizeof json), 0u);
    EXPECT_NE(std::string(json).find("\"active\":1,\"routes\":1,\"active_route\":0"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"next_entry\":1,"), std::string::npos) << json;
    ASSERT_TRUE(cdrom_switch_disc(1));
    ASSERT_GT(cdrom_route_status_json(json, sizeof json), 0u);
    std::string t = json;
    EXPECT_NE(t.find("\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1"), std::string::npos) << t;
    EXPECT_NE(t.find("\"next_entry\":0,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"matches\":1,\"mismatches\":0"), std::string::npos) << t;
}

// A disc 2 that is not there to be read is found out before disc 1 comes
// out: the switch is refused with the reason, the lid stays shut and the
// game goes on reading disc 1.
TEST_F(Discs, ADiscThatCannotBeOpenedLeavesTheMountedDiscIn) {
    fs::create_directories(dir / "folder.cue");
    ASSERT_EQ(mkfifo((dir / "pipe.cue").c_str(), 0600), 0);
    write_text(dir / "empty.iso", "");
    write_text(dir / "nobin.cue", "FILE nobin.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    const struct {
        const char *name;
        const char *why;
    } cases[] = {
        {"gone.cue", "nothing exists at \"gone.cue\""},
        {"folder.cue", "\"folder.cue\" is a folder, not a disc image"},
        {"pipe.cue", "the cue sheet \"pipe.cue\" could not be read: is a pipe (FIFO), not a regular file"},
        {"empty.iso", "the track file \"empty.iso\" is empty"},
        {"nobin.cue", "the track file \"nobin.bin\" could not be opened: no such file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = (dir / c.name).string();
        const char *paths[] = {disc_a.c_str(), bad.c_str()};
        cdrom_set_disc_roster(paths, 2, 1);
        const int64_t gen = cdrom_seek_generation();
        EXPECT_FALSE(cdrom_switch_disc(2));
        EXPECT_EQ(std::string(cdrom_disc_switch_error()), c.why);
        EXPECT_EQ(cdrom_current_disc(), 1);
        ASSERT_NE(cdrom_disc_image(), nullptr);
        EXPECT_EQ(cdrom_seek_generation(), gen) << "nothing of the mounted disc was reset";
        EXPECT_TRUE(cdrom_disc_ready()) << "the lid stayed shut";
        EXPECT_EQ(exchange(0x01).second[0] & 0x10, 0) << "Getstat reports the shell closed";
        EXPECT_EQ(read_one(20), user_sector(20)) << "disc 1 is still read";
    }
    // A slot outside the roster says so too; a switch that works clears it.
    EXPECT_FALSE(cdrom_switch_disc(5));
    EXPECT_EQ(std::string(cdrom_disc_switch_error()), "there is no disc 5 in this game");
    const char *paths[] = {disc_a.c_str(), disc_b.c_str()};
    cdrom_set_disc_roster(paths, 2, 1);
    ASSERT_TRUE(cdrom_switch_disc(2));
    EXPECT_STREQ(cdrom_disc_switch_error(), "");
}

TEST_F(Discs, ReinsertCyclesTheLidOverTheSameDisc) {
    uint64_t t0 = cpu_cycle_counter;
    cdrom_reinsert();
    EXPECT_FALSE(cdrom_disc_ready());
    take_lid_answer();
    run(t0 + kCdromLidCloseDelay - cpu_cycle_counter);
    EXPECT_TRUE(cdrom_disc_ready());
    EXPECT_EQ(cdrom_current_disc(), 1);
    EXPECT_EQ(cdrom_disc_end_lba(), 300u);
    EXPECT_EQ(cdrom_disc_track_total(), 1);
    EXPECT_EQ(read_one(7), user_sector(7));
}

TEST_F(Discs, RequestsWithoutAHostHandlerAnswerNoRoster) {
    cdrom_set_disc_request_handler(nullptr);
    EXPECT_EQ(cdrom_disc_request(2, 3), kCdromDiscNoRoster);
    static int seen_index, seen_origin;
    cdrom_set_disc_request_handler([](int index, int origin) {
        seen_index = index;
        seen_origin = origin;
        return 4;
    });
    EXPECT_EQ(cdrom_disc_request(2, 3), 4);
    EXPECT_EQ(seen_index, 2);
    EXPECT_EQ(seen_origin, 3);
    cdrom_set_disc_request_handler(nullptr);
}

TEST_F(Discs, TrayLogKeepsTheLast32Events) {
    uint64_t before = 0;
    cdrom_tray_log_view(&before);
    for (int i = 0; i < 40; i++) {
        CdromTrayEvent e{};
        e.requested = i;
        cdrom_tray_log_append(e);
    }
    uint64_t total = 0;
    const CdromTrayEvent *ring = cdrom_tray_log_view(&total);
    EXPECT_EQ(total, before + 40);
    const CdromTrayEvent &newest = ring[(total - 1) % kCdromTrayLogSize];
    EXPECT_EQ(newest.seq, total - 1);
    EXPECT_EQ(newest.requested, 39);
    EXPECT_EQ(ring[(total - 32) % kCdromTrayLogSize].requested, 8);
}

// ---- diagnostics ----

TEST_F(Discs, StartUpLogsItsEventAndClearsTheLogs) {
    uint64_t count = 0;
    cdrom_init(disc_a.c_str());
    const CdromEventRecord *log = cdrom_event_log_view(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(log[0].kind, 'N');
    EXPECT_EQ(log[0].val, 1u);
    cdrom_history_view(&count);
    EXPECT_EQ(count, 0u);
    cdrom_init(nullptr);
    cdrom_event_log_view(&count);
    EXPECT_EQ(cdrom_event_log_get(0)->val, 0u) << "no disc";
}

TEST_F(Discs, EventLogKeepsTheLast65536Records) {
    cdrom_event_log_reset();
    for (uint32_t i = 0; i < 70000; i++) cdrom_log_event('W', 0x1F801800, i, 1);
    uint64_t count = 0;
    cdrom_event_log_view(&count);
    EXPECT_EQ(count, 70000u);
    EXPECT_EQ(cdrom_event_log_get(0), nullptr);
    EXPECT_EQ(cdrom_event_log_get(70000 - 65537), nullptr);
    ASSERT_NE(cdrom_event_log_get(70000 - 65536), nullptr);
    EXPECT_EQ(cdrom_event_log_get(70000 - 65536)->val, 70000u - 65536u);
    ASSERT_NE(cdrom_event_log_get(69999), nullptr);
    EXPECT_EQ(cdrom_event_log_get(69999)->val, 69999u);
    EXPECT_EQ(cdrom_event_log_get(70000), nullptr);
}

TEST_F(Discs, RegisterAccessesAreLoggedOnlyWhileTheTraceIsArmed) {
    cdrom_register_trace_arm(false);
    cdrom_event_log_reset();
    clear_line();
    command(0x01);  // GetStat: parameter-less command write
    (void)cdrom_read(0x1F801800u);
    run(kCdromResponseDelay);
    std::string kinds;
    uint64_t count = 0;
    const CdromEventRecord *log = cdrom_event_log_view(&count);
    for (uint64_t i = 0; i < count; i++) kinds += char(log[i].kind);
    EXPECT_EQ(kinds.find('W'), std::string::npos) << kinds;
    EXPECT_EQ(kinds.find('R'), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("CI"), std::string::npos) << "the drive's own events are always logged: " << kinds;
    ack();
    cdrom_register_trace_arm(true);
    cdrom_event_log_reset();
    const uint32_t status = cdrom_read(0x1F801800u);
    log = cdrom_event_log_view(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(log[0].kind, 'R');
    EXPECT_EQ(log[0].addr, 0x1F801800u);
    EXPECT_EQ(log[0].val, status);
}

TEST_F(Discs, CommandsLeaveTheirEventsAndHistory) {
    cdrom_event_log_reset();
    cdrom_history_reset();
    host_frame_counter = 77;
    clear_line();
    command(0x02, {0x00, 0x02, 0x16});
    run(kCdromResponseDelay);
    // While the answer is unacknowledged a second command waits in the queue.
    command(0x01);
    uint64_t count = 0;
    const CdromHistoryRecord *h = cdrom_history_view(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(h[0].kind, 'C');
    EXPECT_EQ(h[0].cmd, 0x02);
    EXPECT_EQ(h[0].param_count, 3);
    EXPECT_EQ(h[0].params[2], 0x16);
    EXPECT_EQ(h[0].seek_msf[1], 2);
    EXPECT_EQ(h[0].seek_msf[2], 16);
    EXPECT_EQ(h[0].response_count, 1);
    EXPECT_EQ(h[0].response[0], 0x02);
    EXPECT_EQ(h[0].frame, 77u);
    EXPECT_EQ(h[1].kind, 'Q');
    EXPECT_EQ(h[1].cmd, 0x01);
    EXPECT_EQ(h[1].queued, 1);
    // The log, in order: parameter and command writes, the command, its
    // answer scheduled, the line raised, the queued command.
    std::string kinds;
    const CdromEventRecord *log = cdrom_event_log_view(&count);
    for (uint64_t i = 0; i < count; i++) kinds += char(log[i].kind);
    EXPECT_NE(kinds.find("WWWWWCI"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find('F'), std::string::npos) << kinds;
    EXPECT_NE(kinds.find('Q'), std::string::npos) << kinds;
    EXPECT_LT(kinds.find('F'), kinds.find('Q')) << kinds;
    const CdromEventRecord &fire = log[kinds.find('F')];
    EXPECT_EQ(fire.val, 3u);
    EXPECT_EQ(fire.irq_flag, 3);
    EXPECT_NE(fire.i_stat & 4, 0u);
    ack();
    run(kCdromResponseDelay);
    ack();
    host_frame_counter = 0;
}

TEST_F(Discs, TimingWindowCountsSectorsReadWithTheFlagClear) {
    exchange(0x0E, {0x80});
    exchange(0x02, {0x00, 0x02, 0x20});
    cdrom_timing_reset();
    clear_line();
    command(0x06);
    run(kCdromResponseDelay);
    ack();
    clear_line();
    for (int n = 0; n < 10; n++) {
        // Each sector's answer is taken before the next sector arrives.
        run(n == 0 ? 451584 : 225792);
        EXPECT_EQ(int_flag(), 1) << n;
        ack();
        clear_line();
    }
    char json[2048];
    ASSERT_GT(cdrom_timing_json(json, sizeof json), 0u);
    std::string t = json;
    EXPECT_NE(t.find("\"records\":10,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"data_sectors\":10,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"irq_armed\":10,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"intc_exposed\":10,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"exposure_delay_max\":5000,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"schedule_exact\":10,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"read_start_count\":1,"), std::string::npos) << t;
    EXPECT_EQ(t.rfind("\"stream_starts\":1,", 0), 0u) << "every read arm starts a stream: " << t;
    EXPECT_NE(t.find("\"latency_upper_cycles\":451584"), std::string::npos) << t;
    CdromTimingRecord r{};
    ASSERT_TRUE(cdrom_timing_get(cdrom_timing_count() - 1, &r));
    EXPECT_EQ(r.flags, kCdTimingData | kCdTimingIrqArmed | kCdTimingIntcSeen);
    EXPECT_EQ(r.lba, 29);
    EXPECT_FALSE(cdrom_timing_get(cdrom_timing_count(), &r));
    char small[16];
    EXPECT_EQ(cdrom_timing_json(small, sizeof small), 0u) << "a summary that does not fit is not cut";
    EXPECT_EQ(small[0], '\0');
}

TEST_F(Discs, ReadsAfterAGapOfMoreThan30FramesStartANewBurst) {
    uint32_t before = cdrom_bursts_count();
    host_frame_counter = 1000;
    read_one(10);
    host_frame_counter = 1030;
    read_one(11);
    EXPECT_EQ(cdrom_bursts_count(), before + 1) << "30 frames apart: the same burst";
    host_frame_counter = 1061;
    read_one(12);
    EXPECT_EQ(cdrom_bursts_count(), before + 2);
    CdromBurst b[3];
    ASSERT_EQ(cdrom_bursts_copy(b, 3), std::min<int>(3, int(before) + 2));
    EXPECT_EQ(b[0].start_frame, 1061u) << "newest first";
    EXPECT_EQ(b[1].start_frame, 1000u);
    EXPECT_EQ(b[1].end_frame, 1030u);
    EXPECT_GE(b[1].sectors, 2u);
    EXPECT_EQ(b[1].divisor, 1u);
    EXPECT_EQ(cdrom_bursts_copy(nullptr, 3), 0);
    host_frame_counter = 0;
}

TEST_F(Discs, SectorHistoryAndTheLastSector) {
    cdrom_sector_history_reset();
    read_one(42);
    uint64_t count = 0;
    const CdromSectorRecord *h = cdrom_sector_history_view(&count);
    ASSERT_GE(count, 1u);
    EXPECT_EQ(h[0].lba, 42);
    EXPECT_EQ(h[0].size, 2048);
    EXPECT_EQ(h[0].data_delivered, 1);
    EXPECT_EQ(h[0].have_raw, 1);
    EXPECT_EQ(h[0].raw_mode, 2);
    EXPECT_EQ(h[0].bytes_len, 128);
    EXPECT_TRUE(std::equal(h[0].bytes, h[0].bytes + 128, user_sector(42).begin()));

    uint8_t out[64];
    CdromSectorPeekInfo info{};
    int last = g_cdrom.last_lba;
    EXPECT_EQ(cdrom_sector_peek(2040, 64, out, &info), 8u) << "limited by the sector's size";
    EXPECT_EQ(out[0], user_sector(uint32_t(last))[2040]);
    EXPECT_EQ(info.last_size, 2048);
    EXPECT_EQ(info.last_lba, last);
    EXPECT_EQ(cdrom_sector_peek(2048, 4, out, nullptr), 0u);
    EXPECT_EQ(cdrom_sector_peek(0, 4, nullptr, nullptr), 0u);

    CdromStateSnapshot s{};
    cdrom_get_state(&s);
    EXPECT_EQ(s.has_disc, 1);
    EXPECT_EQ(s.last_lba, last);
    EXPECT_EQ(s.mode, 0x80);
    uint64_t events = 0;
    cdrom_event_log_view(&events);
    EXPECT_EQ(s.seq, events);
}

TEST_F(Discs, RouteStatusWithoutRoutes) {
    char json[512];
    ASSERT_GT(cdrom_route_status_json(json, sizeof json), 0u);
    std::string t = json;
    EXPECT_NE(t.find("\"routes\":0,\"active_route\":-1,\"arm_lba\":-1,\"route_entries\":0"), std::string::npos) << t;
    const int32_t lbas[] = {30, 31};
    cdrom_add_warm_route(25, lbas, 2, 8);
    ASSERT_GT(cdrom_route_status_json(json, sizeof json), 0u);
    t = json;
    EXPECT_NE(t.find("\"configured\":1,\"enabled\":1"), std::string::npos) << t;
    EXPECT_NE(t.find("\"arm_lba\":25,\"route_entries\":2,\"next_entry\":0,\"rate\":8"), std::string::npos) << t;
}
