// Closes the modal loops a test's frames enter (the Game menu, the
// save-state slot picker): while a ModalCloser lives, a helper thread
// presses Escape in the game's window whenever the watchdog reports a modal
// loop running, after giving the loop 50 ms to draw.
#pragma once
#include <SDL.h>

#include <atomic>
#include <thread>

#include "host/window.h"
#include "state/crash.h"

class ModalCloser {
public:
    ModalCloser() : thread_([this] { run(); }) {}
    ~ModalCloser() { stop(); }
    ModalCloser(const ModalCloser &) = delete;
    ModalCloser &operator=(const ModalCloser &) = delete;
    // Ends the helper thread (before the test tears down what it closes).
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    static void escape(bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.timestamp = SDL_GetTicks();
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.windowID = SDL_GetWindowID(host_window);
        e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        e.key.keysym.sym = SDLK_ESCAPE;
        SDL_PushEvent(&e);
    }
    void run() {
        while (!done_) {
            if (crash_watchdog_modal()) {
                SDL_Delay(50);
                escape(true);
                escape(false);
            }
            SDL_Delay(50);
        }
    }
    std::atomic<bool> done_{false};  // before thread_: the thread reads it from its start
    std::thread thread_;
};
