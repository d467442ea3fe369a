// A guest that turns interrupts off and spins for ever, run through its
// generated code with the freeze watchdog sampling every two frames or so:
// frames go on, the guest does not move, and the watchdog writes one spin-freeze
// dump with the emulator thread's host stacks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/bios/bios_sched.h"
#include "core/machine/cpu_context.h"
#include "gpu/core/gpu.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "state/crash.h"
#include "tests/support/guest_boot.h"

extern const GuestModuleLayout guest_state_spin_layout;
extern const GuestBiosLayout guest_bios_bios;

namespace fs = std::filesystem;

namespace {

fs::path dir;
std::chrono::steady_clock::time_point started;

bool is_dump(const fs::path &p) {
    return p.filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0 && p.extension() == ".json";
}

bool dump_written() {
    for (const auto &e : fs::directory_iterator(dir))
        if (is_dump(e.path())) return true;
    return false;
}

std::chrono::steady_clock::time_point frame30;

// Each frame: a frame counter the watchdog reads, and the end of the run
// once the dump exists (or after 90 s of wall time).
void frame_hook() {
    host_frame_counter++;
    const auto now = std::chrono::steady_clock::now();
    if (host_frame_counter == 30) frame30 = now;
    // The watchdog starts once the guest has booted and hangs; the frame
    // hook runs on the emulator thread, whose stacks the dumps take. Its
    // period follows this build's frame rate (a sanitizer build runs a few
    // frames a second): about two frames per sample, so a window of samples
    // sees frames advance while the guest sits still.
    if (host_frame_counter == 60) {
        const auto frame_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - frame30).count() / 30;
        const long period = std::clamp<long>(long(frame_ms) * 2, 10, 1000);
        setenv("PSX_WATCHDOG_PERIOD_MS", std::to_string(period).c_str(), 1);
        crash_watchdog_start("psx-runtime");
    }
    if (dump_written() || now - started > std::chrono::seconds(90)) hle_request_stop();
}

std::string read_text(const fs::path &p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(FreezeWatchdog, AGuestSpinningWithInterruptsOffGivesASpinFreezeDump) {
    const std::string bios = guest_boot_binary_dir() + "/bin/bios/quorvanix.bin";
    if (!std::ifstream(bios).good() || !std::ifstream(QV_SPIN_DISC).good()) GTEST_SKIP() << "guest content not built";
    dir = fs::temp_directory_path() / ("qv_state_freeze_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    crash_set_report_dir(dir.c_str());
    host_frame_counter = 0;
    started = std::chrono::steady_clock::now();
    gpu_set_frame_hook(frame_hook);
    guest_boot_run(bios, QV_SPIN_DISC, ~0ull, [] {
        guest_bios_install(guest_bios_bios);
        guest_module_install(guest_state_spin_layout);
    });
    gpu_set_frame_hook(nullptr);
    std::string dump;
    for (const auto &e : fs::directory_iterator(dir))
        if (is_dump(e.path())) dump = read_text(e.path());
    ASSERT_FALSE(dump.empty()) << "no freeze dump within 90 s";
    for (const char *want : {"\"wedge_kind\": 5", "\"wedge_kind_name\": \"spin_freeze\"", "\"backend\": \"psx-runtime\"",
                             "\"heartbeat_ring\":[", "\"main_stack_samples\":[[{\"depth\":0", "\"cpu\":{\"pc\":",
                             "\"scratchpad\":\"", "\"ram_peeks\":{"})
        EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump.substr(0, 3000);
    // The stacks were taken on the emulator thread (this test's main thread,
    // reached through the C library's start): module and offset per frame.
    EXPECT_NE(dump.find("\"module\":\"state_freeze_tests\",\"rva\":\"0x"), std::string::npos);
    EXPECT_NE(dump.find("\"symbol\":\"__libc_start_main\""), std::string::npos);
    // The guest sat with interrupts off: IEc clear in the status register.
    const size_t sr = dump.find("\"sr\":\"0x");
    ASSERT_NE(sr, std::string::npos);
    const uint32_t status = uint32_t(std::stoul(dump.substr(sr + 8, 8), nullptr, 16));
    EXPECT_EQ(status & 1u, 0u);
    // The heartbeat after the dump's tick counts it.
    std::string beat;
    for (int i = 0; i < 200; i++) {
        beat = read_text(dir / "psx_freeze_heartbeat.json");
        if (beat.find("\"automatic_freeze_dumps\": 1") != std::string::npos) break;
        usleep(50000);
    }
    EXPECT_NE(beat.find("\"automatic_freeze_dumps\": 1"), std::string::npos) << beat.substr(0, 1500);
    // Stopped, the watchdog ticks no more: the heartbeat it rewrites every
    // period is not made again.
    crash_watchdog_stop();
    fs::remove(dir / "psx_freeze_heartbeat.json");
    usleep(1200000);
    EXPECT_FALSE(fs::exists(dir / "psx_freeze_heartbeat.json")) << "the watchdog ticked after its stop";
    crash_watchdog_set_modal(1);
    crash_set_report_dir("/nonexistent-qv-folder");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
