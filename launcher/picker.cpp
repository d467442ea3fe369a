/*
 * Gets one path from the player and hands it to the request's callback, or null for a cancel. The
 * desktop dialog is tried first and answers within the dispatch call. When no dialog can run, the
 * request moves into the single global browser state and stays there until launcher_browser_finish
 * ends it. For that browser the code also picks a start folder, lists entries, checks names and
 * sizes, and asks again before a save replaces a file. The dialog runner and the warning box are
 * function pointers, so another function can stand in for either.
 */
#include "launcher/picker.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "launcher/content.h"
#include "platform/file_dialog.h"
#include "base/env_switch.h"

namespace fs = std::filesystem;

// There is one browser state for the whole launcher, so only one built-in request can be open at a
// time.
LauncherFileBrowser g_launcher_browser;
// Set when a dialog was tried and could not run. It is a record only: the next dispatch does not
// read it and tries the dialog again.
bool launcher_native_picker_failed = false;

const char kWrongTypeText[] =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

namespace {

int native_dialog(const LauncherPickRequest &request, std::string *out);
// The forward declarations above let both pointers start at the real functions. They are not null
// at any time, because the setters put the default back when given null.
LauncherNativeOpen native_open = native_dialog;
void warning_box(const char *title, const char *text);
LauncherMessageBox message_box = warning_box;

// Changes ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97), while the bytes of a
// UTF-8 name such as "É" stay as they are. Names that differ in the case of such letters therefore
// count as different.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

const char *default_title(int kind) {
    return kind == LAUNCHER_PICK_SAVE ? "Save file" : kind == LAUNCHER_PICK_FOLDER ? "Select folder" : "Select file";
}

// The error_code form turns a file system error, such as a folder that may not be searched, into
// false instead of an exception. The helpers below use it for the same reason.
bool is_dir(const std::string &p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}
bool is_file(const std::string &p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}
std::string cwd() {
    std::error_code ec;
    return fs::current_path(ec).string();
}

}  // namespace

namespace {

// Maps the platform's result to the 1, 0, -1 that the dispatch expects. A dialog that reports a
// choice but gives an empty path counts as a cancel, so a 1 comes with a path that is not empty.
// Any other result gives -1, which sends the request to the built-in browser.
int dialog_answer(PlatformDialogResult r, const fs::path &chosen, std::string *out) {
    switch (r) {
    case PlatformDialogResult::chosen: *out = chosen.string(); return out->empty() ? 0 : 1;
    case PlatformDialogResult::cancelled: return 0;
    default: return -1;
    }
}

// All patterns go into one named group, so the dialog offers a single choice of file type. Without
// patterns there is no group at all.
std::vector<PlatformFileFilter> dialog_filters(const LauncherPickRequest &request) {
    std::vector<PlatformFileFilter> filters;
    if (!request.filters.empty())
        filters.push_back({request.filter_description.empty() ? "Files" : request.filter_description, request.filters});
    return filters;
}

int native_dialog(const LauncherPickRequest &request, std::string *out) {
    switch (request.kind) {
    case LAUNCHER_PICK_OPEN: return launcher_native_open_file(request, out);
    case LAUNCHER_PICK_SAVE: return launcher_native_save_file(request, out);
    case LAUNCHER_PICK_FOLDER: return launcher_native_select_folder(request, out);
    default: return -1;
    }
}

// The desktop's warning box, else SDL's own.
void warning_box(const char *title, const char *text) {
    // Only `unavailable` goes on to SDL, so a box that the desktop did show is not followed by a
    // second one.
    if (platform_warning_dialog(title, text) != PlatformDialogResult::unavailable) return;
    // If SDL cannot show a box either, the text still reaches stderr.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, nullptr) != 0)
        std::fprintf(stderr, "[launcher] %s: %s\n", title, text);
}

}  // namespace

void launcher_set_native_open(LauncherNativeOpen fn) { native_open = fn ? fn : native_dialog; }

