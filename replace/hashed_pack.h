// Hashed texture packs: the pack record with its entry index and lookup
// maps, the options of config.yaml, warnings, and the state shared with
// the pack's worker thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "replace/hdtex_keys.h"

struct HashedPackEntry {
    HdTexKey key;
    std::string path;
    bool ambiguous = false;
};

struct HashedPageSlot {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    std::unordered_map<uint64_t, std::vector<size_t>> by_hash;
};

struct HashedImage {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};

struct HashedCacheSlot {
    uint64_t entry = 0;
    int state = 0; // 0 pending, 1 decoding, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<HashedImage> image;
    uint64_t last_use = 0;
    bool pinned = false;
};

struct HashedSource;
struct HashedUploadRecord {
    std::shared_ptr<HashedSource> source;
    uint32_t x = 0, y = 0, w = 0, h = 0; // still-valid rectangle
    int32_t split_count = 0;
};

struct HashedPageRecord {
    std::shared_ptr<HashedSource> source;
    uint8_t mode = 0;
    uint16_t clut_x = 0, clut_y = 0;
};

struct HashedPendingCopy {
    uint32_t src[4] = {};   // snapshot rectangle to take again
    uint32_t valid[4] = {}; // valid rectangle to track
    int32_t split_count = 0;
};

struct HashedRectHash {
    int32_t x, y, w, h;
    uint64_t hash;
    const uint16_t *vram;
};

// A replacement that applies to a draw: the entry, where its region lies in
// the draw's texture page, and the part of it visible in video memory now.
struct HdTexCandidate {
    HdTexKey key;
    uint64_t entry = 0; // index + 1
    const char *path = nullptr;
    int32_t region_u = 0, region_v = 0;
    uint16_t region_w = 0, region_h = 0;
    int32_t visible_u = 0, visible_v = 0;
    uint16_t visible_w = 0, visible_h = 0;
};
struct HashedCandidateRecord {
    uint16_t page_x, page_y, clut_x, clut_y;
    uint8_t mode, u_min, u_max, v_min, v_max, semi;
    const uint16_t *vram;
    int result;
    std::vector<HdTexCandidate> list;
};

struct HashedDumpJob {
    std::filesystem::path destination;
    std::shared_ptr<HashedImage> image;
};

struct DumpHistory;

struct HashedPack {
    std::string root;
    std::string warnings;
    std::string message;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    std::vector<HashedPackEntry> entries;
    std::unordered_map<uint64_t, std::vector<size_t>> upload_index[3];
    std::unordered_map<uint64_t, HashedPageSlot> page_index[3];
    std::unordered_map<std::string, size_t> entry_by_name;
    std::vector<HashedUploadRecord> upload_records;
    std::vector<HashedPageRecord> page_records;
    std::deque<std::shared_ptr<HashedSource>> snapshots;
    std::vector<HashedPendingCopy> copy_carry;
    uint32_t pending_copy_rect[4] = {};
    bool pending_copy = false;
    std::deque<HashedRectHash> rect_hash_cache;
    std::deque<HashedCandidateRecord> candidate_cache;
    std::shared_ptr<DumpHistory> dump_history;

    // config.yaml
    uint16_t max_vram_write_splits = 0;
    uint16_t max_vram_write_coalesce_width = 0;
    uint16_t max_vram_write_coalesce_height = 0;
    uint16_t dump_texture_width_threshold = 16;
    uint16_t dump_texture_height_threshold = 16;
    uint16_t dump_vram_write_width_threshold = 128;
    uint16_t dump_vram_write_height_threshold = 128;
    bool dump_texture_pages = false;
    bool dump_full_texture_pages = false;
    bool dump_texture_force_alpha_channel = false;
    bool dump_vram_write_force_alpha_channel = true;
    bool dump_c16_textures = false;
    bool reduce_palette_range = true;
    bool convert_copies_to_writes = false;
    bool replacement_scale_linear_filter = false;

    uint64_t snapshot_bytes = 0;
    uint64_t palette_records = 0;
    uint64_t dumps_queued = 0;
    uint64_t max_hash_cache_bytes = 67108864;
    uint64_t max_hash_cache_entries = 256;
    uint64_t generation = 1;
    std::string last_error;
    uint64_t warning_count = 0;
    uint64_t ambiguous_count = 0;
    bool candidate_budget_warned = false;
    uint32_t dump_calls = 0;
    int64_t next_checkpoint = 0; // steady-clock nanoseconds

    // Guards every field below; the worker thread takes it only to take work
    // and to store results.
    std::mutex mutex;
    std::condition_variable cond;
    std::unordered_map<uint64_t, HashedCacheSlot> image_cache;
    std::deque<uint64_t> decode_queue;
    std::deque<HashedDumpJob> dump_queue;
    std::thread worker;
    bool worker_started = false;
    uint64_t cache_limit = 67108864;
    uint64_t cache_bytes = 0;
    uint64_t queued_dump_bytes = 0;
    uint64_t use_clock = 0;
    uint64_t images_decoded = 0;
    uint64_t images_evicted = 0;
    uint64_t pinned_slots = 0;
    bool stopping = false;
    bool writing = false;
    std::string worker_error;
};

HashedPack *hdtex_pack_new();
void hdtex_hashed_pack_free(HashedPack *pack);
void hdtex_pack_warn(HashedPack *pack, const std::string &text);
// Files one replacement; throws std::length_error when the index is full.
void hdtex_index_add(HashedPack *pack, const HdTexKey &key, const std::string &path);
// Entry index of a canonical name, or -1.
long hdtex_find_entry_by_name(const HashedPack *pack, const std::string &name);

// config.yaml
void hdtex_read_config_yaml(HashedPack *pack, const std::filesystem::path &path);
// The same rules over text already in memory (no size check).
void hdtex_apply_config_text(HashedPack *pack, const std::string &text);
bool hdtex_apply_config_option(HashedPack *pack, const std::string &key, const std::string &value);
std::string hdtex_config_scalar(const std::string &text);
