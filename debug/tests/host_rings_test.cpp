// The host span and frame wall rings: nothing is kept before the server
// allocates them, records list from the requested or the oldest held
// sequence, short spans are dropped, and writers on several threads each
// get their own slot.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "debug/dispatch.h"
#include "debug/host_rings.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "tools/debug_client/client.h"

namespace {

// The numbers of the reply's flat "f" array.
std::vector<unsigned long long> flat(const std::string &reply) {
    std::vector<unsigned long long> out;
    size_t at = reply.find("\"f\":[");
    // A reply without the array gives the same empty result as an empty array, so callers check
    // the size before indexing where records are expected.
    if (at == std::string::npos) return out;
    at += 5;
    while (at < reply.size() && reply[at] != ']') {
        size_t used = 0;
        // stoull reports how many characters it took, which moves the position to the comma or the
        // closing bracket. An element that is not a number makes it throw and fails the test.
        out.push_back(std::stoull(reply.substr(at), &used));
        at += used;
        if (reply[at] == ',') ++at;
    }
    return out;
}

// The rings are global. Releasing them on both sides puts each test in the unallocated state, so a
// test that wants records must allocate them itself or start the server.
class HostRings : public ::testing::Test {
protected:
    void SetUp() override { dbg_host_rings_release(); }
    void TearDown() override { dbg_host_rings_release(); }
};

TEST_F(HostRings, NothingIsKeptBeforeTheServerAllocates) {
    EXPECT_EQ(dbg_frame_wall_record(1, 2, 3), 0u);
    dbg_host_span_record(kDbgSpanFramePresent, 0, 0);
    EXPECT_EQ(dbg_frame_wall_total(), 0u);
    EXPECT_EQ(dbg_host_span_total(), 0u);
    const std::string r = dispatch_reply("{\"cmd\":\"frame_wall_ring\",\"id\":2}");
    // The value of now_us differs from run to run, so the reply is compared up to it and then from
    // its last 20 characters.
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"from\":0,\"now_us\":", 0), 0u) << r;
    EXPECT_EQ(r.substr(r.size() - 20), ",\"stride\":6,\"f\":[]}\n") << r;
}

TEST_F(HostRings, FrameWallRecordsListFromTheRequestedSequence) {
    dbg_host_rings_allocate();
    // The return value is the count of records so far, starting at 1, which leaves 0 free to mean
    // that nothing was kept.
    for (uint32_t f = 1; f <= 4; ++f) EXPECT_EQ(dbg_frame_wall_record(f, f * 100, f * 7), f);
    std::vector<unsigned long long> v = flat(dispatch_reply("{\"cmd\":\"frame_wall_ring\"}"));
    // Four records of six numbers: the frame comes first, then the host time, the two values
    // passed in, and the page faults at index 4.
    ASSERT_EQ(v.size(), 24u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i * 6], i + 1);
        EXPECT_EQ(v[i * 6 + 2], (i + 1) * 100);
        EXPECT_EQ(v[i * 6 + 3], (i + 1) * 7);
    }
    EXPECT_LE(v[1], v[7]);    // host time never goes back
    EXPECT_GT(v[4], 0u);      // the process has taken page faults by now
    // Sequences count from 0 but the frames here from 1, so sequence 2 is frame 3. An n of 0 still
    // lists one record, and a start past the end is echoed back with an empty list.
    const struct {
        const char *args;
        const char *from;
        std::vector<unsigned long long> frames;
    } cases[] = {
        {",\"from\":2", "2", {3, 4}},
        {",\"from\":\"1\",\"n\":1", "1", {2}},
        {",\"n\":0", "0", {1}},
        {",\"from\":9", "9", {}},
    };
    for (const auto &c : cases) {
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"frame_wall_ring\"") + c.args + "}");
        EXPECT_NE(r.find(std::string("\"from\":") + c.from + ","), std::string::npos) << c.args << r;
        std::vector<unsigned long long> frames;
        const std::vector<unsigned long long> all = flat(r);
        for (size_t i = 0; i < all.size(); i += 6) frames.push_back(all[i]);
        EXPECT_EQ(frames, c.frames) << c.args;
    }
    // Past the ring's reach a request from 0 starts at the oldest held record.
    for (uint32_t i = 0; i < DBG_FRAME_WALL_SLOTS + 1; ++i) dbg_frame_wall_record(100 + i, 0, 0);
    const std::string r = dispatch_reply("{\"cmd\":\"frame_wall_ring\",\"from\":0,\"n\":2}");
    // Four records plus DBG_FRAME_WALL_SLOTS + 1 make 131077, so the ring holds 131072 and
    // sequences 0 to 4 are gone. Sequence 4 was frame 100, hence 101 comes first.
    EXPECT_NE(r.find("\"total\":131077,\"oldest\":5,\"from\":5,"), std::string::npos) << r.substr(0, 120);
    EXPECT_EQ(flat(r)[0], 101u);
}

