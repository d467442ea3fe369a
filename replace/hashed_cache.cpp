// The hashed pack's worker thread (dump jobs first, then decode requests),
// its bounded image cache, the renderer's requests for images, and the
// parallel preload at load time.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "platform/thread_priority.h"
#include "base/file_read.h"
#include "replace/hashed_dump.h"
#include "replace/hashed_match.h"
#include "replace/parallel_for.h"
#include "replace/hdtex_image.h"

namespace {

// Decoded replacement images live in slots of image_cache, keyed by entry number (index plus one).
// hdtex_hashed_request_image makes a slot and queues it, the worker thread decodes the file with
// the mutex released, and hdtex_hashed_get_image hands out the pixels. A slot's state is 0 while
// queued, 1 while decoding, 2 when ready and 3 after a failure. hdtex_hashed_preload fills pinned
// slots itself, within its own budget. Pinned images are left out of cache_bytes, so cache_limit
// and eviction concern unpinned images alone. pack->mutex guards the slots, queues and counters.
constexpr uint64_t kMaxHashedCacheFile = 67108864;
constexpr size_t kMaxDecodeQueue = 32;
// Failed and waiting slots count here too, not only those that hold pixels.
constexpr size_t kMaxUnpinnedSlots = 512;

// Returns null on failure. With peek_first the size is read from the header and must be granted by
// reserve before any pixels are decoded; without it reserve is never called and may be null. A
// refusal by reserve leaves why untouched, so the caller has to note it itself.
std::shared_ptr<HashedImage> decode_path(const std::string &path, uint64_t budget, bool peek_first,
                                         uint64_t *need_out, std::function<bool(uint64_t)> reserve,
                                         std::string *why = nullptr) {
    std::string data, read_error;
    if (!host_read_regular_file(path, kMaxHashedCacheFile, &data, nullptr, &read_error) || data.empty()) {
        if (why)
            *why = data.empty() && read_error.empty() ? "the file is empty" : read_error;
        return nullptr;
    }
    const auto *b = reinterpret_cast<const uint8_t *>(data.data());
    uint64_t decode_budget = budget;
    if (peek_first) {
        ReplacementImageInfo info;
        std::string error;
        if (!hdtex_image_peek(b, data.size(), budget, &info, &error)) {
            if (why)
                *why = error;
            return nullptr;
        }
        // Widened to 64 bits before multiplying: 4096 x 4096 x 4 is 67108864 bytes. It is stored
        // before reserve is asked, so need_out is set even when the reservation is refused.
        const uint64_t need = uint64_t(info.width) * info.height * 4;
        if (need_out)
            *need_out = need;
        if (!reserve(need))
            return nullptr;
        // The decode may use no more than was reserved.
        decode_budget = need;
    }
    RgbaImage img;
    std::string error;
    if (!hdtex_image_decode(b, data.size(), decode_budget, &img, &error)) {
        if (why)
            *why = error;
        return nullptr;
    }
    auto out = std::make_shared<HashedImage>();
    out->width = img.width;
    out->height = img.height;
    out->rgba = std::move(img.rgba);
    return out;
}

// Holds the mutex except while decoding or writing a file. On stopping, queued dumps are still
// written but queued decodes are dropped.
void worker(HashedPack *pack) {
    platform_thread_lower_priority();
    std::unique_lock<std::mutex> lock(pack->mutex);
    for (;;) {
        pack->cond.wait(lock, [&] { return pack->stopping || !pack->decode_queue.empty() || !pack->dump_queue.empty(); });
        if (pack->stopping && pack->dump_queue.empty())
            return;
        // A decode is taken only when no dump waits.
        if (!pack->stopping && pack->dump_queue.empty()) {
            const uint64_t entry = pack->decode_queue.front();
            pack->decode_queue.pop_front();
            auto slot = pack->image_cache.find(entry);
            if (slot == pack->image_cache.end())
                continue;
            slot->second.state = 1;
            // Path and limit are copied because the slot may be erased once the mutex is released;
            // for the same reason it is looked up again by entry afterwards.
            const std::string path = slot->second.path;
            const uint64_t budget = pack->cache_limit;
            lock.unlock();
            std::shared_ptr<HashedImage> img;
            try {
                img = decode_path(path, budget, false, nullptr, nullptr);
            } catch (...) {
                // An exception leaving the thread function would end the process, so it becomes a
                // failed slot instead.
                img.reset();
            }
            lock.lock();
            slot = pack->image_cache.find(entry);
            if (slot == pack->image_cache.end())
                continue;
            if (img) {
                const uint64_t bytes = img->rgba.size();
                hdtex_cache_evict_bytes(pack, bytes);
                slot = pack->image_cache.find(entry);
                if (slot == pack->image_cache.end())
                    continue;
                // Eviction may stop short when nothing more can go, so the room is checked again.
                // An image that still does not fit is marked failed, and requests for it get -1 as
                // long as the slot exists.
                if (pack->cache_bytes + bytes > pack->cache_limit) {
                    slot->second.state = 3;
                } else {
                    pack->cache_bytes += bytes;
                    slot->second.image = std::move(img);
                    pack->images_decoded++;
                    slot->second.state = 2;
                    slot->second.last_use = ++pack->use_clock;
                }
            } else {
                slot->second.state = 3;
            }
            continue;
        }
        HashedDumpJob job = std::move(pack->dump_queue.front());
        pack->dump_queue.pop_front();
        pack->writing = true;
        // Wakes threads waiting on the same condition, since the queue is shorter and writing has
        // changed.
        pack->cond.notify_all();
        lock.unlock();
        std::string error;
        try {
            error = hdtex_dump_write_job(job);
        } catch (const std::exception &e) {
            error = e.what();
            // An empty string means success here, so an exception without text needs a message of
            // its own.
            if (error.empty())
                error = "texture dump allocation failed";
        }
        lock.lock();
        // The first error is kept; later ones do not replace it.
        if (!error.empty() && pack->worker_error.empty())
            pack->worker_error = error;
        // Taken off only after the write, so a job in progress still counts towards the queued
        // bytes.
        pack->queued_dump_bytes -= job.image ? job.image->rgba.size() : 0;
        pack->writing = false;
        pack->cond.notify_all();
    }
}

} // namespace

