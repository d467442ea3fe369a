/*
 * Opens a replacement directory as a pack, and moves tracking state between packs, drains their
 * dump work and reports their figures. The walk collects candidate files, sorts them, indexes them
 * by parsed name and then reads config.yaml. Adoption clones the sources of an old pack into the
 * next one, after a sync has flushed what the next pack already held. That sync is also what
 * destruction uses before the pack is freed. Fields shared with the worker thread are read under
 * the pack's mutex.
 */
#include "replace/hashed_walk.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "base/file_read.h"
#include "base/log.h"
#include "replace/hashed_dump.h"

namespace fs = std::filesystem;

namespace {

// Counts every directory entry seen, folders and unrelated files included, so a huge tree is
// refused even if it holds few replacements.
constexpr uint64_t kMaxVisited = 0x100000;
// The failure message in the walk spells this number out, so the two must change together.
constexpr size_t kMaxFiles = 262144;

void walk_set_error(char *error, size_t size, const std::string &text) {
    if (error && size)
        std::snprintf(error, size, "%s", text.c_str());
}

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through untouched.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool starts_with(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

// The walk's failures carry their message out of the nested loops.
struct WalkFailure {
    std::string text;
};

} // namespace

// On success the caller owns the pack in *out. On failure *out is null if out was given, the error
// text is filled in, and the partly built pack is freed.
bool hdtex_walk_replacements(const char *root, HashedPack **out, char *error, size_t error_size) {
    if (out)
        *out = nullptr;
    if (!out || !root || !*root) {
        walk_set_error(error, error_size, "texture pack root is unset");
        return false;
    }
    // Declared outside the try block so that the cleanup after the handlers can reach it.
    HashedPack *pack = nullptr;
    try {
        pack = hdtex_pack_new();
        fs::path rp;
        {
            std::error_code ec;
            rp = fs::absolute(path_from_utf8(root), ec).lexically_normal();
            if (ec)
                throw WalkFailure{"texture pack root is not a directory"};
        }
        {
            std::error_code ec;
            const fs::file_status st = fs::status(rp, ec);
            // Only something that exists and is not a directory is refused. A missing root is
            // accepted and gives a pack without entries.
            if (!ec && fs::exists(st) && !fs::is_directory(st))
                throw WalkFailure{"texture pack root is not a directory"};
        }
        fs::path base = rp;
        // A trailing slash leaves an empty filename after normalization, and taking the parent
        // removes it: "/packs/a/" becomes "/packs/a".
        if (!base.has_filename() && base.has_parent_path())
            base = base.parent_path();
        fs::path replacements;
        // The root may name the pack or its replacements folder, in any ASCII case. For
        // "/packs/a/replacements" the base becomes "/packs/a", so dumps and config.yaml are looked
        // for beside the folder, not in it.
        if (lower(base.filename().string()) == "replacements") {
            replacements = base;
            base = base.parent_path();
        } else {
            replacements = base / "replacements";
        }
        pack->root = base.string();
        pack->replacements_dir = replacements;
        pack->dumps_dir = base / "dumps";
        std::vector<fs::path> files;
        std::error_code sec;
        const fs::file_status rst = fs::status(replacements, sec);
        if (!sec && fs::is_directory(rst)) {
            std::error_code ec;
            fs::recursive_directory_iterator it(replacements, fs::directory_options::skip_permission_denied, ec);
            uint64_t visited = 0;
            LogRepeats left_out("quorvanix: texture pack: ");
            // The iterator reports errors through ec instead of throwing. An error ends the loop
            // and is turned into a failure after it, so a partial scan is never taken for a
            // complete one.
            for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
                if (++visited > kMaxVisited)
                    throw WalkFailure{"texture replacement directory scan limit exceeded"};
                const fs::path p = it->path();
                // Depth counts from 0 at the top folder. An entry at depth 16 is still examined
                // itself, but a folder there is not entered.
                if (it.depth() >= 16) {
                    hdtex_pack_warn(pack, "replacement nesting exceeds 16 levels");
                    std::error_code dec;
                    if (it->is_directory(dec))
                        it.disable_recursion_pending();
                }
                std::error_code fec;
                const std::string name = p.filename().string();
                const bool replacement_name = starts_with(name, "texupload-") || starts_with(name, "texpage-") ||
                                              starts_with(name, "vram-write-");
                // The status follows symbolic links, so a link to a regular file is accepted.
                if (!fs::is_regular_file(fs::status(p, fec))) {
                    // A pipe would block the decoder and a folder cannot be
                    // decoded: named, so the pack's author sees why it is
                    // left out.
                    if (replacement_name && hdtex_is_image_extension(p)) {
                        left_out.note("%s ignored: %s", p.c_str(), host_file_kind_text(p).c_str());
                        hdtex_pack_warn(pack, "replacement image is not a regular file");
                    }
                    continue;
                }
                if (!replacement_name)
                    continue;
                if (!hdtex_is_image_extension(p)) {
                    hdtex_pack_warn(pack, "unsupported replacement image format");
                    continue;
                }
                if (files.size() >= kMaxFiles)
                    throw WalkFailure{"texture replacement file limit (262144) exceeded"};
                files.push_back(p);
            }
            left_out.finish("replacement images");
            if (ec)
                throw WalkFailure{"cannot scan replacement directory: " + ec.message()};
        } else if (sec && sec != std::errc::no_such_file_or_directory) {
            // A missing replacements folder is no error, since a pack may be opened before it has
            // one; other failures to inspect it are.
            throw WalkFailure{"cannot inspect replacement directory: " + sec.message()};
        }
        // Directory order is unspecified, so sorting keeps the entry numbers the same from one run
        // to the next for the same files.
        std::sort(files.begin(), files.end());
        for (const fs::path &f : files) {
            HdTexKey key;
            if (!hdtex_parse_file_key(f.filename().string().c_str(), &key)) {
                hdtex_pack_warn(pack, "invalid or unsupported replacement filename");
                continue;
            }
            hdtex_index_add(pack, key, f.string());
        }
        hdtex_read_config_yaml(pack, base / "config.yaml");
        *out = pack;
        return true;
    } catch (const WalkFailure &f) {
        walk_set_error(error, error_size, f.text);
    } catch (const std::exception &e) {
        walk_set_error(error, error_size, e.what());
    } catch (...) {
        walk_set_error(error, error_size, "texture pack allocation failed");
    }
    hdtex_hashed_pack_free(pack);
    return false;
}

