// The cover images of a disc in the artwork folder: which files count, and
// their display order (front, back, disc, then the rest).
#pragma once
#include <string>
#include <vector>

constexpr unsigned long long LAUNCHER_COVER_FILE_MAX = 33554432ull;   // bytes per file
constexpr unsigned long long LAUNCHER_COVER_PIXEL_BUDGET = 33554432ull;  // pixels of all covers

bool launcher_safe_folder_name(const char *name);
int launcher_cover_rank(const std::string &path);
bool launcher_cover_less(const std::string &a, const std::string &b);
std::vector<std::string> launcher_cover_list(const std::string &artwork_dir, const char *serial);
