#include "base/text.h"

#include <cmath>
#include <cstring>

#include <sstream>

static bool c_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string host_to_lower(std::string text) {
    for (char &c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z')
            c = char(u + ('a' - 'A'));
    }
    return text;
}

std::string host_to_upper(std::string text) {
    for (char &c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z')
            c = char(u - ('a' - 'A'));
    }
    return text;
}

std::string host_trim_copy(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && c_space(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && c_space(static_cast<unsigned char>(text[e - 1])))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string host_trim(const std::string &text) { return host_trim_copy(text); }

std::vector<uint64_t> host_parse_binding_list(const std::string &text, HostControlParser parse) {
    std::vector<uint64_t> out;
    if (!parse)
        return out;
    std::istringstream in(text);
    std::string field;
    while (std::getline(in, field, ',')) {
        uint64_t code = parse(field);
        if (uint32_t(code) != 0)
            out.push_back(code);
    }
    return out;
}

double host_clamp_fast_forward_speed(double x) {
    if (!std::isfinite(x))
        return 4.0;
    if (x < 1.0)
        x = 1.0;
    if (x > 5.0)
        x = 5.0;
    return std::floor(x * 10.0 + 0.5) / 10.0;
}

uint8_t host_axis_to_byte(int16_t v) {
    if (v <= 0)
        return 0;
    if (v >= 32767)
        return 255;
    return uint8_t((uint32_t(v) * 255u + 16383u) / 32767u);
}

std::u16string host_utf8_to_wide(const char *bytes, size_t length) {
    std::u16string out;
    if (!bytes || length == 0)
        return out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    const unsigned char *end = p + length;
    out.reserve(length);
    while (p < end) {
        unsigned char c = *p;
        uint32_t cp;
        int extra;
        uint32_t min;
        if (c < 0x80) {
            out.push_back(char16_t(c));
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F, extra = 1, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F, extra = 2, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07, extra = 3, min = 0x10000;
        } else {
            out.push_back(u'\uFFFD');
            ++p;
            continue;
        }
        const unsigned char *q = p + 1;
        int got = 0;
        while (got < extra && q < end && (*q & 0xC0) == 0x80) {
            cp = (cp << 6) | (*q & 0x3F);
            ++q;
            ++got;
        }
        if (got < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // One replacement for the lead byte; continuation bytes that
            // followed it are consumed with it.
            out.push_back(u'\uFFFD');
            p = q;
            continue;
        }
        p = q;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

bool host_utf8_valid(std::string_view text) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t len;
        uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; k++) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string host_escape_controls(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool host_copy_text(char *out, size_t size, std::string_view text) {
    if (!out || size == 0) return text.empty();
    size_t n = text.size();
    const bool whole = n < size;
    if (!whole) {
        n = size - 1;
        // Back off the continuation bytes of a character cut in two, and its
        // lead byte.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    }
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return whole;
}
