// settings.toml writer and the one-key [controller] rewrite. Both files are
// edited by hand as well, so the output is grouped and commented, and both
// are replaced atomically so a crash mid-save never leaves half a file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <fstream>
#include <sstream>

#include "config/user_settings.h"
#include "base/file_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/toml_text.h"
#include "config/toml_file.h"

namespace fs = std::filesystem;

namespace {

// TOML booleans are the bare words true and false. An ostream prints a bool as 1 or 0 by default,
// which would turn the value into an integer, so the bool settings go through here.
const char *b(bool v) { return v ? "true" : "false"; }

// %g keeps six significant digits and drops trailing zeros, so 1.25 gives 1.25 and 1.0 gives plain
// 1.
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}


// A path as written into the file: relative to the settings folder when it
// lies inside it, forward slashes throughout.
std::string path_text(const fs::path &p, const fs::path &dir) {
    // A path that is already relative, or a file name with no parent folder (empty dir), skips the
    // rewrite below and is kept as given apart from its slashes.
    fs::path use = p;
    if (p.is_absolute() && !dir.empty()) {
        std::error_code e1, e2;
        // Both sides are canonicalised before they are compared, so links and dot segments cannot
        // make an inside path look outside. The weak form accepts tails that do not exist yet. The
        // error_code overloads report failure without throwing, and a failure on either side keeps
        // the original path.
        fs::path cp = fs::weakly_canonical(p, e1);
        fs::path cd = fs::weakly_canonical(dir, e2);
        if (!e1 && !e2) {
            fs::path rel = cp.lexically_relative(cd);
            // With dir /opt/g, the path /opt/g/cards/a.mcd becomes cards/a.mcd, while /opt/x/a.mcd
            // would become ../x/a.mcd and so stays absolute. An empty result means no relative
            // form exists, as between two Windows drives.
            if (!rel.empty() && !rel.is_absolute() && *rel.begin() != "..") use = rel;
        }
    }
    std::string s = use.string();
    for (char &c : s) {
        if (c == '\\') c = '/';
    }
    return s;
}

