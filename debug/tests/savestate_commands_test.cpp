// The save-state commands: staging through the save-state layer, its
// status, and the safe-point snapshot status.
#include <gtest/gtest.h>

#include <string>

#include "core/machine/irq.h"
#include "debug/dispatch.h"
#include "debug/tests/support.h"
#include "state/state.h"

namespace {

// Drives the save-state commands through the dispatcher, without a socket, and reads the effect
// back with the status commands. A request is only staged here: nothing in these tests carries it
// out, so the status keeps it as pending. Slots and requests are global and are reset on both
// sides of each test.
class SaveStateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        state_slots_reset();
        state_requests_reset();
    }
    void TearDown() override {
        state_requests_reset();
        state_slots_reset();
    }
};

TEST_F(SaveStateCommands, RequestsAreStagedOrRefusedByTheSaveStateLayer) {
    // Not configured: refused with the one refusal text.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"savestate\",\"id\":6,\"slot\":2,\"op\":\"save\"}"),
              "{\"id\":6,\"ok\":false,\"error\":\"savestate request refused (LLE run cannot load states; check slot / "
              "configuration / netplay host)\"}\n");
    // From here on requests are accepted; the same save to slot 2 was refused just before.
    state_configure("", 1, 0x80010000u, "", 0);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"savestate\",\"id\":7,\"slot\":2,\"op\":\"save\"}"),
              "{\"id\":7,\"ok\":true,\"op\":\"save\",\"slot\":2}\n");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"savestate\",\"id\":8,\"slot\":11,\"op\":\"load\"}"),
              "{\"id\":8,\"ok\":true,\"op\":\"load\",\"slot\":11}\n");
    // The load took the place of the save staged before it: the status names only slot 11 and
    // "load". No poll has happened, hence "polls":0.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"savestate_status\",\"id\":9}"),
              "{\"id\":9,\"ok\":true,\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":11,"
              "\"polls\":0,\"wait\":\"boundary\"}\n");
    // Missing slot wins over a bad op; slot 12 is out of this command's range.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"savestate\",\"slot\":-1,\"op\":\"x\"}").find("missing slot"), std::string::npos);
    EXPECT_NE(dispatch_reply("{\"cmd\":\"savestate\",\"slot\":12,\"op\":\"load\"}").find("slot 12 out of range (0..11)"),
              std::string::npos);
    EXPECT_NE(dispatch_reply("{\"cmd\":\"savestate\",\"slot\":1}").find("missing op"), std::string::npos);
}

TEST_F(SaveStateCommands, SnapshotStatusReadsTheSafePoint) {
    // The fixture resets only the save-state layer, so the interrupt delivery state is cleared
    // here before "safe" is expected to be true.
    irq_reset_delivery_state();
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"snapshot_status\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"callback_active\":false,\"host_call_depth\":0,\"site\":0,\"pc\":\"0x00000000\","
              "\"safe\":true}\n");
}

}  // namespace