// A replaced runner counts as available without looking for a helper, so its answers are used on a
// machine that has none.
bool launcher_native_picker_available() { return native_open != native_dialog || platform_dialog_helper_available(); }
void launcher_set_message_box(LauncherMessageBox fn) { message_box = fn ? fn : warning_box; }

int launcher_native_open_file(const LauncherPickRequest &request, std::string *out) {
    if (!out) return -1;
    out->clear();
    fs::path chosen;
    const std::string title = request.title.empty() ? default_title(LAUNCHER_PICK_OPEN) : request.title;
    return dialog_answer(platform_open_file_dialog(title, dialog_filters(request), chosen), chosen, out);
}

int launcher_native_save_file(const LauncherPickRequest &request, std::string *out) {
    if (!out) return -1;
    out->clear();
    fs::path chosen;
    const std::string title = request.title.empty() ? default_title(LAUNCHER_PICK_SAVE) : request.title;
    return dialog_answer(platform_save_file_dialog(title, dialog_filters(request), chosen), chosen, out);
}

int launcher_native_select_folder(const LauncherPickRequest &request, std::string *out) {
    if (!out) return -1;
    out->clear();
    fs::path chosen;
    const std::string title = request.title.empty() ? default_title(LAUNCHER_PICK_FOLDER) : request.title;
    return dialog_answer(platform_select_folder_dialog(title, request.start_path, chosen), chosen, out);
}

// Compares only the last extension, without regard to ASCII case: "/games/Disc.CUE" gives ".cue"
// and passes "*.cue". A pattern with two dots such as "*.tar.gz" can't match, because the name
// yields just ".gz". A name without a dot passes only "*" or "*.*". With no patterns everything is
// accepted.
int launcher_native_type_check(const std::vector<std::string> &filters, std::string *path, const char *title) {
    if (filters.empty() || !path) return 0;
    std::string name = *path;
    // Both separators end the folder part, so a dot in a folder name is not taken for an
    // extension: "/a.b/disc" has none.
    size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : lower(name.substr(dot));
    for (const std::string &p : filters) {
        if (p.empty()) continue;
        if (p == "*" || p == "*.*") return 0;
        if (p.size() > 2 && p[0] == '*' && p[1] == '.' && !ext.empty() && lower(p.substr(1)) == ext) return 0;
    }
    std::fprintf(stderr, "[launcher] %s: %s\n", path->c_str(), kWrongTypeText);
    message_box(title && title[0] ? title : default_title(LAUNCHER_PICK_OPEN), kWrongTypeText);
    // The rejected path is cleared only after it was printed, so the caller can't go on to use it.
    path->clear();
    return 1;
}

void launcher_pick_dispatch(LauncherModel *model, LauncherPickRequest request) {
    // Every kind goes to the desktop's dialog first; only an opened file is
    // checked against the patterns (a wrong type is told in a warning box
    // and ends as a cancel).
    // Without a dialog helper the built-in browser serves the request.
    if (!launcher_native_picker_available()) {
        launcher_browser_open(model, std::move(request));
        return;
    }
    // From here the runner decides: 1 and 0 end the request below, anything else falls through to
    // the browser.
    std::string out;
    int r = native_open(request, &out);
    // A rejected type turns the answer into a cancel. The player has already seen the warning box,
    // and the callback gets null instead of the path.
    if (r == 1 && request.kind == LAUNCHER_PICK_OPEN &&
        launcher_native_type_check(request.filters, &out, request.title.c_str()) != 0)
        r = 0;
    if (r == 1 || r == 0) {
        char buf[512];
        launcher_copy_text(buf, sizeof(buf), out.c_str());
        // The callback gets a pointer into a local buffer, so it must copy the path if it needs it
        // after it returns.
        if (request.on_done) request.on_done(r == 1 ? buf : nullptr);
        return;
    }
    launcher_native_picker_failed = true;
    std::fprintf(stderr, "[launcher] no desktop file dialog could run; using the built-in browser\n");
    launcher_browser_open(model, std::move(request));
}

