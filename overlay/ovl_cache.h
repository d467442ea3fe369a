// The per-game cache of native overlay libraries: the index of library files
// with their manifests, loading and checking a library against its manifest
// and the export contract, and the candidates it registers (a guest entry
// that may run as a host function while its guest bytes keep their CRC).
// Configuration runs on the toolchain worker before the guest starts;
// everything after it runs on the emulation thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/ovl_manifest.h"

struct CpuContext;
using OvlFn = void (*)(CpuContext *ctx);
using OvlFlushFn = void (*)();

constexpr int OVL_INDEX_CAP = 4096;
constexpr int OVL_LOADED_CAP = 4096;
constexpr int OVL_CANDIDATE_CAP = 32768;
constexpr int OVL_RECORD_CAP = 65536;
constexpr int OVL_PAGE_LINK_CAP = 262144;

enum OvlCandidateState : int32_t { OVL_LIVE = 0, OVL_STALE = 1, OVL_BLACKLISTED = 2 };

struct OvlCandidate {
    uint32_t entry;    // physical entry address
    uint32_t segment;  // 0, 0x80000000 or 0xA0000000
    OvlFn function;
    uint32_t starts[OVL_MAX_RANGES];  // physical
    uint32_t lengths[OVL_MAX_RANGES];
    int32_t range_count;
    uint32_t expected_crc;
    uint32_t generation;  // write sum of its pages at the last check
    int32_t state;
    int32_t library;  // index into the flush table
    uint8_t priority;  // 2 gcc, 1 tcc
    int32_t next;      // next candidate with the same entry, -1 at the end
    uint32_t diff_passes;
    int32_t device_touch;  // never called natively (differential mode found a divergence)
    uint64_t calls;        // native calls made
};

struct OvlIndexEntry {
    uint32_t region = 0, key = 0, segment = 0x80000000u;
    uint64_t write_time = 0;
    int32_t function_count = 0, indexed_count = 0;
    uint8_t priority = 0, has_manifest = 0, load_failed = 0;
    int32_t bios_resident = 0, suppressed = 0;
    std::string path;
};

// ---- configuration and scanning ----
void ovl_configure(const std::string &cache_root, const std::string &game_id, uint32_t config_hash);
bool ovl_configured();
const std::string &ovl_cache_root();
// Library folder of one compiler: root/game/compiler/linux-x64/cg18_<codegen>_gc<config>_f0.
std::string ovl_library_dir(const std::string &cache_root, const std::string &game_id, const char *compiler,
                            uint32_t config_hash);
void ovl_cache_scan();
void ovl_abi_preflight(const std::string &dir);
int ovl_preload_bios_resident();
void ovl_rescan();
const std::vector<OvlIndexEntry> &ovl_index();

// ---- loading ----
// > 0 candidates registered, 0 nothing (library released), -1 duplicate pair.
int ovl_load_dll(const std::string &path, void *module);
// The same inside a host span (library load) whose value is the result.
int ovl_load_library_timed(const std::string &path, void *module);
bool ovl_library_loaded(const std::string &path);
// 1 when a library covering the address was loaded and registered something.
int ovl_pick_cache_entry(uint32_t segment, uint32_t phys);
bool ovl_manifest_has_entry(uint32_t segment, uint32_t phys);

// Libraries announced by the live compile: opened on its worker thread,
// registered on the emulation thread.
struct OvlPublished {
    void *module = nullptr;
    std::string path;
};
OvlPublished *ovl_publish_open(const std::string &path);
int ovl_publish_load(OvlPublished *record);
void ovl_publish_discard(OvlPublished *record);
bool ovl_publish_check(const std::string &path, std::string *canonical);

// ---- warm preload ----
// Maps the small libraries of region 0x00010000 (1 to 8 functions) on a
// background thread a few seconds after configuration (PSX_OVERLAY_IMAGE_WARM
// starting with 0/N/n turns it off); the real load then finds them mapped.
void ovl_warm_preload_start();
void ovl_warm_release(int entry);
struct OvlWarmStats {
    int loaded, pending, enabled, stopped;
};
OvlWarmStats ovl_warm_stats();
// 0 idle, 1 queued, 2 held, 3 cancelled, -1 failed.
int ovl_warm_state(int entry);
// Delay between configuration and the first warm load (5000 ms; tests).
void ovl_warm_delay_set_ms(int ms);

// ---- candidates ----
extern OvlCandidate *ovl_candidate_table;  // OVL_CANDIDATE_CAP entries once configured
int ovl_candidate_count();
int ovl_candidate_find(uint32_t phys, uint32_t segment);
bool ovl_has_candidate_entry(uint32_t pc);
OvlFlushFn ovl_flush_fn(int library);
uint32_t ovl_loader_generation();
// The loader generation moves on and the looked-at regions list is emptied
// (a self-check snapshot load, a rescan).
void ovl_loader_generation_bump();
int ovl_live_candidate_count();
void ovl_live_adjust(int delta);
bool ovl_candidate_check(OvlCandidate &c);  // content check, updating generation and state

void ovl_native_suspend_set(int flag);
int ovl_native_suspended();

// ---- messages and counters ----
void ovl_set_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A copy: the live compile's worker may set a new one meanwhile.
std::string ovl_last_message();
struct OvlLoaderStats {
    int registered_libraries;
    int loaded_libraries;
    int candidates;
    int live;
    uint64_t dropped;
    uint64_t unregistered_exports;
    uint64_t pair_aliases;
    uint64_t invalidations, revalidations;
    uint64_t load_us_total, load_us_max, load_us_last;
    int manifest_records;
    int manifest_overflow;  // the record table or the page nodes ran out
    int page_links;         // candidate links to the 4 KiB pages their ranges touch
    int page_link_overflow;
};
OvlLoaderStats ovl_loader_stats();

// Forgets everything (tests). Loaded libraries stay mapped.
void ovl_loader_reset();
