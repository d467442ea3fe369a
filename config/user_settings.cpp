// settings.toml reader, the set-aside of a broken file and the plain-text
// file paths beside the executable.
#include "config/user_settings.h"

#include "config/toml_file.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <toml.hpp>

#include "config/runtime_config.h"

namespace fs = std::filesystem;

// Turns settings.toml into a UserSettings record, and handles the file when it cannot be used.
// cfg_settings_read starts from defaults, parses the text, then walks a fixed list of sections;
// the small read_ helpers go through each_key, which finds a key, runs a check-and-store callback
// and reports a refusal. Refusals reach the record's problems list through the file-level scope
// object, so that object has to be set before any section is read and cleared afterwards. A file
// that fails to parse yields only flags, and cfg_settings_set_aside or
// cfg_settings_unreadable_text then supplies the words for the player. The rest finds the ini
// files and resolves configured paths against the executable's directory.
const char *const kSettingsIgnoredTitle = "Settings file ignored";

// Assigning a fresh record also clears the problems list and the has_ flags, so nothing from an
// earlier read survives.
void cfg_user_settings_init(UserSettings *s) { *s = UserSettings{}; }

void cfg_user_settings_copy(UserSettings *dst, const UserSettings &src) { *dst = src; }

namespace {

// The key's value, or nullptr when absent.
const toml::value *find_key(const toml::table &sec, const char *key) {
    // The returned pointer refers into the table, so it is good only while the parsed root is
    // alive and unchanged.
    auto it = sec.find(key);
    return it == sec.end() ? nullptr : &it->second;
}

// The section being read and where its refused values are told (one read
// at a time, on the thread that reads the settings).
struct ReadScope {
    // Holds a bare pointer, which is enough because the reader sets it to string literals only.
    const char *section = "";
    // Points into the record being filled. While it is null, refused and adjusted drop their
    // messages.
    std::vector<std::string> *problems = nullptr;
} scope;

// A short form of a value for messages.
std::string value_text(const toml::value &v) {
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_floating()) return fmt::format("{}", v.as_floating());
    if (v.is_string()) {
        std::string t = v.as_string().str;
        // Long strings are cut to their first 40 bytes plus "...", so one bad value cannot flood
        // the log line or dialog that shows it.
        if (t.size() > 40) t = t.substr(0, 40) + "...";
        return "\"" + t + "\"";
    }
    if (v.is_array()) return "(an array)";
    if (v.is_table()) return "(a table)";
    // The types tested above leave TOML's date and time kinds, which share one wording.
    return "(a date or time)";
}

void refused(const char *key, const toml::value &v, const char *expect) {
    if (!scope.problems) return;
    scope.problems->push_back(
        fmt::format("settings.toml [{}] {} {} ignored (must be {})", scope.section, key, value_text(v), expect));
}

// A value outside its range that the reader replaces rather than drops.
void adjusted(const char *key, const toml::value &v, const char *range, const char *used) {
    if (!scope.problems) return;
    scope.problems->push_back(fmt::format("settings.toml [{}] {} {} out of range ({}); using {}", scope.section, key,
                                          value_text(v), range, used));
}

// Runs `read` for a present key; a value of the wrong type (toml11 throws)
// or one `read` refuses leaves the entry absent and is told with `expect`.
void each_key(const toml::table &sec, const char *key, const char *expect,
              const std::function<bool(const toml::value &)> &read) {
    const toml::value *v = find_key(sec, key);
    // An absent key is not a problem: nothing is reported and the has_ flag stays false.
    if (!v) return;
    bool ok = false;
    // The as_ accessors of toml11 throw on a type mismatch, so callbacks can call them without
    // testing the type first. In return a callback must finish its conversions and checks before
    // it stores anything; otherwise a refused key would leave a half-changed entry behind.
    try {
        ok = read(*v);
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok) refused(key, *v, expect);
}

// Integer within lo..hi, the 64-bit value taken as unsigned (so negative
// values are out of range).
bool uint_in(const toml::value &v, uint64_t lo, uint64_t hi, uint64_t *out) {
    // The cast turns -1 into 2^64-1, which is above the upper bounds used here, so the one
    // comparison with hi also rejects negatives. Comparing in 64 bits before the caller narrows
    // keeps a huge number from wrapping into the range.
    uint64_t x = static_cast<uint64_t>(v.as_integer());
    if (x < lo || x > hi) return false;
    *out = x;
    return true;
}

