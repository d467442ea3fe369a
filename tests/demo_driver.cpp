/*
 * Turns small JSON requests to the debug server into steps a test can wait on. request() carries
 * every exchange except the ping in wait_for_server(), which has to succeed first because
 * request() records a test failure when no reply comes. The waits poll against wall-clock
 * deadlines stretched by scale_.
 */
#include "tests/demo_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>

#include "content/runtime/result.h"
#include "tools/debug_client/client.h"

std::string DemoDriver::request(const std::string &line, int timeout_ms) {
    std::string reply, error;
    EXPECT_TRUE(dbg_client_request(port_, line, timeout_ms, &reply, &error)) << line << ": " << error;
    return reply;
}

bool DemoDriver::wait_for_server(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds * scale_);
    std::string reply, error;
    while (std::chrono::steady_clock::now() < deadline) {
        if (dbg_client_request(port_, "{\"cmd\":\"ping\"}", 1000, &reply, &error)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

uint32_t DemoDriver::status(int i) {
    char line[120];
    std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":4}",
                  unsigned(QV_RESULT_ADDR + offsetof(QvResultBlock, reserved) + 4u * unsigned(i)));
    const std::string hex = dbg_json_member(request(line), "hex");
    if (hex.size() != 8) return ~0u;
    uint32_t v = 0;
    // The hex pairs stand in memory order, lowest byte first, so the last pair is taken first:
    // 14000000 gives 0x14, stage 20.
    for (int b = 3; b >= 0; --b) v = v << 8 | uint32_t(std::stoul(hex.substr(size_t(b) * 2, 2), nullptr, 16));
    return v;
}

// The leading 0 makes an empty member read as 0, where stol would throw.
long DemoDriver::frame() { return std::stol("0" + dbg_json_member(request("{\"cmd\":\"frame\"}"), "frame")); }

void DemoDriver::wait_frames(long n) {
    const long until = frame() + n;
    // Past this limit the wait ends without reporting it, so a stalled frame count cannot hold the
    // test forever.
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(30 * scale_);
    while (frame() < until && std::chrono::steady_clock::now() < by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void DemoDriver::press(uint32_t buttons) {
    // Buttons go out active low: START, 0x0008, is sent as 0xFFF7.
    request("{\"cmd\":\"press\",\"buttons\":" + std::to_string(0xFFFFu & ~buttons) + ",\"frames\":4}");
    // Outlasts the four held frames, so repeated calls from reach() are separate presses.
    wait_frames(8);
}

bool DemoDriver::reach(uint32_t stage, uint32_t buttons, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds * scale_);
    while (std::chrono::steady_clock::now() < deadline) {
        if (status() == stage) return true;
        if (buttons) press(buttons);
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
