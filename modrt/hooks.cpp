// The session's hook tables and the hook points the machine core calls.
#include "modrt/hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/env_switch.h"
#include "base/span.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/exec/func_hooks.h"
#include "core/exec/hook_hold.h"
#include "core/exec/mod_immediate_session.h"
#include "core/machine/services.h"
#include "gte/widescreen/ws.h"
#include "media/spu/spu.h"
#include "modpkg/plugins.h"
#include "modrt/context.h"
#include "modrt/controls.h"
#include "modrt/counters.h"
#include "modrt/disc_layer.h"
#include "modrt/runtime.h"
#include "replace/hdtex_session.h"

// Builds the hook tables of a mod session from the committed plan and runs the matching callbacks
// when the core reaches a hooked address. mod_session_arm drops the last session's state,
// registers function overrides, activates the plugins and then fills the tables;
// mod_hooks_install_services hands the hook points to the core. Tables are sorted by masked
// address and searched with first_at. The counts here and the flags from publish_flags must follow
// each table change. In own-view mode without netplay permission, plugin PC hooks run only as
// observers and the other plugin hook points do nothing.
uint32_t mod_pc_hook_count = 0;
uint32_t mod_entry_override_count = 0;
uint32_t mod_insn_hook_count = 0;
uint32_t mod_pc_callback_count = 0;
// Above zero while an observer callback runs; together with own-view mode it turns
// mod_guest_read32 into a peek.
int32_t mod_observer_depth = 0;
// A nonzero value lets hooks act on the machine even in own-view mode.
uint32_t mod_netplay_hook_permission = 0;

