/*
 * Converts between key records, file names and digests, and holds the strict parsers underneath.
 * hdtex_parse_file_key splits a name, runs the pieces through the number parsers and ends with
 * hdtex_key_valid, the same check hdtex_format_file_key makes before printing, so both directions
 * apply one rule. The digests feed VRAM words to the hash as bytes in a fixed order, whether the
 * words come as a run or as a rectangle. No state is kept between calls, and the number parsers
 * write their results only on success.
 */
#include "replace/hdtex_keys.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace {

const char *kind_word(int kind) { return kind == 0 ? "texupload" : "texpage"; }
const char *format_word(int format) { return format == 0 ? "P4" : format == 1 ? "P8" : "C16"; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The fixed length makes leading zeros mandatory, and 16 hex digits cannot overflow 64 bits.
bool parse_hex16(const std::string &t, uint64_t *out) {
    if (t.size() != 16)
        return false;
    for (char c : t)
        if (!is_hex(c))
            return false;
    return hdtex_parse_u64(t, 16, out);
}

// Only the first argument is folded, and only for ASCII letters, so b must already be lower case.
bool lower_equal(const std::string &a, const char *b) {
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

} // namespace

// The source size counts VRAM words across, while x and w count texels: a P4 source 64 words wide
// holds 256 texels, so x + w may reach 256.
bool hdtex_key_valid(const HdTexKey &k) {
    if (k.kind > 1 || k.format > 2 || k.semi > 1)
        return false;
    if (k.src_w < 1 || k.src_w > 1024 || k.src_h < 1 || k.src_h > 512)
        return false;
    if (k.w == 0 || k.h == 0)
        return false;
    // The region must start and end on whole VRAM words, so a P4 key needs x and w divisible by 4.
    const uint32_t tpw = uint32_t(hdtex_tpw(k.format));
    if (k.x % tpw || k.w % tpw)
        return false;
    if (uint32_t(k.x) + k.w > uint32_t(k.src_w) * tpw || uint32_t(k.y) + k.h > k.src_h)
        return false;
    // A page is 256 texels square in each format, which makes its width 64 words for P4, 128 for
    // P8 and 256 for C16.
    if (k.kind == 1) {
        if (k.src_w != 256 / tpw || k.src_h != 256 || uint32_t(k.x) + k.w > 256 || uint32_t(k.y) + k.h > 256)
            return false;
    }
    // C16 has no palette, so its palette fields must be zero; otherwise keys differing only in
    // unused fields would count as distinct.
    if (k.format == 2)
        return k.palette_hash == 0 && k.pal_min == 0 && k.pal_max == 0;
    return k.pal_min <= k.pal_max && k.pal_max < (k.format == 0 ? 16 : 256);
}

bool hdtex_format_file_key(const HdTexKey &k, char *out, size_t size) {
    if (!out || size == 0 || !hdtex_key_valid(k))
        return false;
    int n;
    if (k.format == 2)
        n = std::snprintf(out, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind_word(k.kind), k.semi ? "ST" : "",
                          format_word(k.format), (unsigned long long)k.hash, unsigned(k.src_w), unsigned(k.src_h),
                          unsigned(k.x), unsigned(k.y), unsigned(k.w), unsigned(k.h));
    else
        n = std::snprintf(out, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind_word(k.kind),
                          k.semi ? "ST" : "", format_word(k.format), (unsigned long long)k.hash,
                          (unsigned long long)k.palette_hash, unsigned(k.src_w), unsigned(k.src_h), unsigned(k.x),
                          unsigned(k.y), unsigned(k.w), unsigned(k.h), unsigned(k.pal_min), unsigned(k.pal_max));
    // snprintf returns the length it wanted to write, so a result of size or more means the name
    // was cut. The buffer is emptied to keep a partial name from being used.
    if (n < 0 || size_t(n) >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool hdtex_parse_file_key(const char *name_c, HdTexKey *out) {
    if (!name_c || !out)
        return false;
    std::string name = name_c;
    if (name.size() > 192 || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return false;
    // The last extension decides whether the name is accepted, but the text is cut at the first
    // dot, so a key followed by .note.png parses like the same key with .png. A name without a dot
    // is taken whole.
    if (const size_t last = name.rfind('.'); last != std::string::npos) {
        const std::string ext = name.substr(last);
        if (!lower_equal(ext, ".png") && !lower_equal(ext, ".jpg") && !lower_equal(ext, ".jpeg") &&
            !lower_equal(ext, ".webp"))
            return false;
        name = name.substr(0, name.find('.'));
    }
    std::vector<std::string> tok;
    size_t start = 0;
    for (;;) {
        const size_t dash = name.find('-', start);
        tok.push_back(name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos)
            break;
        start = dash + 1;
        if (tok.size() > 10)
            return false;
    }
    // C16 names have 7 parts; paletted names have 10, adding the palette hash and the two ends of
    // the palette range.
    if (tok.size() != 7 && tok.size() != 10)
        return false;
    HdTexKey k;
    if (tok[0] == "texupload")
        k.kind = 0;
    else if (tok[0] == "texpage")
        k.kind = 1;
    else
        return false;
    std::string f = tok[1];
    if (f.size() >= 3 && f.compare(0, 2, "ST") == 0) {
        k.semi = 1;
        f = f.substr(2);
    }
    if (f == "P4")
        k.format = 0;
    else if (f == "P8")
        k.format = 1;
    else if (f == "C16")
        k.format = 2;
    else
        return false;
    if (!parse_hex16(tok[2], &k.hash))
        return false;
    // Index of the source size part; the palette hash pushes it from 3 to 4.
    size_t g;
    if (k.format != 2) {
        if (tok.size() != 10 || !parse_hex16(tok[3], &k.palette_hash))
            return false;
        g = 4;
    } else {
        if (tok.size() != 7)
            return false;
        g = 3;
    }
    if (!hdtex_parse_size(tok[g], &k.src_w, &k.src_h) || !hdtex_parse_u16(tok[g + 1], 10, &k.x) ||
        !hdtex_parse_u16(tok[g + 2], 10, &k.y) || !hdtex_parse_size(tok[g + 3], &k.w, &k.h))
        return false;
    if (k.format != 2) {
        const std::string &p = tok[8];
        uint16_t lo = 0, hi = 0;
        if (p.empty() || p[0] != 'P' || !hdtex_parse_u16(p.substr(1), 10, &lo) || lo > 255 ||
            !hdtex_parse_u16(tok[9], 10, &hi) || hi > 255)
            return false;
        k.pal_min = uint8_t(lo);
        k.pal_max = uint8_t(hi);
    }
    // Well-formed text can still describe an impossible region, so the assembled key is checked
    // before out is touched.
    if (!hdtex_key_valid(k))
        return false;
    *out = k;
    return true;
}

// Splitting each word into bytes by hand gives the same digest on any host byte order, and feeding
// blocks of 1024 words does not alter it. Refused input returns 0, whereas a count of zero returns
// the digest of empty input.
uint64_t hdtex_hash_words(const uint16_t *words, uint64_t count) {
    if (count > HDTEX_VRAM_WORDS || (!words && count))
        return 0;
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    uint8_t buf[2048];
    for (uint64_t at = 0; at < count;) {
        const uint64_t n = count - at < 1024 ? count - at : 1024;
        for (uint64_t i = 0; i < n; i++) {
            buf[2 * i] = uint8_t(words[at + i]);
            buf[2 * i + 1] = uint8_t(words[at + i] >> 8);
        }
        XXH3_64bits_update(&state, buf, size_t(n * 2));
        at += n;
    }
    return XXH3_64bits_digest(&state);
}

// Hashes the rows one after another without the words between them, so the digest equals
// hdtex_hash_words over the same words packed together. The rectangle must lie inside VRAM, since
// nothing wraps here; that also bounds a row to 1024 words, which exactly fills buf.
uint64_t hdtex_hash_vram_rect(const uint16_t *vram, uint64_t length, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h) {
    if (!vram || length < HDTEX_VRAM_WORDS || !w || !h || uint64_t(x) + w > 1024 || uint64_t(y) + h > 512)
        return 0;
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    uint8_t buf[2048];
    for (uint32_t row = 0; row < h; row++) {
        const uint16_t *src = vram + size_t(y + row) * 1024 + x;
        for (uint32_t i = 0; i < w; i++) {
            buf[2 * i] = uint8_t(src[i]);
            buf[2 * i + 1] = uint8_t(src[i] >> 8);
        }
        XXH3_64bits_update(&state, buf, size_t(w) * 2);
    }
    return XXH3_64bits_digest(&state);
}

std::string hdtex_trim_space(const std::string &t) {
    const char *ws = " \t\r\n";
    const size_t a = t.find_first_not_of(ws);
    if (a == std::string::npos)
        return {};
    const size_t b = t.find_last_not_of(ws);
    return t.substr(a, b - a + 1);
}

// Text from a colon on is ignored, so a.png:x counts as a.png. A name that is nothing but an
// extension, such as .png, is not an image.
bool hdtex_is_image_extension(const std::filesystem::path &path) {
    std::string name = path.filename().string();
    if (const size_t colon = name.find(':'); colon != std::string::npos)
        name = name.substr(0, colon);
    if (name == "." || name == "..")
        return false;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string ext = name.substr(dot);
    return lower_equal(ext, ".png") || lower_equal(ext, ".jpg") || lower_equal(ext, ".jpeg") ||
           lower_equal(ext, ".webp");
}

namespace {
// Accepts bare digits only: no sign, space or prefix. The callers' limits are all far above 15, so
// max - d below cannot wrap.
bool parse_unsigned(const std::string &t, int radix, uint64_t max, uint64_t *out) {
    if (t.empty() || (radix != 10 && radix != 16))
        return false;
    uint64_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // Tests for overflow before multiplying. With max 65535 and radix 10, after 6553 the digit
        // 5 passes, since 65530 / 10 is 6553, but the digit 6 fails, since 65529 / 10 is 6552.
        if (v > (max - uint64_t(d)) / uint64_t(radix))
            return false;
        v = v * uint64_t(radix) + uint64_t(d);
    }
    *out = v;
    return true;
}
} // namespace

bool hdtex_parse_u16(const std::string &t, int radix, uint16_t *out) {
    uint64_t v;
    if (!out || !parse_unsigned(t, radix, 0xFFFF, &v))
        return false;
    *out = uint16_t(v);
    return true;
}

bool hdtex_parse_u32(const std::string &t, int radix, uint32_t *out) {
    uint64_t v;
    if (!out || !parse_unsigned(t, radix, 0xFFFFFFFFull, &v))
        return false;
    *out = uint32_t(v);
    return true;
}

bool hdtex_parse_u64(const std::string &t, int radix, uint64_t *out) {
    uint64_t v;
    if (!out || !parse_unsigned(t, radix, ~0ull, &v))
        return false;
    *out = v;
    return true;
}

// Reads text such as 64x256. Zero on either side is refused, and a second x fails as a non-digit;
// w and h are written only once both numbers are good.
bool hdtex_parse_size(const std::string &t, uint16_t *w, uint16_t *h) {
    const size_t x = t.find('x');
    if (x == std::string::npos)
        return false;
    uint16_t a, b;
    if (!hdtex_parse_u16(t.substr(0, x), 10, &a) || !hdtex_parse_u16(t.substr(x + 1), 10, &b) || !a || !b)
        return false;
    *w = a;
    *h = b;
    return true;
}

std::filesystem::path path_from_utf8(const std::string &t) {
    if (t.size() > 2147483647ull)
        throw std::system_error(std::make_error_code(std::errc::value_too_large), "path text too long");
    // Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
    const auto *s = reinterpret_cast<const unsigned char *>(t.data());
    const size_t n = t.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        size_t len;
        // Only the second byte's range depends on the lead byte. After E0 or F0 a low second byte
        // would be an overlong form, after ED a high one would be a surrogate, and after F4 a high
        // one would pass U+10FFFF. Leads C0 and C1 could only start overlong forms, so they fall
        // through to the error.
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else
            throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "invalid UTF-8 path");
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // text is not read past it.
        if (i + len > n)
            throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), "invalid UTF-8 path");
        for (size_t j = 1; j < len; j++) {
            const unsigned b = s[i + j];
            const unsigned l = j == 1 ? lo : 0x80, u = j == 1 ? hi : 0xBF;
            if (b < l || b > u)
                throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                        "invalid UTF-8 path");
        }
        i += len;
    }
    return std::filesystem::path(t);
}

// The xor comes before the multiplication, which is what makes this the 1a variant; empty input
// returns the starting value.
uint64_t hdtex_fnv1a64(const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; i++) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}
