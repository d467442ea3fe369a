// HD movie packs: the pack list, index files, the frame cache, the loader
// threads, the statistics and the shutdown.
#include <pthread.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "base/file_read.h"
#include "base/log.h"
#include "base/text.h"
#include "base/paths.h"
#include "replace/fmvhd_state.h"
#include "base/env_switch.h"

namespace fs = std::filesystem;

// The state is a function-local static, so this runs at process exit. The loader threads have to
// be joined here, because destroying a std::thread that is still joinable ends the process through
// std::terminate. The flag is set under the lock so that a loader between its test of stop and its
// wait cannot miss the wake-up. After fmvhd_shutdown the loader list is empty and nothing is left
// to join.
FmvHdState::~FmvHdState() {
    {
        std::lock_guard<std::mutex> g(lock);
        stop = true;
    }
    wake.notify_all();
    for (auto &t : loaders)
        if (t.joinable()) t.join();
}

FmvHdState &fmvhd_state() {
    static FmvHdState s;
    return s;
}

namespace {

constexpr uint64_t kMaxPackFile = 64ull << 20;

// Reads a little-endian 32-bit word whatever the host's byte order. The uint8_t casts keep a byte
// of 0x80 or more from being sign-extended into the higher bytes. The caller must have checked
// that o + 3 lies inside d.
uint32_t u32_at(const std::string &d, size_t o) {
    return uint32_t(uint8_t(d[o])) | uint32_t(uint8_t(d[o + 1])) << 8 | uint32_t(uint8_t(d[o + 2])) << 16 |
           uint32_t(uint8_t(d[o + 3])) << 24;
}

bool legacy_allowed() {
    return env_switch_on_now("PSX_FMV_HD_LEGACY", EnvSwitch::Exactly1);
}

bool fail(std::string *why, const char *text) {
    if (why) *why = text;
    return false;
}

// A JPEG whose end-of-image marker is missing was cut short: stb_image
// would decode it with its lower part made up, a torn picture.
bool jpeg_complete(const std::string &data) {
    // Data that does not start as a JPEG (a PNG, or something unreadable) passes here and is left
    // to stb_image to judge.
    if (data.size() < 4 || uint8_t(data[0]) != 0xFF || uint8_t(data[1]) != 0xD8) return true;
    // Only the tail is searched, so a file may carry some bytes after its end marker. With 5000
    // bytes, from is 3976 and the pairs from 4998/4999 down to 3976/3977 are tested.
    const size_t from = data.size() > 1024 ? data.size() - 1024 : 2;
    for (size_t i = data.size() - 1; i > from; i--)
        if (uint8_t(data[i - 1]) == 0xFF && uint8_t(data[i]) == 0xD9) return true;
    return false;
}

// Body of each loader thread. One round claims a queued slot under the lock, reads and decodes its
// picture without the lock, then takes the lock again to publish it as ready or failed. The state
// field carries the hand-over: the cache look-up moves a slot to queued, and only a loader moves
// it on from there.
void loader_main() {
    FmvHdState &s = fmvhd_state();
    for (;;) {
        int slot = -1, movie = -1, frame = -1;
        {
            std::unique_lock<std::mutex> g(s.lock);
            for (;;) {
                if (s.stop) return;
                // Slots are taken by index, not in the order they were queued. The scan comes
                // before each wait, so a request made while all the loaders were busy is still
                // found although its notify woke nobody.
                for (int i = 0; i < kFmvHdCacheSlots; i++)
                    if (s.slots[i].state == kFmvHdQueued) {
                        slot = i;
                        break;
                    }
                if (slot >= 0) break;
                s.wake.wait(g);
            }
            // Loading keeps the other loaders from claiming this slot, and the cache look-up does
            // not evict a slot in this state.
            s.slots[slot].state = kFmvHdLoading;
            movie = s.slots[slot].movie;
            frame = s.slots[slot].frame;
        }
        // Outside the lock: the file and its decode.
        char name[1200];
        // Read without the lock: the movie table is filled before the loaders start and cleared
        // only after they are joined, so the reference stays valid for the whole load.
        const std::string &folder = s.movies[movie].folder;
        std::string data;
        int w = 0, h = 0, comp = 0;
        bool sized = false;
        std::snprintf(name, sizeof name, "%s/frames/%06d.jpg", folder.c_str(), frame);
        bool read = host_read_regular_file(name, kMaxPackFile, &data);
        // The PNG is tried only when the JPEG cannot be read. A JPEG that is read but turns out
        // cut short or undecodable fails the frame, even with a PNG beside it.
        if (!read) {
            std::snprintf(name, sizeof name, "%s/frames/%06d.png", folder.c_str(), frame);
            read = host_read_regular_file(name, kMaxPackFile, &data);
        }
        // stbi_info reads just the picture's header, which gives the decoded size before any
        // decoding is done. The size cap on the file also keeps the cast of data.size() to int in
        // range.
        if (read && !data.empty() && data.size() <= kMaxPackFile && jpeg_complete(data) &&
            stbi_info_from_memory(reinterpret_cast<const stbi_uc *>(data.data()), int(data.size()), &w, &h, &comp) &&
            w >= 1 && h >= 1 && w <= 8192 && h <= 8192 && uint64_t(w) * uint64_t(h) * 4 <= kFmvHdDecodedBudget)
            sized = true;
        const uint64_t bytes = sized ? uint64_t(w) * uint64_t(h) * 4 : 0;
        bool reserved = false;
        if (sized) {
            std::lock_guard<std::mutex> g(s.lock);
            // The bytes are reserved before decoding, so that loaders working at the same time
            // cannot pass the budget together. A 1920x1080 picture takes 8,294,400 bytes, so 32 of
            // them, a full cache, fit in 268,435,456. A picture that finds no room ends as failed
            // and is not tried again while its slot is kept.
            if (!s.stop && s.decoded_bytes + bytes <= kFmvHdDecodedBudget) {
                s.decoded_bytes += bytes;
                reserved = true;
            }
        }
        std::unique_ptr<uint8_t[]> pixels;
        if (reserved) {
            int dw = 0, dh = 0, dc = 0;
            stbi_uc *px = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(data.data()), int(data.size()), &dw,
                                                &dh, &dc, 4);
            // The reservation was made for w x h, so a decode of any other size is refused.
            if (px && dw == w && dh == h) {
                // With nothrow, running out of memory leaves pixels null and marks the frame
                // failed, instead of throwing out of the thread function and ending the process.
                pixels.reset(new (std::nothrow) uint8_t[bytes]);
                if (pixels) std::memcpy(pixels.get(), px, bytes);
            }
            if (px) stbi_image_free(px);
        }
        std::lock_guard<std::mutex> g(s.lock);
        FmvHdCacheSlot &sl = s.slots[slot];
        // The lock was released during the load, so the slot must still be the one claimed. If
        // not, or when stopping, the reservation is given back and the picture dropped; after a
        // stop the next round returns.
        if (s.stop || sl.movie != movie || sl.frame != frame || sl.state != kFmvHdLoading) {
            if (reserved) s.decoded_bytes -= bytes;
            continue;
        }
        if (pixels) {
            sl.pixels = std::move(pixels);
            sl.width = w;
            sl.height = h;
            sl.bytes = bytes;
            sl.state = kFmvHdReady;
        } else {
            // A failed slot holds no bytes, so its reservation goes back now. The slot keeps its
            // movie and frame, which stops each later request from loading the same file again
            // until the slot is reused.
            if (reserved) s.decoded_bytes -= bytes;
            sl.pixels.reset();
            sl.width = sl.height = 0;
            sl.bytes = 0;
            sl.state = kFmvHdFailed;
        }
    }
}

