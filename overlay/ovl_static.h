// The static overlay table of the generated game module as the debug
// server lists it: one entry per guest pc with its variant count and the
// number of times a variant of it was dispatched. The game module fills
// the source when it is installed and empties it when it is removed.
#pragma once
#include <cstdint>

struct OvlStaticEntrySource {
    uint32_t (*count)();
    // false for an index past the end
    bool (*info)(uint32_t index, uint32_t *pc, uint32_t *variants, uint64_t *hits);
};
extern OvlStaticEntrySource ovl_static_entry_source;

// 0 entries (and no info) while no module with overlays is installed.
uint32_t overlay_static_entry_count();
bool overlay_static_entry_info(uint32_t index, uint32_t *pc, uint32_t *variants, uint64_t *hits);
