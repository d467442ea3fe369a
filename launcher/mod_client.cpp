/*
 * Drives the launcher's mod pages through the mod service's function table: listing and searching
 * features, switching them, choosing resource files, installing packages and opening links. Reads
 * go through one process-wide cached list, rebuilt when the service, its count, the generation
 * number or its end records differ, so code here that changes mods bumps the generation first.
 * Outcomes land in the model's status line, where a remembered copy of the last success text
 * separates success from failure. File choices finish in picker callbacks, which may start the
 * next picker.
 */
#include "launcher/mod_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "launcher/builtin_video.h"
#include "launcher/picker.h"
#include "launcher/status.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Null when the model is null or carries no service. Callers also test each function slot they
// use, since a service may leave some of them empty.
ModServiceTable *service(const LauncherModel *m) { return m ? m->host.mod_service : nullptr; }

// The last success text the launcher wrote: the status line shows it in the
// success colour while it is still the model's status (any other writer,
// which reports a failure, replaces it).
std::string g_success_text;

void status(LauncherModel *m, const std::string &text) { ui_mod_status_success(m, text.c_str()); }

// The cast to unsigned char matters: tolower is undefined for negative values, which plain char
// can give for bytes above 127.
std::string lowered(const std::string &s) {
    std::string out = s;
    for (char &c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A null or empty search matches everything, so an empty search box filters nothing out.
bool contains(const std::string &haystack, const char *search) {
    if (!search || !*search) return true;
    return lowered(haystack).find(lowered(search)) != std::string::npos;
}

// Runs xdg-open with a 15 second limit and without capturing its output. A process that could not
// be run passes on the runner's error, while a nonzero exit code returns false with the error
// emptied, so a caller has to be ready for a failure without text.
bool default_opener(const std::string &url, std::string *error) {
    PlatformProcessResult res;
    PlatformProcessOptions opt;
    opt.capture_stdout = opt.capture_stderr = false;
    opt.timeout_ms = 15000;
    if (!platform_process_run({"xdg-open", url}, res, opt)) {
        if (error) *error = res.error;
        return false;
    }
    if (res.exit_code != 0) {
        if (error) error->clear();
        return false;
    }
    return true;
}

// The opener ui_open_url calls; ui_set_url_opener swaps it, and a null there restores the default.
UiUrlOpener g_opener = default_opener;

}  // namespace

const char *ui_str_or_empty(const char *text) { return text ? text : ""; }

void ui_mod_status_success(LauncherModel *m, const char *text) {
    if (!m) return;
    launcher_copy_text(m->mod_status, sizeof m->mod_status, ui_str_or_empty(text));
    // Copied back from the model's buffer, not from the argument: a text cut to fit the buffer
    // would otherwise never compare equal in ui_mod_status_is_success.
    g_success_text = m->mod_status;
}

void ui_mod_status_failure(LauncherModel *m, const char *text) {
    if (!m) return;
    launcher_copy_text(m->mod_status, sizeof m->mod_status, ui_str_or_empty(text));
    // A failure can carry the same words as the last success; forgetting the success text keeps
    // that failure from being shown in the success colour.
    if (g_success_text == m->mod_status) g_success_text.clear();
}

bool ui_mod_status_is_success(const LauncherModel *m) {
    return m && m->mod_status[0] && !g_success_text.empty() && g_success_text == m->mod_status;
}

// Shows the service's last error as a failure, or a general sentence when there is no service, no
// last_error slot, or a null or empty text.
void ui_mod_status_from_service(LauncherModel *m) {
    ModServiceTable *s = service(m);
    const char *why = s && s->last_error ? s->last_error(s->user) : nullptr;
    ui_mod_status_failure(m, why && why[0] ? why : "The mod operation failed.");
}

// A hidden feature shows only while hiding is off and it is enabled, so it can still be switched
// off; once disabled, it drops out of view. Features not marked hidden show in either case.
bool ui_mod_feature_visible(const ModFeatureInfo &f, uint32_t hide) {
    return !f.hidden || (hide == 0 && f.enabled);
}

// Hidden features count as locked while hiding is on; ui_mod_disable_all leaves those as they are.
bool ui_mod_feature_locked(const ModFeatureInfo &f, uint32_t hide) { return f.hidden && hide != 0; }

// With hiding on, a package disappears only when it has features and all of them are hidden. One
// without any features stays visible, which is why two package lists are consulted. Both must be
// sorted for the binary searches; ui_mod_feature_list sorts them.
bool ui_mod_package_visible(const LauncherModel *m, const ModPackageInfo &p) {
    ModServiceTable *s = service(m);
    if (!s || !s->hide_hidden_features) return true;
    if (!s->feature_count || !s->feature_info) return true;
    const UiModFeatureList &list = ui_mod_feature_list(m);
    const std::string id = p.id;
    if (std::binary_search(list.packages_with_shown_features.begin(), list.packages_with_shown_features.end(), id))
        return true;
    return !std::binary_search(list.packages_with_features.begin(), list.packages_with_features.end(), id);
}

// Searches the same fields and channel words as feature_haystack, but on a service record instead
// of a cached row. Keep the two in step, or the same search gives different results in different
// places.
bool ui_mod_feature_matches(const char *search, const ModFeatureInfo &f) {
    if (!search || !*search) return true;
    std::string h = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                    f.package_name + " " + f.package_id + " " + f.issue;
    if (f.channel == 1) h += " EXPERIMENTAL";
    if (f.channel == 2) h += " DEVELOPER";
    return contains(h, search);
}

bool ui_mod_package_matches(const char *search, const ModPackageInfo &p) {
    return contains(std::string(p.name) + " " + p.id + " " + p.author + " " + p.description, search);
}

// Orders by group, name, package id and feature id, the order ui_mod_feature_list gives its cached
// rows.
void ui_mod_sort_features(std::vector<UiModFeatureRow> &rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const UiModFeatureRow &a, const UiModFeatureRow &b) {
        const char *x[4] = {a.info.group, a.info.name, a.info.package_id, a.info.id};
        const char *y[4] = {b.info.group, b.info.name, b.info.package_id, b.info.id};
        for (int i = 0; i < 4; i++) {
            int c = std::strcmp(x[i], y[i]);
            if (c) return c < 0;
        }
        return false;
    });
}

