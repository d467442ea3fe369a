// Opening a hashed pack from its root folder within the walk's limits, and
// the pack-level operations around it: carrying tracking into a rebuilt
// pack, finishing pending dumps, freeing, and the statistics.
#pragma once
#include <cstddef>
#include <cstdint>

#include "replace/hashed_pack.h"

struct HashedPackStats {
    const char *root = nullptr;
    const char *message = nullptr;
    uint64_t replacements = 0, ambiguous = 0, ignored = 0, dumps_queued = 0, pending_sources = 0,
             pending_records = 0, snapshot_bytes = 0, images_decoded = 0, images_evicted = 0, cache_bytes = 0;
};

bool hdtex_walk_replacements(const char *root, HashedPack **out, char *error, size_t error_size);
bool hdtex_hashed_adopt_tracking(HashedPack *next, HashedPack *old);
int hdtex_hashed_sync(HashedPack *pack, char *error, size_t error_size);
void hdtex_hashed_destroy(HashedPack *pack);
void hdtex_hashed_stats(HashedPack *pack, HashedPackStats *stats);
