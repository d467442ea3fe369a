// Finding a numeric-name pack under its root, its image names and
// Hashes.ini, and the pack's identity.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "base/file_read.h"
#include "base/log.h"
#include "replace/numeric_pack.h"
#include "base/env_switch.h"

namespace fs = std::filesystem;

namespace {

// Turns a pack folder into a NumericPack and ends its life again. hdtex_scan_pack_root settles on
// one of two folder layouts, reads the Hashes.ini values, parses each image name into a key and
// joins both by that key. Image names and ini lines go through the same hdtex_parse_numeric_key,
// so both accept the same spellings. On success the caller owns the pack and must pass it to
// hdtex_pack_free, which stops the decode worker before deleting.
void set_error(char *error, size_t size, const char *text) {
    if (error && size)
        std::snprintf(error, size, "%s", text);
}

// Only the letters of s are folded, and only ASCII ones, so suffix must be given in lower case.
bool ends_with_ci(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// Follows symbolic links; a path that cannot be examined counts as not regular instead of
// throwing.
bool is_regular(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec));
}

// FNV-1a 32 over the sorted keys, 8 bytes each, lowest first.
uint32_t pack_identity(const std::map<NumericKey, NumericPackEntry> &entries) {
    // Paths and Hashes.ini values do not enter the hash, so packs with the same set of keys get
    // the same identity.
    uint32_t h = 0x811C9DC5u;
    for (const auto &[key, entry] : entries) // std::map iterates in ascending key order
        for (int i = 0; i < 8; i++) {
            h ^= uint8_t(key >> (8 * i));
            h *= 0x01000193u;
        }
    // 0 is kept free because hdtex_pack_id returns it for a null pack.
    return h ? h : 1;
}

} // namespace

// Accepts one to eight hex digits in either case, without prefix or sign. The length limit keeps
// the value within 32 bits; "1F" gives 1, then 1 * 16 + 15 = 31. On failure out is left untouched.
bool hdtex_parse_hex32(const std::string &t, uint32_t *out) {
    if (t.empty() || t.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v << 4 | uint32_t(d);
    }
    *out = v;
    return true;
}

// Expects two hex numbers around exactly one dash, or the word index, in any letter case, on the
// right. "1A-index" gives 0x1A with HDTEX_ANY_PALETTE, the same value that "ffffffff" on the right
// gives. Both outputs are written only on success.
bool hdtex_parse_numeric_key(const std::string &stem, uint32_t *data_crc, uint32_t *clut_crc) {
    const size_t dash = stem.find('-');
    if (dash == std::string::npos || stem.find('-', dash + 1) != std::string::npos)
        return false;
    uint32_t d, c;
    if (!hdtex_parse_hex32(stem.substr(0, dash), &d))
        return false;
    const std::string right = stem.substr(dash + 1);
    std::string lower = right;
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    if (lower == "index")
        c = HDTEX_ANY_PALETTE;
    else if (!hdtex_parse_hex32(right, &c))
        return false;
    *data_crc = d;
    *clut_crc = c;
    return true;
}

bool hdtex_parse_numeric_name(const std::string &file_name, uint32_t *data_crc, uint32_t *clut_crc) {
    const fs::path p(file_name);
    const std::string ext = p.extension().string();
    if (!ends_with_ci(ext, ".png") || ext.size() != 4)
        return false;
    // Only the last extension is removed, so "1-2.x.png" leaves "1-2.x", which the key parser
    // rejects.
    return hdtex_parse_numeric_key(p.stem().string(), data_crc, clut_crc);
}

// Reads key=value lines and silently drops those that do not parse. If a key appears more than
// once, the last valid line wins.
std::map<NumericKey, std::string> hdtex_parse_hashes_ini(const std::string &text) {
    std::map<NumericKey, std::string> out;
    const char *ws = " \t\n\v\f\r";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t a = line.find_first_not_of(ws);
        if (a == std::string::npos)
            continue;
        line = line.substr(a, line.find_last_not_of(ws) - a + 1);
        if (line[0] == '#' || line[0] == '[')
            continue;
        // The first equals sign splits the line, so a value may contain more of them: "1A-2B =
        // a=b" gives the value "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        auto trim = [&](std::string s) {
            const size_t b = s.find_first_not_of(ws);
            if (b == std::string::npos)
                return std::string();
            return s.substr(b, s.find_last_not_of(ws) - b + 1);
        };
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        uint32_t d, c;
        if (!hdtex_parse_numeric_key(key, &d, &c) || value.empty())
            continue;
        out[hdtex_numeric_key(d, c)] = value;
    }
    return out;
}

