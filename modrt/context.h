// The mod execution context: which plugin of the committed plan is running
// host code right now, on which CPU context, and how deep callbacks nest.
// Every plugin callback runs inside a context that is saved before it and
// put back after it, also when the callback throws, so the rest of the
// program can tell that mod code runs and whose it is. Main thread only.
#pragma once
#include <cstdint>
#include <functional>

struct CpuContext;
struct PlanPlugin;

struct ModContext {
    int32_t depth = 0;       // non-zero while a counted callback runs
    int32_t hook_depth = 0;  // per-address host callbacks in progress
    const PlanPlugin *plugin = nullptr;
    CpuContext *cpu = nullptr;
    uint8_t return_requested = 0;
};

void mod_context_save(ModContext *out);
void mod_context_set(const ModContext *in);
// The plan entry whose callback runs, or null outside callbacks.
const PlanPlugin *mod_current_plugin();
// The CPU context the running callback works on, or null.
CpuContext *mod_current_cpu();
// The running PC hook asked for its guest function to return.
void mod_context_request_return();
bool mod_context_return_requested();
// Raises (or lowers) the depth of per-address host callbacks.
void mod_context_hook_depth_add(int32_t delta);
// 1 while a counted callback, a guest function override or a per-address
// host callback runs.
int mod_callback_active();

// One plugin callback's context: installed by the constructor (plugin,
// cpu, return request cleared, the nesting marker raised when counted) and
// the saved one put back by the destructor, on every way out.
class ModCallbackScope {
public:
    ModCallbackScope(const PlanPlugin *plugin, CpuContext *cpu, bool counted);
    ~ModCallbackScope();
    ModCallbackScope(const ModCallbackScope &) = delete;
    ModCallbackScope &operator=(const ModCallbackScope &) = delete;
    const ModContext &saved() const { return saved_; }

private:
    ModContext saved_;
};

// Runs `callback` as `plugin`'s code (cpu may be null); `counted` marks it
// in the nesting depth that mod_callback_active reports.
void mod_run_callback(const PlanPlugin *plugin, CpuContext *cpu, bool counted, const std::function<void()> &callback);