namespace {

// Bumped by ui_mod_features_changed; a cached list carrying an older number is rebuilt at its next
// read.
uint64_t g_feature_generation = 1;
UiModFeatureList g_list;

// Built and lowercased once per list read, so a search only lowers its own text and looks for it.
// The spaces between the fields keep the end of one from running straight into the start of the
// next.
std::string feature_haystack(const ModFeatureInfo &f) {
    std::string h = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                    f.package_name + " " + f.package_id + " " + f.issue;
    if (f.channel == 1) h += " EXPERIMENTAL";
    if (f.channel == 2) h += " DEVELOPER";
    return lowered(h);
}

}  // namespace

void ui_mod_features_changed() { g_feature_generation++; }

namespace {

// Whether the service's first and last features are still the ones the
// list was read with (another service at the same place, or a change made
// elsewhere, is seen without reading every record).
bool same_ends(ModServiceTable *s, const UiModFeatureList &list) {
    // Also covers a missing service, whose count is 0, so the table is not touched below.
    if (list.count <= 0) return true;
    // The service reported features but no record could be read; false makes the next call try
    // again.
    if (list.first_row < 0 || list.last_row < 0) return false;
    const UiModListRow *first = &list.rows[size_t(list.first_row)], *last = &list.rows[size_t(list.last_row)];
    ModFeatureInfo f{};
    for (const UiModListRow *r : {first, last}) {
        if (!s->feature_info(s->user, r->index, &f) || r->package_id != f.package_id || r->id != f.id ||
            r->name != f.name || (f.enabled != 0) != r->enabled)
            return false;
    }
    return true;
}

}  // namespace

