// The short name the sound unit's own sources use for its one state record. Only
// those sources include this; every translation unit gets the name once,
// also when several of them are compiled as one.
#pragma once
#include "media/spu/spu_state.h"

namespace {
[[maybe_unused]] SpuCore &s = g_spu;
}  // namespace
