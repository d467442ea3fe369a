// The CD-ROM drive's sector, command and register histories as the debug
// commands list them: commands written to the controller's registers, sector
// records in the drive's own ring, ordering, filters, wrap-around and clears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "debug/dispatch.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "media/cdrom/cdrom.h"
#include "media/cdrom/diag.h"
#include "media/cdrom/drive.h"
#include "tools/debug_client/client.h"

namespace {

// Every value of `key` in the reply, in order.
std::vector<std::string> members(const std::string &reply, const std::string &key) {
    // The pattern includes both quotes and the colon, so a key that is merely the tail or head of
    // a longer name does not match. Each hit's position is handed to reply_member, which reads the
    // value found there.
    std::vector<std::string> out;
    const std::string k = "\"" + key + "\":";
    for (size_t at = reply.find(k); at != std::string::npos; at = reply.find(k, at + 1))
        out.push_back(reply_member(reply, key, at));
    return out;
}

// Sends a command as a guest would: index 0 first, because the index decides what the other ports
// mean, then the parameters, and the command byte last, since that write is what issues the
// command with the parameters gathered so far.
void write_command(uint8_t cmd, std::initializer_list<uint8_t> params) {
    cdrom_write(0x1F801800u, 0);
    for (uint8_t p : params) cdrom_write(0x1F801802u, p);
    cdrom_write(0x1F801801u, cmd);
}

// Builds a record that differs from its neighbours only in lba and first byte. Four bytes are
// marked as kept, so the listing shows first_byte, ab and two zero bytes.
CdromSectorRecord sector(int32_t lba, uint8_t first_byte) {
    CdromSectorRecord r{};
    r.lba = lba;
    r.size = 2048;
    r.frame = 7;
    r.mode = 0x80;
    r.data_delivered = 1;
    r.bytes_len = 4;
    r.bytes[0] = first_byte;
    r.bytes[1] = 0xAB;
    return r;
}

// Gives each test a freshly initialised drive, frame 0 and an armed register trace. The trace's
// arming and the frame counter are global, so TearDown sets both back.
class CdromHistories : public ::testing::Test {
protected:
    void SetUp() override {
        mem_reset_with_rom(nullptr, 0);
        cdrom_init(nullptr);
        host_frame_counter = 0;
        cdrom_register_trace_arm(true);  // as the debug server arms it
    }
    void TearDown() override {
        host_frame_counter = 0;
        cdrom_register_trace_arm(false);
    }
};

TEST_F(CdromHistories, CommandsWrittenToTheRegistersAreListedNewestFirst) {
    host_frame_counter = 5;
    write_command(0x01, {});
    cdrom_advance(200000);  // the answer arrives and raises the interrupt flag
    host_frame_counter = 9;
    write_command(0x02, {0x00, 0x02, 0x16});  // flag still set: queued
    const std::string r = dispatch_reply("{\"cmd\":\"cdrom_command_history\",\"id\":6}");
    EXPECT_EQ(r.rfind("{\"id\":6,\"ok\":true,\"total\":2,\"oldest\":0,\"entries\":[", 0), 0u) << r;
    // Newest first, so the command that had to wait stands before the one that ran.
    EXPECT_EQ(members(r, "kind"), (std::vector<std::string>{"\"queued\"", "\"exec\""})) << r;
    EXPECT_EQ(members(r, "cmd"), (std::vector<std::string>{"\"0x02\"", "\"0x01\""}));
    EXPECT_EQ(members(r, "frame"), (std::vector<std::string>{"9", "5"}));
    EXPECT_NE(r.find("\"param_count\":3,\"params\":[\"0x00\",\"0x02\",\"0x16\"]"), std::string::npos) << r;
    EXPECT_NE(r.find("\"emitted\":2}"), std::string::npos);

    // Frame window and count.
    const struct {
        // Members spliced into the request after its id. The two commands sit at frames 5 and 9,
        // so a lower bound of 6 keeps the second, an upper bound of 6 the first, and 6 to 8 falls
        // between them.
        const char *args;
        std::vector<std::string> cmds;
    } cases[] = {
        {"\"frame_lo\":6", {"\"0x02\""}},
        {"\"frame_hi\":6", {"\"0x01\""}},
        {"\"frame_lo\":6,\"frame_hi\":8", {}},
        {"\"count\":1", {"\"0x02\""}},
        {"\"count\":0", {"\"0x02\""}},  // at most 0 lists one
    };
    for (const auto &c : cases) {
        const std::string f = dispatch_reply(std::string("{\"cmd\":\"cdrom_command_history\",\"id\":1,") + c.args + "}");
        EXPECT_EQ(members(f, "cmd"), c.cmds) << c.args << f;
        // emitted counts the entries listed after filtering, unlike total.
        EXPECT_EQ(reply_member(f, "emitted"), std::to_string(c.cmds.size())) << c.args;
    }
}

TEST_F(CdromHistories, RegisterTraceListsOldestFirstWithKindNames) {
    dispatch_reply("{\"cmd\":\"cdrom_trace_clear\"}");  // drops the drive's start-up record
    host_frame_counter = 3;
    write_command(0x01, {});
    (void)cdrom_read(0x1F801800u);
    const std::string r = dispatch_reply("{\"cmd\":\"cdrom_trace_dump\",\"id\":2}");
    const std::vector<std::string> kinds = members(r, "kind");
    // write_command with no parameters makes two port writes, the command itself adds a record of
    // its own kind, and the status read comes last.
    ASSERT_GE(kinds.size(), 3u) << r;
    EXPECT_EQ(kinds[0], "\"write\"");
    EXPECT_EQ(kinds.back(), "\"read\"");
    EXPECT_NE(r.find("\"kind\":\"cmd\""), std::string::npos) << r;
    // The first addr in the reply belongs to the oldest record, the index write that opens
    // write_command.
    EXPECT_EQ(reply_member(r, "addr"), "\"0x1F801800\"");
    const std::vector<std::string> seqs = members(r, "seq");
    // The clear above restarted the numbering, so seq equals the position in the list with no
    // gaps.
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], std::to_string(i));
    // cdrom_state's seq is the trace total.
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"cdrom_state\"}"), "seq"), reply_member(r, "total"));
    // count keeps the newest records, still oldest first.
    const std::string last2 = dispatch_reply("{\"cmd\":\"cdrom_trace_dump\",\"count\":2}");
    const uint64_t total = std::stoull(reply_member(r, "total"));
    // With a total of 4, for example, the two records kept are 2 and 3.
    EXPECT_EQ(members(last2, "seq"),
              (std::vector<std::string>{std::to_string(total - 2), std::to_string(total - 1)}))
        << last2;
    // The records were all made at frame 3, so a lower bound of 4 leaves none.
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"cdrom_trace_dump\",\"frame_lo\":4}"), "emitted"), "0");
}

