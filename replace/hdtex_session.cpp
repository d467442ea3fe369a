/*
 * Keeps the one running texture-pack session and feeds it the renderer's VRAM events. Uploads,
 * writes and copies are wrapped into the 1024 by 512 word VRAM and passed on to both the numeric
 * tracker and the hashed tracking; sizes that do not fit reset the tracking instead. A reload
 * builds a second session beside the running one, carries tracking over when the root is the same,
 * and then swaps the global pointer. The VRAM pointer has to be set before uploads or copies are
 * tracked. Swapping or destroying a session also moves the generation on and clears the renderer's
 * texture cache.
 */
#include "replace/hdtex_session.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "replace/hashed_match.h"
#include "replace/vram_rect.h"
#include "replace/pack_check.h"
#include "replace/hashed_tracking.h"
#include "replace/hashed_walk.h"

namespace fs = std::filesystem;

HdTexSession *g_hdtex_session = nullptr;
// Borrowed pointer to 1024 * 512 words in row order. While it is null, uploads and copies are not
// tracked and a rescan does no more than reset.
const uint16_t *g_hdtex_vram = nullptr;
// Goes up by one on a session swap and on destroy. The renderer's cache is queried by key and
// generation together, so a key that occurs in two packs still gives two different pairs.
uint64_t hdtex_generation = 0;
bool hdtex_dump_suppressed = false;

namespace {

// Byte budget of 512 MiB that both packs share in one preload: the hashed pack draws on it first
// and the numeric pack gets what is left.
constexpr uint64_t kPreloadBudget = 536870912;
constexpr size_t kMaxRemembered = 256;
// As many pixels as the whole VRAM has words, 1024 * 512.
constexpr uint64_t kMaxRememberedPixels = 524288;

// Just the pointer is kept, so the installed table has to stay alive while it is in use. With no
// table, or a null entry, the helpers below do nothing.
const HdTexRendererServices *services = nullptr;

void set_mode(int on) {
    if (services && services->set_hd_texture_mode)
        services->set_hd_texture_mode(on);
}
void clear_gl_cache() {
    if (services && services->clear_hd_texture_cache)
        services->clear_hd_texture_cache();
}
void drain(const char *reason) {
    if (services && services->drain)
        services->drain(reason);
}

void session_set_error(char *error, size_t size, const std::string &text) {
    if (error && size)
        std::snprintf(error, size, "%s", text.c_str());
}

// Owns the teardown of a session, finished or half built: a reload that fails early gets here with
// pack pointers that are still null.
void free_record(HdTexSession *s) {
    if (!s)
        return;
    hdtex_pack_free(s->numeric_pack);
    hdtex_hashed_destroy(s->hashed_pack);
    delete s;
}

// Words of a VRAM rectangle, wrapping at the edges.
bool copy_rect(int x, int y, int w, int h, std::vector<uint16_t> &out) {
    // Rows are stored without gaps. With x = 1020 and w = 8 a row takes columns 1020 to 1023 and
    // then 0 to 3 of the same VRAM line. Running out of memory becomes a false result, so callers
    // can fall back instead of unwinding into the renderer.
    try {
        out.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++)
            out[size_t(i) * size_t(w) + size_t(j)] =
                g_hdtex_vram[size_t((y + i) % 512) * 1024 + size_t((x + j) % 1024)];
    return true;
}

} // namespace

void hdtex_set_renderer_services(const HdTexRendererServices *s) { services = s; }

int hdtex_renderer_cache_entry_size(uint64_t key, uint64_t generation, int *width, int *height) {
    return services && services->cache_entry_size ? services->cache_entry_size(key, generation, width, height) : 0;
}

