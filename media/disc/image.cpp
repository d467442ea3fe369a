/*
 * Presents a disc as one range of sector addresses, whether it comes from a CHD, a cue sheet with
 * its track files or a single bare file. Opening checks the files, then builds a gapless map of
 * runs, each pointing into a file or standing for inserted silence, with the track table and
 * lead-out beside it. A read finds the run for its address and fetches the file sector through a
 * read-ahead window; a CHD serves its own reads. Reads change the cached run and window even
 * through a const image, so two threads must not read one image at once.
 */
#include "media/disc/image.h"

#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "media/disc/chd.h"
#include "media/disc/cue.h"
#include "media/disc/iso9660.h"
#include "media/disc/disc_bytes.h"

namespace fs = std::filesystem;

namespace {


bool ext_is(const fs::path &p, const char *ext) {
    return disc_text_equal_nocase(p.extension().string(), ext);
}


// A raw sector starts with 12 sync and 4 header bytes; mode 2 adds an 8-byte subheader, hence 24.
// Every mode other than 1, audio's 0 included, gets 24.
uint16_t user_offset_for_mode(uint8_t mode) { return mode == 1 ? 16 : 24; }

// Closes first, which releases the track files opened so far but leaves `error` alone, then sets
// the reason. Returns false so that a caller can fail in one statement.
bool fail(DiscImage *image, std::string why) {
    disc_image_close(image);
    image->error = std::move(why);
    return false;
}

std::string quoted_name(const fs::path &p) {
    std::string q = "\"";
    q += p.filename().string();
    q += '"';
    return q;
}

}  // namespace

DiscImage::~DiscImage() { disc_image_close(this); }

void disc_image_init(DiscImage *image) {
    disc_image_close(image);
    image->error.clear();
}

// Leaves the image empty, so a second close, such as the destructor's after disc_image_free, finds
// nothing to release. `error` survives, so the reason for a failed open stays readable.
void disc_image_close(DiscImage *image) {
    if (!image) return;
    for (auto &f : image->files)
        if (f.fd >= 0) close(f.fd);
    image->files.clear();
    image->lba_map.clear();
    image->tracks.clear();
    disc_chd_free(image->chd);
    image->chd = nullptr;
    image->leadout = 0;
    image->root_dir_lba = 0;
    image->root_dir_size = 0;
    image->last_run = 0;
    image->ahead_file = image->seq_file = -1;
    image->ahead_count = 0;
    image->open = false;
}

// After this the next file read counts as neither buffered nor sequential and goes to the file
// itself.
void disc_image_forget_read_ahead(const DiscImage *image) {
    if (!image) return;
    image->ahead_file = image->seq_file = -1;
    image->ahead_count = 0;
    image->ahead_first = image->seq_next = 0;
}

void disc_image_destroy(DiscImage *image) { disc_image_close(image); }

// The caller owns the result and releases it with disc_image_free. A failed open deletes the image
// together with its `error`, so use disc_image_open where the reason is wanted.
DiscImage *disc_image_open_path(const fs::path &path) {
    DiscImage *image = new DiscImage;
    if (!disc_image_open(image, path)) {
        delete image;
        return nullptr;
    }
    return image;
}

void disc_image_free(DiscImage *image) {
    if (!image) return;
    disc_image_close(image);
    delete image;
}

// `hint` is the sector size the cue sheet declares: 0 for none, -1 for conflicting ones. Only
// without a hint is the file itself looked at: a sync pattern at its start means raw, and a file
// that is too short or cannot be read there is judged by its size, raw when that is a multiple of
// the raw sector size.
bool disc_track_file_is_raw(int fd, uint64_t file_size, int32_t hint, bool *raw) {
    if (!raw || hint == -1 || hint == 2336) return false;
    if (hint == 0) {
        uint8_t head[12];
        if (file_size >= 12 && host_read_at(fd, head, 12, 0)) *raw = memcmp(head, kCdSectorSync, 12) == 0;
        else *raw = file_size % kDiscRawSectorSize == 0;
        return true;
    }
    *raw = hint == int32_t(kDiscRawSectorSize);
    return true;
}

namespace {

// Tracks of unknown size do not vote. AUDIO and MODE1/2352 in one file agree on 2352; AUDIO next
// to MODE1/2048 gives -1.
int32_t hint_for_file(const DiscCueSheet &sheet, uint64_t file) {
    int32_t hint = 0;
    for (const auto &t : sheet.tracks) {
        if (t.file != file || t.sector_size == 0) continue;
        if (hint == 0) hint = int32_t(t.sector_size);
        else if (hint != int32_t(t.sector_size)) return -1;
    }
    return hint;
}

// Opens a track file and learns its size; fd < 0 on failure, with the
// reason. Opened without blocking: a FIFO is refused, not waited on.
int open_track(const fs::path &p, uint64_t *size, std::string *why) {
    HostFileProblem problem = HostFileProblem::none;
    std::string text;
    int fd = host_open_regular_file(p, &problem, &text);
    if (fd < 0) {
        if (problem == HostFileProblem::not_regular) *why = text.substr(p.string().size() + 2);
        else if (problem == HostFileProblem::missing) *why = "no such file";
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        return -1;
    }
    *size = uint64_t(st.st_size);
    return fd;
}

}  // namespace