void launcher_pick_file(LauncherModel *model, const char *title, std::vector<std::string> filters,
                        const char *description, std::function<void(const char *)> on_done) {
    LauncherPickRequest r;
    r.kind = LAUNCHER_PICK_OPEN;
    r.title = title ? title : "";
    r.filters = std::move(filters);
    r.filter_description = description ? description : "";
    r.on_done = std::move(on_done);
    launcher_pick_dispatch(model, std::move(r));
}

LauncherPickRequest launcher_content_pick_request(LauncherModel *model, const char *title, const char *const *patterns,
                                                  int count, const char *description, bool in_setup_dialog) {
    LauncherPickRequest r;
    r.kind = LAUNCHER_PICK_OPEN;
    r.title = title && title[0] ? title : "Select game file";
    // A null pattern array is allowed whatever the count says; the request then has no filter.
    for (int i = 0; i < count && patterns; i++)
        if (patterns[i]) r.filters.push_back(patterns[i]);
    r.filter_description = description ? description : "";
    if (model && is_file(model->content_path)) {
        r.start_path = model->content_path;
    } else if (const char *hint = env_raw("KAVREL_DISC_HINT"); hint && is_file(hint)) {
        r.start_path = hint;
    }
    r.in_setup_dialog = in_setup_dialog;
    // The callback holds the bare model pointer and may run many frames later when the built-in
    // browser serves the request, so the model must outlive it. A cancel leaves the content
    // unchanged.
    r.on_done = [model](const char *path) {
        if (path) launcher_set_content(model, path);
    };
    return r;
}

void launcher_pick_content(LauncherModel *model, const char *title, const char *const *patterns, int count,
                           const char *description) {
    launcher_pick_dispatch(model, launcher_content_pick_request(model, title, patterns, count, description, false));
}

// The first usable source wins: the requested path, the current content file, the folder holding
// the AppImage, HOME, then the working directory. The result may be a file, which
// launcher_browser_open splits into folder and name. HOME is returned without a check, and the
// caller deals with one that is no folder.
std::string launcher_browser_start_dir(const LauncherModel *model, const std::string &start_path) {
    if (!start_path.empty() && (is_file(start_path) || is_dir(start_path))) return start_path;
    if (model && is_file(model->content_path)) return model->content_path;
    if (const char *a = env_raw("KAVREL_APPIMAGE_PATH")) {
        std::string parent = fs::path(a).parent_path().string();
        if (is_dir(parent)) return parent;
    }
    if (const char *h = env_raw("HOME")) return h;
    return cwd();
}

void launcher_browser_open(LauncherModel *model, LauncherPickRequest request) {
    LauncherFileBrowser &b = g_launcher_browser;
    // A fresh state keeps the typed name, the error text and an armed overwrite of an earlier
    // request out of this one.
    b = LauncherFileBrowser();
    b.open = true;
    b.kind = request.kind;
    b.in_setup_dialog = request.in_setup_dialog;
    b.filters = std::move(request.filters);
    b.filter_description = std::move(request.filter_description);
    b.default_extension = std::move(request.default_extension);
    b.file_size = request.file_size;
    b.on_done = std::move(request.on_done);
    launcher_copy_text(b.title, sizeof(b.title), request.title.empty() ? default_title(b.kind) : request.title.c_str());
    std::string start = launcher_browser_start_dir(model, request.start_path);
    // A start file such as "/games/a.cue" shows "/games" and puts the whole path into the file
    // field, where an absolute path is taken as it stands. A folder request leaves the field
    // empty.
    if (is_file(start)) {
        if (b.kind != LAUNCHER_PICK_FOLDER) launcher_copy_text(b.file, sizeof(b.file), start.c_str());
        start = fs::path(start).parent_path().string();
    }
    // Tested after the split, so it also catches a HOME that does not exist.
    if (!is_dir(start)) start = cwd();
    launcher_copy_text(b.directory, sizeof(b.directory), start.c_str());
    b.focus_file_field = true;
}

