// The desktop's own dialogs through its helper program (zenity, else
// kdialog): opening a file, choosing a file to save, selecting a folder and
// a warning box. Each helper is started with an argument vector: titles,
// texts and filters are passed as single arguments and never reach a shell.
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

// A file name to save as (the helper asks no overwrite question of its own).
PlatformDialogResult platform_save_file_dialog(const std::string &title,
                                               const std::vector<PlatformFileFilter> &filters,
                                               std::filesystem::path &out);
// A folder; `start` (may be empty) is the folder the dialog opens in.
PlatformDialogResult platform_select_folder_dialog(const std::string &title, const std::string &start,
                                                   std::filesystem::path &out);
// A warning with one OK button; `chosen` once the player closed it,
// `unavailable` when no helper could show it.
PlatformDialogResult platform_warning_dialog(const std::string &title, const std::string &text);

// Whether zenity or kdialog is an executable file in a folder of PATH.
bool platform_dialog_helper_available();

// Whether a helper's stderr says it could not reach the display (then its
// exit status 1 is a failure, not a cancel).
bool platform_dialog_display_failed(const std::string &err);

// The argument vectors used for each helper (exposed for tests).
std::vector<std::string> platform_zenity_open_args(const std::string &title,
                                                   const std::vector<PlatformFileFilter> &filters);
std::vector<std::string> platform_kdialog_open_args(const std::string &title,
                                                    const std::vector<PlatformFileFilter> &filters);
std::vector<std::string> platform_zenity_save_args(const std::string &title,
                                                   const std::vector<PlatformFileFilter> &filters);
std::vector<std::string> platform_kdialog_save_args(const std::string &title,
                                                    const std::vector<PlatformFileFilter> &filters);
std::vector<std::string> platform_zenity_folder_args(const std::string &title, const std::string &start);
std::vector<std::string> platform_kdialog_folder_args(const std::string &title, const std::string &start);