// Builds the whole file from the record alone; dir is used only to shorten paths. A key is written
// only when its has_ flag is set, so unset values stay out of the file and cannot override
// game.toml. A TOML key belongs to the last header above it, so a new key must be streamed inside
// its own group, and a group's opening condition must cover every key in it.
std::string render(const UserSettings &s, const fs::path &dir) {
    std::ostringstream o;
    o << "# quorvanix user settings - written by the launcher. Safe to hand-edit.\n"
      << "# Overrides the bundled game.toml; the command line overrides this file.\n\n"
      << "[video]\n";
    if (s.has_renderer) {
        o << "renderer          = \"" << (s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software")
          << "\"\n";
    }
    if (s.has_window_width) o << "window_width      = " << s.window_width << "\n";
    if (s.has_internal_resolution) {
        // Undoes res_code_scale: codes -101 to -132 are 1x to 32x, so -104 gives -(-104) - 100 = 4
        // and is written as "4x". The named codes 1, -1 and -2 become words, and 2 or more is
        // written as a bare number. Any other code, including 0 for not set, writes no line.
        const int32_t r = s.internal_resolution;
        if (r <= -101 && r >= -132)
            o << "internal_resolution = \"" << (-r - 100) << "x\"\n";
        else if (r == 1 || r == -1 || r == -2)
            o << "internal_resolution = \"" << (r == 1 ? "native" : r == -1 ? "display" : "auto") << "\"\n";
        else if (r >= 2)
            o << "internal_resolution = " << r << "\n";
    }
    if (s.has_fov_scale) o << "fov_scale         = " << num(s.fov_scale) << "\n";
    if (s.has_accurate_blending) o << "accurate_blending = " << b(s.accurate_blending) << "\n";
    if (s.has_dithering) {
        o << "dithering         = \"" << (s.dithering == 0 ? "off" : s.dithering == 2 ? "fine" : "on") << "\"\n";
    }
    if (s.has_auto_skip_fmv) o << "auto_skip_fmv     = " << b(s.auto_skip_fmv) << "\n";
    if (s.has_fast_boot) o << "fast_boot         = " << b(s.fast_boot) << "\n";
    if (s.has_bios_hle) o << "bios_hle          = " << b(s.bios_hle) << "\n";
    if (s.has_fullscreen) o << "fullscreen        = " << s.fullscreen << "\n";
    if (s.has_low_latency_input) o << "low_latency_input = " << b(s.low_latency_input) << "\n";
    if (s.has_render_thread) o << "render_thread = " << b(s.render_thread) << "\n";
    if (s.has_present_thread) o << "present_thread = " << b(s.present_thread) << "\n";
    if (s.has_frame_generation) o << "frame_generation = " << b(s.frame_generation) << "\n";
    if (s.has_vsync) {
        // The order of the tests matters: 0 is taken first, then any negative value counts as
        // adaptive, then 2 is vrr. Whatever is left, normally 1, is written as on.
        const char *m = s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on";
        o << "vsync             = \"" << m << "\"\n";
    }
    if (s.has_frame_interpolation) o << "frame_interpolation = " << b(s.frame_interpolation) << "\n";
    if (s.has_frame_interpolation_fps) o << "frame_interpolation_fps = " << s.frame_interpolation_fps << "\n";
    if (s.has_aspect_ratio) o << "aspect_ratio      = \"" << s.aspect_ratio_w << ":" << s.aspect_ratio_h << "\"\n";
    if (s.has_adaptive_view) o << "adaptive_view     = " << b(s.adaptive_view) << "\n";

    if (s.has_audio_buffer_ms || s.has_volume) {
        o << "\n[audio]\n";
        if (s.has_audio_buffer_ms) o << "buffer_ms = " << s.audio_buffer_ms << "\n";
        // Limits the volume to 0..100 on the way out, so 130 is saved as 100 and -5 as 0.
        if (s.has_volume) o << "volume = " << std::clamp(s.volume, 0, 100) << "\n";
    }

    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad || s.has_fast_forward_toggle_pad ||
        s.has_fast_forward_speed || s.has_fast_forward_mode) {
        o << "\n[hotkeys]\n";
        if (s.has_rewind_pad) o << "rewind_pad = " << s.rewind_pad << "\n";
        if (s.has_save_state_menu_pad) o << "save_state_menu_pad = " << s.save_state_menu_pad << "\n";
        if (s.has_fast_forward_speed) {
            o << "fast_forward_speed = " << num(host_clamp_fast_forward_speed(s.fast_forward_speed)) << "\n";
        }
        if (s.has_fast_forward_mode) o << "fast_forward_mode = \"" << (s.fast_forward_mode ? "toggle" : "hold") << "\"\n";
        if (s.has_fast_forward_pad) o << "fast_forward_pad = " << s.fast_forward_pad << "\n";
        if (s.has_fast_forward_toggle_pad) o << "fast_forward_toggle_pad = " << s.fast_forward_toggle_pad << "\n";
    }
    if (s.has_skip_launcher) o << "\n[launcher]\nskip_launcher = " << b(s.skip_launcher) << "\n";
    // An empty string counts as unset here even when its flag is set. Both tests are made before
    // the header, so two empty values leave no bare [netplay] table behind.
    bool name = s.has_player_name && !s.player_name.empty();
    bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        o << "\n[netplay]\n";
        if (name) o << "player_name = " << toml_basic_string(s.player_name) << "\n";
        if (lobby) o << "lobby_url = " << toml_basic_string(s.lobby_url) << "\n";
    }
    if (s.has_bios_path) o << "\n[bios]\npath = " << toml_basic_string(path_text(s.bios_path, dir)) << "\n";
    if (s.has_disc_path || s.has_disc_selected) {
        o << "\n[disc]\n";
        if (s.has_disc_path) o << "path = " << toml_basic_string(path_text(s.disc_path, dir)) << "\n";
        if (s.has_disc_selected) o << "selected = " << s.disc_selected << "\n";
    }
    if (s.has_memcard_dir || s.has_memcard_card1 || s.has_memcard_card2 || s.has_memcard_enable1 ||
        s.has_memcard_enable2) {
        o << "\n[memcard]\n";
        if (s.has_memcard_dir) o << "dir     = " << toml_basic_string(path_text(s.memcard_dir, dir)) << "\n";
        if (s.has_memcard_card1) o << "card1   = " << toml_basic_string(path_text(s.memcard_card1, dir)) << "\n";
        if (s.has_memcard_card2) o << "card2   = " << toml_basic_string(path_text(s.memcard_card2, dir)) << "\n";
        if (s.has_memcard_enable1) o << "enable1 = " << b(s.memcard_enable1) << "\n";
        if (s.has_memcard_enable2) o << "enable2 = " << b(s.memcard_enable2) << "\n";
    }
    // The per-player flags are gathered first because the header has to precede the keys, and a
    // single setting on any one player is enough to need it.
    bool any_player = false;
    for (int p = 0; p < kSettingsPlayers; p++) {
        any_player |= s.has_player_device[p] || s.has_player_mode[p] || s.has_player_deadzone[p];
    }
    if (any_player || s.has_deadzone || s.has_multitap || s.has_multitap_analog || s.has_jogcon_force_feedback) {
        o << "\n[controller]\n";
        for (int p = 0; p < kSettingsPlayers; p++) {
            std::string n = "p";
            // Players are counted from 0 in the arrays and from 1 in the file, so index 0 writes
            // p1_device, p1_mode and p1_deadzone.
            n += std::to_string(p + 1);
            if (s.has_player_device[p]) o << n << "_device = " << toml_basic_string(s.player_device[p]) << "\n";
            if (s.has_player_mode[p]) o << n << "_mode   = \"" << (s.player_mode[p] == 2 ? "digital" : "analog") << "\"\n";
            if (s.has_player_deadzone[p]) o << n << "_deadzone = " << s.player_deadzone[p] << "\n";
        }
        if (s.has_multitap) o << "multitap  = " << b(s.multitap) << "\n";
        if (s.has_multitap_analog) o << "multitap_analog = " << b(s.multitap_analog) << "\n";
        if (s.has_jogcon_force_feedback) o << "jogcon_force_feedback = " << b(s.jogcon_force_feedback) << "\n";
        // The first player's deadzone also fills the shared key and takes precedence over
        // s.deadzone. With player_deadzone[0] = 12 and deadzone = 20, both flagged, the file gets
        // p1_deadzone = 12 and deadzone = 12.
        if (s.has_player_deadzone[0]) o << "deadzone  = " << s.player_deadzone[0] << "\n";
        else if (s.has_deadzone) o << "deadzone  = " << s.deadzone << "\n";
    }
    if (s.has_language) o << "\n[localization]\nlanguage = " << toml_basic_string(s.language) << "\n";
    if (s.has_tambrel_mode || s.has_tambrel_extra_early || s.has_tambrel_extra_late) {
        o << "\n[tambrel_timing]\n";
        if (s.has_tambrel_mode) o << "mode = " << toml_basic_string(s.tambrel_mode) << "\n";
        if (s.has_tambrel_extra_early) o << "extra_early = " << s.tambrel_extra_early << "\n";
        if (s.has_tambrel_extra_late) o << "extra_late = " << s.tambrel_extra_late << "\n";
    }
    return o.str();
}

