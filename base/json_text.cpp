#include "base/json_text.h"

#include <cstdio>
#include <cstring>

void json_append_escaped(std::string *out, std::string_view text, JsonControlBytes control, size_t limit) {
    if (!out) return;
    size_t added = 0;
    char piece[8];
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        size_t n = 0;
        if (c == '"' || c == '\\') {
            piece[n++] = '\\';
            piece[n++] = ch;
        } else if (control == JsonControlBytes::ascii && (c < 0x20 || c >= 0x80)) {
            if (c == '\r') continue;
            if (c == '\n' || c == '\t') {
                piece[n++] = '\\';
                piece[n++] = c == '\n' ? 'n' : 't';
            } else {
                n = size_t(std::snprintf(piece, sizeof piece, "\\u%04x", c));
            }
        } else if (control == JsonControlBytes::line_feed && c < 0x20) {
            if (c != '\n') continue;
            piece[n++] = '\\';
            piece[n++] = 'n';
        } else if (c < 0x20) {
            const char *named = nullptr;
            if (control == JsonControlBytes::escape) {
                switch (c) {
                case '\n': named = "\\n"; break;
                case '\r': named = "\\r"; break;
                case '\t': named = "\\t"; break;
                case '\b': named = "\\b"; break;
                case '\f': named = "\\f"; break;
                default: break;
                }
            }
            if (control == JsonControlBytes::space) {
                piece[n++] = ' ';
            } else if (named) {
                piece[n++] = named[0];
                piece[n++] = named[1];
            } else {
                n = size_t(std::snprintf(piece, sizeof piece,
                                         control == JsonControlBytes::unicode ? "\\u%04X" : "\\u%04x", c));
            }
        } else {
            piece[n++] = ch;
        }
        if (limit != std::string::npos && added + n > limit) break;
        out->append(piece, n);
        added += n;
    }
}

std::string json_escaped(std::string_view text, JsonControlBytes control, size_t limit) {
    std::string s;
    json_append_escaped(&s, text, control, limit);
    return s;
}

size_t json_escape_into(char *out, size_t size, std::string_view text, JsonControlBytes control) {
    if (!out || size == 0) return 0;
    const std::string s = json_escaped(text, control, size - 1);
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return s.size();
}

const char *json_find_key(const char *text, std::string_view key) {
    if (!text) return nullptr;
    const size_t n = key.size();
    const char *start = text;
    while (*start == ' ' || *start == '\t') ++start;
    if (*start != '{') {
        for (const char *p = std::strchr(text, '"'); p; p = std::strchr(p + 1, '"'))
            if (std::strncmp(p + 1, key.data(), n) == 0 && p[n + 1] == '"') return p + n + 2;
        return nullptr;
    }
    bool in_string = false;
    for (const char *p = start; *p; ++p) {
        if (in_string) {
            if (*p == '\\' && p[1]) ++p;
            else if (*p == '"') in_string = false;
            continue;
        }
        if (*p != '"') continue;
        if (std::strncmp(p + 1, key.data(), n) == 0 && p[n + 1] == '"') {
            const char *q = p + n + 2;
            while (*q == ' ' || *q == '\t') ++q;
            if (*q == ':') return p + n + 2;
        }
        in_string = true;
    }
    return nullptr;
}