// Carries the tracked state of one pack over to another, for example after a reload. The old
// pack's records and sources are left as they were, and adopting from the pack itself succeeds
// without any work.
bool hdtex_hashed_adopt_tracking(HashedPack *next, HashedPack *old) {
    if (!next || !old)
        return false;
    if (next == old)
        return true;
    std::vector<HashedUploadRecord> uploads = old->upload_records;
    std::vector<HashedPageRecord> pages = old->page_records;
    std::unordered_map<const HashedSource *, std::shared_ptr<HashedSource>> clones;
    std::vector<std::shared_ptr<HashedSource>> order;
    uint64_t bytes = 0, records = 0;
    auto clone = [&](std::shared_ptr<HashedSource> &s) {
        // Several records may share one source, as after a split. The map gives them one shared
        // clone and counts its memory once: a 64 by 64 source adds 8192 bytes, however many
        // records use it.
        auto found = clones.find(s.get());
        if (found == clones.end()) {
            auto c = std::make_shared<HashedSource>(*s);
            c->owner = next;
            // With another root, palettes that were already dumped there have to be written again
            // for this pack, so the clone is marked as pending.
            if (!c->palette_records.empty() && next->root != old->root)
                c->dump_pending = true;
            bytes += uint64_t(c->w) * c->h * 2;
            records += c->palette_records.size();
            found = clones.emplace(s.get(), c).first;
            order.push_back(c);
        }
        s = found->second;
    };
    for (HashedUploadRecord &r : uploads)
        clone(r.source);
    for (HashedPageRecord &r : pages)
        clone(r.source);
    // Both checks come before the next pack's tracking is replaced, so a false result keeps it.
    // The sync also flushes its own snapshots before they are overwritten below.
    if (next->max_hash_cache_bytes < bytes || hdtex_hashed_sync(next, nullptr, 0) != 1)
        return false;
    next->upload_records = std::move(uploads);
    next->page_records = std::move(pages);
    next->snapshots.assign(order.begin(), order.end());
    next->snapshot_bytes = bytes;
    next->palette_records = records;
    if (next->root == old->root)
        next->dump_history = old->dump_history;
    next->copy_carry.clear();
    next->pending_copy = false;
    next->rect_hash_cache.clear();
    next->candidate_cache.clear();
    next->generation++;
    return true;
}

