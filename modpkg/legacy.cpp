// The video and audio keys an older settings.toml still holds, carried over
// once into the features of the built-in enhancement packages. A feature
// the player has chosen already is never touched; the whole mapping is
// rolled back when any part of it fails.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <toml.hpp>

#include "modpkg/manager.h"
#include "modpkg/toml_text.h"
#include "modpkg/zip.h"

namespace fs = std::filesystem;

namespace {

// Yields a shared empty table when the name is missing or is not a table, so callers can call
// as_table() on the result unchecked. Otherwise the reference points into `root`, which must
// outlive it.
const toml::value &sub_table(const toml::value &root, const char *name) {
    static const toml::value empty = toml::table();
    if (!root.is_table()) return empty;
    auto it = root.as_table().find(name);
    return it != root.as_table().end() && it->second.is_table() ? it->second : empty;
}

// An empty result means "not set": a missing key, a boolean, an array and an explicit "" all look
// the same to the caller. Numbers become text, so an integer 4 gives "4" and 0.50 gives "0.5".
std::string text_of(const toml::value &table, const char *key) {
    auto it = table.as_table().find(key);
    if (it == table.as_table().end()) return std::string();
    const toml::value &v = it->second;
    if (v.is_string()) return v.as_string().str;
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_floating()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.12g", v.as_floating());
        return buf;
    }
    return std::string();
}

// False means absent or not a boolean, and `out` then keeps its old value; callers use the result
// to tell a missing key from one set to false.
bool bool_of(const toml::value &table, const char *key, bool &out) {
    auto it = table.as_table().find(key);
    if (it == table.as_table().end() || !it->second.is_boolean()) return false;
    out = it->second.as_boolean();
    return true;
}

// Applies one feature at a time to the manager's selections and records in `changed` whether there
// is anything to save. It undoes nothing itself; a failure is thrown to the caller, which holds
// the snapshot.
struct Mapping {
    PackageManager &manager;
    bool changed = false;

    void apply(const std::string &package_id, const std::string &feature_id, const std::map<std::string, std::string> &options,
               bool enabled) {
        // An existing entry for the feature counts as a choice even when it is disabled, so old
        // keys cannot turn it back on.
        auto sel = manager.selections.find(package_id);
        if (sel != manager.selections.end() && sel->second.features.count(feature_id)) return;
        const PackageManifest *m = pkg_manager_selected_manifest(manager, package_id);
        if (!m || !pkg_manifest_find_feature(*m, feature_id)) return;
        std::map<std::string, std::string> kept;
        for (const auto &kv : options) {
            const PackageOption *o = pkg_manifest_find_option(*m, feature_id, kv.first);
            // Values the selected manifest does not know or accept are dropped one by one; they do
            // not fail the mapping.
            if (o && pkg_validate_option_value(*o, kv.second)) kept.insert(kv);
        }
        // With options given but none usable, the feature is left alone rather than enabled with
        // its defaults. An empty `options` passes, as that call is only about on or off.
        if (!options.empty() && kept.empty()) return;
        std::string error;
        if (!pkg_manager_set_feature_enabled(manager, package_id, feature_id, enabled, &error)) throw std::runtime_error(error);
        for (const auto &kv : kept)
            if (!pkg_manager_set_feature_option(manager, package_id, feature_id, kv.first, kv.second, &error))
                throw std::runtime_error(error);
        changed = true;
    }
};

}  // namespace

