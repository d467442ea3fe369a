/*
 * Fills an `XlateMachine` with access to RAM, the text image and VRAM, hands it to the translation
 * service, and only then sets the two hooks, so neither can call into the service before it has
 * its machine.
 */
#include "host/translation.h"

#include "core/machine/bus.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "replace/xlate.h"

void host_translation_install() {
    XlateMachine m;
    m.ram = mem_ram_base();
    m.ram_mask = &mem_ram_mask;
    m.ram_write8 = [](uint32_t address, uint8_t value) { mem_host_write8(address, value); };
    m.text_image_patch = mem_text_image_patch;
    m.vram_read = [](int x, int y) { return rb_vram_read(x, y); };
    m.vram_write = [](int x, int y, uint16_t pixel) { rb_poke(x, y, pixel); };
    xlate_set_machine(m);
    core_services.xlate_on_function_entry = [](CpuContext *ctx, uint32_t pc) { xlate_on_function_entry(ctx->gpr, pc); };
    gpu_hooks.xlate_vram_upload_hook = xlate_on_vram_upload;
}