// Flushes every source and waits until the queued dumps are written. Returns 1 on success and -1
// on an error, where a worker error takes precedence over a flush error.
int hdtex_hashed_sync(HashedPack *pack, char *error, size_t error_size) {
    if (!pack) {
        walk_set_error(error, error_size, "texture pack is not open");
        return -1;
    }
    // The flushes come before the wait, so the wait also covers the dumps they queue. A failure is
    // remembered while the remaining sources are still tried.
    bool flushed = true;
    const auto snaps = pack->snapshots;
    for (const auto &s : snaps)
        if (!hdtex_source_flush(pack, *s, false))
            flushed = false;
    std::unique_lock<std::mutex> lock(pack->mutex);
    // An empty queue is not enough, because a job taken from it may still be in progress. If the
    // worker was never started nothing would empty the queue, so the wait ends at once.
    pack->cond.wait(lock, [&] { return (pack->dump_queue.empty() && !pack->writing) || !pack->worker_started; });
    if (!pack->worker_error.empty()) {
        walk_set_error(error, error_size, pack->worker_error);
        return -1;
    }
    if (!flushed) {
        walk_set_error(error, error_size, pack->last_error);
        return -1;
    }
    return 1;
}

void hdtex_hashed_destroy(HashedPack *pack) {
    if (!pack)
        return;
    // The result is ignored: the pack is freed even if its last dumps could not be written.
    hdtex_hashed_sync(pack, nullptr, 0);
    hdtex_hashed_pack_free(pack);
}

// Fills *st with current figures. Its root and message point into the pack, so they last no longer
// than the pack, and the next call rewrites the message.
void hdtex_hashed_stats(HashedPack *pack, HashedPackStats *st) {
    if (!st)
        return;
    *st = HashedPackStats{};
    if (!pack)
        return;
    std::string worker_error;
    {
        std::lock_guard<std::mutex> lock(pack->mutex);
        worker_error = pack->worker_error;
        st->images_decoded = pack->images_decoded;
        st->images_evicted = pack->images_evicted;
        st->cache_bytes = pack->cache_bytes;
    }
    // Built afresh from the warnings on each call, so the error texts do not pile up.
    pack->message = pack->warnings;
    if (!pack->last_error.empty())
        pack->message += "; " + pack->last_error;
    if (!worker_error.empty())
        pack->message += "; " + worker_error;
    st->root = pack->root.c_str();
    st->message = pack->message.c_str();
    st->replacements = pack->entries.size();
    st->ambiguous = pack->ambiguous_count;
    st->ignored = pack->warning_count;
    st->dumps_queued = pack->dumps_queued;
    st->snapshot_bytes = pack->snapshot_bytes;
    // Counts only sources that this pack owns and that have palette records waiting to be dumped.
    for (const auto &s : pack->snapshots)
        if (s->owner == pack && s->dump_pending && !s->palette_records.empty()) {
            st->pending_sources++;
            st->pending_records += s->palette_records.size();
        }
}