// Returns the shared cached list, rebuilding it if needed. The reference stays the same object,
// but a rebuild replaces its rows and overlaps, so pointers and iterators into them must not be
// kept across a call that may rebuild.
const UiModFeatureList &ui_mod_feature_list(const LauncherModel *m) {
    ModServiceTable *s = service(m);
    const int count = s && s->feature_count && s->feature_info ? s->feature_count(s->user) : 0;
    // The cheap comparisons come first; same_ends then reads at most two records. A change to a
    // feature in the middle made without ui_mod_features_changed goes unnoticed here.
    if (g_list.service == s && g_list.count == count && g_list.generation == g_feature_generation &&
        same_ends(s, g_list))
        return g_list;
    UiModFeatureList fresh;
    fresh.service = s;
    fresh.count = count;
    fresh.generation = g_feature_generation;
    std::vector<UiModFeatureRow> rows;
    rows.reserve(size_t(std::max(count, 0)));
    // One record reused: each read clears it.
    UiModFeatureRow r{};
    std::vector<std::string> shown, any;
    for (int i = 0; i < count; i++) {
        // An unreadable record is skipped, so there may be fewer rows than count. Each row
        // therefore keeps its service index, which is what later feature_info calls need.
        if (!s->feature_info(s->user, i, &r.info)) continue;
        r.index = i;
        UiModListRow row{i,
                         r.info.group,
                         r.info.name,
                         r.info.package_id,
                         r.info.id,
                         feature_haystack(r.info),
                         r.info.hidden != 0,
                         r.info.enabled != 0,
                         r.info.quick != 0,
                         r.info.vsync_off != 0};
        // Comparing with the last entry only drops neighbouring repeats: packages A, A, B, A give
        // A, B, A. The sort and unique after the loop remove the rest.
        if (any.empty() || any.back() != row.package_id) any.push_back(row.package_id);
        if (!row.hidden && (shown.empty() || shown.back() != row.package_id)) shown.push_back(row.package_id);
        // Moving empties the row's strings, so the package lists above have to take their copies
        // first.
        fresh.rows.push_back(std::move(row));
    }
    std::stable_sort(fresh.rows.begin(), fresh.rows.end(), [](const UiModListRow &a, const UiModListRow &b) {
        if (int c = a.group.compare(b.group)) return c < 0;
        if (int c = a.name.compare(b.name)) return c < 0;
        if (int c = a.package_id.compare(b.package_id)) return c < 0;
        return a.id.compare(b.id) < 0;
    });
    // Sorting has mixed up the service order, so this finds the row positions holding the lowest
    // and highest service index for same_ends. With indexes 4, 0, 2 in rows 0, 1, 2, first_row
    // becomes 1 and last_row 0.
    for (size_t i = 0; i < fresh.rows.size(); i++) {
        if (fresh.first_row < 0 || fresh.rows[i].index < fresh.rows[size_t(fresh.first_row)].index) fresh.first_row = int(i);
        if (fresh.last_row < 0 || fresh.rows[i].index > fresh.rows[size_t(fresh.last_row)].index) fresh.last_row = int(i);
    }
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    std::sort(any.begin(), any.end());
    any.erase(std::unique(any.begin(), any.end()), any.end());
    fresh.packages_with_shown_features = std::move(shown);
    fresh.packages_with_features = std::move(any);
    ModOverlapInfo o{};
    // Reads overlaps until the service returns false, and at most 64 of them.
    for (int i = 0; s && s->overlap_info && i < 64 && s->overlap_info(s->user, i, &o); i++) fresh.overlaps.push_back(o);
    g_list = std::move(fresh);
    return g_list;
}

bool ui_mod_list_row_matches(const char *search, const UiModListRow &row) {
    if (!search || !*search) return true;
    return row.haystack.find(lowered(search)) != std::string::npos;
}

// Adds the search result to the shared list: kept holds positions in rows, while first_visible
// holds a service index. A later call with another text overwrites both, so two searches cannot be
// held side by side.
const UiModFeatureList &ui_mod_feature_list_search(const LauncherModel *m, const char *search) {
    // Refreshes the list first, since the test below compares against its current generation.
    ui_mod_feature_list(m);
    ModServiceTable *s = service(m);
    const uint32_t hide = s ? s->hide_hidden_features : 0;
    const std::string text = ui_str_or_empty(search);
    if (g_list.search_generation == g_list.generation && g_list.search == text && g_list.hide == hide) return g_list;
    g_list.search = text;
    g_list.hide = hide;
    g_list.search_generation = g_list.generation;
    g_list.kept.clear();
    g_list.visible = 0;
    g_list.first_visible = -1;
    const std::string needle = lowered(text);
    for (size_t i = 0; i < g_list.rows.size(); i++) {
        const UiModListRow &r = g_list.rows[i];
        // The same rule as ui_mod_feature_visible, applied to a cached row.
        if (r.hidden && !(hide == 0 && r.enabled)) continue;
        // Counted before the text is tested, so visible and first_visible do not depend on the
        // search; only kept does.
        if (g_list.visible++ == 0) g_list.first_visible = r.index;
        if (needle.empty() || r.haystack.find(needle) != std::string::npos) g_list.kept.push_back(int(i));
    }
    return g_list;
}

