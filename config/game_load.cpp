// game.toml: the loader's pass, the [game] identity table, the executable
// layout detection and the shared hexadecimal-field conversion.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/file_read.h"
#include "config/project_root.h"
#include "config/toml_file.h"
#include "config/toml_read.h"
#include "base/number_text.h"
#include "base/text.h"

namespace fs = std::filesystem;
using namespace cfgtoml;

uint32_t cfg_parse_hex_field(const std::string &text, const std::string &field) {
    uint64_t v = 0;
    const char *reason = nullptr;
    if (!host_parse_hex(text.c_str(), &v)) {
        reason = "invalid stoul argument";
    } else if (v > 0xFFFFFFFFull) {
        reason = "stoul argument out of range";
    }
    if (reason) {
        fail("config field '{}': expected hex string, got '{}' ({})", field, text, reason);
    }
    return static_cast<uint32_t>(v);
}

std::string cfg_strip_exe_extension(const std::string &name) {
    if (name.size() >= 4) {
        std::string tail = name.substr(name.size() - 4);
        for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
    }
    return name;
}

// ---- executable header -------------------------------------------------

static uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A PS-X EXE: 2048-byte header starting "PS-X EXE", the text right after it,
// and a file size of exactly 2048 + t_size.
static bool default_exe_header_reader(const fs::path &path, ExeHeaderInfo *out, std::string *error) {
    int fd = host_open_regular_file(path);
    if (fd < 0) {
        *error = "Failed to open file: " + path.string();
        return false;
    }
    struct stat st;
    unsigned char hdr[2048];
    bool ok = ::fstat(fd, &st) == 0 && ::pread(fd, hdr, sizeof hdr, 0) == ssize_t(sizeof hdr);
    ::close(fd);
    if (!ok || st.st_size < 2052) {
        *error = "File too small: " + std::to_string(ok ? uint64_t(st.st_size) : 0) + " bytes (minimum 2052 bytes)";
        return false;
    }
    if (std::memcmp(hdr, "PS-X EXE", 8) != 0) {
        *error = "Invalid magic identifier. Expected 'PS-X EXE'";
        return false;
    }
    uint32_t t_size = le32(hdr + 0x1C);
    if (uint64_t(st.st_size) != 2048ull + t_size) {
        *error = "File size mismatch: header specifies " + std::to_string(2048ull + t_size) + " bytes total, got " +
                 std::to_string(uint64_t(st.st_size));
        return false;
    }
    out->pc0 = le32(hdr + 0x10);
    out->t_addr = le32(hdr + 0x18);
    out->t_size = t_size;
    out->s_addr = le32(hdr + 0x30);
    return true;
}

static CfgExeHeaderReader g_exe_reader = default_exe_header_reader;

void cfg_set_exe_header_reader(CfgExeHeaderReader reader) {
    g_exe_reader = reader ? reader : default_exe_header_reader;
}

bool cfg_read_exe_header(const fs::path &path, ExeHeaderInfo *out, std::string *error) {
    error->clear();
    bool ok = g_exe_reader(path, out, error);
    if (!ok && error->empty()) *error = "not a usable PS-X EXE";
    return ok;
}

std::string cfg_id_problem(const std::string &id) {
    if (id.empty()) return {};
    if (id.size() > 200) return "longer than 200 bytes";
    if (id == "." || id == "..") return "'.' and '..' are not file names";
    for (unsigned char c : id) {
        if (c == '/' || c == '\\') return "contains a path separator";
        if (c < 0x20 || c == 0x7F) return "contains a control character";
    }
    return {};
}

// ---- [game] --------------------------------------------------------------

static std::vector<std::string> read_hash_list(const toml::value &game, const char *key) {
    std::vector<std::string> out;
    const toml::value *v = get(game, key);
    if (!v) return out;
    const toml::array &arr = v->as_array();
    if (arr.empty()) fail("game.{} must not be empty", key);
    for (const toml::value &e : arr) {
        std::string h = str(e);
        bool ok = h.size() == 64;
        for (char &c : h) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) ok = false;
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (!ok) fail("game.{} requires 64 hexadecimal characters per hash", key);
        out.push_back(std::move(h));
    }
    return out;
}


