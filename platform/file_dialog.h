// Native open-file dialog through the desktop's own helper program (zenity,
// else kdialog), started with an argument vector: titles and filters are
// passed as single arguments and never reach a shell.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

struct PlatformFileFilter {
    std::string description;           // "PS1 Disc Images"
    std::vector<std::string> patterns; // "*.cue", "*.bin"
};

enum class PlatformDialogResult { chosen, cancelled, unavailable };

PlatformDialogResult platform_open_file_dialog(const std::string &title,
                                               const std::vector<PlatformFileFilter> &filters,
                                               std::filesystem::path &out);

// Whether a helper's stderr says it could not reach the display (then its
// exit status 1 is a failure, not a cancel).
bool platform_dialog_display_failed(const std::string &err);

// The argument vectors used for each helper (exposed for tests).
std::vector<std::string> platform_zenity_open_args(const std::string &title,
                                                   const std::vector<PlatformFileFilter> &filters);
std::vector<std::string> platform_kdialog_open_args(const std::string &title,
                                                    const std::vector<PlatformFileFilter> &filters);
