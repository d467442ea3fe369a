/*
 * Wraps the numeric pack's tracker blob in a 16-byte header on save. On load it hands the blob
 * back only when tag, pack id and VRAM checksum all match the running session. Both directions
 * need a session with a numeric pack and a VRAM pointer, and a load needs the VRAM to hold the
 * saved state's words already, or the checksum refuses the record.
 */
#include "replace/hdtex_residency.h"

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "replace/hdtex_session.h"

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
    // Header layout, little-endian: tag at 0, the constant 2 at 4, CRC of the 1024 * 512 VRAM
    // words at 8, pack id at 12; the blob follows from 16.
    std::memcpy(rec, "PHDR", 4);
    host_put_le32(rec + 4, 2);
    host_put_le32(rec + 8, hdtex_vram_crc32(g_hdtex_vram, 524288));
    host_put_le32(rec + 12, hdtex_pack_id(g_hdtex_session->numeric_pack));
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
    if (std::memcmp(rec, "PHDR", 4) != 0 || host_le32(rec + 4) != 2)
        return 0;
    if (host_le32(rec + 12) != hdtex_pack_id(g_hdtex_session->numeric_pack))
        return 0;
    if (host_le32(rec + 8) != hdtex_vram_crc32(g_hdtex_vram, 524288))
        return 0;
    // The restore checks the whole blob before it changes anything.
    return hdtex_tracker_restore(g_hdtex_session->numeric_pack, rec + 16, size - 16);
}
