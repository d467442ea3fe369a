// The system's own reader of package archives (one disk, no ZIP64, no
// encryption, stored or raw-DEFLATE entries) and its DEFLATE decoder, with
// the whole-file reader the manifest and the resolver share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "modpkg/manifest.h"

constexpr uint64_t kPkgArchiveMaxBytes = 0x10000000;   // archive file and expanded total
constexpr uint32_t kPkgArchiveMaxEntries = 0x1000;

struct PackageZipEntry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool directory = false;
};

bool pkg_read_file(const std::filesystem::path &path, PkgBytes &out, std::string *error);
// The same with another size limit ("archive is too large" above it).
bool pkg_read_file_limited(const std::filesystem::path &path, uint64_t limit, PkgBytes &out, std::string *error);
// A file of a package folder: refused unless, with links resolved, it lies
// inside `directory`.
bool pkg_read_package_file(const std::filesystem::path &directory, const std::filesystem::path &path, PkgBytes &out,
                           std::string *error);
bool pkg_zip_read_directory(const PkgBytes &archive, std::vector<PackageZipEntry> &out, std::string *error);
bool pkg_zip_extract(const PkgBytes &archive, const std::vector<PackageZipEntry> &entries,
                     const std::filesystem::path &destination, std::string *error);
// One entry's content, inflated and checked against its CRC-32.
bool pkg_zip_entry_content(const PkgBytes &archive, const PackageZipEntry &entry, PkgBytes &out, std::string *error);

struct HuffmanTable {
    uint16_t counts[16] = {};
    uint16_t symbols[288] = {};
    uint16_t symbol_count = 0;
};
bool pkg_huffman_build(const uint8_t *lengths, size_t n, HuffmanTable &table);
bool pkg_inflate(const uint8_t *data, size_t length, size_t expected_size, PkgBytes &out);