bool disc_image_open(DiscImage *image, const fs::path &path) {
    disc_image_close(image);
    image->error.clear();
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return fail(image, "nothing exists at " + quoted_name(path));
    if (fs::is_directory(path, ec)) return fail(image, quoted_name(path) + " is a folder, not a disc image");
    if (ext_is(path, ".chd")) {
        std::string why;
        DiscChdImage *chd = disc_chd_open(path, &why);
        if (!chd) return fail(image, why);
        disc_chd_attach(image, chd);
        // Set before the ISO probe because the sector reads refuse an image that is not open.
        image->open = true;
        disc_image_probe_iso(image);
        return true;
    }

    DiscCueSheet sheet;
    bool cue = ext_is(path, ".cue");
    std::vector<fs::path> paths;
    if (cue) {
        sheet = disc_cue_parse(path);
        if (!sheet.opened)
            return fail(image, "the cue sheet " + quoted_name(path) + " could not be read" +
                                   (sheet.error.empty() ? "" : ": " + sheet.error));
        if (sheet.files.empty()) return fail(image, "the cue sheet " + quoted_name(path) + " names no FILE");
        for (const auto &f : sheet.files) {
            if (f.outside)
                return fail(image, "the cue sheet " + quoted_name(path) + " names a file outside its folder: \"" +
                                       f.name + "\"");
            if (!f.binary)
                return fail(image, "the cue sheet " + quoted_name(path) + " names a FILE that is not BINARY: \"" +
                                       f.name + "\"");
            paths.push_back(f.path);
        }
    } else {
        paths.push_back(path);
    }

    for (size_t i = 0; i < paths.size(); i++) {
        DiscTrackFile tf;
        tf.path = paths[i].string();
        uint64_t size = 0;
        std::string why;
        tf.fd = open_track(paths[i], &size, &why);
        if (tf.fd < 0) {
            return fail(image, "the track file " + quoted_name(paths[i]) +
                                   " could not be opened" + (why.empty() ? "" : ": " + why));
        }
        // Stored before the checks below, so that fail() closes this descriptor too.
        image->files.push_back(tf);
        DiscTrackFile &f = image->files.back();
        if (size == 0) return fail(image, "the track file " + quoted_name(paths[i]) + " is empty");
        int32_t hint = cue ? hint_for_file(sheet, i) : 0;
        if (!disc_track_file_is_raw(f.fd, size, hint, &f.raw)) {
            return fail(image, hint == -1 ? "the tracks in " + quoted_name(paths[i]) +
                                                " declare different sector sizes"
                                          : "the track file " + quoted_name(paths[i]) +
                                                " has 2336-byte sectors, which cannot be mounted");
        }
        // The division drops a partial sector at the end; the limit is checked before the count is
        // narrowed to 32 bits.
        uint64_t sectors = size / (f.raw ? kDiscRawSectorSize : kDiscUserSectorSize);
        if (sectors > kDiscMaxSectors)
            return fail(image, "the track file " + quoted_name(paths[i]) + " is too large for a disc");
        f.sectors = uint32_t(sectors);
    }

    // Lay the disc out: file runs, inserted silence and track entries.
    uint64_t next = 0;
    // Appends at `next` and advances it, so runs follow one another without gaps or overlaps. File
    // -1 stands for silence.
    auto add_run = [&](uint64_t count, int32_t file, uint64_t file_sector, uint8_t mode) {
        if (count == 0) return;
        DiscLbaRun r;
        r.lba = uint32_t(next);
        r.count = uint32_t(count);
        r.file = file;
        r.file_sector = uint32_t(file_sector);
        r.user_offset = user_offset_for_mode(mode);
        image->lba_map.push_back(r);
        next += count;
    };
    for (size_t i = 0; i < image->files.size() && next <= kDiscMaxSectors; i++) {
        uint64_t size = image->files[i].sectors;
        uint64_t pos = 0;
        // Mode of the track that owns the file's sectors at `pos`.
        int owner_mode = -1;
        std::vector<size_t> in_file;
        if (cue)
            for (size_t k = 0; k < sheet.tracks.size(); k++)
                if (sheet.tracks[k].file == i) in_file.push_back(k);
        // Where a track's own sectors begin in the file: INDEX 00 when given, else INDEX 01.
        // Clamping to pos..size keeps the unsigned subtractions below from wrapping when indexes
        // go backwards or past the end.
        auto cut_of = [&](const DiscCueTrack &t) {
            uint64_t c = t.has_index0 ? t.index0 : t.index1;
            if (c < pos) c = pos;
            if (c > size) c = size;
            return c;
        };
        for (size_t n = 0; n < in_file.size(); n++) {
            const DiscCueTrack &t = sheet.tracks[in_file[n]];
            uint64_t cut = cut_of(t);
            if (cut > pos) {
                // Sectors before this track's cut belong to the track before it; ahead of the
                // first track in a file there is none, so this track's mode is used.
                add_run(cut - pos, int32_t(i), pos, uint8_t(owner_mode < 0 ? t.mode : owner_mode));
                pos = cut;
            }
            DiscTrackEntry e;
            e.track = t.number;
            e.audio = t.audio ? 1 : 0;
            e.mode = t.mode;
            e.pregap = uint32_t(next);
            if (t.pregap_len > 0) add_run(t.pregap_len, -1, 0, t.mode);
            // Take INDEX 01 at sector 1000 of the first file, a PREGAP of 150 and nothing inserted
            // earlier: pregap is 1000, the silence fills 1000 to 1149 and start is 1150. INDEX 00
            // at 1000 with INDEX 01 at 1150 gives the same two values, but the gap then comes from
            // the file.
            e.start = uint32_t(next + (t.index1 > cut ? t.index1 - cut : 0));
            owner_mode = t.mode;
            image->tracks.push_back(e);
            // The silence has to follow the track's own sectors, so those are laid out now, up to
            // the next track's cut or the end of the file.
            if (t.postgap_len > 0) {
                uint64_t end = size;
                if (n + 1 < in_file.size()) end = cut_of(sheet.tracks[in_file[n + 1]]);
                if (end > pos) {
                    add_run(end - pos, int32_t(i), pos, t.mode);
                    pos = end;
                }
                add_run(t.postgap_len, -1, 0, t.mode);
            }
            if (next > kDiscMaxSectors) break;
        }
        if (pos < size) {
            uint8_t mode = uint8_t(owner_mode < 0 ? 0 : owner_mode);
            if (!cue && image->files[i].raw) {
                // A bare raw file: its first sector's header tells the mode.
                uint8_t head[16];
                // Byte 15 of a raw sector, right after the sync and the address, is its mode.
                if (host_read_at(image->files[i].fd, head, 16, 0) && memcmp(head, kCdSectorSync, 12) == 0) mode = head[15];
            }
            add_run(size - pos, int32_t(i), pos, mode);
        }
    }
    if (next > kDiscMaxSectors) return fail(image, "the disc described by " + quoted_name(path) + " is too long");
    image->leadout = uint32_t(next);

    // Reached for a bare file, and for a sheet in which no track got its INDEX 01: the whole disc
    // becomes track 1.
    if (image->tracks.empty()) {
        DiscTrackEntry e;
        e.track = 1;
        if (!image->lba_map.empty()) e.mode = image->lba_map[0].user_offset == 16 ? 1 : 2;
        image->tracks.push_back(e);
    }
    image->ahead.assign(size_t(kDiscReadAheadSectors) * kDiscRawSectorSize, 0);
    image->open = true;
    disc_image_probe_iso(image);
    return true;
}

