// The host services table: the one set of entries a native overlay library
// (or a BIOS backend module) reaches the runtime through.
#include "overlay/ovl_abi.h"

#include "core/bios/bios_sched.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/interp_sites.h"
#include "core/machine/irq.h"
#include "core/exec/nested_run.h"
#include "core/machine/services.h"
#include "core/exec/slice.h"
#include "core/machine/timing_models.h"
#include "overlay/codegen_hash.h"
#include "overlay/ovl_exec.h"
#include "overlay/overlay_core.h"

namespace {

// The one table every library gets; its address never changes.
HostServiceTable ovl_host_services_table;

// Entries whose core form differs from the slot's signature, and entries
// that reach other subsystems through the core's service table (looked up
// at call time, since installers run after the table is filled).
void slot_gte_command(CpuContext *c, uint32_t w) { core_services.gte_command(c, w); }
void slot_syscall(CpuContext *c, uint32_t) { hle_syscall(c); }
void slot_unknown_dispatch(CpuContext *c, uint32_t target, uint32_t folded, uint32_t) {
    cpu_unknown_dispatch(c, target, folded);
}
void slot_unwind() { irq_unwind_if_in_handler(); }
// Timed loads: the value through the context's bus entries; the load-delay
// bookkeeping of the interpreter is not modelled for library code.
uint32_t slot_load32(CpuContext *c, uint32_t a, uint32_t, uint32_t) { return c->read32(a); }
uint32_t slot_load16(CpuContext *c, uint32_t a, uint32_t, uint32_t) { return c->read16(a); }
uint32_t slot_load8(CpuContext *c, uint32_t a, uint32_t, uint32_t) { return c->read8(a); }
// A fetch takes the same bus read as a 32-bit load; the instruction cache is handled apart,
// through slot_icache_fill.
uint32_t slot_fetch32(CpuContext *c, uint32_t a) { return c->read32(a); }
void slot_icache_fill(CpuContext *c, uint32_t pc) { cpu_icache_fetch(c, pc); }
uint64_t slot_muldiv_start(CpuContext *c, uint32_t latency) { return cpu_muldiv_start(c, latency); }
void slot_muldiv_wait(CpuContext *c) { cpu_muldiv_wait(c); }
uint32_t slot_mult_latency(uint32_t rs) { return cpu_mult_latency(rs); }
uint32_t slot_multu_latency(uint32_t rs) { return cpu_multu_latency(rs); }
int slot_slice_check(CpuContext *c, uint32_t pc, uint32_t n, uint32_t force) {
    return cpu_slice_check(c, pc, n, force);
}
uint32_t slot_gte_read_data(CpuContext *c, uint32_t r) { return core_services.gte_read_data(c, r); }
uint32_t slot_gte_read_ctrl(CpuContext *c, uint32_t r) { return core_services.gte_read_ctrl(c, r); }
void slot_gte_write_data(CpuContext *c, uint32_t r, uint32_t v) { core_services.gte_write_data(c, r, v); }
void slot_gte_write_ctrl(CpuContext *c, uint32_t r, uint32_t v) { core_services.gte_write_ctrl(c, r, v); }
void slot_yield() { hle_request_yield(); }
void slot_sxy_store(uint32_t a, uint32_t r) { core_services.gte_sxy_store_hook(a, r); }
int32_t slot_ws_squash_x(int32_t x) { return core_services.ws_hook_squash_x(x); }
int slot_ws_extra_width() { return core_services.ws_extra_width(); }
// The record works in both directions: value arrives holding the plain result and leaves holding
// the adjusted one. A null record is ignored.
void slot_ws_site(OvlSiteCall *r) {
    if (!r) return;
    switch (r->kind) {
    case OVL_SITE_ALU: r->value = cpu_ws_site_alu_in(r->ctx, r->pc, r->word, r->a, r->b, r->value); break;
    // Any nonzero outcome is reduced to 1 before the call, so the branch hook sees only 0 or 1.
    case OVL_SITE_BRANCH: r->value = uint32_t(cpu_ws_site_branch(r->pc, r->word, r->a, r->b, r->value ? 1 : 0)); break;
    case OVL_SITE_LOAD: r->value = cpu_ws_site_load(r->pc, r->word, r->value); break;
    case OVL_SITE_STORE16: r->value = cpu_ws_site_store16(r->pc, r->word, r->value); break;
    // An entry only tags the context. It has no result, so value is left as it came, and a null
    // context skips the tag.
    case OVL_SITE_ENTRY:
        if (r->ctx) cpu_ws_entry_tag(r->ctx, r->pc);
        break;
    default: break;  // a kind of a later library: the plain result stands
    }
}
// The slot's signature has three arguments, but x comes back unchanged and the other two play no
// part.
int32_t slot_ws_offset_x(int32_t x, int32_t, int32_t) { return x; }
int32_t slot_ws_screen_x(int32_t x) { return core_services.ws_hook_screen_x(x); }
int32_t slot_ws_widen_x(int32_t x) { return core_services.ws_hook_widen_x(x); }
int32_t slot_ws_identity(int32_t v) { return v; }
int32_t slot_ws_range(int32_t b) { return core_services.ws_hook_range(b); }
int32_t slot_ws_select(int32_t v, int32_t) { return v; }
int32_t slot_ws_cone(uint32_t pc, int32_t computed, uint32_t object, int32_t x, int32_t z, int32_t y) {
    return core_services.ws_hook_aspect_cone(pc, computed, object, x, z, y);
}
int32_t slot_ws_clip_edge(int32_t x) { return core_services.ws_hook_clip_edge(x); }
// A reject test on a value: with extra width only the masked bits count.
int slot_mask_if_wide(uint32_t value, uint32_t mask) { return core_services.ws_hook_reject_mask(value, mask); }
int32_t slot_masked_reject(uint32_t pc, uint32_t insn, int32_t value, int32_t taken) {
    return core_services.ws_hook_masked_reject(pc, insn, uint32_t(value), taken);
}
int32_t slot_scale_ratio(int32_t v, int32_t half_extent) { return core_services.ws_hook_scale_ratio(v, half_extent); }
// Gives the sign alone: -5 becomes -1, 0 stays 0 and 7 becomes 1.
int slot_sign_probe(int32_t v, uint32_t) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
int slot_main_code_valid(uint32_t pc) { return cpu_static_main_code_valid(pc); }
// The flag is tested on each call, so a hook switched on later takes effect without refilling the
// table. With the flag clear the answer is 0 and the service is not called.
int slot_mod_hook(CpuContext *c, uint32_t pc) { return mod_hook_flag ? core_services.mod_hook_at_pc(c, pc) : 0; }
void slot_mod_watch(CpuContext *c, uint32_t a, uint32_t kind) {
    if (mod_memory_hooks_active) core_services.mod_memory_watch(c, a, kind);
}
// The result is an address, not loaded data: without active hooks it is the address passed in.
uint32_t slot_mod_watch_load(CpuContext *c, uint32_t pc, uint32_t instr, uint32_t address) {
    return mod_memory_hooks_active ? core_services.mod_memory_watch_load(c, pc, instr, address) : address;
}
// The comparison is made while group is still unsigned, so every number above 63 becomes 64. 63
// stays 63, while 0xFFFFFFFF becomes 64 and not -1.
int slot_mod_immediate(uint32_t group) { return mod_immediate_group(group > 63 ? 64 : int(group)); }
int slot_mod_pc_callback(CpuContext *c, uint32_t pc) {
    return mod_hook_flag ? core_services.mod_pc_callback_dispatch(c, pc) : 0;
}

// The five precision-geometry CPU tracking operations, in slot 43's order.
struct PgxpOps {
    // A library reaches these members through the bare pointer in slot 43, so their order and
    // signatures are part of the binary interface and cannot change without breaking built
    // libraries.
    void (*load)(CpuContext *, uint32_t, uint32_t, uint32_t);
    void (*store)(CpuContext *, uint32_t, uint32_t, uint32_t);
    void (*alu)(CpuContext *, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*muldiv)(CpuContext *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*cop2_move)(CpuContext *, uint32_t, uint32_t, uint32_t);
};
void pgxp_load(CpuContext *c, uint32_t i, uint32_t a, uint32_t v) { core_services.pgxp_cpu_load(c, i, a, v); }
void pgxp_store(CpuContext *c, uint32_t i, uint32_t a, uint32_t v) { core_services.pgxp_cpu_store(c, i, a, v); }
void pgxp_alu(CpuContext *c, uint32_t i, uint32_t r, uint32_t a, uint32_t b) {
    core_services.pgxp_cpu_alu(c, i, r, a, b);
}
void pgxp_muldiv(CpuContext *c, uint32_t i, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt) {
    core_services.pgxp_cpu_muldiv(c, i, hi, lo, rs, rt);
}
// Here the value comes before the address, the reverse of pgxp_load and pgxp_store. The types are
// the same, so a mix-up would compile without a warning.
void pgxp_cop2(CpuContext *c, uint32_t i, uint32_t v, uint32_t a) { core_services.pgxp_cpu_cop2(c, i, v, a); }
// Filled by position. Load, store and cop2_move share one function type, so the compiler would not
// notice if two of them were swapped.
const PgxpOps pgxp_cpu_ops = {pgxp_load, pgxp_store, pgxp_alu, pgxp_muldiv, pgxp_cop2};

// Drops the function's type so that it fits an untyped slot. From here on nothing checks that a
// wrapper's signature agrees with the one the library calls it by.
template <typename F>
void *fn(F f) {
    return reinterpret_cast<void *>(f);
}

}  // namespace