// worker_started has no lock of its own, so calls must not overlap; the request below calls it
// with the mutex held, and the new thread then waits until that is released.
void hdtex_start_worker(HashedPack *pack) {
    if (pack->worker_started)
        return;
    pack->worker = std::thread(worker, pack);
    pack->worker_started = true;
}

// Needs pack->mutex held. Drops ready, unpinned images, least recently used first, until need more
// bytes fit: with a 64 MiB limit, 60 MiB in use and 10 MiB needed, it goes on until at most 54 MiB
// remain. It returns early when no candidate is left, so callers must check the total again.
// Erasing a slot does not free pixels that a view still holds.
void hdtex_cache_evict_bytes(HashedPack *pack, uint64_t need) {
    while (pack->cache_bytes + need > pack->cache_limit) {
        auto oldest = pack->image_cache.end();
        for (auto it = pack->image_cache.begin(); it != pack->image_cache.end(); ++it)
            if (it->second.state == 2 && !it->second.pinned &&
                (oldest == pack->image_cache.end() || it->second.last_use < oldest->second.last_use))
                oldest = it;
        if (oldest == pack->image_cache.end())
            return;
        pack->cache_bytes -= oldest->second.image ? oldest->second.image->rgba.size() : 0;
        pack->images_evicted++;
        pack->image_cache.erase(oldest);
    }
}

// Returns 1 when the image is ready, 0 when the caller should ask again later, and -1 when it
// cannot be had. It never waits for a decode.
int hdtex_hashed_request_image(HashedPack *pack, uint64_t entry) {
    if (!pack || entry == 0 || entry > pack->entries.size() || pack->entries[entry - 1].ambiguous)
        return -1;
    std::lock_guard<std::mutex> lock(pack->mutex);
    // Looked up before the cache_limit test, so preloaded images are still served when the limit
    // is 0. A failed slot answers -1 without another decode.
    if (auto s = pack->image_cache.find(entry); s != pack->image_cache.end()) {
        s->second.last_use = ++pack->use_clock;
        return s->second.state == 2 ? 1 : s->second.state == 3 ? -1 : 0;
    }
    if (pack->cache_limit == 0)
        return -1;
    // No slot is made when the queue is full; one without a queue item would stay in state 0 for
    // good.
    if (pack->decode_queue.size() >= kMaxDecodeQueue)
        return 0;
    if (pack->image_cache.size() >= kMaxUnpinnedSlots + pack->pinned_slots) {
        auto oldest = pack->image_cache.end();
        // Waiting and decoding slots are passed over because the worker still needs them. Failed
        // ones may go, after which a new request tries the file again.
        for (auto it = pack->image_cache.begin(); it != pack->image_cache.end(); ++it)
            if ((it->second.state == 2 || it->second.state == 3) && !it->second.pinned &&
                (oldest == pack->image_cache.end() || it->second.last_use < oldest->second.last_use))
                oldest = it;
        if (oldest == pack->image_cache.end())
            return 0;
        pack->cache_bytes -= oldest->second.image ? oldest->second.image->rgba.size() : 0;
        pack->image_cache.erase(oldest);
    }
    hdtex_start_worker(pack);
    HashedCacheSlot slot;
    slot.entry = entry;
    slot.path = pack->entries[entry - 1].path;
    pack->image_cache.emplace(entry, std::move(slot));
    pack->decode_queue.push_back(entry);
    pack->cond.notify_all();
    return 0;
}

int hdtex_hashed_get_image(HashedPack *pack, uint64_t entry, HdTexImageView *view) {
    // Cleared first, so a result other than 1 leaves an empty view.
    if (view)
        *view = HdTexImageView{};
    if (!pack || !view)
        return -1;
    std::lock_guard<std::mutex> lock(pack->mutex);
    auto s = pack->image_cache.find(entry);
    if (s == pack->image_cache.end() || s->second.state == 0 || s->second.state == 1)
        return 0;
    if (s->second.state == 3 || !s->second.image)
        return -1;
    s->second.last_use = ++pack->use_clock;
    const HashedImage &img = *s->second.image;
    // This shared reference keeps the pixels alive after the slot is evicted, until holder is
    // deleted.
    view->holder = new std::shared_ptr<const void>(s->second.image);
    view->pixels = img.rgba.data();
    view->width = img.width;
    view->height = img.height;
    view->stride = img.width * 4;
    return 1;
}

