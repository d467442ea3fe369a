// A match negotiated outside the program: KAVREL_NETPLAY_LAUNCH names a
// launch record that is handed to the host's netplay service before the
// launcher window opens; the agreed session goes into the settings block
// for main, and the outside process is answered through a ".status" file
// beside the record. This build's host supplies no netplay service, so
// every hand-off is refused with its reason (stderr, the status file and
// the refused result).
#pragma once
#include <cstddef>
#include <string>

#include "launcher/launcher_types.h"

constexpr size_t NETPLAY_LAUNCH_RECORD_MAX = 4194304;

// False when the variable is unset or empty (nothing done). Otherwise the
// variable is removed from the environment, `result_code` is 0 (play) or 1
// (refused), and the answer is true.
bool ui_netplay_handoff(LauncherSettings *settings, const LauncherHostConfig *host, const char *disc_path,
                        char *disc_out, size_t disc_out_size, int *result_code);

// The status file's one line for a success or a refusal with its reason.
std::string netplay_handoff_status_text(bool ok, const char *reason);
