// CHD header, hunk map and track metadata text: pure byte parsing.
#include <cstdio>
#include <cstring>

#include "media/disc/chd.h"
#include "media/disc/disc_bytes.h"

namespace {


bool fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

std::string fourcc_text(uint32_t c) {
    std::string s;
    for (int i = 3; i >= 0; i--) {
        char ch = char((c >> (i * 8)) & 0xFF);
        s += (ch >= 32 && ch < 127) ? ch : '?';
    }
    return s;
}

bool codec_known(uint32_t c) {
    return c == 0 || c == chd_fourcc("cdzl") || c == chd_fourcc("cdlz") || c == chd_fourcc("cdzs") ||
           c == chd_fourcc("cdfl") || c == chd_fourcc("zlib") || c == chd_fourcc("lzma") ||
           c == chd_fourcc("zstd");
}

// Bits of a byte string, most significant bit first. Reading past the end
// yields zero bits and marks the reader overflowed.
struct BitReader {
    const uint8_t *data;
    size_t size;
    uint64_t pos = 0;  // in bits
    bool overflow = false;

    BitReader(const uint8_t *d, size_t s) : data(d), size(s) {}

    uint32_t peek(int count) const {
        uint32_t v = 0;
        for (int i = 0; i < count; i++) {
            uint64_t bit = pos + uint64_t(i);
            uint32_t b = 0;
            if (bit / 8 < size) b = (data[bit / 8] >> (7 - bit % 8)) & 1;
            v = v << 1 | b;
        }
        return v;
    }
    void skip(int count) {
        pos += uint64_t(count);
        if (pos > uint64_t(size) * 8) overflow = true;
    }
    uint64_t read(int count) {
        uint64_t v = 0;
        while (count > 0) {
            int n = count > 32 ? 32 : count;
            v = v << n | peek(n);
            skip(n);
            count -= n;
        }
        return v;
    }
};

// The canonical Huffman code of the map's 16 entry kinds (codes at most
// 8 bits), sent as a run-length coded list of code lengths.
struct MapHuffman {
    static constexpr int kCodes = 16;
    static constexpr int kMaxBits = 8;
    uint8_t bits[kCodes] = {};
    uint32_t code[kCodes] = {};
    uint16_t lookup[1 << kMaxBits] = {};  // symbol << 4 | length; 0 = no code

    bool import(BitReader &in, std::string *error) {
        // Lengths come in 4-bit fields; 1 escapes: "1 1" is a real length
        // of 1, "1 L n" repeats length L n+3 times.
        int node = 0;
        while (node < kCodes) {
            uint32_t len = uint32_t(in.read(4));
            if (len != 1) {
                bits[node++] = uint8_t(len);
                continue;
            }
            len = uint32_t(in.read(4));
            if (len == 1) {
                bits[node++] = 1;
                continue;
            }
            uint32_t repeat = uint32_t(in.read(4)) + 3;
            if (node + int(repeat) > kCodes) return fail(error, "its map's code table overruns");
            while (repeat--) bits[node++] = uint8_t(len);
        }
        if (in.overflow) return fail(error, "its map ends inside the code table");
        // Canonical codes: the longest codes take the lowest values.
        uint32_t count[33] = {};
        for (int i = 0; i < kCodes; i++) {
            if (bits[i] > kMaxBits) return fail(error, "its map's code table has a code longer than 8 bits");
            count[bits[i]]++;
        }
        uint32_t start = 0;
        for (int len = 32; len > 0; len--) {
            uint32_t next = (start + count[len]) >> 1;
            if (len != 1 && next * 2 != start + count[len]) return fail(error, "its map's code table is not a valid code");
            count[len] = start;
            start = next;
        }
        for (int i = 0; i < kCodes; i++)
            if (bits[i] > 0) code[i] = count[bits[i]]++;
        for (int i = 0; i < kCodes; i++) {
            if (bits[i] == 0) continue;
            int shift = kMaxBits - bits[i];
            uint32_t first = code[i] << shift, last = ((code[i] + 1) << shift) - 1;
            if (last >= (1u << kMaxBits)) return fail(error, "its map's code table is not a valid code");
            for (uint32_t k = first; k <= last; k++) lookup[k] = uint16_t(i << 4 | bits[i]);
        }
        return true;
    }

