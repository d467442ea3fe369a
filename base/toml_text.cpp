#include "base/toml_text.h"

#include <cstdio>

void toml_append_basic_string(std::string *out, std::string_view text) {
    if (!out) return;
    out->push_back('"');
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\b': out->append("\\b"); break;
        case '\t': out->append("\\t"); break;
        case '\n': out->append("\\n"); break;
        case '\f': out->append("\\f"); break;
        case '\r': out->append("\\r"); break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char piece[8];
                std::snprintf(piece, sizeof piece, "\\u%04X", c);
                out->append(piece);
            } else {
                out->push_back(ch);
            }
        }
    }
    out->push_back('"');
}

std::string toml_basic_string(std::string_view text) {
    std::string s;
    toml_append_basic_string(&s, text);
    return s;
}
