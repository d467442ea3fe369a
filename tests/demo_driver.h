// Plays the bundled demo from a whole-program test over the debug server:
// its stage and progress words (the result block's reserved words), the
// frame count, and pad presses as a player makes them.
#pragma once
#include <cstdint>
#include <string>

// Pad buttons, pressed = 1 (the demo's own numbering).
constexpr uint32_t kDemoPadStart = 0x0008, kDemoPadRight = 0x0020, kDemoPadDown = 0x0040, kDemoPadCross = 0x4000;

// Demo stages (content/demo/demo.h): the title, playing level 1 / 3, and
// asking for disc 2.
constexpr uint32_t kDemoStageTitle = 2, kDemoStageLevel1 = 10, kDemoStageLevel3 = 12, kDemoStageAskDisc2 = 32;

class DemoDriver {
public:
    explicit DemoDriver(int port, int time_scale = 1) : port_(port), scale_(time_scale) {}
    // One request line; the reply, empty (and a test failure) when none came.
    std::string request(const std::string &line, int timeout_ms = 20000);
    // Waits for the server to answer a ping; false after `seconds`.
    bool wait_for_server(int seconds);
    // Status word i: 0 stage, 1 progress (gems | saves << 8 | levels << 16);
    // ~0u when it cannot be read.
    uint32_t status(int i = 0);
    long frame();
    void wait_frames(long n);
    // Holds `buttons` for four frames, then lets go.
    void press(uint32_t buttons);
    // Waits for `stage`, pressing `buttons` again and again meanwhile (0:
    // none); false after `seconds`.
    bool reach(uint32_t stage, uint32_t buttons, int seconds);

private:
    int port_;
    int scale_;
};
