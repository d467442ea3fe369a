// The CHD reader: open, track layout, hunk cache and sector reads.
#include "media/disc/chd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_read.h"
#include "media/disc/chd_codecs.h"
#include "media/disc/image.h"
#include "media/disc/disc_bytes.h"

namespace fs = std::filesystem;

namespace {

// Opens a CHD disc image and serves its sectors, either as whole raw sectors or as 2048 bytes of
// user data. Opening checks the header, decodes the hunk map and turns the track metadata into
// runs, which tie a stretch of disc positions to frames in the file. A read finds the run for its
// position, loads the hunk holding the frame through a one-hunk cache, and rebuilds whatever parts
// of the sector the file leaves out. The image object holds the cache, the last run found and the
// error text, so reads change it.
constexpr uint32_t kTagTrack2 = chd_fourcc("CHT2");
constexpr uint32_t kTagTrack = chd_fourcc("CHTR");
constexpr uint32_t kTagTrackOld = chd_fourcc("CHCD");
constexpr uint32_t kTagGdTrack = chd_fourcc("CHGD");
// Each entry names the offset of the next, so a damaged file could link back to itself; this bound
// ends such a walk.
constexpr int kMaxMetaEntries = 4096;



// Puts the tens in the high four bits: 59 becomes 0x59. Values above 99 do not fit.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// The CD sector checksum: a bit-reflected CRC that starts at 0 and has no final inversion. The
// table is built on the first call and kept.
uint32_t edc(const uint8_t *data, size_t size) {
    static const auto table = [] {
        struct T { uint32_t v[256]; } t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int b = 0; b < 8; b++) c = (c & 1) ? (c >> 1) ^ 0xD8018001u : c >> 1;
            t.v[i] = c;
        }
        return t;
    }();
    uint32_t c = 0;
    for (size_t i = 0; i < size; i++) c = (c >> 8) ^ table.v[(c ^ data[i]) & 0xFF];
    return c;
}

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Sector addresses count from 150 frames before position 0, at 75 frames a second. For lba 16 the
// sum is 166, which is 0 minutes, 2 seconds and 16 frames, written as 00 02 16.
void sync_and_header(uint8_t *out, uint32_t lba, uint8_t mode) {
    std::memcpy(out, kCdSectorSync, 12);
    uint32_t a = lba + 150;
    out[12] = bcd(a / 4500);
    out[13] = bcd(a / 75 % 60);
    out[14] = bcd(a % 75);
    out[15] = mode;
}

struct MetaEntry {
    uint32_t tag;
    std::string data;
};

// Collects the track entries in file order and steps over other tags. Failures use a comma
// expression that sets the error text and yields false.
bool read_metadata(DiscChdImage *c, std::vector<MetaEntry> *out, std::string *error) {
    uint64_t at = c->header.meta_offset;
    for (int n = 0; at != 0; n++) {
        if (n >= kMaxMetaEntries) return (*error = "its metadata list does not end", false);
        uint8_t h[16];
        // `at` is compared with file_size before the subtraction, which would otherwise wrap for
        // an offset past the end.
        if (at < kChdHeaderSize || at > c->file_size || c->file_size - at < 16 || !host_read_at(c->fd, h, 16, at))
            return (*error = "a metadata entry lies outside the file", false);
        uint32_t tag = uint32_t(disc_read_be(h, 4));
        // The length is the low 24 bits; the top byte of that word is not part of it.
        uint32_t length = uint32_t(disc_read_be(h + 4, 4)) & 0xFFFFFF;
        uint64_t next = disc_read_be(h + 8, 8);
        if (length > c->file_size - at - 16) return (*error = "a metadata entry runs past the end of the file", false);
        if (tag == kTagTrack2 || tag == kTagTrack || tag == kTagTrackOld || tag == kTagGdTrack) {
            // Checked before the string is allocated, so a damaged length cannot ask for up to 16
            // MB.
            if (length > 4096) return (*error = "a track metadata entry is too long", false);
            MetaEntry e{tag, std::string(length, '\0')};
            if (length && !host_read_at(c->fd, e.data.data(), length, at + 16))
                return (*error = "a metadata entry could not be read", false);
            out->push_back(std::move(e));
        }
        at = next;
    }
    return true;
}