// The file's text; false when something is there that cannot be read (a
// FIFO at the name is refused, not waited on), so it is not rewritten from
// nothing. A missing file reads as empty.
bool read_all(const fs::path &file, std::string *out) {
    HostFileProblem problem = HostFileProblem::none;
    if (host_read_regular_file(file, kCfgTomlMaxBytes, out, &problem)) return true;
    // Drops whatever the failed read may have left, so the missing-file case really hands back
    // empty text.
    out->clear();
    return problem == HostFileProblem::missing;
}

size_t first_non_blank(const std::string &line) { return line.find_first_not_of(" \t"); }

// Indented headers count, and so do [[...]] lines. A commented-out header does not, because its
// first non-blank character is #.
bool is_header(const std::string &line) {
    size_t i = first_non_blank(line);
    return i != std::string::npos && line[i] == '[';
}

}  // namespace

// Replaces the whole file without reading the old one, so keys without a set flag and comments
// added by hand do not survive a save. Use cfg_settings_write_controller to change one key and
// keep the rest.
bool cfg_settings_write(const fs::path &file, const UserSettings &s, std::string *error) {
    fs::path dir = file.parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failure here from throwing; the function's result comes
        // from the write alone.
        fs::create_directories(dir, ec);
    }
    const std::string text = render(s, dir);
    return host_atomic_write(file, text.data(), text.size(), error);
}