namespace {

// Drops the segment bits, so the mirrors of an address share one key: 0x80012340 and 0xA0012340
// both become 0x00012340. Stored and looked-up addresses must both be masked.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
constexpr uint32_t kMaxPcCallbacks = 64;

std::vector<ModPcHookRecord> pc_hooks;
// Kept apart from pc_hooks because these survive mod_hooks_reset, and so the arming of a session.
std::vector<ModPcHookRecord> game_filters;
std::vector<ModEntryOverrideRecord> entry_overrides;
std::vector<ModInsnHookRecord> insn_hooks;

struct PluginAudioHook {
    void (*hook)(int16_t *samples, uint32_t frames);
    const PlanPlugin *entry;
};
std::vector<PluginAudioHook> audio_hooks;

struct PcCallback {
    uint32_t address;
    ModPcCallback callback;
};
// Only the first mod_pc_callback_count entries are live; clearing sets the count to zero and
// leaves old entries behind.
PcCallback pc_callbacks[kMaxPcCallbacks];

int (*frame_query)(int *out) = nullptr;
const PlanPlugin *frame_query_owner = nullptr;
uint64_t frame_number = 0;
std::string arm_error;
bool arm_failed = false;

const EnvSwitch game_filter_switch{"PSX_GAME_FILTER_OFFLINE_PROBE", EnvSwitch::Exactly1};

// The first record with `key` (records are sorted by key).
template <class T>
typename std::vector<T>::const_iterator first_at(const std::vector<T> &table, uint32_t key) {
    // When the key is absent this gives the next larger one or the end, so callers must compare
    // the key before using the record.
    return std::lower_bound(table.begin(), table.end(), key, [](const T &r, uint32_t k) { return r.key < k; });
}

// In own-view mode without netplay permission hooks only observe.
bool observer_only() { return mod_state().own_view && mod_netplay_hook_permission == 0; }

// The core reads these flags before it calls into the hook points.
void publish_flags() {
    // The flags are copies, not live views: a count changed without a call here leaves the core
    // asking for nothing or missing a hook.
    mod_hook_flag = mod_pc_hook_count != 0 || mod_pc_callback_count != 0 ? 1 : 0;
    mod_override_flag = mod_entry_override_count != 0 ? 1 : 0;
    mod_memory_hooks_active = mod_insn_hook_count != 0 ? 1 : 0;
}

void drop_write(uint32_t, uint32_t) {}

// Restores the observer depth on every way out of an observer callback.
struct ObserverDepth {
    int32_t saved;
    ObserverDepth() : saved(mod_observer_depth) { ++mod_observer_depth; }
    ~ObserverDepth() { mod_observer_depth = saved; }
};

struct HookDepth {
    HookDepth() { mod_context_hook_depth_add(1); }
    ~HookDepth() { mod_context_hook_depth_add(-1); }
};

void clear_override_marks() {
    for (ModOverrideRequest &r : mod_override_requests()) r.armed = false;
}

// Clears `resolved`, so frame ticks and frame queries stop too, and unmarks the requests armed
// before the failing one. mod_hooks_reset leaves arm_error alone, which keeps the message for
// mod_arm_error.
bool arm_fail(ModRuntime &rt, const std::string &function, int code) {
    arm_error = "Cannot arm function override " + function + " (registration error " + std::to_string(code) + ")";
    arm_failed = true;
    rt.last_error = arm_error;
    rt.committed_plan.resolved = false;
    cpu_func_override_compact();
    clear_override_marks();
    mod_hooks_reset();
    return false;
}

// Registers the override requests of the plan's plugins with the core.
bool arm_overrides(ModRuntime &rt) {
    for (ModOverrideRequest &r : mod_override_requests()) {
        const PlanPlugin *entry = nullptr;
        for (const PlanPlugin &p : rt.committed_plan.plugins)
            if (p.plugin_id == r.plugin_id) {
                entry = &p;
                break;
            }
        // A request from a plugin outside the plan is skipped and is no error.
        if (!entry) continue;
        // In own-view mode the core is not asked and the code stays 2, so a single request from a
        // planned plugin fails the arming.
        int code = 2;
        if (!rt.own_view)
            code = cpu_func_override_add_wrapped(r.function.c_str(), r.address, r.host_function, r.data.data(),
                                                 int(r.data.size()), r.mode, mod_override_trampoline,
                                                 const_cast<PlanPlugin *>(entry));
        if (code != 0) return arm_fail(rt, r.function, code);
        r.armed = true;
    }
    return true;
}

// Compiled code runs its instructions without asking the hook table, so
// the functions that hold a hooked instruction run interpreted while the
// table names it (an empty table releases them).
void hold_hooked_code() {
    // The list replaces the earlier one whole, so this must run after each change to insn_hooks.
    std::vector<CpuHookHold> holds;
    holds.reserve(insn_hooks.size());
    for (const ModInsnHookRecord &h : insn_hooks) holds.push_back({h.key, h.word});
    cpu_hook_hold_set(holds.data(), uint32_t(holds.size()));
}

// Only appends, so the tables must be reset first or hooks would double. Records point into the
// plan's plugin vector; reset them before that vector changes or the pointers dangle.
void build_tables(const ModRuntime &rt) {
    for (const PlanPlugin &p : rt.committed_plan.plugins) {
        for (const ModPluginPcHook &h : pkg_plugin_pc_hooks(p.plugin_id))
            pc_hooks.push_back({h.address & kPhysMask, h.on_hit, h.should_return, &p});
        for (const ModPluginEntryHook &h : pkg_plugin_entry_hooks(p.plugin_id))
            entry_overrides.push_back({h.address & kPhysMask, h.callback, 0, &p});
        for (const ModPluginMemoryHook &h : pkg_plugin_memory_hooks(p.plugin_id))
            insn_hooks.push_back({h.address & kPhysMask, h.expected_word, h.on_execute, &p, h.rewrite_address});
        if (auto hook = pkg_plugin_audio_hook(p.plugin_id)) audio_hooks.push_back({hook, &p});
    }
    auto by_key = [](const auto &a, const auto &b) { return a.key < b.key; };
    // A stable sort keeps hooks at one address in plan order, which is the order they run in.
    std::stable_sort(pc_hooks.begin(), pc_hooks.end(), by_key);
    std::stable_sort(entry_overrides.begin(), entry_overrides.end(), by_key);
    std::stable_sort(insn_hooks.begin(), insn_hooks.end(), by_key);
    // This count covers game filters as well, since both kinds are served by mod_hook_at_pc.
    mod_pc_hook_count = uint32_t(pc_hooks.size() + game_filters.size());
    mod_entry_override_count = uint32_t(entry_overrides.size());
    mod_insn_hook_count = uint32_t(insn_hooks.size());
    hold_hooked_code();
    if (!audio_hooks.empty()) spu_set_mod_hook(mod_spu_block_hook);
    publish_flags();
}

}  // namespace