// Makes one pass to refuse unsupported track lists and see which tag is in use, and a second to
// lay the tracks out. Fills runs, tracks_out and total_frames, which the reads and disc_chd_attach
// need.
bool build_layout(DiscChdImage *c, std::string *error) {
    std::vector<MetaEntry> meta;
    if (!read_metadata(c, &meta, error)) return false;
    bool newer = false;
    for (const auto &e : meta) {
        if (e.tag == kTagTrackOld) return (*error = "it holds the old binary CD track list; convert it with chdman copy", false);
        if (e.tag == kTagGdTrack) return (*error = "it is a GD-ROM image, not a CD", false);
        // One newer entry is enough to make the second pass ignore all older ones, so a file
        // carrying both does not list its tracks twice.
        newer |= e.tag == kTagTrack2;
    }
    // `next` is the position on the disc and `frame` the position in the file. They drift apart: a
    // pregap missing from the file advances just the disc, and padding between tracks just the
    // file.
    uint64_t next = 0, frame = 0;
    const uint64_t frames_in_file = uint64_t(c->header.hunk_count) * c->frames_per_hunk;
    int h = 0;
    for (const auto &e : meta) {
        if (e.tag != (newer ? kTagTrack2 : kTagTrack)) continue;
        if (h >= int(kChdMaxTracks)) return (*error = "it lists more than 99 tracks", false);
        ChdTrackInfo t;
        if (!chd_parse_track_text(e.data.data(), e.data.size(), newer, &t, error)) return false;
        if (t.track != h + 1)
            return (*error = "its track entries are out of order (track " + std::to_string(t.track) + " where " +
                             std::to_string(h + 1) + " belongs)",
                    false);
        DiscTrackEntry entry;
        entry.track = t.track;
        entry.audio = t.type == kChdAudio ? 1 : 0;
        // Depends on the order of the type constants: any non-audio type up to kChdMode1Raw is
        // mode 1, and those after it are mode 2.
        entry.mode = t.type == kChdAudio ? 0 : (t.type <= kChdMode1Raw ? 1 : 2);
        // A position on the disc, not a length. If track 2 begins at 300 with a 150-frame pregap,
        // pregap is 300 and start is 450, whether or not the file stores the gap.
        entry.pregap = uint32_t(next);
        uint32_t in_file = 0;
        if (t.pregap > 0) {
            if (t.pregap_in_file) {
                // A stored pregap is part of the track's own frames, so it cannot be longer than
                // them.
                in_file = uint32_t(t.pregap < t.frames ? t.pregap : t.frames);
            } else {
                // This run has no frames behind it, and reads inside it return zeros.
                c->runs.push_back({uint32_t(next), uint32_t(t.pregap), 0, t.type, false});
                next += uint64_t(t.pregap);
            }
        }
        if (frame + uint64_t(t.frames) > frames_in_file)
            return (*error = "track " + std::to_string(t.track) + " runs past the data the file holds", false);
        c->runs.push_back({uint32_t(next), uint32_t(t.frames), frame, t.type, true});
        entry.start = uint32_t(next + in_file);
        next += uint64_t(t.frames);
        if (next > kDiscMaxSectors) return (*error = "its tracks describe a disc that is too long", false);
        // Every track's frames start on a multiple of four in the file.
        frame = (frame + uint64_t(t.frames) + 3) & ~uint64_t(3);
        c->tracks_out.push_back(entry);
        h++;
    }
    if (h == 0) return (*error = "it holds no CD track list", false);
    c->total_frames = uint32_t(next);
    return true;
}

