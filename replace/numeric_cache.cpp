// Decoding numeric-name replacement images away from the drawing thread: a
// bounded least-recently-used cache filled by one worker thread on demand,
// and the preload that decodes the whole pack up front on several threads.
#include <unistd.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "platform/thread_priority.h"
#include "base/file_read.h"
#include "replace/numeric_pack.h"
#include "replace/parallel_for.h"

namespace {

// Supplies decoded RGBA images for a pack's entries, on demand or as a pinned set.
// hdtex_request_decode registers a slot and queues its key, decode_worker decodes with the mutex
// released and stores the result, and hdtex_fetch_replacement hands out a view that
// hdtex_image_view_release ends. hdtex_preload_pack decodes in parallel and then stores pinned
// slots in the same map. Slots, queue and byte count are shared under the cache mutex; pinned
// images stay out of that count and are not evicted.
constexpr uint64_t kMaxFile = 67108864;
constexpr size_t kMaxQueue = 32;

// Returns null when the file is unreadable, empty, over max_pixels, undecodable or too big to
// allocate. With check_header set, the decoded size must also equal the size the header announced.
std::shared_ptr<DecodedImage> decode_file(const std::string &path, uint64_t max_pixels, bool check_header) {
    std::string data;
    if (!host_read_regular_file(path, kMaxFile, &data) || data.empty())
        return nullptr;
    const auto *bytes = reinterpret_cast<const stbi_uc *>(data.data());
    int hw = 0, hh = 0, c = 0;
    // The header decides the size before any pixel memory is committed.
    if (!stbi_info_from_memory(bytes, int(data.size()), &hw, &hh, &c) || hw < 1 || hh < 1 ||
        uint64_t(hw) * uint64_t(hh) > max_pixels)
        return nullptr;
    int w = 0, h = 0;
    stbi_uc *px = stbi_load_from_memory(bytes, int(data.size()), &w, &h, &c, 4);
    if (!px)
        return nullptr;
    std::shared_ptr<DecodedImage> img;
    if (w >= 1 && h >= 1 && (!check_header || (w == hw && h == hh))) {
        try {
            img = std::make_shared<DecodedImage>();
            img->rgba.assign(px, px + size_t(w) * size_t(h) * 4);
            img->width = uint32_t(w);
            img->height = uint32_t(h);
        } catch (const std::bad_alloc &) {
            img.reset();
        }
    }
    stbi_image_free(px);
    return img;
}

// Removes ready unpinned slots, oldest first, until need fits; mutex held.
void evict(DecodeCache &c, uint64_t need) {
    // In MiB, with budget 64, used 60 and need 10, slots go until used is 54 or less. When nothing
    // evictable is left the loop gives up, so the caller has to test the sum again.
    while (c.used + need > c.budget) {
        auto oldest = c.slots.end();
        for (auto it = c.slots.begin(); it != c.slots.end(); ++it)
            if (it->second.state == HD_SLOT_READY && !it->second.pinned &&
                (oldest == c.slots.end() || it->second.stamp < oldest->second.stamp))
                oldest = it;
        if (oldest == c.slots.end())
            return;
        c.used -= oldest->second.bytes;
        c.slots.erase(oldest);
    }
}

// Runs until stop is set, one key at a time. The mutex is released only while waiting and while
// decoding, so other threads can poll the cache during a slow decode.
void decode_worker(NumericPack *pack) {
    platform_thread_lower_priority();
    DecodeCache &c = pack->cache;
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        c.cond.wait(lock, [&] { return c.stop || !c.queue.empty(); });
        if (c.stop)
            return;
        const NumericKey key = c.queue.front();
        c.queue.pop_front();
        auto slot = c.slots.find(key);
        if (slot == c.slots.end())
            continue;
        slot->second.state = HD_SLOT_DECODING;
        const std::string path = slot->second.path;
        lock.unlock();
        std::shared_ptr<DecodedImage> img;
        try {
            // A pixel takes four bytes, so a quarter of the byte budget is the largest pixel count
            // that could fit: 67108864 / 4 = 16777216, such as 4096 x 4096.
            img = decode_file(path, c.budget / 4, false);
        } catch (...) {
            img.reset();
        }
        lock.lock();
        // Looked up again because requests made during the decode can insert slots, and a rehash
        // invalidates the iterator.
        slot = c.slots.find(key);
        if (slot == c.slots.end())
            continue;
        const uint64_t bytes = img ? img->rgba.size() : 0;
        if (img && bytes <= c.budget) {
            // This slot is still marked as decoding, so eviction cannot remove it. An image that
            // does not fit even afterwards is dropped and its slot marked failed.
            evict(c, bytes);
            if (c.used + bytes <= c.budget) {
                slot->second.image = std::move(img);
                slot->second.bytes = bytes;
                slot->second.stamp = ++c.clock;
                slot->second.state = HD_SLOT_READY;
                c.used += bytes;
                continue;
            }
        }
        slot->second.state = HD_SLOT_FAILED;
    }
}

