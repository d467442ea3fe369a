// The stub table: every row is one command of the table, and its answers
// fill the marks and check the arguments as the row says.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "debug/dispatch.h"
#include "debug/server.h"
#include "debug/stub_table.h"
#include "debug/tests/support.h"

namespace {

// Sends a row straight to the responder, so a test can use a row that is not in the table. The
// buffer is emptied first because last_reply returns everything up to `used`, and dbg_in_dispatch
// is raised just for the call, which does not go through the dispatcher here.
std::string stub_answer(const DbgStubRow &row, int32_t id, const char *request) {
    dbg_reply_buffer.used = 0;
    dbg_in_dispatch = 1;
    dbg_stub_reply(row, id, request);
    dbg_in_dispatch = 0;
    return last_reply();
}

// The two sets do the work: insert reports false for a value already held, so a repeated name or a
// handler shared by two rows fails on the second row that has it.
TEST(DebugStubs, EveryRowIsOneCommandWithAHandlerOfItsOwn) {
    std::set<DbgHandler> handlers;
    std::set<std::string> names;
    for (const DbgStubRow &row : dbg_stub_table) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " is in the stub table twice";
        // A null entry has to end the test here, because the next check reads its handler.
        const DbgCommandEntry *e = dbg_command_find(row.name);
        ASSERT_NE(e, nullptr) << row.name;
        EXPECT_TRUE(handlers.insert(e->handler).second) << row.name << " shares another row's handler";
    }
    // A command with a handler of its own is never answered by a stub.
    EXPECT_EQ(handlers.count(dbg_command_find("read_ram")->handler), 0u);
    EXPECT_EQ(handlers.count(dbg_command_find("rtrace_stats")->handler), 0u);
}

TEST(DebugStubs, EveryRowAnswersOneLineWithItsMarksFilled) {
    for (const DbgStubRow &row : dbg_stub_table) {
        // The request carries byte_seq, frame and path together, so rows that demand one of them
        // get past the missing-argument error. Rows that demand none get the same line.
        const std::string reply = dispatch_reply(std::string("{\"cmd\":\"") + row.name +
                                                 "\",\"id\":-19,\"byte_seq\":3,\"frame\":1,\"path\":\"x\"}");
        // A row without reply text must leave the buffer empty, so the format checks below do not
        // apply to it.
        if (!row.reply) {
            EXPECT_EQ(reply, "") << row.name;
            continue;
        }
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The prefix stops before the value of ok, since a row may answer with an
        // error even when its arguments are present.
        EXPECT_EQ(reply.rfind("{\"id\":-19,\"ok\":", 0), 0u) << row.name << ": " << reply;
        EXPECT_EQ(reply.find('$'), std::string::npos) << row.name << ": " << reply;
        // The first line feed must also be the last character, so the reply is exactly one line.
        EXPECT_EQ(reply.find('\n'), reply.size() - 1) << row.name << ": " << reply;
        EXPECT_TRUE(json_balanced(reply)) << row.name << ": " << reply;
    }
}

// The rows pin how arguments are read. A negative byte_seq counts as missing, a quoted "12" is
// read as 12, offset -8 becomes 0, and the unquoted 0x20 becomes 32. An address given as 4096 is
// echoed as "0x00001000", and the unreadable "zz" gives the default. With neither frame nor
// display ring in place, the missing frame is the error reported.
TEST(DebugStubs, ArgumentsAreCheckedInOrderAndEchoed) {
    struct Case {
        const char *line;
        const char *reply;
    } cases[] = {
        {R"({"cmd":"sio_ctrl_reg_window","id":4})", R"({"id":4,"ok":false,"error":"missing byte_seq"})"},
        {R"({"cmd":"restore_trace_window","id":4,"byte_seq":-2})", R"({"id":4,"ok":false,"error":"missing byte_seq"})"},
        {R"({"cmd":"sio_ctrl_reg_window","id":4,"byte_seq":"12"})",
         R"({"id":4,"ok":true,"total":0,"available":0,"byte_seq":12,"entries":[],"emitted":0})"},
        {R"({"cmd":"gte_intpl_dump","id":5,"offset":-8})",
         R"({"id":5,"ok":true,"total":0,"emitted":0,"offset":0,"entries":[]})"},
        {R"({"cmd":"gte_intpl_dump","id":5,"offset":0x20})",
         R"({"id":5,"ok":true,"total":0,"emitted":0,"offset":32,"entries":[]})"},
        {R"({"cmd":"dirty_insn_log","id":7,"pc_lo":"0x80010000","pc_hi":4096,"changed_only":1})",
         R"({"id":7,"ok":true,"total":0,"available":0,"pc_lo":"0x80010000","pc_hi":"0x00001000","changed_only":1,)"
         R"("entries":[],"emitted":0})"},
        {R"({"cmd":"dirty_flow_log","id":7,"target_lo":"zz"})",
         R"({"id":7,"ok":true,"total":0,"available":0,"target_lo":"0x00000000","target_hi":"0xFFFFFFFF",)"
         R"("entries":[],"emitted":0})"},
        {R"({"cmd":"display_ring_get","id":8,"path":"/x"})", R"({"id":8,"ok":false,"error":"missing frame"})"},
        {R"({"cmd":"display_ring_aux","id":8,"frame":2})", R"({"id":8,"ok":false,"error":"missing path"})"},
        {R"({"cmd":"display_ring_aux","id":8,"frame":2,"path":"/x"})",
         R"({"id":8,"ok":false,"error":"display ring not started"})"},
    };
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.line), std::string(c.reply) + "\n") << c.line;
}

