/*
 * Turns snapshots of VRAM rectangles into PNG files named by texture key. A source starts as a
 * copy of the words; draws then add the regions and palettes they used, and a flush decodes each
 * recorded region to RGBA and queues it under its file name. The worker step writes a job to a
 * temporary file and moves it to the final name. To stay within the pack's budgets, old sources
 * are flushed first and dropped only if that succeeded. The dump history remembers queued names,
 * so flushing the same source again does not queue them twice.
 */
#include "replace/hashed_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "base/png.h"
#include "replace/hdtex_draw_key.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSnapshots = 8192;
constexpr size_t kMaxRecords = 8192;
constexpr uint64_t kMaxPaletteRecords = 8192;
// Both queue limits apply at once: eight images of 1024 x 1024 texels take 4194304 bytes each and
// reach the job limit and the byte limit together.
constexpr size_t kMaxQueuedJobs = 8;
constexpr uint64_t kMaxQueuedBytes = 33554432;
constexpr size_t kMaxHistory = 8192;

// Names of temporary dump files are unique within the process; the count
// starts at the steady clock's nanoseconds when the program loads, so two
// runs writing into one pack folder do not pick the same names either.
std::atomic<uint64_t> temp_counter{uint64_t(
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count())};
// The PNG encoding of every pack runs under this one lock (held only around
// the encoder; nothing else is called with it held).
std::mutex png_mutex;

// Scales 0..31 to 0..255 with rounding: 1 gives 270 / 31 = 8, 16 gives 4095 / 31 = 132 and 31
// gives 255.
uint8_t expand5(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

// Removes a snapshot and every record that refers to it.
void drop_snapshot(HashedPack *pack, const std::shared_ptr<HashedSource> &src) {
    auto &ur = pack->upload_records;
    ur.erase(std::remove_if(ur.begin(), ur.end(), [&](const HashedUploadRecord &r) { return r.source == src; }),
             ur.end());
    auto &pr = pack->page_records;
    pr.erase(std::remove_if(pr.begin(), pr.end(), [&](const HashedPageRecord &r) { return r.source == src; }),
             pr.end());
    // Must be the same product that hdtex_source_create added. The palette record count is not
    // adjusted here, so the source has to be flushed with keep false beforehand, which takes its
    // records off that count.
    pack->snapshot_bytes -= uint64_t(src->w) * src->h * 2;
    pack->snapshots.erase(std::find(pack->snapshots.begin(), pack->snapshots.end(), src));
    // Cached candidate lists may have been built from the upload records just removed.
    pack->candidate_cache.clear();
}

// Moves src to dst only when dst does not exist.
int move_no_replace(const char *src, const char *dst) {
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, src, AT_FDCWD, dst, 1 /* RENAME_NOREPLACE */) == 0)
        return 0;
    // Other errors, EEXIST among them, go back with errno untouched, because hdtex_dump_write_job
    // reads it to tell a lost race from a failure.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    // File systems without the flag: a hard link never replaces either.
    if (link(src, dst) != 0)
        return -1;
    // The link gave the file its second name; removing the first completes the move.
    unlink(src);
    return 0;
}

} // namespace

