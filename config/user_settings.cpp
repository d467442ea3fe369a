// settings.toml reader, the set-aside of a broken file and the plain-text
// file paths beside the executable.
#include "config/user_settings.h"

#include "config/toml_file.h"

#include <cmath>
#include <functional>
#include <toml.hpp>

#include "config/runtime_config.h"

namespace fs = std::filesystem;

const char *const kSettingsIgnoredTitle = "Settings file ignored";

void cfg_user_settings_init(UserSettings *s) { *s = UserSettings{}; }

void cfg_user_settings_copy(UserSettings *dst, const UserSettings &src) { *dst = src; }

namespace {

// The key's value, or nullptr when absent.
const toml::value *find_key(const toml::table &sec, const char *key) {
    auto it = sec.find(key);
    return it == sec.end() ? nullptr : &it->second;
}

// Runs `read` for a present key; any exception leaves the entry absent.
void each_key(const toml::table &sec, const char *key, const std::function<void(const toml::value &)> &read) {
    const toml::value *v = find_key(sec, key);
    if (!v) return;
    try {
        read(*v);
    } catch (const std::exception &) {
    }
}

// Integer within lo..hi, the 64-bit value taken as unsigned (so negative
// values are out of range).
bool uint_in(const toml::value &v, uint64_t lo, uint64_t hi, uint64_t *out) {
    uint64_t x = static_cast<uint64_t>(v.as_integer());
    if (x < lo || x > hi) return false;
    *out = x;
    return true;
}

double int_or_float(const toml::value &v) {
    return v.is_integer() ? static_cast<double>(v.as_integer()) : v.as_floating();
}

std::string ascii_lower(std::string s) {
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

void read_bool(const toml::table &sec, const char *key, bool &has, bool &dst) {
    each_key(sec, key, [&](const toml::value &v) {
        dst = v.as_boolean();
        has = true;
    });
}

void read_code(const toml::table &sec, const char *key, bool &has, uint32_t &dst) {
    each_key(sec, key, [&](const toml::value &v) {
        uint64_t x;
        if (uint_in(v, 0, kPadBindingCodeMax, &x)) {
            dst = static_cast<uint32_t>(x);
            has = true;
        }
    });
}

void read_text(const toml::table &sec, const char *key, bool &has, std::string &dst) {
    each_key(sec, key, [&](const toml::value &v) {
        const std::string &s = v.as_string().str;
        if (!s.empty()) {
            dst = s;
            has = true;
        }
    });
}

void read_path(const toml::table &sec, const char *key, bool &has, fs::path &dst) {
    each_key(sec, key, [&](const toml::value &v) {
        const std::string &s = v.as_string().str;
        if (!s.empty()) {
            dst = fs::path(s);
            has = true;
        }
    });
}

void read_video(UserSettings &s, const toml::table &t) {
    each_key(t, "renderer", [&](const toml::value &v) {
        const std::string &r = v.as_string().str;
        int32_t code = r == "software" ? 0 : r == "opengl" ? 1 : r == "vulkan" ? 2 : -1;
        if (code >= 0) {
            s.renderer = code;
            s.has_renderer = true;
        }
    });
    each_key(t, "window_width", [&](const toml::value &v) {
        uint64_t x;
        if (uint_in(v, 640, 7680, &x)) {
            s.window_width = static_cast<int32_t>(x);
            s.has_window_width = true;
        }
    });
    each_key(t, "internal_resolution", [&](const toml::value &v) {
        int32_t code = 0;
        bool ok = false;
        if (v.is_string())
            ok = cfg_parse_resolution_name(v.as_string().str, &code);
        else if (v.is_integer() && v.as_integer() >= 2 && v.as_integer() <= 8640) {
            code = static_cast<int32_t>(v.as_integer());
            ok = true;
        }
        if (ok) {
            s.internal_resolution = code;
            s.has_internal_resolution = true;
        }
    });
    each_key(t, "fov_scale", [&](const toml::value &v) {
        s.fov_scale = int_or_float(v);
        s.has_fov_scale = true;
    });
    read_bool(t, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    read_bool(t, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    read_bool(t, "fast_boot", s.has_fast_boot, s.fast_boot);
    read_bool(t, "bios_hle", s.has_bios_hle, s.bios_hle);
    each_key(t, "fullscreen", [&](const toml::value &v) {
        int32_t x = v.is_integer() ? static_cast<int32_t>(v.as_integer()) : (v.as_boolean() ? 1 : 0);
        s.fullscreen = (x >= 0 && x <= 2) ? x : 0;
        s.has_fullscreen = true;
    });
    read_bool(t, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    read_bool(t, "render_thread", s.has_render_thread, s.render_thread);
    read_bool(t, "present_thread", s.has_present_thread, s.present_thread);
    read_bool(t, "frame_generation", s.has_frame_generation, s.frame_generation);
    each_key(t, "vsync", [&](const toml::value &v) {
        const std::string &m = v.as_string().str;
        int32_t code;
        if (m == "on" || m == "vsync") code = 1;
        else if (m == "off" || m == "immediate") code = 0;
        else if (m == "adaptive") code = -1;
        else if (m == "vrr") code = 2;
        else return;
        s.vsync = code;
        s.has_vsync = true;
    });
    read_bool(t, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    each_key(t, "frame_interpolation_fps", [&](const toml::value &v) {
        int32_t x = static_cast<int32_t>(v.as_integer());
        if (x == 0 || x >= 90) {
            s.frame_interpolation_fps = x;
            s.has_frame_interpolation_fps = true;
        }
    });
    each_key(t, "aspect_ratio", [&](const toml::value &v) {
        int32_t w, h;
        if (cfg_parse_aspect_ratio(v.as_string().str, &w, &h)) {
            s.aspect_ratio_w = w;
            s.aspect_ratio_h = h;
            s.has_aspect_ratio = true;
        }
    });
    read_bool(t, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
}

void read_hotkeys(UserSettings &s, const toml::table &t) {
    read_code(t, "rewind_pad", s.has_rewind_pad, s.rewind_pad);
    read_code(t, "save_state_menu_pad", s.has_save_state_menu_pad, s.save_state_menu_pad);
    each_key(t, "fast_forward_speed", [&](const toml::value &v) {
        double x = int_or_float(v);
        if (std::isfinite(x) && x >= 1.0 && x <= 5.0) {
            s.fast_forward_speed = std::floor(x * 10.0 + 0.5) / 10.0;
            s.has_fast_forward_speed = true;
        }
    });
    each_key(t, "fast_forward_mode", [&](const toml::value &v) {
        const std::string &m = v.as_string().str;
        if (m == "hold" || m == "toggle") {
            s.fast_forward_mode = m == "toggle";
            s.has_fast_forward_mode = true;
        }
    });
    read_code(t, "fast_forward_pad", s.has_fast_forward_pad, s.fast_forward_pad);
    read_code(t, "fast_forward_toggle_pad", s.has_fast_forward_toggle_pad, s.fast_forward_toggle_pad);
}

void read_controller(UserSettings &s, const toml::table &t) {
    for (int p = 0; p < kSettingsPlayers; p++) {
        const std::string n = "p" + std::to_string(p + 1);
        read_text(t, (n + "_device").c_str(), s.has_player_device[p], s.player_device[p]);
        each_key(t, (n + "_analog").c_str(), [&](const toml::value &v) {
            s.player_mode[p] = v.as_boolean() ? 1 : 2;
            s.has_player_mode[p] = true;
        });
        each_key(t, (n + "_mode").c_str(), [&](const toml::value &v) {
            s.player_mode[p] = ascii_lower(v.as_string().str) == "digital" ? 2 : 1;
            s.has_player_mode[p] = true;
        });
        each_key(t, (n + "_deadzone").c_str(), [&](const toml::value &v) {
            uint64_t x;
            if (uint_in(v, 0, 32767, &x)) {
                s.player_deadzone[p] = static_cast<int32_t>(x);
                s.has_player_deadzone[p] = true;
            }
        });
    }
    read_bool(t, "multitap", s.has_multitap, s.multitap);
    read_bool(t, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    read_bool(t, "jogcon_force_feedback", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
    each_key(t, "deadzone", [&](const toml::value &v) {
        uint64_t x;
        if (!uint_in(v, 0, 32767, &x)) return;
        s.deadzone = static_cast<int32_t>(x);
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
    cfg_user_settings_init(out);
    std::error_code ec;
    if (file.empty() || !fs::exists(file, ec)) return out;
    toml::value root;
    std::string problem;
    switch (cfg_toml_read_file(file, &root, &problem)) {
    case CfgTomlStatus::ok: break;
    case CfgTomlStatus::missing: return out;
    case CfgTomlStatus::unreadable:
        out->parse_error = true;
        out->unreadable = true;
        out->read_error = problem;
        return out;
    case CfgTomlStatus::syntax: out->parse_error = true; return out;
    }
    if (!root.is_table()) return out;
    const toml::table &top = root.as_table();
    UserSettings &s = *out;
    static const char *const order[] = {"video", "hotkeys", "launcher", "netplay", "bios",
                                        "disc",  "memcard", "localization", "tambrel_timing", "controller"};
    for (const char *name : order) {
        const toml::value *sec = find_key(top, name);
        if (!sec || !sec->is_table()) continue;
        const toml::table &t = sec->as_table();
        const std::string n = name;
        if (n == "video") {
            read_video(s, t);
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
            each_key(t, "selected", [&](const toml::value &v) {
                int32_t x = static_cast<int32_t>(v.as_integer());
                s.disc_selected = x <= 0 ? 1 : x;
                s.has_disc_selected = true;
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
            each_key(t, "mode", [&](const toml::value &v) {
                std::string m = ascii_lower(v.as_string().str);
                for (const char *ok : {"stock", "off", "medium", "permissive", "easy", "custom"}) {
                    if (m == ok) {
                        s.tambrel_mode = m;
                        s.has_tambrel_mode = true;
                    }
                }
            });
            each_key(t, "extra_early", [&](const toml::value &v) {
                uint64_t x;
                if (uint_in(v, 0, 60, &x)) {
                    s.tambrel_extra_early = static_cast<int32_t>(x);
                    s.has_tambrel_extra_early = true;
                }
            });
            each_key(t, "extra_late", [&](const toml::value &v) {
                uint64_t x;
                if (uint_in(v, 0, 60, &x)) {
                    s.tambrel_extra_late = static_cast<int32_t>(x);
                    s.has_tambrel_extra_late = true;
                }
            });
        } else if (n == "controller") {
            read_controller(s, t);
        }
    }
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
    side += ".bad";
    if (free_name(side)) return side;
    for (int n = 1; n <= 99; n++) {
        fs::path numbered = side;
        numbered += "." + std::to_string(n);
        if (free_name(numbered)) return numbered;
    }
    return {};
}

std::string cfg_settings_set_aside(const fs::path &file) {
    fs::path side = cfg_settings_bad_path(file);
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

double cfg_clamp_fast_forward_speed(double x) {
    if (!std::isfinite(x)) x = 4.0;
    if (x < 1.0) x = 1.0;
    if (x > 5.0) x = 5.0;
    return std::floor(x * 10.0 + 0.5) / 10.0;
}

// ---- files beside the executable ----------------------------------------

static std::string g_keybinds_ini;
static std::string g_config_ini;

void cfg_set_ini_paths(const fs::path &exe_dir) {
    g_keybinds_ini = (exe_dir / "keybinds.ini").string();
    g_config_ini = (exe_dir / "config.ini").string();
}

const std::string &cfg_keybinds_ini_path() { return g_keybinds_ini; }
const std::string &cfg_config_ini_path() { return g_config_ini; }

fs::path cfg_resolve_path(const fs::path &exe_dir, const fs::path &configured) {
    if (configured.empty()) return {};
    fs::path p = configured.is_absolute() ? configured : exe_dir / configured;
    if (!p.is_absolute()) p = fs::absolute(p);
    return p;
}

fs::path cfg_find_config_ini(const fs::path &exe_dir) {
    std::error_code ec;
    fs::path beside = exe_dir / "config.ini";
    if (fs::is_regular_file(beside, ec)) return beside;
    if (fs::is_regular_file("config.ini", ec)) return "config.ini";
    return {};
}