// The index is the contract with the libraries: an entry must keep its number and its signature.
// Running this again stores the same addresses, so repeated calls change nothing.
void ovl_host_table_init() {
    void **s = ovl_host_services_table.slot;
    s[0] = fn(ovl_host_call_guest);
    s[1] = fn(ovl_native_irq_poll);
    s[2] = fn(ovl_native_irq_poll_at);
    // Shares the fraction carried by the cycle scale with every other caller. At a scale of
    // 0x18000, 3 cycles from a zero fraction give 0x48000: 4 are charged and 0x8000 is kept for
    // the next call.
    s[3] = fn(ovl_add_scaled_cycles);
    s[4] = fn(slot_gte_command);
    s[5] = fn(slot_syscall);
    s[6] = fn(slot_unknown_dispatch);
    // An empty slot that keeps the numbers of the later entries in place.
    s[7] = nullptr;
    s[8] = fn(slot_unwind);
    // Slots 9 to 11 hold addresses of variables, not functions, so a library sees their current
    // values without a call. This flag is the one ovl_report_bad_resume in slot 16 raises and
    // ovl_direct_enter tests.
    s[9] = &interp_unwind_pending;
    s[10] = &bail_first;
    s[11] = &bail_resolved;
    s[12] = fn(slot_ws_squash_x);
    s[13] = fn(slot_ws_extra_width);
    s[14] = fn(slot_ws_site);
    s[15] = fn(slot_ws_offset_x);
    s[16] = fn(ovl_report_bad_resume);
    s[17] = fn(slot_load32);
    s[18] = fn(slot_load16);
    s[19] = fn(slot_load8);
    s[20] = fn(slot_fetch32);
    s[21] = fn(slot_icache_fill);
    s[22] = fn(slot_muldiv_start);
    s[23] = fn(slot_muldiv_wait);
    s[24] = fn(slot_mult_latency);
    s[25] = fn(slot_multu_latency);
    s[26] = fn(cpu_gte_wait);
    s[27] = fn(cpu_gte_wait_record);
    s[28] = fn(slot_slice_check);
    s[29] = fn(slot_gte_read_data);
    s[30] = fn(slot_gte_read_ctrl);
    s[31] = fn(slot_gte_write_data);
    s[32] = fn(slot_gte_write_ctrl);
    s[33] = fn(slot_yield);
    s[34] = fn(slot_ws_screen_x);
    s[35] = fn(slot_sxy_store);
    s[36] = fn(slot_ws_widen_x);
    s[37] = fn(slot_ws_identity);
    s[38] = fn(slot_ws_range);
    s[39] = fn(slot_ws_select);
    s[40] = fn(slot_ws_cone);
    s[41] = fn(slot_ws_identity);
    s[42] = fn(slot_main_code_valid);
    // The cast is needed only because slots are plain void pointers. The table itself is const, so
    // writing through this slot is undefined behaviour.
    s[43] = const_cast<PgxpOps *>(&pgxp_cpu_ops);
    s[44] = fn(slot_ws_clip_edge);
    s[45] = fn(slot_mod_hook);
    // Another variable's address, to be read or written through and not called.
    s[46] = &last_store_pc;
    s[47] = fn(slot_mask_if_wide);
    s[48] = fn(slot_masked_reject);
    s[49] = fn(slot_scale_ratio);
    s[50] = fn(slot_sign_probe);
    s[51] = fn(slot_mod_watch);
    s[52] = fn(slot_mod_watch_load);
    s[53] = fn(slot_mod_immediate);
    s[54] = fn(slot_mod_pc_callback);
}

// Fills the table before handing it out, so a caller needs no earlier ovl_host_table_init. The
// pointer is to the one static table and must not be freed.
HostServiceTable *ovl_host_table_get() {
    ovl_host_table_init();
    return &ovl_host_services_table;
}

const char *ovl_arch_abi_name() { return "linux-x64"; }

uint32_t ovl_codegen_hash() { return QV_OVERLAY_CODEGEN_HASH; }