// Closes the browser and then answers. `path` must not point into g_launcher_browser, because the
// reset comes before the copy.
void launcher_browser_finish(const char *path) {
    // The callback is moved out and the state reset before it runs. It may thus open the browser
    // again for another request without that being wiped afterwards.
    std::function<void(const char *)> done = std::move(g_launcher_browser.on_done);
    g_launcher_browser = LauncherFileBrowser();
    std::string copy = path ? path : "";
    if (done) done(path ? copy.c_str() : nullptr);
}

// With ".mcd", "card" and "card." both become "card.mcd", while "card.bin" stays. An empty path,
// one ending in a separator, and "." or ".." come back unchanged, since they name no file.
std::string launcher_path_with_extension(const std::string &path, const std::string &extension) {
    if (extension.empty() || path.empty()) return path;
    const fs::path name = fs::path(path).filename();
    if (name.empty() || name == "." || name == "..") return path;
    const fs::path ext = name.extension();
    if (!ext.empty() && ext != ".") return path;
    std::string out = path;
    // Drops the name's full stop when the extension brings its own, so "card." does not become
    // "card..mcd".
    if (out.back() == '.' && extension[0] == '.') out.pop_back();
    return out + extension;
}

// A leading star makes the rest a required ending: for "*.cue" the last four characters of the
// name must be ".cue". A pattern without a star must equal the whole name, and stars elsewhere
// have no special meaning. Unlike the check after a native dialog, an empty pattern here accepts
// everything.
bool launcher_browser_accepts(const std::vector<std::string> &filters, const std::string &entry) {
    if (filters.empty()) return true;
    std::string name = lower(entry);
    for (const std::string &raw : filters) {
        std::string p = lower(raw);
        if (p.empty() || p == "*" || p == "*.*") return true;
        if (p.size() > 1 && p[0] == '*' && name.size() >= p.size() - 1 &&
            name.compare(name.size() - (p.size() - 1), p.size() - 1, p, 1) == 0)
            return true;
        if (p == name) return true;
    }
    return false;
}

// Must stay a strict ordering, as std::sort needs one. Names that differ only in ASCII case count
// as equal, so their order among themselves is not fixed.
bool launcher_browser_entry_before(const LauncherBrowserEntry &a, const LauncherBrowserEntry &b) {
    if (a.folder != b.folder) return a.folder;
    return lower(a.name) < lower(b.name);
}

namespace {

// Size 0 means any size and does not touch the disk. A file whose size can't be read does not fit.
bool size_fits(const fs::path &p, uint64_t size) {
    if (size == 0) return true;
    std::error_code ec;
    const uintmax_t n = fs::file_size(p, ec);
    return !ec && n == size;
}

}  // namespace

std::vector<LauncherBrowserEntry> launcher_browser_list(const std::string &directory, int kind,
                                                        const std::vector<std::string> &filters, bool *opened,
                                                        uint64_t file_size) {
    std::vector<LauncherBrowserEntry> out;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    // A folder that refuses permission counts as opened and gives an empty list; other errors
    // report false through `opened`.
    if (opened) *opened = !ec || ec == std::errc::permission_denied;
    if (ec) return out;
    // Steps with the error_code form, so a read error ends the loop without an exception and the
    // entries found so far are still sorted and returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e1;
        // status() follows links, so a link to a folder is listed as a folder.
        fs::file_status st = it->status(e1);
        if (e1 || st.type() == fs::file_type::unknown || st.type() == fs::file_type::none) continue;
        bool folder = st.type() == fs::file_type::directory;
        std::string name = it->path().filename().string();
        // Hidden entries (a leading dot: settings and caches) are not
        // listed; a typed path still opens one.
        if (!name.empty() && name[0] == '.') continue;
        if (kind == LAUNCHER_PICK_FOLDER && !folder) continue;
        // Patterns and size apply to files only; folders stay listed so that the player can move
        // through them.
        if (!folder && !launcher_browser_accepts(filters, name)) continue;
        if (!folder && !size_fits(it->path(), file_size)) continue;
        out.push_back({name, it->path().string(), folder});
    }
    std::sort(out.begin(), out.end(), launcher_browser_entry_before);
    return out;
}

