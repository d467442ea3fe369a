// The launcher's single entry: opens its window, builds the model from the
// host record and the settings block, runs the frame loop and returns what
// the host does next.
#pragma once
#include <cstddef>

#include "launcher/launcher_types.h"

enum LauncherResult : int {
    LAUNCHER_RESULT_PLAY = 0,      // boot the disc written to disc_out
    LAUNCHER_RESULT_CLOSED = 1,    // save the settings and exit
    LAUNCHER_RESULT_NOT_RUN = 2,   // continue start-up as if not called
    LAUNCHER_RESULT_RELAUNCH = 3,  // restart the build named by launcher_relaunch_path
    LAUNCHER_RESULT_HANDOFF = 4,   // quit at once: another executable serves the disc
};

int run_window(const char *title, LauncherSettings *settings, const LauncherHostConfig *host, const char *reserved,
               const char *disc_path, char *disc_out, size_t disc_out_size);
const char *launcher_relaunch_path();
// The picker self-test of KAVREL_UI_PICKER_SELFTEST; true when it ran.
bool launcher_picker_selftest();
