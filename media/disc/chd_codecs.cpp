// Hunk decompression for CD CHDs: the CD codecs split a hunk into the
// frames' sector bytes and their subchannel bytes, compressed apart, and
// may strip sync patterns and error codes that the reader rebuilds.
#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/disc/chd.h"
#include "media/disc/chd_codecs.h"
#include "media/disc/disc_bytes.h"

namespace {


struct FlacInput {
    uint8_t header[42];
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;  // over header then data
    uint8_t *out = nullptr;
    size_t out_samples = 0;  // stereo sample pairs wanted
    size_t done = 0;
    bool bad = false;
};

}  // namespace

struct ChdCodecState {
    z_stream z{};
    bool z_ready = false;
    lzma_stream lz = LZMA_STREAM_INIT;
    ZSTD_DCtx *zstd = nullptr;
    FLAC__StreamDecoder *flac = nullptr;
    FlacInput flac_in;
    std::vector<uint8_t> scratch;  // sector bytes then subchannel bytes

    ~ChdCodecState() {
        if (z_ready) inflateEnd(&z);
        lzma_end(&lz);
        if (zstd) ZSTD_freeDCtx(zstd);
        if (flac) FLAC__stream_decoder_delete(flac);
    }
};

namespace {

bool fail(std::string *error, const char *text) {
    if (error) *error = text;
    return false;
}

bool inflate_raw(ChdCodecState *s, const uint8_t *src, size_t len, uint8_t *dst, size_t out, std::string *error) {
    if (!s->z_ready) {
        if (inflateInit2(&s->z, -MAX_WBITS) != Z_OK) return fail(error, "zlib could not start");
        s->z_ready = true;
    } else if (inflateReset(&s->z) != Z_OK) {
        return fail(error, "zlib could not restart");
    }
    s->z.next_in = const_cast<Bytef *>(src);
    s->z.avail_in = uInt(len);
    s->z.next_out = dst;
    s->z.avail_out = uInt(out);
    int r = inflate(&s->z, Z_FINISH);
    if ((r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) || s->z.total_out != out)
        return fail(error, "its deflate data is damaged");
    return true;
}

bool lzma_raw(ChdCodecState *s, uint32_t hunk_bytes, const uint8_t *src, size_t len, uint8_t *dst, size_t out,
              std::string *error) {
    // The CHD writer uses LZMA level 9 settings (lc 3, lp 0, pb 2) without
    // a stream header or end marker; any dictionary of the hunk's size holds
    // every distance the data can use.
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 9)) return fail(error, "liblzma could not start");
    opt.dict_size = hunk_bytes < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : hunk_bytes;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&s->lz, filters) != LZMA_OK) return fail(error, "liblzma could not start");
    s->lz.next_in = src;
    s->lz.avail_in = len;
    s->lz.next_out = dst;
    s->lz.avail_out = out;
    while (s->lz.avail_out > 0) {
        lzma_ret r = lzma_code(&s->lz, s->lz.avail_in > 0 ? LZMA_RUN : LZMA_FINISH);
        if (r == LZMA_STREAM_END) break;
        if (r != LZMA_OK) return fail(error, "its LZMA data is damaged");
        if (s->lz.avail_in == 0 && s->lz.avail_out > 0 && r == LZMA_OK) {
            // Nothing more to feed: one finishing call, then give up.
            r = lzma_code(&s->lz, LZMA_FINISH);
            if (s->lz.avail_out > 0) return fail(error, "its LZMA data ends early");
        }
    }
    return true;
}

bool zstd_raw(ChdCodecState *s, const uint8_t *src, size_t len, uint8_t *dst, size_t out, std::string *error) {
    if (!s->zstd) s->zstd = ZSTD_createDCtx();
    if (!s->zstd) return fail(error, "zstd could not start");
    ZSTD_DCtx_reset(s->zstd, ZSTD_reset_session_only);
    ZSTD_inBuffer in{src, len, 0};
    ZSTD_outBuffer o{dst, out, 0};
    while (o.pos < out) {
        size_t r = ZSTD_decompressStream(s->zstd, &o, &in);
        if (ZSTD_isError(r)) return fail(error, "its zstd data is damaged");
        if (r == 0 && o.pos < out) return fail(error, "its zstd data ends early");
        if (in.pos == in.size && o.pos < out && r != 0) {
            // Let the decoder flush what it holds; no progress means the end.
            size_t before = o.pos;
            r = ZSTD_decompressStream(s->zstd, &o, &in);
            if (ZSTD_isError(r) || o.pos == before) return fail(error, "its zstd data ends early");
        }
    }
    return true;
}

