// The regional launch pre-pass: a package may ship one executable per
// regional release with a catalog ("regional-launch.toml") that routes a
// disc to its executable. Outside such a package it does nothing.
#pragma once
#include <filesystem>

// -1: start-up goes on; 0 or more: the process exit code.
int host_regional_launch(int argc, char **argv);

// The catalog beside the executable or in one of its three nearest
// ancestors; empty when there is none.
std::filesystem::path host_regional_catalog_path(const std::filesystem::path &exe_dir);
