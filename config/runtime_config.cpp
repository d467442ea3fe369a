// game.toml runtime sections: [localization], [runtime], [tambrel_timing],
// [timing], [video], [launcher], [audio] and [controller].
#include "config/runtime_config.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/project_root.h"
#include "config/toml_read.h"
#include "base/log.h"
#include "base/text.h"

namespace fs = std::filesystem;
using namespace cfgtoml;

// Replaces the whole struct, so list entries and has_ flags from an earlier read cannot survive
// into the next one.
void cfg_game_runtime_config_init(GameRuntimeConfig *rc) { *rc = GameRuntimeConfig{}; }


// Folds only A to Z by hand, so the result does not depend on the locale. The lengths are compared
// first, which keeps the loop inside both strings.
static bool iequals(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Tries the scale names first, then the fixed names, then a plain count of lines, and writes *out
// only on success. "3X" gives res_code_scale(3), "4K" gives 2160 and "900" gives 900.
bool cfg_parse_resolution_name(const std::string &text, int32_t *out) {
    if (text.empty()) return false;
    for (int n = 1; n <= 32; n++) {
        if (iequals(text, (std::to_string(n) + "x").c_str())) {
            *out = res_code_scale(n);
            return true;
        }
    }
    static const struct {
        const char *name;
        int32_t code;
    } names[] = {{"native", RES_NATIVE}, {"720p", 720}, {"1080p", 1080}, {"1440p", 1440}, {"4k", 2160},
                 {"5k", 2880},           {"8k", 4320},  {"display", RES_DISPLAY}, {"auto", RES_AUTO}};
    for (const auto &n : names) {
        if (iequals(text, n.name)) {
            *out = n.code;
            return true;
        }
    }
    // The limit is tested after each digit, so v is at most 8640 before the next multiplication
    // and cannot overflow however long the text is. Leading zeros are accepted ("0720" gives 720),
    // while "0" and "1" are refused below.
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > 8640) return false;
    }
    if (v < 2) return false;
    *out = v;
    return true;
}