// Sets one boolean in [controller] and leaves the other settings as they are: it splits the text
// into lines, finds the section, then replaces or inserts the key's line. The key goes into the
// file unquoted, so it must be a valid bare TOML key. A null or empty key, or an unreadable file,
// returns false before anything is written.
bool cfg_settings_write_controller(const fs::path &file, const char *key, bool value) {
    if (!key || !*key) return false;
    std::string content;
    if (!read_all(file, &content)) return false;
    const std::string new_line = std::string(key) + " = " + b(value);
    // Splitting "a\nb\n" gives just the lines a and b, so the final newline has to be remembered
    // to be put back after joining.
    const bool ends_with_lf = !content.empty() && content.back() == '\n';

    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t lf = content.find('\n', start);
        std::string line = content.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        // Lines are held without a carriage return, since they are joined again with a plain
        // newline.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }

    // lines.size() stands for not found, here and for match below.
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        if (!is_header(lines[i])) continue;
        size_t open = lines[i].find('['), close = lines[i].find(']');
        // Only the text between the first pair of brackets is compared, so a comment after the
        // header does no harm, and [[controller]] does not match.
        if (close != std::string::npos && close > open && lines[i].substr(open + 1, close - open - 1) == "controller") {
            header = i;
            break;
        }
    }

    std::string out;
    if (header == lines.size()) {
        out = content;
        // Without this, a last line lacking its newline would run into the new text.
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        // end is one past the section's last line. The search stops there so that a key of the
        // same name in a later table is left alone.
        size_t end = header + 1;
        while (end < lines.size() && !is_header(lines[end])) end++;
        size_t match = lines.size();
        size_t klen = std::strlen(key);
        for (size_t i = header + 1; i < end; i++) {
            size_t j = first_non_blank(lines[i]);
            if (j == std::string::npos || lines[i][j] == '#') continue;
            if (lines[i].compare(j, klen, key) != 0) continue;
            // The name must be followed by = after optional blanks, since the comparison above
            // only proves a prefix. Looking for multitap, the line multitap_analog = true passes
            // that comparison but has _ next and is skipped.
            size_t k = lines[i].find_first_not_of(" \t", j + klen);
            if (k != std::string::npos && lines[i][k] == '=') {
                match = i;
                break;
            }
        }
        if (match != lines.size()) {
            // The whole line is swapped, including its indentation and any comment after the
            // value.
            lines[match] = new_line;
        } else {
            // Inserts after the section's last non-blank line, so the blank lines before the next
            // header stay below the new key. With the header at 0, a key at 1, a blank at 2 and
            // the next header at 3, after is 1 and the line goes in at 2. In an empty section it
            // lands right under the header.
            size_t after = header;
            for (size_t i = header + 1; i < end; i++) {
                if (first_non_blank(lines[i]) != std::string::npos) after = i;
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after + 1), new_line);
        }
        for (size_t i = 0; i < lines.size(); i++) {
            if (i) out += '\n';
            out += lines[i];
        }
        if (ends_with_lf) out += '\n';
    }
    return host_atomic_write(file, out.data(), out.size());
}
