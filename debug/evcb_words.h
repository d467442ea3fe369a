// The kernel words the evcb_snapshot command prints beside the EvCB table,
// each under the name of what it holds (game.toml's
// [[diagnostics.evcb_words]]); none by default.
#pragma once
#include <vector>

#include "config/game_config.h"

void dbg_evcb_set_words(const std::vector<NamedGuestWord> &words);