std::vector<ModOverrideRequest> &mod_override_requests() {
    static std::vector<ModOverrideRequest> requests;
    return requests;
}

const std::vector<ModPcHookRecord> &mod_game_filter_hooks() { return game_filters; }

void mod_game_filter_hook_add(uint32_t address, void (*on_hit)(CpuContext *, uint32_t),
                              int (*should_return)(CpuContext *, uint32_t), const PlanPlugin *entry) {
    const uint32_t key = address & kPhysMask;
    // upper_bound puts a new filter after those with the same key: adding 0x100 to 0x100, 0x200
    // places it second. The table stays sorted and equal keys run in the order they were added.
    auto at = std::upper_bound(game_filters.begin(), game_filters.end(), key,
                               [](uint32_t k, const ModPcHookRecord &r) { return k < r.key; });
    game_filters.insert(at, ModPcHookRecord{key, on_hit, should_return, entry});
    mod_pc_hook_count = uint32_t(pc_hooks.size() + game_filters.size());
    publish_flags();
}

void mod_game_filter_hooks_clear() {
    game_filters.clear();
    mod_pc_hook_count = uint32_t(pc_hooks.size());
    publish_flags();
}

bool mod_game_filters_enabled() { return game_filter_switch.on(); }
void mod_game_filters_reread() { game_filter_switch.reset(); }

// Refuses a null callback or a full table. A second callback at the same address is accepted, but
// dispatch stops at the first match.
bool mod_pc_callback_add(uint32_t address, ModPcCallback callback) {
    if (!callback || mod_pc_callback_count >= kMaxPcCallbacks) return false;
    pc_callbacks[mod_pc_callback_count++] = {address & kPhysMask, callback};
    publish_flags();
    return true;
}

void mod_pc_callbacks_clear() {
    mod_pc_callback_count = 0;
    publish_flags();
}

void mod_frame_query_set(int (*query)(int *), const PlanPlugin *owner) {
    frame_query = query;
    frame_query_owner = query ? owner : nullptr;
}

// Empties what build_tables fills and takes the audio hook off the SPU. Game filters, PC
// callbacks, override requests and the frame query stay, so callbacks and filters added during
// activation outlive the reset that follows it.
void mod_hooks_reset() {
    spu_set_mod_hook(nullptr);
    audio_hooks.clear();
    pc_hooks.clear();
    mod_pc_hook_count = uint32_t(game_filters.size());
    entry_overrides.clear();
    mod_entry_override_count = 0;
    insn_hooks.clear();
    mod_insn_hook_count = 0;
    hold_hooked_code();
    publish_flags();
}

// Goes further than mod_hooks_reset: it also drops filters, callbacks, override requests, the
// frame query and any arming error. The frame number runs on.
void mod_hooks_forget() {
    mod_hooks_reset();
    game_filters.clear();
    mod_pc_hook_count = 0;
    mod_pc_callback_count = 0;
    mod_override_requests().clear();
    frame_query = nullptr;
    frame_query_owner = nullptr;
    mod_observer_depth = 0;
    mod_netplay_hook_permission = 0;
    arm_error.clear();
    arm_failed = false;
    publish_flags();
}

