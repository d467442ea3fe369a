// Command names and ids, the argument helpers, the reply buffer and the
// command table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "debug/dispatch.h"
#include "gpu/core/gpu.h"
#include "debug/output_file.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "tests/support/build_dirs.h"

namespace {

// These tests run the debug command layer inside the process, with no socket: the argument helpers
// get raw request text, and whole requests go through dispatch_reply, which hands back the text of
// the answer. The reply buffer and its in-request flag are globals, so the test that drives them
// by hand leaves the flag clear and the buffer empty. The table tests compare the command table
// with a list on disk and then run nearly every row. That last sweep also swaps the working folder
// and the output folder of the process and puts both back.
TEST(DebugArgs, RequestIds) {
    struct Case {
        const char *line;
        int32_t id;
    } cases[] = {
        {"{\"cmd\":\"frame\",\"id\":12}", 12}, {"{\"id\":\"15\"}", 15}, {"{\"id\":-3}", -3},
        {"{\"id\":\"x\"}", 0},                 {"{\"id\":0x10}", 16},   {"frame", 0},
        {"{\"id\":99999999999}", 2147483647},  {"{\"id\" : : 7}", 7},
    };
    // An id may be quoted, negative or hexadecimal, and repeated colons before it are skipped.
    // Text that is no number, or a line with no id, reads as 0. A value too large for int32_t is
    // clamped, so 99999999999 gives 2147483647.
    for (const Case &c : cases) EXPECT_EQ(dbg_request_id(c.line), c.id) << c.line;
}

TEST(DebugArgs, CommandNames) {
    char name[64];
    dbg_request_name("{\"cmd\":\"frame\",\"id\":1}", name, sizeof name);
    EXPECT_STREQ(name, "frame");
    // The bare form is a plain word with no JSON around it; spaces and a carriage return after the
    // word are not part of the name.
    dbg_request_name("ping  \r", name, sizeof name);
    EXPECT_STREQ(name, "ping");
    dbg_request_name("  ping", name, sizeof name);
    EXPECT_STREQ(name, "  ping");  // leading spaces stay
    // A name longer than the buffer is cut: 64 bytes hold 63 letters and the terminator.
    dbg_request_name(std::string(100, 'a').c_str(), name, sizeof name);
    EXPECT_EQ(std::strlen(name), 63u);
}

TEST(DebugArgs, IntegerArguments) {
    struct Case {
        const char *request;
        int32_t value;
    } cases[] = {
        {"{\"n\":5}", 5},           {"{\"n\":\"0x7fffffff\"}", 2147483647}, {"{\"n\":4294967295}", 2147483647},
        {"{\"n\":-4294967295}", INT32_MIN}, {"{\"n\":010}", 8},             {"{\"n\":\"abc\"}", -7},
        {"{\"m\":5}", -7},          {"{\"n\":}", -7},                       {"{\"n\" :: -12,}", -12},
    };
    // The fallback -7 comes back for a missing key, an empty value or text that is no number.
    // Large values clamp instead of wrapping: 4294967295 gives 2147483647, not -1. A leading zero
    // means octal, so 010 is 8.
    for (const Case &c : cases) EXPECT_EQ(dbg_arg_int(c.request, "n", -7), c.value) << c.request;
}

TEST(DebugArgs, StringArguments) {
    char out[32];
    struct Case {
        const char *request;
        const char *value;  // null: absent
    } cases[] = {
        {"{\"addr\":4096}", "0x1000"},    {"{\"addr\":\"4096\"}", "4096"}, {"{\"addr\":-5}", "-5"},
        {"{\"addr\":", ""},               {"{\"addr\":0x80}", "0x80"},     {"{\"other\":1}", nullptr},
        {"{\"addr\":\"unterminated", "unterminated"},
        {"{\"addr\":18446744073709551615}", "0xFFFFFFFFFFFFFFFF"},
    };
    for (const Case &c : cases) {
        // Filling the buffer with 'z' first makes a missing terminator or an untouched buffer show
        // up in the comparison.
        std::memset(out, 'z', sizeof out);
        // Unquoted decimal numbers come back as hexadecimal text, 4096 as "0x1000", while quoted
        // text, negative numbers and numbers already written in hex keep their form. A key with
        // nothing after its colon is present but empty, so it gives "" and not null.
        char *r = dbg_arg_str(c.request, "addr", out, sizeof out);
        if (!c.value) {
            EXPECT_EQ(r, nullptr) << c.request;
        } else {
            ASSERT_EQ(r, out) << c.request;
            EXPECT_STREQ(out, c.value) << c.request;
        }
    }
    // Values are cut to the buffer.
    char small[5];
    dbg_arg_str("{\"k\":\"abcdefgh\"}", "k", small, sizeof small);
    EXPECT_STREQ(small, "abcd");
    // The command's own name never shadows a key it reads.
    dbg_arg_str("{\"cmd\":\"frame\",\"frame\":3}", "frame", out, sizeof out);
    // The search has to pass over "frame" as the value of cmd and stop at the key; the number 3
    // then takes the usual hex form.
    EXPECT_STREQ(out, "0x3");
}

TEST(DebugDispatch, UnknownNamesAndCase) {
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"nosuch\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
    // Names are matched with their case, so PING is as unknown as nosuch. The error still carries
    // the id of the request.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"PING\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(dispatch_reply(""), "");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"synth_recurse\"}"), "");
}

TEST(DebugDispatch, FrameFormsAgree) {
    std::string a = dispatch_reply("{\"cmd\":\"frame\",\"id\":12}");
    std::string b = dispatch_reply("frame");
    // rfind with position 0 tests only the start of the text. The bare word has no id, so its
    // reply reports 0.
    EXPECT_EQ(a.rfind("{\"id\":12,\"ok\":true,\"frame\":", 0), 0u) << a;
    EXPECT_EQ(b.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << b;
}

TEST(DebugReply, LongLinesAndTheSizeLimit) {
    // Replies are appended only while this flag is set, so the test sets it itself because no
    // dispatcher is running.
    dbg_in_dispatch = 1;
    dbg_reply_buffer.used = 0;
    std::string big(70000, 'q');
    dbg_reply("%s", big.c_str());
    // The count is 70000 letters plus the newline that dbg_reply adds.
    ASSERT_EQ(dbg_reply_buffer.used, 70001u);
    EXPECT_EQ(std::string(dbg_reply_buffer.data, 5), "qqqqq");
    EXPECT_EQ(dbg_reply_buffer.data[70000], '\n');
    // Fill towards 64 MiB: lines that would pass it are dropped, earlier ones stay.
    std::string chunk(1 << 20, 'r');
    // Each raw line takes 1048577 bytes with its newline. After the first 70001 bytes, 63 such
    // lines fit below 67108864 and the other 7 are dropped.
    for (int i = 0; i < 70; ++i) dbg_reply_raw(chunk.c_str());
    EXPECT_LE(dbg_reply_buffer.used, 67108864u);
    // The remainder stays 70001 only if whole lines were added; a line cut at the limit would
    // change it.
    EXPECT_EQ(dbg_reply_buffer.used % ((1u << 20) + 1), 70001u % ((1u << 20) + 1));
    EXPECT_GE(dbg_reply_buffer.used, 63u * ((1u << 20) + 1));
    EXPECT_EQ(dbg_reply_buffer.data[0], 'q');
    dbg_in_dispatch = 0;
    // Outside a request nothing is appended.
    uint64_t before = dbg_reply_buffer.used;
    dbg_reply("dropped");
    EXPECT_EQ(dbg_reply_buffer.used, before);
    // The buffer outlives this test, so it is emptied for the next user.
    dbg_reply_buffer.used = 0;
}

TEST(DebugTable, NamesInOrderWithAliases) {
    std::ifstream in(test_source_dir() + "/debug/tests/command_names.txt");
    std::vector<std::string> names;
    for (std::string n; in >> n;) names.push_back(n);
    // Both counts are asserted before the loop, since a longer list would index past the table.
    ASSERT_EQ(names.size(), 377u);
    ASSERT_EQ(dbg_command_count(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], dbg_command_table[i].name) << "row " << i;
    // The row after the last command has a null name, which ends the table.
    EXPECT_EQ(dbg_command_table[names.size()].name, nullptr);
    const char *aliases[][2] = {
        {"read_ram", "dump_ram"}, {"wtrace_arm", "wtrace_add"}, {"wtrace_disarm", "wtrace_del"}, {"wtrace_reset", "wtrace_clear"}};
    for (auto &a : aliases)
        EXPECT_EQ(dbg_command_find(a[0])->handler, dbg_command_find(a[1])->handler) << a[0];
    // Two unrelated commands must differ, or the alias checks would also pass on a table with one
    // handler everywhere.
    EXPECT_NE(dbg_command_find("read_ram")->handler, dbg_command_find("write_ram")->handler);
}

TEST(DebugTable, EveryCommandAnswersOneLineOfJsonOrNothing) {
    // A light sweep: every handler runs with no arguments and answers one
    // line with the id first, except the two that answer nothing.
    mem_reset_with_rom(nullptr, 0);
    gpu_reset(1);
    // Commands given no arguments fall back to file and folder names of
    // their own ("overlays", ...): they land in a working folder of this
    // test, never in the test run's.
    const std::filesystem::path previous = std::filesystem::current_path();
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("qv_dbg_sweep_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
    // The output folder is a process-wide setting, so the old value is kept for restoring after
    // the sweep.
    const std::string saved_output = dbg_output_dir();
    dbg_output_dir_set((work / "diagnostics").string());
    for (size_t i = 0; i < dbg_command_count(); ++i) {
        std::string name = dbg_command_table[i].name;
        if (name == "quit" || name == "synth_recurse") continue;
        // The path names a folder that does not exist, so a command that writes to it cannot leave
        // a file there. Success is not required, hence the prefix below stops before the value of
        // ok.
        std::string reply = dispatch_reply("{\"cmd\":\"" + name + "\",\"id\":77,\"path\":\"/nonexistent-dir/x\"}");
        EXPECT_EQ(reply.rfind("{\"id\":77,\"ok\":", 0), 0u) << name << ": " << reply;
        // The first newline must be the last character. An empty reply would pass here, as both
        // sides become npos, but the prefix check before it fails.
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << name << " answers on more than one line: " << reply;
        EXPECT_TRUE(json_balanced(reply)) << name << ": " << reply;
    }
    dbg_output_dir_set(saved_output);
    // The process leaves the work folder before that folder is deleted.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(work);
}

}  // namespace
