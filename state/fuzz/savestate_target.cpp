// libFuzzer target: arbitrary bytes as a save-state image, through the chunk
// reader and the whole load engine (header, frames, inflation, every
// device's checks) against a machine with its devices reset.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/irq.h"
#include "core/services.h"
#include "core/timers.h"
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

// A valid file image of the reset machine, built once; inputs are read as
// edits to it, so most runs get past the header into the chunk checks.
std::vector<uint8_t> base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ready) {
        setup();
        savestate_write_image(&ctx, 1, 2, true, &base);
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
    // then (u32 offset, u8 xor) pairs; the whole load engine runs on it.
    std::vector<uint8_t> img = base;
    size_t at = 0;
    auto u32 = [&](uint32_t *v) {
        if (size - at < 4) return false;
        std::memcpy(v, data + at, 4);
        at += 4;
        return true;
    };
    uint32_t cut = 0;
    if (u32(&cut) && cut % 4 == 1) img.resize(cut % (img.size() + 1));
    uint32_t off = 0;
    while (u32(&off) && at < size) {
        const uint8_t x = data[at++];
        if (!img.empty()) img[off % img.size()] ^= x;
    }
    savestate_load_image(img.data(), img.size(), 1, 2, &ctx, nullptr);
    return 0;
}
