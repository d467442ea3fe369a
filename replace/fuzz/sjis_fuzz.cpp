// Shift-JIS byte runs and UTF-8 texts of any shape, including runs that end
// mid-character at the end of guest RAM: strings are read within their
// bounds and the encoders keep their sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "replace/xlate_sjis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::vector<uint8_t> ram(2u << 20);
    const XlateRam r{ram.data(), 0x1FFFFF};
    const size_t n = size < 4096 ? size : 4096;
    // The run at the start of RAM and again ending exactly at its end (the
    // physical 8 MiB, where a lead byte may have no trail).
    std::memcpy(ram.data() + 0x1000, data, n);
    std::memcpy(ram.data() + ram.size() - n, data, n);
    uint8_t out[kSjisMaxString + 1];
    for (uint32_t a : {0x80001000u, uint32_t(0x80800000u - n), uint32_t(0x807FFFFFu)}) {
        uint32_t len = 0, term = 0;
        if (sjis_read_guest_string(r, a, out, &len, &term)) {
            if (len > kSjisMaxString || (term != 1 && term != 2)) __builtin_trap();
            sjis_looks_like_text(out, len);
        }
    }
    sjis_looks_like_text(data, size);
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<uint8_t> coded;
    sjis_encode_entry(text, &coded);
    if (coded.size() > 2 * size) __builtin_trap();
    const uint32_t width = size ? data[0] : 0;
    if (xlate_encode_label(text, width).size() > width) __builtin_trap();
    if (xlate_encode_inplace(text).size() > 2 * size) __builtin_trap();
    return 0;
}
