// The short name the GPU's own sources use for its one state record. Only
// those sources include this; every translation unit gets the name once,
// also when several of them are compiled as one.
#pragma once
#include "gpu/core/gpu.h"

namespace {
[[maybe_unused]] GpuState &g = gpu_state;
}  // namespace
