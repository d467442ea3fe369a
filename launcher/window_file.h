// launcher-window.ini: the launcher window's size in logical units, kept
// beside the host's config.ini.
#pragma once
#include <string>

constexpr int LAUNCHER_DEFAULT_WIDTH = 1100;
constexpr int LAUNCHER_DEFAULT_HEIGHT = 880;

// The size file's path for the host's config.ini path, or empty when there
// is none (no or an empty path, or a directory part too long).
std::string launcher_window_file_path(const char *config_ini_path);
// One value: a base-10 integer in 200..16384 followed only by blanks; 0
// otherwise.
int launcher_window_file_value(const char *text);
// Reads the pair from the file's text; false (and the outputs untouched)
// unless both values are set.
bool launcher_window_file_parse(const std::string &text, int *width, int *height);
// Reads the file at `path` into width/height (kept at their values when the
// file is missing, malformed or refused; a refused file is said on stderr).
void launcher_window_file_read(const std::string &path, int *width, int *height);
// Writes the three lines atomically when both values are in range.
bool launcher_window_file_write(const std::string &path, int width, int height);
