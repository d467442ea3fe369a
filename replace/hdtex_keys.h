// Texture keys of hashed texture packs: the key record, its validity rule,
// the file-name grammar in both directions, the XXH3 digests that fill the
// key's hash fields, and the small text and number helpers the pack readers
// share (config.yaml, file names, the directory walk).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

struct HdTexKey {
    uint64_t hash = 0;
    uint64_t palette_hash = 0;
    uint16_t src_w = 0, src_h = 0;
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint8_t kind = 0;   // 0 texupload, 1 texpage
    uint8_t format = 0; // 0 P4, 1 P8, 2 C16
    uint8_t semi = 0;
    uint8_t pal_min = 0, pal_max = 0;
};

constexpr uint64_t HDTEX_VRAM_WORDS = 524288;

// Texels per VRAM word of a format or draw mode (4, 2, 1); 1 for others.
inline int hdtex_tpw(int format) { return format == 0 ? 4 : format == 1 ? 2 : 1; }

bool hdtex_key_valid(const HdTexKey &key);
// The canonical name (no extension) into out[size]; false when it does not fit.
bool hdtex_format_file_key(const HdTexKey &key, char *out, size_t size);
// Parses the last path component (with or without extension); out untouched on failure.
bool hdtex_parse_file_key(const char *name, HdTexKey *out);

// XXH3-64 (seed 0) of 16-bit words, low byte first.
uint64_t hdtex_hash_words(const uint16_t *words, uint64_t count);
uint64_t hdtex_hash_vram_rect(const uint16_t *vram, uint64_t length, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// Text helpers.
std::string hdtex_trim_space(const std::string &text);
bool hdtex_is_image_extension(const std::filesystem::path &path);
bool hdtex_parse_u16(const std::string &text, int radix, uint16_t *out);
bool hdtex_parse_u32(const std::string &text, int radix, uint32_t *out);
bool hdtex_parse_u64(const std::string &text, int radix, uint64_t *out);
bool hdtex_parse_size(const std::string &text, uint16_t *w, uint16_t *h);
// UTF-8 text to a path; throws std::system_error for invalid UTF-8 or an oversized text.
std::filesystem::path path_from_utf8(const std::string &text);

// FNV-1a 64 over bytes: the hash of the packs' lookup maps.
uint64_t hdtex_fnv1a64(const void *data, size_t size);
