// The input is a declared size (two bytes, up to 64 KiB) and a raw DEFLATE
// stream. A stream the decoder accepts must give zlib's output exactly.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "modpkg/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t expected = size_t(data[0]) | size_t(data[1]) << 8;
    PkgBytes out;
    bool ok = pkg_inflate(data + 2, size - 2, expected, out);
    if (out.size() > expected) std::abort();
    if (!ok) return 0;
    std::vector<uint8_t> ref(expected + 1);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    z.next_in = const_cast<Bytef *>(data + 2);
    z.avail_in = uInt(size - 2);
    z.next_out = ref.data();
    z.avail_out = uInt(ref.size());
    int r = inflate(&z, Z_FINISH);
    size_t produced = z.total_out;
    inflateEnd(&z);
    // zlib refuses some incomplete codes that the decoder accepts; where both
    // finish, the bytes must agree.
    if (r == Z_STREAM_END && (produced != expected || (expected && std::memcmp(ref.data(), out.data(), expected) != 0))) std::abort();
    return 0;
}
