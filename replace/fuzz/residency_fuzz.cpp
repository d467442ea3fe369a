// A damaged residency record ("PHDR") from a save state's side file, given
// to a session with a numeric pack: refused or restored, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "replace/hdtex_residency.h"
#include "replace/hdtex_session.h"

namespace {
std::vector<uint16_t> vram(524288, 0x1234);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static HdTexSession *session = [] {
        auto *s = new HdTexSession;
        s->numeric_pack = new NumericPack;
        s->numeric_pack->pack_id = 0x12345678;
        s->replace = true;
        return s;
    }();
    g_hdtex_session = session;
    g_hdtex_vram = vram.data();
    // The record's checks after the head are reached too: the fuzzer's
    // bytes get the right head when they start with "PHDR".
    std::vector<uint8_t> rec(data, data + size);
    if (rec.size() >= 16 && std::memcmp(rec.data(), "PHDR", 4) == 0) {
        const uint32_t crc = hdtex_vram_crc32(vram.data(), vram.size()), id = 0x12345678;
        std::memcpy(&rec[8], &crc, 4);
        std::memcpy(&rec[12], &id, 4);
    }
    if (hdtex_state_load(rec.data(), rec.size())) {
        hdtex_tracker_invalidate(session->numeric_pack, 0, 0, 64, 64);
        hdtex_tracker_reset(session->numeric_pack);
    }
    g_hdtex_session = nullptr;
    return 0;
}