bool hdtex_is_numeric_layout(const std::string &root) {
    std::error_code ec;
    const fs::path p(root);
    // symlink_status does not follow the link, so a Hashes.ini that is a dangling link still
    // counts as present. The error_code overload keeps an unreadable path from throwing.
    if (fs::exists(fs::symlink_status(p / "Hashes.ini", ec)))
        return true;
    // A trailing slash leaves the path without a filename: "a/b/" has the parent "a/b", so one
    // more step up is needed to reach "a".
    fs::path parent = p.has_filename() ? p.parent_path() : p.parent_path().parent_path();
    if (fs::exists(fs::symlink_status(parent / "Hashes.ini", ec)))
        return true;
    const std::string last = (p.has_filename() ? p : p.parent_path()).filename().string();
    const std::string suffix = "-texture-replacements";
    // The length test comes first because the subtraction is unsigned and would wrap around for a
    // name shorter than the suffix.
    return last.size() >= suffix.size() && last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void hdtex_set_vram(const uint16_t *vram) { g_hdtex_vram = vram; }

void hdtex_renderer_init_vram(const uint16_t *vram) {
    g_hdtex_vram = vram;
    hdtex_reset_tracking();
}

bool hdtex_active() { return g_hdtex_session && (g_hdtex_session->replace || g_hdtex_session->dump); }

bool hdtex_dump_enabled() { return g_hdtex_session && g_hdtex_session->dump; }

void hdtex_set_dump_suppressed(bool flag) { hdtex_dump_suppressed = flag; }

// Drops what is known about VRAM contents but keeps remembered_uploads, which hdtex_rescan_vram
// needs to rebuild the tracking afterwards. Compositions go too, together with their byte count,
// and a pending copy is forgotten.
void hdtex_reset_tracking() {
    HdTexSession *s = g_hdtex_session;
    if (!s)
        return;
    clear_gl_cache();
    s->compositions.clear();
    s->composition_bytes = 0;
    s->copy_pending = false;
    hdtex_tracker_reset(s->numeric_pack);
    hdtex_hashed_reset_tracking(s->hashed_pack);
}

void hdtex_track_upload(int x, int y, int w, int h) {
    HdTexSession *s = g_hdtex_session;
    if (!s || !g_hdtex_vram || w < 1 || w > 1024 || h < 1 || h > 512)
        return;
    std::vector<uint16_t> words;
    // An upload that covers the whole VRAM replaces everything tracked, so it counts as a reset.
    // The same happens when the words cannot be copied, since the old tracking would then describe
    // overwritten contents.
    if ((w == 1024 && h == 512) || !copy_rect(x, y, w, h, words)) {
        hdtex_reset_tracking();
        return;
    }
    x = hd_vram_wrap_x(x);
    y = hd_vram_wrap_y(y);
    uint32_t crc = 0;
    hdtex_tracker_record_upload(s->numeric_pack, x, y, w, h, words.data(), words.size(), &crc);
    hdtex_hashed_track_upload(s->hashed_pack, x, y, w, h, g_hdtex_vram, HDTEX_VRAM_WORDS);
    // Rectangles are remembered only if the numeric pack knows their checksum; others could not
    // yield a replacement in a later rescan.
    if (s->numeric_pack && hdtex_pack_has_crc(s->numeric_pack, crc)) {
        const HdRemembered r{uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h)};
        bool present = false;
        for (const HdRemembered &m : s->remembered_uploads)
            present = present || (m.x == r.x && m.y == r.y && m.w == r.w && m.h == r.h);
        // A rectangle seen before keeps its old place in the list, so repeating an upload does not
        // protect it from being dropped as the oldest.
        if (!present)
            s->remembered_uploads.push_back(r);
        auto pixels = [&] {
            uint64_t n = 0;
            for (const HdRemembered &m : s->remembered_uploads)
                n += uint64_t(m.w) * m.h;
            return n;
        };
        // Drops the oldest entries until both limits hold, but leaves at least one. Two uploads of
        // 1024 by 256 make exactly 524288 pixels and stay; a further one of 64 by 64 gives 528384,
        // so the first is erased and 266240 remain.
        while (s->remembered_uploads.size() > 1 &&
               (s->remembered_uploads.size() > kMaxRemembered || pixels() > kMaxRememberedPixels))
            s->remembered_uploads.erase(s->remembered_uploads.begin());
    }
}

