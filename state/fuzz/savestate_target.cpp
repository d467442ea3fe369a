// libFuzzer target: arbitrary bytes as a save-state image, through the chunk
// reader and the whole load engine (header, frames, inflation, every
// device's checks) against a machine with its devices reset.
#include <cstddef>
#include <cstdint>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ready) setup();
    SaveStateParse p;
    if (savestate_parse(data, size, &p)) {
        for (const SaveStateChunk &c : p.chunks)
            if (c.size) {
                volatile uint8_t first = c.data[0], last = c.data[c.size - 1];
                (void)first;
                (void)last;
            }
    }
    // The seeds are whole images of a reset machine saved with BIOS id 1
    // and entry id 2, so mutations get past the header to the chunk checks.
    savestate_load_image(data, size, 1, 2, &ctx, nullptr);
    return 0;
}
