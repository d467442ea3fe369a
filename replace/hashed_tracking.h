// How a hashed pack follows video memory: tracked uploads with their
// snapshots, cut or dropped by writes and copies, and the dump side of
// textured draws.
#pragma once
#include <cstddef>
#include <cstdint>

#include "replace/hashed_pack.h"

struct HdTexDrawKey;

bool hdtex_hashed_track_upload(HashedPack *pack, int x, int y, int w, int h, const uint16_t *vram, uint64_t words);
void hdtex_hashed_invalidate(HashedPack *pack, int x, int y, int w, int h);
bool hdtex_hashed_note_copy(HashedPack *pack, int sx, int sy, int dx, int dy, int w, int h, const uint16_t *vram,
                            uint64_t words);
bool hdtex_hashed_flush_copy(HashedPack *pack, const uint16_t *vram, uint64_t words);
void hdtex_hashed_reset_tracking(HashedPack *pack);
int hdtex_hashed_dump_draw(HashedPack *pack, const HdTexDrawKey *key, int semi, char *error, size_t error_size);
int hdtex_hashed_dump_checkpoint(HashedPack *pack, char *error, size_t error_size);