const NumericPackEntry *usable_entry(const NumericPack *pack, NumericKey key) {
    auto e = pack->entries.find(key);
    if (e == pack->entries.end() || e->second.ambiguous)
        return nullptr;
    return &e->second;
}

} // namespace

void hdtex_image_view_release(HdTexImageView *view) {
    if (!view)
        return;
    // The holder is a heap-allocated shared pointer; deleting it drops this view's share of the
    // pixels. Once the view is cleared, releasing it again only deletes null, which does nothing.
    delete view->holder;
    *view = HdTexImageView{};
}

// Returns 1 when the image is ready, 0 while it is pending and -1 when it cannot be had. The call
// can be repeated: a key that has a slot is not queued twice, and a failed one is not retried
// here.
int hdtex_request_decode(NumericPack *pack, uint32_t data_crc, uint32_t clut_crc) {
    if (!pack)
        return -1;
    const NumericKey key = hdtex_numeric_key(data_crc, clut_crc);
    const NumericPackEntry *e = usable_entry(pack, key);
    if (!e)
        return -1;
    DecodeCache &c = pack->cache;
    std::lock_guard<std::mutex> lock(c.mutex);
    if (auto s = c.slots.find(key); s != c.slots.end()) {
        if (s->second.state == HD_SLOT_READY) {
            s->second.stamp = ++c.clock;
            return 1;
        }
        return s->second.state == HD_SLOT_FAILED ? -1 : 0;
    }
    // With the queue full no slot is created, so a later call for the same key starts afresh
    // instead of finding a slot that was never queued.
    if (c.queue.size() >= kMaxQueue)
        return 0;
    CacheSlot slot;
    slot.key = key;
    slot.path = e->path;
    c.slots.emplace(key, std::move(slot));
    c.queue.push_back(key);
    if (!c.started) {
        c.worker = std::thread(decode_worker, pack);
        c.started = true;
    }
    c.cond.notify_one();
    return 0;
}

// Does not start a decode: a key without a slot, including one evicted since its request, gives 0
// until hdtex_request_decode queues it again.
int hdtex_fetch_replacement(NumericPack *pack, uint32_t data_crc, uint32_t clut_crc, HdTexImageView *view) {
    if (view)
        *view = HdTexImageView{};
    if (!pack || !view)
        return -1;
    DecodeCache &c = pack->cache;
    std::lock_guard<std::mutex> lock(c.mutex);
    auto s = c.slots.find(hdtex_numeric_key(data_crc, clut_crc));
    if (s == c.slots.end() || s->second.state == HD_SLOT_QUEUED || s->second.state == HD_SLOT_DECODING)
        return 0;
    if (s->second.state == HD_SLOT_FAILED || !s->second.image)
        return -1;
    // The view holds its own share of the image, so its pixel pointer stays valid after the slot
    // is evicted.
    auto *holder = new (std::nothrow) std::shared_ptr<const void>(s->second.image);
    if (!holder)
        return -1;
    s->second.stamp = ++c.clock;
    const DecodedImage &img = *s->second.image;
    view->pixels = img.rgba.data();
    view->width = img.width;
    view->height = img.height;
    view->stride = img.width * 4;
    view->holder = holder;
    return 1;
}

