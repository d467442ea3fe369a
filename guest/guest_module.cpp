// Installing a generated game module into the dispatcher.
#include "guest/guest_module.h"

#include <cstdlib>

#include "core/exec/code_pages.h"
#include "core/exec/dispatch.h"
#include "core/exec/hook_hold.h"
#include "core/exec/interp_sites.h"
#include "core/machine/layout.h"
#include "core/machine/services.h"
#include "core/exec/overlay_static_hits.h"
#include "base/env_switch.h"
#include "overlay/overlay_core.h"
#include "overlay/ovl_static.h"

namespace {

// The installed module's static overlay table, per pc the number of
// dispatches through it and the variant that matched last (tried first next
// time: the overlay in memory usually stays the same).
struct StaticOverlayTable {
    const OverlayStaticRow *rows = nullptr;
    const OverlayStaticPc *pcs = nullptr;
    uint32_t count = 0;
    uint64_t *hits = nullptr;
    uint32_t *last = nullptr;
    uint32_t found = 0;  // the pc of the last lookup that found a variant
    bool probing = false;
};
StaticOverlayTable sot;

void static_table_release() {
    std::free(sot.hits);
    std::free(sot.last);
    sot = StaticOverlayTable{};
    ovl_static_entry_source = OvlStaticEntrySource{nullptr, nullptr};
    overlay_static_dispatched = nullptr;
}

void static_table_dispatched() { ++sot.hits[sot.found]; }

uint32_t static_entry_count() { return sot.count; }

bool static_entry_info(uint32_t index, uint32_t *pc, uint32_t *variants, uint64_t *hits) {
    if (index >= sot.count) return false;
    if (pc) *pc = sot.pcs[index].addr;
    if (variants) *variants = sot.pcs[index].variants;
    if (hits) *hits = sot.hits[index];
    return true;
}

// A module hands its tables to the picker with every lookup; one lookup made
// while probing records them, so the per-pc counters exist from install on.
void static_table_learn(GuestFn (*find)(uint32_t)) {
    static_table_release();
    if (!find) return;
    sot.probing = true;
    find(0);
    sot.probing = false;
    if (!sot.pcs || !sot.count) return;
    sot.hits = static_cast<uint64_t *>(std::calloc(sot.count, sizeof(uint64_t)));
    sot.last = static_cast<uint32_t *>(std::calloc(sot.count, sizeof(uint32_t)));
    if (!sot.hits || !sot.last) {
        static_table_release();
        return;
    }
    ovl_static_entry_source = OvlStaticEntrySource{static_entry_count, static_entry_info};
    overlay_static_dispatched = static_table_dispatched;
}

}  // namespace

void guest_module_install(const GuestModuleLayout &m) {
    main_exe_find = m.find;
    overlay_static_find = m.overlay_find;
    exec_layout.main_text_lo = m.text_phys_lo;
    exec_layout.main_text_span = m.text_span;
    // The code-range checks compare translated code only; stores to the data
    // behind it need no comparison against the image.
    mem_text_image_set(m.image_base & 0x1FFFFFFFu, m.image, m.code_size ? m.code_size : m.image_size);
    mem_text_window_set(m.image_base, m.image_size, 0);
    static_table_learn(m.overlay_find);
    cpu_ws_generated_sites_set(m.ws_sites, m.ws_site_count, m.text_phys_lo, m.code_size ? m.code_size : m.image_size);
}

void guest_module_uninstall() {
    cpu_ws_generated_sites_set(nullptr, 0, 0, 0);
    main_exe_find = nullptr;
    overlay_static_find = nullptr;
    static_table_release();
    ExecLayout d = exec_layout_defaults();
    exec_layout.main_text_lo = d.main_text_lo;
    exec_layout.main_text_span = d.main_text_span;
    text_image = TextImage{};
}

void guest_bios_install(const GuestBiosLayout &b) {
    bios_static_table = b.table;
    bios_static_count = b.table_rows;
    ExecLayout e = b.exec;
    e.main_text_lo = exec_layout.main_text_lo;
    e.main_text_span = exec_layout.main_text_span;
    exec_layout = e;
    bios_codegen_identity = b.codegen_identity;
    guest_layout.bios_size = b.bios_size;
    guest_layout.reset_vector = b.reset_vector;
    guest_layout.exception_vector = b.exception_vector;
    guest_layout.shell_base = b.shell_base;
    guest_layout.kernel_copy_base = b.kernel_copy_base;
    bios_backend_register(b.backend);
    bios_backend_activate(b.backend);
}

void guest_bios_uninstall() {
    bios_static_table = nullptr;
    bios_static_count = 0;
    ExecLayout d = exec_layout_defaults();
    d.main_text_lo = exec_layout.main_text_lo;
    d.main_text_span = exec_layout.main_text_span;
    exec_layout = d;
    bios_backend_registry_reset();
    guest_layout_reset();
}

namespace {
EnvSwitch sw_force_interp{"PSX_FORCE_INTERP", EnvSwitch::OptIn};
}  // namespace

GuestFn guest_overlay_pick(const OverlayStaticRow *rows, const OverlayStaticPc *pcs, uint32_t n, uint32_t pc) {
    if (__builtin_expect(sot.probing, 0)) {
        sot.rows = rows;
        sot.pcs = pcs;
        sot.count = n;
        return nullptr;
    }
    // The overlay dispatch path has no check of its own for the switch.
    if (sw_force_interp.on()) return nullptr;
    // PC hooks and per-address callbacks fire where the uncompiled-code
    // runner reaches an address: while any is armed, overlay code runs
    // there, as native overlay libraries do.
    if (mod_hook_flag) return nullptr;
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (pcs[mid].addr < pc) lo = mid + 1;
        else hi = mid;
    }
    OverlayStaticCounts &counts = cpu_overlay_static_counts;
    if (lo >= n || pcs[lo].addr != pc) {
        counts.address_misses++;
        return nullptr;
    }
    const uint32_t variants = pcs[lo].variants;
    const bool counted = pcs == sot.pcs && sot.hits;
    const uint32_t first = counted && sot.last[lo] < variants ? sot.last[lo] : 0;
    for (uint32_t k = 0; k < variants; k++) {
        // the remembered variant, then the others in table order; every
        // check is counted, and every failed one
        const uint32_t i = k == 0 ? first : (k <= first ? k - 1 : k);
        const OverlayStaticRow &r = rows[pcs[lo].first + i];
        counts.checks++;
        if (!overlay_variant_matches(r.ranges, r.range_count, r.hash)) {
            counts.variant_misses++;
            continue;
        }
        // Held for an armed instruction hook: the interpreter runs it, so that the hook fires.
        if (cpu_hook_hold_count && cpu_hook_held_overlay(r.ranges, r.range_count)) return nullptr;
        if (counted) {
            sot.found = lo;
            sot.last[lo] = i;
        }
        return r.fn;
    }
    return nullptr;
}