void reset_counters(FmvHdState &s) {
    s.queries = s.hd_frames = s.misses = 0;
    s.match = FmvHdMatch{};
}

} // namespace

// Takes effect at the next scan, so it has to be set before the first match. An empty folder makes
// the scan use the host's own executable path.
void fmvhd_set_exe_dir(const std::string &dir) { fmvhd_state().exe_dir = dir; }

// The movie is built in a local and moved into the table only after the last check, which is what
// leaves the table unchanged on failure. It takes no lock, so it belongs before the loaders start.
bool fmvhd_load_index(const std::string &folder, std::string *why) {
    FmvHdState &s = fmvhd_state();
    if (s.movie_count >= kFmvHdMaxMovies) return fail(why, "16 movies are loaded already");
    if (folder.size() >= 1024) return fail(why, "the folder name is too long");
    std::string d;
    if (!host_read_regular_file(fs::path(folder) / "index.bin", kMaxPackFile, &d) || d.empty())
        return fail(why, "index.bin cannot be read (missing, empty, over 64 MiB or not a file)");
    if (d.size() < 8) return fail(why, "index.bin is too short");
    bool format3;
    // Format 3 is always accepted. Format 2 has no LBA fields, hence its header of 56 bytes
    // instead of 64, and is taken only when the legacy switch is on.
    if (d.compare(0, 8, "FMVHD003") == 0) format3 = true;
    else if (d.compare(0, 8, "FMVHD002") == 0 && legacy_allowed()) format3 = false;
    else return fail(why, "not an index of a known format");
    const size_t header = format3 ? 64 : 56;
    if (d.size() < header) return fail(why, "index.bin is shorter than its header");
    FmvHdMovie m;
    m.format3 = format3;
    m.frames = u32_at(d, 8);
    m.grid_w = u32_at(d, 12);
    m.grid_h = u32_at(d, 16);
    m.sub_frames = u32_at(d, 20);
    m.rate_num = u32_at(d, 24);
    m.rate_den = u32_at(d, 28);
    m.pic_w = u32_at(d, 32);
    m.pic_h = u32_at(d, 36);
    m.ref_w = u32_at(d, 40);
    m.ref_h = u32_at(d, 44);
    m.pic_x = int32_t(u32_at(d, 48));
    m.pic_y = int32_t(u32_at(d, 52));
    if (format3) {
        m.first_lba = int32_t(u32_at(d, 56));
        m.last_lba = int32_t(u32_at(d, 60));
    }
    if (m.frames == 0) return fail(why, "no frames");
    if (m.grid_w < 1 || m.grid_w > 64 || m.grid_h < 1 || m.grid_h > 64) return fail(why, "grid outside 1..64");
    // HD pictures are numbered source frame x sub_frames + sub-frame, and that number is held in
    // an int and used as the file name. 1000 frames of 4 give 0 to 3999, so the product has to
    // stay within a positive int.
    if (m.sub_frames < 1 || m.sub_frames > 0x3FFFFFFF || uint64_t(m.frames) * m.sub_frames > 0x7FFFFFDF)
        return fail(why, "HD frames per source frame out of range");
    if (m.pic_w > 8192 || m.pic_h > 8192 || m.ref_w > 8192 || m.ref_h > 8192)
        return fail(why, "picture or reference size above 8192");
    if (m.pic_x < -1 || m.pic_x > 8192 || m.pic_y < -1 || m.pic_y > 8192) return fail(why, "picture place out of range");
    if (format3 && (m.first_lba < 0 || m.last_lba < m.first_lba)) return fail(why, "LBA range out of order");
    const uint64_t S = uint64_t(m.frames) * m.grid_w * m.grid_h;
    const uint64_t T = format3 ? 4ull * m.frames : 0;
    const uint64_t limit = kFmvHdIndexBudget - header;
    // The tests are ordered so that no subtraction wraps: S is known to be within limit before
    // limit - S is formed. For 1000 frames on a 16x12 grid, S is 192,000 and T is 4,000, so a
    // format 3 file needs at least 196,064 bytes; anything beyond that is ignored. The last test
    // shares one budget among all the loaded packs.
    if (S > limit || T > limit - S || S + T > d.size() - header || S + T > kFmvHdIndexBudget - s.index_bytes)
        return fail(why, "signatures and LBA table do not fit");
    if (format3) {
        m.lbas.resize(m.frames);
        for (uint32_t f = 0; f < m.frames; f++) {
            m.lbas[f] = u32_at(d, header + S + 4ull * f);
            // The matcher gives frame f the sectors from lbas[f] up to, but not including, lbas[f
            // + 1]. With 100 and 110, sector 105 belongs to the first frame alone. Equal or
            // falling entries would leave a frame with no sectors at all.
            if (m.lbas[f] > 0x40000000u || (f && m.lbas[f] <= m.lbas[f - 1]))
                return fail(why, "LBA table does not rise strictly within 0x40000000");
        }
    }
    m.signatures.assign(d.begin() + std::ptrdiff_t(header), d.begin() + std::ptrdiff_t(header + S));
    std::memcpy(m.header, d.data(), header);
    // The rate is used as a fraction, so a stored denominator of 0 is read as 1. The header copy
    // keeps the stored 0.
    if (m.rate_den == 0) m.rate_den = 1;
    m.folder = folder;
    s.movies[s.movie_count++] = std::move(m);
    s.index_bytes += S + T;
    return true;
}