// Finds the overlaps with the package on either side; an empty or null feature accepts any feature
// of that package. The results point into list.overlaps and last only until the list is rebuilt.
std::vector<const ModOverlapInfo *> ui_mod_overlaps_of(const UiModFeatureList &list, const char *package,
                                                       const char *feature) {
    std::vector<const ModOverlapInfo *> out;
    const std::string p = ui_str_or_empty(package), f = ui_str_or_empty(feature);
    for (const ModOverlapInfo &o : list.overlaps)
        if ((p == o.package_a && (f.empty() || f == o.feature_a)) || (p == o.package_b && (f.empty() || f == o.feature_b)))
            out.push_back(&o);
    return out;
}

// A text beginning with "both " continues the sentence, as in "A and B both change X."; other
// texts follow a colon, as in "A and B meet: X."
std::string ui_mod_overlap_text(const ModOverlapInfo &o) {
    const std::string what = o.what;
    // A text that already names the packages stands alone.
    if (what.rfind("both ", 0) != 0) return std::string(o.name_a) + " and " + o.name_b + " meet: " + what + ".";
    return std::string(o.name_a) + " and " + o.name_b + " " + what + ".";
}

// Reads full records straight from the service, past the cache, in service order; use
// ui_mod_sort_features for the display order.
std::vector<UiModFeatureRow> ui_mod_read_features(const LauncherModel *m) {
    std::vector<UiModFeatureRow> rows;
    ModServiceTable *s = service(m);
    if (!s || !s->feature_count || !s->feature_info) return rows;
    int n = s->feature_count(s->user);
    for (int i = 0; i < n; i++) {
        UiModFeatureRow r{};
        r.index = i;
        if (s->feature_info(s->user, i, &r.info)) rows.push_back(r);
    }
    return rows;
}

// Refuses when mods are not editable or the feature is not visible. After a successful enable it
// goes on to ask for required files still missing; disabling asks for nothing.
void ui_mod_set_feature_enabled(LauncherModel *m, const ModFeatureInfo &f, bool on) {
    ModServiceTable *s = service(m);
    if (!s || !s->feature_enable || !launcher_mods_editable(m) || !ui_mod_feature_visible(f, s->hide_hidden_features)) {
        ui_mod_status_from_service(m);
        return;
    }
    ui_mod_features_changed();
    if (!s->feature_enable(s->user, f.package_id, f.id, on ? 1 : 0)) {
        ui_mod_status_from_service(m);
        return;
    }
    if (on) ui_mod_prompt_required_resources(m, f.package_id, f.id, 0);
}

void ui_mod_set_package_enabled(LauncherModel *m, const char *package, bool on) {
    ModServiceTable *s = service(m);
    if (!s || !s->feature_count || !s->feature_info || !package) return;
    // Acts on the package's first row in display order only. The record is copied out and the
    // function returns right after the switch, because switching marks this very list as outdated.
    for (const UiModListRow &r : ui_mod_feature_list(m).rows) {
        if (r.package_id != package) continue;
        ModFeatureInfo f{};
        if (!s->feature_info(s->user, r.index, &f)) break;
        ui_mod_set_feature_enabled(m, f, on);
        return;
    }
    ui_mod_status_failure(m, "That package has nothing to switch.");
}

