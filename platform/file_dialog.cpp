#include "platform/file_dialog.h"

#include "platform/process.h"

#include <unistd.h>

#include <cstdlib>

namespace {

// The helpers give '|' and newlines a meaning inside a filter argument.
std::string filter_text(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c == '|' || c == '\n' || c == '\r')
            c = ' ';
    return out;
}

std::string joined_patterns(const PlatformFileFilter &f) {
    std::string out;
    for (const auto &p : f.patterns) {
        if (!out.empty())
            out += ' ';
        out += filter_text(p);
    }
    return out;
}

bool chosen_path(const PlatformProcessResult &res, std::filesystem::path &out) {
    std::string path = res.out;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    if (path.empty())
        return false;
    out = path;
    return true;
}

} // namespace

bool platform_dialog_helper_available() {
    const char *path = std::getenv("PATH");
    if (!path) return false;
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string dir = list.substr(start, end - start);
        if (!dir.empty())
            for (const char *name : {"zenity", "kdialog"})
                if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool platform_dialog_display_failed(const std::string &err) {
    // GTK says "cannot open display", Qt "could not connect to display".
    std::string low = err;
    for (char &c : low)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return low.find("cannot open display") != std::string::npos ||
           low.find("could not connect to display") != std::string::npos;
}

std::vector<std::string> platform_zenity_open_args(const std::string &title,
                                                   const std::vector<PlatformFileFilter> &filters) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + title};
    for (const auto &f : filters)
        argv.push_back("--file-filter=" + filter_text(f.description) + " | " + joined_patterns(f));
    return argv;
}

namespace {

std::string kdialog_filter(const std::vector<PlatformFileFilter> &filters) {
    std::string filter;
    for (const auto &f : filters) {
        if (!filter.empty())
            filter += '\n';
        filter += joined_patterns(f) + "|" + filter_text(f.description);
    }
    return filter;
}

// Runs each helper's argument vector in turn until one shows its dialog:
// `chosen` with its first output line in `out` (when `out` is given),
// `cancelled` when the player closed it without a choice.
PlatformDialogResult run_helpers(const std::vector<std::vector<std::string>> &helpers,
                                 std::filesystem::path *out) {
    PlatformProcessOptions opt;
    // The helper's complaints tell a cancel from a dialog that never opened.
    opt.capture_stderr = true;
    for (const auto &args : helpers) {
        PlatformProcessResult res;
        if (!platform_process_run(args, res, opt))
            continue; // helper not installed
        // Exit 0 is the helper's answer even when it printed nothing (an
        // empty choice): the player saw a dialog, so no other helper asks
        // again.
        if (res.exit_code == 0) {
            if (!out)
                return PlatformDialogResult::chosen;
            return chosen_path(res, *out) ? PlatformDialogResult::chosen : PlatformDialogResult::cancelled;
        }
        // A helper that could not open the display also exits with 1: that
        // is a failure to run, not the player's cancel.
        if (res.exit_code == 1 && !platform_dialog_display_failed(res.err))
            return out ? PlatformDialogResult::cancelled : PlatformDialogResult::chosen;
        // Any other status: the helper could not show a dialog (no display).
    }
    return PlatformDialogResult::unavailable;
}

} // namespace

std::vector<std::string> platform_kdialog_open_args(const std::string &title,
                                                    const std::vector<PlatformFileFilter> &filters) {
    std::vector<std::string> argv = {"kdialog", "--title", title, "--getopenfilename", "."};
    const std::string filter = kdialog_filter(filters);
    if (!filter.empty())
        argv.push_back(filter);
    return argv;
}

std::vector<std::string> platform_zenity_save_args(const std::string &title,
                                                   const std::vector<PlatformFileFilter> &filters) {
    std::vector<std::string> argv = platform_zenity_open_args(title, filters);
    argv.insert(argv.begin() + 2, "--save");
    return argv;
}

std::vector<std::string> platform_kdialog_save_args(const std::string &title,
                                                    const std::vector<PlatformFileFilter> &filters) {
    std::vector<std::string> argv = {"kdialog", "--title", title, "--getsavefilename", "."};
    const std::string filter = kdialog_filter(filters);
    if (!filter.empty())
        argv.push_back(filter);
    return argv;
}

std::vector<std::string> platform_zenity_folder_args(const std::string &title, const std::string &start) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--directory", "--title=" + title};
    // A trailing separator opens the dialog inside the folder.
    if (!start.empty())
        argv.push_back("--filename=" + start + (start.back() == '/' ? "" : "/"));
    return argv;
}

std::vector<std::string> platform_kdialog_folder_args(const std::string &title, const std::string &start) {
    return {"kdialog", "--title", title, "--getexistingdirectory", start.empty() ? std::string(".") : start};
}

PlatformDialogResult platform_open_file_dialog(const std::string &title,
                                               const std::vector<PlatformFileFilter> &filters,
                                               std::filesystem::path &out) {
    return run_helpers({platform_zenity_open_args(title, filters), platform_kdialog_open_args(title, filters)}, &out);
}

PlatformDialogResult platform_save_file_dialog(const std::string &title,
                                               const std::vector<PlatformFileFilter> &filters,
                                               std::filesystem::path &out) {
    return run_helpers({platform_zenity_save_args(title, filters), platform_kdialog_save_args(title, filters)}, &out);
}

PlatformDialogResult platform_select_folder_dialog(const std::string &title, const std::string &start,
                                                   std::filesystem::path &out) {
    return run_helpers({platform_zenity_folder_args(title, start), platform_kdialog_folder_args(title, start)},
                       &out);
}

PlatformDialogResult platform_warning_dialog(const std::string &title, const std::string &text) {
    // The text is shown as written (zenity would read markup in it).
    return run_helpers({{"zenity", "--warning", "--no-markup", "--title=" + title, "--text=" + text},
                        {"kdialog", "--title", title, "--sorry", text}},
                       nullptr);
}
