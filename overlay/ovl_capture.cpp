// Capture store: sampling, snapshots, the store file and its history.
#include "overlay/ovl_capture.h"

#include "base/fnv.h"
#include "base/json_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file_read.h"
#include "core/machine/bus.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "core/machine/services.h"
#include "overlay/ovl_autocompile.h"
#include "overlay/ovl_cache.h"
#include "platform/thread_name.h"
#include "base/env_switch.h"

namespace fs = std::filesystem;

namespace {

uint64_t capture_steady_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

struct Snapshot {
    std::vector<uint8_t> ram;
    std::vector<uint32_t> dispatch, segments, executed, mask;
    uint32_t mask_words = 0;
    uint64_t result = 0;
    uint32_t sequence = 0;
    uint64_t retry_frame = 0;
    uint32_t retries = 0;
};

struct OvlCaptureStore {
    bool store_on = false, active = false, autocap = false;
    std::string path;
    std::atomic<uint32_t> sequence{0};
    std::atomic<int> writer_state{0};
    std::thread writer;
    std::unique_ptr<Snapshot> pending;
    const char *gate = "none";
    uint64_t last_sample_frame = 0, last_sample_ms = 0;
    uint64_t prev_entries = 0, prev_insns = 0;
    uint64_t last_pressure = 0, last_insns = 0;
    uint64_t next_frame = 0, next_ms = 0;
    uint64_t pending_hash = 0, provider_gate = 0;
    uint32_t provider_attempts = 0;
    uint64_t last_handed = 0;
    int live_at_handoff = -1;
    uint32_t backoff = 1;
    uint64_t triggers = 0, futile = 0, snapshots = 0, commits_failed = 0;
    // files
    std::mutex commit_lock;
    uint32_t last_latest_seq = 0;
    bool history = false;
    std::string persist, game = "UNKNOWN", run_tag, addendum;
    uint32_t addendum_seq = 0;
    uint64_t last_appended = 0;
    bool last_appended_valid = false;
    // distinct CD-ROM DMA destinations while capture is active, in order of
    // first appearance (at most 4096)
    std::vector<uint32_t> dma_destinations;
    // preserve writer: snapshots of outgoing code, written in order
    std::mutex preserve_lock;
    std::condition_variable preserve_cv;
    std::deque<std::unique_ptr<Snapshot>> preserve_queue;
    bool preserve_stop = false;
    std::thread preserve_thread;
    std::atomic<uint64_t> preserved{0}, preserve_retries{0}, preserve_given_up{0}, preserve_sync{0};

    // A process that ends without the orderly shutdown (an early exit) still
    // lets its writers finish: a running thread object must not be destroyed.
    ~OvlCaptureStore() {
        {
            std::lock_guard<std::mutex> g(preserve_lock);
            preserve_stop = true;
            preserve_cv.notify_all();
        }
        if (preserve_thread.joinable()) preserve_thread.join();
        if (writer.joinable()) writer.join();
    }
};

OvlCaptureStore ovl_store;

std::string trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool absolute_text(const std::string &p) { return !p.empty() && (p[0] == '/' || (p.size() > 2 && p[1] == ':')); }

std::string root_path(const std::string &base, const std::string &p) {
    return absolute_text(p) ? p : (fs::path(base) / p).string();
}

// Reads one dotenv file; true when it set either key.
bool read_dotenv(const fs::path &file, std::string *c, std::string *r, std::string *base) {
    std::string text;
    if (!host_read_regular_file(file, 1 << 20, &text)) return false;
    bool set = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES") *c = value;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT") *r = value;
        else continue;
        set = true;
        *base = file.parent_path().string();
    }
    return set;
}

void page_mask(std::vector<uint32_t> &mask, uint32_t words, const uint32_t *executed, uint32_t start, uint32_t end,
               bool widen) {
    mask.assign(words, 0);
    uint32_t ram = mem_ram_size_bytes;
    end = std::min(end, ram);
    if (start >= end) return;
    uint32_t first = start / 4096, last = (end - 1) / 4096;
    if (widen) {
        if (first) --first;
        if (last + 1 < ram / 4096) ++last;
    }
    for (uint32_t p = first; p <= last; ++p) {
        bool any = false;
        for (uint32_t k = 0; k < 32 && !any; ++k) any = executed[p * 32 + k] != 0;
        if (any && p / 32 < words) mask[p / 32] |= 1u << (p & 31);
    }
}