namespace {

const DiscLbaRun *find_run(const DiscImage *image, uint32_t lba) {
    const auto &map = image->lba_map;
    size_t hint = image->last_run;
    // Tries the run that matched last before searching. Comparing the difference with count, after
    // lba >= start, avoids both a wrap below the run and an overflow of start + count.
    if (hint < map.size() && lba >= map[hint].lba && lba - map[hint].lba < map[hint].count) return &map[hint];
    for (size_t i = 0; i < map.size(); i++) {
        if (lba >= map[i].lba && lba - map[i].lba < map[i].count) {
            image->last_run = i;
            return &map[i];
        }
    }
    return nullptr;
}

}  // namespace

namespace {

// Copies `len` bytes at `offset` inside file sector `sector` of file `fi`.
// A sector that follows the previous read starts a read-ahead window;
// other reads go to the file directly.
bool read_file_sector(const DiscImage *image, int32_t fi, uint64_t sector, uint32_t offset, uint8_t *out,
                      uint32_t len) {
    const DiscTrackFile &f = image->files[size_t(fi)];
    const uint32_t ss = f.raw ? kDiscRawSectorSize : kDiscUserSectorSize;
    // Must be worked out before the two lines below overwrite the previous position. Reading
    // sectors 10, 11 and 12 in a row from a fresh start, 10 goes to the file, 11 loads a window
    // starting at 11, and 12 comes from memory.
    bool sequential = image->seq_file == fi && image->seq_next == sector;
    image->seq_file = fi;
    image->seq_next = sector + 1;
    if (image->ahead_file == fi && sector >= image->ahead_first && sector - image->ahead_first < image->ahead_count) {
        memcpy(out, image->ahead.data() + (sector - image->ahead_first) * ss + offset, len);
        return true;
    }
    if (sequential && !image->ahead.empty() && sector < f.sectors) {
        uint64_t n = std::min<uint64_t>(kDiscReadAheadSectors, f.sectors - sector);
        // Invalidated before the buffer is overwritten, so a failed read cannot leave a window
        // that looks valid; the single-sector read at the end is then tried instead.
        image->ahead_file = -1;
        if (host_read_at(f.fd, image->ahead.data(), size_t(n * ss), sector * ss)) {
            image->ahead_file = fi;
            image->ahead_first = sector;
            image->ahead_count = uint32_t(n);
            memcpy(out, image->ahead.data() + offset, len);
            return true;
        }
    }
    return host_read_at(f.fd, out, len, sector * ss + offset);
}

}  // namespace

