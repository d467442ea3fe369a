// Whole-file reads with size limits for the save-state files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the whole regular file when its size lies in [min_size, max_size].
// False with "missing", "not a regular file" (a FIFO, device, socket or
// folder, refused without blocking), "bad size <n>" or "short read" in `why`.
bool state_read_file(const std::string &path, size_t min_size, size_t max_size, std::vector<uint8_t> *out,
                     std::string *why);