uint32_t mask_words() { return (mem_ram_size_bytes / 4096 + 31) / 32; }

std::unique_ptr<Snapshot> snapshot_take(uint32_t start, uint32_t end) {
    auto s = std::make_unique<Snapshot>();
    try {
        s->ram.assign(mem_ram_ptr, mem_ram_ptr + mem_ram_size_bytes);
        s->dispatch.assign(dispatch_word_bitmaps[0], dispatch_word_bitmaps[0] + 65536);
        s->segments.resize(3 * 65536);
        for (int k = 0; k < 3; ++k)
            std::memcpy(s->segments.data() + k * 65536, dispatch_word_bitmaps[k + 1], 65536 * 4);
        s->executed.assign(exec_word_bitmap, exec_word_bitmap + 65536);
    } catch (...) {
        return nullptr;
    }
    s->mask_words = mask_words();
    page_mask(s->mask, s->mask_words, s->executed.data(), start, end, true);
    s->sequence = ++ovl_store.sequence;
    return s;
}

void clear_evidence() {
    std::memset(exec_word_bitmap, 0, sizeof exec_word_bitmap);
    std::memset(exec_page_bitmap, 0, sizeof exec_page_bitmap);
    std::memset(dispatch_word_bitmaps, 0, sizeof dispatch_word_bitmaps);
}

bool files_equal(const std::string &a, const std::string &b) {
    std::string x, y;
    if (!host_read_regular_file(a, 1ull << 30, &x) || !host_read_regular_file(b, 1ull << 30, &y)) return false;
    return x == y;
}

bool file_sync_close(FILE *f) {
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    return std::fclose(f) == 0 && ok;
}

