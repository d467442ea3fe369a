// The mod disc layer under the CD-ROM: the committed plan's disc patches
// and overlays change sectors as the drive reads them, and a disc-providing
// extension may give its own track list, an extra data track held in memory
// and user-data overlays (nothing in this build fills those).
// Main thread only (the CD-ROM controller and the disc facade run there).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One in-memory image of the extra data track: `count` Mode 2 payloads of
// 2336 bytes (subheader, user data and error-correction bytes as stored).
struct ModDiscImage {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    const uint8_t *payload = nullptr;
};

// One entry of a replacement track list (tracks 2 and up); without `raw`
// the entry's sectors are read from the real disc at `source_lba`.
struct ModDiscTrack {
    uint32_t start = 0;
    uint32_t count = 0;
    uint32_t source_lba = 0;
    uint32_t reserved = 0;
    const uint8_t *raw = nullptr;
};

// Bytes laid over the user-data stream (LBA x 2048 + offset).
struct ModUserOverlay {
    uint64_t position = 0;
    std::vector<uint8_t> bytes;
};

// What an extension gives the layer for one session; emptied at start-up,
// at every commit and at every session arm.
struct ModDiscSession {
    std::vector<ModDiscImage> images;  // ordered by first LBA
    uint32_t extra_track_start = 0;
    std::vector<ModDiscTrack> tracks;
    std::vector<ModUserOverlay> user_overlays;
};

ModDiscSession &mod_disc_session();
void mod_disc_session_clear();

int mod_disc_track_count();
uint32_t mod_disc_track_start(int track);
uint32_t mod_disc_extra_track_start();
uint32_t mod_disc_extra_track_end(uint32_t lba);
int mod_disc_read_track(uint32_t lba, uint8_t *buffer, size_t size, uint32_t *source_lba);
int mod_disc_read_image(uint32_t lba, bool raw, uint8_t *buffer, size_t size);
void mod_disc_patch_sector(uint32_t lba, bool raw, uint8_t *buffer, size_t length);
// Turns the layer on once the session's disc is mounted.
void mod_disc_layer_enable();
// The disc facade's table of the entries above.
void mod_disc_layer_install();

// SHA-256 (64 lowercase hex digits) of `length` bytes of the stock disc's
// raw (target 1) or user-data (target 2) stream from `offset`.
bool mod_stock_range_read(const std::filesystem::path &image, uint32_t target, uint64_t offset, uint64_t length,
                          std::string *hex, std::string *error);
