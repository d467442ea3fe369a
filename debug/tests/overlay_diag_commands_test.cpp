// Native overlay diagnostic commands: candidate lists, the native-call
// ring, the differential records and detail, the fingerprint dump and the
// capture-selection probe, as the debug server wraps the cache's JSON.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/machine/cpu_context.h"
#include "debug/dispatch.h"
#include "debug/tests/support.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_diag.h"
#include "overlay/ovl_exec.h"

namespace {

// Puts the overlay cache, its logs and the capture store into a known state with direct ovl_
// calls, then compares the JSON that the debug commands return. All of that state is global to the
// process, so each test begins by resetting the part it reads. Replies are compared whole where
// every value is known, and otherwise by their fixed beginning or by a search for one piece.
TEST(OverlayDiagCommands, EmptyCacheAnswersWithEmptyLists) {
    ovl_exec_reset();
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"overlay_candidates\",\"id\":1}", "{\"id\":1,\"ok\":true,\"candidates\":[]}\n"},
        {"{\"cmd\":\"overlay_candidates\",\"id\":2,\"pc\":\"80010000\"}", "{\"id\":2,\"ok\":true,\"candidates\":[]}\n"},
        {"{\"cmd\":\"overlay_candidates\",\"id\":2,\"pc\":\"0x80010000\"}", "{\"id\":2,\"ok\":true,\"candidates\":[]}\n"},
        {"{\"cmd\":\"overlay_native_ring\",\"id\":3}",
         "{\"id\":3,\"ok\":true,\"ring\":{\"native_exec\":1,\"calls_total\":0,\"would_run\":0,"
         "\"in_progress\":\"0x00000000\",\"recent\":[]}}\n"},
        {"{\"cmd\":\"overlay_shadow_dump\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"shadow\":{\"diff_mode\":0,\"shadow_calls\":0,\"divergences\":0,\"skipped_device\":0,"
         "\"interior_gated\":0,\"in_shadow\":0,\"native_exec\":1,\"escapes\":0,\"escapes_native\":0,\"records\":[]}}\n"},
        {"{\"cmd\":\"overlay_shadow_detail\",\"id\":5}",
         "{\"id\":5,\"ok\":true,\"detail\":{\"captured\":0,\"addr\":\"0x00000000\",\"regs\":[],\"hi\":{\"native\":"
         "\"0x00000000\",\"interp\":\"0x00000000\"},\"lo\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}}\n"},
        {"{\"cmd\":\"overlay_cps_probe\",\"id\":6,\"addr\":\"0x80012340\"}",
         "{\"id\":6,\"ok\":true,\"probe_pc\":\"0x00012340\",\"count\":0,\"chosen_addr\":\"0x00000000\",\"ci\":-2,"
         "\"chosen_nranges\":-1,\"cands_in_range\":0,\"crc_matched\":-1,\"outcome\":-1}\n"},
        // Without an address the armed probe is only read.
        {"{\"cmd\":\"overlay_cps_probe\",\"id\":7}",
         "{\"id\":7,\"ok\":true,\"probe_pc\":\"0x00012340\",\"count\":0,\"chosen_addr\":\"0x00000000\",\"ci\":-2,"
         "\"chosen_nranges\":-1,\"cands_in_range\":0,\"crc_matched\":-1,\"outcome\":-1}\n"},
        {"{\"cmd\":\"overlay_capture_dump\",\"id\":8}", "{\"id\":8,\"ok\":true,\"capture_entries\":0}\n"},
    };
    // The rows must run in order: request 6 arms the probe and request 7, which has no address,
    // expects to find it still armed. The address 0x80012340 comes back as 0x00012340, without its
    // top bits.
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
    // With lazy set, "candidates" is an object holding a region and its entries instead of a plain
    // array. Only the first digits of the region are compared.
    const std::string lazy = dispatch_reply("{\"cmd\":\"overlay_candidates\",\"id\":9,\"pc\":\"0x80010000\",\"lazy\":1}");
    EXPECT_EQ(lazy.rfind("{\"id\":9,\"ok\":true,\"candidates\":{\"recovered_region\":\"0x000", 0), 0u) << lazy;
    EXPECT_NE(lazy.find("\"entries\":[]}}"), std::string::npos) << lazy;
}

