// Where the running program lives.
#pragma once
#include <filesystem>

// Full path of the running executable, read from /proc/self/exe. False when
// it cannot be obtained (no /proc, or the link cannot be read).
bool platform_exe_path(std::filesystem::path &out);

// True when `exe` lies inside the mounted image of an AppImage, that is
// APPIMAGE is set and the executable is under APPDIR. Installation files
// then belong beside the AppImage file, not inside its read-only mount.
bool platform_running_from_appimage(const std::filesystem::path &exe);
