// Files of the native overlay cache and the content check of guest code:
// library file names, segment folders, the ".ranges" manifest of a library
// and the CRC check that decides whether translated code still matches
// guest memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int OVL_MAX_RANGES = 16;

// One F record of a manifest.
struct OvlManifestEntry {
    uint32_t entry = 0;         // entry address, segment bits included
    uint32_t expected_crc = 0;  // CRC-32 of the guest bytes of the ranges
    int32_t valid = 0;          // 1 once the record is read
    uint32_t starts[OVL_MAX_RANGES] = {};
    uint32_t lengths[OVL_MAX_RANGES] = {};
    int32_t range_count = 0;
};

struct OvlManifest {
    std::vector<OvlManifestEntry> entries;
    uint64_t pair_id = 0;
    bool has_pair = false;
    int provenance = 0;  // 0 none, 1 hosted-v1, 2 orphan-v1, -1 unknown or repeated
    uint32_t segment = 0x80000000u;
};

// "RRRRRRRR_KKKKKKKK.so" or "RRRRRRRR_KKKKKKKK_PPPPPPPP.so" (hex digits of
// either case): region and content key.
bool ovl_parse_library_name(const std::string &file_name, uint32_t *region, uint32_t *key);
// Segment base from the folder directly holding the library: "seg-kuseg" 0,
// "seg-kseg1" 0xA0000000, anything else 0x80000000 (case ignored).
uint32_t ovl_segment_of_dir(const std::string &library_path);
// The ".resident" sidecar carries the BIOS-resident marker.
bool ovl_is_bios_resident(const std::string &library_path);
// Sidecar path: the final ".so" replaced by `suffix` (".ranges", ".resident").
std::string ovl_sidecar_path(const std::string &library_path, const char *suffix);

// Reads a manifest; false (with a reason) when it is missing or rejected, in
// which case it yields no entries at all.
bool ovl_parse_ranges_text(const std::string &text, OvlManifest *out, std::string *why);
bool ovl_parse_ranges(const std::string &manifest_path, OvlManifest *out, std::string *why);
bool ovl_manifest_entry_ok(const OvlManifestEntry &e);

// -1 unusable in translated code (coprocessor and branch-likely branches,
// unknown REGIMM), 1 transfer with a delay slot, 0 anything else.
int mips_branch_kind(uint32_t word);
// 0 KUSEG, 1 KSEG0, 2 KSEG1, -1 otherwise.
int mips_segment_kind(uint32_t address);

// Content check pieces over guest RAM (ranges as physical or KSEG0 starts).
bool ovl_delay_slots_ok(const uint32_t *starts, const uint32_t *lengths, int count);
uint32_t ovl_ranges_write_sum(const uint32_t *starts, const uint32_t *lengths, int count);
// CRC-32 of the ranges' RAM bytes, in order, as one stream; false when a
// range lies outside RAM.
bool ovl_ranges_crc(const uint32_t *starts, const uint32_t *lengths, int count, uint32_t *crc);
// Live CRC equals `expected` and the delay-slot rule holds. The live CRC
// (0 when a range is outside RAM) is kept as the last live CRC.
bool ovl_ranges_match(const uint32_t *starts, const uint32_t *lengths, int count, uint32_t expected);
uint32_t ovl_last_live_crc();
