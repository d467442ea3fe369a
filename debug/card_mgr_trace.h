// The memory-card manager trace: each entry of one of the game's card
// manager routines that game.toml names ([diagnostics.card_manager]
// functions, at most 8) with the registers and the guest words the file
// names beside them (at most 24). Nothing is traced unless the file names a
// routine; the 65536 records are allocated when one is named. Emulation
// thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "config/game_config.h"

constexpr uint32_t DBG_CARD_MGR_CAPACITY = 65536;
constexpr uint32_t DBG_CARD_MGR_WORDS = 24;

struct DbgCardMgrRecord {
    uint64_t seq;
    uint32_t src;   // the routine's place in the configured list
    uint32_t rep;   // entries of this routine in a row, this one included
    uint32_t frame, func, pc, ra, a0, a1, a2, a3, v0, t0, t1;
    uint32_t words[DBG_CARD_MGR_WORDS];
};

// Replaces the watched routines and the words; false when the store cannot
// be allocated (nothing is watched then).
bool dbg_card_mgr_configure(const std::vector<uint32_t> &functions, const std::vector<NamedGuestWord> &words);
const std::vector<NamedGuestWord> &dbg_card_mgr_words();
uint64_t dbg_card_mgr_total();
const DbgCardMgrRecord *dbg_card_mgr_at(uint64_t seq);  // null when not held
void dbg_card_mgr_clear();
// Unwatches everything and forgets the records (tests).
void dbg_card_mgr_reset();
