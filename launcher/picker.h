// Asking the player for a path: the desktop's own dialog (zenity or
// kdialog through the platform layer) when one can run, else the built-in
// browser drawn inside the launcher window.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_types.h"

enum LauncherPickKind : int32_t { LAUNCHER_PICK_OPEN = 0, LAUNCHER_PICK_SAVE = 1, LAUNCHER_PICK_FOLDER = 2 };

struct LauncherPickRequest {
    int32_t kind = LAUNCHER_PICK_OPEN;
    std::string title;
    std::vector<std::string> filters;
    std::string filter_description;
    std::string start_path;
    // Saves: appended (".mcd") to a chosen name that has no extension.
    std::string default_extension;
    // Opening: the built-in browser lists (and takes) only files of this
    // many bytes (a BIOS image); 0 for any size.
    uint64_t file_size = 0;
    bool in_setup_dialog = false;
    std::function<void(const char *)> on_done;  // chosen path, or null
};

struct LauncherFileBrowser {
    bool open = false;
    bool in_setup_dialog = false;
    bool focus_file_field = false;
    int32_t kind = 0;
    char title[96] = "Select file";
    char directory[1024] = {};
    char file[1024] = {};
    char error[256] = {};
    bool overwrite_armed = false;
    std::vector<std::string> filters;
    std::string filter_description;
    std::string default_extension;
    uint64_t file_size = 0;
    std::function<void(const char *)> on_done;
};

extern LauncherFileBrowser g_launcher_browser;
extern bool launcher_native_picker_failed;

// The native dialog runner for every kind of request: 1 chosen (path in
// `out`), 0 cancelled, -1 could not run. Replaceable for tests (null: the
// desktop's dialogs below).
using LauncherNativeOpen = int (*)(const LauncherPickRequest &request, std::string *out);
void launcher_set_native_open(LauncherNativeOpen fn);
// Whether the desktop has a dialog helper (zenity or kdialog on PATH; a
// runner set for tests counts as one).
bool launcher_native_picker_available();
// The desktop's dialogs (zenity, else kdialog). Opening and saving never
// start in the request's start path; a folder request does.
int launcher_native_open_file(const LauncherPickRequest &request, std::string *out);
int launcher_native_save_file(const LauncherPickRequest &request, std::string *out);
int launcher_native_select_folder(const LauncherPickRequest &request, std::string *out);
// The warning box a rejected file type shows (the desktop's, else SDL's).
// Replaceable for tests (null: the real one).
using LauncherMessageBox = void (*)(const char *title, const char *text);
void launcher_set_message_box(LauncherMessageBox fn);
extern const char kWrongTypeText[];

void launcher_pick_dispatch(LauncherModel *model, LauncherPickRequest request);
void launcher_pick_file(LauncherModel *model, const char *title, std::vector<std::string> filters,
                        const char *description, std::function<void(const char *)> on_done);
// The request for a game's content file: the title ("Select game file"
// when none), the given patterns (null entries skipped), the description,
// and as start path the current content file or else KAVREL_DISC_HINT when
// either names an existing file; choosing a file sets the content.
LauncherPickRequest launcher_content_pick_request(LauncherModel *model, const char *title, const char *const *patterns,
                                                  int count, const char *description, bool in_setup_dialog);
void launcher_pick_content(LauncherModel *model, const char *title, const char *const *patterns, int count,
                           const char *description);
void launcher_browser_open(LauncherModel *model, LauncherPickRequest request);
void launcher_browser_finish(const char *path);
std::string launcher_browser_start_dir(const LauncherModel *model, const std::string &start_path);
// `path` with `extension` (".mcd") appended when its file name has none (a
// name that ends in a full stop counts as none); else `path` unchanged.
std::string launcher_path_with_extension(const std::string &path, const std::string &extension);
bool launcher_browser_accepts(const std::vector<std::string> &filters, const std::string &name);
// Folders first, then by lower-cased name.
struct LauncherBrowserEntry {
    std::string name;
    std::string path;
    bool folder;
};
bool launcher_browser_entry_before(const LauncherBrowserEntry &a, const LauncherBrowserEntry &b);
// `file_size` above 0 lists only files of that size.
std::vector<LauncherBrowserEntry> launcher_browser_list(const std::string &directory, int kind,
                                                        const std::vector<std::string> &filters, bool *opened,
                                                        uint64_t file_size = 0);
// The main button of the built-in browser; true when it finished.
bool launcher_browser_confirm();
// After a native open: 0 accepted, 1 rejected (the warning box titled
// `title`, or "Select file", was shown and the path is cleared).
int launcher_native_type_check(const std::vector<std::string> &filters, std::string *path,
                               const char *title = nullptr);
std::string launcher_path_to_file_uri(const std::string &path);
