// Fingerprint of the game.toml values that shape generated overlay code
// (patch and hook sites, culling tables, instruction patches): overlay
// libraries built under one fingerprint are not used under another.
// Written so that list order, repeated plain addresses and (in some tables)
// the KSEG form of an address do not matter.
#pragma once
#include <cstdint>

#include "config/game_config.h"

uint32_t cfg_overlay_config_fingerprint(const GameConfig &g);
