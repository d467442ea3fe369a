#include "platform/file_dialog.h"

#include "platform/process.h"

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

std::vector<std::string> platform_kdialog_open_args(const std::string &title,
                                                    const std::vector<PlatformFileFilter> &filters) {
    std::string filter;
    for (const auto &f : filters) {
        if (!filter.empty())
            filter += '\n';
        filter += joined_patterns(f) + "|" + filter_text(f.description);
    }
    std::vector<std::string> argv = {"kdialog", "--title", title, "--getopenfilename", "."};
    if (!filter.empty())
        argv.push_back(filter);
    return argv;
}

PlatformDialogResult platform_open_file_dialog(const std::string &title,
                                               const std::vector<PlatformFileFilter> &filters,
                                               std::filesystem::path &out) {
    PlatformProcessOptions opt;
    // The helper's complaints tell a cancel from a dialog that never opened.
    opt.capture_stderr = true;
    for (auto args : {platform_zenity_open_args(title, filters),
                      platform_kdialog_open_args(title, filters)}) {
        PlatformProcessResult res;
        if (!platform_process_run(args, res, opt))
            continue; // helper not installed
        // Exit 0 is the helper's answer even when it printed nothing (an
        // empty choice): the player saw a dialog, so no other helper asks
        // again.
        if (res.exit_code == 0)
            return chosen_path(res, out) ? PlatformDialogResult::chosen : PlatformDialogResult::cancelled;
        // A helper that could not open the display also exits with 1: that
        // is a failure to run, not the player's cancel.
        if (res.exit_code == 1 && !platform_dialog_display_failed(res.err))
            return PlatformDialogResult::cancelled;
        // Any other status: the helper could not show a dialog (no display).
    }
    return PlatformDialogResult::unavailable;
}
