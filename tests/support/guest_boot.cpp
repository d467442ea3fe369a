/*
 * Boots a guest program on the emulated machine inside the test process and collects what it left
 * behind. guest_boot_run resets the machine, hooks in two stop checks and lets the scheduler run.
 * One check sits in the core service table and the other in the cycle sampler, and both look at
 * the result block in guest RAM. The demo helpers write option bytes into that same RAM, so they
 * belong in the install callback, once the resets are over. The machine and the budget are global,
 * so runs must follow one another.
 */
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/machine/dma.h"
#include "core/exec/exec_engine.h"
#include "core/exec/interp.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/timing_models.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"

namespace {
uint64_t budget_end;

// Checked at every dispatched address.
int stop_when_done(uint32_t) {
    if (guest_boot_program_done()) hle_request_stop();
    return 0;
}

// The second way out, for a program that does not reach its done state. `now` is compared with
// budget_end directly, so the budget is a reading of the cycle clock and not a length added to a
// start time.
void budget_hook(uint64_t now, uint32_t, uint32_t) {
    if (guest_boot_program_done() || now >= budget_end) hle_request_stop();
}
}  // namespace

std::string guest_boot_binary_dir() {
    return test_binary_dir();
}

std::string guest_boot_disc(const std::string &name) {
    std::ifstream in(guest_boot_binary_dir() + "/content/guest_manifest.txt");
    std::string kind, path;
    // The manifest is read as pairs of words, and the first disc whose file name without extension
    // equals `name` wins. A manifest that cannot be opened ends the loop at once and gives the
    // empty text.
    while (in >> kind >> path)
        if (kind == "disc" && std::filesystem::path(path).stem() == name) return path;
    return {};
}

void guest_boot_demo_single_pass() {
    constexpr uint32_t kDemoOptionAttractRuns = 0x801F0100u;
    mem_raw_write8(kDemoOptionAttractRuns, 1);
    guest_boot_demo_short_title();
}

void guest_boot_demo_short_title(uint16_t tenths) {
    constexpr uint32_t kDemoOptionTitleWait = 0x801F0102u;  // tenths of a second, 16 bits
    // Low byte first: the default 25 is stored as 0x19 then 0x00, and 300 (0x012C) as 0x2C then
    // 0x01.
    mem_raw_write8(kDemoOptionTitleWait, uint8_t(tenths & 0xFF));
    mem_raw_write8(kDemoOptionTitleWait + 1, uint8_t(tenths >> 8));
}

// Asked at every call the dispatcher makes into game code, so it reads the
// result block's two words straight from RAM (the block always lies there)
// rather than through the bus's region decode.
bool guest_boot_program_done() {
    uint32_t magic, state;
    __builtin_memcpy(&magic, mem_ram + ((QV_RESULT_ADDR + QV_RESULT_OFF_MAGIC) & mem_ram_mask), 4);
    if (magic != QV_RESULT_MAGIC) return false;
    __builtin_memcpy(&state, mem_ram + ((QV_RESULT_ADDR + QV_RESULT_OFF_STATE) & mem_ram_mask), 4);
    return state == QV_RESULT_STATE_DONE;
}

GuestBootRun guest_boot_run(const std::string &bios, const std::string &disc, uint64_t budget_cycles,
                            void (*install)(), void (*finished)()) {
    static CpuContext ctx;
    core_services_reset_defaults();
    cdrom_install_services();
    gpu_install_services();
    mdec_install_services();
    spu_install_services();
    gte_install_services();
    // Set after the defaults and the modules' services, so that none of those calls replaces it.
    core_services.mod_plan_apply = stop_when_done;
    mem_load_bios(bios.c_str());
    cpu_timing_reset();
    gpu_reset(1);
    dma_reset();
    mdec_reset();
    tmr_reset();
    irq_reset();
    spu_reset();
    cpu_event_step_init();
    cdrom_power_on(disc.c_str());
    exec_engine_reset();
    if (install) install();
    cpu_context_reset(&ctx);
    cpu_icache_reset();
    cpu_context_publish(&ctx);
    budget_end = budget_cycles;
    cpu_sample_period = 1 << 20;
    cpu_sample_hook = budget_hook;
    cpu_next_sample_cycle = 0;
    hle_clear_stop();
    // These counters are not reset between runs, so the start values are subtracted at the end.
    uint64_t insns = interp_insn_count, hits = static_hits;
    hle_scheduler_run(&ctx);
    cpu_sample_hook = nullptr;
    cpu_sample_period = 0;
    GuestBootRun r{};
    for (uint32_t i = 0; i < QV_RESULT_SIZE / 4; i++)
        reinterpret_cast<uint32_t *>(&r.block)[i] = mem_raw_read32(QV_RESULT_ADDR + 4 * i);
    r.cycles = cpu_cycles_now();
    r.interp_insns = interp_insn_count - insns;
    r.static_hits = static_hits - hits;
    if (finished) finished();
    cdrom_init(nullptr);
    cpu_context_publish(nullptr);
    return r;
}
