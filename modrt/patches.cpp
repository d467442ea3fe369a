// The committed plan's patches of the game executable: checked against the
// bytes they expect and written once, when the guest first enters the
// executable's entry point; checked and written again after a state load.
#include <cstdio>
#include <map>

#include "core/machine/bus.h"
#include "core/exec/code_pages.h"
#include "core/machine/services.h"
#include "gte/engine/gte_events.h"
#include "modpkg/plugins.h"
#include "modrt/context.h"
#include "modrt/counters.h"
#include "modrt/derived_disc.h"
#include "modrt/disc_layer.h"
#include "modrt/msnp.h"
#include "modrt/hooks.h"
#include "modrt/runtime.h"

namespace {

void write_bytes(uint32_t address, const PkgBytes &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) mem_host_write8(address + uint32_t(i), bytes[i]);
    mem_mark_dirty_range(address & 0x1FFFFFFFu, uint32_t(bytes.size()));
}

}  // namespace

void mod_patch_write(const ModPatch &patch) {
    const uint32_t address = uint32_t(patch.address);
    if (patch.fields.empty()) {
        write_bytes(address, patch.replacement);
        return;
    }
    for (const ModPatchField &f : patch.fields) write_bytes(address + uint32_t(f.offset), f.bytes);
}

int mod_plan_apply(uint32_t pc) {
    ModRuntime &rt = mod_state();
    if (!rt.mods_loaded || rt.patch_state != MOD_PATCHES_PENDING || (pc & 0x1FFFFFFFu) != rt.trigger_pc) return 0;
    const ContentPlan &plan = rt.committed_plan;
    for (const ModPatch &p : plan.patches) {
        if (p.target != 0) continue;
        for (size_t i = 0; i < p.expected.size(); ++i) {
            const uint32_t a = uint32_t(p.address) + uint32_t(i);
            if (mem_read8(a) != p.expected[i]) {
                std::fprintf(stderr,
                             "quorvanix: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting "
                             "unmodified)\n",
                             plan.identity.c_str(), a);
                rt.patch_state = MOD_PATCHES_REJECTED;
                return 0;
            }
        }
    }
    for (const ModPatch &p : plan.patches)
        if (p.target == 0) mod_patch_write(p);
    rt.patch_state = MOD_PATCHES_APPLIED;
    if (!plan.patches.empty()) std::printf("quorvanix: applied mod plan %s\n", plan.identity.c_str());
    return 0;
}

void mod_plan_reapply() {
    ModRuntime &rt = mod_state();
    const ContentPlan &plan = rt.committed_plan;
    if (!rt.mods_loaded || !plan.resolved || rt.own_view) return;
    if (rt.patch_state == MOD_PATCHES_REJECTED) return;
    if (rt.patch_state == MOD_PATCHES_PENDING) {
        // The plan's own bytes pass the guard too: the restored memory may
        // already hold them (saved after the patches were written).
        std::map<uint32_t, uint8_t> own;
        for (const ModPatch &p : plan.patches) {
            if (p.target != 0) continue;
            if (p.fields.empty()) {
                for (size_t i = 0; i < p.replacement.size(); ++i)
                    own[uint32_t(p.address) + uint32_t(i)] = p.replacement[i];
            } else {
                for (const ModPatchField &f : p.fields)
                    for (size_t i = 0; i < f.bytes.size(); ++i)
                        own[uint32_t(p.address) + uint32_t(f.offset) + uint32_t(i)] = f.bytes[i];
            }
        }
        for (const ModPatch &p : plan.patches) {
            if (p.target != 0) continue;
            for (size_t i = 0; i < p.expected.size(); ++i) {
                const uint32_t a = uint32_t(p.address) + uint32_t(i);
                const uint32_t b = mem_read8(a);
                auto it = own.find(a);
                if (b == p.expected[i] || (it != own.end() && it->second == b)) continue;
                std::fprintf(stderr,
                             "quorvanix: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                             "failed)\n",
                             plan.identity.c_str(), a);
                return;
            }
        }
    }
    int written = 0;
    for (const ModPatch &p : plan.patches)
        if (p.target == 0) {
            mod_patch_write(p);
            ++written;
        }
    rt.patch_state = MOD_PATCHES_APPLIED;
    // Each plugin's restore runs as that plugin's code, so whatever it asks
    // of the runtime (its options, its resources) is answered for it.
    for (const PlanPlugin &pl : plan.plugins) {
        ModCallbackScope scope(&pl, nullptr, false);
        pkg_plugin_restore(pl.plugin_id);
    }
    if (written) std::printf("quorvanix: reapplied mod plan %s after savestate restore\n", plan.identity.c_str());
}

void modrt_install_services() {
    core_services.mod_plan_apply = mod_plan_apply;
    mod_hooks_install_services();
    mod_disc_layer_install();
    mod_msnp_install_state_hooks();
    pkg_set_donor_verifier(mod_verify_disc_donor);
    // The projective geometry paths count their events by name here.
    gte_set_event_counter(mod_counter_add);
}
