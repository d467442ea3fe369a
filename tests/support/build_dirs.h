// Where a test executable finds its inputs: the source tree (fixtures,
// golden pictures, example files) and the build folder (guest content, the
// demo's discs, built tools) it was built from. Both are compiled in, so a
// test runs the same from any working folder and needs no variables in its
// environment; a test writes only inside its own temporary folder, never
// into either of these.
#pragma once
#include <string>

#include "qv_build_dirs.h"

inline std::string test_source_dir() { return QV_BUILD_SOURCE_DIR; }
inline std::string test_binary_dir() { return QV_BUILD_BINARY_DIR; }
