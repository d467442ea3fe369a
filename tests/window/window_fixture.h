// A test that runs the executable in a window on its own Xvfb display, from
// a private installation (the bundled BIOS beside it); skipped without an X
// server.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/program_run.h"
#include "tests/window/display_server.h"

class WindowProgramTest : public ::testing::Test {
protected:
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<ProgramInstall> install;
    std::string screen = "1024x768x24";  // the X server's screen
    void SetUp() override {
        x = std::make_unique<Xvfb>(screen.c_str());
        if (!x->ok()) GTEST_SKIP() << "no X server for the window tests: " << x->why();
        install = std::make_unique<ProgramInstall>(true);
    }
    // Starts `exe` (the installation's copy when empty) on the display, with
    // sound discarded; its output goes to out.txt and err.txt. Another
    // executable (the build's own) keeps its cards and states in the
    // installation folder too, never beside itself.
    std::unique_ptr<Child> start(const std::vector<std::string> &args, const std::vector<std::string> &env,
                                 const std::filesystem::path &exe = {}) {
        std::vector<std::string> argv{(exe.empty() ? install->exe : exe).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!exe.empty() && std::find(args.begin(), args.end(), "--memcard-dir") == args.end()) {
            argv.push_back("--memcard-dir");
            argv.push_back(install->dir.string());
        }
        std::vector<std::string> e = env;
        e.push_back("DISPLAY=" + x->display());
        e.push_back("SDL_AUDIODRIVER=dummy");
        return std::make_unique<Child>(argv, child_environment(e), install->dir, install->dir / "out.txt",
                                       install->dir / "err.txt");
    }
};
