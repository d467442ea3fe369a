// config.yaml text of any shape applied to a fresh pack: only options and
// warnings change, and the limits stay within their caps.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "replace/hashed_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HashedPack *pack = hdtex_pack_new();
    pack->replacements_dir = "/nonexistent-qv-fuzz";
    try {
        hdtex_apply_config_text(pack, std::string(reinterpret_cast<const char *>(data), size));
    } catch (const std::system_error &) {
        // An alias path that is not UTF-8 ends the pack's opening with its text.
    }
    if (pack->max_hash_cache_entries > 4096 || pack->max_hash_cache_bytes > 67108864 || pack->cache_limit > 67108864)
        __builtin_trap();
    hdtex_hashed_pack_free(pack);
    return 0;
}
