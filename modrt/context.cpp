#include "modrt/context.h"

namespace {

ModContext current;

// Puts the saved context back on every way out of a callback.
struct Restore {
    ModContext saved;
    ~Restore() { current = saved; }
};

}  // namespace

void mod_context_save(ModContext *out) {
    if (out) *out = current;
}

void mod_context_set(const ModContext *in) { current = in ? *in : ModContext{}; }

const PlanPlugin *mod_current_plugin() { return current.plugin; }

int mod_callback_active() { return current.depth != 0 || current.hook_depth != 0 ? 1 : 0; }

void mod_run_callback(const PlanPlugin *plugin, CpuContext *cpu, bool counted, const std::function<void()> &callback) {
    Restore restore{current};
    current.plugin = plugin;
    current.cpu = cpu;
    current.return_requested = 0;
    if (counted) ++current.depth;
    if (callback) callback();
}