// Returns 1 when every unambiguous entry is pinned, 0 when some are not, and -1 when the budget is
// below what is already pinned, the pack is null or an exception was caught. The files are decoded
// without the mutex, reading pack->entries directly, so the index must not change meanwhile.
int hdtex_hashed_preload(HashedPack *pack, uint64_t budget, int threads, PreloadStats *stats) {
    PreloadStats local;
    PreloadStats &st = stats ? *stats : local;
    st = PreloadStats{};
    if (!pack)
        return -1;
    try {
        uint64_t pinned = 0;
        std::vector<uint64_t> list;
        {
            std::lock_guard<std::mutex> lock(pack->mutex);
            // Images pinned by an earlier call count against this budget too.
            for (const auto &[e, s] : pack->image_cache)
                if (s.pinned && s.image)
                    pinned += s.image->rgba.size();
            for (size_t i = 0; i < pack->entries.size(); i++) {
                if (pack->entries[i].ambiguous)
                    continue;
                st.total++;
                auto s = pack->image_cache.find(i + 1);
                if (s != pack->image_cache.end() && s->second.pinned)
                    st.loaded++;
                else
                    list.push_back(i + 1);
            }
            if (budget < pinned) {
                st.failed = st.total - st.loaded;
                st.bytes = pinned;
                return -1;
            }
        }
        const uint64_t limit = budget - pinned;
        std::atomic<uint64_t> used{0};
        std::vector<int> status(list.size(), 0);
        std::vector<std::string> why(list.size());
        std::vector<std::shared_ptr<HashedImage>> result(list.size());
        const uint64_t per_image = pack->cache_limit;
        st.worker_errors = hdtex_parallel_for(list.size(), threads, [&](size_t i) {
            // Status 1 is decoded, 2 failed and 3 over the budget. Starting at 2 means an item
            // that throws counts as failed.
            status[i] = 2;
            uint64_t need = 0;
            bool over = false;
            auto reserve = [&](uint64_t n) {
                uint64_t cur = used.load();
                // The test is written so that no sum can overflow: with a limit of 100 and 70
                // used, 30 more fits (70 <= 70) but 40 does not (70 > 60). A failed exchange
                // reloads cur and the test runs again.
                while (n <= limit && cur <= limit - n)
                    if (used.compare_exchange_weak(cur, cur + n))
                        return true;
                over = true;
                return false;
            };
            auto img = decode_path(pack->entries[list[i] - 1].path, per_image, true, &need, reserve, &why[i]);
            // Must come before the give-back below: need is set here although nothing was
            // reserved, and subtracting it would corrupt used.
            if (over) {
                status[i] = 3;
                return;
            }
            if (img && img->rgba.size() == need) {
                result[i] = std::move(img);
                status[i] = 1;
            } else if (need) {
                // The file was reserved for but not decoded, so its share goes back. A need of 0
                // means the header was already refused.
                used.fetch_sub(need);
            }
        });
        std::lock_guard<std::mutex> lock(pack->mutex);
        for (size_t i = 0; i < list.size(); i++) {
            if (status[i] == 3) {
                st.over_cap++;
                continue;
            }
            if (status[i] != 1) {
                if (st.failures.size() < kPreloadFailureLines)
                    st.failures.push_back(pack->entries[list[i] - 1].path + ": " +
                                          (why[i].empty() ? std::string("it could not be decoded") : why[i]));
                continue;
            }
            auto s = pack->image_cache.find(list[i]);
            // The cache may have changed during the decoding. A queued or decoding slot belongs to
            // the worker and is left alone.
            if (s != pack->image_cache.end() && (s->second.pinned || s->second.state == 0 || s->second.state == 1))
                continue;
            if (s != pack->image_cache.end()) {
                // The pinned copy is not counted in cache_bytes, so the bytes of the slot it
                // replaces come off.
                pack->cache_bytes -= s->second.image ? s->second.image->rgba.size() : 0;
                pack->image_cache.erase(s);
            }
            HashedCacheSlot slot;
            slot.entry = list[i];
            slot.state = 2;
            slot.path = pack->entries[list[i] - 1].path;
            slot.pinned = true;
            slot.last_use = ++pack->use_clock;
            st.bytes += result[i]->rgba.size();
            slot.image = std::move(result[i]);
            pack->image_cache.emplace(list[i], std::move(slot));
            pack->images_decoded++;
            // Raises the slot limit in hdtex_hashed_request_image, so preloaded images do not use
            // up the unpinned slots.
            pack->pinned_slots++;
            st.loaded++;
        }
        st.bytes += pinned;
        st.failed = st.total - st.over_cap - st.loaded;
        return st.loaded == st.total ? 1 : 0;
    } catch (const std::exception &) {
        return -1;
    }
}
