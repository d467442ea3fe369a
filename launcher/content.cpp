/*
 * Keeps the chosen disc image, the host's set of discs and the path files in step. Choosing a disc
 * or restoring one ends in launcher_set_content, which refreshes the name and size texts and then
 * runs launcher_sync_disc_set, so that selected_disc agrees with the new path. A disc's path is
 * the one the player browsed, in model->disc_paths, or else the host's entry; launcher_disc_path
 * makes that choice. launcher_find_start_path reads back a path from the files that
 * launcher_save_path_files writes.
 */
#include "launcher/content.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/paths.h"
#include "launcher/status.h"
#include "launcher/text_file.h"

namespace {

const char *after_separator(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// A path file holds the player's own choice: an empty value (no BIOS checked,
// no content yet) leaves whatever file is there alone rather than deleting a
// path the player wrote by hand or chose in an earlier run.
void write_path_file(const std::string &path, const char *value) {
    if (path.size() > 1099 || !value || !value[0]) return;
    const std::string line = std::string(value) + "\n";
    std::string error;
    if (!host_atomic_write(path, line.data(), line.size(), &error))
        std::fprintf(stderr, "[launcher] %s not saved: %s\n", path.c_str(), error.c_str());
}

}  // namespace

bool launcher_ascii_equal_nocase(const char *a, const char *b) {
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return *a == *b;
}

void launcher_set_content(LauncherModel *model, const char *path) {
    if (!model) return;
    // With the selection locked, only the path already held gets through, and it still refreshes
    // the texts and checks below. A null path is refused too.
    if (model->disc_selection_locked && (!path || std::strcmp(path, model->content_path) != 0)) return;
    if (!path) path = "";
    model->page_error[0] = 0;
    model->content_path_set = path[0] != 0;
    if (path != model->content_path) launcher_copy_text(model->content_path, sizeof(model->content_path), path);
    launcher_copy_text(model->content_file_name, sizeof(model->content_file_name),
                       model->content_path_set ? after_separator(model->content_path) : "(none)");
    model->content_size_text[0] = 0;
    if (model->content_path_set) {
        struct stat st;
        // An unreadable file, an empty one and one of 2 GiB or more all show "--". For 734003200
        // bytes the text is "700.00 MB (5600 Mbit)", both counted in units of 1048576.
        if (launcher_file_readable(model->content_path) && stat(model->content_path, &st) == 0 && st.st_size > 0 &&
            st.st_size < (int64_t(1) << 31)) {
            long long bytes = st.st_size;
            std::snprintf(model->content_size_text, sizeof(model->content_size_text), "%.2f MB (%lld Mbit)",
                          double(bytes) / 1048576.0, bytes * 8 / 1048576);
        }
    }
    if (!model->content_size_text[0]) launcher_copy_text(model->content_size_text, sizeof(model->content_size_text), "--");
    launcher_sync_disc_set(model);
    launcher_disc_check(model);
    if (model->host.bios_check_enabled && model->host.bios_validate_ex_fn) launcher_bios_validate(model);
}

int launcher_disc_count(const LauncherModel *model) { return model ? model->disc_set_count : 0; }

static bool disc_index_ok(const LauncherModel *model, int index) {
    return model && index >= 0 && index < model->disc_set_count;
}

int launcher_disc_number(const LauncherModel *model, int index) {
    if (!disc_index_ok(model, index)) return 0;
    int n = model->disc_entries[index].number;
    return n > 0 ? n : index + 1;
}

const char *launcher_disc_label(LauncherModel *model, int index) {
    if (!disc_index_ok(model, index)) return "";
    const char *l = model->disc_entries[index].label;
    if (l && l[0]) return l;
    // Each disc has its own buffer in the model, so the labels of several discs can be held at
    // once.
    std::snprintf(model->disc_labels[index], sizeof(model->disc_labels[index]), "Disc %d",
                  launcher_disc_number(model, index));
    return model->disc_labels[index];
}

const char *launcher_disc_path(const LauncherModel *model, int index) {
    if (!disc_index_ok(model, index)) return "";
    if (model->disc_paths[index][0]) return model->disc_paths[index];
    return model->disc_entries[index].path ? model->disc_entries[index].path : "";
}

const char *launcher_disc_file_name(const LauncherModel *model, int index) {
    if (!disc_index_ok(model, index) || !model->disc_entries[index].path) return "";
    const char *name = model->disc_entries[index].path;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

bool launcher_disc_present(const LauncherModel *model, int index) {
    return disc_index_ok(model, index) && launcher_file_readable(launcher_disc_path(model, index));
}

int launcher_discs_located(const LauncherModel *model) {
    int n = 0;
    for (int i = 0; i < launcher_disc_count(model); i++) n += launcher_disc_present(model, i);
    return n;
}

int launcher_selected_disc(const LauncherModel *model) {
    if (!model || model->disc_set_count <= 0) return -1;
    int s = model->selected_disc;
    // An index out of range is corrected for the caller but not stored: 5 in a set of 3 gives 2.
    // launcher_sync_disc_set, which does store its correction, goes back to 0 instead.
    return s < 0 ? 0 : s >= model->disc_set_count ? model->disc_set_count - 1 : s;
}

void launcher_select_disc(LauncherModel *model, int index) {
    if (!disc_index_ok(model, index) || index == model->selected_disc) return;
    model->selected_disc = index;
    char path[LAUNCHER_PATH_MAX];
    // The path is copied because it can point into model->disc_paths, where launcher_set_content
    // may write through launcher_sync_disc_set.
    launcher_copy_text(path, sizeof(path), launcher_disc_path(model, index));
    launcher_set_content(model, path);
}

const char *launcher_disc_own_path(const LauncherModel *model, int index) {
    if (!disc_index_ok(model, index) || !model->disc_paths[index][0]) return "";
    const char *own = model->disc_entries[index].path;
    if (!own || !own[0] || std::strcmp(own, model->disc_paths[index]) == 0 || !launcher_file_readable(own)) return "";
    return own;
}

void launcher_restore_own_disc(LauncherModel *model, int index) {
    const char *own = launcher_disc_own_path(model, index);
    if (!own[0]) return;
    char path[LAUNCHER_PATH_MAX];
    launcher_copy_text(path, sizeof(path), own);
    // The browsed path has to go before launcher_set_content runs: launcher_disc_path then yields
    // the host's path again, and the sync finds it in the set instead of storing it as another
    // browsed disc.
    model->disc_paths[index][0] = 0;
    model->selected_disc = index;
    launcher_set_content(model, path);
}

size_t launcher_file_stem_lower(const char *path, char *out, size_t size) {
    if (!out || !size) return 0;
    out[0] = 0;
    if (!path) return 0;
    std::string name = after_separator(path);
    size_t dot = name.rfind('.');
    // Only the last extension goes, and a leading dot does not start one: "Game.v1.CUE" ends as
    // "game.v1", while ".cfg" stays whole.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    for (char &c : name)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (name.size() > 127) name.resize(127);
    launcher_copy_text(out, size, name.c_str());
    return std::strlen(out);
}

void launcher_sync_disc_set(LauncherModel *model) {
    if (!model) return;
    if (model->disc_set_count <= 0) {
        model->selected_disc = -1;
        model->settings.disc_selected = 0;
        return;
    }
    if (model->selected_disc < 0 || model->selected_disc >= model->disc_set_count) model->selected_disc = 0;
    if (model->content_path_set) {
        char stem[128], other[128];
        launcher_file_stem_lower(model->content_path, stem, sizeof(stem));
        int found = -1;
        for (int i = 0; i < model->disc_set_count && found < 0; i++) {
            const char *p = launcher_disc_path(model, i);
            launcher_file_stem_lower(p, other, sizeof(other));
            // The stem lets a disc match under another folder or extension: "/a/Game 2.cue" finds
            // an entry "b/game 2.bin". An empty stem, from a path that ends in a separator, would
            // equal every other empty one, so it is left out. The first match wins.
            if (std::strcmp(p, model->content_path) == 0 || (stem[0] && std::strcmp(stem, other) == 0)) found = i;
        }
        // Content that matches no disc of the set takes the place of the selected disc, as its
        // browsed path.
        if (found >= 0)
            model->selected_disc = found;
        else
            launcher_copy_text(model->disc_paths[model->selected_disc], LAUNCHER_PATH_MAX, model->content_path);
    }
    model->settings.disc_selected = launcher_disc_number(model, model->selected_disc);
}

bool launcher_read_path_file(const char *name, char *out, size_t size) {
    if (!name || !name[0]) return false;
    // A bare name is tried in the working directory and then beside the executable; a name with a
    // separator is tried only as given.
    std::string candidates[2] = {name, {}};
    bool plain = !std::strchr(name, '/') && !std::strchr(name, '\\');
    if (plain) candidates[1] = launcher_exe_dir() + name;
    for (const std::string &c : candidates) {
        if (c.empty()) continue;
        std::string text, why;
        if (!launcher_read_text_file(c.c_str(), &text, &why)) {
            if (!why.empty()) std::fprintf(stderr, "[launcher] path file %s ignored: %s\n", c.c_str(), why.c_str());
            continue;
        }
        // Only the first line counts, so a disc.cfg that lists several discs yields its first one.
        // If that path cannot be read, the next candidate has its turn; out is written only on
        // success.
        std::string line = text.substr(0, text.find('\n'));
        if (line.size() > 1023) line.resize(1023);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || !launcher_file_readable(line.c_str())) continue;
        launcher_copy_text(out, size, line.c_str());
        return true;
    }
    return false;
}

bool launcher_find_start_path(const LauncherHostConfig *host, const char *disc_path, char *out, size_t size) {
    // A readable disc_path needs no replacement. False therefore means either that or that no path
    // file helped, and the caller has to tell the two apart.
    if (launcher_file_readable(disc_path)) return false;
    const char *name = host && host->path_file_name && host->path_file_name[0] ? host->path_file_name : "rom.cfg";
    if (launcher_read_path_file(name, out, size)) return true;
    if (!launcher_ascii_equal_nocase(name, "rom.cfg") && launcher_read_path_file("rom.cfg", out, size)) return true;
    if (!launcher_ascii_equal_nocase(name, "disc.cfg") && launcher_read_path_file("disc.cfg", out, size)) return true;
    return false;
}

const char *launcher_play_content_path(const LauncherModel *model) { return model ? model->content_path : ""; }

void launcher_save_path_files(LauncherModel *model) {
    if (!model) return;
    const char *content = model->content_path[0] ? model->content_path : nullptr;
    std::string disc = content ? content : "";
    // For a set, disc.cfg gets one path per line in disc order, and a disc without a path leaves
    // its line empty so that the others keep their place. If no disc is present, or the text is
    // over 4159 bytes, the content path stands alone.
    if (model->disc_set_count >= 2) {
        std::string joined;
        for (int i = 0; i < model->disc_set_count; i++) {
            if (i) joined += '\n';
            joined += launcher_disc_path(model, i);
        }
        if (joined.size() <= 4159 && launcher_discs_located(model) > 0) disc = joined;
    }
    const char *bios = model->host.bios_check_enabled && model->settings.bios_path[0] ? model->settings.bios_path : nullptr;
    if (!model->host.skip_path_files) {
        // The first entry is empty on purpose: it is the working directory. An empty entry after
        // it is skipped, or the same files would be written twice. A build output of
        // "out/game.exe" gives "out/".
        std::string dirs[3] = {"", launcher_exe_dir(), {}};
        if (model->build_output_path[0]) {
            std::string b = model->build_output_path;
            size_t cut = b.find_last_of("/\\");
            if (cut != std::string::npos) dirs[2] = b.substr(0, cut + 1);
        }
        for (int d = 0; d < 3; d++) {
            if (d > 0 && dirs[d].empty()) continue;
            write_path_file(dirs[d] + "rom.cfg", content);
            write_path_file(dirs[d] + "disc.cfg", disc.c_str());
            write_path_file(dirs[d] + "bios.cfg", bios);
        }
    }
    // The host is told even when the path files are skipped. The array lives on this stack and has
    // LAUNCHER_DISC_MAX places, so the set must not be larger and the callback must not keep the
    // pointer to it.
    if (model->disc_set_count >= 2 && model->host.set_disc_set_fn) {
        const char *paths[LAUNCHER_DISC_MAX];
        for (int i = 0; i < model->disc_set_count; i++) paths[i] = launcher_disc_path(model, i);
        model->host.set_disc_set_fn(model->host.set_paths_user, paths, model->disc_set_count, bios ? bios : "");
    } else if (model->host.set_paths_fn) {
        model->host.set_paths_fn(model->host.set_paths_user, content ? content : "", bios ? bios : "");
    }
}
