// The launcher's side of the mod service: the rules every mods page follows
// when it asks the service (which features and packages a player may see
// and touch, the search and the display order), and the shared changes
// with their status texts: switching one feature, "Disable all", choosing
// a resource's file or folder (one, or the chain of required ones after a
// feature is switched on), installing a package archive, resolving a
// folder for "Open folder" and opening links. The launcher keeps no copy of
// mod state: every page asks the service again each frame. No UI library
// here, so the rules are plain tests.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_types.h"

const char *ui_str_or_empty(const char *text);

// The service's last_error into mod_status, or "The mod operation failed."
void ui_mod_status_from_service(LauncherModel *model);

bool ui_mod_feature_visible(const ModFeatureInfo &f, uint32_t hide_hidden_features);
bool ui_mod_feature_locked(const ModFeatureInfo &f, uint32_t hide_hidden_features);
// Whether the packages page lists the package (asks the service for its
// features when hidden features are hidden).
bool ui_mod_package_visible(const LauncherModel *model, const ModPackageInfo &p);

bool ui_mod_feature_matches(const char *search, const ModFeatureInfo &f);
bool ui_mod_package_matches(const char *search, const ModPackageInfo &p);

// One feature record with its index in the service's order.
struct UiModFeatureRow {
    int index;
    ModFeatureInfo info;
};
// Stable sort by group, name, package id, feature id (raw bytes).
void ui_mod_sort_features(std::vector<UiModFeatureRow> &rows);
// Every feature record that reads, in the service's order.
std::vector<UiModFeatureRow> ui_mod_read_features(const LauncherModel *model);

void ui_mod_set_feature_enabled(LauncherModel *model, const ModFeatureInfo &f, bool on);
bool ui_mod_disable_all(LauncherModel *model);
// The picker for one resource, then set_resource_path. The completion gets
// (picked path or null, accepted).
using UiModResourceDone = std::function<void(const char *path, bool ok)>;
void ui_mod_pick_resource(LauncherModel *model, const char *package, const char *feature, const ModResourceInfo &r,
                          UiModResourceDone done);
void ui_mod_prompt_required_resources(LauncherModel *model, const char *package, const char *feature, int first);
// The install picker's completion.
void ui_mod_install_done(LauncherModel *model, const char *path);
// Opens the install picker ("Install Mod Package").
void ui_mod_install_pick(LauncherModel *model);
// The install button's label and the picker's patterns.
const char *ui_mod_install_label();
std::vector<std::string> ui_mod_install_patterns();

// "Open folder": the folder's file URI, or false with the reason.
bool ui_folder_uri(const char *path, std::string *uri, std::string *error);

// Opens a link in the desktop's browser (xdg-open with an argument vector):
// only http:// and https:// addresses, and file:// ones the launcher made
// itself when `allow_file` is set. False with the reason.
bool ui_open_url(const char *url, bool allow_file, std::string *error);
// Replaceable opener for tests: returns true when started.
using UiUrlOpener = bool (*)(const std::string &url, std::string *error);
void ui_set_url_opener(UiUrlOpener opener);

// The integer option rule: clamp to [min, max] and snap down onto the grid
// min + k * step (step below 1 counts as 1).
int64_t ui_mod_integer_commit(int64_t value, int64_t min, int64_t max, int64_t step);
// The stored text as the control shows it: base-10, empty = 0, a bad or
// out-of-range text gives min; clamped.
int64_t ui_mod_integer_parse(const char *text, int64_t min, int64_t max);
