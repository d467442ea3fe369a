// The overlay compile command's work: reads the capture store, translates
// each captured region with the project's generator into a C++ unit with
// the overlay library exports, compiles it with the host compiler into a
// shared library of the cache and writes its ".ranges" manifest.
#pragma once
#include <cstdint>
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
    uint32_t region = 0, key = 0;
};

// Translates one region; false when it holds no translatable function.
bool ovlc_translate(const OvlcRegion &region, OvlcUnit *out, std::string *why);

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