bool copy_durable(const std::string &from, const std::string &to, const std::string &tmp) {
    std::string data;
    if (!host_read_regular_file(from, 1ull << 30, &data)) return false;
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = file_sync_close(f) && ok;
    if (!ok || std::rename(tmp.c_str(), to.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// The store content with every blank outside strings removed.
bool compact_json(const std::string &path, std::string *out) {
    std::string text;
    if (!host_read_regular_file(path, 1ull << 30, &text)) return false;
    bool in_string = false, escape = false;
    for (char c : text) {
        if (in_string) {
            out->push_back(c);
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out->push_back(c);
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            out->push_back(c);
        }
    }
    return !in_string;
}

bool append_line(const std::string &line) {
    std::string old;
    bool needs_newline = false;
    if (host_read_regular_file(ovl_store.addendum, 1ull << 30, &old) && !old.empty() && old.back() != '\n')
        needs_newline = true;
    FILE *f = std::fopen(ovl_store.addendum.c_str(), "ab");
    if (!f) return false;
    if (needs_newline) std::fputc('\n', f);
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    return file_sync_close(f) && ok;
}

// A path as a JSON string: control characters as \u00XX, quote and
// backslash escaped, every other byte as it is.
std::string addendum_path_text(const std::string &path) {
    return "\"" + json_escaped(path, JsonControlBytes::unicode) + "\"";
}

uint64_t commit(const std::string &tmp, const char *reason, uint32_t sequence) {
    std::lock_guard<std::mutex> lock(ovl_store.commit_lock);
    uint64_t h = ovl_file_fnv64(tmp);
    if (h == 0) {
        std::remove(tmp.c_str());
        return 0;
    }
    std::string hist_dir = ovl_store.path + ".d";
    std::error_code ec;
    fs::create_directories(hist_dir, ec);
    std::string name;
    bool exists = false;
    for (uint32_t n = 0;; ++n) {
        char buf[64];
        if (n == 0) std::snprintf(buf, sizeof buf, "/%016llX.json", static_cast<unsigned long long>(h));
        else std::snprintf(buf, sizeof buf, "/%016llX-%u.json", static_cast<unsigned long long>(h), n);
        name = hist_dir + buf;
        if (!fs::exists(name, ec)) break;
        if (files_equal(name, tmp)) {
            exists = true;
            break;
        }
    }
    bool held = exists;
    if (!exists) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%lu.%u.tmp", static_cast<unsigned long>(getpid()), sequence);
        held = copy_durable(tmp, name, name + suffix);
        if (!held) std::fprintf(stderr, "quorvanix: ERROR: additive capture history write failed: %s\n", name.c_str());
    }
    if (sequence < ovl_store.last_latest_seq) {
        std::remove(tmp.c_str());
    } else if (std::rename(tmp.c_str(), ovl_store.path.c_str()) == 0) {
        ovl_store.last_latest_seq = sequence;
    } else {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "quorvanix: ERROR: latest capture write failed: %s\n", ovl_store.path.c_str());
    }
    if (held && ovl_store.history && (!ovl_store.last_appended_valid || ovl_store.last_appended != h)) {
        ++ovl_store.addendum_seq;
        // With a persist folder the snapshot is also kept there under a name
        // of its own (never replaced, read-only), and the log line names
        // that copy instead of carrying the content.
        std::string persisted;
        bool persist_failed = false;
        if (!ovl_store.persist.empty()) {
            char file[256];
            std::snprintf(file, sizeof file, "/%s_%s_%04u_%016llX.json", ovl_store.game.c_str(),
                          ovl_store.run_tag.c_str(), ovl_store.addendum_seq, static_cast<unsigned long long>(h));
            persisted = ovl_store.persist + file;
            const std::string tmp = persisted + ".tmp-p" + std::to_string(getpid());
            if (copy_durable(name, persisted, tmp)) {
                chmod(persisted.c_str(), 0444);
            } else {
                std::fprintf(stderr, "quorvanix: failed to persist overlay capture snapshot %s\n", persisted.c_str());
                persist_failed = true;
            }
        }
        const bool v2 = !ovl_store.persist.empty() && !persist_failed;
        char head[512];
        std::snprintf(head, sizeof head,
                      "{\"schema\":\"quorvanix overlay capture addendum %s\",\"game\":\"%s\",\"session\":\"%s\","
                      "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",\"%s\":",
                      v2 ? "v2" : "v1", ovl_store.game.c_str(), ovl_store.run_tag.c_str(), ovl_store.addendum_seq,
                      reason ? reason : "snapshot", static_cast<unsigned long long>(h), v2 ? "snapshot" : "captures");
        bool ok;
        if (v2) {
            ok = append_line(std::string(head) + addendum_path_text(persisted) + "}\n");
        } else {
            std::string compact;
            ok = compact_json(name, &compact) && append_line(std::string(head) + compact + "}\n");
        }
        if (!ok)
            std::fprintf(stderr, "quorvanix: failed to append overlay capture history %s\n",
                         ovl_store.addendum.c_str());
        else if (!persist_failed) {
            ovl_store.last_appended = h;
            ovl_store.last_appended_valid = true;
        }
    }
    return held ? h : 0;
}

uint64_t publish(const Snapshot &s, const uint32_t *dispatch, const uint32_t *segments, const uint32_t *executed,
                 const uint8_t *ram, const char *reason) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lu.%u.tmp", static_cast<unsigned long>(getpid()), s.sequence);
    std::string tmp = ovl_store.path + suffix;
    if (!ovl_capture_write_store(tmp, s.mask.data(), s.mask_words, dispatch, segments, executed, ram,
                                 mem_ram_size_bytes)) {
        std::remove(tmp.c_str());
        return 0;
    }
    return commit(tmp, reason, s.sequence);
}

bool writer_start(std::unique_ptr<Snapshot> snap) {
    ovl_store.pending = std::move(snap);
    ovl_store.pending->result = 0;
    ovl_store.writer_state = 1;
    Snapshot *p = ovl_store.pending.get();
    try {
        ovl_store.writer = std::thread([p] {
            p->result = publish(*p, p->dispatch.data(), p->segments.data(), p->executed.data(), p->ram.data(), "autocap");
            ovl_store.writer_state = 2;
        });
    } catch (...) {
        ovl_store.writer_state = 0;
        return false;
    }
    return true;
}

uint64_t preserve_delay_ms(uint32_t attempts) { return attempts >= 4 ? 1000 : 100ull * attempts; }

