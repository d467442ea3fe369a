// Numeric-name texture packs: a folder of PNG images named by the CRC-32 of
// a texture as the game uploaded it and the CRC-32 of its palette, with an
// optional Hashes.ini. The pack record holds the entries, the upload tracker
// that follows VRAM uploads while they stay intact, and the decode cache
// with its worker thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "replace/vram_rect.h"

using NumericKey = uint64_t; // data_crc << 32 | clut_crc
constexpr uint32_t HDTEX_ANY_PALETTE = 0xFFFFFFFFu;

inline NumericKey hdtex_numeric_key(uint32_t data_crc, uint32_t clut_crc) {
    return uint64_t(data_crc) << 32 | clut_crc;
}

struct NumericPackEntry {
    uint32_t data_crc = 0, clut_crc = 0;
    std::string path;
    std::string hashes_value;
    bool ambiguous = false;
};

struct TrackedUpload {
    uint64_t serial = 0;
    uint32_t data_crc = 0;
    uint16_t width = 0, height = 0;
    HdRect bounds;
    std::vector<UploadPiece> pieces;
    std::vector<uint16_t> cells;
};

struct UploadTracker {
    uint64_t next_serial = 1;
    std::vector<TrackedUpload> uploads;          // oldest first
    std::vector<uint64_t> cells[512];            // 32 x 16 cells of 32 x 32 words
    std::unordered_map<uint64_t, size_t> by_serial; // serial -> index into uploads
    HdRect covered_rect;
};

struct DecodedImage {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};

enum { HD_SLOT_QUEUED = 0, HD_SLOT_DECODING = 1, HD_SLOT_READY = 2, HD_SLOT_FAILED = 3 };

struct CacheSlot {
    NumericKey key = 0;
    int state = HD_SLOT_QUEUED;
    std::string path;
    std::shared_ptr<DecodedImage> image;
    uint64_t bytes = 0;
    uint64_t stamp = 0;
    bool pinned = false;
};

struct DecodeCache {
    // Guards slots, queue, used, clock, started and stop; the worker holds it
    // only to take a key and to store a result.
    std::mutex mutex;
    std::condition_variable cond;
    std::unordered_map<NumericKey, CacheSlot> slots;
    std::deque<NumericKey> queue;
    std::thread worker;
    bool started = false;
    bool stop = false;
    uint64_t budget = 67108864;
    uint64_t used = 0;
    uint64_t clock = 0;
};

struct NumericPack {
    std::string root;
    std::string replacement_dir;
    std::map<NumericKey, NumericPackEntry> entries;
    std::set<uint32_t> data_crcs;
    uint32_t pack_id = 0;
    uint64_t image_files = 0;
    uint64_t ambiguous_keys = 0;
    uint64_t hashes_keys = 0;
    UploadTracker tracker;
    DecodeCache cache;
};

struct NumericPackStats {
    const char *root = nullptr;
    const char *replacement_dir = nullptr;
    uint64_t image_files = 0;
    uint64_t replacements = 0;
    uint64_t ambiguous = 0;
    uint64_t hashes_keys = 0;
};

// A view of a decoded replacement image of either layout.
struct HdTexImageView {
    const uint8_t *pixels = nullptr;
    uint32_t width = 0, height = 0, stride = 0;
    std::shared_ptr<const void> *holder = nullptr;
};
void hdtex_image_view_release(HdTexImageView *view);

struct PreloadStats {
    int32_t total = 0, loaded = 0, over_cap = 0, failed = 0, worker_errors = 0;
    uint64_t bytes = 0;
    // "<file>: <reason>" of the first images that could not be used, in the
    // pack's order (at most kPreloadFailureLines; `failed` counts them all).
    std::vector<std::string> failures;
};
constexpr size_t kPreloadFailureLines = 16;

// Scan, names and Hashes.ini.
int hdtex_scan_pack_root(const char *root, NumericPack **out_pack, char *error, size_t error_size);
void hdtex_pack_free(NumericPack *pack);
void hdtex_pack_stats(const NumericPack *pack, NumericPackStats *stats);
int hdtex_pack_has_crc(const NumericPack *pack, uint32_t crc);
uint32_t hdtex_pack_id(const NumericPack *pack);
bool hdtex_parse_hex32(const std::string &text, uint32_t *out);
bool hdtex_parse_numeric_key(const std::string &stem, uint32_t *data_crc, uint32_t *clut_crc);
bool hdtex_parse_numeric_name(const std::string &file_name, uint32_t *data_crc, uint32_t *clut_crc);
// Key -> value from a Hashes.ini file; a missing file gives nothing.
std::map<NumericKey, std::string> hdtex_read_hashes_ini(const std::string &path);
// The same rules over text already in memory.
std::map<NumericKey, std::string> hdtex_parse_hashes_ini(const std::string &text);

// Upload tracker.
uint32_t hdtex_vram_crc32(const uint16_t *words, uint64_t count);
int hdtex_tracker_record_upload(NumericPack *pack, int x, int y, int w, int h, const uint16_t *words,
                                uint64_t word_count, uint32_t *out_crc);
void hdtex_tracker_invalidate(NumericPack *pack, int x, int y, int w, int h);
// The serials of the uploads registered in the cells the pieces (inside
// VRAM, as hd_vram_split gives them) touch: sorted, each once.
std::vector<uint64_t> hdtex_tracker_serials_near(const UploadTracker &t, const UploadPiece *pieces, int count);
void hdtex_tracker_reset(NumericPack *pack);
int hdtex_tracker_save(const NumericPack *pack, uint8_t **out_blob, size_t *out_size);
int hdtex_tracker_restore(NumericPack *pack, const uint8_t *blob, size_t size);
int hdtex_tracker_blob_valid(const uint8_t *blob, size_t size);
int hdtex_uploads_json(const NumericPack *pack, int x, int y, char *text, size_t size);

// Draw lookup.
struct HdTexDrawKey;
struct NumericMatch {
    uint32_t data_crc = 0, clut_crc = 0;
    const char *path = nullptr;
    const char *hashes_value = nullptr;
    uint64_t serial = 0;
    uint16_t width = 0, height = 0;
    uint16_t src_x = 0, src_y = 0;
};
int hdtex_tracker_lookup_draw(const NumericPack *pack, const HdTexDrawKey *key, NumericMatch *out);

// Decode cache.
int hdtex_request_decode(NumericPack *pack, uint32_t data_crc, uint32_t clut_crc);
int hdtex_fetch_replacement(NumericPack *pack, uint32_t data_crc, uint32_t clut_crc, HdTexImageView *view);
int hdtex_preload_pack(NumericPack *pack, uint64_t budget, int threads, PreloadStats *stats);
