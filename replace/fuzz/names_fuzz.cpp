// Pack file names of any shape: a name that parses formats back to a name
// that parses to the same key; numeric names parse or are refused.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "replace/hdtex_keys.h"
#include "replace/numeric_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string name(reinterpret_cast<const char *>(data), size);
    HdTexKey key;
    if (hdtex_parse_file_key(name.c_str(), &key)) {
        char out[192];
        HdTexKey again;
        if (!hdtex_format_file_key(key, out, sizeof out) || !hdtex_parse_file_key(out, &again) ||
            again.hash != key.hash || again.palette_hash != key.palette_hash || again.w != key.w ||
            again.pal_max != key.pal_max)
            __builtin_trap();
    }
    uint32_t d, c;
    hdtex_parse_numeric_name(name, &d, &c);
    return 0;
}
