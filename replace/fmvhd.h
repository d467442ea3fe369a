// HD movie packs: high-resolution pictures for the frames of the game's
// MDEC movies. A pack carries, per source frame, a small grid of mean
// brightness values (its signature) and, in the current format, the CD
// sector at which the frame's data starts. When the present path shows a
// 24-bit picture, the matcher compares it with the signatures, follows
// the movie frame by frame, and hands back the decoded HD picture that
// loader threads prepared in a small cache, or nothing (the game's own
// frame is shown).
//
// Layout: <root>/liste.txt names one pack folder a line; each folder holds
// index.bin and frames/NNNNNN.jpg (or .png). The root is PSX_FMV_HD_DIR, or
// fmv_hd beside the executable; PSX_FMV_HD_DIR=0 switches HD movies off.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kFmvHdMaxMovies = 16;
constexpr int kFmvHdCacheSlots = 32;
constexpr int kFmvHdLoaders = 6;
constexpr uint64_t kFmvHdIndexBudget = 64ull << 20;
constexpr uint64_t kFmvHdDecodedBudget = 0x10000000ull;

// The movie stream's facts at a present.
struct FmvHdStreamInfo {
    uint64_t guest_cycle = 0;
    uint64_t host_frame = 0;
    uint64_t epoch = 0;              // state-load epoch
    uint64_t stream_generation = 0;  // the drive's seek count
    int32_t stream_lba = -1;         // last sector the drive read
    int32_t delivered_lba = -1;      // sector of the data the picture on screen was decoded from
    uint32_t decode_serial = 0;      // the MDEC's decode count
};

// A picture to present instead: RGBA bytes owned by the matcher, valid
// until the next call; the serial grows whenever the pixels change.
struct FmvHdFrame {
    const uint8_t *pixels = nullptr;
    int width = 0, height = 0;
    uint64_t serial = 0;
    // Where the picture stands in the frame it replaces: its rectangle in
    // the frame's pixels (the movie's place there, as the pack's header
    // and the matched vertical offset put it), of a frame of frame_w
    // (the visible width) by frame_h.
    int place_x = 0, place_y = 0, place_w = 0, place_h = 0, frame_w = 0, frame_h = 0;
};

// Once per run: finds the root, reads liste.txt, loads each listed pack
// and starts the loaders. Called at the top of every match.
void fmvhd_scan_packs();
// Validates one pack folder's index.bin and adds its movie; false (the
// table unchanged) when any rule fails, with the reason in *why when given.
bool fmvhd_load_index(const std::string &folder, std::string *why = nullptr);
// Stops the loaders and frees everything; a later match scans again.
void fmvhd_shutdown();
// The statistics as JSON members; returns the length written.
int fmvhd_stats_json(char *buf, size_t size);

// At a 24-bit present: pixels are 0x00RRGGBB words, rows of `width`.
bool fmvhd_substitute_frame(const uint32_t *pixels, int width, int height, int visible_width,
                            const FmvHdStreamInfo &info, FmvHdFrame *out);
// Forgets the current match (every present that shows no movie frame).
void fmvhd_reset_match();

// The folder the default root is looked for in (the host sets the
// executable's folder; tests their own).
void fmvhd_set_exe_dir(const std::string &dir);

// ---- inspection (tests, the benchmark) ----
struct FmvHdMovieInfo {
    std::string folder;
    bool format3 = false;
    uint32_t frames = 0, grid_w = 0, grid_h = 0, sub_frames = 0, rate_num = 0, rate_den = 1;
    int32_t first_lba = 0, last_lba = 0;
};
int fmvhd_movie_count();
bool fmvhd_movie_info(int movie, FmvHdMovieInfo *out);
bool fmvhd_enabled();
// Frame-cache states.
enum FmvHdSlotState { kFmvHdFree = 0, kFmvHdQueued = 1, kFmvHdReady = 2, kFmvHdFailed = 3, kFmvHdLoading = 4 };
// Looks (movie, HD frame) up, queueing it when `request` is set; the slot's
// state, or -1 when it is not cached (and could not be queued). Takes the
// cache lock.
int fmvhd_cache_probe(int movie, int frame, bool request);
// Waits up to `ms` for (movie, frame) to be ready or failed; its state.
int fmvhd_cache_wait(int movie, int frame, int ms);
