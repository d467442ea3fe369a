// Loading shared libraries at run time (native overlay libraries, BIOS
// backend modules) and looking up their exports.
#pragma once
#include <filesystem>
#include <string>

// Opens a library with every symbol bound now and kept local. Null with
// the loader's message in `error` on failure.
void *platform_lib_open(const std::filesystem::path &path, std::string *error);

// Address of an exported symbol, or null.
void *platform_lib_symbol(void *lib, const char *name);

void platform_lib_close(void *lib);

// File-name suffix of shared libraries here (".so").
const char *platform_lib_suffix();

// Name of this host platform in package layouts ("linux-x64").
const char *platform_runtime_id();
