// The Shift-JIS side of text translation: recognising and reading the
// game's strings in guest RAM, and writing replacement texts (UTF-8,
// mostly ASCII) as full-width Shift-JIS characters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Guest RAM as the hook sees it: an address is in RAM when its physical
// address is below 8 MiB; its byte lives at (address & 0x7FFFFF & mask).
struct XlateRam {
    uint8_t *base = nullptr;
    uint32_t mask = 0;
};
inline bool xlate_in_ram(uint32_t address) { return (address & 0x1FFFFFFFu) < 0x800000u; }
inline uint8_t &xlate_ram_byte(const XlateRam &ram, uint32_t address) {
    return ram.base[address & 0x7FFFFFu & ram.mask];
}

// Longest string read from guest RAM, in bytes (one more marks an overrun).
constexpr size_t kSjisMaxString = 511;

// 0x20..0x7E, 0x81..0x9F or 0xA1..0xFC.
bool sjis_is_text_byte(uint8_t byte);
// Reads the string at `address` into out (room for 512 bytes): true when it
// ends within 511 bytes (term 1 at 0x00 or the end of RAM, term 2 at
// 0xFF 0xFF) and holds at least 2 double-byte or 3 characters.
bool sjis_read_guest_string(const XlateRam &ram, uint32_t address, uint8_t *out, uint32_t *length, uint32_t *term);
// The replacement text's bytes: two code bytes per character (high byte
// first, low first with PSX_XLATE_LE), line feed, form feed and carriage
// return as the single bytes 0x0A, 0x0C, 0x0D.
void sjis_encode_entry(const std::string &text, std::vector<uint8_t> *out);
// Whether the bytes look like Japanese text worth showing to translators.
bool sjis_looks_like_text(const uint8_t *bytes, size_t length);

// The full-width code of an ASCII character (0x8140 for anything without one).
uint16_t sjis_fullwidth_code(uint32_t ascii);
// The next character of UTF-8 text as the encoders read it (stray or
// truncated bytes are one space each), folded to ASCII: full-width forms
// to their ASCII letter, U+3000 and everything from 0x7F up to a space.
// Advances *pos.
uint32_t sjis_next_char(const std::string &text, size_t *pos);
// A glyph label: code bytes low first within `width` rounded down to even,
// control characters as spaces, padded with full-width spaces (40 81).
std::vector<uint8_t> xlate_encode_label(const std::string &text, uint32_t width);
// An in-place message: code bytes low first; line feed FE FF, form feed
// 30 FC, carriage return 10 FC.
std::vector<uint8_t> xlate_encode_inplace(const std::string &text);

// The one codec the hook reaches the operations through.
struct XlateCodec {
    const char *name;
    bool (*is_text_byte)(uint8_t byte);
    bool (*read_guest_string)(const XlateRam &ram, uint32_t address, uint8_t *out, uint32_t *length, uint32_t *term);
    void (*encode_entry)(const std::string &text, std::vector<uint8_t> *out);
    bool (*looks_like_text)(const uint8_t *bytes, size_t length);
};
extern const XlateCodec kXlateShiftJis;

// PSX_XLATE_LE: on when its first character is '1' (read once).
bool xlate_switch_le();
// PSX_XLATE_ALLOW_NUL: the same rule.
bool xlate_switch_allow_nul();
void xlate_switches_forget();
