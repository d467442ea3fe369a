/*
 * Answers table-of-contents questions and sector reads from the mounted image, letting an
 * installed mod table go first. Two module-wide pointers hold that table and the timing hooks;
 * they are looked at on each call, so installing or clearing one takes effect at once. A nonzero
 * mod track count replaces the image's track layout, otherwise an extra data track may be appended
 * to it. Reads that the mod track list does not answer meet in read_sector, which picks the
 * source, times it and applies patches.
 */
#include "media/disc/facade.h"

namespace {

// Borrowed, not copied: an installed table must stay alive until it is replaced or cleared with
// null.
const DiscModLayer *g_mod = nullptr;
const DiscSpanHooks *g_span = nullptr;

int mod_tracks() { return g_mod ? g_mod->track_count() : 0; }
uint32_t mod_extra_start() { return g_mod ? g_mod->extra_track_start() : 0; }
uint32_t mod_extra_end(uint32_t lba) { return g_mod ? g_mod->extra_track_end(lba) : lba; }

// One sector from an in-memory mod image or the stock image, timed and patched.
bool read_sector(const DiscImage *image, uint32_t lba, bool raw, uint8_t *buffer, size_t length) {
    uint64_t t0 = g_span ? g_span->now() : 0;
    bool ok;
    if (g_mod && g_mod->read_image(lba, raw, buffer, length)) ok = true;
    else ok = raw ? disc_image_read_raw(image, lba, buffer) : disc_image_read_user(image, lba, buffer);
    // Recorded before the result is checked, so failed reads are timed too.
    if (g_span) g_span->record(kDiscSpanKindRead, t0, lba);
    if (!ok) return false;
    if (g_mod) g_mod->patch_sector(lba, raw, buffer, raw ? kDiscRawSectorSize : kDiscUserSectorSize);
    return true;
}

}  // namespace

void disc_facade_set_mod_layer(const DiscModLayer *layer) { g_mod = layer; }
void disc_facade_set_span_hooks(const DiscSpanHooks *hooks) { g_span = hooks; }

uint32_t disc_leadout(const DiscImage *image) {
    if (mod_tracks() != 0) return g_mod->track_start(0);
    if (!image) return 0;
    return mod_extra_end(disc_image_leadout(image));
}

int disc_track_count(const DiscImage *image) {
    int n = mod_tracks();
    if (n != 0) return n;
    if (!image) return 1;
    return disc_image_track_count(image) + (mod_extra_start() != 0 ? 1 : 0);
}

int disc_track_attr(const DiscImage *image, int track) {
    int n = mod_tracks();
    // A list count of 4 makes track 1 data and tracks 2 to 4 audio.
    if (n != 0) return track >= 2 && track <= n ? 1 : 0;
    if (!image) return 0;
    return disc_image_track_attr(image, track);
}

namespace {
uint32_t track_lba(const DiscImage *image, int track, bool pregap) {
    if (mod_tracks() != 0) return g_mod->track_start(track);
    if (!image) return 0;
    uint32_t x = mod_extra_start();
    // The extra track takes the number after the image's last: with three tracks on the image,
    // track 4 starts here, and its pregap query gives the same address.
    if (x != 0 && track == disc_image_track_count(image) + 1) return x;
    return pregap ? disc_image_track_pregap(image, track) : disc_image_track_start(image, track);
}
}  // namespace

uint32_t disc_track_start(const DiscImage *image, int track) { return track_lba(image, track, false); }
uint32_t disc_track_pregap(const DiscImage *image, int track) { return track_lba(image, track, true); }

bool disc_read_raw(const DiscImage *image, uint32_t lba, uint8_t *buffer, size_t length) {
    if (!image || !buffer || length < kDiscRawSectorSize) return false;
    if (mod_tracks() != 0) {
        uint32_t redirect = 0;
        switch (g_mod->track_read(lba, buffer, length, &redirect)) {
        case 1: return true;
        // A redirected read goes to the image directly, without timing or patches.
        case 2: return disc_image_read_raw(image, redirect, buffer);
        default: return false;
        }
    }
    return read_sector(image, lba, true, buffer, length);
}

// Skips the mod track list, but in-memory images and sector patches still apply.
bool disc_read_raw_direct(const DiscImage *image, uint32_t lba, uint8_t *buffer, size_t length) {
    if (!image || !buffer || length < kDiscRawSectorSize) return false;
    return read_sector(image, lba, true, buffer, length);
}

bool disc_read_failed(const DiscImage *image) { return disc_image_read_failed(image); }

bool disc_read_user(const DiscImage *image, uint32_t lba, uint8_t *buffer, size_t length) {
    if (!image || !buffer || length < kDiscUserSectorSize) return false;
    return read_sector(image, lba, false, buffer, length);
}

// Ignores the mod track list, unlike disc_leadout.
uint32_t disc_leadout_with_extra(const DiscImage *image) {
    if (!image) return 0;
    return mod_extra_end(disc_image_leadout(image));
}

int disc_track_count_with_extra(const DiscImage *image) {
    if (!image) return 1;
    return disc_image_track_count(image) + (mod_extra_start() != 0 ? 1 : 0);
}
