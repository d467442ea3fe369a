// The overlay capture store: evidence of guest code that ran outside the
// translated set (the interpreter's executed-word and dispatch bitmaps)
// turned into snapshots of RAM and written as a JSON store file, with a
// content-addressed history and an append-only log, for the overlay
// compile command to translate.
#pragma once
#include <cstdint>
#include <string>

// ---- set-up (toolchain worker) ----
// Settles the store path: PSX_OVERLAY_CAPTURES / PSX_OVERLAY_CAPTURE_ROOT
// (environment, else ".quorvanix.env"/".env" files), else the executable's
// folder; creates its folder.
std::string ovl_capture_store_open(const std::string &project_root, const std::string &exe_dir,
                                   const std::string &game_id);
bool ovl_capture_set_path(const std::string &path);
const std::string &ovl_capture_path();
void ovl_capture_enable(int on);
void ovl_capture_init(int history_on, const char *persist_dir, const char *game_id);
void ovl_autocapture_enable(int on);

// ---- runtime ----
// Once per guest frame from the host's frame end, before the provider poll.
void ovl_capture_frame_tick();
// CD-ROM DMA hooks.
void ovl_capture_on_dma(uint32_t destination, uint32_t length);
void ovl_capture_preserve_range(uint32_t destination, uint32_t length);
// Distinct DMA destinations seen while capture is active (at most 4096).
int ovl_capture_region_count();
// A snapshot of the whole RAM written now (shutdown, debug dump); content hash or 0.
uint64_t ovl_capture_snapshot_now();
uint64_t ovl_capture_publish_sync(const char *reason, uint32_t start, uint32_t end, bool widen);
// Host shutdown, in this order after the live compile has stopped: the
// periodic writer is joined (its snapshot released), then the preserve
// writer drains its queue (a periodic snapshot still waiting for a retry is
// handed to it first) and ends; then ovl_capture_snapshot_now.
void ovl_capture_shutdown();
void ovl_capture_preserve_shutdown();

// ---- the preserve writer ----
// Snapshots of outgoing code taken before a CD-ROM transfer overwrites it
// are written in order on the thread "overlay-preserve-write". A failed
// write is retried after 100, 200, 300 ms, then every second: for good
// while the run goes on, five attempts in all once shutdown has begun.
// Started with the store path; true when the thread exists.
bool ovl_capture_preserve_start();
struct OvlPreserveStats {
    uint64_t written, retries, given_up, sync_fallbacks;
    uint32_t queued;  // waiting, a snapshot being written not included
    int running;
};
OvlPreserveStats ovl_capture_preserve_stats();
// The pause between attempts (tests shorten it).
extern void (*ovl_capture_preserve_sleep)(uint64_t ms);

// ---- file pieces (tests) ----
uint64_t ovl_file_fnv64(const std::string &path);
std::string ovl_base64(const uint8_t *data, size_t size);
// Writes the store file for a page mask over the given bitmaps and RAM;
// false on a write error.
bool ovl_capture_write_store(const std::string &path, const uint32_t *page_mask, uint32_t mask_words,
                             const uint32_t *dispatch, const uint32_t *segments /*3 x 65536*/,
                             const uint32_t *executed, const uint8_t *ram, uint32_t ram_size);

struct OvlCaptureStats {
    int store_on, capture_active, autocapture;
    uint64_t triggers, futile_skips, snapshots, commits_failed;
    uint32_t backoff_mult;
    uint64_t last_pressure, last_insns_pressure;
    const char *gate;
    // writer and provider hand-off
    int write_state;              // 0 idle, 1 writing, 2 done (not yet joined)
    int write_job_pending;        // a snapshot waits for its commit
    uint32_t write_job_attempts;  // its retry count
    int provider_pending;         // a committed snapshot waits for the compile provider
    uint32_t provider_attempts;
    uint64_t ms_since_sample;     // 0 before the first sample
};
OvlCaptureStats ovl_capture_stats();
void ovl_capture_reset();  // tests
// Frame and time sources (tests inject their own).
extern uint64_t (*ovl_capture_now_ms)();