TEST_F(CdromHistories, SectorHistoryFiltersOnHexLbaAndWraps) {
    // The three records tell the two readings of "150" apart: decimal 150 appears twice, and
    // 0x150, which is 336, once.
    cdrom_sector_history_add(sector(150, 0x01));
    cdrom_sector_history_add(sector(0x150, 0x02));
    cdrom_sector_history_add(sector(150, 0x03));
    std::string r = dispatch_reply("{\"cmd\":\"cdrom_sector_history\",\"id\":4}");
    EXPECT_EQ(members(r, "seq"), (std::vector<std::string>{"2", "1", "0"})) << r;
    // The newest record is listed first, so this is the one whose first byte is 03.
    EXPECT_NE(r.find("\"bytes_len\":4,\"hex\":\"03ab0000\""), std::string::npos) << r;
    // A bare number is the decimal lba; a quoted text is hexadecimal.
    r = dispatch_reply("{\"cmd\":\"cdrom_sector_history\",\"lba\":150}");
    EXPECT_EQ(members(r, "lba"), (std::vector<std::string>{"150", "150"})) << r;
    r = dispatch_reply("{\"cmd\":\"cdrom_sector_history\",\"lba\":\"150\"}");
    EXPECT_EQ(members(r, "lba"), (std::vector<std::string>{"336"})) << r;

    // Three records are already there, so filling the whole ring once more pushes out exactly
    // those three, and the oldest remaining seq is 3.
    for (uint32_t i = 0; i < kCdromSectorHistorySize; ++i) cdrom_sector_history_add(sector(int32_t(i), 0));
    r = dispatch_reply("{\"cmd\":\"cdrom_sector_history\",\"count\":2}");
    const uint64_t total = kCdromSectorHistorySize + 3;
    EXPECT_EQ(reply_member(r, "total"), std::to_string(total));
    EXPECT_EQ(reply_member(r, "oldest"), "3");
    EXPECT_EQ(members(r, "seq"), (std::vector<std::string>{std::to_string(total - 1), std::to_string(total - 2)}));
    r = dispatch_reply("{\"cmd\":\"cdrom_sector_history\",\"count\":99999}");
    // A count above the ring's size lists what the ring holds, not the total ever added.
    EXPECT_EQ(reply_member(r, "emitted"), std::to_string(kCdromSectorHistorySize));
}

