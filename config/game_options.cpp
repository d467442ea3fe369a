#include "base/json_text.h"
#include "config/game_options.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <toml.hpp>

#include "config/game_config.h"
#include "config/toml_file.h"
#include "base/file_read.h"
#include "base/paths.h"

namespace fs = std::filesystem;

static GameOptionTable g_table;
static CfgGuestByteReader g_reader = nullptr;
static CfgGuestByteWriter g_writer = nullptr;

const GameOptionTable &cfg_game_options_table() { return g_table; }

void cfg_game_options_set_reader(CfgGuestByteReader reader) { g_reader = reader; }
void cfg_game_options_set_writer(CfgGuestByteWriter writer) { g_writer = writer; }

int cfg_game_options_restore() {
    if (!g_writer) return 0;
    int written = 0;
    for (int i = 0; i < g_table.count; i++) {
        const GameOptionField &f = g_table.fields[i];
        if (!f.valid) continue;
        for (uint32_t b = 0; b < f.size; b++) g_writer(f.address + b, uint8_t(uint32_t(f.loaded) >> (8 * b)));
        written++;
    }
    return written;
}

std::vector<GameOptionSpec> cfg_game_options_load(const fs::path &path) {
    std::vector<GameOptionSpec> out;
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return out;
    toml::value root;
    std::string problem;
    switch (cfg_toml_read_file(path, &root, &problem)) {
    case CfgTomlStatus::ok: break;
    case CfgTomlStatus::missing: return out;
    case CfgTomlStatus::unreadable: throw ConfigError(problem);
    case CfgTomlStatus::syntax: throw ConfigError(fmt::format("TOML syntax error in {}: {}", path.string(), problem));
    }
    const toml::table &top = root.as_table();
    auto it = top.find("option");
    if (it == top.end()) return out;
    for (const toml::value &e : it->second.as_array()) {
        GameOptionSpec s;
        s.name = toml::find(e, "name").as_string().str;
        s.addr = cfg_parse_hex_field(toml::find(e, "addr").as_string().str,
                                     fmt::format("game_options [[option]] '{}' addr", s.name));
        s.size = static_cast<int32_t>(toml::find(e, "size").as_integer());
        if (s.size != 1 && s.size != 2) {
            throw ConfigError(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", s.name, s.size));
        }
        const toml::table &t = e.as_table();
        if (auto pc = t.find("init_store_pc"); pc != t.end()) {
            s.init_store_pc =
                cfg_parse_hex_field(pc->second.as_string().str, fmt::format("game_options '{}' init_store_pc", s.name));
        }
        if (auto mx = t.find("max"); mx != t.end()) {
            s.max = mx->second.as_integer();
            if (auto mn = t.find("min"); mn != t.end()) s.min = mn->second.as_integer();
            if (s.max < s.min) {
                throw ConfigError(fmt::format("game_options '{}' max ({}) < min ({})", s.name, s.max, s.min));
            }
            s.has_range = true;
        }
        out.push_back(std::move(s));
    }
    return out;
}

fs::path cfg_game_options_file_path(const fs::path &state_dir, const std::string &game_id) {
    return state_dir / ((game_id.empty() ? std::string("game") : game_id) + ".options");
}

void cfg_game_options_register(const char *path, const uint32_t *addrs, const int32_t *sizes,
                               const char *const *names, const int32_t *mins, const int32_t *maxs, int count) {
    g_table = GameOptionTable{};
    if (!path || !*path || count <= 0) return;
    g_table.path = path;
    int n = count < kGameOptionsMax ? count : kGameOptionsMax;
    for (int i = 0; i < n; i++) {
        GameOptionField &f = g_table.fields[i];
        f.address = addrs[i];
        f.size = sizes[i] == 2 ? 2 : 1;
        f.name = names[i] ? names[i] : "";
        if (f.name.size() > kGameOptionNameMax) f.name.resize(kGameOptionNameMax);
        f.min = mins ? mins[i] : INT32_MIN;
        f.max = maxs ? maxs[i] : INT32_MAX;
    }
    g_table.count = n;
    cfg_game_options_read_file();
}

void cfg_game_options_register_specs(const fs::path &file, const std::vector<GameOptionSpec> &specs) {
    std::vector<uint32_t> addrs;
    std::vector<int32_t> sizes, mins, maxs;
    std::vector<const char *> names;
    for (const GameOptionSpec &s : specs) {
        addrs.push_back(s.addr);
        sizes.push_back(s.size);
        names.push_back(s.name.c_str());
        mins.push_back(s.has_range ? static_cast<int32_t>(s.min) : INT32_MIN);
        maxs.push_back(s.has_range ? static_cast<int32_t>(s.max) : INT32_MAX);
    }
    std::string path = file.string();
    cfg_game_options_register(path.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                              static_cast<int>(specs.size()));
}

// Far above the few lines the file holds.
constexpr uint64_t kGameOptionsMaxBytes = 1u << 20;

void cfg_game_options_read_file() {
    GameOptionTable &t = g_table;
    t.have_file = t.fopen = t.version_rejected = false;
    t.matched = t.rejected = 0;
    for (GameOptionField &f : t.fields) f.valid = false;
    // Read whole as a regular file (a FIFO at the name is refused without
    // blocking), then taken line by line as before.
    std::string text;
    if (!host_read_regular_file(t.path, kGameOptionsMaxBytes, &text)) return;
    FILE *fp = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "r");
    if (!fp) fp = std::tmpfile();
    if (!fp) return;
    t.fopen = true;
    int accepted = 0;
    char line[256];
    while (std::fgets(line, sizeof line, fp)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char *eq = std::strchr(line, '=');
        if (!eq) continue;
        std::string key(line, static_cast<size_t>(eq - line));
        errno = 0;
        long long v = std::strtoll(eq + 1, nullptr, 0);
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN) v = INT32_MIN;
        int32_t value = static_cast<int32_t>(v);
        if (key == "format_version") {
            if (value > kGameOptionsFormatVersion) {
                t.version_rejected = true;
                std::fclose(fp);
                return;
            }
            continue;
        }
        for (int i = 0; i < t.count; i++) {
            GameOptionField &f = t.fields[i];
            if (f.name != key) continue;
            if (value < f.min || value > f.max) {
                t.rejected++;
            } else {
                f.loaded = value;
                f.valid = true;
                accepted++;
            }
            break;
        }
    }
    std::fclose(fp);
    t.matched = accepted;
    t.have_file = accepted > 0;
}

