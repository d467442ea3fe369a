// Little-endian integers in byte buffers, for the file and state formats
// the program reads and writes: the same bytes whatever the host's order.
#pragma once
#include <cstdint>
#include <vector>

inline uint16_t host_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t host_le32(const uint8_t *p) { return uint32_t(host_le16(p)) | uint32_t(host_le16(p + 2)) << 16; }
inline uint64_t host_le64(const uint8_t *p) { return uint64_t(host_le32(p)) | uint64_t(host_le32(p + 4)) << 32; }

inline void host_put_le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void host_put_le32(uint8_t *p, uint32_t v) {
    host_put_le16(p, uint16_t(v));
    host_put_le16(p + 2, uint16_t(v >> 16));
}
inline void host_put_le64(uint8_t *p, uint64_t v) {
    host_put_le32(p, uint32_t(v));
    host_put_le32(p + 4, uint32_t(v >> 32));
}

// The same appended at the end of `out`.
inline void host_append_le16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void host_append_le32(std::vector<uint8_t> &out, uint32_t v) {
    host_append_le16(out, uint16_t(v));
    host_append_le16(out, uint16_t(v >> 16));
}
inline void host_append_le64(std::vector<uint8_t> &out, uint64_t v) {
    host_append_le32(out, uint32_t(v));
    host_append_le32(out, uint32_t(v >> 32));
}