// Leaves the plugin tables as they are; only PC callbacks and the armed marks go.
void mod_hooks_netplay_clear() {
    mod_pc_callback_count = 0;
    clear_override_marks();
    publish_flags();
}

// Null unless the last arming failed. The pointer is into arm_error, so it holds only until the
// next arming or forget.
const char *mod_arm_error() { return arm_failed ? arm_error.c_str() : nullptr; }

void mod_session_arm() {
    HostSpanScope span(HOST_STAGE_PLUGIN_ACTIVATION);
    // What the last session's plugins set up goes first, the texture pack a
    // plugin loaded with it.
    pkg_plugins_reset();
    arm_error.clear();
    arm_failed = false;
    cpu_func_override_compact();
    clear_override_marks();
    frame_query = nullptr;
    frame_query_owner = nullptr;
    mem_select_2mb_ram();
    // Callbacks and the frame query are dropped before activation; done later, this would throw
    // away what the plugins have just set up.
    mod_pc_callback_count = 0;
    hdtex_session_destroy();
    ModRuntime &rt = mod_state();
    mod_disc_session_clear();
    // Without a resolved, committed plan the session runs with empty plugin tables, and that
    // counts as success.
    if (!(rt.mods_loaded && rt.plan_committed && rt.committed_plan.resolved)) {
        mod_immediate_clear_armed();
        mod_hooks_reset();
        span.set_ok();
        return;
    }
    mod_immediate_set_armed();
    // On failure no plugin is activated and the span is left without its ok mark.
    if (!arm_overrides(rt)) return;
    cpu_func_override_arm();
    // Each plugin of the plan runs its activation as its own code, so it
    // can tell which package and feature it serves.
    for (const PlanPlugin &p : rt.committed_plan.plugins) {
        HostSpanScope callback(HOST_STAGE_PLUGIN_CALLBACK, p.package_id.c_str(), p.feature_id.c_str());
        mod_run_callback(&p, nullptr, false, [&] { pkg_plugin_activate(p.plugin_id); });
        callback.set_ok();
    }
    mod_hooks_reset();
    // Checked again because the activation callbacks have run since the first test and may have
    // changed the state.
    if (rt.mods_loaded && rt.committed_plan.resolved) build_tables(rt);
    span.set_ok();
}

// ---- hook points ---------------------------------------------------------------

int mod_override_entry(CpuContext *cpu, uint32_t pc) {
    // Addresses from 0xC0000000 up are turned away before masking, which would otherwise make
    // 0xC0012340 match a hook at 0x00012340.
    if (mod_entry_override_count == 0 || !cpu || pc >= 0xC0000000u || observer_only()) return 0;
    const uint32_t key = pc & kPhysMask;
    auto it = first_at(entry_overrides, key);
    if (it == entry_overrides.end() || it->key != key) return 0;
    {
        ModCallbackScope scope(it->entry, cpu, false);
        if (it->callback) it->callback(cpu, pc, it->entry);
    }
    // Register 31 holds the return address, so the guest goes on in the caller and the overridden
    // function's body never runs. Only the first override at an address is used.
    cpu->pc = cpu->gpr[31];
    return 1;
}

int mod_hook_at_pc(CpuContext *cpu, uint32_t pc) {
    if (mod_pc_hook_count == 0 || !cpu) return 0;
    const uint32_t key = pc & kPhysMask;
    if (!observer_only()) {
        // Hooks run in plan order until one asks to return; the later ones and the game filters
        // are then skipped.
        for (auto it = first_at(pc_hooks, key); it != pc_hooks.end() && it->key == key; ++it) {
            bool ret = false;
            {
                ModCallbackScope scope(it->entry, cpu, true);
                if (it->on_hit) it->on_hit(cpu, pc);
                ret = mod_context_return_requested();
                // should_return is called even if on_hit has already requested the return, so its
                // side effects don't depend on that.
                if (it->should_return && it->should_return(cpu, pc)) ret = true;
            }
            if (ret) {
                cpu->pc = cpu->gpr[31];
                return 1;
            }
        }
    } else {
        mod_observer_hooks(cpu, pc);
    }
    // Reached in both modes when no plugin hook returned. Filters get the real CPU context, even
    // in observer mode.
    return mod_game_filter_at_pc(cpu, pc);
}

