#include "base/json_text.h"

#include <cstdio>

void json_append_escaped(std::string *out, std::string_view text, JsonControlBytes control) {
    if (!out) return;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(ch);
        } else if (c < 0x20) {
            if (control == JsonControlBytes::space) {
                out->push_back(' ');
                continue;
            }
            switch (c) {
            case '\n': out->append("\\n"); break;
            case '\r': out->append("\\r"); break;
            case '\t': out->append("\\t"); break;
            case '\b': out->append("\\b"); break;
            case '\f': out->append("\\f"); break;
            default: {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04x", c);
                out->append(u);
            }
            }
        } else {
            out->push_back(ch);
        }
    }
}

std::string json_escaped(std::string_view text, JsonControlBytes control) {
    std::string s;
    json_append_escaped(&s, text, control);
    return s;
}
