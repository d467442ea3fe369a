/*
 * Keeps one current context record that the functions here read and change. ModCallbackScope
 * copies it, installs a plugin's values and restores the copy, so nested callbacks unwind in
 * order.
 */
#include "modrt/context.h"

#include "core/exec/func_hooks.h"

namespace {

ModContext current;

}  // namespace

void mod_context_save(ModContext *out) {
    if (out) *out = current;
}

void mod_context_set(const ModContext *in) { current = in ? *in : ModContext{}; }

const PlanPlugin *mod_current_plugin() { return current.plugin; }
CpuContext *mod_current_cpu() { return current.cpu; }
void mod_context_request_return() { current.return_requested = 1; }
bool mod_context_return_requested() { return current.return_requested != 0; }
void mod_context_hook_depth_add(int32_t delta) { current.hook_depth += delta; }

int mod_callback_active() {
    return current.depth != 0 || current.hook_depth != 0 || cpu_func_override_active() ? 1 : 0;
}

ModCallbackScope::ModCallbackScope(const PlanPlugin *plugin, CpuContext *cpu, bool counted) : saved_(current) {
    current.plugin = plugin;
    current.cpu = cpu;
    current.return_requested = 0;
    if (counted) ++current.depth;
}

// The whole record is restored, so a return request or hook depth change made inside is lost;
// whoever needs the request must read it before the scope ends.
ModCallbackScope::~ModCallbackScope() { current = saved_; }

void mod_run_callback(const PlanPlugin *plugin, CpuContext *cpu, bool counted, const std::function<void()> &callback) {
    ModCallbackScope scope(plugin, cpu, counted);
    if (callback) callback();
}
