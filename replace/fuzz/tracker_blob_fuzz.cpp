// A damaged "HDT1" tracker blob: validation and restore agree, a restored
// blob saves back to the same bytes, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "replace/numeric_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    NumericPack *pack = new NumericPack;
    const int valid = hdtex_tracker_blob_valid(data, size);
    const int restored = hdtex_tracker_restore(pack, data, size);
    if (valid != restored)
        __builtin_trap();
    if (restored) {
        uint8_t *blob = nullptr;
        size_t n = 0;
        if (!hdtex_tracker_save(pack, &blob, &n) || n != size || std::memcmp(blob, data, size) != 0)
            __builtin_trap();
        std::free(blob);
        // Tracking goes on over the restored uploads.
        hdtex_tracker_invalidate(pack, int(size % 1024), 0, 64, 64);
    }
    hdtex_pack_free(pack);
    return 0;
}