TEST(OverlayDiagCommands, FingerprintDumpWritesTheLogToTheNamedFile) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // folder.
    const auto dir = std::filesystem::temp_directory_path() / ("qv_dbg_fp_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ovl_fp_log_reset();
    CpuContext ctx{};
    uint32_t before[34];
    // Each pass records one call: register 4 is the input, the snapshot is taken, and register 2
    // then changes as a result would. For i = 1 the input is 1 and the result 2. Taking the
    // snapshot after the change would make both sides equal.
    for (uint32_t i = 0; i < 3; ++i) {
        ctx.gpr[4] = i;
        ovl_copy_regs(before, &ctx);
        ctx.gpr[2] = i + 1;
        ovl_fp_log_record(0x80010000u, before, &ctx, 1);
    }
    // The space in the name checks that the path is taken whole, both for the file and in the
    // reply.
    const std::string file = (dir / "fp dump.json").string();
    const std::string r = dispatch_reply("{\"cmd\":\"overlay_fp_dump\",\"id\":1,\"path\":\"" + file + "\"}");
    EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"file\":\"" + file + "\",\"entries\":3}\n");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("[{\"seq\":0,", 0), 0u) << text.str().substr(0, 60);
    // The folder "none" does not exist, so the file cannot be opened and the command has to answer
    // with a failure instead of an entry count.
    const std::string bad = dispatch_reply("{\"cmd\":\"overlay_fp_dump\",\"id\":2,\"path\":\"" + dir.string() + "/none/fp.json\"}");
    EXPECT_NE(bad.find("\"ok\":false"), std::string::npos) << bad;
    // Leaves no records behind for later tests, as the log outlives this one.
    ovl_fp_log_reset();
    std::filesystem::remove_all(dir);
}

TEST(OverlayDiagCommands, BlockListShowsEntriesAddedOutsideTheServer) {
    ovl_exec_reset();
    // Entries seeded at start-up (PSX_NATIVE_BLOCK) are the cache's, not the
    // server's: the command lists them too.
    ovl_native_block_add(0x80030000u);
    // The entry went in as 0x80030000 and is found as 0x00030000, so the top address bits do not
    // matter. This lookup is also the one hit that the next reply reports.
    EXPECT_TRUE(ovl_native_blocked(0x00030000u));
    // The command adds its own address to the list before answering, which makes the count 2 with
    // the seeded entry first.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"overlay_native_block\",\"id\":1,\"addr\":\"0x80040000\"}"),
              "{\"id\":1,\"ok\":true,\"count\":2,\"hits\":1,\"blocked\":[\"0x00030000\",\"0x00040000\"]}\n");
    // Clearing sets the hit count back to 0 along with the list.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"overlay_native_block\",\"id\":2,\"clear\":1}"),
              "{\"id\":2,\"ok\":true,\"count\":0,\"hits\":0,\"blocked\":[]}\n");
    // The check goes to the cache itself, to show that the command emptied the real list and not
    // just its reply.
    EXPECT_FALSE(ovl_native_blocked(0x00030000u));
}

TEST(OverlayDiagCommands, AutocompileStatusReadsTheCaptureStore) {
    // The reset has to come before the two enable calls because it also switches autocapture off,
    // as the end of this test shows.
    ovl_capture_reset();
    ovl_capture_enable(1);
    ovl_autocapture_enable(1);
    const std::string r = dispatch_reply("{\"cmd\":\"autocompile_status\",\"id\":1}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"autocapture_enabled\":1,\"triggers\":0,\"futile_skips\":0,"
                      "\"backoff_mult\":1,",
                      0),
              0u)
        << r;
    // Nothing has been sampled or queued since the reset, so the gate is "none" and the counters
    // are 0. The members between this piece and the beginning checked above are not compared.
    EXPECT_NE(r.find("\"autocapture\":{\"wedged\":0,\"gate\":\"none\",\"ms_since_sample\":0,\"capture_active\":0,"
                     "\"write_state\":0,\"write_job_pending\":0,\"write_job_attempts\":0,\"provider_pending\":0,"
                     "\"provider_attempts\":0},\"compile\":{"),
              std::string::npos)
        << r;
    ovl_capture_reset();
    EXPECT_NE(dispatch_reply("{\"cmd\":\"autocompile_status\",\"id\":2}").find("\"autocapture_enabled\":0,"), std::string::npos);
}

}  // namespace
