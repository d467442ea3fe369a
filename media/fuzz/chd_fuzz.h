// Entry points the CHD fuzz targets drive: bytes in, no crash out.
#pragma once
#include <cstddef>
#include <cstdint>

// The input is a CHD header; when it parses, the same bytes (from the map
// offset on, clipped) are decoded as its map as well.
int media_fuzz_chd_header(const uint8_t *data, size_t size);
// The first 124 bytes are a header; the rest is the map it points at.
int media_fuzz_chd_map(const uint8_t *data, size_t size);
// The whole reader: the bytes as a .chd file, opened (header, map, track
// metadata) and, when it opens, every sector read through the hunk cache
// and the codecs, up to a bound. A read may fail only with its text.
int media_fuzz_chd_reader(const uint8_t *data, size_t size);
