// Small helpers over toml11 shared by the game.toml readers. Type errors
// come from toml11 itself (its messages carry the file and line), so a
// value of the wrong type ends the load with the library's own text.
#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <toml.hpp>
#include <vector>

#include "config/game_config.h"

namespace cfgtoml {

// The value under `key`, or nullptr when absent. `table` must be a table
// (toml11's type error otherwise).
inline const toml::value *get(const toml::value &table, const char *key) {
    const toml::table &t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

// A required key: toml11's missing-key error when absent.
inline const toml::value &req(const toml::value &table, const char *key) {
    return toml::find(table, key);
}

inline bool has(const toml::value &table, const char *key) { return get(table, key) != nullptr; }

inline const std::string &str(const toml::value &v) { return v.as_string().str; }
inline int64_t integer(const toml::value &v) { return v.as_integer(); }
inline bool boolean(const toml::value &v) { return v.as_boolean(); }
inline double floating(const toml::value &v) { return v.as_floating(); }
inline uint32_t low32(const toml::value &v) { return static_cast<uint32_t>(v.as_integer()); }

inline uint32_t hex(const toml::value &v, const std::string &field) {
    return cfg_parse_hex_field(str(v), field);
}

inline std::vector<uint32_t> hex_list(const toml::value &v, const std::string &field) {
    std::vector<uint32_t> out;
    for (const toml::value &e : v.as_array()) {
        out.push_back(hex(e, field));
    }
    return out;
}

// Optional setters: assign only when the key is present.
inline void opt_bool(const toml::value &t, const char *key, bool &dst) {
    if (const toml::value *v = get(t, key)) dst = boolean(*v);
}
inline void opt_str(const toml::value &t, const char *key, std::string &dst) {
    if (const toml::value *v = get(t, key)) dst = str(*v);
}
inline void opt_hex(const toml::value &t, const char *key, const std::string &field, uint32_t &dst) {
    if (const toml::value *v = get(t, key)) dst = hex(*v, field);
}
inline void opt_hex_list(const toml::value &t, const char *key, const std::string &field,
                         std::vector<uint32_t> &dst) {
    if (const toml::value *v = get(t, key)) {
        for (uint32_t x : hex_list(*v, field)) dst.push_back(x);
    }
}

inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }
inline uint32_t opcode(uint32_t w) { return w >> 26; }
inline uint32_t rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t shamt(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t funct(uint32_t w) { return w & 63; }

template <typename... Args>
[[noreturn]] inline void fail(fmt::format_string<Args...> f, Args &&...args) {
    throw ConfigError(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace cfgtoml

// Readers called by the loader's pass (each in its own file).
void cfg_read_netplay(GameConfig &g, const toml::value &root);
void cfg_read_recompiler(GameConfig &g, const toml::value &root, const std::string &file,
                         const std::string &exe_value);
void cfg_read_function_lists(GameConfig &g, const toml::value &root);
void cfg_read_vsync_query(GameConfig &g, const toml::value &root, const std::string &file);
void cfg_read_widescreen(GameConfig &g, const toml::value &root, const std::string &file);
void cfg_read_widescreen_cull(GameConfig &g, const toml::value &root, const std::string &file);
void cfg_read_widescreen_tables(GameConfig &g, const toml::value &root);
void cfg_read_diagnostics(GameConfig &g, const toml::value &root, const std::string &file);
void cfg_game_read_sections(GameRuntimeConfig &rc, const toml::value &root,
                            const std::filesystem::path &project_root);
std::vector<DrawDistanceClamp> cfg_read_draw_distance(const toml::value &root, const std::string &file);
std::vector<ModImmediateSite> cfg_read_mod_immediate(const toml::value &root, const std::string &file);
CullSxySite cfg_read_cull_sxy(const toml::value &entry, const std::string &file,
                              std::vector<uint32_t> &used_phys);
std::string cfg_check_immediate_site(const ModImmediateSite &site);