// On failure the browser stays open with the reason in `error`; on success the state is already
// reset on return, so its old values must not be read.
bool launcher_browser_confirm() {
    LauncherFileBrowser &b = g_launcher_browser;
    if (b.kind == LAUNCHER_PICK_FOLDER) {
        if (is_dir(b.directory)) {
            // This copy is needed: launcher_browser_finish clears the directory buffer before it
            // reads its argument.
            std::string d = b.directory;
            launcher_browser_finish(d.c_str());
            return true;
        }
        launcher_copy_text(b.error, sizeof(b.error), "Open an existing folder first.");
        return false;
    }
    if (b.kind == LAUNCHER_PICK_SAVE) {
        fs::path f = b.file;
        // Catches an empty field as well as a typed path that ends in a separator.
        if (f.filename().empty()) {
            launcher_copy_text(b.error, sizeof(b.error), "Type a file name to save as.");
            return false;
        }
        // A relative name belongs to the folder shown: "card" in "/saves" becomes "/saves/card",
        // then "/saves/card.mcd" with that default extension.
        if (!f.is_absolute()) f = fs::path(b.directory) / f;
        // The name as it will be written, so the overwrite question is
        // asked about the file that would really be replaced.
        f = launcher_path_with_extension(f.string(), b.default_extension);
        fs::path parent = f.parent_path().empty() ? fs::path(b.directory) : f.parent_path();
        if (!is_dir(parent.string())) {
            launcher_copy_text(b.error, sizeof(b.error), "That folder does not exist.");
            return false;
        }
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // existing and brings up the question. An error other than "not found" does too.
        if (fs::symlink_status(f, ec).type() == fs::file_type::not_found || b.overwrite_armed) {
            std::string t = f.string();
            launcher_browser_finish(t.c_str());
            return true;
        }
        // The first press only arms the flag and shows the text; the next confirm passes the test
        // above.
        b.overwrite_armed = true;
        launcher_copy_text(b.error, sizeof(b.error), "That file already exists. Press Overwrite to replace it.");
        return false;
    }
    // A bare name is a file of the folder shown.
    std::string f = b.file;
    if (!f.empty() && !fs::path(f).is_absolute()) f = (fs::path(b.directory) / f).string();
    // Name and size are checked again here because a typed path need not come from the filtered
    // list.
    if (is_file(f) && launcher_browser_accepts(b.filters, fs::path(f).filename().string()) &&
        size_fits(f, b.file_size)) {
        launcher_browser_finish(f.c_str());
        return true;
    }
    if (!b.filter_description.empty())
        std::snprintf(b.error, sizeof(b.error), "Select an existing file matching: %s", b.filter_description.c_str());
    else
        launcher_copy_text(b.error, sizeof(b.error), "Select an existing file of the right type.");
    return false;
}

std::string launcher_path_to_file_uri(const std::string &path) {
    // Looked up before normalising, which may fold the two leading slashes into one; the line
    // after it puts them back.
    bool network = path.size() >= 2 && (path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\');
    std::string s = path;
    for (char &c : s)
        if (c == '\\') c = '/';
    s = fs::path(s).lexically_normal().generic_string();
    if (network && s.rfind("//", 0) != 0) s = (s.size() && s[0] == '/') ? "/" + s : "//" + s;
    std::string out = s.rfind("//", 0) == 0 ? "file:" : (s.size() && s[0] == '/') ? "file://" : "file:///";
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < s.size(); i++) {
        // Unsigned, so bytes above 127 index the hex table correctly: "é" in UTF-8 becomes
        // "%C3%A9".
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        // Only a drive letter's colon stays plain; any other becomes "%3A".
        if (c == ':' && i == 1 && s.size() > 2 && s[2] == '/') plain = true;
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