// Returns 1 when each unambiguous entry is loaded, 0 when some are not, and -1 for a null pack or
// when images pinned earlier already exceed the budget. It lists the entries under the mutex,
// decodes without it, then stores the results under it.
int hdtex_preload_pack(NumericPack *pack, uint64_t budget, int threads, PreloadStats *stats) {
    PreloadStats local;
    PreloadStats &st = stats ? *stats : local;
    st = PreloadStats{};
    if (!pack)
        return -1;
    DecodeCache &c = pack->cache;
    struct Item {
        NumericKey key;
        std::string path;
        int status = 0; // 0 failed, 1 loaded, 2 over the cap
        std::shared_ptr<DecodedImage> image;
        std::string why;  // of a failure
    };
    std::vector<Item> items;
    uint64_t pinned = 0;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (const auto &[key, s] : c.slots)
            if (s.pinned)
                pinned += s.bytes;
        for (const auto &[key, e] : pack->entries) {
            if (e.ambiguous)
                continue;
            st.total++;
            auto s = c.slots.find(key);
            if (s != c.slots.end() && s->second.pinned)
                st.loaded++;
            else
                items.push_back({key, e.path, 0, nullptr, {}});
        }
        if (pinned > budget) {
            st.failed = st.total - st.loaded;
            st.bytes = pinned;
            return -1;
        }
    }
    const uint64_t room = budget - pinned;
    std::atomic<uint64_t> reserved{0};
    const int errors = hdtex_parallel_for(items.size(), threads, [&](size_t i) {
        // Each task writes only its own item, so the items need no lock; the reservation counter
        // is shared and therefore atomic.
        Item &it = items[i];
        std::string data, read_error;
        if (!host_read_regular_file(it.path, kMaxFile, &data, nullptr, &read_error) || data.empty()) {
            it.why = data.empty() && read_error.empty() ? "the file is empty" : read_error;
            return;
        }
        int w = 0, h = 0, ch = 0;
        const auto *b = reinterpret_cast<const stbi_uc *>(data.data());
        if (!stbi_info_from_memory(b, int(data.size()), &w, &h, &ch) || w < 1 || h < 1) {
            it.why = "not a PNG or JPEG image the decoder can read";
            return;
        }
        // One image may hold at most what the on-demand cache could (64 MiB
        // of RGBA); whether it fits the preload budget is the reservation's
        // business, so a small preload budget reports images over the cap,
        // not failed.
        if (uint64_t(w) * uint64_t(h) > c.budget / 4) {
            it.why = "its " + std::to_string(w) + " x " + std::to_string(h) + " pixels exceed the " +
                     std::to_string(c.budget >> 20) + " MiB image limit";
            return;
        }
        const uint64_t need = uint64_t(w) * uint64_t(h) * 4;
        uint64_t cur = reserved.load();
        bool got = false;
        // Comparing with room - need avoids an overflowing sum. With room 100 and need 60, a
        // current value of 40 is accepted and 50 is not. A failed exchange reloads cur, so the
        // test repeats with what other threads have reserved meanwhile.
        while (need <= room && cur <= room - need) {
            if (reserved.compare_exchange_weak(cur, cur + need)) {
                got = true;
                break;
            }
        }
        if (!got) {
            it.status = 2;
            return;
        }
        auto img = decode_file(it.path, uint64_t(w) * uint64_t(h), true);
        if (!img || img->width != uint32_t(w) || img->height != uint32_t(h)) {
            reserved.fetch_sub(need);
            it.why = "its image data cannot be decoded";
            return;
        }
        it.image = std::move(img);
        it.status = 1;
    });
    std::lock_guard<std::mutex> lock(c.mutex);
    for (Item &it : items) {
        if (it.status == 2) {
            st.over_cap++;
            continue;
        }
        if (it.status != 1) {
            if (st.failures.size() < kPreloadFailureLines)
                st.failures.push_back(it.path + ": " + (it.why.empty() ? std::string("it could not be decoded") : it.why));
            continue;
        }
        auto s = c.slots.find(it.key);
        // A pending slot belongs to the worker, which will store its own result and add the bytes
        // to used; replacing it here would let that result land on a pinned slot.
        if (s != c.slots.end() && (s->second.pinned || s->second.state == HD_SLOT_QUEUED ||
                                   s->second.state == HD_SLOT_DECODING))
            continue;
        // The old image was counted in used and pinned images are not, so its bytes leave the
        // count before the slot is pinned.
        if (s != c.slots.end() && s->second.state == HD_SLOT_READY)
            c.used -= s->second.bytes;
        CacheSlot &slot = c.slots[it.key];
        slot.key = it.key;
        slot.state = HD_SLOT_READY;
        slot.path = it.path;
        slot.bytes = it.image->rgba.size();
        slot.image = std::move(it.image);
        slot.stamp = ++c.clock;
        slot.pinned = true;
        st.loaded++;
        st.bytes += slot.bytes;
    }
    st.bytes += pinned;
    st.failed = st.total - st.over_cap - st.loaded;
    st.worker_errors = errors;
    return st.loaded == st.total ? 1 : 0;
}
