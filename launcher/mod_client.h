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
// mod_status with what it reports: a success is drawn in the palette's
// success colour, anything else as a failure.
void ui_mod_status_success(LauncherModel *model, const char *text);
void ui_mod_status_failure(LauncherModel *model, const char *text);
bool ui_mod_status_is_success(const LauncherModel *model);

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

// What the lists of the mods pages need of each feature, read once and
// kept until something changes (a package may hold tens of thousands of
// features: a page draws only the rows in view and reads those afresh).
struct UiModListRow {
    int index;  // in the service's order
    std::string group, name, package_id, id;
    std::string haystack;  // lower-cased text the search looks in
    bool hidden, enabled, quick, vsync_off;
};
struct UiModFeatureList {
    uint64_t generation = 0;
    const ModServiceTable *service = nullptr;
    int count = -1;
    std::vector<UiModListRow> rows;  // sorted as ui_mod_sort_features sorts
    int first_row = -1, last_row = -1;  // the rows of the service's first and last feature
    std::vector<ModOverlapInfo> overlaps;
    // Packages that have a feature a player may see (or none at all).
    std::vector<std::string> packages_with_shown_features, packages_with_features;
    // The last search: visible rows that match, in order (positions in rows).
    std::string search;
    uint32_t hide = 0;
    uint64_t search_generation = ~uint64_t(0);
    std::vector<int> kept;
    int visible = 0;
    int first_visible = -1;
};
// The list, read again when the service's feature count or the change
// counter moved since it was read.
const UiModFeatureList &ui_mod_feature_list(const LauncherModel *model);
// The visible rows that match the search (cached while neither changes).
const UiModFeatureList &ui_mod_feature_list_search(const LauncherModel *model, const char *search);
// Every change made through the service moves the counter; a page that
// was not drawn for a while calls it too (the game may have changed state).
void ui_mod_features_changed();
bool ui_mod_list_row_matches(const char *search, const UiModListRow &row);
// The overlaps a package (and, when given, one of its features) is part of.
std::vector<const ModOverlapInfo *> ui_mod_overlaps_of(const UiModFeatureList &list, const char *package,
                                                       const char *feature);
// "A and B both change ..." for the page.
std::string ui_mod_overlap_text(const ModOverlapInfo &o);
// Every feature record that reads, in the service's order.
std::vector<UiModFeatureRow> ui_mod_read_features(const LauncherModel *model);

void ui_mod_set_feature_enabled(LauncherModel *model, const ModFeatureInfo &f, bool on);
// A package without features of its own, switched as a whole through its
// one (implicit) feature.
void ui_mod_set_package_enabled(LauncherModel *model, const char *package, bool on);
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
// The install button's label, the picker's patterns and the text naming them.
const char *ui_mod_install_label();
std::vector<std::string> ui_mod_install_patterns();
const char *ui_mod_install_filter_text();
// Where the install picker opens: the folder the last installed package
// came from (this run), else the player's downloads folder, else home.
std::string ui_mod_install_start_folder();
void ui_mod_install_forget_folder();  // tests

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

// The settings page's Audio Buffer row: the "target_ms" option of the
// built-in low-latency audio feature, edited in 5 ms steps from 20 to 180.
// The feature is the first of the service's order with that package and
// feature id that a player may see; false (nothing shown) without one, or
// without the service's feature_count, feature_info, feature_option_info
// and feature_set_option entries.
bool ui_audio_buffer_feature(const LauncherModel *model, ModFeatureInfo *out);
// The option is the row only with exactly those bounds and step.
bool ui_audio_buffer_option(const ModOptionInfo &option);
// The slider's 33 positions: the position of a value (0 below 20, 32 above
// 180) and the value of a position (clamped to 0..32).
int ui_audio_buffer_position(int ms);
int ui_audio_buffer_value(int position);
// "70 ms - Recommended": the value and its rating.
const char *ui_audio_buffer_rating(int ms);
void ui_audio_buffer_text(int ms, char *out, size_t size);
// A new value written as "%d" through the service; a refusal's reason (or
// "The mod operation failed.") in mod_status. False when it was refused.
bool ui_audio_buffer_store(LauncherModel *model, const ModFeatureInfo &feature, int ms);