std::map<NumericKey, std::string> hdtex_read_hashes_ini(const std::string &path) {
    // A Hashes.ini larger than this is not a pack's index of names.
    std::string text;
    if (!host_read_regular_file(path, 16ull << 20, &text))
        return {};
    return hdtex_parse_hashes_ini(text);
}

// Returns 1 with a new pack in out_pack, or 0 with an error text if a buffer was given. A null or
// empty root falls back to the environment variable.
int hdtex_scan_pack_root(const char *root_text, NumericPack **out_pack, char *error, size_t error_size) {
    if (error && error_size)
        error[0] = 0;
    if (!out_pack) {
        set_error(error, error_size, "out_pack is null");
        return 0;
    }
    *out_pack = nullptr;
    std::string root = root_text ? root_text : "";
    if (root.empty()) {
        const char *env = env_raw("QUORVANIX_HD_TEXTURE_ROOT");
        root = env ? env : "";
    }
    if (root.empty()) {
        set_error(error, error_size, "HD asset root is unset (QUORVANIX_HD_TEXTURE_ROOT)");
        return 0;
    }
    // Declared outside the try block so that the handler can delete a half-built pack; deleting it
    // while still null does nothing.
    NumericPack *pack = nullptr;
    try {
        const fs::path rp = fs::absolute(fs::path(root)).lexically_normal();
        std::error_code ec;
        if (!fs::is_directory(fs::status(rp, ec))) {
            set_error(error, error_size, "HD asset root is not a directory");
            return 0;
        }
        fs::path replacement_dir, hashes;
        bool flat = false;
        {
            std::error_code it_ec;
            // One regular file with a numeric PNG name directly in the root selects the flat
            // layout, before any subfolder is considered.
            for (fs::directory_iterator it(rp, it_ec), end; !it_ec && it != end; it.increment(it_ec)) {
                uint32_t d, c;
                if (hdtex_parse_numeric_name(it->path().filename().string(), &d, &c) && is_regular(it->path())) {
                    flat = true;
                    break;
                }
            }
        }
        if (flat) {
            replacement_dir = rp;
            // A root written with a trailing separator ("pack/") has an empty
            // last element; its parent is the folder above the pack, not the
            // pack itself.
            const fs::path named = rp.has_filename() ? rp : rp.parent_path();
            // A Hashes.ini beside the images takes precedence over one in the folder above.
            hashes = is_regular(rp / "Hashes.ini") ? rp / "Hashes.ini" : named.parent_path() / "Hashes.ini";
        } else {
            if (!is_regular(rp / "Hashes.ini")) {
                set_error(error, error_size, "no numeric PNGs or Hashes.ini + replacement directory found");
                return 0;
            }
            // Counts all candidates rather than stopping at the first, since with two the choice
            // would depend on directory order.
            int found = 0;
            std::error_code it_ec;
            for (fs::directory_iterator it(rp, it_ec), end; !it_ec && it != end; it.increment(it_ec)) {
                std::error_code sec;
                if (fs::is_directory(fs::status(it->path(), sec)) &&
                    ends_with_ci(it->path().filename().string(), "-texture-replacements")) {
                    found++;
                    replacement_dir = it->path();
                }
            }
            if (found != 1) {
                set_error(error, error_size, "pack root must contain exactly one *-texture-replacements directory");
                return 0;
            }
            hashes = rp / "Hashes.ini";
        }
        pack = new NumericPack;
        pack->root = rp.string();
        pack->replacement_dir = replacement_dir.lexically_normal().string();
        const std::map<NumericKey, std::string> values = hdtex_read_hashes_ini(hashes.string());
        pack->hashes_keys = values.size();
        std::vector<fs::path> files;
        std::error_code it_ec;
        fs::directory_iterator it(replacement_dir, it_ec);
        LogRepeats left_out("quorvanix: texture pack: ");
        for (fs::directory_iterator end; !it_ec && it != end; it.increment(it_ec)) {
            uint32_t d, c;
            if (!hdtex_parse_numeric_name(it->path().filename().string(), &d, &c))
                continue;
            if (is_regular(it->path()))
                files.push_back(it->path());
            else  // a pipe would block the decoder, a folder cannot be decoded
                left_out.note("%s ignored: %s", it->path().c_str(), host_file_kind_text(it->path()).c_str());
        }
        left_out.finish("replacement images");
        // An iteration error discards the pack even when files were already found, so a partial
        // listing is not taken for the full pack.
        if (it_ec || files.empty()) {
            set_error(error, error_size,
                      it_ec ? "failed to scan replacement directory" : "replacement directory has no numeric PNGs");
            delete pack;
            return 0;
        }
        // Directory order is unspecified; sorting fixes which of several files with one key
        // supplies the entry's path.
        std::sort(files.begin(), files.end());
        for (const fs::path &f : files) {
            uint32_t d, c;
            hdtex_parse_numeric_name(f.filename().string(), &d, &c);
            pack->image_files++;
            const NumericKey key = hdtex_numeric_key(d, c);
            auto found = pack->entries.find(key);
            if (found == pack->entries.end()) {
                NumericPackEntry e;
                e.data_crc = d;
                e.clut_crc = c;
                e.path = f.lexically_normal().string();
                if (auto v = values.find(key); v != values.end())
                    e.hashes_value = v->second;
                pack->entries.emplace(key, std::move(e));
                pack->data_crcs.insert(d);
            } else if (!found->second.ambiguous) {
                // Names differing only in letter case or leading zeros, such as "1A-2B.png" and
                // "01a-2b.png", share a key. The entry stays in the map, marked so that decode
                // requests and the preload skip it, and the key is counted once however many files
                // share it.
                found->second.ambiguous = true;
                pack->ambiguous_keys++;
            }
        }
        pack->pack_id = pack_identity(pack->entries);
        *out_pack = pack;
        return 1;
    } catch (const std::exception &e) {
        delete pack;
        set_error(error, error_size, e.what());
        return 0;
    }
}

