// PS-X EXE parsing and validation against the main-RAM map. Failures are
// returned as texts; nothing here prints or stops the program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t EXE_HEADER_SIZE = 2048;
constexpr size_t EXE_MIN_FILE_SIZE = 2052;
constexpr uint32_t EXE_SEGMENT_NONE = 0xFFFFFFFFu;

struct ExeImage {
    uint8_t header[EXE_HEADER_SIZE] = {};
    std::vector<uint8_t> image;
    uint32_t guard_size = 0;  // guard trailer size, 0 = none
    bool valid = false;

    uint32_t word(size_t offset) const;  // little-endian header word
    uint32_t initial_pc() const { return word(0x10); }
    uint32_t initial_gp() const { return word(0x14); }
    uint32_t load_address() const { return word(0x18); }
    uint32_t text_size() const { return word(0x1C); }
    uint32_t bss_start() const { return word(0x28); }
    uint32_t bss_size() const { return word(0x2C); }
    uint32_t stack_base() const { return word(0x30); }
    uint32_t stack_offset() const { return word(0x34); }
};

ExeImage exe_load_file(const std::string &path, std::string &error);
ExeImage exe_parse(const uint8_t *data, size_t size, std::string &error);
bool exe_validate_header(const uint8_t header[EXE_HEADER_SIZE], std::string &text);
bool exe_check_layout(const ExeImage &image, std::string &error);
uint32_t exe_segment_of(uint32_t address);
const char *exe_segment_name(uint32_t segment_base);
