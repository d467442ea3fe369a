// The in-game mod controls over the committed plan: live option changes
// handed to running plugins, the in-game menu's feature and option changes
// and its save of the player's selection, the queries the menu and the
// netplay path make of plugins and host-only features, and the rule that
// names a mod which forces vsync off without declaring it. Main thread and
// the launcher's thread before the game; no locks.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

// A running plugin's handler of a live option change: non-zero accepts.
using ModLiveOptionHandler = std::function<int(const std::string &option, const std::string &value)>;

// package, 0x1F, feature, 0x1F, option.
std::string mod_live_option_key(const std::string &package, const std::string &feature, const std::string &option);
// Option values changed while the game runs; emptied by every commit.
std::map<std::string, std::string> &mod_live_option_values();
// The handlers by plugin id; registered by the plugins themselves.
std::map<std::string, ModLiveOptionHandler> &mod_live_option_handlers();
// The option's value as the running session sees it: a live change when
// there is one, else the committed plan's value.
std::string mod_session_option_value(const std::string &package, const std::string &feature,
                                     const std::string &option);

// 1 accepted by a running plugin, 0 not accepted or not applicable, -1
// refused for a host-only feature while a netplay session runs.
int mod_live_option_set(const char *package, const char *feature, const char *option, const char *value);
// The in-game menu's feature switch and option change: the same guarded
// changes the launcher makes (saved, the offered plan resolved again);
// 1 on success, 0 otherwise (null arguments included).
int mod_menu_feature_enable(const char *package, const char *feature, int32_t on);
int mod_menu_feature_option(const char *package, const char *feature, const char *option, const char *value);
// Saves state.toml from the in-game menu; 1 on success.
int mod_menu_save_quick_mods();
// One entry of the in-game menu's mod-option queue: an empty value switches
// the feature named by `key` on when `text` is "true" and off otherwise; a
// value sets the option `key` names ("feature/option") and hands it to the
// running plugins. Returns what the live change answered (0 for a switch).
int mod_menu_apply(const std::string &package, const std::string &key, const std::string &value,
                   const std::string &text);
// Whether the option `key` ("feature/option") of a package is taken live by
// a running plugin, and whether it may be changed in a netplay session.
int mod_option_is_live(const char *package, const char *key);
int mod_option_netplay_changeable(const char *package, const char *key);

// 1 when an active plugin of that feature has a live-option handler.
int mod_plugin_active(const std::string &package, const std::string &feature);
// 1 when the feature has active plugins and all of them are host_only.
int mod_feature_plugins_host_only(const std::string &package, const std::string &feature);
bool mod_feature_host_only(const std::string &package, const std::string &feature);
// "package/feature" (or one id for both): 1 unless that feature is host-only.
int mod_feature_not_host_only(const std::string &text);

// Called right after vsync was turned off on a running mod's request: the
// first time for a feature whose manifest does not declare vsync = "off",
// prints the line that names it, and the launcher reports the feature as
// turning vsync off from then on.
void mod_vsync_check();
// Whether that line was printed for package/feature this run.
bool mod_vsync_warned(const std::string &package, const std::string &feature);
// Forgets the features warned about and the netplay flags (a fresh run).
void mod_controls_forget();

// Mod debug commands: a mod registers a named command (name up to 71
// bytes); mod_cmd_run runs the last one registered under `name` with the
// argument text (empty when null) into `out` (always NUL-terminated) and
// answers its result, or -1 (0xFFFFFFFF) without a buffer, with size < 1
// or without such a command. The registry has its own lock.
using ModCommand = int64_t (*)(const char *argument, char *out, int32_t size);
bool mod_cmd_register(const char *name, ModCommand command);
void mod_cmd_forget_all();
int64_t mod_cmd_run(const char *name, const char *argument, char *out, int32_t size);

// Whether a netplay session runs, and whether it may carry mods (the
// netplay-mods setting).
void mod_set_netplay_session(bool on);
bool mod_netplay_session();
void mod_set_netplay_mods_allowed(bool on);
bool mod_netplay_mods_allowed();