static uint32_t current_value(const GameOptionField &f) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < f.size; i++) v |= uint32_t(g_reader(f.address + i)) << (8 * i);
    return v;
}

int cfg_game_options_save() {
    const GameOptionTable &t = g_table;
    if (t.count <= 0 || !g_reader) return 0;
    uint32_t values[kGameOptionsMax];
    bool any = false;
    for (int i = 0; i < t.count; i++) {
        values[i] = current_value(t.fields[i]);
        any |= values[i] != 0;
    }
    if (!any && !t.have_file) return 0;
    std::string text = "# Persistent game options. Written by the runtime on exit.\n";
    text += fmt::format("format_version={}\n", kGameOptionsFormatVersion);
    for (int i = 0; i < t.count; i++) text += fmt::format("{}={}\n", t.fields[i].name, values[i]);
    return host_atomic_write(t.path, text.data(), text.size()) ? 1 : 0;
}

// JSON string body with quotes, backslashes and control characters escaped.
static std::string json_escape(const std::string &s) { return json_escaped(s, JsonControlBytes::unicode); }

int cfg_game_options_report(char *buffer, size_t size) {
    const GameOptionTable &t = g_table;
    std::string path = t.path;
    for (char &c : path) {
        if (c == '\\') c = '/';
    }
    std::string out = fmt::format(
        "{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},\"version_rejected\":{},"
        "\"format_version\":{},\"path\":\"{}\",\"fields\":[",
        t.count, t.have_file ? 1 : 0, t.fopen ? 1 : 0, t.matched, t.rejected, t.version_rejected ? 1 : 0,
        kGameOptionsFormatVersion, json_escape(path));
    for (int i = 0; i < t.count && out.size() < size; i++) {
        const GameOptionField &f = t.fields[i];
        uint32_t cur = g_reader ? current_value(f) : 0;
        out += fmt::format("{}{{\"name\":\"{}\",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},"
                           "\"valid\":{},\"cur\":{}}}",
                           i ? "," : "", json_escape(f.name), f.address, f.size, f.min, f.max,
                           static_cast<uint32_t>(f.loaded), f.valid ? 1 : 0, cur);
    }
    out += "]}";
    if (buffer && size > 0) {
        size_t n = out.size() < size - 1 ? out.size() : size - 1;
        std::memcpy(buffer, out.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(out.size());
}
