// Compressed CD images in MAME's CHD format, version 5: the file header,
// the hunk map (plain or Huffman-coded with its CRC-16), the CD track
// metadata and the CD codecs (cdzl, cdlz, cdzs, cdfl) over zlib, liblzma,
// zstd and libFLAC. A CD image stores every sector as a 2448-byte frame:
// the sector bytes (the track type decides how many), zero padding to
// 2352, then 96 bytes of subchannel data, which this reader ignores.
//
// Every header field, map entry and metadata entry is checked before it is
// used; bad input gives an error text, never a crash. Images that need a
// parent CHD are refused at open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "media/disc/image.h"

constexpr uint32_t kChdHeaderSize = 124;
constexpr uint32_t kChdFrameSize = 2448;   // one sector and its subchannel
constexpr uint32_t kChdSectorBytes = 2352;
constexpr uint32_t kChdSubcodeBytes = 96;
// Sanity limits for outside input (a whole CD is about 400000 frames).
constexpr uint32_t kChdMaxHunkBytes = 8u << 20;
constexpr uint32_t kChdMaxHunks = 1u << 21;
constexpr uint32_t kChdMaxTracks = 99;

// Four-character codes of the codecs, as the header stores them.
constexpr uint32_t chd_fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// The fields of a version 5 header (all big-endian in the file).
struct ChdHeader {
    uint32_t length = 0;
    uint32_t version = 0;
    uint32_t compressors[4] = {};
    uint64_t logical_bytes = 0;
    uint64_t map_offset = 0;
    uint64_t meta_offset = 0;
    uint32_t hunk_bytes = 0;
    uint32_t unit_bytes = 0;
    uint8_t raw_sha1[20] = {};
    uint8_t sha1[20] = {};
    uint8_t parent_sha1[20] = {};
    uint32_t hunk_count = 0;  // derived: logical bytes / hunk bytes, rounded up
    bool compressed() const { return compressors[0] != 0; }
};

// Map entry kinds after decoding.
enum ChdEntryType : uint8_t {
    kChdCodec0 = 0,  // 0..3: compressed with compressors[type]
    kChdCodec1 = 1,
    kChdCodec2 = 2,
    kChdCodec3 = 3,
    kChdStored = 4,  // uncompressed copy in the file
    kChdSelf = 5,    // same data as an earlier hunk (offset = its number)
    kChdParent = 6,  // data in the parent file (refused)
    kChdZero = 7,    // plain map entry 0 without a parent: all zero bytes
};

struct ChdMapEntry {
    uint64_t offset = 0;   // file offset, or the hunk number for kChdSelf
    uint32_t length = 0;   // compressed bytes in the file
    uint16_t crc = 0;      // CRC-16 of the decompressed hunk
    uint8_t type = 0;
    bool has_crc = false;  // compressed maps carry one; plain maps do not
};

// One run of consecutive LBAs backed by consecutive CHD frames (or, for
// inserted pregap silence, by nothing).
struct DiscChdRun {
    uint32_t lba = 0;
    uint32_t count = 0;
    uint64_t chd_frame = 0;
    uint32_t type = 0;  // ChdTrackType
    bool has_data = false;
};

// Track types of the CD metadata and the sector bytes each frame holds.
enum ChdTrackType : uint32_t {
    kChdMode1 = 0,       // 2048 bytes of user data
    kChdMode1Raw = 1,    // 2352
    kChdMode2 = 2,       // 2336 (everything after the header)
    kChdMode2Form1 = 3,  // 2048
    kChdMode2Form2 = 4,  // 2324
    kChdMode2Mix = 5,    // 2336
    kChdMode2Raw = 6,    // 2352
    kChdAudio = 7,       // 2352, samples stored big-endian
};

// One track of the CD metadata, as parsed.
struct ChdTrackInfo {
    int32_t track = 0;
    uint32_t type = 0;
    int32_t frames = 0;
    int32_t pregap = 0;
    bool pregap_in_file = false;  // newer entry whose pregap type starts with V
};

struct ChdCodecState;

struct DiscChdImage {
    int fd = -1;
    uint64_t file_size = 0;
    std::string name;  // file name for messages
    ChdHeader header;
    std::vector<ChdMapEntry> map;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int64_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk_buffer;
    std::vector<uint8_t> compressed;  // one hunk's bytes as stored
    std::vector<DiscChdRun> runs;
    std::vector<DiscTrackEntry> tracks_out;  // handed to the image at attach
    size_t last_run = 0;
    ChdCodecState *codecs = nullptr;
    std::string error;       // why the last read failed
    bool read_failed = false;  // the last frame read met a hunk that cannot be decoded
    std::set<uint32_t> reported_hunks;  // hunks whose failure the log has named
    uint64_t hunk_decodes = 0;  // hunks decompressed so far (cache misses)

    DiscChdImage() = default;
    DiscChdImage(const DiscChdImage &) = delete;
    DiscChdImage &operator=(const DiscChdImage &) = delete;
};

// ---- pieces that work on bytes alone (also what the fuzz targets drive) ----
// Parses and checks the 124-byte header; `file_size` bounds its offsets.
bool chd_parse_header(const uint8_t *data, size_t size, uint64_t file_size, ChdHeader *out, std::string *error);
// Decodes the map that starts at `map` (the bytes from the header's map
// offset to the end of the file) into one entry per hunk.
bool chd_decode_map(const ChdHeader &header, const uint8_t *map, size_t size, uint64_t file_size,
                    std::vector<ChdMapEntry> *out, std::string *error);
// Parses one track metadata text ("TRACK:1 TYPE:MODE2_RAW ...").
bool chd_parse_track_text(const char *text, size_t size, bool newer, ChdTrackInfo *out, std::string *error);
// The track type code of a TYPE word, or -1.
int chd_track_type_code(const char *word);
// Bytes of sector data each frame of the type holds.
uint32_t chd_track_data_bytes(uint32_t type);
// CRC-16 (polynomial 0x1021, preset 0xFFFF) as the map and hunks use it.
uint16_t chd_crc16(const uint8_t *data, size_t size);

// ---- the reader ----
// Opens `path`; null with `error` set when the file is not a usable CD CHD.
DiscChdImage *disc_chd_open(const std::filesystem::path &path, std::string *error);
void disc_chd_free(DiscChdImage *reader);
// Decompresses hunk `hunk` into `out` (hunk_bytes bytes).
bool disc_chd_read_hunk(DiscChdImage *reader, uint32_t hunk, uint8_t *out);
// The 2352-byte sector at `lba` as the disc holds it (cooked tracks get
// their sync, header and error codes rebuilt; audio comes little-endian).
bool disc_chd_read_frame(DiscChdImage *reader, uint32_t lba, uint8_t *out, uint32_t *type);
// The 2048 user data bytes of the sector at `lba`.
bool disc_chd_read_user(DiscChdImage *reader, uint32_t lba, uint8_t *out);
// Fills the image's track table and lead-out from an open reader and hands
// the reader to the image.
bool disc_chd_attach(DiscImage *image, DiscChdImage *reader);