// Writes the snapshot at the head of the preserve queue; false when the
// queue is empty. Called and returns with the lock held; the write itself
// runs without it.
bool preserve_one(std::unique_lock<std::mutex> &g) {
    if (ovl_store.preserve_queue.empty()) return false;
    std::unique_ptr<Snapshot> snap = std::move(ovl_store.preserve_queue.front());
    ovl_store.preserve_queue.pop_front();
    g.unlock();
    const uint64_t result = publish(*snap, snap->dispatch.data(), snap->segments.data(), snap->executed.data(),
                                    snap->ram.data(), "preserve-outgoing");
    if (result) {
        ++ovl_store.preserved;
        g.lock();
        return true;
    }
    const uint32_t attempts = ++snap->retries;
    ++ovl_store.preserve_retries;
    g.lock();
    if (ovl_store.preserve_stop && attempts >= 5) {
        std::fprintf(stderr, "quorvanix: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
        ++ovl_store.preserve_given_up;
        return true;
    }
    // Back at the tail, so later snapshots are not held up by this one.
    ovl_store.preserve_queue.push_back(std::move(snap));
    g.unlock();
    ovl_capture_preserve_sleep(preserve_delay_ms(attempts));
    g.lock();
    return true;
}

void preserve_body() {
    platform_thread_set_name("overlay-preserve-write");
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::unique_lock<std::mutex> g(ovl_store.preserve_lock);
    for (;;) {
        ovl_store.preserve_cv.wait(g, [] { return ovl_store.preserve_stop || !ovl_store.preserve_queue.empty(); });
        if (!preserve_one(g)) return;  // stopped and drained
    }
}

// Hands a committed snapshot to the compile provider; true while still pending.
bool provider_poll(const OvlCompileProvider *p, uint64_t frame, uint64_t now) {
    if (!ovl_store.pending_hash) return false;
    if (frame < ovl_store.provider_gate) return true;
    if (!p || p->busy()) return true;
    int live = ovl_live_candidate_count();
    auto clear = [] {
        ovl_store.pending_hash = 0;
        ovl_store.provider_gate = 0;
        ovl_store.provider_attempts = 0;
    };
    if (ovl_store.pending_hash == ovl_store.last_handed && live == ovl_store.live_at_handoff) {
        ++ovl_store.futile;
        if (ovl_store.backoff < 64) ovl_store.backoff *= 2;
        ovl_store.next_frame = frame + ovl_store.backoff * 300ull;
        ovl_store.next_ms = now + ovl_store.backoff * 5000ull;
        clear();
        return false;
    }
    if (p->request()) {
        ++ovl_store.triggers;
        ovl_store.last_handed = ovl_store.pending_hash;
        ovl_store.backoff = 1;
        ovl_store.live_at_handoff = live;
        clear();
        return false;
    }
    ++ovl_store.provider_attempts;
    ovl_store.provider_gate = frame + std::min<uint64_t>(6ull * ovl_store.provider_attempts, 60);
    return true;
}

}  // namespace

uint64_t (*ovl_capture_now_ms)() = capture_steady_ms;

