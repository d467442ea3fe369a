// The start-up receipt: which outcomes of the start-up load request write
// the one-line file, which paths are refused, and the retry after a failed
// write, on an injected millisecond clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/receipt.h"
#include "host/vr_bridge.h"

namespace fs = std::filesystem;

namespace {

uint64_t clock_now = 0;
uint64_t test_clock() { return clock_now; }

std::string read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Receipt : public ::testing::Test {
protected:
    fs::path dir;
    fs::path file;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_receipt_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "ready.json";
        setenv("PSX_OPENXR_READY_FILE", file.c_str(), 1);
        unsetenv("PSX_LOAD_SLOT");
        clock_now = 5000;
        host_startup_receipt_reset(test_clock);
    }
    void TearDown() override {
        unsetenv("PSX_OPENXR_READY_FILE");
        unsetenv("PSX_LOAD_SLOT");
        host_startup_receipt_reset(nullptr);
        host_vr_enable(0);
        fs::remove_all(dir);
    }
};

TEST_F(Receipt, InvalidLoadSlotIsReportedOnTheFirstFrame) {
    for (const char *slot : {"12", "-1", "3x", " 3"}) {
        fs::remove(file);
        setenv("PSX_LOAD_SLOT", slot, 1);
        host_startup_receipt_reset(test_clock);
        host_startup_receipt(1);
        ASSERT_TRUE(fs::exists(file)) << slot;
        std::string line = read_all(file);
        EXPECT_EQ(line.find("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":1,"), 0u)
            << line;
        EXPECT_NE(line.find("\"openxr\":{\"session_generation\":0,"), std::string::npos) << line;
        EXPECT_NE(line.find("\"savestate\":{\"generation\":"), std::string::npos) << line;
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1);  // one line
    }
}

TEST_F(Receipt, RefusedLoadIsReportedAndTheFileIsWrittenOnce) {
    setenv("PSX_LOAD_SLOT", "5", 1);
    host_startup_receipt_reset(test_clock);
    host_startup_receipt(1);
    EXPECT_FALSE(fs::exists(file));  // nothing known yet
    host_startup_state_status(5, "state_load_request_refused");
    host_startup_receipt(2);
    ASSERT_TRUE(fs::exists(file));
    std::string line = read_all(file);
    EXPECT_NE(line.find("\"ready\":0,\"error\":\"state_load_request_refused\",\"frame\":2,"), std::string::npos)
        << line;
    // Written once: later frames leave it alone.
    fs::remove(file);
    host_startup_receipt(3);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Receipt, StagedLoadAloneWritesNothing) {
    setenv("PSX_LOAD_SLOT", "3", 1);
    host_startup_receipt_reset(test_clock);
    host_startup_state_status(3, nullptr);
    for (uint64_t f = 1; f < 50; f++) host_startup_receipt(f);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Receipt, WithoutALoadRequestNoReceiptIsEverWritten) {
    for (uint64_t f = 1; f < 200; f++) host_startup_receipt(f);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(dir));
}

// The receipt reads the VR output's session counters each frame: a session
// that runs and has submitted a frame of its current session since the
// request was armed completes start-up (a ready receipt, after a successful
// start-up load when one was asked for), and the line carries the counters.
TEST_F(Receipt, ARunningVrSessionThatSubmittedWritesAReadyReceipt) {
    host_vr_enable(0);
    HostVrSessionStats vr{};
    vr.session_generation = 2;
    vr.submitted_session_generation = 1;  // the new session has not submitted yet
    vr.submitted = 7;
    vr.running = 1;
    host_vr_session_stats_store(&host_vr_state, vr);
    host_startup_receipt_reset(test_clock);
    host_startup_receipt(1);
    EXPECT_FALSE(fs::exists(file));
    vr.submitted_session_generation = 2;  // same count as at arming: nothing new
    host_vr_session_stats_store(&host_vr_state, vr);
    host_startup_receipt(2);
    EXPECT_FALSE(fs::exists(file));
    vr.submitted = 8;
    vr.tracking = 1;
    vr.empty = 3;
    vr.failures = 4;
    host_vr_session_stats_store(&host_vr_state, vr);
    host_startup_receipt(3);
    ASSERT_TRUE(fs::exists(file));
    const std::string line = read_all(file);
    EXPECT_EQ(line.find("{\"schema\":2,\"ready\":1,\"error\":\"\",\"frame\":3,\"openxr\":{\"session_generation\":2,"
                        "\"submitted_session_generation\":2,\"running\":1,\"tracking\":1,\"submitted\":8,"
                        "\"empty\":3,\"failures\":4},\"savestate\":{"),
              0u)
        << line;
    host_vr_enable(0);
    EXPECT_EQ(host_vr_session_stats(host_vr_state).running, 0u) << "switching VR off zeroes the counters";
}

TEST_F(Receipt, AnExistingPathIsRefusedAndLeftUntouched) {
    {
        std::ofstream out(file);
        out << "keep";
    }
    setenv("PSX_LOAD_SLOT", "99", 1);
    host_startup_receipt_reset(test_clock);
    ::testing::internal::CaptureStderr();
    host_startup_receipt(1);
    host_startup_receipt(2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvanix: refusing existing OpenXR readiness path '" + file.string() + "'"),
              std::string::npos)
        << err;
    EXPECT_EQ(read_all(file), "keep");
    // A folder and a dangling link at the path are refused the same way.
    fs::remove(file);
    fs::create_symlink(dir / "nowhere", file);
    host_startup_receipt_reset(test_clock);
    ::testing::internal::CaptureStderr();
    host_startup_receipt(1);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("refusing existing"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(Receipt, FailedWriteIsRetriedOnceASecond) {
    // A path in a folder that does not exist: accepted (nothing is there),
    // but the write fails.
    fs::path missing = dir / "no_such_folder" / "ready.json";
    setenv("PSX_OPENXR_READY_FILE", missing.c_str(), 1);
    setenv("PSX_LOAD_SLOT", "abc", 1);
    host_startup_receipt_reset(test_clock);
    auto attempts = [](uint64_t frame) {
        ::testing::internal::CaptureStderr();
        host_startup_receipt(frame);
        std::string err = ::testing::internal::GetCapturedStderr();
        return err.find("quorvanix: cannot publish OpenXR startup receipt") != std::string::npos;
    };
    EXPECT_TRUE(attempts(1));
    clock_now += 500;
    EXPECT_FALSE(attempts(2));
    clock_now += 499;
    EXPECT_FALSE(attempts(3));
    clock_now += 1;
    EXPECT_TRUE(attempts(4));
    // Once the folder exists, the next attempt writes the file.
    fs::create_directories(missing.parent_path());
    clock_now += 1000;
    EXPECT_FALSE(attempts(5));
    ASSERT_TRUE(fs::exists(missing));
    EXPECT_NE(read_all(missing).find("\"frame\":5,"), std::string::npos);
}

TEST_F(Receipt, ANewBootReArmsTheRequest) {
    setenv("PSX_LOAD_SLOT", "4", 1);
    host_startup_receipt_reset(test_clock);
    host_startup_receipt(1);
    // A refusal recorded in the boot that is being replaced no longer counts...
    host_startup_state_status(4, "state_load_request_refused");
    host_boot_epoch++;
    host_startup_receipt(2);
    EXPECT_FALSE(fs::exists(file));
    // ...one recorded in the new boot does.
    host_startup_state_status(4, "state_load_request_refused");
    host_startup_receipt(3);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(read_all(file).find("\"error\":\"state_load_request_refused\",\"frame\":3,"), std::string::npos);
}

}  // namespace
