// Texture dumping of hashed packs: upload and page snapshots with the
// palettes they were drawn with, the history of names already dumped, the
// queue of dump jobs and the worker's step that publishes one PNG file
// without ever replacing an existing one.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "replace/hashed_pack.h"

struct HdTexDrawKey;

struct PaletteRecord {
    uint32_t x = 0, y = 0, w = 0, h = 0; // region, relative to the snapshot
    uint16_t palette[256] = {};
    uint64_t palette_hash = 0;
    uint16_t palette_count = 0;
    uint16_t clut_x = 0, clut_y = 0;
    uint16_t page_x = 0, page_y = 0;
    uint8_t format = 0;
    uint8_t semi = 0;
};

struct HashedSource {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    uint64_t hash = 0;
    std::vector<uint16_t> pixels;
    std::vector<PaletteRecord> palette_records;
    HashedPack *owner = nullptr;
    uint8_t kind = 0; // 0 upload, 1 texture page
    bool used = false;
    bool dump_pending = false;
};

struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

std::shared_ptr<HashedSource> hdtex_source_create(HashedPack *pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                                  const uint16_t *vram, uint8_t kind);
bool hdtex_source_add_palette_record(HashedPack *pack, HashedSource &source, const uint32_t drawn[4],
                                     const HdTexDrawKey &key, bool semi);
bool hdtex_source_flush(HashedPack *pack, HashedSource &source, bool keep);
void hdtex_finalize_unplaced_sources(HashedPack *pack);
bool hdtex_dump_enqueue(HashedPack *pack, const std::string &name, std::shared_ptr<HashedImage> image);
// The worker's dump step for one job; called without the pack's mutex.
// Empty result: done (written or already there); otherwise the error text.
std::string hdtex_dump_write_job(const HashedDumpJob &job);
// Starts the pack's worker thread if needed; called with the pack's mutex held.
void hdtex_start_worker(HashedPack *pack);