    // -1 for a bit pattern no code starts with.
    int decode(BitReader &in) const {
        uint16_t e = lookup[in.peek(kMaxBits)];
        if (e == 0) return -1;
        in.skip(e & 15);
        return e >> 4;
    }
};

// Entry kinds in the coded map beyond the stored kinds 0..6.
enum : int {
    kRleSmall = 7,
    kRleLarge = 8,
    kSelf0 = 9,
    kSelf1 = 10,
    kParentSelf = 11,
    kParent0 = 12,
    kParent1 = 13,
};

void put_be(uint8_t *p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--, v >>= 8) p[i] = uint8_t(v);
}

}  // namespace

uint16_t chd_crc16(const uint8_t *data, size_t size) {
    static const auto table = [] {
        struct T { uint16_t v[256]; } t{};
        for (int i = 0; i < 256; i++) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; b++) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t.v[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; i++) crc = uint16_t((crc << 8) ^ table.v[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

bool chd_parse_header(const uint8_t *d, size_t size, uint64_t file_size, ChdHeader *out, std::string *error) {
    ChdHeader h;
    if (size < 16 || std::memcmp(d, "MComprHD", 8) != 0) return fail(error, "it is not a CHD file (no MComprHD tag)");
    h.length = uint32_t(disc_read_be(d + 8, 4));
    h.version = uint32_t(disc_read_be(d + 12, 4));
    if (h.version != 5)
        return fail(error, "it is a version " + std::to_string(h.version) +
                               " CHD; only version 5 is read (convert it with chdman copy)");
    if (h.length != kChdHeaderSize || size < kChdHeaderSize)
        return fail(error, "its header length " + std::to_string(h.length) + " is not 124");
    for (int i = 0; i < 4; i++) h.compressors[i] = uint32_t(disc_read_be(d + 16 + i * 4, 4));
    h.logical_bytes = disc_read_be(d + 32, 8);
    h.map_offset = disc_read_be(d + 40, 8);
    h.meta_offset = disc_read_be(d + 48, 8);
    h.hunk_bytes = uint32_t(disc_read_be(d + 56, 4));
    h.unit_bytes = uint32_t(disc_read_be(d + 60, 4));
    std::memcpy(h.raw_sha1, d + 64, 20);
    std::memcpy(h.sha1, d + 84, 20);
    std::memcpy(h.parent_sha1, d + 104, 20);

    bool parent = false;
    for (uint8_t b : h.parent_sha1) parent |= b != 0;
    if (parent) return fail(error, "it needs a parent CHD, which is not supported (make a standalone copy with chdman copy)");
    for (int i = 0; i < 4; i++)
        if (!codec_known(h.compressors[i]))
            return fail(error, "it uses the codec '" + fourcc_text(h.compressors[i]) + "', which is not supported");
    if (h.hunk_bytes == 0 || h.hunk_bytes % kChdFrameSize != 0)
        return fail(error, "its hunk size " + std::to_string(h.hunk_bytes) + " is not a whole number of CD frames");
    if (h.hunk_bytes > kChdMaxHunkBytes) return fail(error, "its hunk size " + std::to_string(h.hunk_bytes) + " is too large");
    if (h.unit_bytes == 0 || h.hunk_bytes % h.unit_bytes != 0)
        return fail(error, "its unit size " + std::to_string(h.unit_bytes) + " does not divide the hunk size");
    if (h.logical_bytes == 0) return fail(error, "it holds no data");
    uint64_t hunks = (h.logical_bytes + h.hunk_bytes - 1) / h.hunk_bytes;
    if (hunks > kChdMaxHunks) return fail(error, "it claims " + std::to_string(hunks) + " hunks, more than a CD holds");
    h.hunk_count = uint32_t(hunks);
    if (h.map_offset < kChdHeaderSize || h.map_offset >= file_size)
        return fail(error, "its map offset lies outside the file");
    if (h.meta_offset != 0 && (h.meta_offset < kChdHeaderSize || h.meta_offset >= file_size))
        return fail(error, "its metadata offset lies outside the file");
    *out = h;
    return true;
}

bool chd_decode_map(const ChdHeader &h, const uint8_t *m, size_t size, uint64_t file_size,
                    std::vector<ChdMapEntry> *out, std::string *error) {
    std::vector<ChdMapEntry> map(h.hunk_count);
    if (!h.compressed()) {
        // Plain map: one 32-bit hunk number per hunk; 0 is a hunk of zeros.
        if (uint64_t(h.hunk_count) * 4 > size) return fail(error, "its map is cut short");
        for (uint32_t i = 0; i < h.hunk_count; i++) {
            uint64_t n = disc_read_be(m + size_t(i) * 4, 4);
            ChdMapEntry &e = map[i];
            if (n == 0) {
                e.type = kChdZero;
            } else {
                e.type = kChdStored;
                e.offset = n * h.hunk_bytes;
                e.length = h.hunk_bytes;
                if (e.offset + h.hunk_bytes > file_size)
                    return fail(error, "its map entry for hunk " + std::to_string(i) + " points past the end of the file");
            }
        }
        *out = std::move(map);
        return true;
    }

    if (size < 16) return fail(error, "its map header is cut short");
    uint64_t map_bytes = disc_read_be(m, 4);
    uint64_t offset = disc_read_be(m + 4, 6);
    uint16_t map_crc = uint16_t(disc_read_be(m + 10, 2));
    int length_bits = m[12], self_bits = m[13], parent_bits = m[14];
    if (map_bytes > size - 16) return fail(error, "its map is cut short");
    if (length_bits > 24 || self_bits > 48 || parent_bits > 48)
        return fail(error, "its map header has impossible field widths");

    BitReader in(m + 16, size_t(map_bytes));
    MapHuffman huff;
    if (!huff.import(in, error)) return false;

    // First the entry kinds, with runs of the last kind coded compactly.
    std::vector<uint8_t> kinds(h.hunk_count);
    int last = kChdCodec0;
    uint32_t repeat = 0;
    for (uint32_t i = 0; i < h.hunk_count; i++) {
        if (repeat > 0) {
            kinds[i] = uint8_t(last);
            repeat--;
            continue;
        }
        int v = huff.decode(in);
        if (v < 0 || v > kParent1) return fail(error, "its map holds an unknown entry kind");
        if (v == kRleSmall) {
            int n = huff.decode(in);
            if (n < 0) return fail(error, "its map holds an unknown entry kind");
            kinds[i] = uint8_t(last);
            repeat = 2 + uint32_t(n);
        } else if (v == kRleLarge) {
            int hi = huff.decode(in), lo = huff.decode(in);
            if (hi < 0 || lo < 0) return fail(error, "its map holds an unknown entry kind");
            kinds[i] = uint8_t(last);
            repeat = 2 + 16 + (uint32_t(hi) << 4) + uint32_t(lo);
        } else {
            kinds[i] = uint8_t(last = v);
        }
        if (in.overflow) return fail(error, "its map ends early");
    }

    // Then each entry's fields, checked against the file as they come.
    uint64_t last_self = 0, last_parent = 0;
    uint16_t crc = 0xFFFF;
    std::vector<uint8_t> raw(size_t(h.hunk_count) * 12);
    for (uint32_t i = 0; i < h.hunk_count; i++) {
        ChdMapEntry &e = map[i];
        int kind = kinds[i];
        switch (kind) {
        case kChdCodec0: case kChdCodec1: case kChdCodec2: case kChdCodec3:
            e.type = uint8_t(kind);
            e.length = uint32_t(in.read(length_bits));
            e.offset = offset;
            offset += e.length;
            e.crc = uint16_t(in.read(16));
            e.has_crc = true;
            break;
        case kChdStored:
            e.type = kChdStored;
            e.length = h.hunk_bytes;
            e.offset = offset;
            offset += e.length;
            e.crc = uint16_t(in.read(16));
            e.has_crc = true;
            break;
        case kChdSelf:
            e.type = kChdSelf;
            e.offset = last_self = in.read(self_bits);
            break;
        case kChdParent:
            e.type = kChdParent;
            e.offset = last_parent = in.read(parent_bits);
            break;
        case kSelf1:
            last_self++;
            [[fallthrough]];
        case kSelf0:
            e.type = kChdSelf;
            e.offset = last_self;
            break;
        case kParentSelf:
            e.type = kChdParent;
            e.offset = last_parent = uint64_t(i) * h.hunk_bytes / h.unit_bytes;
            break;
        case kParent1:
            last_parent += h.hunk_bytes / h.unit_bytes;
            [[fallthrough]];
        case kParent0:
            e.type = kChdParent;
            e.offset = last_parent;
            break;
        default:
            return fail(error, "its map holds an unknown entry kind");
        }
        if (in.overflow) return fail(error, "its map ends early");
        uint8_t *r = raw.data() + size_t(i) * 12;
        r[0] = e.type;
        put_be(r + 1, e.length, 3);
        put_be(r + 4, e.offset, 6);
        put_be(r + 10, e.crc, 2);
        if (e.type < kChdSelf) {
            if (e.type < kChdStored && h.compressors[e.type] == 0)
                return fail(error, "its map names codec slot " + std::to_string(e.type) + ", which is empty");
            if (e.length == 0 || e.length > h.hunk_bytes || e.offset > file_size || e.length > file_size - e.offset)
                return fail(error, "its map entry for hunk " + std::to_string(i) + " points outside the file");
        } else if (e.type == kChdSelf && e.offset >= i) {
            return fail(error, "its map entry for hunk " + std::to_string(i) + " copies a hunk that does not come before it");
        } else if (e.type == kChdParent) {
            return fail(error, "its hunk " + std::to_string(i) + " lives in a parent CHD, which is not supported");
        }
    }
    crc = chd_crc16(raw.data(), raw.size());
    if (crc != map_crc) return fail(error, "its map fails its CRC check");
    // A copy of a copy points at the original, so reads follow one step.
    for (uint32_t i = 0; i < h.hunk_count; i++)
        if (map[i].type == kChdSelf) {
            uint64_t target = map[i].offset;
            if (map[target].type == kChdSelf) target = map[target].offset;
            map[i].offset = target;
        }
    *out = std::move(map);
    return true;
}

int chd_track_type_code(const char *w) {
    static const char *const names[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                        "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};
    for (int i = 0; i < 8; i++)
        if (std::strcmp(w, names[i]) == 0) return i;
    return -1;
}

uint32_t chd_track_data_bytes(uint32_t type) {
    switch (type) {
    case kChdMode1: case kChdMode2Form1: return 2048;
    case kChdMode2: case kChdMode2Mix: return 2336;
    case kChdMode2Form2: return 2324;
    default: return 2352;
    }
}

bool chd_parse_track_text(const char *text, size_t size, bool newer, ChdTrackInfo *out, std::string *error) {
    char buf[256];
    size_t n = size < sizeof(buf) - 1 ? size : sizeof(buf) - 1;
    std::memcpy(buf, text, n);
    buf[n] = 0;
    int track = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
    if (newer) {
        if (std::sscanf(buf, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                        &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
            return fail(error, "a track entry of its metadata is malformed");
    } else {
        if (std::sscanf(buf, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype, &frames) != 4)
            return fail(error, "a track entry of its metadata is malformed");
    }
    int code = chd_track_type_code(type);
    if (code < 0) return fail(error, std::string("a track has the unknown type ") + type);
    if (frames <= 0) return fail(error, "track " + std::to_string(track) + " has no frames");
    if (pregap < 0) return fail(error, "track " + std::to_string(track) + " has a negative pregap");
    ChdTrackInfo t;
    t.track = track;
    t.type = uint32_t(code);
    t.frames = frames;
    t.pregap = pregap;
    t.pregap_in_file = newer && pregap > 0 && (pgtype[0] == 'V' || pgtype[0] == 'v');
    *out = t;
    return true;
}
