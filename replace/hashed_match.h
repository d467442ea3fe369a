// Matching textured draws against a hashed pack: page candidates from the
// tracked uploads and the texture-page entries, the cached hashes of VRAM
// rectangles, and the image cache operations the draw lookup uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "replace/hashed_pack.h"
#include "replace/numeric_pack.h"

struct HdTexDrawKey;

int hdtex_page_candidates(HashedPack *pack, const HdTexDrawKey *key, int semi, HdTexCandidate *out, size_t capacity,
                          size_t *out_count);
bool hdtex_hashed_linear_filter(const HashedPack *pack);
int hdtex_hashed_request_image(HashedPack *pack, uint64_t entry);
int hdtex_hashed_get_image(HashedPack *pack, uint64_t entry, HdTexImageView *view);
int hdtex_hashed_preload(HashedPack *pack, uint64_t budget, int threads, PreloadStats *stats);

// The usable draw rectangle in words and rows; false for an unusable key.
bool hdtex_draw_rect(const HdTexDrawKey &key, uint32_t rect[4]);
uint64_t hdtex_rect_hash_cached(HashedPack *pack, const HdTexDrawKey &key, int32_t x, int32_t y, int32_t w, int32_t h);
void hdtex_drop_candidates_touching(HashedPack *pack, const uint32_t rect[4]);
void hdtex_drop_page_records_touching(HashedPack *pack, const uint32_t rect[4]);

// Image cache internals (mutex held for the eviction).
void hdtex_cache_evict_bytes(HashedPack *pack, uint64_t need);