void fmvhd_scan_packs() {
    FmvHdState &s = fmvhd_state();
    if (s.init) return;
    // Set before anything can fail, so that a missing list or a switched-off root is not looked up
    // again at each present. Only fmvhd_shutdown clears it.
    s.init = true;
    std::string root;
    if (const char *v = env_raw("PSX_FMV_HD_DIR"); v && *v) {
        if (std::strcmp(v, "0") == 0) return;
        root = v;
    } else {
        std::string dir = s.exe_dir.empty() ? host_exe_relative_path(nullptr).string() : s.exe_dir;
        if (!dir.empty() && dir.back() != '/') dir += '/';
        root = dir + "fmv_hd";
    }
    if (root.size() >= 1024) return;
    std::string list;
    const fs::path list_path = fs::path(root) / "liste.txt";
    HostFileProblem problem = HostFileProblem::none;
    if (!host_read_regular_file(list_path, kMaxPackFile, &list, &problem)) {
        // No list is no pack; a list that is there and cannot be used says why.
        if (problem != HostFileProblem::missing)
            std::fprintf(stderr, "quorvanix: %s ignored: %s\n", host_escape_controls(list_path.string()).c_str(),
                         problem == HostFileProblem::not_regular ? host_file_kind_text(list_path).c_str()
                                                                 : host_file_problem_text(problem));
        return;
    }
    if (list.empty()) return;
    size_t start = 0, line_number = 0;
    // Each folder once: a name listed again is the same pack.
    std::set<std::string> listed;
    // A line that is not one folder name inside the movie folder is named
    // with its number; a list of many prints a few and a count.
    LogRepeats left_out("quorvanix: ");
    const std::string shown_list = host_escape_controls(list_path.string());
    while (start <= list.size()) {
        size_t end = list.find_first_of("\r\n", start);
        if (end == std::string::npos) end = list.size();
        const std::string line = list.substr(start, end - start);
        // "\r\n" ends one line, not two.
        if (end < list.size() && list[end] == '\r' && end + 1 < list.size() && list[end + 1] == '\n') end++;
        start = end + 1;
        line_number++;
        if (line.empty() || line[0] == '#') continue;
        if (line.find_first_of("/\\:") != std::string::npos || line == "." || line == "..") {
            left_out.note("%s line %zu ignored: \"%s\" is not one folder name inside the movie folder",
                          shown_list.c_str(), line_number, host_escape_controls(line).c_str());
            continue;
        }
        const std::string folder = root + "/" + line;
        if (folder.size() >= 1100) {
            left_out.note("%s line %zu ignored: the folder name is too long", shown_list.c_str(), line_number);
            continue;
        }
        // The list is outside text: its bytes reach the log escaped.
        if (!listed.insert(line).second) {
            left_out.note("HD movie pack %s is listed again in liste.txt; loaded once",
                          host_escape_controls(folder).c_str());
            continue;
        }
        std::string why;
        // Once the table is full, each further name would fail for the same reason, so those
        // failures are not printed.
        if (!fmvhd_load_index(folder, &why) && s.movie_count < kFmvHdMaxMovies)
            std::fprintf(stderr, "quorvanix: HD movie pack %s not loaded: %s\n", host_escape_controls(folder).c_str(),
                         why.c_str());
    }
    left_out.finish("lines of liste.txt");
    if (s.movie_count == 0) return;
    // No loader runs yet, so the slots can be cleared without the lock.
    for (auto &sl : s.slots) {
        sl = FmvHdCacheSlot{};
    }
    s.stop = false;
    bool started = true;
    try {
        for (int i = 0; i < kFmvHdLoaders; i++) {
            s.loaders.emplace_back(loader_main);
            pthread_setname_np(s.loaders.back().native_handle(), "psx-fmv-hd");
        }
    } catch (const std::exception &) {
        // Creating a thread can throw after some loaders have started. The shutdown below joins
        // those and empties the movie table.
        started = false;
    }
    if (!started) {
        fmvhd_shutdown();
        // The shutdown cleared init. Setting it again keeps the next present from repeating the
        // whole scan and the failed start.
        s.init = true;
        return;
    }
    s.enabled = true;
    std::fprintf(stderr, "quorvanix: %d HD movie pack(s) from %s\n", s.movie_count, host_escape_controls(root).c_str());
}

