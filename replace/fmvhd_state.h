// HD movie packs inside the replace library: the movie table, the frame
// cache and the matcher's state, shared by the pack side and the matcher.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "replace/fmvhd.h"

struct FmvHdMovie {
    std::string folder;
    uint8_t header[64] = {};  // as stored; the LBA words 0 in format 2
    bool format3 = false;
    uint32_t frames = 0, grid_w = 0, grid_h = 0, sub_frames = 1, rate_num = 0, rate_den = 1;
    uint32_t pic_w = 0, pic_h = 0, ref_w = 0, ref_h = 0;
    int32_t pic_x = -1, pic_y = -1, first_lba = 0, last_lba = 0;
    std::vector<uint8_t> signatures;  // frames x grid_w x grid_h
    std::vector<uint32_t> lbas;       // format 3: start sector of each frame
    int last_dy = 0;                  // vertical offset of the last match (matcher only)
};

struct FmvHdCacheSlot {
    int movie = -1, frame = -1;
    int state = kFmvHdFree;
    std::unique_ptr<uint8_t[]> pixels;
    int width = 0, height = 0;
    uint64_t stamp = 0, bytes = 0;
};

struct FmvHdMatch {
    int movie = -1, frame = -1;
    uint64_t start_cycle = 0;
    int shown_movie = -1, shown_frame = -1;
    std::vector<uint8_t> out;  // the picture handed out, and its size
    int last_w_out = 0, last_h_out = 0;
    uint64_t serial = 0;
    bool queried = false;
    FmvHdStreamInfo last{};
    int last_w = 0, last_h = 0;
    uint32_t best_dist = 0;
    int best_frame = -1;
};

struct FmvHdState {
    // Written only before the loaders start and after they stop; read by
    // the matcher on the presenting thread.
    bool init = false;
    std::atomic<bool> enabled{false};
    FmvHdMovie movies[kFmvHdMaxMovies];
    int movie_count = 0;
    uint64_t index_bytes = 0;
    std::string exe_dir;
    // Guards the cache slots, the decoded budget, the use stamps and the
    // stop flag; the loaders wait on `wake`. Decoding and file reads run
    // without it.
    std::mutex lock;
    std::condition_variable wake;
    FmvHdCacheSlot slots[kFmvHdCacheSlots];
    uint64_t decoded_bytes = 0, stamp = 0;
    bool stop = false;
    std::vector<std::thread> loaders;
    // The matcher's state and counters (presenting thread only).
    FmvHdMatch match;
    uint64_t queries = 0, hd_frames = 0, misses = 0;
    // A process that ends without the renderer's shutdown (exit from a
    // debug "quit", a fatal error) still stops and joins its loaders.
    ~FmvHdState();
};

FmvHdState &fmvhd_state();
// The cache look-up; the caller holds the lock. The slot index or -1.
int fmvhd_frame_cache_get(int movie, int frame, bool request);
