// Pad frames as netplay sends and applies them, and the Start diagnostics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/netplay.h"
#include "input/host_input.h"
#include "input/pad.h"

namespace {

// Each row pairs a raw frame with the frame expected after normalising in place. Mode 7 is out of
// range and becomes 0, which centres the four axis bytes at 0x80. In modes 1 and 2 a byte from
// 0x69 to 0x97 snaps to 0x80, while 0x68 and 0x98 pass through unchanged. In mode 3 that dead zone
// applies to the first axis byte alone, so 0x70 becomes 0x80 there but survives in the other
// three.
TEST(NetplayPad, NormaliseValidatesTheModeAndCentresWhatTheModeLeavesUnused) {
    struct Case {
        const char *name;
        PadFrame in, out;
    } cases[] = {
        {"unknown mode: digital, sticks centred", {0x1234, 0x10, 0x20, 0x30, 0x40, 7, 0},
         {0x1234, 0x80, 0x80, 0x80, 0x80, 0, 1}},
        {"digital", {0xFFFF, 0x00, 0xFF, 0x69, 0x97, 0, 0}, {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1}},
        {"analog: 105 and 151 fall in the dead zone, 104 and 152 do not",
         {0xFFF7, 0x69, 0x97, 0x68, 0x98, 1, 0}, {0xFFF7, 0x80, 0x80, 0x68, 0x98, 1, 1}},
        {"mode 2 like analog", {0xFFFF, 0x80, 0x70, 0x00, 0xFF, 2, 0}, {0xFFFF, 0x80, 0x80, 0x00, 0xFF, 2, 1}},
        {"NeGcon: only the twist", {0xFFFF, 0x70, 0x70, 0x70, 0x70, 3, 1}, {0xFFFF, 0x80, 0x70, 0x70, 0x70, 3, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PadFrame f = c.in;
        host_netplay_pad_normalize(&f);
        EXPECT_EQ(f.buttons, c.out.buttons);
        EXPECT_EQ(f.lx, c.out.lx);
        EXPECT_EQ(f.ly, c.out.ly);
        EXPECT_EQ(f.rx, c.out.rx);
        EXPECT_EQ(f.ry, c.out.ry);
        EXPECT_EQ(f.mode, c.out.mode);
        // The literal 1 holds for rows that go in with valid 0 as well as for the one that goes in
        // with 1: normalising sets the flag.
        EXPECT_EQ(f.valid, 1);
    }
    // There is nothing to compare here; the check is that the call returns.
    host_netplay_pad_normalize(nullptr);  // ignored
}

// The pad state is global, so each test starts from a reset port 0 with a connected DualShock.
// Port 1 is initialised but not connected here.
struct PadPort : ::testing::Test {
    void SetUp() override {
        sio_pads_init(2);
        sio_pad_reset(0);
        sio_pad_set_connected(0, 1);
        sio_pad_set_dualshock(0, 1);
    }
    void TearDown() override { sio_pad_reset(0); }
};

TEST_F(PadPort, ApplySetsButtonsAndSticksAndNeGconButtonsOnPortZeroOnly) {
    PadFrame analog{0xFFEF, 0x11, 0x22, 0x33, 0x44, 1, 1};
    host_netplay_pad_apply_state(0, &analog);
    EXPECT_EQ(sio_pad_buttons(0), 0xFFEF);
    // The 9s are sentinels: a zero read back below proves that the getter wrote the entry, and
    // that an analog frame leaves no NeGcon pressure.
    uint8_t axes[4] = {}, negcon[3] = {9, 9, 9};
    sio_pad_axes(0, axes);
    EXPECT_EQ(axes[0], 0x11);
    EXPECT_EQ(axes[1], 0x22);
    EXPECT_EQ(axes[2], 0x33);
    EXPECT_EQ(axes[3], 0x44);
    sio_pad_negcon_buttons(0, negcon);
    EXPECT_EQ(negcon[0], 0);
    EXPECT_EQ(negcon[1], 0);
    EXPECT_EQ(negcon[2], 0);

    // NeGcon: the twist alone on the sticks, I, II and L from bytes 3, 4, 2.
    PadFrame neg{0xFFFE, 0x40, 0x50, 0x60, 0x70, 3, 1};
    // The port is not reset between the two frames, so the last three axes must be actively
    // returned to 128; otherwise 0x22, 0x33 and 0x44 from the analog frame would still be there.
    host_netplay_pad_apply_state(0, &neg);
    sio_pad_axes(0, axes);
    EXPECT_EQ(axes[0], 0x40);
    EXPECT_EQ(axes[1], 128);
    EXPECT_EQ(axes[2], 128);
    EXPECT_EQ(axes[3], 128);
    sio_pad_negcon_buttons(0, negcon);
    EXPECT_EQ(negcon[0], 0x60);
    EXPECT_EQ(negcon[1], 0x70);
    EXPECT_EQ(negcon[2], 0x50);

    // Other ports are not fed.
    const uint16_t before = sio_pad_buttons(0);
    // Buttons are active low, so 0x0000 presses everything. That differs from the 0xFFFE already
    // on port 0, and a leak through either apply function would show.
    PadFrame other{0x0000, 0, 0, 0, 0, 0, 1};
    host_netplay_pad_apply(1, &other);
    host_netplay_pad_apply_state(1, &other);
    EXPECT_EQ(sio_pad_buttons(0), before);
}

// A pending value of 0xFF means that no mode change is requested. The wanted mode is chosen to
// differ from the current one, because asking for the mode already in use would leave no trace.
TEST_F(PadPort, OnlyApplyAsksForTheFramesMode) {
    const uint8_t start_mode = sio_pad_mode(0);
    const uint8_t wanted = start_mode == PAD_ANALOG ? PAD_DIGITAL : PAD_ANALOG;
    PadFrame f{0xFFFF, 0x80, 0x80, 0x80, 0x80, wanted, 1};
    host_netplay_pad_apply_state(0, &f);
    EXPECT_EQ(sio_pad.pending, 0xFF) << "the state copy leaves the mode alone";
    host_netplay_pad_apply(0, &f);
    EXPECT_EQ(sio_pad.pending, wanted) << "the full apply requests the frame's mode";
    // Clears the earlier request by hand, so the next check sees only what the frame with mode 9
    // asks for.
    sio_pad.pending = 0xFF;
    PadFrame bad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 9, 1};
    host_netplay_pad_apply(0, &bad);
    // Mode 9 falls back to digital. If the pad is already digital there is nothing to request and
    // pending stays 0xFF.
    EXPECT_EQ(sio_pad.pending, start_mode == PAD_DIGITAL ? 0xFF : PAD_DIGITAL) << "above 3 asks for digital";
}

// Clears before and after each test, so a switch set in the surrounding environment or by a
// previous test cannot reach the next one.
struct StartDiag : ::testing::Test {
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char *n : {"PSX_START_BISECT", "PSX_START_CONSUMER", "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                              "PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "PSX_START_BISECT_SPIN"})
            unsetenv(n);
        // Unsetting the variables is not enough: the switches keep the value they first read. The
        // reset makes them read again, and it restarts the numbering that the tests expect to
        // begin at 1.
        host_start_diag_reset();
    }
};