// All or nothing: if one feature cannot be disabled, those already disabled are enabled again in
// reverse order and false is returned. Locked and already disabled features are left out of both
// passes.
bool ui_mod_disable_all(LauncherModel *m) {
    ModServiceTable *s = service(m);
    if (!s || !s->feature_count || !s->feature_info || !s->feature_enable) {
        ui_mod_status_from_service(m);
        return false;
    }
    // Every record is read before the first change, so a failed read leaves nothing to undo and
    // the rollback has the ids it needs.
    std::vector<ModFeatureInfo> list;
    int n = s->feature_count(s->user);
    for (int i = 0; i < n; i++) {
        ModFeatureInfo f{};
        if (!s->feature_info(s->user, i, &f)) {
            ui_mod_status_from_service(m);
            return false;
        }
        list.push_back(f);
    }
    std::vector<size_t> done;
    ui_mod_features_changed();
    for (size_t i = 0; i < list.size(); i++) {
        const ModFeatureInfo &f = list[i];
        if (!f.enabled || ui_mod_feature_locked(f, s->hide_hidden_features)) continue;
        if (!s->feature_enable(s->user, f.package_id, f.id, 0)) {
            // The reason first: the rollback calls overwrite it.
            char why[256] = {};
            if (s->last_error) launcher_copy_text(why, sizeof why, s->last_error(s->user));
            for (auto it = done.rbegin(); it != done.rend(); ++it)
                s->feature_enable(s->user, list[*it].package_id, list[*it].id, 1);
            if (why[0])
                ui_mod_status_failure(m, why);
            else
                ui_mod_status_from_service(m);
            return false;
        }
        done.push_back(i);
    }
    status(m, "All mod features disabled. Changes apply on PLAY.");
    return true;
}

// Opens a picker for one resource and hands the chosen path to the service. When given, done runs
// in each outcome: with a null path if nothing was chosen, otherwise with the path and whether the
// service accepted it.
void ui_mod_pick_resource(LauncherModel *m, const char *package, const char *feature, const ModResourceInfo &r,
                          UiModResourceDone done) {
    if (!service(m)) return;
    std::vector<std::string> filters;
    std::string patterns = r.file_patterns;
    size_t at = 0;
    // Splits at commas and skips empty parts: "*.bin,,*.cue" gives two filters. At the last part,
    // at becomes size + 1, which ends the loop; an empty string gives no filters.
    while (at <= patterns.size()) {
        size_t comma = patterns.find(',', at);
        if (comma == std::string::npos) comma = patterns.size();
        if (comma > at) filters.push_back(patterns.substr(at, comma - at));
        at = comma + 1;
    }
    std::string pkg = ui_str_or_empty(package), feat = ui_str_or_empty(feature), id = r.id, label = r.label;
    // Captures strings by value because the callback may run after the caller's record and
    // pointers are gone. The model is captured as a pointer and must outlive the picker.
    auto picked = [m, pkg, feat, id, label, done](const char *path) {
        bool ok = false;
        if (path) {
            ui_mod_features_changed();
            ModServiceTable *s = service(m);
            if (s && s->resource_set_path && s->resource_set_path(s->user, pkg.c_str(), feat.c_str(), id.c_str(), path)) {
                status(m, label + " verified. Changes apply on PLAY.");
                ok = true;
            } else {
                ui_mod_status_from_service(m);
            }
        }
        if (done) done(path, ok);
    };
    LauncherPickRequest req;
    const std::string format = r.format;
    req.kind = format == "directory" || format == "folder" ? LAUNCHER_PICK_FOLDER : LAUNCHER_PICK_OPEN;
    req.title = label;
    if (req.kind == LAUNCHER_PICK_OPEN) {
        req.filters = std::move(filters);
        req.filter_description = r.file_description;
    }
    req.start_path = r.path;
    req.on_done = picked;
    launcher_pick_dispatch(m, std::move(req));
}

// Asks for missing required files one after another, starting at index first. If 0 is optional, 1
// has a path and 2 is required without one, the picker opens for 2, and success continues from 3.
// Cancelling or a refused file ends the chain.
void ui_mod_prompt_required_resources(LauncherModel *m, const char *package, const char *feature, int first) {
    ModServiceTable *s = service(m);
    if (!s || !s->resource_count || !s->resource_info) return;
    std::string pkg = ui_str_or_empty(package), feat = ui_str_or_empty(feature);
    int n = s->resource_count(s->user, pkg.c_str(), feat.c_str());
    for (int i = std::max(0, first); i < n; i++) {
        ModResourceInfo r{};
        if (!s->resource_info(s->user, pkg.c_str(), feat.c_str(), i, &r)) continue;
        if (!r.required || r.path[0]) continue;
        std::string label = r.label;
        // A refused file needs no message here, as ui_mod_pick_resource has already written the
        // service's reason; only a cancelled choice gets its own text.
        ui_mod_pick_resource(m, pkg.c_str(), feat.c_str(), r, [m, pkg, feat, i, label](const char *path, bool ok) {
            if (ok)
                ui_mod_prompt_required_resources(m, pkg.c_str(), feat.c_str(), i + 1);
            else if (!path)
                ui_mod_status_failure(m, (label + " not selected. Select it under Files before PLAY.").c_str());
        });
        return;  // one picker at a time
    }
}