void hdtex_note_vram_write(int x, int y, int w, int h) {
    HdTexSession *s = g_hdtex_session;
    if (!s || w <= 0 || h <= 0)
        return;
    // Larger than VRAM, so no single wrapped rectangle describes it. A write of exactly 1024 by
    // 512 still goes through the normal invalidation below.
    if (w > 1024 || h > 512) {
        hdtex_reset_tracking();
        return;
    }
    x = hd_vram_wrap_x(x);
    y = hd_vram_wrap_y(y);
    hdtex_tracker_invalidate(s->numeric_pack, x, y, w, h);
    hdtex_hashed_invalidate(s->hashed_pack, x, y, w, h);
}

void hdtex_note_vram_copy(int sx, int sy, int dx, int dy, int w, int h) {
    HdTexSession *s = g_hdtex_session;
    if (!s || !g_hdtex_vram)
        return;
    // The flag speaks for the latest copy alone; whether this one needs a flush is decided again
    // below.
    s->copy_pending = false;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        hdtex_reset_tracking();
        return;
    }
    dx = hd_vram_wrap_x(dx);
    dy = hd_vram_wrap_y(dy);
    // The numeric tracker does not follow copies: the destination simply loses its match. The
    // hashed pack may take the copy on, which leaves it pending until the flush; if it declines,
    // its destination is invalidated as well.
    hdtex_tracker_invalidate(s->numeric_pack, dx, dy, w, h);
    if (hdtex_hashed_note_copy(s->hashed_pack, hd_vram_wrap_x(sx), hd_vram_wrap_y(sy), dx, dy, w, h,
                               g_hdtex_vram, HDTEX_VRAM_WORDS))
        s->copy_pending = true;
    else
        hdtex_hashed_invalidate(s->hashed_pack, dx, dy, w, h);
}

void hdtex_flush_pending_copy() {
    HdTexSession *s = g_hdtex_session;
    if (!s || !s->copy_pending)
        return;
    s->copy_pending = false;
    // Hands over the VRAM words as they stand at this moment, so the copied words must have
    // reached g_hdtex_vram before the flush is called.
    hdtex_hashed_flush_copy(s->hashed_pack, g_hdtex_vram, HDTEX_VRAM_WORDS);
}

void hdtex_rescan_vram() {
    HdTexSession *s = g_hdtex_session;
    hdtex_reset_tracking();
    if (!s || !s->numeric_pack || !g_hdtex_vram)
        return;
    std::vector<uint16_t> words;
    // Each remembered place is hashed afresh, because its contents may have changed since the
    // upload. It is recorded again only if the pack knows the new checksum; places that fail stay
    // in the list for a later rescan.
    for (const HdRemembered &r : s->remembered_uploads) {
        if (!copy_rect(r.x, r.y, r.w, r.h, words))
            continue;
        const uint32_t crc = hdtex_vram_crc32(words.data(), words.size());
        if (hdtex_pack_has_crc(s->numeric_pack, crc))
            hdtex_tracker_record_upload(s->numeric_pack, r.x, r.y, r.w, r.h, words.data(), words.size(), nullptr);
    }
}