// Returns the exe/rom value as written (for the recompiler's out_stem).
static std::string read_identity(GameConfig &g, const toml::value &game, const std::string &file) {
    g.name = str(req(game, "name"));
    opt_str(game, "id", g.id);
    if (std::string why = cfg_id_problem(g.id); !why.empty()) {
        fail("{}: [game] id '{}' must be a plain file name ({})", file, g.id, why);
    }
    opt_str(game, "region", g.region);
    if (const toml::value *v = get(game, "players")) g.players = static_cast<int32_t>(integer(*v));

    const toml::value *exe = get(game, "exe");
    if (!exe) exe = get(game, "rom");
    if (!exe) fail("{}: [game] missing 'exe' or 'rom' field", file);
    std::string exe_value = str(*exe);
    g.exe_path = g.project_root / fs::path(exe_value);

    const toml::value *la = get(game, "load_address");
    const toml::value *pc = get(game, "entry_pc");
    const toml::value *ts = get(game, "text_size");
    const toml::value *sb = get(game, "stack_base");
    ExeHeaderInfo hdr;
    bool detected = false;
    std::string exe_error;
    if (!la || !pc || !ts || !sb) detected = cfg_read_exe_header(g.exe_path, &hdr, &exe_error);
    if (detected && (hdr.t_size & 0xFFFu)) hdr.t_size = (hdr.t_size + 0xFFFu) & ~0xFFFu;

    if (la) {
        g.load_address = hex(*la, "game.load_address");
    } else if (detected) {
        g.load_address = hdr.t_addr;
    } else {
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header: {}", exe_error);
    }
    if (pc) {
        g.entry_pc = hex(*pc, "game.entry_pc");
    } else {
        g.entry_pc = detected ? hdr.pc0 : g.load_address;
    }
    if (ts) {
        g.text_size = hex(*ts, "game.text_size");
    } else if (detected) {
        g.text_size = hdr.t_size;
    } else {
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header: {}", exe_error);
    }
    if (sb) {
        g.stack_base = hex(*sb, "game.stack_base");
    } else {
        g.stack_base = (detected && hdr.s_addr != 0) ? hdr.s_addr : 0x801FFFF0u;
    }

    if (const toml::value *v = get(game, "discs")) {
        for (const toml::value &e : v->as_array()) g.discs.push_back(g.project_root / fs::path(str(e)));
    } else if (const toml::value *d = get(game, "disc")) {
        g.discs.push_back(g.project_root / fs::path(str(*d)));
    }
    if (const toml::value *v = get(game, "disc_serials")) {
        for (const toml::value &e : v->as_array()) g.disc_serials.push_back(str(e));
    }
    if (const toml::value *v = get(game, "disc_crc")) {
        g.disc_crc = hex(*v, "game.disc_crc");
        g.has_disc_crc = true;
    }
    if (const toml::value *v = get(game, "disc_sha1")) g.disc_sha1 = host_to_lower(str(*v));
    g.required_disc_sha256 = read_hash_list(game, "required_disc_sha256");
    g.required_disc_fps = read_hash_list(game, "required_disc_fps");
    return exe_value;
}

GameConfig &cfg_game_load(GameConfig &out, const fs::path &path) {
    const std::string file = path.string();
    std::error_code ec;
    if (!fs::exists(path, ec)) fail("game config not found: {}", file);

    GameConfig g;
    g.config_path = path;
    g.project_root = cfg_find_project_root(path);

    toml::value root;
    std::string problem;
    switch (cfg_toml_read_file(path, &root, &problem)) {
    case CfgTomlStatus::ok: break;
    case CfgTomlStatus::syntax: fail("TOML syntax error in {}: {}", file, problem);
    case CfgTomlStatus::missing: fail("game config not found: {}", file);
    case CfgTomlStatus::unreadable: fail("game config unreadable: {}", problem);
    }

    const toml::value *game = get(root, "game");
    if (!game) game = get(root, "program");
    if (!game) fail("{}: missing [game] (or [program]) block", file);
    std::string exe_value = read_identity(g, *game, file);

    if (has(root, "netplay")) cfg_read_netplay(g, req(root, "netplay"));
    cfg_read_recompiler(g, root, file, exe_value);
    cfg_read_function_lists(g, root);
    cfg_read_vsync_query(g, root, file);
    cfg_read_widescreen(g, root, file);
    cfg_read_widescreen_cull(g, root, file);
    cfg_read_widescreen_tables(g, root);
    cfg_read_diagnostics(g, root, file);
    cfg_game_read_sections(g.runtime, root, g.project_root);
    g.draw_distance_clamps = cfg_read_draw_distance(root, file);
    if (has(root, "quality")) {
        fail("{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables "
             "(the title's [video] keys are its only look, and players adjust it through the built-in "
             "CRT Filter and Image Filtering mods, docs/config_schema.md)",
             file);
    }
    g.mod_immediate_sites = cfg_read_mod_immediate(root, file);

    out = std::move(g);
    return out;
}