// Tries the last run found first, since sequential reads tend to stay in one run, then searches
// them all. Testing `lba >=` first keeps the unsigned subtraction from wrapping.
const DiscChdRun *find_run(DiscChdImage *c, uint32_t lba) {
    size_t hint = c->last_run;
    if (hint < c->runs.size() && lba >= c->runs[hint].lba && lba - c->runs[hint].lba < c->runs[hint].count)
        return &c->runs[hint];
    for (size_t i = 0; i < c->runs.size(); i++)
        if (lba >= c->runs[i].lba && lba - c->runs[i].lba < c->runs[i].count) {
            c->last_run = i;
            return &c->runs[i];
        }
    return nullptr;
}

// The frame holding `lba` in the hunk cache; null on a read error.
const uint8_t *frame_of(DiscChdImage *c, const DiscChdRun *run, uint32_t lba) {
    // Position 460 in a run that starts at 450 with chd_frame 300 is frame 310. With 8 frames to a
    // hunk, that is hunk 38, frame 6 within it.
    uint64_t f = run->chd_frame + (lba - run->lba);
    uint64_t hunk = f / c->frames_per_hunk;
    if (hunk >= c->header.hunk_count) {
        c->error = "sector " + std::to_string(lba) + " lies past the hunks of " + c->name;
        return nullptr;
    }
    if (int64_t(hunk) != c->cached_hunk) {
        // Forgotten before the read, because a failed one may leave the buffer half overwritten.
        // Keeping the old number would serve those bytes as a good hunk.
        c->cached_hunk = -1;
        if (!disc_chd_read_hunk(c, uint32_t(hunk), c->hunk_buffer.data())) {
            // The drive answers with its read error; the log names the hunk
            // and the reason once, however often the game retries.
            c->read_failed = true;
            if (c->reported_hunks.insert(uint32_t(hunk)).second)
                std::fprintf(stderr, "quorvanix: disc read error at sector %u: %s\n", lba, c->error.c_str());
            return nullptr;
        }
        c->cached_hunk = int64_t(hunk);
    }
    // Points into the shared buffer, so it holds just until another hunk is loaded; callers copy
    // from it straight away.
    return c->hunk_buffer.data() + (f % c->frames_per_hunk) * kChdFrameSize;
}

}  // namespace

// The caller owns the returned image and releases it with disc_chd_free. On failure everything
// opened so far is released, `error` gets the reason if it is not null, and the result is null.
DiscChdImage *disc_chd_open(const fs::path &path, std::string *error) {
    std::string why;
    auto *c = new DiscChdImage;
    c->name = "\"" + path.filename().string() + "\"";
    auto bad = [&](const std::string &text) -> DiscChdImage * {
        if (error) *error = "the CHD image " + c->name + " cannot be used: " + text;
        disc_chd_free(c);
        return nullptr;
    };
    // A FIFO or device under a .chd name must be refused, never waited on.
    HostFileProblem problem = HostFileProblem::none;
    c->fd = host_open_regular_file(path, &problem);
    if (c->fd < 0)
        return bad(problem == HostFileProblem::not_regular ? "it is not a regular file" : "it could not be opened");
    struct stat st;
    // Asks the opened descriptor, not the path, so the answer and the size belong to the file that
    // will be read.
    if (fstat(c->fd, &st) != 0 || !S_ISREG(st.st_mode)) return bad("it is not a regular file");
    c->file_size = uint64_t(st.st_size);
    uint8_t head[kChdHeaderSize];
    size_t got = size_t(c->file_size < kChdHeaderSize ? c->file_size : kChdHeaderSize);
    if (got < kChdHeaderSize || !host_read_at(c->fd, head, got, 0)) return bad("the file is too short for a CHD header");
    if (!chd_parse_header(head, got, c->file_size, &c->header, &why)) return bad(why);
    c->hunk_bytes = c->header.hunk_bytes;
    c->frames_per_hunk = c->hunk_bytes / kChdFrameSize;

    // The map: bounded by what a map of this many hunks can need.
    uint64_t map_room = c->file_size - c->header.map_offset;
    // For 1000 hunks this allows 16 + 16000 + 4096 = 20112 bytes compressed, or 4000 uncompressed.
    // The smaller of this and the rest of the file is read.
    uint64_t map_need = c->header.compressed() ? 16 + uint64_t(c->header.hunk_count) * 16 + 4096
                                               : uint64_t(c->header.hunk_count) * 4;
    size_t map_size = size_t(map_room < map_need ? map_room : map_need);
    std::vector<uint8_t> map(map_size);
    if (!host_read_at(c->fd, map.data(), map.size(), c->header.map_offset)) return bad("its map could not be read");
    if (!chd_decode_map(c->header, map.data(), map.size(), c->file_size, &c->map, &why)) return bad(why);
    if (!build_layout(c, &why)) return bad(why);

    c->hunk_buffer.assign(c->hunk_bytes, 0);
    // Compressed input is read into this buffer, so an entry's length may not exceed hunk_bytes.
    c->compressed.assign(c->hunk_bytes, 0);
    c->codecs = chd_codecs_new();
    return c;
}