// True also covers having nothing to carry over, such as no settings file. On false the selections
// are back as they were on entry.
bool pkg_builtin_enhancements(PackageManager &manager, const fs::path &settings_path, std::string *error) {
    std::error_code ec;
    if (!fs::is_regular_file(settings_path, ec)) return true;
    // Must be copied before the first apply(), since a later failure also has to undo features
    // already set.
    PkgSelections rollback = manager.selections;
    Mapping map{manager};
    try {
        PkgBytes bytes;
        std::string read_error;
        if (!pkg_read_file(settings_path, bytes, &read_error)) throw std::runtime_error(read_error);
        toml::value root = pkg_toml_parse(std::string(bytes.begin(), bytes.end()), pkg_path_utf8(settings_path));
        const toml::value &video = sub_table(root, "video");
        bool b = false;

        std::map<std::string, std::string> o;
        if (std::string t = text_of(video, "texture_filtering"); !t.empty()) o["texture_filtering"] = t;
        if (std::string t = text_of(video, "fmv_filter"); !t.empty()) o["fmv_filtering"] = t;
        if (std::string t = text_of(video, "dithering"); !t.empty()) {
            // Two old names fold into "native"; any other unknown text is skipped by the next
            // test.
            if (t == "on" || t == "scaled") t = "native";
            if (t == "off" || t == "native" || t == "fine") o["dithering"] = t;
        }
        if (bool_of(video, "antialiasing", b)) o["smoothing"] = b ? "smooth" : "sharp";
        if (!o.empty()) map.apply("psx.enhancement.image-filtering", "image-filtering", o, true);

        o.clear();
        if (std::string t = text_of(video, "crt_filter"); !t.empty()) o["screen_model"] = t;
        if (bool_of(video, "scanlines", b)) o["scanlines"] = b ? "on" : "off";
        if (std::string t = text_of(video, "scanline_strength"); !t.empty()) {
            double v = 0;
            // Text that is not a number aborts the whole mapping, while a number outside 0 to 1
            // only leaves this option out.
            if (!pkg_parse_decimal_text(t, v)) throw std::runtime_error("scanline_strength is not a number: " + t);
            if (v >= 0 && v <= 1) {
                // The fraction becomes a whole percentage of at least 1: 0.35 gives "35", 0.004
                // rounds to 0 and gives "1".
                long long pct = std::llround(v * 100);
                if (pct < 2) pct = 1;
                o["scanline_strength"] = std::to_string(pct);
                // A strength of exactly 0 was raised to 1 above and would show faint lines, so
                // scanlines that were on are switched off instead.
                if (v == 0 && o.count("scanlines") && o["scanlines"] == "on") o["scanlines"] = "off";
            }
        }
        if (!o.empty()) map.apply("psx.enhancement.crt-filter", "crt-filter", o, true);

        o.clear();
        // The older factor counts only when internal_resolution is unset; a supersampling of 2
        // becomes "2x".
        if (std::string t = text_of(video, "internal_resolution"); !t.empty()) o["resolution"] = t;
        else if (std::string s = text_of(video, "supersampling"); !s.empty()) o["resolution"] = s + "x";
        if (std::string t = text_of(video, "dynamic_resolution_min"); !t.empty()) o["minimum"] = t;
        if (std::string t = text_of(video, "supersample"); !t.empty()) o["supersample"] = t;
        if (bool_of(video, "dynamic_resolution", b)) o["dynamic_resolution"] = b ? "on" : "off";
        if (!o.empty()) map.apply("psx.enhancement.internal-resolution", "internal-resolution", o, true);

        bool geometry = false, perspective = false;
        bool has_g = bool_of(video, "geometry_correction", geometry);
        bool has_p = bool_of(video, "perspective_texturing", perspective);
        // One key is enough: the missing one is written as "false". With both false the feature is
        // recorded as disabled.
        if (has_g || has_p)
            map.apply("psx.enhancement.pgxp", "pgxp",
                      {{"geometry", geometry ? "true" : "false"}, {"perspective", perspective ? "true" : "false"}},
                      geometry || perspective);

        o.clear();
        if (std::string t = text_of(video, "rewind_depth"); !t.empty()) o["buffer"] = t;
        if (std::string t = text_of(video, "rewind_interval"); !t.empty()) o["interval"] = t;
        bool rewind = false;
        // An explicit rewind key decides on or off, and the options are passed along even when it
        // is off. Without it, a depth or interval alone enables the feature.
        if (bool_of(video, "rewind", rewind)) map.apply("psx.feature.rewind", "rewind", o, rewind);
        else if (!o.empty()) map.apply("psx.feature.rewind", "rewind", o, true);

        bool hq = false;
        if (bool_of(sub_table(root, "audio"), "spu_hq", hq))
            map.apply("psx.enhancement.enhanced-audio", "enhanced-audio", {}, hq);
    } catch (const std::exception &e) {
        // Reached from parse errors and from apply() alike, so no partly mapped state stays in
        // memory.
        manager.selections = std::move(rollback);
        if (error) *error = std::string("legacy video settings: ") + e.what();
        return false;
    }
    // State is written once, after every feature has been mapped, and not at all if none was. A
    // failed save also restores the snapshot, so memory does not keep choices that were not
    // stored.
    if (map.changed) {
        std::string message;
        if (!pkg_state_save(manager, &message)) {
            manager.selections = std::move(rollback);
            if (error) *error = message;
            return false;
        }
    }
    return true;
}
