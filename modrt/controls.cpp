/*
 * Changes mod options and features from the menu, passes option changes on to running plugins, and
 * keeps a registry of named commands. A menu change goes first through the guarded setters into
 * the stored selection, then to the handlers of the feature's plugins in the committed plan.
 * Values accepted that way are kept in a map that overrides the plan for the session. Two netplay
 * flags limit what may change while playing, and only the command list is protected by a mutex.
 */
#include "modrt/controls.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "modrt/context.h"
#include "modrt/runtime.h"
#include "modrt/service.h"

namespace {

// Holds "package/feature" keys, so each feature is reported once until mod_controls_forget clears
// the set.
std::set<std::string> &vsync_warned() {
    static std::set<std::string> warned;
    return warned;
}

struct ModCommandEntry {
    char name[72];
    ModCommand command;
};
// Guards `commands`; taken only inside the registry's own functions, never
// while a command runs.
std::mutex commands_mutex;
std::vector<ModCommandEntry> commands;

bool netplay_session = false;
bool netplay_mods_allowed = false;

bool plan_live() {
    const ModRuntime &rt = mod_state();
    return rt.mods_loaded && rt.committed_plan.resolved;
}

// "feature/option" split at the first "/"; without one the whole text is
// an option of the package's own (implicit) feature.
void split_key(const std::string &package, const std::string &key, std::string *feature, std::string *option) {
    // Only the first slash separates: "gfx/a/b" gives feature "gfx" and option "a/b".
    const size_t slash = key.find('/');
    if (slash != std::string::npos) {
        *feature = key.substr(0, slash);
        *option = key.substr(slash + 1);
        return;
    }
    *option = key;
    // The feature stays empty if the package has no selected manifest or no implicit feature.
    feature->clear();
    const ModRuntime &rt = mod_state();
    if (const PackageManifest *m = pkg_manager_selected_manifest(rt.package_manager, package))
        for (const PackageFeature &f : m->features)
            if (f.implicit) *feature = f.id;
}

}  // namespace

// The separator is a control character so that different triples don't run together: without it
// "a" + "bc" and "ab" + "c" would make the same key.
std::string mod_live_option_key(const std::string &package, const std::string &feature, const std::string &option) {
    return package + '\x1F' + feature + '\x1F' + option;
}

std::map<std::string, std::string> &mod_live_option_values() {
    static std::map<std::string, std::string> values;
    return values;
}

std::map<std::string, ModLiveOptionHandler> &mod_live_option_handlers() {
    static std::map<std::string, ModLiveOptionHandler> handlers;
    return handlers;
}

// A value set live during the session wins; otherwise the committed plan answers, not the
// selection as edited since.
std::string mod_session_option_value(const std::string &package, const std::string &feature,
                                     const std::string &option) {
    const auto &live = mod_live_option_values();
    auto it = live.find(mod_live_option_key(package, feature, option));
    if (it != live.end()) return it->second;
    const ModRuntime &rt = mod_state();
    return pkg_plan_option_value(rt.committed_plan, rt.package_manager, package, feature, option);
}

bool mod_feature_host_only(const std::string &package, const std::string &feature) {
    const ModRuntime &rt = mod_state();
    if (!rt.mods_loaded) return false;
    const PackageManifest *m = pkg_manager_selected_manifest(rt.package_manager, package);
    if (!m) return false;
    for (const PackageFeature &f : m->features)
        if (f.id == feature) return f.host_only;
    return false;
}

// Text without a slash serves as both package and feature name, so "foo" asks about feature "foo"
// of package "foo". A feature that can't be found counts as not host-only and gives 1.
int mod_feature_not_host_only(const std::string &text) {
    const size_t slash = text.find('/');
    const std::string package = slash == std::string::npos ? text : text.substr(0, slash);
    const std::string feature = slash == std::string::npos ? text : text.substr(slash + 1);
    return mod_feature_host_only(package, feature) ? 0 : 1;
}

