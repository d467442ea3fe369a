// State and helpers the overlay cache's files share: the loader's record,
// the lock of what the live compile's worker reads, the entry bitmap and the
// warm preload's steps the loader takes. Internal to overlay/ovl_cache.cpp
// and overlay/cache/.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "overlay/ovl_cache.h"

namespace ovl_cache_impl {

struct Record {
    int index;  // cache index entry
    OvlManifestEntry e;
    uint32_t generation;
    uint8_t state;  // 255 unchecked, 0 matches, 1 does not
};

struct PairBundle {
    uint64_t pair;
    uint8_t priority;
    int provenance;
    std::vector<OvlManifestEntry> entries;
};

struct HashSlot {
    uint32_t phys;  // 0 = empty
    int32_t first;
};

struct OvlLoaderState {
    bool configured = false;
    std::string root, game;
    uint32_t config_hash = 0;
    std::string canonical_root;
    std::vector<OvlIndexEntry> index;
    std::vector<Record> records;
    std::unordered_map<uint32_t, std::vector<int>> record_by_phys;
    std::vector<std::vector<int>> records_of_lib;
    std::vector<std::vector<int>> records_of_page;  // 2048 pages of 4 KiB
    bool manifest_overflow = false;
    // candidates whose ranges touch each 4 KiB page below 8 MiB
    std::vector<std::vector<int>> candidates_of_page = std::vector<std::vector<int>>(2048);
    int page_links = 0;
    bool page_link_overflow = false;
    std::vector<std::string> loaded;
    int registered_libs = 0;
    OvlFlushFn flush[OVL_LOADED_CAP] = {};
    int candidates = 0;
    HashSlot *hash = nullptr;  // 65536
    std::vector<PairBundle> bundles;
    int live = 0;
    uint64_t dropped = 0, unregistered = 0, pair_aliases = 0;
    uint64_t load_total = 0, load_max = 0, load_last = 0;
    uint32_t generation = 1;
    int suspended = 0;
    char message[256] = {};
    // addresses the choice by address looked at, and whether it found a file
    uint32_t regions[256] = {};
    int region_count = 0;
    int file_found = 0;
};

extern OvlLoaderState ovl_loader;

// Guards what the live compile's worker thread reads or writes while it
// opens a published library, beside the emulation thread: the loader's
// message, the configured flag, the cache root and its canonical form.
// Held only for copies; nothing is called with it held.
extern std::mutex shared_lock;

extern uint32_t entry_bits[65536];  // one bit per guest word below 8 MiB

std::string lower_slashes(const std::string &p);
bool same_path(const std::string &a, const std::string &b);
std::string base_name(const std::string &p);
void set_entry_bit(uint32_t phys);
bool ensure_tables();
int index_of_path(const std::string &path);
int load_timed(const std::string &path, void *module);
// The loader generation moves on (a load, a resume); the looked-at regions
// stay (ovl_loader_generation_bump empties them too).
void generation_bump();

// Warm preload (overlay/cache/warm.cpp): a queued slot cancelled before the
// thread maps it; the preload stopped for good (the candidate table is
// full); the switch and the start time read at configuration; every slot
// back to idle.
void warm_cancel(int i);
// Every queued warm load abandoned, every warm module released, and no
// further preloads for the rest of the run.
void warm_stop_all();
bool warm_stopped_now();
void warm_configure();
void warm_reset();

}  // namespace ovl_cache_impl