// Tells what the tables hold, not what will run: observer mode is not considered, so a 1 can lead
// to a hook point that does nothing. mod_has_hook_at_pc adds PC callbacks and entry overrides.
int mod_pc_has_hook(uint32_t pc) {
    if (mod_pc_hook_count == 0) return 0;
    const uint32_t key = pc & kPhysMask;
    auto it = first_at(pc_hooks, key);
    if (it != pc_hooks.end() && it->key == key) return 1;
    if (game_filters.empty() || !mod_game_filters_enabled()) return 0;
    auto f = first_at(game_filters, key);
    return f != game_filters.end() && f->key == key ? 1 : 0;
}

int mod_has_hook_at_pc(uint32_t pc) {
    if (mod_pc_has_hook(pc)) return 1;
    const uint32_t key = pc & kPhysMask;
    for (uint32_t i = 0; i < mod_pc_callback_count; ++i)
        if (pc_callbacks[i].address == key) return 1;
    if (mod_entry_override_count == 0 || pc >= 0xC0000000u) return 0;
    auto it = first_at(entry_overrides, key);
    return it != entry_overrides.end() && it->key == key ? 1 : 0;
}

void mod_observer_hooks(CpuContext *cpu, uint32_t pc) {
    const uint32_t key = pc & kPhysMask;
    for (auto it = first_at(pc_hooks, key); it != pc_hooks.end() && it->key == key; ++it) {
        // Only plugins marked host_output may observe. Each gets a fresh copy, so registers
        // changed by one are not seen by the next, and should_return is not asked.
        if (!it->entry || !it->entry->host_output || !it->on_hit) continue;
        // The hook sees a copy whose reads have no side effects and whose
        // writes go nowhere: the real machine never changes.
        CpuContext copy = *cpu;
        copy.read32 = mod_peek_read32;
        copy.read16 = mod_peek_read16;
        copy.read8 = mod_peek_read8;
        copy.write32 = drop_write;
        copy.write16 = drop_write;
        copy.write8 = drop_write;
        // The copy covers reads made through its own pointers; the raised depth covers those made
        // through mod_guest_read32.
        ObserverDepth depth;
        ModCallbackScope scope(it->entry, &copy, false);
        it->on_hit(&copy, pc);
    }
}

