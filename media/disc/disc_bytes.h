// What the disc image readers share: a raw sector's sync pattern and
// big-endian fields of the CHD container.
#pragma once
#include <cstdint>

// The 12 bytes that start every raw data sector.
inline constexpr uint8_t kCdSectorSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// `bytes` bytes at `p` as one big-endian number.
inline uint64_t disc_read_be(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
    return v;
}