// Looks the picture up first and, on a miss with request set, reuses the least recently used slot
// for it. The returned index says only that the slot belongs to this picture: the caller must
// check its state before using the pixels, and both must happen under the same hold of the lock.
int fmvhd_frame_cache_get(int movie, int frame, bool request) {
    FmvHdState &s = fmvhd_state();
    for (int i = 0; i < kFmvHdCacheSlots; i++)
        if (s.slots[i].movie == movie && s.slots[i].frame == frame) {
            // A plain look-up counts as a use too, so pictures the matcher keeps asking for are
            // the last to be evicted.
            s.slots[i].stamp = ++s.stamp;
            return i;
        }
    if (!request) return -1;
    int victim = -1;
    for (int i = 0; i < kFmvHdCacheSlots; i++) {
        const FmvHdCacheSlot &sl = s.slots[i];
        // Slots that are waiting for a loader or held by one are never evicted. When all 32 are in
        // that state the request is dropped with -1, and the caller may ask again later.
        if (sl.state == kFmvHdQueued || sl.state == kFmvHdLoading) continue;
        // Stamps handed out start at 1, so a slot that was never used, with stamp 0, is taken
        // before any picture is evicted.
        if (victim < 0 || sl.stamp < s.slots[victim].stamp) victim = i;
    }
    if (victim < 0) return -1;
    FmvHdCacheSlot &v = s.slots[victim];
    v.pixels.reset();
    // Only a ready slot has bytes other than 0, so evicting a failed or free one changes nothing
    // in the budget.
    s.decoded_bytes -= v.bytes;
    v.bytes = 0;
    v.width = v.height = 0;
    v.stamp = ++s.stamp;
    v.movie = movie;
    v.frame = frame;
    v.state = kFmvHdQueued;
    s.wake.notify_one();
    return victim;
}

