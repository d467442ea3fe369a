// The player's disc as one linear run of 2352-byte sectors numbered by LBA
// (LBA 0 = the first sector of the image, which the drive calls 00:02:00),
// built from a cue sheet with its track files, or from one bare .bin, .img
// or .iso file. Answers raw-sector reads (all 2352 bytes) and user-data
// reads (the 2048 data bytes), and the track table the drive reports.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

constexpr uint32_t kDiscRawSectorSize = 2352;
constexpr uint32_t kDiscUserSectorSize = 2048;
// Longest disc an image may describe: LBAs stay positive 32-bit numbers.
constexpr uint64_t kDiscMaxSectors = 0x7FFFFFFFu;
// Sectors fetched at once once reads run sequentially.
constexpr uint32_t kDiscReadAheadSectors = 32;

struct DiscTrackEntry {
    int32_t track = 0;
    uint8_t audio = 0;   // 1 audio, 0 data
    uint8_t mode = 0;    // 1 or 2 for data tracks when known, else 0
    uint32_t start = 0;  // LBA of INDEX 01
    uint32_t pregap = 0; // LBA of the track's first sector (end of the previous track)
};

struct DiscTrackFile {
    std::string path;
    int fd = -1;           // open for reading for the image's lifetime
    uint32_t sectors = 0;  // whole sectors in the file
    bool raw = false;      // 2352-byte sectors (else 2048-byte user data)
};

struct DiscLbaRun {
    uint32_t lba = 0;
    uint32_t count = 0;
    int32_t file = -1;         // -1: silence that lives in no file (PREGAP/POSTGAP)
    uint32_t file_sector = 0;  // sector in the file holding `lba`
    uint16_t user_offset = 24; // where the 2048 data bytes sit in a raw sector (16 Mode 1, 24 Mode 2)
};

struct DiscChdImage;  // compressed images (media/disc/chd.h)

struct DiscImage {
    bool open = false;
    std::vector<DiscTrackEntry> tracks;
    std::vector<DiscTrackFile> files;
    std::vector<DiscLbaRun> lba_map;
    uint32_t leadout = 0;
    DiscChdImage *chd = nullptr;
    uint32_t root_dir_lba = 0;
    uint32_t root_dir_size = 0;
    // Why the last open failed; empty after a successful open.
    std::string error;
    // Index of the run that answered the last read (sequential reads hit it first).
    mutable size_t last_run = 0;
    // Read-ahead for sequential reads: a window of whole file sectors,
    // allocated once at open.
    mutable std::vector<uint8_t> ahead;
    mutable int32_t ahead_file = -1;
    mutable uint64_t ahead_first = 0;  // first file sector held
    mutable uint32_t ahead_count = 0;
    mutable int32_t seq_file = -1;
    mutable uint64_t seq_next = 0;     // file sector right after the last one read

    DiscImage() = default;
    DiscImage(const DiscImage &) = delete;
    DiscImage &operator=(const DiscImage &) = delete;
    ~DiscImage();
};

void disc_image_init(DiscImage *image);
bool disc_image_open(DiscImage *image, const std::filesystem::path &path);
DiscImage *disc_image_open_path(const std::filesystem::path &path);
void disc_image_close(DiscImage *image);
void disc_image_destroy(DiscImage *image);
void disc_image_free(DiscImage *image);

// Drops the read-ahead window and the sequential-read tracking: the next
// read goes to the file.
void disc_image_forget_read_ahead(const DiscImage *image);

bool disc_image_read_raw(const DiscImage *image, uint32_t lba, uint8_t *out);
bool disc_image_read_user(const DiscImage *image, uint32_t lba, uint8_t *out);

// Why the last read of a compressed image failed (a damaged hunk); empty
// for other images.
std::string disc_image_read_error(const DiscImage *image);
// Whether the last sector read failed because the image's data cannot be
// decoded (a damaged CHD hunk), as opposed to a sector it does not hold.
bool disc_image_read_failed(const DiscImage *image);

uint32_t disc_image_leadout(const DiscImage *image);
int disc_image_track_count(const DiscImage *image);
uint8_t disc_image_track_attr(const DiscImage *image, int track);
uint32_t disc_image_track_start(const DiscImage *image, int track);
uint32_t disc_image_track_pregap(const DiscImage *image, int track);

// Raw-sector rule for an open file: hint -1 (the cue's tracks disagree) and
// 2336 refuse; hint 0 looks for the sync pattern at offset 0 (or, for a file
// shorter than 12 bytes, a size that is a multiple of 2352); 2352 is raw and
// any other hint user data.
bool disc_track_file_is_raw(int fd, uint64_t file_size, int32_t hint, bool *raw);
bool disc_image_file_is_raw(const std::filesystem::path &path, bool *raw);