// Filters run without a plugin scope. The first whose should_return agrees sends the guest to its
// return address and ends the walk.
int mod_game_filter_at_pc(CpuContext *cpu, uint32_t pc) {
    if (game_filters.empty() || !mod_game_filters_enabled()) return 0;
    const uint32_t key = pc & kPhysMask;
    for (auto it = first_at(game_filters, key); it != game_filters.end() && it->key == key; ++it) {
        if (it->on_hit) it->on_hit(cpu, pc);
        if (it->should_return && it->should_return(cpu, pc)) {
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return 0;
}

void mod_insn_hook(CpuContext *cpu, uint32_t pc, uint32_t instruction) {
    if (mod_insn_hook_count == 0 || !cpu || pc > 0xBFFFFFFFu || observer_only()) return;
    const uint32_t key = pc & kPhysMask;
    for (auto it = first_at(insn_hooks, key); it != insn_hooks.end() && it->key == key; ++it) {
        // The word is compared with the instruction being run first, then with guest memory, so
        // the memory read is made only for a hook that could match.
        if (!it->on_execute || it->word != instruction) continue;
        // Code rewritten since the hook was made is not the code it is for.
        if (mod_guest_read32(pc) != instruction) continue;
        // A hook may change registers and memory but not the program counter; one that does ends
        // the process.
        const uint32_t before = cpu->pc;
        {
            ModCallbackScope scope(it->entry, cpu, false);
            it->on_execute(cpu, pc, it->entry);
        }
        if (cpu->pc != before) {
            std::fprintf(stderr, "quorvanix: a mod's instruction hook at 0x%08X moved the program counter\n", pc);
            std::abort();
        }
        // Register 0 always reads as zero on this CPU, so a value a hook wrote there must not
        // reach later instructions.
        cpu->gpr[0] = 0;
    }
}

uint32_t mod_store_address_hook(CpuContext *cpu, uint32_t pc, uint32_t instruction, uint32_t address) {
    if (mod_insn_hook_count == 0 || !cpu || pc > 0xBFFFFFFFu || observer_only()) return address;
    // The core asks for every load and store; only SWL, SW and SWR move.
    const uint32_t op = instruction >> 26;
    // The opcode is the top six bits: 0xAFBF0010 >> 26 is 0x2B, SW. Byte and halfword stores
    // (0x28, 0x29) keep their address.
    if (op != 0x2A && op != 0x2B && op != 0x2E) return address;
    const uint32_t key = pc & kPhysMask;
    uint32_t current = address;
    // Rewrites chain: each hook is given the address the one before it produced.
    for (auto it = first_at(insn_hooks, key); it != insn_hooks.end() && it->key == key; ++it) {
        if (!it->rewrite_address || it->word != instruction) continue;
        if (mod_guest_read32(pc) != instruction) continue;
        // Saved before the scope opens, so the rewrite is told which plugin and CPU context
        // surrounded the access and not its own.
        ModContext outer;
        mod_context_save(&outer);
        // Hook depth goes in the high half and depth in the low: 1 and 2 give 0x0000000100000002.
        // The inner casts keep a negative depth from spreading into the other half.
        const uint64_t word = uint64_t(uint32_t(outer.hook_depth)) << 32 | uint32_t(outer.depth);
        uint32_t next;
        {
            ModCallbackScope scope(it->entry, cpu, false);
            next = it->rewrite_address(cpu, pc, instruction, current, word, outer.plugin, outer.cpu);
        }
        // The low two address bits must not change. From 0x80010002 a move to 0x80020002 is taken,
        // while 0x80020000 is counted and dropped, leaving the address for the next hook as it
        // was.
        if ((next ^ current) & 3u) mod_counter_add("mod.memory_address.bad_alignment", 1);
        else current = next;
    }
    return current;
}

int mod_pc_callback_dispatch(CpuContext *cpu, uint32_t pc) {
    if (mod_pc_callback_count == 0 || !cpu) return 0;
    const uint32_t phys = pc & kPhysMask;
    for (uint32_t i = 0; i < mod_pc_callback_count; ++i) {
        if (pc_callbacks[i].address != phys) continue;
        // Read before the callback, which may overwrite register 31.
        const uint32_t ra = cpu->gpr[31];
        int handled;
        {
            HookDepth depth;
            handled = pc_callbacks[i].callback(cpu, pc, mod_pc_callback_count, phys);
        }
        // A callback that declines ends the search, and the guest goes on at the hooked address
        // unless the callback itself moved it.
        if (!handled) return 0;
        cpu->pc = ra;
        return 1;
    }
    return 0;
}

// `entry` is the plan plugin arm_overrides registered, so the override runs under its own plugin's
// scope. A null callback counts as not handled.
int mod_override_trampoline(CpuContext *cpu, int (*callback)(CpuContext *), void *entry) {
    ModCallbackScope scope(static_cast<const PlanPlugin *>(entry), cpu, false);
    return callback && callback(cpu) ? 1 : 0;
}

void mod_spu_block_hook(SpuFrame *block, int count) {
    if (!block || count <= 0) return;
    // Hooks edit the block in place in plan order, each hearing the output of the one before. The
    // block is passed as 16-bit samples, but the count is in frames.
    for (const PluginAudioHook &h : audio_hooks) {
        ModCallbackScope scope(h.entry, nullptr, false);
        h.hook(reinterpret_cast<int16_t *>(block), uint32_t(count));
    }
}

void mod_ws_backdrop_auto(int on) { ws_set_auto_backdrop_amount(on ? 1 : 0); }

void mod_frame_tick() {
    // Counts before the checks, so the number advances with no mods loaded and in own-view mode
    // too.
    ++frame_number;
    const ModRuntime &rt = mod_state();
    if (!rt.mods_loaded || !rt.committed_plan.resolved || rt.own_view) return;
    for (const PlanPlugin &p : rt.committed_plan.plugins) {
        ModCallbackScope scope(&p, nullptr, false);
        pkg_plugin_frame(p.plugin_id);
    }
}

int mod_frame_query(int *out) {
    // Zeroed first, so a caller that ignores the return value reads 0 when there is no answer.
    if (out) *out = 0;
    const ModRuntime &rt = mod_state();
    if (!frame_query || !rt.mods_loaded || !rt.committed_plan.resolved || rt.own_view || mod_netplay_session() ||
        !cpu_game_started())
        return 0;
    ModCallbackScope scope(frame_query_owner, nullptr, false);
    int scratch = 0;
    // The query gets a scratch int when the caller passes null, so it never has to check its
    // argument.
    return frame_query(out ? out : &scratch) ? 1 : 0;
}

uint64_t mod_frame_number() { return frame_number; }

// ---- guest reads -------------------------------------------------------------------

uint32_t mod_peek_read32(uint32_t address) {
    uint32_t word = 0;
    // An address that can't be peeked reads as 0, which a caller can't tell from a stored zero.
    return mem_peek32(address & ~3u, &word) ? word : 0;
}

// Picks the half out of the aligned word: with 0xAABBCCDD at 0x1000, address 0x1002 shifts by 16
// and gives 0xAABB. The lowest address bit is ignored.
uint32_t mod_peek_read16(uint32_t address) { return mod_peek_read32(address) >> (8 * (address & 2)) & 0xFFFF; }

// For the same word, address 0x1003 shifts by 24 and gives 0xAA, as the guest is little-endian.
uint32_t mod_peek_read8(uint32_t address) { return mod_peek_read32(address) >> (8 * (address & 3)) & 0xFF; }

int mod_observing() { return mod_observer_depth > 0 && mod_state().own_view ? 1 : 0; }

uint32_t mod_guest_read32(uint32_t address) { return mod_observing() ? mod_peek_read32(address) : mem_read32(address); }

void mod_request_return() { mod_context_request_return(); }

void mod_hooks_install_services() {
    core_services.mod_callback_active = mod_callback_active;
    // The core holds the context as plain bytes: the save below copies it with memcpy and the set
    // reads it in place, so size, alignment and trivial copying all matter.
    static_assert(sizeof(ModContext) <= CORE_MOD_CONTEXT_BYTES && alignof(ModContext) <= 16 &&
                      std::is_trivially_copyable_v<ModContext>,
                  "the core keeps a saved mod context in CORE_MOD_CONTEXT_BYTES aligned bytes");
    core_services.mod_context_save = [](void *out) {
        ModContext c;
        mod_context_save(&c);
        std::memcpy(out, &c, sizeof c);
    };
    core_services.mod_context_set = [](void *c) { mod_context_set(static_cast<const ModContext *>(c)); };
    core_services.mod_hook_at_pc = mod_hook_at_pc;
    core_services.mod_has_hook_at_pc = mod_has_hook_at_pc;
    core_services.mod_memory_watch = mod_insn_hook;
    core_services.mod_memory_watch_load = mod_store_address_hook;
    core_services.mod_override_entry = mod_override_entry;
    core_services.mod_pc_callback_dispatch = mod_pc_callback_dispatch;
    // Sets the flags from the present counts, so hooks added before the services were installed
    // are seen.
    publish_flags();
}
