// Hostile PNG, JPEG and WebP bytes through the replacement image gate: a
// refusal with a message, never a crash or an allocation beyond the limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "replace/hdtex_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ReplacementImageInfo info;
    std::string error;
    // A small budget keeps every accepted decode small.
    if (hdtex_image_peek(data, size, 1 << 22, &info, &error)) {
        RgbaImage img;
        if (hdtex_image_decode(data, size, 1 << 22, &img, &error) && img.rgba.size() != size_t(img.width) * img.height * 4)
            __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
