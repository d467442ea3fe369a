// The launcher's pages in a real window on a private Xvfb server, driven by
// the launcher's test script, with a stand-in host the test fills in: each
// test runs in a folder of its own (the files the pages write), with the
// fonts and pictures beside the real executable, a silent sound driver and a
// stand-in disc image. A suite makes the server in SetUpTestSuite.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/ui/run_window.h"
#include "launcher/ui/window.h"
#include "tests/window/display_server.h"

class LauncherPageTest : public ::testing::Test {
protected:
    inline static std::unique_ptr<Xvfb> xvfb;
    std::filesystem::path dir, old_cwd;
    LauncherHostConfig host{};
    LauncherSettings settings{};
    std::string title, disc, err;
    char disc_out[512] = {};

    // Makes the test's folder from `prefix` (mkdtemp's pattern) and goes
    // into it; `bounds` is the usable screen the launcher is told (null:
    // the display's own). The caller checks HasFatalFailure.
    void open_page_folder(const char *prefix, const char *bounds) {
        std::string pattern = std::string(prefix) + "XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        launcher_set_exe_dir(QV_BIN_DIR);
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (bounds) setenv("QOB_FORCE_USABLE_BOUNDS", bounds, 1);
        disc = (dir / "game.cue").string();
        std::ofstream(disc) << std::string(4096, 'x');
    }
    // Undoes open_page_folder and removes the folder.
    void close_page_folder() {
        unsetenv("QOB_SCRIPT");
        unsetenv("QOB_FORCE_USABLE_BOUNDS");
        launcher_set_exe_dir("");
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(dir);
    }
    // Runs the launcher window on `script`; its stderr lands in `err`.
    int run(const std::string &script) {
        setenv("QOB_SCRIPT", script.c_str(), 1);
        testing::internal::CaptureStderr();
        const std::string window = title + " - Launcher";
        int code = run_window(window.c_str(), &settings, &host, nullptr, disc.c_str(), disc_out, sizeof disc_out);
        err = testing::internal::GetCapturedStderr();
        return code;
    }
    // A shot the script took; kept for looking at when asked
    // (QV_KEEP_SHOTS=<folder>).
    Picture picture(const char *name) {
        Picture p;
        EXPECT_TRUE(load_png(dir / name, &p)) << name << "\n" << err;
        if (const char *keep = std::getenv("QV_KEEP_SHOTS"))
            std::filesystem::copy_file(dir / name, std::filesystem::path(keep) / name,
                                       std::filesystem::copy_options::overwrite_existing);
        return p;
    }
};
