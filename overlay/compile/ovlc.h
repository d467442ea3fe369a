// The overlay compile command's work: reads the capture store, translates
// each captured region with the project's generator into a C++ unit with
// the overlay library exports, compiles it with the host compiler into a
// shared library of the cache and writes its ".ranges" manifest.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct OvlcRegion {
    uint32_t load_addr = 0;
    uint32_t guard = 0;
    std::vector<uint8_t> bytes;  // guard included
    std::vector<uint32_t> executed, dispatch;
};

// Reads a store file; false with a reason on malformed input.
bool ovlc_read_captures(const std::string &text, std::vector<OvlcRegion> *out, std::string *why);

struct OvlcFunction {
    uint32_t entry, end, crc;
};

struct OvlcUnit {
    std::string source;    // generated functions and the library exports
    std::string manifest;  // ".ranges" text
    std::vector<OvlcFunction> functions;
    std::vector<uint32_t> sites;  // compiled-in sites and sprite-tag entries (physical)
    uint32_t region = 0, key = 0;
};

// The game's widescreen sites and sprite-tag function entries (physical
// addresses), as its game.toml lists them.
struct OvlcSites {
    std::set<uint32_t> sites, tag_funcs;
};
// Reads them from a game.toml; false with the loader's message.
bool ovlc_read_sites(const std::string &game_toml, OvlcSites *out, std::string *why);

// Translates one region; false when it holds no translatable function. The
// sites inside the region are compiled in: its code asks the runtime at each
// of them, through the host services table, and the library lists them in
// its overlay_ws_sites export; they also feed the content key, so a library
// built from other site lists is never taken for this one.
bool ovlc_translate(const OvlcRegion &region, OvlcUnit *out, std::string *why, const OvlcSites *sites = nullptr);

struct OvlcOptions {
    std::string out_dir, game_id;
    uint32_t config_hash = 0;
    uint32_t codegen_hash = 0;
    std::string compiler = "gcc";
    std::string cc = "g++";
    std::vector<std::string> include_dirs;
};

// Library folder of the cache for these options.
std::string ovlc_library_dir(const OvlcOptions &opt);

// Compiles and publishes one unit: 1 published, 0 already present, -1 failed
// (with the compiler's output in `log`).
int ovlc_build(const OvlcOptions &opt, const OvlcUnit &unit, std::string *published_path, std::string *log);