// Copies a rectangle given in VRAM words, which must lie inside the 1024-word rows since nothing
// is clipped here. Room is made by evicting the oldest snapshots. Returns null when the rectangle
// alone exceeds the budget or an eviction cannot queue its dumps. Adding an upload or page record
// for the new source is left to the caller.
std::shared_ptr<HashedSource> hdtex_source_create(HashedPack *pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                                  const uint16_t *vram, uint8_t kind) {
    const uint64_t bytes = uint64_t(w) * h * 2;
    // Without this check the loop below would evict every snapshot and still find no room.
    if (bytes > pack->max_hash_cache_bytes) {
        pack->last_error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    while (bytes + pack->snapshot_bytes > pack->max_hash_cache_bytes || pack->upload_records.size() >= kMaxRecords ||
           pack->snapshots.size() >= kMaxSnapshots) {
        if (pack->snapshots.empty())
            return nullptr;
        // This copy of the pointer keeps the source alive while drop_snapshot removes the pack's
        // references to it.
        const std::shared_ptr<HashedSource> oldest = pack->snapshots.front();
        // Palettes not yet dumped must be queued before the pixels go. On failure the snapshot
        // stays in the pack, so nothing is lost and a later call can try again.
        if (!hdtex_source_flush(pack, *oldest, false))
            return nullptr;
        drop_snapshot(pack, oldest);
    }
    auto src = std::make_shared<HashedSource>();
    src->x = x;
    src->y = y;
    src->w = w;
    src->h = h;
    src->kind = kind;
    src->owner = pack;
    src->pixels.resize(size_t(w) * h);
    for (uint32_t r = 0; r < h; r++)
        std::memcpy(&src->pixels[size_t(r) * w], vram + size_t(y + r) * 1024 + x, size_t(w) * 2);
    src->hash = hdtex_hash_words(src->pixels.data(), src->pixels.size());
    pack->snapshot_bytes += bytes;
    pack->snapshots.push_back(src);
    return src;
}

// Records that a draw used this source with a certain palette. Draws with the same format, palette
// contents and CLUT position share one record whose region grows. Returns true only when a record
// was added or changed, so false covers both "nothing new" and a failure. The drawn rectangle is
// in VRAM words and must lie inside the source, as the subtraction below is unsigned.
bool hdtex_source_add_palette_record(HashedPack *pack, HashedSource &src, const uint32_t drawn[4],
                                     const HdTexDrawKey &key, bool semi) {
    src.used = true;
    PaletteRecord rec;
    rec.x = drawn[0] - src.x;
    rec.y = drawn[1] - src.y;
    rec.w = drawn[2];
    rec.h = drawn[3];
    rec.format = key.mode;
    rec.clut_x = key.clut_x;
    rec.clut_y = key.clut_y;
    rec.page_x = key.page_x;
    rec.page_y = key.page_y;
    rec.semi = semi ? 1 : 0;
    if (key.mode < 2) {
        if (key.clut_x > 1023 || key.clut_x % 16 || key.clut_y > 511)
            return false;
        // A palette stops at the end of its VRAM row: 256 colours from clut_x 1008 leave 1024 -
        // 1008 = 16 words. The remaining array entries stay zero, which the memcmp below relies
        // on.
        rec.palette_count = uint16_t(std::min(1024 - int(key.clut_x), key.mode == 0 ? 16 : 256));
        std::memcpy(rec.palette, key.vram + size_t(key.clut_y) * 1024 + key.clut_x, size_t(rec.palette_count) * 2);
        rec.palette_hash = hdtex_hash_words(rec.palette, rec.palette_count);
    }
    // Direct colour records have a zero palette and hash, and their CLUT position is not compared,
    // so a source holds a single one for all such draws.
    for (PaletteRecord &old : src.palette_records) {
        if (old.format != rec.format || old.palette_hash != rec.palette_hash ||
            std::memcmp(old.palette, rec.palette, sizeof rec.palette) != 0 ||
            (rec.format < 2 && (old.clut_x != rec.clut_x || old.clut_y != rec.clut_y)))
            continue;
        uint32_t nx = rec.x, ny = rec.y, nw = rec.w, nh = rec.h;
        if (old.w && old.h) {
            // The merged region is the bounding box, gaps included: x 0 width 16 joined with x 32
            // width 16 gives x 0 width 48.
            const uint32_t x0 = std::min(old.x, rec.x), y0 = std::min(old.y, rec.y);
            const uint32_t x1 = std::max(old.x + old.w, rec.x + rec.w), y1 = std::max(old.y + old.h, rec.y + rec.h);
            nx = x0;
            ny = y0;
            nw = x1 - x0;
            nh = y1 - y0;
        }
        // ST only ever turns on, so an opaque draw after a semi-transparent one changes nothing.
        const bool changed =
            nx != old.x || ny != old.y || nw != old.w || nh != old.h || (!old.semi && rec.semi);
        old.semi = uint8_t(old.semi | rec.semi);
        old.x = nx;
        old.y = ny;
        old.w = nw;
        old.h = nh;
        if (changed)
            src.dump_pending = true;
        return changed;
    }
    if (pack->palette_records >= kMaxPaletteRecords) {
        // Flushing with keep false empties the records of older snapshots one by one until there
        // is room. The loop may reach src itself, which is fine because the search through its
        // records is over and rec is a separate copy.
        for (size_t i = 0; i < pack->snapshots.size() && pack->palette_records >= kMaxPaletteRecords; i++) {
            HashedSource &s = *pack->snapshots[i];
            if (s.owner == pack && !s.palette_records.empty() && !hdtex_source_flush(pack, s, false))
                return false;
        }
        if (pack->palette_records >= kMaxPaletteRecords) {
            pack->last_error = "palette record budget exhausted";
            return false;
        }
    }
    src.palette_records.push_back(rec);
    pack->palette_records++;
    src.dump_pending = true;
    return true;
}

// Queues one image for each palette record that passes the pack's filters. Returns true when every
// record was queued, was already in the history or was filtered out; a source of another pack also
// gives true, untouched. With keep false a successful flush then empties the records.
bool hdtex_source_flush(HashedPack *pack, HashedSource &src, bool keep) {
    if (src.owner != pack)
        return true;
    bool all = true;
    for (const PaletteRecord &rec : src.palette_records) {
        // Texels per VRAM word: source positions are in words, while the key and the image are in
        // texels.
        const uint32_t tpw = uint32_t(hdtex_tpw(rec.format));
        uint32_t rx = rec.x, ry = rec.y, rw = rec.w, rh = rec.h;
        if (src.kind == 1 && pack->dump_full_texture_pages) {
            rx = ry = 0;
            rw = src.w;
            rh = src.h;
        }
        // A record filtered out here counts as handled and is cleared with the rest when keep is
        // false.
        if ((rec.format == 2 && !pack->dump_c16_textures) || tpw * rw < pack->dump_texture_width_threshold ||
            rh < pack->dump_texture_height_threshold)
            continue;
        HdTexKey k;
        k.kind = src.kind;
        k.format = rec.format;
        k.semi = pack->dump_texture_force_alpha_channel ? 0 : rec.semi;
        k.src_w = uint16_t(src.w);
        k.src_h = uint16_t(src.h);
        k.x = uint16_t(tpw * rx);
        k.y = uint16_t(ry);
        k.w = uint16_t(tpw * rw);
        k.h = uint16_t(rh);
        // A page entry is found by hashing just its region in VRAM, an upload entry by the hash of
        // the whole upload, so the two kinds need different hashes here to be matched later.
        if (src.kind == 1) {
            std::vector<uint16_t> words;
            words.reserve(size_t(rw) * rh);
            for (uint32_t r = 0; r < rh; r++)
                words.insert(words.end(), src.pixels.begin() + (ry + r) * src.w + rx,
                             src.pixels.begin() + (ry + r) * src.w + rx + rw);
            k.hash = hdtex_hash_words(words.data(), words.size());
        } else {
            k.hash = src.hash;
        }
        k.palette_hash = rec.palette_hash;
        const int bits = rec.format == 0 ? 4 : 8;
        const uint32_t mask = rec.format == 0 ? 15 : 255;
        if (rec.format < 2) {
            if (pack->reduce_palette_range) {
                uint32_t lo = 255, hi = 0;
                for (uint32_t r = 0; r < rh; r++)
                    for (uint32_t c = 0; c < rw * tpw; c++) {
                        // Texels are packed from the low bits up: at four texels a word, 0x4321
                        // holds the indices 1, 2, 3 and 4 from left to right.
                        const uint16_t word = src.pixels[(ry + r) * src.w + rx + c / tpw];
                        const uint32_t idx = (word >> (bits * (c % tpw))) & mask;
                        lo = std::min(lo, idx);
                        hi = std::max(hi, idx);
                    }
                // Indices beyond a palette cut off at the row end are limited to its last stored
                // colour.
                const uint32_t top = rec.palette_count ? rec.palette_count - 1u : 0u;
                lo = std::min(lo, top);
                hi = std::min(hi, top);
                k.pal_min = uint8_t(lo);
                k.pal_max = uint8_t(hi);
                // The count comes from the index range, but hashing starts at palette entry 0.
                // Indices 3 to 9 give pal_min 3, pal_max 9 and a hash of the first 7 words.
                // Search::add hashes the same words, so both must change together.
                k.palette_hash = hdtex_hash_words(rec.palette, hi - lo + 1);
            } else {
                k.pal_min = 0;
                k.pal_max = uint8_t(mask);
            }
        }
        char name[192];
        if (!hdtex_format_file_key(k, name, sizeof name))
            continue;
        // Checked before decoding to spare the work; after a partly failed flush this also skips
        // the images that were queued the first time.
        if (pack->dump_history->names.count(name))
            continue;
        auto img = std::make_shared<HashedImage>();
        img->width = k.w;
        img->height = k.h;
        img->rgba.resize(size_t(k.w) * k.h * 4);
        for (uint32_t i = 0; i < k.h; i++)
            for (uint32_t j = 0; j < k.w; j++) {
                uint16_t word = src.pixels[(ry + i) * src.w + rx + j / tpw];
                if (rec.format < 2)
                    word = rec.palette[(word >> (bits * (j % tpw))) & mask];
                uint8_t *p = &img->rgba[(size_t(i) * k.w + j) * 4];
                p[0] = expand5(word & 31);
                p[1] = expand5((word >> 5) & 31);
                p[2] = expand5((word >> 10) & 31);
                // A word of 0 is transparent, while 0x8000, black with the top bit set, is not: it
                // gets 143 in an ST record and 255 otherwise.
                p[3] = pack->dump_texture_force_alpha_channel ? 255
                       : word == 0                            ? 0
                       : (k.semi && (word & 0x8000))          ? 143
                                                              : 255;
            }
        if (!hdtex_dump_enqueue(pack, name, std::move(img)))
            all = false;
    }
    // Records are kept whole on failure so that the next flush can retry them.
    if (!all)
        return false;
    src.dump_pending = false;
    if (!keep) {
        pack->palette_records -= src.palette_records.size();
        src.palette_records.clear();
    }
    return true;
}

// Flushes and removes the snapshots that no upload or page record refers to any more. One that
// cannot be flushed stays in the list, and an error text already set is not overwritten.
void hdtex_finalize_unplaced_sources(HashedPack *pack) {
    std::unordered_set<const HashedSource *> placed;
    for (const HashedUploadRecord &r : pack->upload_records)
        placed.insert(r.source.get());
    for (const HashedPageRecord &r : pack->page_records)
        placed.insert(r.source.get());
    for (size_t i = 0; i < pack->snapshots.size();) {
        const std::shared_ptr<HashedSource> s = pack->snapshots[i];
        if (placed.count(s.get())) {
            i++;
            continue;
        }
        if (hdtex_source_flush(pack, *s, false)) {
            pack->snapshot_bytes -= uint64_t(s->w) * s->h * 2;
            // The next snapshot moves into this position, so i must not advance.
            pack->snapshots.erase(pack->snapshots.begin() + long(i));
        } else {
            if (pack->last_error.empty())
                pack->last_error = "texture dump could not be finalized";
            i++;
        }
    }
}

// Hands an image to the worker and blocks while the queue is full, so the caller must not hold the
// pack's mutex. Returns true for a name still in the history without queueing it, and false once
// the worker has reported an error.
bool hdtex_dump_enqueue(HashedPack *pack, const std::string &name, std::shared_ptr<HashedImage> image) {
    DumpHistory &h = *pack->dump_history;
    if (h.names.count(name))
        return true;
    const uint64_t bytes = image->rgba.size();
    std::unique_lock<std::mutex> lock(pack->mutex);
    hdtex_start_worker(pack);
    pack->cond.wait(lock, [&] {
        // A worker error has to end the wait too, since the queue might never drain after it.
        return !pack->worker_error.empty() ||
               (pack->dump_queue.size() < kMaxQueuedJobs && pack->queued_dump_bytes + bytes <= kMaxQueuedBytes);
    });
    if (!pack->worker_error.empty()) {
        pack->last_error = pack->worker_error;
        return false;
    }
    // The oldest name is forgotten first. If that texture turns up again it is encoded and queued
    // once more, and hdtex_dump_write_job then finds the file in place.
    if (h.order.size() >= kMaxHistory) {
        h.names.erase(h.order.front());
        h.order.pop_front();
    }
    h.names.insert(name);
    h.order.push_back(name);
    pack->queued_dump_bytes += bytes;
    pack->dump_queue.push_back({pack->dumps_dir / (name + ".png"), std::move(image)});
    pack->dumps_queued++;
    // Producers wait on this condition as well, so waking a single thread could wake one that
    // cannot use the job.
    pack->cond.notify_all();
    return true;
}

std::string hdtex_dump_write_job(const HashedDumpJob &job) {
    const std::string dest = job.destination.string();
    // The temporary file sits beside its destination because neither a rename nor a hard link can
    // cross file systems.
    const std::string temp = dest + ".partial-" + std::to_string(temp_counter.fetch_add(1) + 1);
    std::error_code ec;
    fs::create_directories(job.destination.parent_path(), ec);
    if (ec)
        return "cannot create texture dump directory: " + ec.message();
    struct stat st;
    // lstat does not follow links, so even a dangling symbolic link counts as an existing file.
    if (lstat(dest.c_str(), &st) == 0)
        return {};
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot create temporary texture dump PNG";
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        // The stream takes over the descriptor only on success, so here it must be closed by hand.
        close(fd);
        unlink(temp.c_str());
        return "cannot create temporary texture dump PNG";
    }
    bool ok;
    {
        std::lock_guard<std::mutex> lock(png_mutex);
        ok = host_png_write(f, job.image->rgba.data(), job.image->width, job.image->height, 4);
    }
    // Buffered data may fail to reach the disk only at this point. fclose stands first so that it
    // runs even after a failed encode.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        unlink(temp.c_str());
        return "cannot write texture dump PNG";
    }
    if (move_no_replace(temp.c_str(), dest.c_str()) != 0) {
        // Saved before unlink, which may overwrite errno.
        const int e = errno;
        unlink(temp.c_str());
        // Another writer published it first: done.
        return e == EEXIST ? std::string() : std::string("cannot publish texture dump PNG");
    }
    unlink(temp.c_str());
    return {};
}