const char *ui_mod_install_label() { return "Install .psxmod"; }

std::vector<std::string> ui_mod_install_patterns() { return {"*.psxmod", "*.zip"}; }

namespace {

// The folder the last package came from, for the next Install (this run).
std::string g_install_folder;

bool folder_exists(const std::string &path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

}  // namespace

// Takes the first folder that exists: the last package's folder, XDG_DOWNLOAD_DIR, Downloads under
// HOME, then HOME itself. The working directory is the last resort.
std::string ui_mod_install_start_folder() {
    if (folder_exists(g_install_folder)) return g_install_folder;
    // Where a browser saves what a player downloads.
    if (const char *d = std::getenv("XDG_DOWNLOAD_DIR"); d && folder_exists(d)) return d;
    if (const char *h = std::getenv("HOME"); h && h[0]) {
        const std::string downloads = (fs::path(h) / "Downloads").string();
        if (folder_exists(downloads)) return downloads;
        if (folder_exists(h)) return h;
    }
    std::error_code ec;
    return fs::current_path(ec).string();
}

void ui_mod_install_forget_folder() { g_install_folder.clear(); }

void ui_mod_install_done(LauncherModel *m, const char *path) {
    if (!path) return;
    const std::string folder = fs::path(path).parent_path().string();
    // Remembered before the install is tried, so a refused package still brings the next picker
    // back to its folder.
    if (folder_exists(folder)) g_install_folder = folder;
    ModServiceTable *s = service(m);
    ui_mod_features_changed();
    if (s && s->package_install && s->package_install(s->user, path))
        status(m, "Package installed. Changes apply when you press PLAY.");
    else
        ui_mod_status_from_service(m);
}

const char *ui_mod_install_filter_text() { return "Mod packages (.psxmod / .zip)"; }

void ui_mod_install_pick(LauncherModel *m) {
    if (!service(m)) return;
    LauncherPickRequest r;
    r.kind = LAUNCHER_PICK_OPEN;
    r.title = "Install Mod Package";
    r.filters = ui_mod_install_patterns();
    r.filter_description = ui_mod_install_filter_text();
    // A folder, not the game's disc: the browser opens there with no name
    // filled in.
    r.start_path = ui_mod_install_start_folder();
    r.on_done = [m](const char *path) { ui_mod_install_done(m, path); };
    launcher_pick_dispatch(m, std::move(r));
}

// Turns an existing folder into an absolute file URI. Both uri and error must be non-null; error
// is written only on failure, uri only on success.
bool ui_folder_uri(const char *path, std::string *uri, std::string *error) {
    if (!path || !*path) {
        *error = "No folder selected.";
        return false;
    }
    std::error_code ec;
    fs::path full = fs::absolute(fs::path(path), ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    struct stat st;
    // stat follows symbolic links, so a link to a folder is accepted.
    if (stat(full.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            *error = "The selected folder does not exist.";
        } else {
            *error = std::strerror(errno);
        }
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = "The selected folder does not exist.";
        return false;
    }
    *uri = launcher_path_to_file_uri(full.string());
    return true;
}

bool ui_open_url(const char *url, bool allow_file, std::string *error) {
    std::string u = ui_str_or_empty(url);
    std::string scheme = lowered(u.substr(0, u.find(':') == std::string::npos ? 0 : u.find(':') + 1));
    bool web = (scheme == "http:" || scheme == "https:") && u.size() > scheme.size() + 2 &&
               u.compare(scheme.size(), 2, "//") == 0;
    bool file = allow_file && scheme == "file:";
    // An address with control bytes or spaces is not one the opener gets.
    bool clean = std::none_of(u.begin(), u.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
    if (!(web || file) || !clean) {
        if (error) *error = "only http and https links are opened";
        return false;
    }
    return g_opener(u, error);
}

void ui_set_url_opener(UiUrlOpener opener) { g_opener = opener ? opener : default_opener; }

// Clamps v to the range, then rounds down to a whole step counted from min, not from zero. With
// min 10, max 20 and step 5, 17 is 7 above min, loses the remainder 2 and becomes 15. With min 0,
// max 10 and step 4, even 10 becomes 8, so max is reachable only when a step lands on it.
int64_t ui_mod_integer_commit(int64_t v, int64_t min, int64_t max, int64_t step) {
    if (max < min) max = min;
    if (v < min) v = min;
    if (v > max) v = max;
    int64_t s = step < 1 ? 1 : step;
    // (v - min) cannot overflow as unsigned: both lie in [min, max].
    uint64_t off = uint64_t(v) - uint64_t(min);
    return int64_t(uint64_t(v) - off % uint64_t(s));
}

// Null or empty text counts as 0 and is then clamped. Trailing characters, as in "12x", or a
// number too large for the type give min. No step is applied; that is ui_mod_integer_commit's
// part.
int64_t ui_mod_integer_parse(const char *text, int64_t min, int64_t max) {
    if (max < min) max = min;
    int64_t v = 0;
    if (text && *text) {
        errno = 0;
        char *end = nullptr;
        long long x = std::strtoll(text, &end, 10);
        v = errno == ERANGE || !end || *end ? min : int64_t(x);
    }
    return v < min ? min : v > max ? max : v;
}

// Finds the built-in low-latency audio feature by feature and package id, provided it is visible
// and options can be read and set. out is written only when true is returned.
bool ui_audio_buffer_feature(const LauncherModel *m, ModFeatureInfo *out) {
    ModServiceTable *s = service(m);
    if (!s || !s->feature_count || !s->feature_info || !s->feature_option_info || !s->feature_set_option || !out)
        return false;
    const int n = s->feature_count(s->user);
    for (int i = 0; i < n; i++) {
        ModFeatureInfo f{};
        if (!s->feature_info(s->user, i, &f)) continue;
        if (std::strcmp(f.id, kBuiltinLowLatencyAudioFeature) != 0 ||
            std::strcmp(f.package_id, kBuiltinLowLatencyAudioPackage) != 0 ||
            !ui_mod_feature_visible(f, s->hide_hidden_features))
            continue;
        *out = f;
        return true;
    }
    return false;
}

// The slider formulas below have this range and step built in, so an option with other limits must
// not be shown through them.
bool ui_audio_buffer_option(const ModOptionInfo &o) {
    return std::strcmp(o.id, kBuiltinAudioTargetOption) == 0 && o.min == 20 && o.max == 180 && o.step == 5;
}

// Maps 20..180 ms to positions 0..32, since (180 - 20) / 5 is 32. Values between steps round down:
// 73 gives 10, which ui_audio_buffer_value turns back into 70.
int ui_audio_buffer_position(int ms) { return ms < 20 ? 0 : ms > 180 ? 32 : (ms - 20) / 5; }

int ui_audio_buffer_value(int position) { return 20 + 5 * (position < 0 ? 0 : position > 32 ? 32 : position); }

const char *ui_audio_buffer_rating(int ms) {
    // The order of the tests matters: 20 would also pass the next one, which is meant to leave 25
    // to 65 on the slider.
    if (ms == 20) return "Experimental / Unstable";
    if (ms < 70) return "Experimental";
    if (ms == 70) return "Recommended";
    return "More reserve";
}

void ui_audio_buffer_text(int ms, char *out, size_t size) {
    if (out && size) std::snprintf(out, size, "%d ms - %s", ms, ui_audio_buffer_rating(ms));
}

// Sends ms as decimal text without clamping it here; a refusal puts the service's reason into the
// status line and returns false.
bool ui_audio_buffer_store(LauncherModel *m, const ModFeatureInfo &f, int ms) {
    ModServiceTable *s = service(m);
    char value[16];
    std::snprintf(value, sizeof value, "%d", ms);
    ui_mod_features_changed();
    if (s && s->feature_set_option &&
        s->feature_set_option(s->user, f.package_id, f.id, kBuiltinAudioTargetOption, value))
        return true;
    ui_mod_status_from_service(m);
    return false;
}
