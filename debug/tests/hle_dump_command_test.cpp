// The kernel-call trace through "hle_dump": tails, filters by function and
// route, a start sequence, and the cap of one ring's worth of entries.
#include <gtest/gtest.h>

#include <string>

#include "core/machine/cpu_context.h"
#include "debug/tests/support.h"
#include "state/kernel_events.h"

namespace {

// Feeds kernel calls straight into the trace through call() and reads them back as the JSON text
// that dispatch_reply returns for "hle_dump". The trace is global state, so the fixture empties it
// before and after each test; the sequence numbers and totals compared here hold only from an
// empty start. Most checks are plain text searches, so member order and spacing in the reply are
// part of what is tested.
uint32_t no_memory(uint32_t) { return 0; }

class HleDump : public ::testing::Test {
protected:
    CpuContext ctx{};
    void SetUp() override {
        hle_call_trace_reset();
        // Gives the zeroed context a memory reader, so that a read through it while a call is
        // recorded yields 0 instead of going through a null pointer.
        ctx.read32 = no_memory;
    }
    void TearDown() override { hle_call_trace_reset(); }
    // The return address is the same for every call, so two calls with equal arguments look
    // identical to the recorder.
    void call(uint32_t vec, uint32_t fn, uint32_t a0, uint8_t route, uint32_t v0 = 0) {
        ctx.gpr[4] = a0;
        ctx.gpr[31] = 0x80010040u;
        hle_call_trace_record(vec, fn, &ctx, v0, route);
    }
    static int entries(const std::string &reply) {
        int n = 0;
        for (size_t at = reply.find("{\"seq\":"); at != std::string::npos; at = reply.find("{\"seq\":", at + 1)) n++;
        return n;
    }
};

TEST_F(HleDump, TailFiltersAndStart) {
    call(0xB0, 0x08, 0xF0000001u, HLE_ROUTE_HOST, 0xF1000000u);
    call(0xA0, 0x3F, 0x1234, HLE_ROUTE_BIOS);
    for (int i = 0; i < 3; i++) call(0xB0, 0x0B, 0xF1000000u, HLE_ROUTE_HOST, 1);  // folds into one
    call(0xC0, 0x02, 7, HLE_ROUTE_BIOS);

    const std::string head = dispatch_reply("{\"cmd\":\"hle_dump\",\"id\":1}");
    // Six calls make four entries, because the three equal 0x0B calls share one.
    EXPECT_EQ(reply_member(head, "total"), "4") << head;

    const std::string all = dispatch_reply("{\"cmd\":\"hle_dump\",\"id\":2,\"tail\":10}");
    EXPECT_EQ(entries(all), 4) << all;
    EXPECT_EQ(reply_member(all, "start"), "0");
    EXPECT_EQ(reply_member(all, "truncated"), "0");
    EXPECT_NE(all.find("{\"seq\":0,"), std::string::npos);
    EXPECT_NE(all.find("\"vec\":\"0xB0\",\"fn\":\"0x08\",\"a0\":\"0xF0000001\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"v0\":\"0xF1000000\",\"repeat\":1,"), std::string::npos) << all;
    EXPECT_NE(all.find("\"fn\":\"0x0B\",\"a0\":\"0xF1000000\""), std::string::npos);
    EXPECT_NE(all.find("\"repeat\":3,"), std::string::npos) << all;

    struct Case {
        const char *request;
        int count;
    };
    // Sequences 0 to 3 are 0x08 host, 0x3F BIOS, 0x0B host and 0x02 BIOS. Thus fn 11 (0x0B) finds
    // one folded entry and either route finds two. With since 1, entries 1 to 3 come back although
    // tail is 1: since wins over tail.
    const Case cases[] = {
        {"{\"cmd\":\"hle_dump\",\"id\":3,\"tail\":2}", 2},
        {"{\"cmd\":\"hle_dump\",\"id\":4,\"tail\":10,\"fn\":11}", 1},
        {"{\"cmd\":\"hle_dump\",\"id\":5,\"tail\":10,\"route\":1}", 2},
        {"{\"cmd\":\"hle_dump\",\"id\":6,\"tail\":10,\"route\":0}", 2},
        {"{\"cmd\":\"hle_dump\",\"id\":7,\"tail\":1,\"since\":1}", 3},
        {"{\"cmd\":\"hle_dump\",\"id\":8,\"tail\":10,\"fn\":9}", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(entries(dispatch_reply(c.request)), c.count) << c.request;
}

TEST_F(HleDump, AtMostOneRingOfEntries) {
    // A different a0 each time prevents folding, so the five calls beyond the capacity push out
    // sequences 0 to 4 and leave 5 as the oldest.
    for (uint32_t i = 0; i < HLE_CALL_TRACE_CAPACITY + 5; i++) call(0xB0, 0x0B, i, HLE_ROUTE_HOST);
    const std::string r = dispatch_reply("{\"cmd\":\"hle_dump\",\"id\":9,\"tail\":20000}");
    EXPECT_EQ(entries(r), int(HLE_CALL_TRACE_CAPACITY));
    EXPECT_EQ(reply_member(r, "start"), "5");
    const std::string since = dispatch_reply("{\"cmd\":\"hle_dump\",\"id\":10,\"tail\":1,\"since\":0}");
    EXPECT_EQ(reply_member(since, "start"), "5") << "older entries are gone";
}

}  // namespace