TEST_F(StartDiag, SwitchesAreOnOnlyForExactlyOne) {
    // "10" would slip past a check of the first character alone, and "true" past a check for any
    // non-zero text.
    for (const char *value : {"10", "true", "", "0"}) {
        SCOPED_TRACE(value);
        setenv("PSX_START_BISECT", value, 1);
        setenv("PSX_START_CONSUMER", value, 1);
        setenv("PSX_START_BISECT_SPIN", value, 1);
        // Without a reset on each pass, the later values would be tested against the answer kept
        // from the first.
        host_start_diag_reset();
        // Capture starts before the first query because a switch prints its banner when it is
        // first found on.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(host_start_bisect_enabled());
        EXPECT_FALSE(host_start_consumer_enabled());
        EXPECT_FALSE(host_start_bisect_spin());
        host_start_bisect_log("sdl", 1, 1, 1, 1, 1, 1, 1, 1);
        host_start_consumer_log(0, 1, 0xFFF7);
        // While the switch is off the sequence stays at 0 and does not advance.
        EXPECT_EQ(host_start_consumer_seq(), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    setenv("PSX_START_BISECT_SPIN", "1", 1);
    setenv("PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "1", 1);
    host_start_diag_reset();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host_start_bisect_spin());
    EXPECT_TRUE(host_start_bisect_no_tiphold_capture());
    // The repeated call must add no second banner; the exact comparison of stderr below depends on
    // it.
    EXPECT_TRUE(host_start_bisect_no_tiphold_capture());
    EXPECT_FALSE(host_start_bisect_no_gc_update_in_admit());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quorvanix: start-bisect NO TipHold capture refresh\n")
        << "the spin switch is silent; each banner once";
    // Read once: a later change of the variable is not seen.
    unsetenv("PSX_START_BISECT_SPIN");
    EXPECT_TRUE(host_start_bisect_spin());
}

// In the sdl and cap columns a negative sample prints as na, so -1 and -3 look alike. Other
// non-zero samples print as 1: the 5 passed for sio and the 2 passed for resim both do. A null
// path prints as a question mark. Each line is matched in two halves because the wall_ms value
// between them varies.
TEST_F(StartDiag, BisectPrintsOneNumberedLinePerSample) {
    setenv("PSX_START_BISECT", "1", 1);
    testing::internal::CaptureStderr();
    host_start_bisect_log("cap", 12, -1, 0, 1, 5, 1, 0, 2);
    host_start_bisect_log(nullptr, 13, 0, -3, 0, 0, 0, 1, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Offset 0 means that the banner comes out ahead of the first sample, triggered by the log
    // call itself.
    EXPECT_EQ(err.find("quorvanix: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94"), 0u) << err;
    EXPECT_NE(err.find("start-bisect n=1 mode=offline path=cap wall_ms="), std::string::npos) << err;
    EXPECT_NE(err.find(" sim=12 sdl=na cap=0 deb=1 sio=1 latch=1 tip_hold=0 resim=1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("start-bisect n=2 mode=offline path=? wall_ms="), std::string::npos) << err;
    EXPECT_NE(err.find(" sim=13 sdl=0 cap=na deb=0 sio=0 latch=0 tip_hold=1 resim=0\n"), std::string::npos) << err;
}

// Start is held when bit 0x0008 is clear, as in 0xFFF7. A line is printed when the slot's buttons
// or the sim frame change, so seven calls give five lines.
TEST_F(StartDiag, ConsumerPrintsChangesWithTheirEdges) {
    setenv("PSX_START_CONSUMER", "1", 1);
    testing::internal::CaptureStderr();
    // These two calls advance the sequence but not the line counter: the first line logged below
    // is still n=1.
    EXPECT_EQ(host_start_consumer_seq(), 1u);
    EXPECT_EQ(host_start_consumer_seq(), 2u);
    host_start_consumer_log(0, 5, 0xFFFF);  // first sample: released, no edge
    host_start_consumer_log(0, 5, 0xFFFF);  // the same: nothing
    host_start_consumer_log(0, 5, 0xFFF7);  // pressed
    // Start is down, yet the expected edge is "-", because a slot's first sample has no earlier
    // state to compare with.
    host_start_consumer_log(1, 5, 0xFFF7);  // slot 1 keeps its own history
    host_start_consumer_log(0, 6, 0xFFF7);  // a new sim frame, still held
    host_start_consumer_log(0, 7, 0xFFFF);  // released
    host_start_consumer_log(2, 7, 0xFFF7);  // no such slot
    const std::string err = testing::internal::GetCapturedStderr();
    const char *lines[] = {
        "quorvanix: start-consumer n=1 mode=offline sim=5 slot=0 start=0 edge=- buttons=ffff wall_ms=",
        "quorvanix: start-consumer n=2 mode=offline sim=5 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7 wall_ms=",
        "quorvanix: start-consumer n=3 mode=offline sim=5 slot=1 start=1 edge=- buttons=fff7 wall_ms=",
        "quorvanix: start-consumer n=4 mode=offline sim=6 slot=0 start=1 edge=- buttons=fff7 wall_ms=",
        "quorvanix: start-consumer n=5 mode=offline sim=7 slot=0 start=0 edge=\xE2\x86\x91 buttons=ffff wall_ms=",
    };
    size_t at = err.find("quorvanix: start-consumer ON (PSX_START_CONSUMER=1");
    EXPECT_EQ(at, 0u) << err;
    for (const char *line : lines) {
        // Searching from just past the previous match enforces the order of the lines. The
        // assertion has to stop the test on a miss, since npos + 1 wraps to 0 and would restart
        // the search at the top.
        const size_t next = err.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << "\n" << err;
        at = next + 1;
    }
    // A sixth line would mean that the repeated sample or the one for slot 2 had been logged.
    EXPECT_EQ(err.find("n=6"), std::string::npos) << err;
    EXPECT_NE(err.find(" resim=0\n"), std::string::npos);
}

}  // namespace

namespace {

// The pad update feeds both Start diagnostics for each frame from the
// player's devices, numbered by the consumer's own sequence; a scripted
// word feeds neither.
TEST_F(StartDiag, ThePadUpdateFeedsBothLinesButNotForScriptedFrames) {
    setenv("PSX_START_BISECT", "1", 1);
    setenv("PSX_START_CONSUMER", "1", 1);
    // The pad update reaches the diagnostics only through this observer hook, which is global and
    // is not cleared by the fixture.
    input_set_pad_frame_observer(host_start_diag_pad_frame);
    InputHostLayer layer;
    layer.active = true;
    layer.buttons = 0xFFF7;  // Start held
    input_host_layer_set(layer);
    testing::internal::CaptureStderr();
    // An argument of -1 takes the frame from the player's devices. The second update has the same
    // buttons but still gets its own consumer line, because the sim number moves from 1 to 2.
    input_update_pads(-1);
    input_update_pads(-1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvanix: start-consumer n=1 mode=offline sim=1 slot=0 start=1 edge=- buttons=fff7"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("quorvanix: start-consumer n=2 mode=offline sim=2 slot=0 start=1"), std::string::npos) << err;
    EXPECT_NE(err.find("quorvanix: start-bisect n=1 mode=offline path=offline wall_ms="), std::string::npos) << err;
    // Start comes from the host layer and not from an SDL device, hence sdl=0 beside cap=1.
    EXPECT_NE(err.find(" sim=1 sdl=0 cap=1 deb=1 sio=1 latch=1 tip_hold=0 resim=0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("quorvanix: start-bisect n=2 "), std::string::npos) << err;

    input_host_layer_set(InputHostLayer{});
    testing::internal::CaptureStderr();
    // The scripted word also holds Start, so the silence comes from the frame being scripted and
    // not from the button being up.
    input_update_pads(0xFFF7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a scripted word is not the player's input";
    // Removes the hook so that pad updates in later tests do not call the diagnostics.
    input_set_pad_frame_observer(nullptr);
}

}  // namespace
