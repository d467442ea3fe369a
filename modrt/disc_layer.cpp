// The mod disc layer: what the disc facade asks before and after every
// sector read while mods are loaded, and the stock-range digest the commit
// checks a disc overlay's expected bytes with.
#include "modrt/disc_layer.h"

#include <cstdio>
#include <cstring>

#include "base/sha256.h"
#include "media/disc/facade.h"
#include "media/disc/image.h"
#include "media/disc/resolve.h"
#include "modrt/runtime.h"

namespace fs = std::filesystem;

namespace {

// Changes disc sectors on their way to the emulated drive and hashes ranges of the unmodified
// disc. The disc facade reaches the entry points through kLayer, and they leave reads alone until
// mod_disc_layer_enable sets the active flag. Reads look in the shared g_session for replacement
// tracks and in-memory images; mod_disc_patch_sector runs patch_pass over a sector already in the
// buffer, finding the committed plan's patches and overlays through per-LBA indexes. A failed
// guard sets disc_plan_rejected, which stops later patching. mod_stock_range_read opens the image
// itself and uses none of that state.
constexpr size_t kMode2Payload = 2336;

ModDiscSession g_session;

// Callers use back() on the list once this is true, so the check for an empty list must stay.
bool track_list_in_use() { return mod_state().disc_layer_active && !g_session.tracks.empty(); }
bool images_in_use() { return mod_state().disc_layer_active && !g_session.images.empty(); }

// Packs two decimal digits: 59 gives 5 << 4 | 9 = 0x59. Holds for 0 to 99.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// One pass of overlays and guarded patches over a sector of `size` bytes in
// the raw (target 1) or user (target 2) stream. False when a guard failed.
bool patch_pass(ModRuntime &rt, uint32_t lba, bool raw, uint8_t *buffer, size_t size) {
    if (!raw) {
        const uint64_t lo = uint64_t(lba) * 2048, hi = lo + size;
        for (const ModUserOverlay &o : g_session.user_overlays) {
            // Clips the overlay to this sector. At LBA 10 the sector covers 20480 to 22528; an
            // overlay of 1000 bytes at 20000 ends at 21000, so 520 bytes go to buffer offset 0,
            // taken from overlay offset 480. The guards below see the result.
            const uint64_t b = o.position, e = o.position + o.bytes.size();
            if (e <= lo || b >= hi) continue;
            const uint64_t from = b > lo ? b : lo, to = e < hi ? e : hi;
            std::memcpy(buffer + (from - lo), o.bytes.data() + (from - b), size_t(to - from));
        }
    }
    // `size` is also the stride of the stream, so it must be exactly 2352 for raw and 2048 for
    // user data; any other value would shift every plan address.
    const uint64_t pos = uint64_t(lba) * size, end = pos + size;
    const ContentPlan &plan = rt.committed_plan;
    const uint32_t target = raw ? 1 : 2;
    const auto &patches = raw ? rt.raw_patch_index : rt.user_patch_index;
    const auto listed = patches.find(lba);
    if (listed != patches.end()) {
        // Every guard of the sector first: one that fails leaves the sector
        // as read and ends disc-side patching for the session.
        for (uint64_t j : listed->second) {
            if (j >= plan.patches.size()) continue;
            const ModPatch &p = plan.patches[size_t(j)];
            // A patch counts only when its expected bytes lie wholly inside this sector; one that
            // crosses the boundary is skipped, not split.
            if (p.target != target || p.address < pos || p.address + p.expected.size() > end) continue;
            if (std::memcmp(buffer + (p.address - pos), p.expected.data(), p.expected.size()) != 0) {
                std::fprintf(stderr,
                             "quorvanix: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             plan.identity.c_str(), lba, size_t(p.address - pos));
                rt.disc_plan_rejected = 1;
                return false;
            }
        }
        for (uint64_t j : listed->second) {
            if (j >= plan.patches.size()) continue;
            const ModPatch &p = plan.patches[size_t(j)];
            // The same filter as in the guard loop, so no patch is written whose guard was not
            // compared.
            if (p.target != target || p.address < pos || p.address + p.expected.size() > end) continue;
            const uint64_t at = p.address - pos;
            // A replacement may be longer than the expected bytes that were checked against the
            // sector end, so its own length is checked again.
            if (!p.replacement.empty() && at + p.replacement.size() <= size)
                std::memcpy(buffer + at, p.replacement.data(), p.replacement.size());
            for (const ModPatchField &f : p.fields)
                if (at + f.offset + f.bytes.size() <= size && !f.bytes.empty())
                    std::memcpy(buffer + at + f.offset, f.bytes.data(), f.bytes.size());
        }
    }
    // Overlays go on after the patches and so win where both touch a byte; among overlays the
    // later one in the list wins.
    const auto &overlays = raw ? rt.raw_overlay_index : rt.user_overlay_index;
    const auto over = overlays.find(lba);
    if (over != overlays.end())
        for (uint64_t i : over->second) {
            if (i >= plan.overlays.size()) continue;
            const PlanOverlay &o = plan.overlays[size_t(i)];
            const uint64_t b = o.offset, e = o.offset + o.payload.size();
            if (e <= pos || b >= end) continue;
            const uint64_t from = b > pos ? b : pos, to = e < end ? e : end;
            std::memcpy(buffer + (from - pos), o.payload.data() + (from - b), size_t(to - from));
        }
    return true;
}

// The lambda turns the int answer of mod_disc_read_image into a bool. The facade is handed the
// address of this table, so it has static lifetime.
const DiscModLayer kLayer = {
    mod_disc_track_count,
    mod_disc_track_start,
    mod_disc_extra_track_start,
    mod_disc_extra_track_end,
    mod_disc_read_track,
    [](uint32_t lba, bool raw, uint8_t *buffer, size_t length) { return mod_disc_read_image(lba, raw, buffer, length) != 0; },
    mod_disc_patch_sector,
};

}  // namespace

ModDiscSession &mod_disc_session() { return g_session; }

void mod_disc_session_clear() { g_session = ModDiscSession(); }

// Track 1 is not in the list, hence the extra one: three entries make four tracks. Zero means
// there is no replacement list.
int mod_disc_track_count() { return track_list_in_use() ? int(g_session.tracks.size()) + 1 : 0; }

// Track 0 asks for the lead-out, the end of the last entry. Entries begin at track 2, so track 3
// reads tracks[1]; track 1 and numbers past the list give 0.
uint32_t mod_disc_track_start(int track) {
    if (!track_list_in_use()) return 0;
    if (track == 0) return g_session.tracks.back().start + g_session.tracks.back().count;
    if (track >= 2 && size_t(track - 2) < g_session.tracks.size()) return g_session.tracks[size_t(track - 2)].start;
    return 0;
}

uint32_t mod_disc_extra_track_start() { return images_in_use() ? g_session.extra_track_start : 0; }

// Returns `lba` itself when there is no extra track or it ends at or before `lba`. The sum is made
// in 64 bits and capped, so it can't wrap; back() is the last image only while the list stays
// ordered.
uint32_t mod_disc_extra_track_end(uint32_t lba) {
    if (!images_in_use() || g_session.extra_track_start == 0) return lba;
    const ModDiscImage &last = g_session.images.back();
    const uint64_t end = uint64_t(last.first_lba) + last.count;
    return end > lba ? uint32_t(end > 0xFFFFFFFFu ? 0xFFFFFFFFu : end) : lba;
}

// Returns 0 for no answer, 1 when the buffer holds the raw sector, and 2 when the caller must read
// the real disc at *source_lba. An entry starting at 1000 with source 5000 sends LBA 1010 to 5010.
int mod_disc_read_track(uint32_t lba, uint8_t *buffer, size_t size, uint32_t *source_lba) {
    // Without a place for the redirect there is no answer to give.
    if (!track_list_in_use() || !buffer || !source_lba || size < 2352) return 0;
    for (const ModDiscTrack &t : g_session.tracks) {
        if (lba < t.start || uint64_t(lba) >= uint64_t(t.start) + t.count) continue;
        if (t.raw) {
            std::memcpy(buffer, t.raw + size_t(lba - t.start) * 2352, 2352);
            return 1;
        }
        *source_lba = lba - t.start + t.source_lba;
        return 2;
    }
    return 0;
}

int mod_disc_read_image(uint32_t lba, bool raw, uint8_t *buffer, size_t size) {
    if (!images_in_use() || !buffer || size < (raw ? 2352u : 2048u)) return 0;
    for (const ModDiscImage &im : g_session.images) {
        if (lba < im.first_lba || uint64_t(lba) >= uint64_t(im.first_lba) + im.count || !im.payload) continue;
        // The stored payload lacks the 16 bytes of sync and header, and begins with an 8-byte
        // subheader; user data therefore starts at payload + 8.
        const uint8_t *payload = im.payload + size_t(lba - im.first_lba) * kMode2Payload;
        if (!raw) {
            std::memcpy(buffer, payload + 8, 2048);
            return 1;
        }
        static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::memcpy(buffer, sync, 12);
        // Header addresses count from two seconds (150 frames) before LBA 0, at 75 frames a
        // second. LBA 16 gives 166, so minute 0, second 2, frame 16, stored as 00 02 16.
        const uint32_t a = lba + 150;
        buffer[12] = bcd(a / 4500);
        buffer[13] = bcd((a / 75) % 60);
        buffer[14] = bcd(a % 75);
        buffer[15] = 2;
        std::memcpy(buffer + 16, payload, kMode2Payload);
        return 1;
    }
    return 0;
}

void mod_disc_patch_sector(uint32_t lba, bool raw, uint8_t *buffer, size_t length) {
    ModRuntime &rt = mod_state();
    if (!rt.disc_layer_active || !rt.mods_loaded || rt.disc_plan_rejected || !buffer) return;
    if (raw ? length < 2352 : length < 2048) return;
    const size_t size = raw ? 2352 : 2048;
    // A raw sector can take two passes, the raw stream first and then the user stream at byte 24,
    // past sync, header and subheader. A guard that fails in the first pass skips the second.
    if (!patch_pass(rt, lba, raw, buffer, size)) return;
    // The user data of a Form 1 sector read raw: the user-stream changes
    // apply to it too.
    if (raw && buffer[15] == 2 && !(buffer[18] & 0x20)) patch_pass(rt, lba, false, buffer + 24, 2048);
}

void mod_disc_layer_enable() { mod_state().disc_layer_active = 1; }

void mod_disc_layer_install() { disc_facade_set_mod_layer(&kLayer); }

// Any target but 1 is read as the user stream. A zero length is valid and gives the digest of no
// bytes; on failure `hex` is left untouched.
bool mod_stock_range_read(const fs::path &image, uint32_t target, uint64_t offset, uint64_t length, std::string *hex,
                          std::string *error) {
    auto fail = [&](const std::string &text) {
        if (error) *error = text;
        return false;
    };
    const fs::path mount = disc_resolve_image(image).mount;
    DiscImage disc;
    if (!disc_image_open(&disc, mount)) return fail("cannot open stock image range: " + mount.string());
    const uint32_t s = target == 1 ? 2352 : 2048;
    const uint32_t leadout = disc_image_leadout(&disc);
    // Testing the length first keeps the subtraction from going below zero, and comparing this way
    // avoids adding offset and length, which could overflow.
    if (length > uint64_t(leadout) * s || offset > uint64_t(leadout) * s - length)
        return fail("overlay expected range exceeds stock image");
    host_sha256_ctx ctx;
    host_sha256_init(ctx);
    uint8_t sector[2352];
    while (length > 0) {
        const uint32_t lba = uint32_t(offset / s);
        const bool ok = target == 1 ? disc_image_read_raw(&disc, lba, sector) : disc_image_read_user(&disc, lba, sector);
        if (!ok) return fail("cannot read stock image overlay range");
        const uint64_t at = offset % s;
        // Takes no more than the rest of the sector. For user data at offset 4000 and length 200,
        // LBA 1 gives 96 bytes from 1952, then LBA 2 gives the other 104 from 0.
        const uint64_t n = length < s - at ? length : s - at;
        host_sha256_update(ctx, sector + at, n);
        offset += n;
        length -= n;
    }
    uint8_t digest[32];
    host_sha256_final(ctx, digest);
    if (hex) *hex = host_sha256_digest_text(digest);
    return true;
}
