// The short name the decoder's own sources use for its one state record. Only
// those sources include this; every translation unit gets the name once,
// also when several of them are compiled as one.
#pragma once
#include "media/mdec/mdec_state.h"

namespace {
[[maybe_unused]] MdecDevice &md = mdec_dev;
}  // namespace
