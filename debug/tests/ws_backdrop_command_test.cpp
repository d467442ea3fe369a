// The automatic backdrop commands: the amount with its mode names, and the
// ring of adjustments as the widescreen layer recorded them.
#include <gtest/gtest.h>

#include <string>

#include "debug/tests/support.h"
#include "gte/engine/gte.h"
#include "gte/widescreen/ws.h"

namespace {

// Resets the widescreen state on both sides of each test, so a stored amount or a recorded
// adjustment cannot leak into or out of it.
class WsBackdropCommand : public ::testing::Test {
protected:
    void SetUp() override { ws_reset_all(); }
    void TearDown() override { ws_reset_all(); }
};

TEST_F(WsBackdropCommand, MarginRowsNameTheirModes) {
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"ws_backdrop_margin\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"margin\":0,\"mode\":\"off\"}\n");
    struct Row {
        int m;
        // Of the values tried, -2 alone selects the adaptive mode; the other negatives, -1 and -7,
        // share whole-row, and the positive 8 widens columns. The number itself is stored and
        // echoed unchanged, so -7 comes back as -7.
        const char *mode;
    } rows[] = {{-2, "adaptive"}, {-1, "whole-row"}, {0, "off"}, {8, "widen-cols"}, {-7, "whole-row"}};
    for (const Row &r : rows) {
        const std::string reply =
            dispatch_reply("{\"cmd\":\"ws_backdrop_margin\",\"id\":4,\"m\":" + std::to_string(r.m) + "}");
        EXPECT_EQ(reply, "{\"id\":4,\"ok\":true,\"margin\":" + std::to_string(r.m) + ",\"mode\":\"" + r.mode + "\"}\n");
        EXPECT_EQ(ws_auto_backdrop_amount(), r.m);
    }
    // Without "m" the stored amount stays.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"ws_backdrop_margin\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"margin\":-7,\"mode\":\"whole-row\"}\n");
}

TEST_F(WsBackdropCommand, RingListsTheRecordedAdjustments) {
    std::string r = dispatch_reply("{\"cmd\":\"ws_backdrop_ring\",\"id\":6}");
    EXPECT_EQ(r, "{\"id\":6,\"ok\":true,\"seq\":0,\"n\":0,\"ents\":[]}\n");
    ws_backdrop_record(0x80012340u, 2, 32, 1048, 1054, 2, 7, 9, 0x80050000u, 0x80060000u);
    r = dispatch_reply("{\"cmd\":\"ws_backdrop_ring\",\"id\":7}");
    // Matched in pieces rather than as a whole reply, because the frame number after "f" is not
    // fixed by this test. The arguments of the record call come back in their order: 1048 as "o",
    // 1054 as "fin", addresses as eight hex digits without a prefix.
    EXPECT_NE(r.find("\"seq\":1,\"n\":1,\"ents\":[{\"f\":"), std::string::npos) << r;
    EXPECT_NE(r.find("\"pc\":\"80012340\",\"k\":2,\"wc\":32,\"o\":1048,\"fin\":1054,\"ext\":2,\"cam\":7,\"cnt\":9,"
                     "\"base\":\"80050000\",\"dl\":\"80060000\"}]}"),
              std::string::npos)
        << r;
    EXPECT_TRUE(json_balanced(r)) << r;
}

}  // namespace