TEST_F(HostRings, SpansOfFiftyMicrosecondsOrMoreAreKept) {
    dbg_host_rings_allocate();
    dbg_frame_wall_record(7, 0, 0);  // this thread is the main thread, frame 7
    // The clock must pass 5000 first, or now - 2000 and now - 4000 could wrap below zero in
    // unsigned arithmetic.
    uint64_t now = dbg_host_span_now();
    while (now < 5000) now = dbg_host_span_now();
    dbg_host_span_record(kDbgSpanFramePresent, now - 2000, 11);
    dbg_host_span_record(kDbgSpanDiscRead, dbg_host_span_now(), 12);      // too short
    dbg_host_span_record(kDbgSpanDiscRead, dbg_host_span_now() + 999, 13);  // starts later than now
    // Kind 99 has no name and is listed as "?". Coming from a second thread, the span carries 0
    // where the main thread's has 1, yet still frame 7.
    std::thread other([&] { dbg_host_span_record(99, now - 4000, 14); });
    other.join();
    EXPECT_EQ(dbg_host_span_total(), 2u);
    const std::string r = dispatch_reply("{\"cmd\":\"host_span_ring\",\"id\":5}");
    EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,\"total\":2,\"oldest\":0,\"now_us\":", 0), 0u) << r;
    // The start time is known exactly but the length is not, so each record is matched by its text
    // before and after the length.
    const std::string first = "[0,\"frame_present\"," + std::to_string(now - 2000) + ",";
    EXPECT_NE(r.find(first), std::string::npos) << r;
    EXPECT_NE(r.find(",7,1,11]"), std::string::npos) << r;
    EXPECT_NE(r.find("[1,\"?\"," + std::to_string(now - 4000) + ","), std::string::npos) << r;
    EXPECT_NE(r.find(",7,0,14]"), std::string::npos) << r;
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"host_span_ring\",\"from\":1,\"n\":5}").find("[0,"), std::string::npos);
}

TEST_F(HostRings, WritersOnSeveralThreadsEachGetASlot) {
    dbg_host_rings_allocate();
    // Without this wait a span from time 0 could still be under the fifty microsecond limit and be
    // dropped, and the total would fall short of 4000.
    while (dbg_host_span_now() < 100) {
    }
    // Spans from time 0: every one is long enough to keep.
    std::vector<std::thread> writers;
    for (uint32_t t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            // Each span gets its own value from 0 to 3999; thread 2 at i = 5 writes 2005.
            for (uint32_t i = 0; i < 1000; ++i) dbg_host_span_record(kDbgSpanDiscRead, 0, t * 1000 + i);
        });
    for (auto &w : writers) w.join();
    ASSERT_EQ(dbg_host_span_total(), 4000u);
    std::vector<int> seen(4000, 0);
    for (uint64_t s = 0; s < 4000; ++s) {
        DbgHostSpan span{};
        ASSERT_TRUE(dbg_host_span_get(s, &span)) << s;
        // Must stop the test on failure, since the value is used as an index on the next line.
        ASSERT_LT(span.value, 4000u);
        seen[span.value]++;
    }
    // A lost or overwritten record would show as a 0 here and one stored twice as a 2, even when
    // the total is right.
    for (int n : seen) EXPECT_EQ(n, 1);
}

TEST_F(HostRings, ServerStartAllocatesTheRings) {
    const int port = free_loopback_port();
    ASSERT_EQ(dbg_server_start(port), 0);
    // No allocate call comes before this, so a 1 instead of 0 proves that starting the server made
    // the rings.
    EXPECT_EQ(dbg_frame_wall_record(3, 4, 5), 1u);
    {
        // The inner scope ends the poller before the server is stopped.
        PollThread poller;
        std::string reply, error;
        ASSERT_TRUE(dbg_client_request(port, "{\"cmd\":\"frame_wall_ring\",\"id\":8}", 10000, &reply, &error)) << error;
        EXPECT_NE(reply.find("\"total\":1,"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"f\":[3,"), std::string::npos) << reply;
    }
    dbg_server_stop();
}

}  // namespace
