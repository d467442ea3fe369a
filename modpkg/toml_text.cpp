#include "modpkg/toml_text.h"

#include <stdexcept>

#include "config/toml_file.h"

bool pkg_utf8_valid(const std::string &text) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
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
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

toml::value pkg_toml_parse(const std::string &text, const std::string &name) {
    if (!pkg_utf8_valid(text)) throw std::runtime_error("[error] the file is not UTF-8 text: " + name);
    toml::value root;
    std::string message;
    if (cfg_toml_parse_text(text, name, &root, &message) != CfgTomlStatus::ok) throw std::runtime_error(message);
    return root;
}
