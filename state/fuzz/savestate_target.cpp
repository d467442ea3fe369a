// libFuzzer target: arbitrary bytes as a save-state image, through the chunk
// reader and the whole load engine (header, frames, inflation, every
// device's checks) against a machine with its devices reset.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "gpu/core/gpu.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "state/savestate.h"

namespace {
CpuContext ctx;
bool ready = false;

void setup() {
    core_services_reset_defaults();
    gpu_install_services();
    cdrom_install_services();
    mdec_install_services();
    spu_install_services();
    gpu_reset(1);
    dma_reset();
    mdec_reset();
    tmr_reset();
    irq_reset();
    spu_reset();
    cpu_context_reset(&ctx);
    cpu_context_publish(&ctx);
    ready = true;
}
}  // namespace

// A valid image of the reset machine, built once; inputs are read as edits
// to it, so most runs get past the header into the chunk checks. It is the
// uncompressed form (no inflation per run); compressed framing is reached
// through the raw-bytes pass.
std::vector<uint8_t> base;
std::vector<size_t> chunk_at;  // offset of every chunk header in `base`

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ready) {
        setup();
        savestate_save_blob(&ctx, 1, 2, &base);
        SaveStateParse p;
        savestate_parse(base.data(), base.size(), &p);
        for (const SaveStateChunk &c : p.chunks) chunk_at.push_back(size_t(c.data - base.data()) - 16);
    }
    // The bytes themselves as an image: the chunk reader alone.
    SaveStateParse p;
    if (savestate_parse(data, size, &p)) {
        for (const SaveStateChunk &c : p.chunks)
            if (c.size) {
                volatile uint8_t first = c.data[0], last = c.data[c.size - 1];
                (void)first;
                (void)last;
            }
    }
    // The bytes as edits of the valid image: a u32 length to cut it to,
    // then (u16 chunk, u16 offset, u8 xor) triples, each editing a chunk's
    // header or the start of its body (offsets from 0xFF00 edit the image
    // header); the whole load engine runs on the result.
    std::vector<uint8_t> img = base;
    size_t at = 0;
    uint32_t cut = 0;
    if (size >= 4) {
        std::memcpy(&cut, data, 4);
        at = 4;
        if (cut % 8 == 1) img.resize(cut % (img.size() + 1));
    }
    while (size - at >= 5) {
        uint16_t chunk, off;
        std::memcpy(&chunk, data + at, 2);
        std::memcpy(&off, data + at + 2, 2);
        const uint8_t x = data[at + 4];
        at += 5;
        size_t pos = off >= 0xFF00 ? size_t(off - 0xFF00) % SAVESTATE_HEADER_SIZE
                                   : chunk_at[chunk % chunk_at.size()] + off % 4096;
        if (pos < img.size()) img[pos] ^= x;
    }
    // As every caller does after a load: the clock takes the restored time.
    if (savestate_load_image(img.data(), img.size(), 1, 2, &ctx, nullptr)) cpu_timing_rebase(&ctx);
    return 0;
}