// TOML keeps 2 and 2.0 as different types, and as_floating throws on an integer; this lets a
// player write either form. Other types still throw and end up refused by each_key.
double int_or_float(const toml::value &v) {
    return v.is_integer() ? static_cast<double>(v.as_integer()) : v.as_floating();
}

std::string ascii_lower(std::string s) {
    for (char &c : s) {
        // Only A to Z change, independent of the locale; the bytes of non-ASCII characters pass
        // through untouched.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

void read_bool(const toml::table &sec, const char *key, bool &has, bool &dst) {
    each_key(sec, key, "true or false", [&](const toml::value &v) {
        // The conversion comes before the flag, so a throw on a non-boolean leaves both the flag
        // and the default as they were.
        dst = v.as_boolean();
        has = true;
        return true;
    });
}

const std::string &code_range() {
    // Built from the constant so that the message follows the limit. It is static because
    // read_code passes its c_str() on, and the characters must outlive that call.
    static const std::string text = "an integer 0.." + std::to_string(kPadBindingCodeMax);
    return text;
}

void read_code(const toml::table &sec, const char *key, bool &has, uint32_t &dst) {
    each_key(sec, key, code_range().c_str(), [&](const toml::value &v) {
        uint64_t x;
        if (!uint_in(v, 0, kPadBindingCodeMax, &x)) return false;
        dst = static_cast<uint32_t>(x);
        has = true;
        return true;
    });
}

void read_text(const toml::table &sec, const char *key, bool &has, std::string &dst) {
    each_key(sec, key, "a non-empty string", [&](const toml::value &v) {
        const std::string &s = v.as_string().str;
        // An empty string counts as refused rather than as a way to clear the entry, so the
        // default stays and the player is told.
        if (s.empty()) return false;
        dst = s;
        has = true;
        return true;
    });
}

void read_path(const toml::table &sec, const char *key, bool &has, fs::path &dst) {
    each_key(sec, key, "a non-empty path", [&](const toml::value &v) {
        const std::string &s = v.as_string().str;
        if (s.empty()) return false;
        // The path is stored as written, relative or not; cfg_resolve_path is the function that
        // ties such a path to the executable's directory.
        dst = fs::path(s);
        has = true;
        return true;
    });
}

// An integer 0..60 (the timing window's extra frames).
void read_frames(const toml::table &sec, const char *key, bool &has, int32_t &dst) {
    each_key(sec, key, "an integer 0..60", [&](const toml::value &v) {
        uint64_t x;
        if (!uint_in(v, 0, 60, &x)) return false;
        dst = static_cast<int32_t>(x);
        has = true;
        return true;
    });
}

// Hands the checked number to a callback instead of a field, because the general "deadzone" key
// has to spread its value over several players while a per-player key sets just one.
void read_deadzone(const toml::table &sec, const char *key, const std::function<void(int32_t)> &take) {
    each_key(sec, key, "an integer 0..32767", [&](const toml::value &v) {
        uint64_t x;
        if (!uint_in(v, 0, 32767, &x)) return false;
        take(static_cast<int32_t>(x));
        return true;
    });
}

void read_video(UserSettings &s, const toml::table &t) {
    each_key(t, "renderer", "\"software\", \"opengl\" or \"vulkan\"", [&](const toml::value &v) {
        const std::string &r = v.as_string().str;
        // The names are compared exactly, so "OpenGL" is refused here, whereas dithering below is
        // lowercased first and accepts "Fine".
        int32_t code = r == "software" ? 0 : r == "opengl" ? 1 : r == "vulkan" ? 2 : -1;
        if (code < 0) return false;
        s.renderer = code;
        s.has_renderer = true;
        return true;
    });
    each_key(t, "window_width", "an integer 640..7680", [&](const toml::value &v) {
        uint64_t x;
        if (!uint_in(v, 640, 7680, &x)) return false;
        s.window_width = static_cast<int32_t>(x);
        s.has_window_width = true;
        return true;
    });
    // Takes either a name, translated by cfg_parse_resolution_name, or a plain integer, stored as
    // it is. The special codes 1, -1 and -2 cannot be entered as integers because those start at
    // 2. Any other type leaves ok false and is refused without a throw.
    each_key(t, "internal_resolution", "a resolution name such as \"4x\" or an integer 2..8640",
             [&](const toml::value &v) {
                 int32_t code = 0;
                 bool ok = false;
                 if (v.is_string())
                     ok = cfg_parse_resolution_name(v.as_string().str, &code);
                 else if (v.is_integer() && v.as_integer() >= 2 && v.as_integer() <= 8640) {
                     code = static_cast<int32_t>(v.as_integer());
                     ok = true;
                 }
                 if (!ok) return false;
                 s.internal_resolution = code;
                 s.has_internal_resolution = true;
                 return true;
             });
    // Has no range check: any TOML integer or float is stored.
    each_key(t, "fov_scale", "a number", [&](const toml::value &v) {
        s.fov_scale = int_or_float(v);
        s.has_fov_scale = true;
        return true;
    });
    read_bool(t, "accurate_blending", s.has_accurate_blending, s.accurate_blending);
    each_key(t, "dithering", "\"on\", \"fine\" or \"off\"", [&](const toml::value &v) {
        const std::string m = ascii_lower(v.as_string().str);
        int32_t code = m == "off" ? 0 : m == "on" ? 1 : m == "fine" ? 2 : -1;
        if (code < 0) return false;
        s.dithering = code;
        s.has_dithering = true;
        return true;
    });
    read_bool(t, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    read_bool(t, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    read_bool(t, "fast_boot", s.has_fast_boot, s.fast_boot);
    read_bool(t, "bios_hle", s.has_bios_hle, s.bios_hle);
    // Accepts both forms: an integer names the mode, while true means 1 and false means 0. A
    // string reaches as_boolean, throws and is refused.
    each_key(t, "fullscreen", "0, 1, 2, true or false", [&](const toml::value &v) {
        int32_t x = v.is_integer() ? static_cast<int32_t>(v.as_integer()) : (v.as_boolean() ? 1 : 0);
        if (x < 0 || x > 2) {
            // Unlike a refused value, this one is replaced: 5 is reported, stored as 0 and still
            // marked present, so the callback returns true and no second message appears.
            adjusted("fullscreen", v, "0..2", "0");
            x = 0;
        }
        s.fullscreen = x;
        s.has_fullscreen = true;
        return true;
    });
    read_bool(t, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    read_bool(t, "render_thread", s.has_render_thread, s.render_thread);
    read_bool(t, "present_thread", s.has_present_thread, s.present_thread);
    read_bool(t, "frame_generation", s.has_frame_generation, s.frame_generation);
    each_key(t, "vsync", "\"on\", \"off\", \"adaptive\" or \"vrr\"", [&](const toml::value &v) {
        const std::string &m = v.as_string().str;
        int32_t code;
        // "vsync" and "immediate" are further spellings of "on" and "off" that the refusal text
        // does not list.
        if (m == "on" || m == "vsync") code = 1;
        else if (m == "off" || m == "immediate") code = 0;
        else if (m == "adaptive") code = -1;
        else if (m == "vrr") code = 2;
        else return false;
        s.vsync = code;
        s.has_vsync = true;
        return true;
    });
    read_bool(t, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    each_key(t, "frame_interpolation_fps", "0 or an integer of at least 90", [&](const toml::value &v) {
        const int32_t x = static_cast<int32_t>(v.as_integer());
        if (!(x == 0 || x >= 90)) return false;
        s.frame_interpolation_fps = static_cast<int32_t>(x);
        s.has_frame_interpolation_fps = true;
        return true;
    });
    each_key(t, "aspect_ratio", "a ratio such as \"16:9\"", [&](const toml::value &v) {
        int32_t w, h;
        // w and h are read only after the parser reports success, and both are stored together
        // under a single flag.
        if (!cfg_parse_aspect_ratio(v.as_string().str, &w, &h)) return false;
        s.aspect_ratio_w = w;
        s.aspect_ratio_h = h;
        s.has_aspect_ratio = true;
        return true;
    });
    read_bool(t, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
}

void read_hotkeys(UserSettings &s, const toml::table &t) {
    read_code(t, "rewind_pad", s.has_rewind_pad, s.rewind_pad);
    read_code(t, "save_state_menu_pad", s.has_save_state_menu_pad, s.save_state_menu_pad);
    each_key(t, "fast_forward_speed", "a number 1.0..5.0", [&](const toml::value &v) {
        double x = int_or_float(v);
        // isfinite comes first because TOML allows inf and nan as floats.
        if (!(std::isfinite(x) && x >= 1.0 && x <= 5.0)) return false;
        // Rounds to the nearest tenth: 2.36 gives floor(23.6 + 0.5) = 24 and so 2.4, while 2.34
        // gives 23 and 2.3. The limits 1.0 and 5.0 map to themselves, so rounding cannot leave the
        // range.
        s.fast_forward_speed = std::floor(x * 10.0 + 0.5) / 10.0;
        s.has_fast_forward_speed = true;
        return true;
    });
    each_key(t, "fast_forward_mode", "\"hold\" or \"toggle\"", [&](const toml::value &v) {
        const std::string &m = v.as_string().str;
        if (m != "hold" && m != "toggle") return false;
        s.fast_forward_mode = m == "toggle";
        s.has_fast_forward_mode = true;
        return true;
    });
    read_code(t, "fast_forward_pad", s.has_fast_forward_pad, s.fast_forward_pad);
    read_code(t, "fast_forward_toggle_pad", s.has_fast_forward_toggle_pad, s.fast_forward_toggle_pad);
}

void read_controller(UserSettings &s, const toml::table &t) {
    // Players count from 0 in the arrays but from 1 in the key names, so index 0 reads p1_device,
    // p1_mode and so on. The temporary key strings live until the call they are passed to returns,
    // which is long enough because each_key runs its callback at once and keeps nothing.
    for (int p = 0; p < kSettingsPlayers; p++) {
        std::string n = "p";
        n += std::to_string(p + 1);
        read_text(t, (n + "_device").c_str(), s.has_player_device[p], s.player_device[p]);
        // The boolean form of the mode. It is read before the _mode key, so when both are present
        // and _mode is a string, _mode wins: p1_analog = false stores 2, then p1_mode = "analog"
        // stores 1.
        each_key(t, (n + "_analog").c_str(), "true or false", [&](const toml::value &v) {
            s.player_mode[p] = v.as_boolean() ? 1 : 2;
            s.has_player_mode[p] = true;
            return true;
        });
        each_key(t, (n + "_mode").c_str(), "\"analog\" or \"digital\"", [&](const toml::value &v) {
            const std::string m = ascii_lower(v.as_string().str);
            // "hybrid" is taken as analog without a message. Any other unknown word is reported
            // and also becomes analog, so a string in this key always sets the mode.
            if (m != "analog" && m != "digital" && m != "hybrid")
                adjusted((n + "_mode").c_str(), v, "\"analog\" or \"digital\"", "analog");
            s.player_mode[p] = m == "digital" ? 2 : 1;
            s.has_player_mode[p] = true;
            return true;
        });
        read_deadzone(t, (n + "_deadzone").c_str(), [&](int32_t x) {
            s.player_deadzone[p] = x;
            s.has_player_deadzone[p] = true;
        });
    }
    read_bool(t, "multitap", s.has_multitap, s.multitap);
    read_bool(t, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    read_bool(t, "jogcon_force_feedback", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
    // Must come after the loop over the players, since it fills in only those without a dead zone
    // of their own. With p2_deadzone = 5000 and deadzone = 8000, player 2 keeps 5000 and the other
    // four get 8000. Read earlier, it would set the player flags before the per-player keys had
    // been seen.
    read_deadzone(t, "deadzone", [&](int32_t x) {
        s.deadzone = x;
        s.has_deadzone = true;
        for (int p = 0; p < kSettingsPlayers; p++) {
            if (!s.has_player_deadzone[p]) {
                s.player_deadzone[p] = s.deadzone;
                s.has_player_deadzone[p] = true;
            }
        }
    });
}

}  // namespace

UserSettings *cfg_settings_read(UserSettings *out, const fs::path &file) {
    // Defaults go in first, so each early return below hands back a complete record.
    cfg_user_settings_init(out);
    std::error_code ec;
    // The error_code overload reports a failed query as false instead of throwing, and the
    // defaults are returned.
    if (file.empty() || !fs::exists(file, ec)) return out;
    toml::value root;
    std::string problem;
    switch (cfg_toml_read_file(file, &root, &problem)) {
    case CfgTomlStatus::ok: break;
    // Reached when the file disappears between the check above and the read; it is treated like a
    // file that was never there.
    case CfgTomlStatus::missing: return out;
    case CfgTomlStatus::unreadable:
        out->parse_error = true;
        // Set along with parse_error so that a caller can tell this case from broken TOML, which
        // is the one that gets renamed.
        out->unreadable = true;
        out->read_error = problem;
        return out;
    case CfgTomlStatus::syntax: out->parse_error = true; return out;
    }
    if (!root.is_table()) return out;
    const toml::table &top = root.as_table();
    UserSettings &s = *out;
    // From here on refused and adjusted write into this record; the early returns above leave
    // scope untouched.
    scope.problems = &s.problems;
    // Sections are read in this order whatever their order in the file, so the messages come out
    // in a stable order. Section names not listed here are passed over without a message; a new
    // section needs both an entry here and a branch below.
    static const char *const order[] = {"video", "audio",  "hotkeys",      "launcher",       "netplay",   "bios",
                                        "disc",  "memcard", "localization", "tambrel_timing", "controller"};
    for (const char *name : order) {
        const toml::value *sec = find_key(top, name);
        if (!sec) continue;
        if (!sec->is_table()) {
            // Catches a top-level line such as video = 3. It is written directly because refused
            // would name the section of the previous turn, scope.section being set further down.
            s.problems.push_back(fmt::format("settings.toml [{}] ignored (must be a table)", name));
            continue;
        }
        const toml::table &t = sec->as_table();
        const std::string n = name;
        scope.section = name;
        if (n == "video") {
            read_video(s, t);
        } else if (n == "audio") {
            each_key(t, "buffer_ms", "an integer 30..500", [&](const toml::value &v) {
                const int64_t x = v.as_integer();
                // The test is done on the 64-bit value, so the narrowing cast below cannot change
                // the number.
                if (x < 30 || x > 500) return false;
                s.audio_buffer_ms = static_cast<uint32_t>(x);
                s.has_audio_buffer_ms = true;
                return true;
            });
            each_key(t, "volume", "an integer 0..100", [&](const toml::value &v) {
                const int64_t x = v.as_integer();
                if (x < 0 || x > 100) return false;
                s.volume = static_cast<int32_t>(x);
                s.has_volume = true;
                return true;
            });
        } else if (n == "hotkeys") {
            read_hotkeys(s, t);
        } else if (n == "launcher") {
            read_bool(t, "skip_launcher", s.has_skip_launcher, s.skip_launcher);
        } else if (n == "netplay") {
            read_text(t, "player_name", s.has_player_name, s.player_name);
            read_text(t, "lobby_url", s.has_lobby_url, s.lobby_url);
        } else if (n == "bios") {
            read_path(t, "path", s.has_bios_path, s.bios_path);
        } else if (n == "disc") {
            read_path(t, "path", s.has_disc_path, s.disc_path);
            each_key(t, "selected", "an integer", [&](const toml::value &v) {
                const int32_t x = static_cast<int32_t>(v.as_integer());
                // Zero and negative numbers are replaced, not dropped: -3 is reported as out of
                // range, 1 is stored and the entry counts as present.
                if (x <= 0) adjusted("selected", v, "a disc number from 1", "1");
                s.disc_selected = x <= 0 ? 1 : x;
                s.has_disc_selected = true;
                return true;
            });
        } else if (n == "memcard") {
            read_path(t, "dir", s.has_memcard_dir, s.memcard_dir);
            read_path(t, "card1", s.has_memcard_card1, s.memcard_card1);
            read_path(t, "card2", s.has_memcard_card2, s.memcard_card2);
            read_bool(t, "enable1", s.has_memcard_enable1, s.memcard_enable1);
            read_bool(t, "enable2", s.has_memcard_enable2, s.memcard_enable2);
        } else if (n == "localization") {
            read_text(t, "language", s.has_language, s.language);
        } else if (n == "tambrel_timing") {
            each_key(t, "mode", "\"stock\", \"off\", \"medium\", \"permissive\", \"easy\" or \"custom\"",
                     [&](const toml::value &v) {
                         std::string m = ascii_lower(v.as_string().str);
                         for (const char *ok : {"stock", "off", "medium", "permissive", "easy", "custom"}) {
                             if (m == ok) {
                                 // Stores the lowercase form, so "Easy" in the file becomes "easy"
                                 // and later comparisons need only one spelling.
                                 s.tambrel_mode = m;
                                 s.has_tambrel_mode = true;
                                 return true;
                             }
                         }
                         return false;
                     });
            read_frames(t, "extra_early", s.has_tambrel_extra_early, s.tambrel_extra_early);
            read_frames(t, "extra_late", s.has_tambrel_extra_late, s.tambrel_extra_late);
        } else if (n == "controller") {
            read_controller(s, t);
        }
    }
    // Drops the pointer into the caller's record, which may not outlive this call by long.
    scope = ReadScope{};
    return out;
}

fs::path cfg_settings_bad_path(const fs::path &file) {
    // A name is free when nothing (not even a dangling link) is there; a
    // failed query counts as taken, so nothing is ever overwritten.
    auto free_name = [](const fs::path &p) {
        std::error_code ec;
        fs::file_status st = fs::symlink_status(p, ec);
        return st.type() == fs::file_type::not_found;
    };
    fs::path side = file;
    // Operator += appends to the name itself, where / would add a directory level. The result
    // stays in the same directory, so the later rename does not cross file systems.
    side += ".bad";
    if (free_name(side)) return side;
    // Tried only when the plain name is taken: settings.toml.bad.1 up to settings.toml.bad.99. An
    // empty path tells the caller that no name was free.
    for (int n = 1; n <= 99; n++) {
        fs::path numbered = side;
        numbered += ".";
        numbered += std::to_string(n);
        if (free_name(numbered)) return numbered;
    }
    return {};
}

std::string cfg_settings_set_aside(const fs::path &file) {
    fs::path side = cfg_settings_bad_path(file);
    // Starts out as an error so that having no free name takes the same "was left at" branch as a
    // failed rename. It is cleared only when a rename is about to be tried.
    std::error_code ec = std::make_error_code(std::errc::file_exists);
    if (!side.empty()) {
        ec.clear();
        fs::rename(file, side, ec);
    }
    std::string text =
        "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
        "paths, everything).\n\n";
    if (!ec) {
        text += "The broken file was preserved as:\n" + side.string();
    } else {
        text += "The broken file was left at:\n" + file.string();
    }
    text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
            "settings.toml will be written).";
    return text;
}

std::string cfg_settings_unreadable_text(const UserSettings &s) {
    return "settings.toml could not be read (" + s.read_error +
           "), so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).\n\nNothing was "
           "moved or changed. Replace it with a regular file, or remove it to start from the defaults.";
}

// ---- files beside the executable ----------------------------------------

static std::string g_keybinds_ini;
// Both strings are empty until cfg_set_ini_paths has run, and the two getters return references to
// them, so a later call changes what a held reference shows.
static std::string g_config_ini;

void cfg_set_ini_paths(const fs::path &exe_dir) {
    g_keybinds_ini = (exe_dir / "keybinds.ini").string();
    g_config_ini = (exe_dir / "config.ini").string();
}

const std::string &cfg_keybinds_ini_path() { return g_keybinds_ini; }
const std::string &cfg_config_ini_path() { return g_config_ini; }

fs::path cfg_resolve_path(const fs::path &exe_dir, const fs::path &configured) {
    // Empty must stay empty: joined to exe_dir it would turn into the directory itself and look
    // like a configured path.
    if (configured.empty()) return {};
    fs::path p = configured.is_absolute() ? configured : exe_dir / configured;
    // Needed only when exe_dir is itself relative; the current directory then supplies the missing
    // part. With exe_dir "/opt/game", "cards/a" is already "/opt/game/cards/a" and skips this.
    if (!p.is_absolute()) p = fs::absolute(p);
    return p;
}

fs::path cfg_find_config_ini(const fs::path &exe_dir) {
    std::error_code ec;
    fs::path beside = exe_dir / "config.ini";
    // A directory of that name does not count, and a failed query reads as "not there" rather than
    // throwing.
    if (fs::is_regular_file(beside, ec)) return beside;
    // The result is a relative path, so it holds only while the current directory stays the same.
    if (fs::is_regular_file("config.ini", ec)) return "config.ini";
    return {};
}
