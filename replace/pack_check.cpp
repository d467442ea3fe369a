/*
 * Decides whether a selected folder leads to exactly one pack for a game and whether all of its
 * images can be used. A folder qualifies by the IDs in its manifest or, without a manifest, by its
 * own name, both compared in normalized form. The selected folder is tried first, and its
 * subfolders are searched only if it does not qualify. The chosen pack is then built, its images
 * are decoded one by one, and the two counts are compared. Faults on the way are thrown and end in
 * one handler that empties the path and writes the reason as the message.
 */
#include "replace/pack_check.h"

#include <toml.hpp>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "base/file_read.h"
#include "config/toml_file.h"
#include "replace/hashed_walk.h"
#include "replace/hdtex_image.h"
#include "replace/hdtex_keys.h"

namespace fs = std::filesystem;

namespace {

// Counts every entry the search meets, plain files included, so a selected drive or home folder
// stops early instead of being walked to the end.
constexpr uint64_t kMaxEntries = 4096;
constexpr uint64_t kMaxCheckedFile = 0x4000000;
constexpr uint64_t kMaxTotal = 4294967296ull;
constexpr uint64_t kMaxFiles = 65536;

// Cuts text that does not fit and still ends it with a zero. The "%s" keeps percent signs in file
// names from being read as formats.
void put(char *out, size_t size, const std::string &text) {
    if (out && size)
        std::snprintf(out, size, "%s", text.c_str());
}

struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Releases the built pack on every way out of hdtex_pack_status, thrown failures included.
struct PackFree {
    HashedPack *pack = nullptr;
    ~PackFree() { hdtex_hashed_destroy(pack); }
};

// The replacements folder is looked for first, so a faulty manifest in an unrelated folder is not
// read and cannot end the search. In a folder that has one, a manifest fault is thrown and does
// end it.
void candidate_check(const fs::path &folder, const std::string &game_id, std::vector<fs::path> &found) {
    std::error_code ec;
    const fs::file_status st = fs::status(folder / "replacements", ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("cannot inspect the folder", folder / "replacements", ec);
    if (fs::is_directory(st) && hdtex_pack_matches_game(folder.string(), game_id))
        found.push_back(folder);
}

} // namespace

// Keeps ASCII letters and digits only and raises the letters, so "abcd_012.34" and "ABCD-01234"
// both become "ABCD01234".
std::string hdtex_normalize_game_id(const std::string &id) {
    std::string out;
    for (char c : id) {
        if (c >= 'a' && c <= 'z')
            out += char(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
    }
    return out;
}

bool hdtex_game_id_in_list(const std::vector<std::string> &list, const std::string &game_id) {
    const std::string want = hdtex_normalize_game_id(game_id);
    for (const std::string &s : list)
        if (hdtex_normalize_game_id(s) == want)
            return true;
    return false;
}

int hdtex_read_pack_manifest(const std::string &folder, std::vector<std::string> *game_ids, std::string *why) {
    const fs::path manifest = fs::path(folder) / "texture-pack.toml";
    // Returns -1 so that each check can report and leave in a single statement.
    auto fault = [&](const std::string &reason) {
        if (why)
            *why = manifest.string() + ": " + reason;
        return -1;
    };
    std::error_code ec;
    const fs::file_status st = fs::status(manifest, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fault(ec.message());
    // A missing manifest is not a fault; the 0 sends hdtex_pack_matches_game to the folder name.
    if (!fs::exists(st))
        return 0;
    if (!fs::is_regular_file(st))
        return fault("not a regular file");
    std::string text, read_error;
    if (!host_read_regular_file(manifest, 1 << 20, &text, nullptr, &read_error))
        return fault("cannot be read (" + read_error + ")");
    // The manifest is outside data: it goes through the guarded reader
    // (UTF-8, nesting and line-length checks) before the TOML library.
    toml::value root;
    std::string problem;
    if (cfg_toml_parse_text(text, manifest.string(), &root, &problem) != CfgTomlStatus::ok)
        return fault(cfg_toml_brief_message(problem));
    if (!root.is_table() || !root.contains("game_ids"))
        return fault("game_ids is missing");
    const toml::value &ids = root.at("game_ids");
    if (!ids.is_array())
        return fault("game_ids must be a list of game IDs");
    // Collected apart from the output, so a wrong entry late in the list leaves the caller's
    // vector untouched.
    std::vector<std::string> out;
    for (const toml::value &v : ids.as_array()) {
        if (!v.is_string())
            return fault("game_ids must be a list of game IDs");
        out.push_back(v.as_string().str);
    }
    if (game_ids)
        *game_ids = std::move(out);
    return 1;
}

bool hdtex_pack_matches_game(const std::string &folder, const std::string &game_id) {
    std::vector<std::string> ids;
    std::string why;
    const int manifest = hdtex_read_pack_manifest(folder, &ids, &why);
    if (manifest < 0)
        throw std::runtime_error(why);
    // An existing manifest has the last word: if it does not list the game, a matching folder name
    // does not help, and an empty list matches no game.
    if (manifest > 0)
        return hdtex_game_id_in_list(ids, game_id);
    fs::path p(folder);
    // A path ending in a separator has an empty file name; its parent is the same folder without
    // the separator.
    if (!p.has_filename())
        p = p.parent_path();
    return hdtex_normalize_game_id(p.filename().string()) == hdtex_normalize_game_id(game_id);
}

bool hdtex_pack_status(const char *folder_c, const char *game_c, char *out_path, size_t path_size, char *message,
                       size_t message_size) {
    if (out_path && path_size)
        out_path[0] = 0;
    const std::string game_id = game_c ? game_c : "";
    if (!folder_c || !*folder_c) {
        put(message, message_size, "No texture pack installed");
        return false;
    }
    PackFree owned;
    try {
        fs::path folder = path_from_utf8(folder_c);
        std::error_code ec;
        const fs::file_status st = fs::status(folder, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw CheckFailure(ec.message());
        if (!fs::is_directory(st)) {
            put(message, message_size, "No texture pack installed - selected folder is missing.");
            return false;
        }
        if (!folder.has_filename())
            folder = folder.parent_path();
        // Selecting the replacements folder itself is accepted and means the pack around it.
        if (folder.filename() == "replacements")
            folder = folder.parent_path();
        std::vector<fs::path> found;
        candidate_check(folder, game_id, found);
        if (found.empty()) {
            fs::recursive_directory_iterator it(folder), end;
            uint64_t entries = 0;
            for (; it != end; ++it) {
                if (++entries > kMaxEntries)
                    throw CheckFailure("Folder scan limit reached; select the pack folder itself.");
                if (it->is_symlink()) {
                    it.disable_recursion_pending();
                    continue;
                }
                if (!it->is_directory())
                    continue;
                const std::string name = it->path().filename().string();
                // Direct children have depth 0, so candidates are taken from up to four levels
                // below the selected folder. Image and dump folders are not entered, which also
                // keeps their files from using up the entry limit.
                if (name == "replacements" || name == "dumps" || it.depth() >= 4) {
                    it.disable_recursion_pending();
                    continue;
                }
                // The search goes on below a candidate, so a pack nested inside another one makes
                // two and is refused further down.
                candidate_check(it->path(), game_id, found);
            }
        }
        if (found.empty())
            throw CheckFailure("Incompatible or unidentified pack: no target for " + game_id +
                               ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
        if (found.size() > 1)
            throw CheckFailure("Several compatible packs found; select the desired pack folder.");
        const fs::path pack_dir = found[0];
        char walk_error[1024] = {};
        if (!hdtex_walk_replacements(pack_dir.string().c_str(), &owned.pack, walk_error, sizeof walk_error))
            throw CheckFailure(walk_error);
        HashedPackStats stats;
        hdtex_hashed_stats(owned.pack, &stats);
        if (stats.ambiguous || (stats.message && *stats.message))
            throw CheckFailure(stats.message && *stats.message ? stats.message : "Ambiguous replacement names.");
        uint64_t files = 0, total = 0;
        for (fs::recursive_directory_iterator it(pack_dir / "replacements"), end; it != end; ++it) {
            if (it->is_symlink())
                throw CheckFailure("Linked replacement files are not supported.");
            if (!it->is_regular_file() || !hdtex_is_image_extension(it->path()))
                continue;
            const std::string name = it->path().filename().string();
            HdTexKey key;
            if (!hdtex_parse_file_key(name.c_str(), &key))
                throw CheckFailure("Invalid replacement filename: " + name);
            const uint64_t size = it->file_size();
            total += size;
            if (size == 0 || size > kMaxCheckedFile || total > kMaxTotal || ++files > kMaxFiles)
                throw CheckFailure("Replacement image exceeds installer limits.");
            // These live for one pass only, so no more than one image is held in memory at a time.
            std::string data;
            std::string error;
            RgbaImage img;
            if (!host_read_regular_file(it->path(), kMaxCheckedFile, &data) ||
                !hdtex_image_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), 67108864, &img,
                                    &error))
                throw CheckFailure("Invalid image " + name + ": " + error);
            // Both sides must grow by the same whole factor. For a 64x32 key a 256x128 image
            // passes with 4 and 4, while 256x64 gives 4 and 2 and is refused.
            if (img.width % key.w || img.height % key.h || img.width / key.w != img.height / key.h)
                throw CheckFailure("Replacement image has an incompatible scale: " + name);
        }
        // The files seen on disk must equal the replacements the built pack counts, so the number
        // in the status text holds for both.
        if (files != stats.replacements)
            throw CheckFailure("Incomplete or aliased pack: replacement/image counts differ.");
        const std::string abs = fs::absolute(pack_dir).lexically_normal().string();
        // Tested before put, which would otherwise cut the path silently and report a folder that
        // is not the one checked.
        if (!out_path || abs.size() + 1 > path_size)
            throw CheckFailure("Selected path is too long.");
        put(out_path, path_size, abs);
        put(message, message_size,
            "Installed - " + std::to_string(files) + " validated images; target " + game_id +
                ". Asset coverage depends on the pack.");
        return true;
    } catch (const std::exception &e) {
        // Needed although the path was emptied at the start: it is written before the success
        // message is put together, and building that text can still throw.
        if (out_path && path_size)
            out_path[0] = 0;
        put(message, message_size, std::string("Not installed - ") + e.what());
        return false;
    }
}
