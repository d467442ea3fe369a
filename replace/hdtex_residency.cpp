#include "replace/hdtex_residency.h"

#include <cstdlib>
#include <cstring>

#include "replace/hdtex_session.h"

namespace {
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
} // namespace

int hdtex_state_save(uint8_t **out_record, size_t *out_size) {
    if (out_record)
        *out_record = nullptr;
    if (out_size)
        *out_size = 0;
    if (!out_record || !out_size || !g_hdtex_session || !g_hdtex_session->numeric_pack || !g_hdtex_vram)
        return 0;
    uint8_t *blob = nullptr;
    size_t n = 0;
    if (!hdtex_tracker_save(g_hdtex_session->numeric_pack, &blob, &n))
        return 0;
    auto *rec = static_cast<uint8_t *>(std::malloc(16 + n));
    if (!rec) {
        std::free(blob);
        return 0;
    }
    std::memcpy(rec, "PHDR", 4);
    put32(rec + 4, 2);
    put32(rec + 8, hdtex_vram_crc32(g_hdtex_vram, 524288));
    put32(rec + 12, hdtex_pack_id(g_hdtex_session->numeric_pack));
    std::memcpy(rec + 16, blob, n);
    std::free(blob);
    *out_record = rec;
    *out_size = 16 + n;
    return 1;
}

int hdtex_state_load(const uint8_t *rec, size_t size) {
    if (!rec || size < 16)
        return 0;
    if (!g_hdtex_session || !g_hdtex_session->numeric_pack || !g_hdtex_vram)
        return 0;
    if (std::memcmp(rec, "PHDR", 4) != 0 || get32(rec + 4) != 2)
        return 0;
    if (get32(rec + 12) != hdtex_pack_id(g_hdtex_session->numeric_pack))
        return 0;
    if (get32(rec + 8) != hdtex_vram_crc32(g_hdtex_vram, 524288))
        return 0;
    // The restore checks the whole blob before it changes anything.
    return hdtex_tracker_restore(g_hdtex_session->numeric_pack, rec + 16, size - 16);
}
