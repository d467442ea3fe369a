// The overlay capture store file: where it lives (environment or dotenv
// files), its JSON form, and each snapshot kept content-addressed in the
// history folder beside the latest store file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/env_switch.h"
#include "base/file_read.h"
#include "base/fnv.h"
#include "base/text.h"
#include "core/exec/code_pages.h"
#include "core/machine/bus.h"
#include "overlay/ovl_capture.h"
#include "overlay/capture/capture_internal.h"
#include "overlay/ovl_cache.h"
#include "platform/file_replace.h"

namespace fs = std::filesystem;

namespace {

// A drive form needs a third character: "C:\caps" and "C:x" count as absolute, while a bare "C:"
// is taken as relative.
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
    // The position goes one past the end after the last line, so a final line without a newline is
    // still parsed before the loop stops.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = host_trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        if (line.empty() || line[0] == '#') continue;
        // Split at the first '=', so a value may itself contain '='.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = host_trim(line.substr(0, eq)), value = host_trim(line.substr(eq + 1));
        // One matching pair of quotes is stripped after trimming; blanks inside the quotes stay,
        // and a lone quote character is kept as it is.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES") *c = value;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT") *r = value;
        else continue;
        // A relative value is meant from the folder of the dotenv file that holds it, so base
        // moves there. Setting a key to nothing also counts as set and ends the caller's search.
        set = true;
        *base = file.parent_path().string();
    }
    return set;
}

// A file that cannot be read compares as different, so commit_store moves on to the next free name
// and does not take the content as already kept.
bool files_equal(const std::string &a, const std::string &b) {
    std::string x, y;
    if (!host_read_regular_file(a, 1ull << 30, &x) || !host_read_regular_file(b, 1ull << 30, &y)) return false;
    return x == y;
}

// Takes over tmp: each way out has either moved it onto the store path or tried to remove it. The
// whole sequence runs under commit_lock, since the choice of a history name, last_latest_seq and
// the addendum fields must not change between steps.
uint64_t commit_store(const std::string &tmp, const char *reason, uint32_t sequence) {
    std::lock_guard<std::mutex> lock(ovl_store.commit_lock);
    uint64_t h = ovl_file_fnv64(tmp);
    if (h == 0) {
        std::remove(tmp.c_str());
        return 0;
    }
    std::string hist_dir = ovl_store.path + ".d";
    // The error code is not looked at here: when the folder cannot be made, the durable copy below
    // fails and reports it.
    std::error_code ec;
    fs::create_directories(hist_dir, ec);
    std::string name;
    bool exists = false;
    // The hash alone does not prove equal content. For hash 0x1234 the names tried are
    // 0000000000001234.json, then 0000000000001234-1.json and so on, until one is free or holds
    // the same bytes.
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
    // From here on, held means the history folder has this content, whether it was there before or
    // is copied now. It alone decides the return value.
    bool held = exists;
    if (!exists) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%lu.%u.tmp", static_cast<unsigned long>(getpid()), sequence);
        held = ovl_capture_copy_durable(tmp, name, name + suffix);
        if (!held) std::fprintf(stderr, "quorvanix: ERROR: additive capture history write failed: %s\n", name.c_str());
    }
    // Commits can arrive out of order, for instance when a preserve write is retried. With
    // last_latest_seq at 7, a snapshot of sequence 5 is kept in the history, but its tmp is
    // dropped so that the newer store file stays.
    if (sequence < ovl_store.last_latest_seq) {
        std::remove(tmp.c_str());
    } else if (platform_move_replace(tmp, ovl_store.path)) {
        ovl_store.last_latest_seq = sequence;
    } else {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "quorvanix: ERROR: latest capture write failed: %s\n", ovl_store.path.c_str());
    }
    // The log reads from the history copy, because tmp has been moved or removed by now. Without a
    // held copy there would be nothing to refer to.
    if (held) ovl_capture_history_append(name, h, reason);
    return held ? h : 0;
}

}  // namespace

bool ovl_capture_copy_durable(const std::string &from, const std::string &to, const std::string &tmp) {
    std::string data;
    if (!host_read_regular_file(from, 1ull << 30, &data)) return false;
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // The close stands left of && so that it runs after a short write too; the other way round the
    // handle would leak.
    ok = ovl_capture_sync_close(f) && ok;
    if (!ok || !platform_move_replace(tmp, to)) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool ovl_capture_sync_close(FILE *f) {
    // fflush hands the stdio buffer to the kernel and must come first, as fsync covers just what
    // the kernel already has.
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    return std::fclose(f) == 0 && ok;
}

// The slow write to tmp happens before commit_lock is taken. Process id and sequence in the name
// keep concurrent publishes apart, and tmp lies beside the store file so that the later replace
// stays within one folder. From s come the mask and the sequence; the bitmaps and RAM are the
// caller's.
uint64_t ovl_capture_publish(const Snapshot &s, const uint32_t *dispatch, const uint32_t *segments,
                             const uint32_t *executed, const uint8_t *ram, const char *reason) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lu.%u.tmp", static_cast<unsigned long>(getpid()), s.sequence);
    std::string tmp = ovl_store.path + suffix;
    if (!ovl_capture_write_store(tmp, s.mask.data(), s.mask_words, dispatch, segments, executed, ram,
                                 mem_ram_size_bytes)) {
        std::remove(tmp.c_str());
        return 0;
    }
    return commit_store(tmp, reason, s.sequence);
}