void hdtex_pack_stats(const NumericPack *pack, NumericPackStats *stats) {
    if (!stats)
        return;
    *stats = NumericPackStats{};
    if (!pack)
        return;
    // The strings stay owned by the pack, so these pointers end with hdtex_pack_free.
    stats->root = pack->root.c_str();
    stats->replacement_dir = pack->replacement_dir.c_str();
    stats->image_files = pack->image_files;
    // If a pack's three files all share one key, image_files is 3, there is one entry, ambiguous
    // is 1 and replacements is 0.
    stats->replacements = pack->entries.size() - pack->ambiguous_keys;
    stats->ambiguous = pack->ambiguous_keys;
    stats->hashes_keys = pack->hashes_keys;
}

int hdtex_pack_has_crc(const NumericPack *pack, uint32_t crc) { return pack && pack->data_crcs.count(crc) ? 1 : 0; }

uint32_t hdtex_pack_id(const NumericPack *pack) { return pack ? pack->pack_id : 0; }

void hdtex_pack_free(NumericPack *pack) {
    if (!pack)
        return;
    {
        // stop changes under the mutex that the worker's wait uses; otherwise the worker could
        // test it, miss the notification and sleep on, and the join below would not return.
        std::lock_guard<std::mutex> lock(pack->cache.mutex);
        pack->cache.stop = true;
    }
    pack->cache.cond.notify_all();
    // The thread exists only after a first queued request. It must end before the delete because
    // it works on the pack; a decode in progress is finished first, while keys still queued are
    // dropped.
    if (pack->cache.worker.joinable())
        pack->cache.worker.join();
    delete pack;
}
