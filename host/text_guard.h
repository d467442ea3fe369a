// Gives the machine core a reference copy of the game executable's text so
// it can tell whether guest RAM still holds the code it was loaded with.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// From the local executable when it is readable, else from the boot file
// on the disc image; prints one line saying whether and from where.
// Returns true when a copy was registered.
bool host_arm_text_guard(const std::filesystem::path &exe, uint32_t load_address, const std::filesystem::path &disc);

// The boot file named by SYSTEM.CNF text: the file name of its BOOT
// line's CD-ROM path, as the shell reads it (disc_boot_line), without
// folders or version. Empty when there is none.
std::string host_text_guard_boot_name(const std::string &system_cnf);
