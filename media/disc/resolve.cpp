#include "media/disc/resolve.h"

#include <system_error>
#include <vector>

#include "media/disc/cue.h"

namespace fs = std::filesystem;

namespace {

const char *const kPayloadExts[] = {".bin", ".img", ".iso", ".car"};

std::string name_of(const fs::path &p) { return p.filename().string(); }

bool is_file(const fs::path &p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool path_exists(const fs::path &p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Folder entries in listing order; a folder that cannot be listed is empty.
std::vector<fs::path> list_folder(const fs::path &folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

bool sheet_names(const DiscCueSheet &sheet, const fs::path &payload) {
    for (const auto &f : sheet.files)
        if (!f.outside && disc_same_file(f.path, payload)) return true;
    return false;
}

fs::path data_path(const DiscCueSheet &sheet, const fs::path &fallback) {
    uint64_t i = disc_cue_data_file_index(sheet);
    if (i < sheet.files.size() && !sheet.files[i].outside) return sheet.files[i].path;
    return fallback;
}

}  // namespace

bool disc_path_has_extension(const fs::path &path, const std::string &extension) {
    return disc_text_equal_nocase(path.extension().string(), extension);
}

bool disc_path_is_payload(const fs::path &path) {
    for (const char *e : kPayloadExts)
        if (disc_path_has_extension(path, e)) return true;
    return false;
}

fs::path disc_path_absolute(const fs::path &path) {
    if (path.is_absolute()) return path;
    std::error_code ec;
    fs::path a = fs::absolute(path, ec);
    return ec ? path : a;
}

bool disc_same_file(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    if (path_exists(a) && path_exists(b)) {
        bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    return a.lexically_normal() == b.lexically_normal();
}

fs::path disc_find_cue_for_payload(const fs::path &payload) {
    fs::path sibling = payload;
    sibling.replace_extension(".cue");
    if (path_exists(sibling)) {
        DiscCueSheet s = disc_cue_parse(sibling);
        if (disc_cue_is_complete(s) && sheet_names(s, payload)) return sibling;
    }
    for (const fs::path &e : list_folder(payload.parent_path())) {
        if (!disc_path_has_extension(e, ".cue")) continue;
        if (path_exists(sibling) && disc_same_file(e, sibling)) continue;
        DiscCueSheet s = disc_cue_parse(e);
        if (disc_cue_is_complete(s) && sheet_names(s, payload)) return e;
    }
    return {};
}

fs::path disc_find_sibling_payload(const fs::path &path) {
    for (const char *ext : kPayloadExts) {
        fs::path p = path;
        p.replace_extension(ext);
        if (is_file(p)) return p;
    }
    std::string stem = path.stem().string();
    for (const fs::path &e : list_folder(path.parent_path()))
        if (e.stem().string() == stem && disc_path_is_payload(e)) return e;
    return {};
}

DiscImageInfo disc_resolve_image(const fs::path &path) {
    DiscImageInfo info;
    info.requested = path.empty() ? path : disc_path_absolute(path);
    info.mount = info.data = info.requested;
    if (path.empty() || disc_path_has_extension(path, ".chd")) return info;

    if (disc_path_has_extension(path, ".cue")) {
        const std::string cue = name_of(info.requested);
        DiscCueSheet s = disc_cue_parse(info.requested);
        if (disc_cue_is_complete(s)) {
            info.is_cue = true;
            info.data = data_path(s, info.requested);
            return info;
        }
        fs::path cand;
        uint64_t di = disc_cue_data_file_index(s);
        if (di < s.files.size() && s.files[di].binary && s.files[di].exists) cand = s.files[di].path;
        if (cand.empty())
            for (const auto &f : s.files)
                if (f.binary && f.exists) {
                    cand = f.path;
                    break;
                }
        if (cand.empty()) cand = disc_find_sibling_payload(info.requested);
        if (!cand.empty()) {
            info.mount = info.data = disc_path_absolute(cand);
            info.fell_back = true;
            info.message = "The cue sheet \"" + cue + "\" does not resolve to a usable BINARY payload; falling back to \"" +
                           name_of(cand) + "\". CD audio tracks described by the cue will not be available.";
            return info;
        }
        if (!s.opened) {
            info.message = "The cue sheet \"" + cue + "\" could not be read.";
        } else if (disc_cue_has_non_binary(s)) {
            info.message = "The cue sheet \"" + cue +
                           "\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry "
                           "and cannot be mounted.";
        } else if (s.files.empty()) {
            info.message = "The cue sheet \"" + cue + "\" names no FILE.";
        } else if (disc_cue_has_outside(s)) {
            std::string list;
            for (const auto &f : s.files) {
                if (!f.outside) continue;
                if (!list.empty()) list += ", ";
                list += "\"" + f.name + "\"";
            }
            info.message = "The cue sheet \"" + cue +
                           "\" references files outside its folder, which are not opened: " + list + ".";
        } else {
            std::string list;
            for (const auto &f : s.files) {
                if (f.exists) continue;
                if (!list.empty()) list += ", ";
                list += "\"" + f.name + "\"";
            }
            info.message = "The cue sheet \"" + cue + "\" references files that are not next to it: " + list + ".";
        }
        return info;
    }

    if (disc_path_is_payload(path)) {
        fs::path cue = disc_find_cue_for_payload(info.requested);
        if (!cue.empty()) {
            DiscCueSheet s = disc_cue_parse(cue);
            info.mount = disc_path_absolute(cue);
            info.data = data_path(s, info.mount);
            info.is_cue = info.cue_found = true;
            if (s.tracks.size() > 1)
                info.message = "Mounting \"" + name_of(cue) + "\" instead of \"" + name_of(info.requested) +
                               "\" so the disc's " + std::to_string(s.tracks.size()) +
                               " tracks (including CD audio) are available.";
        }
    }
    return info;
}
