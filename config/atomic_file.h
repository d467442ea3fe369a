// Replaces a file atomically: the bytes go to a sibling temporary file
// ("<dest>.<pid>.tmp"), which is flushed to disk and renamed over the
// destination; the folder is synced afterwards. On any failure the
// temporary file is removed and the old destination stays as it was.
#pragma once
#include <filesystem>
#include <string>

bool cfg_atomic_write(const std::filesystem::path &dest, const std::string &bytes, std::string *error = nullptr);
