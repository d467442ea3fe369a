#include "replace/hdtex_image.h"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <zlib.h>

#include <cstring>
#include <new>

namespace {

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The PNG decoder trusts chunk lengths (it allocates an IDAT chunk's
// stated length before reading it) and grows its inflate buffer for as
// long as the compressed stream goes on, so a tiny file could make it ask
// for gigabytes. A PNG whose header passed is walked here first: every
// chunk must lie inside the file, and its image data, inflated into a small
// scratch buffer, must not yield more than an image of its size can hold
// (eight bytes per pixel, a filter byte per row of each interlace pass, and
// some slack), and end where a whole stream ends.
bool png_inflates_within(const uint8_t *b, size_t size, uint64_t width, uint64_t height) {
    const uint64_t bound = width * height * 8 + (height + 7) * 8 + 65536;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    uint8_t scratch[65536];
    uint64_t produced = 0;
    bool ok = true, ended = false;
    // Every chunk is walked up to IEND, also past the end of the stream: the
    // decoder reads (and allocates for) the chunks after it too.
    for (size_t at = 8; ok && size - at >= 8;) {
        // A chunk's length and type are enough for the decoder to allocate
        // for it, so a header without the whole chunk behind it is refused.
        const uint32_t len = be32(b + at);
        if (uint64_t(len) + 12 > size - at) {
            ok = false;
            break;
        }
        const uint8_t *data = b + at + 8;
        if (std::memcmp(b + at + 4, "IDAT", 4) == 0 && !ended) {
            z.next_in = const_cast<uint8_t *>(data);
            z.avail_in = len;
            while (z.avail_in > 0 && ok) {
                z.next_out = scratch;
                z.avail_out = sizeof scratch;
                const int r = inflate(&z, Z_NO_FLUSH);
                produced += sizeof scratch - z.avail_out;
                if (produced > bound)
                    ok = false;
                if (r == Z_STREAM_END) {
                    ended = true;
                    break;
                }
                if (r != Z_OK && r != Z_BUF_ERROR) {
                    // A damaged stream: refused here, since the decoder may
                    // size its buffer from damaged block headers.
                    ok = false;
                    break;
                }
                if (r == Z_BUF_ERROR && z.avail_out != 0)
                    break;
            }
        } else if (std::memcmp(b + at + 4, "IEND", 4) == 0) {
            break;
        }
        at += size_t(len) + 12;
    }
    inflateEnd(&z);
    // The image data of a whole PNG ends its compressed stream.
    return ok && ended;
}

bool fail(std::string *error, const char *text) {
    if (error)
        *error = text;
    return false;
}
} // namespace

bool hdtex_image_probe(const uint8_t *bytes, size_t size, uint64_t budget, ReplacementImageInfo *info,
                       std::string *error) {
    ReplacementImageInfo local;
    ReplacementImageInfo &out = info ? *info : local;
    if (!bytes || size == 0)
        return fail(error, "texture image is empty");
    if (size > HDTEX_IMAGE_MAX_ENCODED)
        return fail(error, "texture image exceeds 64 MiB encoded limit");
    static const uint8_t png_sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    int64_t w = 0, h = 0;
    if (size >= 8 && std::memcmp(bytes, png_sig, 8) == 0) {
        out.format = REPLACEMENT_PNG;
        int x = 0, y = 0, c = 0;
        if (!stbi_info_from_memory(bytes, int(size), &x, &y, &c))
            return fail(error, "malformed PNG texture image header");
        w = x;
        h = y;
    } else if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        out.format = REPLACEMENT_JPEG;
        int x = 0, y = 0, c = 0;
        if (!stbi_info_from_memory(bytes, int(size), &x, &y, &c))
            return fail(error, "malformed JPEG texture image header");
        w = x;
        h = y;
    } else if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0) {
        out.format = REPLACEMENT_WEBP;
        WebPBitstreamFeatures f;
        if (WebPGetFeatures(bytes, size, &f) != VP8_STATUS_OK)
            return fail(error, "malformed WebP texture image header");
        if (f.has_animation)
            return fail(error, "animated WebP texture images are unsupported");
        w = f.width;
        h = f.height;
    } else {
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    }
    if (w < 1 || h < 1 || w > HDTEX_IMAGE_MAX_SIDE || h > HDTEX_IMAGE_MAX_SIDE)
        return fail(error, "texture image dimensions exceed 8192 pixels per side");
    const uint64_t need = uint64_t(w) * uint64_t(h) * 4;
    if (need > budget || need > HDTEX_IMAGE_MAX_DECODED)
        return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    out.width = uint32_t(w);
    out.height = uint32_t(h);
    return true;
}

bool hdtex_image_peek(const uint8_t *bytes, size_t size, uint64_t budget, ReplacementImageInfo *info,
                      std::string *error) {
    if (info)
        *info = ReplacementImageInfo{};
    if (error)
        error->clear();
    ReplacementImageInfo got;
    if (!hdtex_image_probe(bytes, size, budget, &got, error)) {
        if (info)
            info->format = got.format;
        return false;
    }
    if (info)
        *info = got;
    return true;
}

bool hdtex_image_decode(const uint8_t *bytes, size_t size, uint64_t budget, RgbaImage *image,
                        std::string *error) {
    if (error)
        error->clear();
    if (image) {
        image->width = image->height = 0;
        image->rgba.clear();
    }
    ReplacementImageInfo info;
    if (!hdtex_image_probe(bytes, size, budget, &info, error))
        return false;
    if (!image)
        return true;
    const size_t need = size_t(info.width) * info.height * 4;
    try {
        if (info.format == REPLACEMENT_WEBP) {
            std::vector<uint8_t> px(need, 0);
            if (!WebPDecodeRGBAInto(bytes, size, px.data(), need, int(info.width * 4)))
                return fail(error, "malformed WebP texture image payload");
            image->rgba = std::move(px);
        } else {
            if (info.format == REPLACEMENT_PNG && !png_inflates_within(bytes, size, info.width, info.height))
                return fail(error, "malformed PNG/JPEG texture image payload");
            int x = 0, y = 0, c = 0;
            stbi_uc *data = stbi_load_from_memory(bytes, int(size), &x, &y, &c, 4);
            if (!data)
                return fail(error, "malformed PNG/JPEG texture image payload");
            if (uint32_t(x) != info.width || uint32_t(y) != info.height) {
                stbi_image_free(data);
                return fail(error, "texture dimensions changed during decode");
            }
            try {
                image->rgba.assign(data, data + need);
            } catch (...) {
                stbi_image_free(data);
                throw;
            }
            stbi_image_free(data);
        }
    } catch (const std::bad_alloc &) {
        image->rgba.clear();
        return fail(error, "texture image allocation failed");
    }
    image->width = info.width;
    image->height = info.height;
    return true;
}
