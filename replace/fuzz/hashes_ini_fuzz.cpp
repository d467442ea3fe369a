// Hashes.ini text of any shape: parsed into keys and values, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "replace/numeric_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto values = hdtex_parse_hashes_ini(std::string(reinterpret_cast<const char *>(data), size));
    for (const auto &[key, value] : values)
        if (value.empty())
            __builtin_trap();
    return 0;
}
