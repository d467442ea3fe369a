// The CD-ROM controller's only way to the mounted disc: table of contents
// and sector reads. A disc layer installed by the mod runtime may answer
// first (its own track list, an extra data track held in memory, sector
// patches); without one every operation passes straight to the DiscImage.
// Reads can also be timed into the debug server's span ring through hooks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/disc/image.h"

// The mod runtime's disc layer; every entry must be set when the table is
// installed. Each answers "nothing" (0, false, the argument unchanged) while
// the layer is off.
struct DiscModLayer {
    int (*track_count)();                         // listed tracks + 1, or 0
    uint32_t (*track_start)(int track);           // 0 = lead-out of the list
    uint32_t (*extra_track_start)();              // 0 = no extra data track
    uint32_t (*extra_track_end)(uint32_t lba);    // max(lba, end of in-memory images)
    int (*track_read)(uint32_t lba, uint8_t *buffer, size_t length, uint32_t *redirect);  // 0, 1 copied, 2 redirect
    bool (*read_image)(uint32_t lba, bool raw, uint8_t *buffer, size_t length);
    void (*patch_sector)(uint32_t lba, bool raw, uint8_t *data, size_t length);
};

// Timing of slow disc reads (kind 16 "disc_read", value = LBA).
struct DiscSpanHooks {
    uint64_t (*now)();
    void (*record)(int kind, uint64_t start, uint64_t value);
};

constexpr int kDiscSpanKindRead = 16;

// Null switches the layer (or the timing) off.
void disc_facade_set_mod_layer(const DiscModLayer *layer);
void disc_facade_set_span_hooks(const DiscSpanHooks *hooks);

uint32_t disc_leadout(const DiscImage *image);
int disc_track_count(const DiscImage *image);
int disc_track_attr(const DiscImage *image, int track);
uint32_t disc_track_start(const DiscImage *image, int track);
uint32_t disc_track_pregap(const DiscImage *image, int track);
bool disc_read_raw(const DiscImage *image, uint32_t lba, uint8_t *buffer, size_t length);
bool disc_read_raw_direct(const DiscImage *image, uint32_t lba, uint8_t *buffer, size_t length);
bool disc_read_user(const DiscImage *image, uint32_t lba, uint8_t *buffer, size_t length);
// After a failed read: the image's data for that sector cannot be decoded
// (the drive's read error), not merely a sector outside the disc.
bool disc_read_failed(const DiscImage *image);
uint32_t disc_leadout_with_extra(const DiscImage *image);
int disc_track_count_with_extra(const DiscImage *image);