void disc_chd_free(DiscChdImage *c) {
    if (!c) return;
    if (c->fd >= 0) close(c->fd);
    chd_codecs_free(c->codecs);
    delete c;
}

// Fills `out`, which must have room for hunk_bytes, without touching the cache. On failure `out`
// may already be overwritten.
bool disc_chd_read_hunk(DiscChdImage *c, uint32_t hunk, uint8_t *out) {
    if (!c || hunk >= c->map.size()) return false;
    const ChdMapEntry *e = &c->map[hunk];
    if (e->type == kChdSelf) e = &c->map[size_t(e->offset)];  // resolved at open to a non-copy
    auto bad = [&](const std::string &text) {
        c->error = "hunk " + std::to_string(hunk) + " of " + c->name + " is damaged: " + text;
        return false;
    };
    switch (e->type) {
    case kChdZero:
        // Returns before the CRC comparison below, which covers stored and decompressed hunks.
        std::memset(out, 0, c->hunk_bytes);
        return true;
    case kChdStored:
        if (!host_read_at(c->fd, out, c->hunk_bytes, e->offset)) return bad("it could not be read");
        break;
    case kChdCodec0: case kChdCodec1: case kChdCodec2: case kChdCodec3: {
        if (!host_read_at(c->fd, c->compressed.data(), e->length, e->offset)) return bad("it could not be read");
        std::string why;
        // The entry type doubles as the index into the header's four compressors, so kChdCodec0 to
        // kChdCodec3 have to stay 0 to 3.
        if (!chd_decompress(c->codecs, c->header.compressors[e->type], c->hunk_bytes, c->compressed.data(), e->length,
                            out, &why))
            return bad(why);
        c->hunk_decodes++;
        break;
    }
    default:
        return bad("its map entry cannot be read without a parent");
    }
    // The CRC is taken over the unpacked bytes, so it catches a decoder that went wrong as well as
    // damaged input.
    if (e->has_crc && chd_crc16(out, c->hunk_bytes) != e->crc) return bad("its data fails its CRC check");
    return true;
}