int mod_plugin_active(const std::string &package, const std::string &feature) {
    if (!plan_live()) return 0;
    const auto &handlers = mod_live_option_handlers();
    for (const PlanPlugin &p : mod_state().committed_plan.plugins)
        if (p.package_id == package && p.feature_id == feature && handlers.count(p.plugin_id)) return 1;
    return 0;
}

// Gives 1 only if the feature has at least one plugin in the plan and all of its plugins are
// host-only; one that isn't settles the answer as 0.
int mod_feature_plugins_host_only(const std::string &package, const std::string &feature) {
    if (!plan_live()) return 0;
    bool any = false;
    for (const PlanPlugin &p : mod_state().committed_plan.plugins) {
        if (p.package_id != package || p.feature_id != feature) continue;
        if (!p.host_only) return 0;
        any = true;
    }
    return any ? 1 : 0;
}

// Returns 1 when a handler accepted the value, 0 when none did or the feature has no handler in
// the live plan, and -1 when a netplay session forbids changing a host-only feature.
int mod_live_option_set(const char *package, const char *feature, const char *option, const char *value) {
    if (!package || !feature || !option || !value) return 0;
    if (netplay_session && mod_feature_host_only(package, feature)) return -1;
    if (!plan_live()) return 0;
    const ModRuntime &rt = mod_state();
    const auto &handlers = mod_live_option_handlers();
    bool owned = false, handled = false;
    for (const PlanPlugin &p : rt.committed_plan.plugins)
        if (p.package_id == package && p.feature_id == feature) {
            owned = true;
            handled |= handlers.count(p.plugin_id) != 0;
        }
    if (!owned || !handled) return 0;
    auto &values = mod_live_option_values();
    const std::string key = mod_live_option_key(package, feature, option);
    auto old = values.find(key);
    const bool existed = old != values.end();
    const std::string before = existed ? old->second : std::string();
    // Stored before the handlers run, so a handler that reads the option through
    // mod_session_option_value already sees the new value. The old one is kept above for the way
    // back.
    values[key] = value;
    int result = 0;
    for (const PlanPlugin &p : rt.committed_plan.plugins) {
        if (p.package_id != package || p.feature_id != feature) continue;
        auto h = handlers.find(p.plugin_id);
        if (h == handlers.end() || !h->second) continue;
        int accepted = 0;
        // Each of the feature's plugins is asked, even after one has accepted. The callback runs
        // without a CPU context and uncounted, so it doesn't raise the nesting depth.
        mod_run_callback(&p, nullptr, false, [&] { accepted = h->second(option, value); });
        if (accepted) result = 1;
    }
    if (!result) {
        // Nobody took it: the session goes on with the value it had.
        if (existed) values[key] = before;
        else values.erase(key);
    }
    return result;
}

int mod_menu_feature_enable(const char *package, const char *feature, int32_t on) {
    if (!package || !feature) return 0;
    return mod_guarded_feature_enable(package, feature, on != 0) ? 1 : 0;
}

int mod_menu_feature_option(const char *package, const char *feature, const char *option, const char *value) {
    if (!package || !feature || !option || !value) return 0;
    return mod_guarded_feature_option(package, feature, option, value) ? 1 : 0;
}

int mod_menu_save_quick_mods() {
    ModRuntime &rt = mod_state();
    if (!rt.mods_loaded) return 0;
    std::string error;
    if (!pkg_state_save(rt.package_manager, &error)) {
        std::fprintf(stderr, "quorvanix: mods: could not save state.toml: %s\n", error.c_str());
        return 0;
    }
    mod_state_file_snapshot(rt, rt.state_file_snapshots);
    return 1;
}