void sleep_ms(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void (*ovl_capture_preserve_sleep)(uint64_t ms) = sleep_ms;

bool ovl_capture_preserve_start() {
    std::lock_guard<std::mutex> g(ovl_store.preserve_lock);
    if (ovl_store.preserve_thread.joinable()) return true;
    ovl_store.preserve_stop = false;
    try {
        ovl_store.preserve_thread = std::thread(preserve_body);
    } catch (...) {
        return false;
    }
    return true;
}

// Moves the snapshot to the preserve writer's queue; false (the snapshot
// stays with the caller) when there is no writer.
static bool ovl_capture_preserve_queue_snapshot(std::unique_ptr<Snapshot> &snap) {
    if (!snap || !ovl_capture_preserve_start()) return false;
    std::lock_guard<std::mutex> g(ovl_store.preserve_lock);
    try {
        ovl_store.preserve_queue.push_back(std::move(snap));
    } catch (...) {
        return false;
    }
    ovl_store.preserve_cv.notify_all();
    return true;
}

void ovl_capture_preserve_shutdown() {
    if (ovl_store.pending) {
        if (ovl_store.writer.joinable()) ovl_store.writer.join();
        ovl_store.writer_state = 0;
        std::unique_ptr<Snapshot> snap = std::move(ovl_store.pending);
        if (snap->result == 0) snap->retries = 0;  // from here on it counts preserve attempts
        // A periodic snapshot whose commit kept failing gets the preserve
        // writer's retries before the process ends.
        if (snap->result == 0 && !ovl_capture_preserve_queue_snapshot(snap))
            std::fprintf(stderr, "quorvanix: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
    }
    std::thread t;
    std::unique_lock<std::mutex> g(ovl_store.preserve_lock);
    if (!ovl_store.preserve_thread.joinable()) return;
    ovl_store.preserve_stop = true;
    ovl_store.preserve_cv.notify_all();
    t = std::move(ovl_store.preserve_thread);
    // The exit path drains the queue too: the writer runs at a low priority
    // and may get little time on a busy machine.
    while (preserve_one(g)) {
    }
    g.unlock();
    t.join();
    g.lock();
    ovl_store.preserve_queue.clear();
    ovl_store.preserve_stop = false;
}

uint64_t ovl_file_fnv64(const std::string &path) {
    std::string text;
    if (!host_read_regular_file(path, 1ull << 30, &text)) return 0;
    return fnv1a64(text.data(), text.size());
}

std::string ovl_base64(const uint8_t *d, size_t n) {
    static const char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = static_cast<uint32_t>(d[i]) << 16;
        if (i + 1 < n) v |= static_cast<uint32_t>(d[i + 1]) << 8;
        if (i + 2 < n) v |= d[i + 2];
        out.push_back(A[(v >> 18) & 63]);
        out.push_back(A[(v >> 12) & 63]);
        out.push_back(i + 1 < n ? A[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < n ? A[v & 63] : '=');
    }
    return out;
}

bool ovl_capture_write_store(const std::string &path, const uint32_t *mask, uint32_t words, const uint32_t *dispatch,
                             const uint32_t *segments, const uint32_t *executed, const uint8_t *ram,
                             uint32_t ram_size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fputs("[\n", f) >= 0;
    bool first = true;
    auto bit = [](const uint32_t *bm, uint32_t word) { return (bm[word >> 5] >> (word & 31)) & 1u; };
    auto page_set = [&](uint32_t p) { return p / 32 < words && ((mask[p / 32] >> (p & 31)) & 1u); };
    uint32_t M = words * 32;
    uint32_t F = std::min(overlay_region_floor / 4096, M);
    const uint32_t borders[4] = {0, std::min(16u, M), std::max(std::min(16u, M), F), M};
    for (int part = 0; part < 3 && ok; ++part) {
        uint32_t a = borders[part], b = std::max(borders[part], borders[part + 1]);
        uint32_t p = a;
        while (p < b && ok) {
            if (!page_set(p)) {
                ++p;
                continue;
            }
            uint32_t f0 = p;
            while (p < b && page_set(p)) ++p;
            uint32_t offset = f0 * 4096, length = (p - f0) * 4096;
            if (offset >= ram_size) break;
            length = std::min(length, ram_size - offset);
            uint32_t guard = offset + length + 4 <= ram_size ? 4 : 0;
            bool any = false;
            for (uint32_t w = offset / 4; w < (offset + length) / 4 && !any; ++w)
                any = bit(dispatch, w) || bit(executed, w);
            if (!any) continue;
            std::string rec = first ? "" : ",\n";
            first = false;
            char buf[128];
            auto list = [&](const uint32_t *bm, uint32_t seg_or) {
                std::string s = "[";
                bool f1 = true;
                for (uint32_t w = offset / 4; w < (offset + length) / 4; ++w)
                    if (bit(bm, w)) {
                        std::snprintf(buf, sizeof buf, "%s\"0x%08X\"", f1 ? "" : ", ", (w * 4) | seg_or);
                        s += buf;
                        f1 = false;
                    }
                return s + "]";
            };
            auto list_both = [&](const uint32_t *seg_bm, uint32_t seg_or) {
                std::string s = "[";
                bool f1 = true;
                for (uint32_t w = offset / 4; w < (offset + length) / 4; ++w)
                    if (bit(dispatch, w) && bit(seg_bm, w)) {
                        std::snprintf(buf, sizeof buf, "%s\"0x%08X\"", f1 ? "" : ", ", (w * 4) | seg_or);
                        s += buf;
                        f1 = false;
                    }
                return s + "]";
            };
            rec += "  {\n    \"schema\": \"quorvanix overlay capture v3\",\n";
            std::snprintf(buf, sizeof buf, "    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n    \"guard_bytes\": %u,\n",
                          0x80000000u | offset, length + guard, guard);
            rec += buf;
            rec += "    \"bytes_b64\": \"" + ovl_base64(ram + offset, length + guard) + "\",\n";
            rec += "    \"executed_pcs\": " + list(executed, 0x80000000u) + ",\n";
            std::string dispatched = list(dispatch, 0x80000000u);
            rec += "    \"dispatch_entry_pcs\": " + dispatched + ",\n";
            rec += "    \"dispatch_entry_segments\": {\"kuseg\": " + list_both(segments, 0) +
                   ", \"kseg0\": " + list_both(segments + 65536, 0x80000000u) +
                   ", \"kseg1\": " + list_both(segments + 2 * 65536, 0xA0000000u) + "},\n";
            rec += "    \"function_entry_pcs\": [],\n";
            rec += "    \"seeds\": " + dispatched + "\n  }";
            ok = std::fwrite(rec.data(), 1, rec.size(), f) == rec.size();
        }
    }
    ok = ok && std::fputs("\n]\n", f) >= 0;
    ok = file_sync_close(f) && ok;
    return ok;
}

std::string ovl_capture_store_open(const std::string &project_root, const std::string &exe_dir,
                                   const std::string &game_id) {
    std::string base = project_root, c, r;
    if (const char *v = env_raw("PSX_OVERLAY_CAPTURES"); v && *v) c = v;
    if (const char *v = env_raw("PSX_OVERLAY_CAPTURE_ROOT"); v && *v) r = v;
    if (c.empty() && r.empty()) {
        std::vector<fs::path> files;
        if (!project_root.empty()) {
            files.push_back(fs::path(project_root) / ".quorvanix.env");
            files.push_back(fs::path(project_root) / ".env");
        }
        fs::path d = exe_dir;
        for (int i = 0; i < 8 && !d.empty(); ++i) {
            files.push_back(d / ".quorvanix.env");
            if (d == d.parent_path()) break;
            d = d.parent_path();
        }
        for (const fs::path &f : files)
            if (read_dotenv(f, &c, &r, &base)) break;
    }
    std::string s;
    if (!c.empty()) s = root_path(base, c);
    else if (!r.empty()) s = (fs::path(root_path(base, r)) / game_id / "overlay_captures.json").string();
    else s = (fs::path(exe_dir) / "overlay_captures.json").string();
    std::error_code ec;
    fs::path dir = fs::path(s).parent_path();
    if (!dir.empty()) {
        fs::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "quorvanix: cannot create overlay capture store %s: %s\n", dir.string().c_str(),
                         ec.message().c_str());
            s = (fs::path(exe_dir) / "overlay_captures.json").string();
        }
    }
    return s;
}