// Returns 0 for an unreadable file, which commit_store takes as failure.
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
        // Three bytes fill 24 bits, read out as four 6-bit indices. A single byte 0x4D gives v =
        // 0x4D0000, indices 19 and 16, and so "TQ==".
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

// The mask has one bit per 4096-byte page, the other bitmaps one bit per 4-byte word. Each run of
// adjacent masked pages with a dispatched or executed word becomes one record. On failure the
// partial file is left for the caller to remove.
bool ovl_capture_write_store(const std::string &path, const uint32_t *mask, uint32_t words, const uint32_t *dispatch,
                             const uint32_t *segments, const uint32_t *executed, const uint8_t *ram,
                             uint32_t ram_size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fputs("[\n", f) >= 0;
    bool first = true;
    // Address 0x10010 is word 0x4004, found in bm[0x200] at bit 4.
    auto bit = [](const uint32_t *bm, uint32_t word) { return (bm[word >> 5] >> (word & 31)) & 1u; };
    auto page_set = [&](uint32_t p) { return p / 32 < words && ((mask[p / 32] >> (p & 31)) & 1u); };
    uint32_t M = words * 32;
    uint32_t F = std::min(overlay_region_floor / 4096, M);
    // Runs are cut at page 16 and at the region floor, so no record spans either border. With 512
    // pages and a floor of 0x98000 the parts are pages 0-15, 16-151 and 152-511; a floor below
    // page 16 leaves the middle part empty.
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
            // Must precede the clamp below, where ram_size - offset would otherwise wrap around.
            if (offset >= ram_size) break;
            length = std::min(length, ram_size - offset);
            // One word after the run is stored as well when RAM has it. Pages 16 to 18 give offset
            // 0x10000, length 12288 and a written size of 12292. The address lists stop at length
            // and leave the guard word out.
            uint32_t guard = offset + length + 4 <= ram_size ? 4 : 0;
            bool any = false;
            for (uint32_t w = offset / 4; w < (offset + length) / 4 && !any; ++w)
                any = bit(dispatch, w) || bit(executed, w);
            if (!any) continue;
            // The separator goes in front of a record, and only once the run is known to be
            // written, so a skipped run leaves no stray comma.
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
            // Requires the dispatch bit too, so a segment bit without a dispatch is not listed.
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
            // segments holds three bitmaps end to end, 65536 words each, which covers 8 MiB at one
            // bit per 4-byte word: kuseg, kseg0, then kseg1.
            rec += "    \"dispatch_entry_segments\": {\"kuseg\": " + list_both(segments, 0) +
                   ", \"kseg0\": " + list_both(segments + 65536, 0x80000000u) +
                   ", \"kseg1\": " + list_both(segments + 2 * 65536, 0xA0000000u) + "},\n";
            rec += "    \"function_entry_pcs\": [],\n";
            rec += "    \"seeds\": " + dispatched + "\n  }";
            ok = std::fwrite(rec.data(), 1, rec.size(), f) == rec.size();
        }
    }
    // With no records the file is still a valid, empty JSON array.
    ok = ok && std::fputs("\n]\n", f) >= 0;
    ok = ovl_capture_sync_close(f) && ok;
    return ok;
}

std::string ovl_capture_store_open(const std::string &project_root, const std::string &exe_dir,
                                   const std::string &game_id) {
    std::string base = project_root, c, r;
    if (const char *v = env_raw("PSX_OVERLAY_CAPTURES"); v && *v) c = v;
    if (const char *v = env_raw("PSX_OVERLAY_CAPTURE_ROOT"); v && *v) r = v;
    // Either variable being non-empty rules out the dotenv files altogether; values from the two
    // sources are not mixed.
    if (c.empty() && r.empty()) {
        std::vector<fs::path> files;
        if (!project_root.empty()) {
            files.push_back(fs::path(project_root) / ".quorvanix.env");
            files.push_back(fs::path(project_root) / ".env");
        }
        fs::path d = exe_dir;
        // Looks in the program's folder and its parents, eight folders at most. The root is its
        // own parent, which ends the walk early.
        for (int i = 0; i < 8 && !d.empty(); ++i) {
            files.push_back(d / ".quorvanix.env");
            if (d == d.parent_path()) break;
            d = d.parent_path();
        }
        // The first file that sets either key wins, so the project's files come before those near
        // the program.
        for (const fs::path &f : files)
            if (read_dotenv(f, &c, &r, &base)) break;
    }
    std::string s;
    // An explicit file beats a root folder. Root "/caps" with game id "G1" gives
    // "/caps/G1/overlay_captures.json".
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
            // Falls back to the default place beside the program when the chosen folder cannot be
            // made.
            s = (fs::path(exe_dir) / "overlay_captures.json").string();
        }
    }
    return s;
}

