// Diagnostics of the native overlay cache: the register fingerprint log of
// overlay calls with its dump file, JSON lists of candidates, manifest
// records, recent native calls and differential divergences, the per-entry
// call histogram, the capture-selection probe and the loader status.
// Emulation thread only (the readers are the debug server and the reports,
// which run there too).
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

// ---- register fingerprint log (PSX_OVERLAY_FP_LOG) ----
constexpr uint32_t OVL_FP_LOG_CAP = 65536;
bool ovl_fp_log_enabled();
// Tests and the debug server turn the log on or off without the switch
// (-1 goes back to the switch).
void ovl_fp_log_force(int on);
// r0..r31, HI, LO.
void ovl_copy_regs(uint32_t out[34], const CpuContext *ctx);
// CRC-32 of r1..r31, HI and LO as 132 little-endian bytes.
uint32_t ovl_reg_fingerprint(const uint32_t regs[34]);
void ovl_fp_log_record(uint32_t pc, const uint32_t before[34], const CpuContext *after, int native);
uint64_t ovl_fp_log_count();
// Writes the newest min(count, 65536) records oldest first as a JSON array;
// records written, or -1 when the file cannot be opened.
int64_t ovl_fp_dump(const char *path);
void ovl_fp_log_reset();

// ---- JSON fragments (each writes at most `size` bytes including the
// terminating zero, returns the length, and always closes its brackets) ----
size_t ovl_candidates_json(char *buf, size_t size);
size_t ovl_candidates_at_json(uint32_t address, char *buf, size_t size);
size_t ovl_manifest_region_json(uint32_t address, char *buf, size_t size);
size_t ovl_native_ring_json(char *buf, size_t size);
size_t ovl_shadow_records_json(char *buf, size_t size);
size_t ovl_shadow_detail_json(char *buf, size_t size);

// A bounded JSON writer: items are appended whole or not at all, and
// appending stops once the text reaches size - margin, so the closing text
// always fits.
struct OvlJsonOut {
    char *buf;
    size_t size;
    size_t margin;
    size_t len = 0;
    int items = 0;
    bool full = false;
    OvlJsonOut(char *b, size_t s, size_t m);
    // Fixed text (heads and tails); a tail is always written when it fits.
    void text(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // One list item; the separator is added before every item but the first.
    bool item(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // The length of the finished text; a text whose fixed pieces did not all
    // fit is emptied (0).
    size_t done();
    bool broken = false;
};

// ---- per-entry call histogram (PSX_RUNTIME_PERF_DIAG) ----
bool ovl_perf_enabled();
void ovl_perf_force(int on);
void ovl_perf_note(uint32_t entry);
// Highest bucket (first on ties), then every count is reset; 0 when off.
uint64_t ovl_perf_top_take(uint32_t *entry, uint64_t *count);

// ---- capture-selection probe ----
struct OvlCpsProbe {
    uint32_t pc;
    uint64_t hits;
    uint32_t chosen;
    int32_t candidate;
    int32_t expected_crc;
    int32_t verdict;
    int32_t outcome;
    int32_t covering;
};
void ovl_cps_probe_arm(uint32_t address);
OvlCpsProbe ovl_cps_probe_read();

// ---- native-call ring (filled by the execution path) ----
constexpr uint32_t OVL_NATIVE_RING_CAP = 16384;
struct OvlNativeCall {
    uint32_t entry;
    uint32_t crc;
    uint32_t frame;
    uint64_t seq;  // from 1; 0 is an empty slot
    int32_t returned;
};
// Newest first: i = 0 is the latest call; null past the recorded calls.
const OvlNativeCall *ovl_native_ring_at(uint32_t i);

// ---- divergence detail (the first divergence of the run) ----
struct OvlShadowDetail {
    int captured;
    uint32_t entry;
    uint32_t native_regs[32], interp_regs[32];
    uint32_t native_hi, interp_hi, native_lo, interp_lo;
};
const OvlShadowDetail &ovl_shadow_detail();

// ---- loader status ----
struct OvlLoaderStatus {
    int configured;
    int live;
    int regions_checked;
    uint32_t regions[256];
    uint32_t last_live_crc;
    int file_found;
};
OvlLoaderStatus ovl_loader_status(char *cache_root, size_t root_size, char *game_id, size_t game_size);
// Region of a guest address as the choice by address computes it: the run
// of dirty code pages below it, down to its floor.
uint32_t ovl_region_of(uint32_t phys);