TEST_F(CdromHistories, EachClearEmptiesOnlyItsOwnHistory) {
    write_command(0x01, {});
    cdrom_sector_history_add(sector(20, 0));
    const struct {
        const char *clear, *list;
    } cases[] = {
        {"cdrom_sector_history_clear", "cdrom_sector_history"},
        {"cdrom_command_history_clear", "cdrom_command_history"},
        {"cdrom_trace_clear", "cdrom_trace_dump"},
    };
    for (const auto &c : cases) {
        // The histories must hold something before a clear; an empty list after it would otherwise
        // prove nothing.
        for (const auto &other : cases)
            EXPECT_NE(reply_member(dispatch_reply(std::string("{\"cmd\":\"") + other.list + "\"}"), "total"), "0")
                << c.clear << " before, " << other.list;
        // Refill what the previous clear emptied.
        EXPECT_EQ(dispatch_reply(std::string("{\"cmd\":\"") + c.clear + "\",\"id\":8}"), "{\"id\":8,\"ok\":true}\n");
        // A clear also takes total and oldest back to 0, so numbering starts afresh.
        EXPECT_EQ(dispatch_reply(std::string("{\"cmd\":\"") + c.list + "\",\"id\":8}"),
                  "{\"id\":8,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n")
            << c.clear;
        // One command write reaches both the command history and the register trace, so with the
        // added sector these two lines put a record into all three histories for the next round.
        write_command(0x01, {});
        cdrom_sector_history_add(sector(20, 0));
    }
}

// Checks that the same listings also come through the socket. It does not use the fixture, so it
// resets memory and the drive itself.
TEST(CdromHistoriesTransport, HistoriesAnswerOverLoopback) {
    mem_reset_with_rom(nullptr, 0);
    cdrom_init(nullptr);
    write_command(0x01, {});
    cdrom_sector_history_add(sector(16, 0x43));
    const int port = free_loopback_port();
    ASSERT_EQ(dbg_server_start(port), 0);
    {
        // The inner block ends the poller's life before dbg_server_stop runs.
        PollThread poller;
        for (const char *name : {"cdrom_sector_history", "cdrom_command_history", "cdrom_trace_dump"}) {
            std::string reply, error;
            ASSERT_TRUE(dbg_client_request(port, std::string("{\"cmd\":\"") + name + "\",\"id\":12}", 10000, &reply,
                                           &error))
                << name << error;
            EXPECT_EQ(reply.rfind("{\"id\":12,\"ok\":true,\"total\":", 0), 0u) << reply;
            EXPECT_NE(reply_member(reply, "emitted"), "0") << name << reply;
        }
    }
    dbg_server_stop();
}

}  // namespace