bool ovl_capture_set_path(const std::string &path) {
    std::string p = path.empty() ? "overlay_captures.json" : path;
    if (p.size() >= 768) {
        std::fprintf(stderr, "quorvanix: overlay capture path is too long (%zu bytes)\n", p.size());
        return false;
    }
    ovl_store.path = p;
    ovl_capture_preserve_start();
    return true;
}

const std::string &ovl_capture_path() { return ovl_store.path; }
void ovl_capture_enable(int on) { ovl_store.store_on = on != 0; }
void ovl_autocapture_enable(int on) { ovl_store.autocap = on != 0; }

void ovl_capture_init(int history_on, const char *persist_dir, const char *game_id) {
    ovl_store.addendum_seq = 0;
    ovl_store.last_appended_valid = false;
    ovl_store.history = history_on != 0;
    ovl_store.persist = persist_dir ? persist_dir : "";
    ovl_store.game.clear();
    for (const char *p = game_id ? game_id : ""; *p && ovl_store.game.size() < 63; ++p)
        ovl_store.game.push_back(std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' ? *p : '_');
    if (ovl_store.game.empty()) ovl_store.game = "UNKNOWN";
    fs::path dir = fs::path(ovl_store.path).parent_path();
    ovl_store.addendum = ((dir.empty() ? fs::path(".") : dir) / "overlay_captures.addendum.jsonl").string();
    char tag[64];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(tag, sizeof tag, "%Y%m%dT%H%M%SZ", &tm);
    ovl_store.run_tag = std::string(tag) + "-p" + std::to_string(getpid());
    if (ovl_store.history)
        std::printf("quorvanix: durable overlay capture history enabled (%s%s%s)\n", ovl_store.addendum.c_str(),
                    ovl_store.persist.empty() ? "" : "; immutable dir=", ovl_store.persist.c_str());
}

void ovl_capture_frame_tick() {
    uint64_t frame = host_frame_counter;
    const OvlCompileProvider *P = ovl_active_provider();
    if (ovl_store.writer_state == 2) {
        ovl_store.gate = "write-join";
        if (ovl_store.writer.joinable()) ovl_store.writer.join();
        ovl_store.writer_state = 0;
        if (!ovl_store.pending) return;
        if (ovl_store.pending->result == 0) {
            ++ovl_store.commits_failed;
            ++ovl_store.pending->retries;
            ovl_store.pending->retry_frame = frame + std::min<uint64_t>(6ull * ovl_store.pending->retries, 60);
            return;
        }
        ovl_store.provider_gate = frame;
        ovl_store.pending_hash = ovl_store.pending->result;
        ovl_store.provider_attempts = 0;
        ovl_store.pending.reset();
        provider_poll(P, frame, ovl_capture_now_ms());
        return;
    }
    if (ovl_store.pending) {
        ovl_store.gate = "write-retry";
        if (ovl_store.writer_state != 0 || frame < ovl_store.pending->retry_frame) return;
        std::unique_ptr<Snapshot> snap = std::move(ovl_store.pending);
        uint32_t retries = snap->retries;
        if (!writer_start(std::move(snap))) {
            ovl_store.pending->retries = retries + 1;
            ovl_store.pending->retry_frame = frame + std::min<uint64_t>(6ull * ovl_store.pending->retries, 60);
        }
        return;
    }
    if (ovl_store.pending_hash) {
        ovl_store.gate = "provider-pending";
        provider_poll(P, frame, ovl_capture_now_ms());
        return;
    }
    // Guest code that reads its overlays through the CD-ROM data register
    // (no DMA block) still counts once the game executable has started.
    if (ovl_store.store_on && !ovl_store.active && cpu_game_started()) ovl_store.active = true;
    if (!ovl_store.autocap || !ovl_store.active) {
        ovl_store.gate = "disabled";
        return;
    }
    if (ovl_store.writer_state != 0) {
        ovl_store.gate = "write-busy";
        return;
    }
    uint64_t now = ovl_capture_now_ms();
    if (frame - ovl_store.last_sample_frame < 120 && now - ovl_store.last_sample_ms < 2000) {
        ovl_store.gate = "interval";
        return;
    }
    ovl_store.last_sample_frame = frame;
    ovl_store.last_sample_ms = now;
    ovl_store.gate = "none";
    uint64_t entries = interp_runner_stats.outside_text_runs, insns = interp_insn_count;
    ovl_store.last_pressure = entries - ovl_store.prev_entries;
    ovl_store.last_insns = insns - ovl_store.prev_insns;
    ovl_store.prev_entries = entries;
    ovl_store.prev_insns = insns;
    if (ovl_store.last_pressure < 128 && ovl_store.last_insns < 100000) return;
    if (core_services.cdrom_data_active()) return;
    if (P && P->busy()) return;
    if (frame < ovl_store.next_frame && now < ovl_store.next_ms) return;
    ovl_store.next_frame = frame + 300;
    ovl_store.next_ms = now + 5000;
    std::unique_ptr<Snapshot> snap = snapshot_take(0, mem_ram_size_bytes);
    if (!snap) return;
    ++ovl_store.snapshots;
    if (writer_start(std::move(snap))) clear_evidence();
    else ovl_store.pending.reset();
}

void ovl_capture_on_dma(uint32_t destination, uint32_t length) {
    if (!ovl_store.store_on || length == 0) return;
    if (!ovl_store.active && cpu_game_started()) ovl_store.active = true;
    if (!ovl_store.active) return;
    if (ovl_store.dma_destinations.size() >= 4096) return;
    for (uint32_t d : ovl_store.dma_destinations)
        if (d == destination) return;
    try {
        ovl_store.dma_destinations.push_back(destination);
    } catch (...) {
        // a lost destination only lowers a reported count
    }
}

int ovl_capture_region_count() { return static_cast<int>(ovl_store.dma_destinations.size()); }

void ovl_capture_preserve_range(uint32_t destination, uint32_t length) {
    if (!ovl_store.store_on || !ovl_store.active || length == 0 || !mem_ram_ptr) return;
    uint32_t ram = mem_ram_size_bytes;
    uint32_t offset = destination & mem_ram_mask & 0x7FFFFF;
    if (offset >= ram) return;
    uint32_t end = (offset + length < offset || offset + length > ram) ? ram : offset + length;
    uint32_t first = offset / 4096, last = (end - 1) / 4096;
    bool any = false;
    for (uint32_t w = first * 32; w < (last + 1) * 32 && !any; ++w) any = exec_word_bitmap[w] != 0;
    if (!any) return;
    // The outgoing code is copied now, before the transfer overwrites it,
    // and written by the preserve writer; without one it is written here.
    bool queued = false;
    if (ovl_capture_preserve_start()) {
        std::unique_ptr<Snapshot> snap = snapshot_take(first * 4096, (last + 1) * 4096);
        queued = ovl_capture_preserve_queue_snapshot(snap);
    }
    if (!queued) {
        ++ovl_store.preserve_sync;
        if (!ovl_capture_publish_sync("preserve-sync-fallback", first * 4096, (last + 1) * 4096, true))
            std::fprintf(stderr,
                         "quorvanix: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    for (uint32_t p = first; p <= last; ++p) {
        std::memset(exec_word_bitmap + p * 32, 0, 32 * 4);
        for (auto &bm : dispatch_word_bitmaps) std::memset(bm + p * 32, 0, 32 * 4);
        exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
    }
}

uint64_t ovl_capture_publish_sync(const char *reason, uint32_t start, uint32_t end, bool widen) {
    if (!ovl_store.active || ovl_store.path.empty() || !mem_ram_ptr) return 0;
    Snapshot s;
    s.mask_words = mask_words();
    page_mask(s.mask, s.mask_words, exec_word_bitmap, start, end, widen);
    s.sequence = ++ovl_store.sequence;
    static uint32_t segments[3 * 65536];
    for (int k = 0; k < 3; ++k) std::memcpy(segments + k * 65536, dispatch_word_bitmaps[k + 1], 65536 * 4);
    return publish(s, dispatch_word_bitmaps[0], segments, exec_word_bitmap, mem_ram_ptr, reason);
}

uint64_t ovl_capture_snapshot_now() {
    return ovl_capture_publish_sync("shutdown-or-manual", 0, mem_ram_size_bytes, false);
}

void ovl_capture_shutdown() {
    if (ovl_store.writer_state == 0) return;
    if (ovl_store.writer.joinable()) ovl_store.writer.join();
    ovl_store.writer_state = 0;
    ovl_store.pending.reset();
}

OvlCaptureStats ovl_capture_stats() {
    OvlCaptureStats s{};
    s.store_on = ovl_store.store_on;
    s.capture_active = ovl_store.active;
    s.autocapture = ovl_store.autocap;
    s.triggers = ovl_store.triggers;
    s.futile_skips = ovl_store.futile;
    s.snapshots = ovl_store.snapshots;
    s.commits_failed = ovl_store.commits_failed;
    s.backoff_mult = ovl_store.backoff;
    s.last_pressure = ovl_store.last_pressure;
    s.last_insns_pressure = ovl_store.last_insns;
    s.gate = ovl_store.gate;
    s.write_state = ovl_store.writer_state.load();
    // The pending snapshot belongs to the writer while it runs.
    s.write_job_pending = ovl_store.pending ? 1 : 0;
    s.write_job_attempts = ovl_store.pending && s.write_state == 0 ? ovl_store.pending->retries : 0;
    s.provider_pending = ovl_store.pending_hash ? 1 : 0;
    s.provider_attempts = ovl_store.provider_attempts;
    if (ovl_store.last_sample_ms) {
        const uint64_t now = ovl_capture_now_ms();
        s.ms_since_sample = now > ovl_store.last_sample_ms ? now - ovl_store.last_sample_ms : 0;
    }
    return s;
}

OvlPreserveStats ovl_capture_preserve_stats() {
    OvlPreserveStats s{};
    s.written = ovl_store.preserved;
    s.retries = ovl_store.preserve_retries;
    s.given_up = ovl_store.preserve_given_up;
    s.sync_fallbacks = ovl_store.preserve_sync;
    std::lock_guard<std::mutex> g(ovl_store.preserve_lock);
    s.queued = static_cast<uint32_t>(ovl_store.preserve_queue.size());
    s.running = ovl_store.preserve_thread.joinable() ? 1 : 0;
    return s;
}

void ovl_capture_reset() {
    ovl_capture_shutdown();
    ovl_capture_preserve_shutdown();
    ovl_capture_preserve_sleep = sleep_ms;
    ovl_store.~OvlCaptureStore();
    new (&ovl_store) OvlCaptureStore();
    ovl_capture_now_ms = capture_steady_ms;
}
