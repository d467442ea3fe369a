// Cue sheets: the text file that lists a disc's image files and the tracks
// inside them. Only FILE, TRACK, INDEX, PREGAP and POSTGAP are understood;
// every other command is skipped. Times are mm:ss:ff (75 frames a second),
// counted in sectors from the start of their FILE.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct DiscCueFile {
    std::string name;            // as written after FILE
    std::filesystem::path path;  // located path; empty when `outside`
    bool binary = false;         // type word is BINARY (any case)
    bool exists = false;         // a non-directory exists at `path`
    bool outside = false;        // absolute, or climbs out of the cue's folder: never opened
};

struct DiscCueTrack {
    int32_t number = 0;
    bool audio = false;
    uint8_t mode = 0;  // 1 or 2 for MODEn tracks, 0 for audio and other types
    uint64_t file = 0; // index into files
    uint32_t index1 = 0;
    uint32_t index0 = 0;
    bool has_index0 = false;
    uint32_t pregap_len = 0;
    uint32_t postgap_len = 0;
    uint32_t sector_size = 0;  // 2048, 2336, 2352 or 0 (unknown)
};

struct DiscCueSheet {
    bool opened = false;
    std::string error;  // why it could not be read (unset when opened)
    std::vector<DiscCueFile> files;
    std::vector<DiscCueTrack> tracks;  // in INDEX 01 order
};

// Cue sheets above this size are not cue sheets; they read as unreadable.
constexpr uint64_t kDiscCueMaxBytes = 1u << 20;

DiscCueSheet disc_cue_parse(const std::filesystem::path &cue_path);

// Splits one FILE line (as read) from `pos`, the position right after the
// word FILE. Fails on a missing name or an unterminated/empty quoted name.
bool disc_cue_parse_file_line(const std::string &line, size_t pos, std::string &name,
                              std::string &type);

// Where a FILE name points, relative to the cue's folder. Names that are
// absolute (a root, a drive letter, two leading separators) or climb out of
// the folder through ".." are refused: `outside` is set and the result is
// empty. A name that differs from the file on disc only in ASCII letter case
// still finds the file.
std::filesystem::path disc_cue_locate_file(const std::filesystem::path &cue_folder,
                                           const std::string &name, bool *outside = nullptr);

bool disc_cue_is_complete(const DiscCueSheet &sheet);
bool disc_cue_has_non_binary(const DiscCueSheet &sheet);
bool disc_cue_has_outside(const DiscCueSheet &sheet);
// The file of the first data track with a valid file index; 0 when none.
uint64_t disc_cue_data_file_index(const DiscCueSheet &sheet);

// Helpers shared by the disc code.
std::string disc_to_upper(const std::string &text);
bool disc_text_equal_nocase(const std::string &a, const std::string &b);