bool disc_chd_read_frame(DiscChdImage *c, uint32_t lba, uint8_t *out, uint32_t *type) {
    // Cleared on entry so that the flag speaks for this call alone. A position outside the disc
    // returns false with it still clear, which tells that case from a hunk that could not be read.
    if (c) c->read_failed = false;
    if (!c || !out) return false;
    const DiscChdRun *run = find_run(c, lba);
    if (!run) {
        c->error = "sector " + std::to_string(lba) + " lies outside the disc in " + c->name;
        return false;
    }
    if (type) *type = run->type;
    if (!run->has_data) {
        std::memset(out, 0, kChdSectorBytes);
        return true;
    }
    const uint8_t *f = frame_of(c, run, lba);
    if (!f) return false;
    switch (run->type) {
    case kChdAudio:
        // Stored big-endian; the drive delivers little-endian samples.
        for (uint32_t i = 0; i < kChdSectorBytes; i += 2) {
            out[i] = f[i + 1];
            out[i + 1] = f[i];
        }
        return true;
    case kChdMode1Raw: case kChdMode2Raw:
        std::memcpy(out, f, kChdSectorBytes);
        return true;
    case kChdMode1:
        // Cooked Mode 1: rebuild the sector around its 2048 data bytes.
        sync_and_header(out, lba, 1);
        std::memcpy(out + 16, f, 2048);
        // The checksum covers sync, header and data, 12 + 4 + 2048 = 2064 bytes, and sits right
        // after them. The error codes are computed last because they cover the checksum too.
        put_le32(out + 2064, edc(out, 2064));
        std::memset(out + 2068, 0, 8);
        chd_ecc_generate(out);
        return true;
    case kChdMode2Form1: {
        sync_and_header(out, lba, 2);
        // The eight subheader bytes are two copies of four, and the submode is the third of each,
        // hence offsets 18 and 22.
        std::memset(out + 16, 0, 8);
        out[18] = out[22] = 0x08;  // data submode
        std::memcpy(out + 24, f, 2048);
        // In Mode 2 the checksum starts at the subheader, leaving out sync and header: 8 + 2048 =
        // 2056 bytes from 16, ending at 2072 where it is stored.
        put_le32(out + 2072, edc(out + 16, 2056));
        // Form 1 error codes are computed with the header taken as zero.
        uint8_t saved[4];
        std::memcpy(saved, out + 12, 4);
        std::memset(out + 12, 0, 4);
        chd_ecc_generate(out);
        std::memcpy(out + 12, saved, 4);
        return true;
    }
    case kChdMode2Form2:
        sync_and_header(out, lba, 2);
        std::memset(out + 16, 0, 8);
        out[18] = out[22] = 0x20;  // form 2 submode
        std::memcpy(out + 24, f, 2324);
        // Covers 8 + 2324 = 2332 bytes from offset 16 and fills the last four bytes of the sector.
        // Form 2 has no error correction codes.
        put_le32(out + 2348, edc(out + 16, 2332));
        return true;
    default:  // MODE2, MODE2_FORM_MIX: everything after the header
        sync_and_header(out, lba, 2);
        std::memcpy(out + 16, f, 2336);
        return true;
    }
}

bool disc_chd_read_user(DiscChdImage *c, uint32_t lba, uint8_t *out) {
    if (c) c->read_failed = false;
    if (!c || !out) return false;
    const DiscChdRun *run = find_run(c, lba);
    if (!run) {
        c->error = "sector " + std::to_string(lba) + " lies outside the disc in " + c->name;
        return false;
    }
    if (!run->has_data) {
        std::memset(out, 0, 2048);
        return true;
    }
    // Goes through disc_chd_read_frame so that the bytes come out in the drive's sample order,
    // then takes the same window a raw Mode 2 sector would use.
    if (run->type == kChdAudio) {
        uint8_t raw[kChdSectorBytes];
        if (!disc_chd_read_frame(c, lba, raw, nullptr)) return false;
        std::memcpy(out, raw + 24, 2048);
        return true;
    }
    const uint8_t *f = frame_of(c, run, lba);
    if (!f) return false;
    uint32_t offset;
    switch (run->type) {
    case kChdMode1: case kChdMode2Form1: offset = 0; break;
    // A raw sector begins with 12 sync and 4 header bytes; raw Mode 2 has 8 subheader bytes more,
    // which makes 24.
    case kChdMode1Raw: offset = 16; break;
    case kChdMode2Raw: offset = 24; break;
    default: offset = 8; break;  // subheader first
    }
    std::memcpy(out, f + offset, 2048);
    return true;
}

bool disc_chd_attach(DiscImage *image, DiscChdImage *c) {
    // The track list is moved out, so an image can be attached once. The runs stay in `c`, because
    // later reads need them.
    image->tracks = std::move(c->tracks_out);
    image->leadout = c->total_frames;
    image->chd = c;
    return true;
}