// ---- FLAC: the CHD holds bare frames; the decoder is handed a made-up
// stream header first (44.1 kHz, 2 channels, 16 bits). ----

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes, void *cd) {
    FlacInput *in = static_cast<FlacInput *>(cd);
    size_t total = sizeof(in->header) + in->size;
    if (in->pos >= total) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    size_t n = 0;
    while (n < *bytes && in->pos < total) {
        size_t chunk;
        if (in->pos < sizeof(in->header)) {
            chunk = std::min(*bytes - n, sizeof(in->header) - in->pos);
            std::memcpy(buffer + n, in->header + in->pos, chunk);
        } else {
            size_t at = in->pos - sizeof(in->header);
            chunk = std::min(*bytes - n, in->size - at);
            std::memcpy(buffer + n, in->data + at, chunk);
        }
        n += chunk;
        in->pos += chunk;
    }
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *cd) {
    *offset = static_cast<FlacInput *>(cd)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                          const FLAC__int32 *const buffer[], void *cd) {
    FlacInput *in = static_cast<FlacInput *>(cd);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
        in->bad = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint32_t n = frame->header.blocksize;
    if (in->done + n > in->out_samples) {
        in->bad = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Samples go out big-endian, the order the CHD writer read them in.
    uint8_t *p = in->out + in->done * 4;
    for (uint32_t i = 0; i < n; i++, p += 4) {
        uint16_t l = uint16_t(buffer[0][i]), r = uint16_t(buffer[1][i]);
        p[0] = uint8_t(l >> 8);
        p[1] = uint8_t(l);
        p[2] = uint8_t(r >> 8);
        p[3] = uint8_t(r);
    }
    in->done += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *cd) {
    static_cast<FlacInput *>(cd)->bad = true;
}

// Decodes `out` bytes of samples; `used` = bytes of `src` the frames took.
bool flac_raw(ChdCodecState *s, uint32_t block_size, const uint8_t *src, size_t len, uint8_t *dst, size_t out,
              size_t *used, std::string *error) {
    if (!s->flac) s->flac = FLAC__stream_decoder_new();
    if (!s->flac) return fail(error, "libFLAC could not start");
    FlacInput &in = s->flac_in;
    uint8_t *h = in.header;
    std::memcpy(h, "fLaC", 4);
    h[4] = 0x80;  // last metadata block, STREAMINFO
    h[5] = 0;
    h[6] = 0;
    h[7] = 34;
    h[8] = uint8_t(block_size >> 8);
    h[9] = uint8_t(block_size);
    h[10] = uint8_t(block_size >> 8);
    h[11] = uint8_t(block_size);
    std::memset(h + 12, 0, 6);  // frame sizes unknown
    uint64_t info = uint64_t(44100) << 44 | uint64_t(2 - 1) << 41 | uint64_t(16 - 1) << 36;
    for (int i = 0; i < 8; i++) h[18 + i] = uint8_t(info >> (56 - 8 * i));
    std::memset(h + 26, 0, 16);  // no MD5
    in.data = src;
    in.size = len;
    in.pos = 0;
    in.out = dst;
    in.out_samples = out / 4;
    in.done = 0;
    in.bad = false;
    if (FLAC__stream_decoder_init_stream(s->flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                         flac_error, &in) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return fail(error, "libFLAC could not start");
    bool ok = true;
    while (in.done < in.out_samples) {
        if (!FLAC__stream_decoder_process_single(s->flac) || in.bad ||
            FLAC__stream_decoder_get_state(s->flac) == FLAC__STREAM_DECODER_END_OF_STREAM) {
            ok = false;
            break;
        }
    }
    FLAC__uint64 position = 0;
    if (ok && !FLAC__stream_decoder_get_decode_position(s->flac, &position)) ok = false;
    FLAC__stream_decoder_finish(s->flac);
    if (!ok || in.done != in.out_samples || position < sizeof(in.header) || position - sizeof(in.header) > len)
        return fail(error, "its FLAC data is damaged");
    *used = size_t(position - sizeof(in.header));
    return true;
}

// ---- rebuilding stripped error codes (Mode 1 layout over bytes 12..2075) ----

struct EccTables {
    uint8_t f[256], b[256];
    EccTables() {
        for (int i = 0; i < 256; i++) {
            int j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            f[i] = uint8_t(j);
            b[i ^ j] = uint8_t(i);
        }
    }
};

void ecc_block(uint8_t *sector, int majors, int minors, int major_mult, int minor_inc, uint8_t *dest) {
    static const EccTables t;
    const uint8_t *src = sector + 12;
    int size = majors * minors;
    for (int major = 0; major < majors; major++) {
        int index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (int minor = 0; minor < minors; minor++) {
            uint8_t v = src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = t.f[a];
        }
        a = t.b[t.f[a] ^ b];
        dest[major] = a;
        dest[major + majors] = a ^ b;
    }
}

}  // namespace

void chd_ecc_generate(uint8_t *sector) {
    ecc_block(sector, 86, 24, 2, 86, sector + 2076);
    ecc_block(sector, 52, 43, 86, 88, sector + 2076 + 172);
}

ChdCodecState *chd_codecs_new() { return new ChdCodecState; }
void chd_codecs_free(ChdCodecState *s) { delete s; }

bool chd_decompress(ChdCodecState *s, uint32_t codec, uint32_t hunk_bytes, const uint8_t *src, size_t len,
                    uint8_t *dst, std::string *error) {
    // Whole-hunk codecs.
    if (codec == chd_fourcc("zlib")) return inflate_raw(s, src, len, dst, hunk_bytes, error);
    if (codec == chd_fourcc("lzma")) return lzma_raw(s, hunk_bytes, src, len, dst, hunk_bytes, error);
    if (codec == chd_fourcc("zstd")) return zstd_raw(s, src, len, dst, hunk_bytes, error);

    const uint32_t frames = hunk_bytes / kChdFrameSize;
    const size_t sector_total = size_t(frames) * kChdSectorBytes;
    const size_t sub_total = size_t(frames) * kChdSubcodeBytes;
    s->scratch.resize(sector_total + sub_total);
    uint8_t *sectors = s->scratch.data();
    uint8_t *subs = sectors + sector_total;
    const uint8_t *ecc_bits = nullptr;

    if (codec == chd_fourcc("cdfl")) {
        uint32_t block = uint32_t(sector_total / 4);
        while (block > 2048) block /= 2;
        size_t used = 0;
        if (!flac_raw(s, block, src, len, sectors, sector_total, &used, error)) return false;
        if (!inflate_raw(s, src + used, len - used, subs, sub_total, error)) return false;
    } else {
        const size_t ecc_bytes = (frames + 7) / 8;
        const size_t len_bytes = hunk_bytes < 65536 ? 2 : 3;
        const size_t header = ecc_bytes + len_bytes;
        if (len < header) return fail(error, "its CD hunk header is cut short");
        size_t base = src[ecc_bytes] << 8 | src[ecc_bytes + 1];
        if (len_bytes == 3) base = base << 8 | src[ecc_bytes + 2];
        if (base > len - header) return fail(error, "its CD hunk header gives a length past the hunk");
        const uint8_t *a = src + header, *b = a + base;
        size_t blen = len - header - base;
        bool ok;
        if (codec == chd_fourcc("cdzl"))
            ok = inflate_raw(s, a, base, sectors, sector_total, error) && inflate_raw(s, b, blen, subs, sub_total, error);
        else if (codec == chd_fourcc("cdlz"))
            ok = lzma_raw(s, hunk_bytes, a, base, sectors, sector_total, error) &&
                 inflate_raw(s, b, blen, subs, sub_total, error);
        else if (codec == chd_fourcc("cdzs"))
            ok = zstd_raw(s, a, base, sectors, sector_total, error) && zstd_raw(s, b, blen, subs, sub_total, error);
        else
            return fail(error, "its hunk names a codec this reader does not decode");
        if (!ok) return false;
        ecc_bits = src;
    }

    for (uint32_t f = 0; f < frames; f++) {
        uint8_t *frame = dst + size_t(f) * kChdFrameSize;
        std::memcpy(frame, sectors + size_t(f) * kChdSectorBytes, kChdSectorBytes);
        std::memcpy(frame + kChdSectorBytes, subs + size_t(f) * kChdSubcodeBytes, kChdSubcodeBytes);
        if (ecc_bits && (ecc_bits[f / 8] >> (f % 8) & 1)) {
            // Stripped sync and error codes; Mode 2 computes them with the
            // header taken as zero.
            std::memcpy(frame, kCdSectorSync, sizeof(kCdSectorSync));
            if (frame[15] == 2) {
                uint8_t header[4];
                std::memcpy(header, frame + 12, 4);
                std::memset(frame + 12, 0, 4);
                chd_ecc_generate(frame);
                std::memcpy(frame + 12, header, 4);
            } else {
                chd_ecc_generate(frame);
            }
        }
    }
    return true;
}