TEST(DebugStubs, MarksOfARowAreFilledWhereTheyStand) {
    // The third value of each argument is its default: with none sent, a is 3, b is 0xABC padded
    // to eight digits, and c is 9. The row has three arguments, so $5 names none and stays as
    // text, as does the lone $.
    const DbgStubRow row{"probe_row", R"({"id":$i,"name":"$n","a":$1,"b":"$2","c":$3,"cost":"$5","end":"$"})",
                         {{DbgStubArg::integer, "a", 3}, {DbgStubArg::hex, "b", 0xABC}, {DbgStubArg::offset, "c", 9}}};
    EXPECT_EQ(stub_answer(row, 2, R"({"cmd":"x"})"),
              "{\"id\":2,\"name\":\"probe_row\",\"a\":3,\"b\":\"0x00000ABC\",\"c\":9,\"cost\":\"$5\",\"end\":\"$\"}\n");
    // Sent values replace the defaults. The integer keeps its sign, while the offset -1 is raised
    // to 0 and does not fall back to its default 9.
    EXPECT_EQ(stub_answer(row, -1, R"({"cmd":"x","a":-4,"b":"0xDEADBEEF","c":-1})"),
              "{\"id\":-1,\"name\":\"probe_row\",\"a\":-4,\"b\":\"0xDEADBEEF\",\"c\":0,\"cost\":\"$5\",\"end\":\"$\"}\n");
    const DbgStubRow quiet{"quiet_row", nullptr};
    EXPECT_EQ(stub_answer(quiet, 1, "{}"), "");
}

// A members row belongs to a command with a handler of its own (not a stub
// row), and that command's reply, with settings of its own first, ends with
// the row's members, so the fixed values it prints are the row's.
TEST(DebugStubs, EveryMembersRowEndsItsCommandsReply) {
    std::set<std::string> names;
    // Collected first so the loop below can show that no command stands in both tables.
    for (const DbgStubRow &row : dbg_stub_table) names.insert(row.name);
    std::set<std::string> seen;
    for (const DbgStubMembers &row : dbg_stub_members_table) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(seen.insert(row.name).second) << "twice in the members table";
        EXPECT_EQ(names.count(row.name), 0u) << "a stub row answers the whole reply";
        const DbgCommandEntry *e = dbg_command_find(row.name);
        ASSERT_NE(e, nullptr);
        const std::string members = row.members;
        EXPECT_TRUE(json_balanced("{" + members + "}")) << members;
        // The reply supplies the comma before the members, so the row must not bring one at either
        // end. json_balanced would miss a leading comma, because it looks only at what stands
        // before a closing bracket.
        EXPECT_NE(members.front(), ',');
        EXPECT_NE(members.back(), ',');
        const std::string reply = dispatch_reply(std::string("{\"cmd\":\"") + row.name + "\",\"id\":-7}");
        EXPECT_EQ(reply.rfind("{\"id\":-7,\"ok\":true,", 0), 0u) << reply;
        const std::string tail = "," + members + "}\n";
        // Must come before the subtraction below: sizes are unsigned, so a shorter reply would
        // wrap to a huge position and substr would throw.
        ASSERT_GE(reply.size(), tail.size()) << reply;
        EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail) << reply;
        EXPECT_TRUE(json_balanced(reply)) << reply;
    }
}

}  // namespace
