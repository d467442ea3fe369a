// The guest's pad driven from host input, in process: the project's BIOS
// boots the pad_host program; at every VBlank the shell's own frame hook
// (in a hidden window on SDL's offscreen video driver, paced on a virtual
// clock) pumps SDL's events through host input and applies them to the
// serial-port pad. A key pushed into SDL's queue must reach the guest's pad
// word within the next frame, and a virtual joystick's rumble callback must
// see the motor values the guest sent.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "content/runtime/result.h"
#include "core/machine/bus.h"
#include "base/globals.h"
#include "gpu/core/gpu.h"
#include "host/frame_hook.h"
#include "host/window.h"
#include "input/host_input.h"
#include "input/input.h"
#include "input/keybinds.h"
#include "present/pacing.h"
#include "present/tests/virtual_clock.h"
#include "tests/support/guest_boot.h"
#include "input/tests/virtual_gamepad.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t RESERVED = QV_RESULT_ADDR + 0x30;

uint32_t guest_word(int index) { return mem_raw_read32(RESERVED + 4u * uint32_t(index)); }

struct HostSide {
    fs::path dir;
    bool use_keyboard = true;
    bool injected = false;
    uint32_t injected_at = 0;  // the guest's frame count when the key went in
    int rumble_calls = 0;
    uint16_t max_low = 0, max_high = 0, last_low = 1, last_high = 1;
} host;

int rumble_hook(void *, Uint16 low, Uint16 high) {
    ++host.rumble_calls;
    if (low > host.max_low) host.max_low = low;
    if (high > host.max_high) host.max_high = high;
    host.last_low = low;
    host.last_high = high;
    return 0;
}

void pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) input_handle_event(&e, true);
}

// At every VBlank: the key goes into SDL's queue once the guest waits for
// it, then the shell's frame hook does the rest.
void frame_hook() {
    if (host.use_keyboard && !host.injected && guest_word(1) == 2) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.windowID = SDL_GetWindowID(host_window);
        e.key.keysym.scancode = SDL_SCANCODE_X;  // cross in the default bindings
        e.key.keysym.sym = SDLK_x;
        SDL_PushEvent(&e);
        host.injected = true;
        host.injected_at = guest_word(0);
    }
    vclock_us += 2000;
    host_frame_hook();
}

void install_input() {
    input_install_services();
    input_machine_start(host.dir.string(), nullptr);
    InputStartup s;
    s.exe_dir = host.dir.string();
    s.device = host.use_keyboard ? "keyboard" : "auto";
    s.mode = 1;
    input_host_start(s);
    gpu_set_frame_hook(frame_hook);
}

class PadHost : public ::testing::Test {
protected:
    std::string bios, disc;
    void SetUp() override {
        bios = guest_boot_binary_dir() + "/bin/bios/quorvanix.bin";
        disc = guest_boot_disc("pad_host");
        if (!std::ifstream(bios).good() || disc.empty()) GTEST_SKIP() << "guest content not built";
        host = HostSide{};
        host.dir = fs::temp_directory_path() / ("qv_padhost_" + std::to_string(getpid()));
        fs::remove_all(host.dir);
        fs::create_directories(host.dir);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        input_sdl_hints();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        input_keybinds_reset_defaults();
        host_headless = false;
        HostWindowPlan plan;
        plan.title = "pad";
        plan.hidden = true;
        plan.vsync = 0;
        ASSERT_EQ(host_front_end_open(plan), 0);
        host_frame_settings.low_latency_input = false;
        vclock_us = 1000000;
        present_set_clock(&kVirtualClock);
        host_frame_state_reset();
    }
    void TearDown() override {
        gpu_set_frame_hook(nullptr);
        input_host_stop();
        present_set_clock(nullptr);
        host_front_end_close();
        host_headless = true;
        SDL_Quit();
        fs::remove_all(host.dir);
    }
};

TEST_F(PadHost, KeyPressReachesTheGuestPadWordWithinAFrame) {
    GuestBootRun r = guest_boot_run(bios, disc, 33868800ull * 20, install_input);
    ASSERT_EQ(r.block.magic, QV_RESULT_MAGIC);
    EXPECT_EQ(r.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(r.block.failures, 0u) << "check " << r.block.first_failure << " observed 0x" << std::hex
                                    << r.block.failed_observed;
    ASSERT_TRUE(host.injected);
    uint32_t seen_at = r.block.reserved[2];
    EXPECT_EQ(r.block.reserved[3], 0xBFFFu) << "cross alone";
    ASSERT_GT(seen_at, 0u) << "the press never reached the guest";
    // The key goes in at the frame end of the guest's frame f; the guest's
    // poll of frame f+1 reads it.
    EXPECT_GE(seen_at, host.injected_at);
    EXPECT_LE(seen_at, host.injected_at + 1) << "injected at guest frame " << host.injected_at;
    EXPECT_EQ(r.block.observed[4], 0x73u) << "nobody switched the pad out of analog mode";
}

TEST_F(PadHost, VirtualGamepadRumbleSeesTheGuestsMotors) {
    int index = virtual_gamepad_attach("Virtual Pad", rumble_hook);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick *j = SDL_JoystickOpen(index);
    ASSERT_NE(j, nullptr);
    // Cross held on the gamepad from the start: the guest's wait sees it.
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
    pump();
    host.use_keyboard = false;
    GuestBootRun r = guest_boot_run(bios, disc, 33868800ull * 20, install_input);
    SDL_JoystickClose(j);
    SDL_JoystickDetachVirtual(index);
    ASSERT_EQ(r.block.magic, QV_RESULT_MAGIC);
    EXPECT_EQ(r.block.failures, 0u) << "check " << r.block.first_failure;
    EXPECT_EQ(r.block.reserved[3], 0xBFFFu) << "the gamepad's A button is cross";
    EXPECT_GT(host.rumble_calls, 0);
    EXPECT_EQ(host.max_low, 0xC0 * 257) << "large motor 0xC0";
    EXPECT_EQ(host.max_high, 0xFFFF) << "small motor on";
    EXPECT_EQ(host.last_low, 0);
    EXPECT_EQ(host.last_high, 0) << "the guest stopped both motors";
}

}  // namespace
