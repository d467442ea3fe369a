#include "base/number_text.h"

#include <cstdlib>

bool host_parse_hex(const char *text, uint64_t *out, const char **end) {
    if (!text) return false;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    char *stop = nullptr;
    const unsigned long long v = std::strtoull(p, &stop, 16);
    if (stop == p) return false;
    *out = v;
    if (end) *end = stop;
    return true;
}

bool host_parse_hex32(const char *text, uint32_t *out) {
    uint64_t v = 0;
    if (!host_parse_hex(text, &v)) return false;
    *out = uint32_t(v);
    return true;
}