bool disc_image_read_raw(const DiscImage *image, uint32_t lba, uint8_t *out) {
    if (!image || !image->open || !out) return false;
    if (image->chd) return disc_chd_read_frame(image->chd, lba, out, nullptr);
    const DiscLbaRun *run = find_run(image, lba);
    if (!run) return false;
    if (run->file < 0) {
        memset(out, 0, kDiscRawSectorSize);
        return true;
    }
    const DiscTrackFile &f = image->files[size_t(run->file)];
    // A file of 2048-byte sectors has no sync, header or error-correction bytes to give, so a raw
    // read fails.
    if (!f.raw) return false;
    uint64_t sector = uint64_t(lba - run->lba) + run->file_sector;
    return read_file_sector(image, run->file, sector, 0, out, kDiscRawSectorSize);
}

bool disc_image_read_user(const DiscImage *image, uint32_t lba, uint8_t *out) {
    if (!image || !image->open || !out) return false;
    if (image->chd) return disc_chd_read_user(image->chd, lba, out);
    const DiscLbaRun *run = find_run(image, lba);
    if (!run) return false;
    if (run->file < 0) {
        memset(out, 0, kDiscUserSectorSize);
        return true;
    }
    const DiscTrackFile &f = image->files[size_t(run->file)];
    uint64_t sector = uint64_t(lba - run->lba) + run->file_sector;
    return read_file_sector(image, run->file, sector, f.raw ? run->user_offset : 0, out, kDiscUserSectorSize);
}

uint32_t disc_image_leadout(const DiscImage *image) {
    if (!image || !image->open) return 0;
    return image->leadout;
}

int disc_image_track_count(const DiscImage *image) { return image ? int(image->tracks.size()) : 0; }

namespace {
// Looks up by track number, not position; with duplicate numbers the first entry wins.
const DiscTrackEntry *find_track(const DiscImage *image, int track) {
    if (!image) return nullptr;
    for (const auto &t : image->tracks)
        if (t.track == track) return &t;
    return nullptr;
}
}  // namespace

uint8_t disc_image_track_attr(const DiscImage *image, int track) {
    const DiscTrackEntry *t = find_track(image, track);
    return t ? t->audio : 0;
}

uint32_t disc_image_track_start(const DiscImage *image, int track) {
    const DiscTrackEntry *t = find_track(image, track);
    return t ? t->start : 0;
}

uint32_t disc_image_track_pregap(const DiscImage *image, int track) {
    const DiscTrackEntry *t = find_track(image, track);
    return t ? t->pregap : 0;
}

// Looks only at the first file of a cue sheet, and opens and closes it here, so no mounted image
// is needed.
bool disc_image_file_is_raw(const fs::path &path, bool *raw) {
    if (!raw) return false;
    fs::path file = path;
    int32_t hint = 0;
    if (ext_is(path, ".cue")) {
        DiscCueSheet sheet = disc_cue_parse(path);
        if (!sheet.opened || sheet.files.empty() || sheet.files[0].outside) return false;
        file = sheet.files[0].path;
        hint = hint_for_file(sheet, 0);
    }
    uint64_t size = 0;
    std::string why;
    int fd = open_track(file, &size, &why);
    if (fd < 0) return false;
    bool ok = size > 0 && disc_track_file_is_raw(fd, size, hint, raw);
    close(fd);
    return ok;
}

// Only CHD images record this; after a failed read from track files the answer is still false.
bool disc_image_read_failed(const DiscImage *image) { return image && image->chd && image->chd->read_failed; }

std::string disc_image_read_error(const DiscImage *image) {
    if (!image || !image->chd) return {};
    return image->chd->error;
}