// One whole decimal integer in the manner of stoi (leading white space and
// a sign allowed, nothing may follow).
static bool whole_int(const std::string &s, int32_t *out) {
    const char *p = s.c_str();
    char *end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so a stale ERANGE
    // would reject a good number. The INT32 comparisons matter where long has 64 bits.
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    // Comparing with size() instead of looking for the terminator also rejects text with an
    // embedded NUL, where strtol stops early.
    if (static_cast<size_t>(end - p) != s.size()) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Splits at the first colon and needs text on both sides. A second colon lands in the height part,
// where whole_int refuses it, so "16:9:1" fails. The outputs are written together at the end and
// stay untouched on failure.
bool cfg_parse_aspect_ratio(const std::string &text, int32_t *out_w, int32_t *out_h) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    int32_t w, h;
    if (!whole_int(text.substr(0, colon), &w) || !whole_int(text.substr(colon + 1), &h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplied limits of 4:3 and 32:9, both inclusive, which avoids rounding. 16:9 passes
    // with 48 >= 36 and 288 >= 144; 5:4 is too narrow with 15 < 16; 4:1 is too wide with 32 < 36.
    if (3 * w < 4 * h || 32 * h < 9 * w) return false;
    *out_w = w;
    *out_h = h;
    return true;
}

// Ignores case and returns 1 for analog and 2 for digital, the same codes read_controller derives
// from its boolean keys. Unknown text quietly yields the fallback; "hybrid" is singled out so that
// it gets an explanation instead.
int32_t cfg_parse_pad_mode(const std::string &text, int32_t fallback) {
    std::string t = host_to_lower(text);
    if (t == "hybrid") {
        fail("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
             "value. Use \"analog\" or \"digital\" here.");
    }
    if (t == "analog") return 1;
    if (t == "digital") return 2;
    return fallback;
}

// The position in the list is the stored code, so reordering the names would change what existing
// settings mean. Matching is case-sensitive, and *out is left alone when nothing matches.
bool cfg_parse_fmv_filter(const std::string &text, uint32_t *out) {
    static const char *const names[] = {"nearest", "bilinear", "sharp", "bicubic"};
    for (uint32_t i = 0; i < 4; i++) {
        if (text == names[i]) {
            *out = i;
            return true;
        }
    }
    return false;
}

// ---- [localization], [runtime], [tambrel_timing], [timing] ---------------

static void read_localization(GameRuntimeConfig &rc, const toml::value &t) {
    // Both keys go to the same field, with "default" read second. read_runtime later reads its own
    // "language" into that field too.
    opt_str(t, "language", rc.language);
    opt_str(t, "default", rc.language);
    const toml::value *langs = get(t, "languages");
    // A "languages" value that is not an array is ignored without an error.
    if (!langs || !langs->is_array()) return;
    for (const toml::value &e : langs->as_array()) {
        const toml::value *code = get(e, "code");
        if (!code) continue;
        LanguageEntry le;
        le.code = str(*code);
        // The code serves as the label until an explicit one is read. An entry whose code is empty
        // is dropped below, whatever its label.
        le.label = le.code;
        opt_str(e, "label", le.label);
        if (!le.code.empty()) rc.languages.push_back(std::move(le));
    }
}

// Validates one route into a local and appends it as the last step, so a rejected route never
// reaches rc. It serves both the single-table form and the list form; ctx begins each message so
// the user can tell which entry is at fault.
static void read_warm_cd_route(GameRuntimeConfig &rc, const toml::value &route, const std::string &ctx) {
    // Called only for its type check: as_table throws when the value is not a table.
    route.as_table();
    const toml::value *arm = get(route, "arm_lba");
    const toml::value *lbas = get(route, "lbas");
    // Both pointers are dereferenced below, so this relies on fail not returning.
    if (!arm || !lbas) fail("{} arm_lba and lbas are required", ctx);
    WarmCdRoute r;
    int64_t a = integer(*arm);
    // The range is tested on the 64-bit value, before the narrowing cast could wrap it; 2147483647
    // is the largest int32_t. The LBA list below follows the same order.
    if (a < 0 || a > 2147483647) fail("{} arm_lba out of range: {}", ctx, a);
    r.arm_lba = static_cast<int32_t>(a);
    if (!lbas->is_array()) fail("{} lbas must contain 1..64 entries", ctx);
    const toml::array &arr = lbas->as_array();
    if (arr.empty() || arr.size() > 64) fail("{} lbas must contain 1..64 entries", ctx);
    for (const toml::value &e : arr) {
        int64_t l = integer(e);
        if (l < 0 || l > 2147483647) fail("{} LBA out of range: {}", ctx, l);
        r.lbas.push_back(static_cast<uint32_t>(l));
    }
    if (const toml::value *m = get(route, "instant_max_per_frame")) {
        int64_t x = integer(*m);
        if (x < 1 || x > 4096) fail("{} instant_max_per_frame out of range (1..4096): {}", ctx, x);
        r.instant_max_per_frame = static_cast<int32_t>(x);
    }
    // A route is identified by its arm LBA together with its first LBA. With arm 100 and first LBA
    // 200 stored, another 100/200 fails, even if the later LBAs differ, while 100/300 is accepted.
    // Indexing lbas[0] is valid because empty lists were refused before a route was stored.
    for (const WarmCdRoute &o : rc.warm_cd_routes) {
        if (o.arm_lba == r.arm_lba && o.lbas[0] == r.lbas[0]) {
            fail("{} duplicates route arm {} / first LBA {}", ctx, r.arm_lba, r.lbas[0]);
        }
    }
    rc.warm_cd_routes.push_back(std::move(r));
}

// Reads [runtime] key by key. Where a has_ flag exists it records that the key was given, so an
// explicit value can be told from a default even when the two are equal. Numbers are range-checked
// as 64-bit values before being narrowed.
static void read_runtime(GameRuntimeConfig &rc, const toml::value &t, const fs::path &root) {
    opt_str(t, "language", rc.language);
    if (const toml::value *v = get(t, "debug_port")) {
        int64_t p = integer(*v);
        if (p < 0 || p > 65535) fail("[runtime] debug_port out of range (0..65535): {}", p);
        rc.debug_port = static_cast<uint16_t>(p);
        rc.has_debug_port = true;
    }
    if (const toml::value *v = get(t, "window_title")) {
        rc.window_title = str(*v);
        rc.has_window_title = true;
    }
    if (const toml::value *v = get(t, "controller")) {
        // Lowercased before the comparison, so "DualShock" is accepted and stored as "dualshock".
        // The error message shows the lowercased text as well.
        rc.controller = host_to_lower(str(*v));
        if (rc.controller != "digital" && rc.controller != "dualshock") {
            fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller);
        }
        rc.has_controller = true;
    }
    if (const toml::value *v = get(t, "memcard_dir")) {
        // Resolved against the project root at once, and an absolute path is allowed.
        // overlay_capture_persist_dir below differs: it is kept as text and has to be
        // project-relative.
        rc.memcard_dir = cfg_resolve_project_path(root, str(*v));
        rc.has_memcard_dir = true;
    }
    if (const toml::value *v = get(t, "disc_speed")) {
        rc.disc_speed = str(*v);
        rc.has_disc_speed = true;
    }
    if (const toml::value *v = get(t, "instant_max_per_frame")) {
        int64_t x = integer(*v);
        if (x < 1 || x > 4096) fail("[runtime] instant_max_per_frame out of range (1..4096): {}", x);
        rc.instant_max_per_frame = static_cast<uint32_t>(x);
        rc.has_instant_max_per_frame = true;
    }
    if (const toml::value *v = get(t, "warm_cd_route")) {
        log_error("warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]");
        // The single-table form is read before the list, so its route takes part in the duplicate
        // check of the list entries. It is not counted in the limit of 16, which covers the list
        // alone.
        read_warm_cd_route(rc, *v, "[runtime.warm_cd_route]");
    }
    if (const toml::value *v = get(t, "warm_cd_routes")) {
        if (!v->is_array() || v->as_array().empty() || v->as_array().size() > 16) {
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        }
        const toml::array &arr = v->as_array();
        // Messages name an entry by its zero-based index, so the first route is "entry 0".
        for (size_t i = 0; i < arr.size(); i++) {
            if (!arr[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            read_warm_cd_route(rc, arr[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i));
        }
    }
    opt_bool(t, "fast_boot", rc.fast_boot);
    opt_bool(t, "openbios", rc.openbios);
    opt_bool(t, "bios_hle", rc.bios_hle);
    opt_bool(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    opt_bool(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
    opt_bool(t, "hle_scheduler", rc.hle_scheduler);
    opt_bool(t, "overlay_cache", rc.overlay_cache);
    opt_bool(t, "overlay_capture_history", rc.overlay_capture_history);
    if (const toml::value *v = get(t, "overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = str(*v);
        // The check throws on an absolute path or a ".." part. The text is stored as written,
        // without being joined to the root.
        cfg_check_project_path(rc.overlay_capture_persist_dir, "runtime.overlay_capture_persist_dir");
    }
    if (const toml::value *v = get(t, "turbo_loads")) {
        rc.turbo_loads = boolean(*v);
        rc.has_turbo_loads = true;
    }
    if (const toml::value *v = get(t, "offer_turbo_loads")) {
        rc.offer_turbo_loads = boolean(*v);
        rc.has_offer_turbo_loads = true;
    }
    opt_bool(t, "turbo_audio_sink", rc.turbo_audio_sink);
    opt_bool(t, "idle_skip_store_counters", rc.idle_skip_store_counters);
    opt_hex_list(t, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites",
                 rc.idle_skip_store_counter_sites);
    opt_bool(t, "idle_skip", rc.idle_skip);
    if (const toml::value *v = get(t, "overlay_autocompile_cmd")) {
        rc.overlay_autocompile_cmd = str(*v);
        // An empty command counts as not given, so the flag follows the text and not the mere
        // presence of the key. The tcc variant below works the same way.
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    }
    if (const toml::value *v = get(t, "overlay_autocompile_cmd_tcc")) {
        rc.overlay_autocompile_cmd_tcc = str(*v);
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    }
    opt_str(t, "overlay_backend", rc.overlay_backend);
    if (const toml::value *v = get(t, "overlay_region_floor")) {
        uint32_t floor;
        // A string is read as hexadecimal, and any other value has to be an integer. The integer
        // is checked against 32 bits before the cast: 0x100010000 would otherwise wrap to 0x10000
        // and pass the range test below.
        if (v->is_string()) {
            floor = hex(*v, "runtime.overlay_region_floor");
        } else {
            int64_t x = integer(*v);
            if (x < 0 || x > 0xFFFFFFFFll) {
                fail("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
                     "allowed): {}",
                     x);
            }
            floor = static_cast<uint32_t>(x);
        }
        // The limits apply to the physical address, but the value is stored as it was written,
        // prefix included. For example, 0x80010000 is the KSEG0 form of physical 0x10000, the
        // lowest value allowed, and is kept as 0x80010000.
        uint32_t p = phys(floor);
        if (p < 0x10000u || p > 0x7FFFFFu) {
            fail("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
                 "allowed): 0x{:08X}",
                 floor);
        }
        rc.overlay_region_floor = floor;
        rc.has_overlay_region_floor = true;
    }
    opt_hex_list(t, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_block);
}

// The check comes before the cast, so -1 is reported as an error and does not turn into
// 4294967295. The callers test has() first, which keeps both keys optional.
static uint32_t read_timing_extra(const toml::value &t, const char *key) {
    int64_t x = integer(req(t, key));
    if (x < 0 || x > 60) fail("[tambrel_timing] {} out of range (0..60): {}", key, x);
    return static_cast<uint32_t>(x);
}

static void read_tambrel_timing(GameRuntimeConfig &rc, const toml::value &t) {
    // Set before any key is looked at, so an empty section still counts as present. The as_table
    // call after it is there for its type check.
    rc.has_tambrel_timing = true;
    t.as_table();
    if (const toml::value *v = get(t, "mode")) {
        rc.tambrel_mode = host_to_lower(str(*v));
        bool known = false;
        // Compares the lowercased text, while the error quotes the user's own spelling. The two
        // extra_ values below are stored whichever mode was chosen; nothing here ties them to
        // "custom".
        for (const char *m : {"stock", "off", "medium", "permissive", "easy", "custom"}) known = known || rc.tambrel_mode == m;
        if (!known) fail("[tambrel_timing] mode must be stock, off, medium, permissive, easy or custom: {}", str(*v));
    }
    if (has(t, "extra_early")) rc.tambrel_extra_early = read_timing_extra(t, "extra_early");
    if (has(t, "extra_late")) rc.tambrel_extra_late = read_timing_extra(t, "extra_late");
}

// Accepts the full unsigned 32-bit range for addr, value, size and mask alike. The narrower rules
// for addr and size are applied in read_timing, once both are known.
static uint32_t read_gate_word(const toml::value &t, const char *key) {
    int64_t x = integer(req(t, key));
    if (x < 0 || x > 0xFFFFFFFFll) fail("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key);
    return static_cast<uint32_t>(x);
}

static void read_timing(GameRuntimeConfig &rc, const toml::value &t) {
    if (const toml::value *v = get(t, "guest_cycle_scale")) {
        int64_t x = integer(*v);
        if (x < 1 || x > 64) fail("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = static_cast<uint32_t>(x);
    }
    opt_bool(t, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    opt_bool(t, "guest_cycle_scale_batch", rc.guest_cycle_scale_batch);
    const toml::value *gate = get(t, "guest_cycle_scale_gate");
    // A missing gate leaves the function here, so any further key of this section has to be read
    // above this line.
    if (!gate) return;
    // The pointers borrow from the parsed document, which outlives this call. A single table is
    // treated as a list of one, so both spellings share the loop below; an empty array adds no
    // predicate.
    std::vector<const toml::value *> preds;
    if (gate->is_table()) {
        preds.push_back(gate);
    } else {
        for (const toml::value &e : gate->as_array()) preds.push_back(&e);
    }
    if (preds.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value *p : preds) {
        CycleScaleGatePredicate g;
        g.addr = read_gate_word(*p, "addr");
        g.value = read_gate_word(*p, "value");
        if (has(*p, "size")) g.size = read_gate_word(*p, "size");
        if (has(*p, "mask")) g.mask = read_gate_word(*p, "mask");
        uint32_t ph = phys(g.addr);
        // The size is tested first, so the remainder is never taken with a zero size. Physical
        // 0x12346 with size 4 leaves 2 and fails, but passes with size 2. Because the address is
        // aligned, the bound on its first byte also keeps its last byte below 0x800000.
        if (!(g.size == 1 || g.size == 2 || g.size == 4) || ph % g.size != 0 || ph >= 0x800000u) {
            fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
        }
        rc.guest_cycle_scale_gate.push_back(g);
    }
}

// ---- [video], [launcher], [audio], [controller] --------------------------

// An enumerated text: the index of `text` in `names` mapped through `codes`.
template <size_t N>
static bool pick(const std::string &text, const char *const (&names)[N], const int32_t (&codes)[N], int32_t *out) {
    // Matching is case-sensitive, and *out is left alone when nothing matches. Both arrays share
    // the size N, so a name added without its code does not compile.
    for (size_t i = 0; i < N; i++) {
        if (text == names[i]) {
            *out = codes[i];
            return true;
        }
    }
    return false;
}

// TOML keeps 1 and 1.0 apart as types, so this lets a key be written either way. A value that is
// neither makes as_floating throw.
static double int_or_float(const toml::value &v) {
    return v.is_integer() ? static_cast<double>(v.as_integer()) : v.as_floating();
}

// Each key is optional and is checked on its own; an absent one keeps the default that
// cfg_game_read_sections put in place. No key is compared with another here, so combinations are
// not validated. The project root is needed only for post_shader.
static void read_video(GameRuntimeConfig &rc, const toml::value &t, const fs::path &root) {
    if (const toml::value *v = get(t, "supersampling")) {
        int64_t x = integer(*v);
        if (x < 1 || x > 32) fail("[video] supersampling out of range (1..32): {}", x);
        rc.supersampling = static_cast<uint32_t>(x);
    }
    if (const toml::value *v = get(t, "depth24_trailing_margin")) {
        int64_t x = integer(*v);
        if (x < 0 || x > 64) fail("[video] depth24_trailing_margin out of range (0..64): {}", x);
        rc.depth24_trailing_margin = static_cast<uint32_t>(x);
    }
    if (const toml::value *v = get(t, "internal_resolution")) {
        // A string goes through the name parser, and an integer is taken as a number of lines with
        // the same limits of 2 to 8640. So 1080, "1080" and "1080p" all store 1080. Other types
        // leave ok false and reach the common error.
        int32_t code = 0;
        bool ok = false;
        if (v->is_string()) ok = cfg_parse_resolution_name(v->as_string().str, &code);
        else if (v->is_integer() && v->as_integer() >= 2 && v->as_integer() <= 8640) {
            code = static_cast<int32_t>(v->as_integer());
            ok = true;
        }
        if (!ok) {
            fail("[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, auto, or "
                 "a number of lines");
        }
        rc.internal_resolution = code;
    }
    opt_bool(t, "dynamic_resolution", rc.dynamic_resolution);
    if (const toml::value *v = get(t, "dynamic_resolution_min")) {
        int32_t code = 0;
        bool ok = false;
        // Takes the same forms as internal_resolution except "auto", which is refused as a lower
        // limit. The code is compared only after a successful parse.
        if (v->is_string()) ok = cfg_parse_resolution_name(v->as_string().str, &code) && code != RES_AUTO;
        else if (v->is_integer() && v->as_integer() >= 2 && v->as_integer() <= 8640) {
            code = static_cast<int32_t>(v->as_integer());
            ok = true;
        }
        if (!ok) {
            fail("[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
                 "number of lines");
        }
        rc.dynamic_resolution_min = code;
    }
    if (const toml::value *v = get(t, "resolution_reference_lines")) {
        int64_t x = integer(*v);
        if (x < 120 || x > 1024) fail("[video] resolution_reference_lines out of range (120..1024): {}", x);
        rc.resolution_reference_lines = static_cast<uint32_t>(x);
    }
    if (const toml::value *v = get(t, "match_display_max_lines")) {
        int64_t x = integer(*v);
        // Zero is exempted first because it means no cap and would otherwise fail the lower limit;
        // 100 and -1 are both refused.
        if (x != 0 && (x < 240 || x > 8640)) fail("[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}", x);
        rc.match_display_max_lines = static_cast<uint32_t>(x);
    }
    if (const toml::value *v = get(t, "supersample_disable_at_lines")) {
        int64_t x = integer(*v);
        if (x != 0 && (x < 240 || x > 8640)) fail("[video] supersample_disable_at_lines must be 0 or 240..8640: {}", x);
        rc.supersample_disable_at_lines = static_cast<uint32_t>(x);
    }
    if (const toml::value *v = get(t, "window_width")) {
        int64_t x = integer(*v);
        if (x < 640 || x > 7680) fail("[video] window_width out of range (640..7680): {}", x);
        rc.window_width = static_cast<uint32_t>(x);
    }
    opt_bool(t, "antialiasing", rc.antialiasing);
    if (const toml::value *v = get(t, "antialiasing_mode")) {
        static const char *const names[] = {"off", "fxaa", "fxaa_hq"};
        static const int32_t codes[] = {0, 1, 2};
        int32_t c;
        if (!pick(str(*v), names, codes, &c)) fail("[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", str(*v));
        rc.antialiasing_mode = static_cast<uint32_t>(c);
    }
    if (const toml::value *v = get(t, "bloom")) {
        double b = int_or_float(*v);
        // Written as a negated range because comparisons with NaN are false: NaN fails here,
        // whereas a test for b < 0 or b > 2 would let it through. The supersample check below
        // relies on the same form.
        if (!(b >= 0.0 && b <= 2.0)) fail("[video] bloom out of range (0.0..2.0): {}", b);
        rc.bloom = static_cast<float>(b);
    }
    if (const toml::value *v = get(t, "post_shader")) {
        const std::string &s = str(*v);
        // Empty text leaves the setting alone. Without this test it would be joined to the root
        // and name the project folder itself.
        if (!s.empty()) rc.post_shader = cfg_resolve_project_path(root, s);
    }
    if (const toml::value *v = get(t, "supersample")) {
        double s = int_or_float(*v);
        if (!(s >= 1.0 && s <= 4.0)) fail("[video] supersample out of range (1.0..4.0): {}", s);
        // Stored as whole thousandths, rounded to the nearest: 1.5 becomes 1500 and 2.0 becomes
        // 2000. The range check above limits the result to 1000 through 4000.
        rc.supersample = static_cast<uint32_t>(s * 1000.0 + 0.5);
    }
    if (const toml::value *v = get(t, "texture_filtering")) {
        static const char *const names[] = {"nearest", "bilinear", "xbr"};
        // The codes are not the list positions: "xbr" is 3, so no name of this key produces 2.
        static const int32_t codes[] = {0, 1, 3};
        int32_t c;
        if (!pick(str(*v), names, codes, &c)) {
            fail("[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", str(*v));
        }
        rc.texture_filtering = static_cast<uint32_t>(c);
    }
    if (const toml::value *v = get(t, "fmv_filter")) {
        // The parser writes straight into the field, but only on a match, so the failure path has
        // not changed it.
        if (!cfg_parse_fmv_filter(str(*v), &rc.fmv_filter)) {
            fail("[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", str(*v));
        }
    }
    if (const toml::value *v = get(t, "renderer")) {
        static const char *const names[] = {"software", "opengl", "vulkan"};
        static const int32_t codes[] = {0, 1, 2};
        int32_t c;
        if (!pick(str(*v), names, codes, &c)) {
            fail("[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", str(*v));
        }
        rc.renderer = static_cast<uint32_t>(c);
    }
    opt_bool(t, "offer_vulkan", rc.offer_vulkan);
    opt_bool(t, "geometry_correction", rc.geometry_correction);
    opt_bool(t, "perspective_texturing", rc.perspective_texturing);
    opt_bool(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
    if (const toml::value *v = get(t, "pgxp_tolerance")) {
        rc.pgxp_tolerance = floating(*v);
        // The finiteness test is needed because infinity would satisfy >= 0.0. The value is
        // already stored at this point, but the flag is set only after the check has passed.
        if (!(std::isfinite(rc.pgxp_tolerance) && rc.pgxp_tolerance >= 0.0))
            fail("[video] pgxp_tolerance out of range (a finite number >= 0.0): {}", rc.pgxp_tolerance);
        rc.has_pgxp_tolerance = true;
    }
    if (const toml::value *v = get(t, "pgxp_position_fallback")) {
        rc.pgxp_position_fallback = boolean(*v);
        rc.has_pgxp_position_fallback = true;
    }
    opt_bool(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
    opt_bool(t, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    if (const toml::value *v = get(t, "texture_lod")) {
        static const char *const names[] = {"off", "mipmap"};
        static const int32_t codes[] = {0, 1};
        int32_t c;
        if (!pick(str(*v), names, codes, &c)) fail("[video] texture_lod must be \"off\" or \"mipmap\": {}", str(*v));
        rc.texture_lod = static_cast<uint32_t>(c);
    }
    if (const toml::value *v = get(t, "anisotropic_filtering")) {
        int64_t x = integer(*v);
        if (x < 1 || x > 16) fail("[video] anisotropic_filtering must be 1..16: {}", x);
        rc.anisotropic_filtering = static_cast<int32_t>(x);
    }
    opt_bool(t, "accurate_blending", rc.accurate_blending);
    if (const toml::value *v = get(t, "dithering")) {
        static const char *const names[] = {"off", "on", "scaled", "fine"};
        // "on" and "scaled" share code 1, which moves "fine" from position 3 to code 2.
        static const int32_t codes[] = {0, 1, 1, 2};
        int32_t c;
        if (!pick(str(*v), names, codes, &c)) fail("[video] dithering must be \"on\", \"fine\" or \"off\": {}", str(*v));
        rc.dithering = static_cast<uint32_t>(c);
    }
    opt_bool(t, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
    opt_bool(t, "pgxp_color_correction", rc.pgxp_color_correction);
    if (const toml::value *v = get(t, "pgxp_depth_threshold")) {
        rc.pgxp_depth_threshold = floating(*v);
        // Same rule as for pgxp_tolerance, but no flag records that this key was given.
        if (!(std::isfinite(rc.pgxp_depth_threshold) && rc.pgxp_depth_threshold >= 0.0))
            fail("[video] pgxp_depth_threshold out of range (a finite number >= 0.0): {}", rc.pgxp_depth_threshold);
    }
    if (const toml::value *v = get(t, "pgxp_seam")) {
        static const char *const names[] = {"off", "fine", "wide"};
        static const int32_t codes[] = {0, 1, 2};
        int32_t c;
        if (!pick(str(*v), names, codes, &c)) fail("[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
        rc.pgxp_seam = static_cast<uint32_t>(c);
    }
    opt_bool(t, "pgxp_mod_only", rc.pgxp_mod_only);
    if (const toml::value *v = get(t, "crt_filter")) {
        static const char *const names[] = {"raw", "crt", "composite", "trinitron"};
        static const int32_t codes[] = {0, 1, 2, 3};
        int32_t c;
        if (!pick(str(*v), names, codes, &c)) {
            fail("[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", str(*v));
        }
        rc.crt_filter = static_cast<uint32_t>(c);
    }
    opt_bool(t, "scanlines", rc.scanlines);
    if (const toml::value *v = get(t, "scanline_strength")) {
        double s = floating(*v);
        // NaN has no place in 0..1 to be clamped to.
        if (std::isnan(s)) fail("[video] scanline_strength out of range (0.0..1.0): {}", s);
        // An out-of-range strength is corrected with a warning where other keys of this section
        // would stop the read: 1.4 becomes 1.0 and -0.2 becomes 0.0.
        const double clamped = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
        // log_error is given printf-style conversions, while fail takes {} fields; the two message
        // styles are not interchangeable.
        if (clamped != s) log_error("warning: [video] scanline_strength %g out of range (0.0..1.0); using %g", s, clamped);
        rc.scanline_strength = clamped;
    }
    opt_bool(t, "auto_skip_fmv", rc.auto_skip_fmv);
    opt_bool(t, "offer_skip_fmv", rc.offer_skip_fmv);
    if (const toml::value *v = get(t, "fmv_skip_total_table")) rc.fmv_skip_total_table = static_cast<int32_t>(integer(*v));
    if (const toml::value *v = get(t, "fmv_skip_movie_id")) rc.fmv_skip_movie_id = static_cast<int32_t>(integer(*v));
    if (const toml::value *v = get(t, "fmv_skip_end_total")) rc.fmv_skip_end_total = static_cast<int32_t>(integer(*v));
    opt_bool(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (const toml::value *v = get(t, "fmv_skip_no_xa_hold")) {
        int64_t x = integer(*v);
        // The bounds are counted in vblanks, not milliseconds, and are tested before the value is
        // narrowed.
        if (x < 4 || x > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = static_cast<int32_t>(x);
    }
    opt_bool(t, "low_latency_input", rc.low_latency_input);
    opt_bool(t, "texture_window_batching", rc.texture_window_batching);
    opt_bool(t, "render_thread", rc.render_thread);
    opt_bool(t, "offer_render_pipeline", rc.offer_render_pipeline);
    opt_bool(t, "present_thread", rc.present_thread);
    opt_bool(t, "frame_generation", rc.frame_generation);
    if (const toml::value *v = get(t, "frame_generation_method")) {
        static const char *const names[] = {"redraw", "reprojection"};
        static const int32_t codes[] = {0, 1};
        int32_t c;
        if (!pick(str(*v), names, codes, &c)) {
            fail("[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", str(*v));
        }
        rc.frame_generation_method = static_cast<uint32_t>(c);
    }
    if (const toml::value *v = get(t, "vsync")) {
        static const char *const names[] = {"on", "vsync", "off", "immediate", "adaptive", "vrr"};
        // "on" and "vsync" are synonyms for 1, "off" and "immediate" for 0. "adaptive" is
        // negative, so the field has to stay signed; pick writes into it directly, without the
        // unsigned cast used for other keys.
        static const int32_t codes[] = {1, 1, 0, 0, -1, 2};
        if (!pick(str(*v), names, codes, &rc.vsync)) {
            fail("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}", str(*v));
        }
    }
    opt_bool(t, "frame_interpolation", rc.frame_interpolation);
    if (const toml::value *v = get(t, "frame_interpolation_fps")) {
        int64_t x = integer(*v);
        // Zero selects the display's rate and is exempt from the minimum: 0 and 120 pass, 60
        // fails. The upper bound is the largest int32_t, so the cast below keeps the value.
        if ((x != 0 && x < 90) || x > 2147483647) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = static_cast<int32_t>(x);
    }
    opt_bool(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
    if (const toml::value *v = get(t, "aspect_ratio")) {
        // Width and height are written together and only when the ratio is valid, so the pair
        // never mixes an old value with a new one.
        if (!cfg_parse_aspect_ratio(str(*v), &rc.aspect_width, &rc.aspect_height)) {
            fail("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
                 "\"16:9\"): {}",
                 str(*v));
        }
    }
}

// The pad mode keys overlap, and the order of reading decides which wins: the boolean keys first,
// then the named modes, and within each group the default before the single player. With p1_analog
// = false and default_mode = "analog", player 1 first gets 2 and ends with 1. Moving these blocks
// would change the outcome of files that use more than one of them.
static void read_controller(GameRuntimeConfig &rc, const toml::value &t) {
    if (const toml::value *v = get(t, "default_analog")) {
        // The codes are 1 for analog and 2 for digital, as in cfg_parse_pad_mode. pad_modes_set is
        // shared by all six keys, so it does not tell which player was configured.
        rc.p1_mode = rc.p2_mode = boolean(*v) ? 1 : 2;
        rc.pad_modes_set = true;
    }
    if (const toml::value *v = get(t, "p1_analog")) {
        rc.p1_mode = boolean(*v) ? 1 : 2;
        rc.pad_modes_set = true;
    }
    if (const toml::value *v = get(t, "p2_analog")) {
        rc.p2_mode = boolean(*v) ? 1 : 2;
        rc.pad_modes_set = true;
    }
    if (const toml::value *v = get(t, "default_mode")) {
        // The fallback of 1 means that an unrecognised mode name selects analog without an error.
        // Only "hybrid" is reported.
        rc.p1_mode = rc.p2_mode = cfg_parse_pad_mode(str(*v), 1);
        rc.pad_modes_set = true;
    }
    if (const toml::value *v = get(t, "p1_mode")) {
        rc.p1_mode = cfg_parse_pad_mode(str(*v), 1);
        rc.pad_modes_set = true;
    }
    if (const toml::value *v = get(t, "p2_mode")) {
        rc.p2_mode = cfg_parse_pad_mode(str(*v), 1);
        rc.pad_modes_set = true;
    }
    if (const toml::value *v = get(t, "p1_device")) {
        rc.p1_device = str(*v);
        // An empty device name counts as not given, though the text itself is still overwritten.
        rc.has_p1_device = !rc.p1_device.empty();
    }
    if (const toml::value *v = get(t, "p2_device")) {
        rc.p2_device = str(*v);
        rc.has_p2_device = !rc.p2_device.empty();
    }
    opt_bool(t, "lock_mode", rc.lock_mode);
    opt_bool(t, "lock_device", rc.lock_device);
    if (const toml::value *v = get(t, "deadzone")) {
        int64_t x = integer(*v);
        // 32767 is the largest signed 16-bit value. Zero is allowed, and the flag sets it apart
        // from a key that was left out.
        if (x < 0 || x > 32767) fail("[controller] deadzone out of range (0..32767): {}", x);
        rc.deadzone = static_cast<uint32_t>(x);
        rc.has_deadzone = true;
    }
    if (const toml::value *v = get(t, "multitap_port")) {
        int64_t x = integer(*v);
        if (x != 1 && x != 2) fail("[controller] multitap_port must be 1 or 2, got {}", x);
        rc.multitap_port = static_cast<uint32_t>(x);
        rc.has_multitap_port = true;
    }
    if (const toml::value *v = get(t, "multitap")) {
        rc.multitap = boolean(*v);
        rc.has_multitap = true;
    }
    if (const toml::value *v = get(t, "multitap_analog")) {
        rc.multitap_analog = boolean(*v);
        rc.has_multitap_analog = true;
    }
    opt_bool(t, "legacy_pad_config", rc.legacy_pad_config);
    if (const toml::value *v = get(t, "direct_shortcut")) {
        // The shortcut and its button form a pair: naming a shortcut without a button is an error,
        // and a button without a shortcut is ignored. Both are checked for presence before either
        // is stored. The names are case-sensitive.
        const std::string &s = str(*v);
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle") {
            fail("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, "
                 "got '{}'",
                 s);
        }
        const toml::value *b = get(t, "direct_shortcut_button");
        if (!b) fail("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut = s;
        rc.direct_shortcut_button = str(*b);
    }
    opt_bool(t, "select_shortcuts", rc.select_shortcuts);
    opt_bool(t, "experimental_jogcon_force_feedback", rc.experimental_jogcon_force_feedback);
    opt_bool(t, "experimental_jogcon_force_feedback_invert", rc.experimental_jogcon_force_feedback_invert);
    if (const toml::value *v = get(t, "anti_deadzone")) {
        int64_t x = integer(*v);
        if (x < 0 || x > 32767) fail("[controller] anti_deadzone out of range (0..32767): {}", x);
        rc.anti_deadzone = static_cast<uint32_t>(x);
        rc.has_anti_deadzone = true;
    }
}

// Fills rc from a parsed game.toml. It resets rc first, then hands each section that is present to
// its reader, so absent sections and keys keep their defaults and nothing carries over from an
// earlier read. project_root is the base for the relative paths in [runtime] and [video]. An
// exception from a reader leaves rc partly filled, so callers should not use it after a failure.
void cfg_game_read_sections(GameRuntimeConfig &rc, const toml::value &root, const fs::path &project_root) {
    cfg_game_runtime_config_init(&rc);
    // This has to come before [runtime], because both sections read a "language" key into the same
    // field and the later one is meant to have the last word.
    if (const toml::value *t = get(root, "localization")) read_localization(rc, *t);
    if (const toml::value *t = get(root, "runtime")) read_runtime(rc, *t, project_root);
    if (const toml::value *t = get(root, "tambrel_timing")) read_tambrel_timing(rc, *t);
    if (const toml::value *t = get(root, "timing")) read_timing(rc, *t);
    if (const toml::value *t = get(root, "video")) read_video(rc, *t, project_root);
    if (const toml::value *t = get(root, "launcher")) opt_bool(*t, "quick_controls", rc.quick_controls);
    if (const toml::value *t = get(root, "audio")) {
        if (const toml::value *v = get(*t, "buffer_ms")) {
            int64_t x = integer(*v);
            // Checked as a signed 64-bit value, so a negative number is reported as such and is
            // not wrapped by the cast.
            if (x < 30 || x > 500) fail("[audio] buffer_ms out of range (30..500): {}", x);
            rc.buffer_ms = static_cast<uint32_t>(x);
        }
        opt_bool(*t, "spu_hq", rc.spu_hq);
    }
    if (const toml::value *t = get(root, "controller")) read_controller(rc, *t);
}