// Must not be called from a loader, since it joins them all. It works from any stage of the scan,
// including a start that got only some of its threads, and leaves exe_dir as it was.
void fmvhd_shutdown() {
    FmvHdState &s = fmvhd_state();
    s.enabled = false;
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.stop = true;
    }
    s.wake.notify_all();
    // Joined without holding the lock, because a loader needs the lock to see stop and return.
    // Only after the joins may the movie table be cleared, as a loader reads its folder name from
    // there without locking.
    for (auto &t : s.loaders)
        if (t.joinable()) t.join();
    s.loaders.clear();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto &sl : s.slots) sl = FmvHdCacheSlot{};
    for (auto &m : s.movies) m = FmvHdMovie{};
    s.movie_count = 0;
    s.index_bytes = 0;
    s.decoded_bytes = 0;
    s.stamp = 0;
    // Cleared again so that loaders started by a later scan do not return at once.
    s.stop = false;
    reset_counters(s);
    s.init = false;
}

int fmvhd_stats_json(char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    FmvHdState &s = fmvhd_state();
    const FmvHdMatch &m = s.match;
    // With no current match the movie index is -1 and must not reach the table.
    const int dy = m.movie >= 0 ? s.movies[m.movie].last_dy : 0;
    const int n = std::snprintf(
        buf, size,
        "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
        "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
        "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,\"delivered_lba\":%d,"
        "\"decode_serial\":%u",
        s.init ? 1 : 0, s.enabled ? 1 : 0, s.movie_count, (unsigned long long)s.queries,
        (unsigned long long)s.hd_frames, (unsigned long long)s.misses, m.last_w, m.last_h, m.best_dist, m.best_frame,
        m.frame, dy, (unsigned long long)m.last.guest_cycle, (unsigned long long)m.last.epoch,
        (unsigned long long)m.last.stream_generation, m.last.stream_lba, m.last.delivered_lba, m.last.decode_serial);
    // snprintf returns the length the full text would have had. If 300 characters are needed and
    // size is 100, the buffer holds 99 and a zero byte, so 99 is returned.
    return n < 0 ? 0 : n >= int(size) ? int(size) - 1 : n;
}

int fmvhd_movie_count() { return fmvhd_state().movie_count; }
bool fmvhd_enabled() { return fmvhd_state().enabled; }

bool fmvhd_movie_info(int movie, FmvHdMovieInfo *out) {
    FmvHdState &s = fmvhd_state();
    if (movie < 0 || movie >= s.movie_count) return false;
    const FmvHdMovie &m = s.movies[movie];
    *out = FmvHdMovieInfo{m.folder, m.format3, m.frames, m.grid_w, m.grid_h, m.sub_frames,
                          m.rate_num, m.rate_den, m.first_lba, m.last_lba};
    return true;
}

// The state is read under the same hold of the lock as the look-up; afterwards a loader may
// already have moved it on. A probe without request still refreshes the slot's use stamp.
int fmvhd_cache_probe(int movie, int frame, bool request) {
    FmvHdState &s = fmvhd_state();
    std::lock_guard<std::mutex> g(s.lock);
    const int i = fmvhd_frame_cache_get(movie, frame, request);
    return i < 0 ? -1 : s.slots[i].state;
}

// Polls once a millisecond and queues nothing itself, so the picture must have been requested
// before; one that is not cached returns -1 at once. The limit counts sleeps, not clock time, so
// the wait can last somewhat longer than ms. With ms at 0 it is a single probe, and at the limit
// the state returned may still be queued or loading.
int fmvhd_cache_wait(int movie, int frame, int ms) {
    for (int waited = 0;; waited++) {
        const int st = fmvhd_cache_probe(movie, frame, false);
        if (st == kFmvHdReady || st == kFmvHdFailed || st < 0 || waited >= ms) return st;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
