// What the overlay capture store's files share: the snapshot record, the
// store's state, and the steps one file hands to another (capture and
// sampling, the store file and its history, the addendum log, the
// preserve writer).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Snapshot {
    std::vector<uint8_t> ram;
    std::vector<uint32_t> dispatch, segments, executed, mask;
    uint32_t mask_words = 0;
    uint64_t result = 0;
    uint32_t sequence = 0;
    uint64_t retry_frame = 0;
    uint32_t retries = 0;
};

struct OvlCaptureStore {
    bool store_on = false, active = false, autocap = false;
    std::string path;
    std::atomic<uint32_t> sequence{0};
    std::atomic<int> writer_state{0};
    std::thread writer;
    std::unique_ptr<Snapshot> pending;
    const char *gate = "none";
    uint64_t last_sample_frame = 0, last_sample_ms = 0;
    uint64_t prev_entries = 0, prev_insns = 0;
    uint64_t last_pressure = 0, last_insns = 0;
    uint64_t next_frame = 0, next_ms = 0;
    uint64_t pending_hash = 0, provider_gate = 0;
    uint32_t provider_attempts = 0;
    uint64_t last_handed = 0;
    int live_at_handoff = -1;
    uint32_t backoff = 1;
    uint64_t triggers = 0, futile = 0, snapshots = 0, commits_failed = 0;
    // files
    // Guards the store file, its history folder and the addendum fields
    // below while a snapshot is committed (the periodic writer, the
    // preserve writer and synchronous publishes may commit at once);
    // ovl_capture_history_append runs with it held.
    std::mutex commit_lock;
    uint32_t last_latest_seq = 0;
    bool history = false;
    std::string persist, game = "UNKNOWN", run_tag, addendum;
    uint32_t addendum_seq = 0;
    uint64_t last_appended = 0;
    bool last_appended_valid = false;
    // distinct CD-ROM DMA destinations while capture is active, in order of
    // first appearance (at most 4096)
    std::vector<uint32_t> dma_destinations;
    // preserve writer: snapshots of outgoing code, written in order
    // Guards preserve_queue, preserve_stop and preserve_thread; the writer
    // holds it except while it writes one snapshot.
    std::mutex preserve_lock;
    std::condition_variable preserve_cv;
    std::deque<std::unique_ptr<Snapshot>> preserve_queue;
    bool preserve_stop = false;
    std::thread preserve_thread;
    std::atomic<uint64_t> preserved{0}, preserve_retries{0}, preserve_given_up{0}, preserve_sync{0};

    // A process that ends without the orderly shutdown (an early exit) still
    // lets its writers finish: a running thread object must not be destroyed.
    ~OvlCaptureStore() {
        {
            std::lock_guard<std::mutex> g(preserve_lock);
            preserve_stop = true;
            preserve_cv.notify_all();
        }
        if (preserve_thread.joinable()) preserve_thread.join();
        if (writer.joinable()) writer.join();
    }
};

extern OvlCaptureStore ovl_store;

// ---- the store file and its history (capture/capture_store.cpp) ----
// fflush, fsync and fclose; false when any failed.
bool ovl_capture_sync_close(FILE *f);
// Copies `from` to `to` through the temporary `tmp`, synced before the
// rename, so `to` is either whole or untouched.
bool ovl_capture_copy_durable(const std::string &from, const std::string &to, const std::string &tmp);
// Writes the store file of the snapshot over the given bitmaps and RAM,
// keeps it in the history folder and makes it the latest; its content hash,
// 0 when it could not be kept. Takes commit_lock.
uint64_t ovl_capture_publish(const Snapshot &s, const uint32_t *dispatch, const uint32_t *segments,
                             const uint32_t *executed, const uint8_t *ram, const char *reason);

// ---- the addendum log (capture/capture_history.cpp) ----
// Appends the log line of the history file `name` (content hash `h`) when
// the log is on and the content is new; called with commit_lock held.
void ovl_capture_history_append(const std::string &name, uint64_t h, const char *reason);

// ---- the preserve writer (capture/capture_preserve.cpp) ----
// Moves the snapshot to the preserve writer's queue; false (the snapshot
// stays with the caller) when there is no writer.
bool ovl_capture_preserve_queue_snapshot(std::unique_ptr<Snapshot> &snap);
// The preserve pause the tests leave as it was.
void ovl_capture_sleep_ms(uint64_t ms);