// An empty value means a feature switch: key is then the feature and text "true" turns it on, and
// the result is 0 either way. Otherwise the option is stored first and the result is that of
// mod_live_option_set.
int mod_menu_apply(const std::string &package, const std::string &key, const std::string &value,
                   const std::string &text) {
    if (value.empty()) {
        if (!mod_menu_feature_enable(package.c_str(), key.c_str(), text == "true" ? 1 : 0))
            std::fprintf(stderr, "quorvanix: mod feature %s/%s not changed: %s\n", package.c_str(), key.c_str(),
                         mod_state().last_error.c_str());
        return 0;
    }
    std::string feature, option;
    split_key(package, key, &feature, &option);
    if (!mod_menu_feature_option(package.c_str(), feature.c_str(), option.c_str(), value.c_str())) {
        std::fprintf(stderr, "quorvanix: mod option %s/%s/%s not changed: %s\n", package.c_str(), feature.c_str(),
                     option.c_str(), mod_state().last_error.c_str());
        return 0;
    }
    return mod_live_option_set(package.c_str(), feature.c_str(), option.c_str(), value.c_str());
}

int mod_option_is_live(const char *package, const char *key) {
    if (!package || !key) return 0;
    std::string feature, option;
    split_key(package, key, &feature, &option);
    return mod_plugin_active(package, feature);
}

int mod_option_netplay_changeable(const char *package, const char *key) {
    if (!package || !key || !netplay_mods_allowed) return 0;
    std::string feature, option;
    split_key(package, key, &feature, &option);
    return mod_plugin_active(package, feature) && !mod_feature_host_only(package, feature) ? 1 : 0;
}

void mod_vsync_check() {
    const PlanPlugin *p = mod_current_plugin();
    if (!p || p->package_id.empty() || p->feature_id.empty()) return;
    const std::string key = p->package_id + "/" + p->feature_id;
    // Recorded before the manifest is looked at, so later calls for the same feature stop here,
    // also when the manifest does declare it.
    if (!vsync_warned().insert(key).second) return;
    const ModRuntime &rt = mod_state();
    if (const PackageManifest *m = pkg_manager_selected_manifest(rt.package_manager, p->package_id))
        for (const PackageFeature &f : m->features)
            if (f.id == p->feature_id) {
                if (f.vsync_off) return;
                break;
            }
    std::printf("quorvanix: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
                "the launcher can show that only from now on, not before the first session\n",
                key.c_str());
}

bool mod_vsync_warned(const std::string &package, const std::string &feature) {
    return vsync_warned().count(package + "/" + feature) != 0;
}

// Names are limited to 71 characters because the entry's 72-byte array also needs the closing
// zero, which the zero-filled entry supplies.
bool mod_cmd_register(const char *name, ModCommand command) {
    if (!name || !*name || !command || std::strlen(name) > 71) return false;
    ModCommandEntry e{};
    std::memcpy(e.name, name, std::strlen(name));
    e.command = command;
    std::lock_guard<std::mutex> lock(commands_mutex);
    commands.push_back(e);
    return true;
}

void mod_cmd_forget_all() {
    std::lock_guard<std::mutex> lock(commands_mutex);
    commands.clear();
}

int64_t mod_cmd_run(const char *name, const char *argument, char *out, int32_t size) {
    if (!out || size < 1) return -1;
    ModCommand found = nullptr;
    {
        std::lock_guard<std::mutex> lock(commands_mutex);
        // Searched from the newest entry back, so registering a name again replaces the earlier
        // command in effect.
        for (auto it = commands.rbegin(); name && it != commands.rend(); ++it)
            if (std::strcmp(it->name, name) == 0) {
                found = it->command;
                break;
            }
    }
    out[0] = 0;
    if (!found) return -1;
    // Called after the lock is released, so a command may itself register or run commands without
    // deadlocking. It always gets a non-null argument.
    const int64_t result = found(argument ? argument : "", out, size);
    // Ends the text inside the buffer even if the command filled it to the last byte.
    out[size - 1] = 0;
    return result;
}

// Registered commands are not touched here; mod_cmd_forget_all drops those.
void mod_controls_forget() {
    vsync_warned().clear();
    netplay_session = false;
    netplay_mods_allowed = false;
}

void mod_set_netplay_session(bool on) { netplay_session = on; }
bool mod_netplay_session() { return netplay_session; }
void mod_set_netplay_mods_allowed(bool on) { netplay_mods_allowed = on; }
bool mod_netplay_mods_allowed() { return netplay_mods_allowed; }