// The pack root as one spelling: "pack/", "pack//" and "pack/./" are
// "pack", so the folders made beside it and the same-root test of a reload
// do not depend on how the path was typed.
static std::string normal_root(const char *root_c) {
    std::string root = root_c ? root_c : "";
    if (root.empty())
        return root;
    root = fs::path(root).lexically_normal().string();
    // Normalising turns "pack//" into "pack/", and this removes the slash that is left. The size
    // test keeps the root directory "/" from becoming empty.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// Returns 1 on success and 0 with a message in error. Until the swap near the end the old session
// stays installed, so a pack that is refused leaves the previous one in use.
int hdtex_session_reload(const char *root_c, bool replace, bool dump, char *error, size_t error_size) {
    if (error && error_size)
        error[0] = 0;
    const std::string root = normal_root(root_c);
    // No root with both switches off is a request to unload, not an error.
    if (root.empty() && !replace && !dump) {
        hdtex_session_destroy();
        return 1;
    }
    if (root.empty()) {
        session_set_error(error, error_size, "Select an external texture-pack directory.");
        return 0;
    }
    HdTexSession *next = nullptr;
    try {
        next = new HdTexSession;
        next->root = root;
        next->replace = replace;
        next->dump = dump;
        char scan_error[512] = {};
        hdtex_scan_pack_root(root.c_str(), &next->numeric_pack, scan_error, sizeof scan_error);
        // A failed numeric scan is fatal only for a folder laid out as a numeric pack. Otherwise
        // the pack is taken as hashed, and the walk below decides whether it loads.
        if (!next->numeric_pack && hdtex_is_numeric_layout(root)) {
            session_set_error(error, error_size, scan_error);
            free_record(next);
            return 0;
        }
        // Nothing is made in the pack on loading: a pack without a
        // replacements folder loads empty, and the dumps folder is made by
        // the first dump, only when the player dumps.
        if (!next->numeric_pack) {
            // The pack's manifest is not needed to load it, but a fault in it
            // is told: the same pack would be refused by the pack check.
            fs::path base(root);
            if (base.filename() == "replacements")
                base = base.parent_path();
            std::string why;
            if (hdtex_read_pack_manifest(base.string(), nullptr, &why) < 0)
                std::fprintf(stderr, "quorvanix: texture pack: manifest ignored: %s\n", why.c_str());
        }
        char walk_error[1024] = {};
        if (!hdtex_walk_replacements(root.c_str(), &next->hashed_pack, walk_error, sizeof walk_error)) {
            session_set_error(error, error_size, walk_error);
            free_record(next);
            return 0;
        }
        if (replace) {
            const auto start = std::chrono::steady_clock::now();
            PreloadStats hs, ns;
            const int hr = hdtex_hashed_preload(next->hashed_pack, kPreloadBudget, 4, &hs);
            // Starts at 1 so that without a numeric pack the "(complete)" wording depends on the
            // hashed preload alone.
            int nr = 1;
            if (next->numeric_pack) {
                // If the hashed images took 500 MiB, 12 MiB are left here. The comparison keeps
                // the unsigned subtraction from wrapping once the budget is used up.
                const uint64_t left = hs.bytes >= kPreloadBudget ? 0 : kPreloadBudget - hs.bytes;
                nr = hdtex_preload_pack(next->numeric_pack, left, 4, &ns);
            }
            const long long ms = (long long)(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count() /
                                             1000000);
            if (hs.total + ns.total > 0 || hr < 0 || nr < 0)
                std::printf("quorvanix: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u "
                            "MiB preload cap, %d failed (%d worker errors); the rest decode on demand\n",
                            hs.loaded + ns.loaded, hs.total + ns.total, double(hs.bytes + ns.bytes) / 1048576.0, ms,
                            hr < 0 || nr < 0       ? " (preload error)"
                            : hr == 1 && nr == 1 ? " (complete)"
                                                 : " (partial)",
                            hs.over_cap + ns.over_cap, 512u, hs.failed + ns.failed,
                            hs.worker_errors + ns.worker_errors);
            // Each image left out, by name and reason (the first ones of a
            // badly broken pack; the count says how many more).
            size_t told = 0;
            for (const PreloadStats *p : {&hs, &ns})
                for (const std::string &f : p->failures)
                    if (told < kPreloadFailureLines) {
                        std::fprintf(stderr, "quorvanix: texture pack: image not used: %s\n", f.c_str());
                        told++;
                    }
            const int failed = hs.failed + ns.failed;
            if (failed > int(told))
                std::fprintf(stderr, "quorvanix: texture pack: %d more images not used\n", failed - int(told));
            next->preload_failed = failed;
        }
        HdTexSession *old = g_hdtex_session;
        if (old) {
            clear_gl_cache();
            char sync_error[512] = {};
            // The old hashed pack has to sync before it is replaced. If that fails, the reload is
            // given up and the old session keeps the message for hdtex_diag.
            if (hdtex_hashed_sync(old->hashed_pack, sync_error, sizeof sync_error) != 1) {
                old->last_error = sync_error;
                session_set_error(error, error_size, sync_error);
                free_record(next);
                return 0;
            }
            // Tracking describes what VRAM holds now, and the game will not upload it again
            // because of a reload. It is carried over only for the same normalised root and a
            // session that was replacing or dumping.
            if ((old->replace || old->dump) && old->root == next->root) {
                if (!hdtex_hashed_adopt_tracking(next->hashed_pack, old->hashed_pack)) {
                    session_set_error(error, error_size, "Could not preserve texture-upload tracking during reload.");
                    free_record(next);
                    return 0;
                }
                if (old->numeric_pack && next->numeric_pack) {
                    uint8_t *blob = nullptr;
                    size_t size = 0;
                    if (!hdtex_tracker_save(old->numeric_pack, &blob, &size)) {
                        session_set_error(error, error_size,
                                  "Could not save the numeric-name pack's texture-upload tracking during reload.");
                        free_record(next);
                        return 0;
                    }
                    // The numeric tracker moves as a saved blob, the same form the save-state
                    // record carries. The blob comes from the C allocator, so it is freed here
                    // whether or not the restore worked.
                    const int ok = hdtex_tracker_restore(next->numeric_pack, blob, size);
                    std::free(blob);
                    if (!ok) {
                        session_set_error(error, error_size,
                                  "Could not restore the numeric-name pack's texture-upload tracking during reload.");
                        free_record(next);
                        return 0;
                    }
                    next->remembered_uploads = old->remembered_uploads;
                }
            }
        }
        // The order matters: cached textures go first, then the global pointer moves to the new
        // session, and only then is the old one freed, so the pointer does not refer to a deleted
        // session.
        set_mode(next->replace || next->dump);
        clear_gl_cache();
        g_hdtex_session = next;
        free_record(old);
        hdtex_generation++;
        HashedPackStats hst;
        hdtex_hashed_stats(next->hashed_pack, &hst);
        NumericPackStats nst;
        hdtex_pack_stats(next->numeric_pack, &nst);
        // Images that failed to decode are not replacements: they are counted
        // with the files the pack ignores.
        const size_t listed = size_t(next->numeric_pack ? nst.replacements : hst.replacements);
        // Failed images move from one count to the other: 10 listed, 3 failed and 2 ignored print
        // as 7 replacements and 5 ignored.
        const size_t failed = size_t(next->preload_failed > 0 ? next->preload_failed : 0);
        std::printf("quorvanix: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored (%zu failed to decode)\n",
                    next->root.c_str(), listed > failed ? listed - failed : 0,
                    size_t(next->numeric_pack ? nst.ambiguous : hst.ambiguous), size_t(hst.ignored) + failed, failed);
        if (hst.message && *hst.message)
            std::fprintf(stderr, "quorvanix: texture pack: %s\n", hst.message);
        return 1;
    } catch (const std::exception &e) {
        session_set_error(error, error_size, e.what());
        // An exception after the swap finds next already installed; freeing it then would leave
        // the global pointer dangling.
        if (g_hdtex_session != next)
            free_record(next);
        return 0;
    }
}

int hdtex_session_reload_current(char *error, size_t error_size) {
    if (!g_hdtex_session) {
        session_set_error(error, error_size, "No texture-pack session is active.");
        return 0;
    }
    const std::string root = g_hdtex_session->root;
    return hdtex_session_reload(root.c_str(), g_hdtex_session->replace, g_hdtex_session->dump, error, error_size);
}

void hdtex_set_dump(bool on) {
    HdTexSession *s = g_hdtex_session;
    if (!s || s->dump == on)
        return;
    drain("hd_set_dump");
    // Switching off waits for the hashed pack to sync. On failure dump stays true with dump_failed
    // set, so the early return above does not block another attempt to switch off.
    if (!on) {
        char e[512] = {};
        if (hdtex_hashed_sync(s->hashed_pack, e, sizeof e) != 1) {
            s->last_error = e;
            s->dump_failed = true;
            return;
        }
    } else if (!s->replace) {
        // Both switches were off, so hdtex_active() was false and VRAM changes may have gone
        // unreported. Older tracking cannot be relied on.
        hdtex_reset_tracking();
    }
    set_mode(s->replace || on);
    s->dump = on;
    s->dump_failed = false;
}

// The global pointer is cleared before the record is freed, and the generation moves on even when
// there was no session.
void hdtex_session_destroy() {
    set_mode(0);
    clear_gl_cache();
    HdTexSession *old = g_hdtex_session;
    g_hdtex_session = nullptr;
    free_record(old);
    hdtex_generation++;
}

// Fills d with zeros and empty strings when there is no session. Otherwise root and diagnostic
// point into the session and last until a reload or destroy frees it.
void hdtex_diag(HdTexDiag *d) {
    if (!d)
        return;
    std::memset(d, 0, sizeof *d);
    static const char empty[] = "";
    d->root = empty;
    d->diagnostic = empty;
    HdTexSession *s = g_hdtex_session;
    if (!s)
        return;
    // Lets the render thread finish its queued work before the counters are read.
    drain("hd_diag");
    d->draw_queries = s->draw_queries;
    d->matched_draws = s->matched_draws;
    d->ready_draws = s->ready_draws;
    d->applied_draws = s->applied_draws;
    d->composition_hits = s->composition_hits;
    d->composition_builds = s->composition_builds;
    d->composition_pixels = s->composition_pixels;
    d->gl_uploads = s->gl_uploads;
    d->gl_evictions = s->gl_evictions;
    d->root = s->root.c_str();
    d->active = (s->replace || s->dump) ? 1 : 0;
    d->replacements = s->replace ? 1 : 0;
    // Reads 0 after a failed sync even though the session's own dump switch is still on.
    d->dump = (s->dump && !s->dump_failed) ? 1 : 0;
    d->format = s->numeric_pack ? 1 : 2;
    HashedPackStats hst;
    hdtex_hashed_stats(s->hashed_pack, &hst);
    d->decoded_images = hst.images_decoded;
    d->decode_evictions = hst.images_evicted;
    d->decoded_bytes = hst.cache_bytes;
    d->dumped_textures = hst.dumps_queued;
    d->pending_dump_sources = hst.pending_sources;
    NumericPackStats nst;
    hdtex_pack_stats(s->numeric_pack, &nst);
    d->replacement_count = s->numeric_pack ? nst.replacements : hst.replacements;
    std::string text = hst.message ? hst.message : "";
    if (!s->last_error.empty())
        text += (text.empty() ? "" : "; ") + s->last_error;
    // A text is added only when it differs from the last one, so polling with an unchanged state
    // does not grow the history. The sequence A, A, B, A stores three entries.
    if (s->diag_history.empty() || s->diag_history.back() != text)
        s->diag_history.push_back(text);
    d->diagnostic = s->diag_history.back().c_str();
}

// The buffer is emptied first, so a caller that gets 0 for want of a session still has a
// terminated string.
int hdtex_uploads_at(int x, int y, char *text, size_t size) {
    if (text && size)
        text[0] = 0;
    if (!g_hdtex_session)
        return 0;
    return hdtex_uploads_json(g_hdtex_session->numeric_pack, x, y, text, size);
}
