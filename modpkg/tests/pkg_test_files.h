// Test helpers: a temporary folder per test, files written into it, small
// ZIP archives built with zlib as the independent compressor, and a valid
// feature-style manifest to vary.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "modpkg/manifest.h"

struct PkgTempDir {
    std::filesystem::path path;
    PkgTempDir();
    ~PkgTempDir();
    PkgTempDir(const PkgTempDir &) = delete;
    PkgTempDir &operator=(const PkgTempDir &) = delete;
};

void pkg_write(const std::filesystem::path &path, const std::string &text);
std::string pkg_slurp(const std::filesystem::path &path);

struct TestZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    uint32_t external = 0;   // external attributes
    uint16_t made_by = 0x031E;
    uint16_t flags = 0;
    uint16_t method = 0xFFFF;  // 0xFFFF: 8 when deflate, else 0
    int64_t crc_delta = 0;     // added to the stored CRC-32
    int64_t size_delta = 0;    // added to the stored uncompressed size
    std::string local_name{};  // the local header's name when not empty
};
// A one-disk archive; `comment` goes after the end record.
std::string test_zip(const std::vector<TestZipEntry> &entries, const std::string &comment = std::string());
// Raw DEFLATE of `data` by zlib at `level` (strategy as zlib names it).
std::string zlib_deflate_raw(const std::string &data, int level, int strategy = 0);

// The installed build's example package archives.
std::filesystem::path pkg_examples_dir();
