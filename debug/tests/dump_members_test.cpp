// A freeze dump carries the debug server's write trace and frame history
// as they stand: stores into a traced range and frames recorded while the
// server runs come out as records of the dump's two members.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/machine/cpu_context.h"
#include "core/diag/sio_pc_trace.h"
#include "debug/dump_members.h"
#include "debug/history.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "debug/wtrace.h"
#include "state/crash.h"

namespace fs = std::filesystem;

namespace {

// The test feeds the write traces, the SIO trace and the frame history through direct calls while
// a debug server is running, stops the server, and then writes a freeze dump to a folder of its
// own. The dump is read back as plain text and cut into slices by the positions of its members, so
// their order in the file matters. The traces, the frame counter, the dump writers and the report
// folder are all process-wide, and the end of the test resets them.
TEST(FreezeDumpMembers, WriteTraceAndFrameHistoryHoldTheirRecords) {
    const fs::path dir = fs::temp_directory_path() / ("qv_dbg_dump_members_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    dbg_wtrace_reset_all();
    dbg_history_reset();
    ASSERT_EQ(dbg_server_start(free_loopback_port()), 0);
    dbg_wtrace_set_single(0x1000, 0x1010);
    // This arms a second trace, separate from the range set above: it records stores at any
    // address, so the store at 0x2000 appears there and not in the ranged trace.
    ASSERT_TRUE(dbg_wtrace_all_set_armed(true));
    ASSERT_TRUE(cpu_sio_pc_trace_set_armed(true));
    // The SIO note takes no pc argument; its record shows this value as its pc, so it has to be
    // set first.
    last_store_pc = 0x80012340u;
    cpu_sio_pc_trace_note(0x1F80104Au, 0x1234u, 2);
    dbg_wtrace_note_store(0x1004, 0xCAFE, 2);
    dbg_wtrace_note_store(0x2000, 0x1234, 4);  // outside the range: not traced
    const uint64_t saved_frame = host_frame_counter;
    for (uint64_t f = 1; f <= 3; f++) {
        host_frame_counter = f;
        dbg_history_record_frame();
    }
    dbg_server_stop();
    // The writers must be installed before the dump is made. The server has already stopped by
    // now, and the records are still expected in the dump.
    dbg_install_dump_members();
    crash_set_report_dir(dir.c_str());
    crash_freeze_dump_on_fatal("test");
    std::string dump;
    // Only the start of the dump's file name is known here, so the folder is searched for it.
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) {
            std::ifstream in(e.path());
            dump.assign(std::istreambuf_iterator<char>(in), {});
        }
    ASSERT_FALSE(dump.empty());
    const size_t all = dump.find("\"wtrace_all\":[");
    // The opening quote and the bracket keep this from matching wtrace_all.
    const size_t wt = dump.find("\"wtrace\":[");
    const size_t fh = dump.find("\"frame_history\":[");
    const size_t db = dump.find("\"dirty_block\":");
    ASSERT_NE(all, std::string::npos);
    ASSERT_NE(wt, std::string::npos);
    ASSERT_NE(fh, std::string::npos);
    ASSERT_NE(db, std::string::npos);
    const size_t sio = dump.find("\"sio_pc_trace\":[");
    ASSERT_NE(sio, std::string::npos);
    EXPECT_NE(dump.find("{\"seq\":0,\"pc\":\"0x80012340\",", sio), std::string::npos) << dump.substr(sio, 300);
    // The slices rely on the order wtrace_all, wtrace, frame_history, sio_pc_trace. In another
    // order the unsigned difference would wrap and a slice would run on to the end of the dump.
    const std::string wtrace = dump.substr(wt, fh - wt), history = dump.substr(fh, sio - fh);
    // The all-writes trace holds both stores, in or out of the main ranges.
    const std::string all_writes = dump.substr(all, wt - all);
    EXPECT_NE(all_writes.find("{\"seq\":0,\"addr\":\"0x00001004\",\"new\":\"0x0000CAFE\","), std::string::npos)
        << all_writes;
    EXPECT_NE(all_writes.find("{\"seq\":1,\"addr\":\"0x00002000\",\"new\":\"0x00001234\","), std::string::npos)
        << all_writes;
    EXPECT_NE(wtrace.find("\"addr\":\"0x00001004\",\"old\":\"0x00000000\",\"new\":\"0x0000CAFE\",\"width\":2"),
              std::string::npos)
        << wtrace;
    // Absence is checked in the slice alone, because the same address does stand in the all-writes
    // member.
    EXPECT_EQ(wtrace.find("0x00002000"), std::string::npos) << wtrace;
    // The comma after the number keeps frame 1 from matching 10 or 11.
    for (const char *frame : {"{\"frame\":1,", "{\"frame\":2,", "{\"frame\":3,"})
        EXPECT_NE(history.find(frame), std::string::npos) << frame << "\n" << history;
    host_frame_counter = saved_frame;
    // Empty writers and a report folder that does not exist keep later dumps in this process away
    // from the state and the folder cleared here.
    crash_set_trace_writers(CrashTraceWriters{});
    crash_set_report_dir("/nonexistent-qv-folder");
    dbg_wtrace_reset_all();
    dbg_history_reset();
    cpu_sio_pc_trace_reset();
    last_store_pc = 0;
    std::error_code ec;
    // The error_code form does not throw, so a failed cleanup cannot fail the test.
    fs::remove_all(dir, ec);
}

}  // namespace
