// Arithmetic the widescreen sources share: the guest's physical address
// mask, rounding of scaled coordinates and the squeezed width of a sprite
// or HUD element under the current squash.
#pragma once
#include <cstdint>

#include "gte/widescreen/ws.h"

inline constexpr uint32_t kWsPhysMask = 0x1FFFFFFF;

// num / den rounded half away from zero (den > 0).
inline int64_t ws_round_half_away(int64_t num, int64_t den) {
    return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

// A width squeezed by the squash ratio, at least 1.
inline int ws_squeezed_width(int w) {
    const WsSettings &s = ws_settings;
    const int nw = int((int64_t(w) * s.squash_num + s.squash_den / 2) / s.squash_den);
    return nw < 1 ? 1 : nw;
}
