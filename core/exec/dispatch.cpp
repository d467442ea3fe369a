// Built-in dispatch loop, static table lookups, vector stubs, unknown
// targets and the segment-miss / nested-return bookkeeping.
#include "core/exec/dispatch.h"

#include <cstdio>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/diag/exec_diag.h"
#include "core/exec/func_hooks.h"
#include "core/exec/hook_hold.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "core/exec/nested_run.h"
#include "core/exec/overlay_static_hits.h"
#include "core/machine/services.h"
#include "core/machine/timing_models.h"
#include "base/env_switch.h"
#include "base/record.h"

// Runs guest code by address: the loop in bios_static_dispatch_until hands each target to
// dispatch_one and carries on at whatever c->pc the target leaves, with zero meaning that it
// returned. A target is offered to the overrides and callbacks first, then to the interpreter
// where the RAM must not run natively, then to the BIOS table, and last to cpu_unknown_dispatch,
// which follows simple jump stubs or reports. The main-executable and overlay lookups below hand
// out a generated function only after their own checks. Nested loops share cpu_dispatch_depth and
// interp_unwind_pending, through which a return to an unexpected place travels outwards.
ExecLayout exec_layout_defaults() {
    ExecLayout l{};
    l.bios_table_rows = 3990;
    l.kernel_rom_lo = 0x1FC1E4D4;
    l.kernel_rom_hi = 0x1FC22B73;
    l.kernel_ram_base = 0x500;
    // Must equal the length of the inclusive ROM range: 0x1FC22B73 - 0x1FC1E4D4 + 1 = 0x46A0, so
    // kernel keys run from 0x500 to 0x4B9F.
    l.kernel_key_span = 0x46A0;
    l.shell_ram_lo = 0x30000;
    l.shell_ram_span = 0x13D43;
    // Ties the RAM copy to its ROM keys: 0x30000 + 0x1FBDA500 = 0x1FC0A500, which is shell_rom_lo,
    // and the last byte 0x43D43 lands on shell_rom_hi.
    l.shell_rom_delta = 0x1FBDA500;
    l.shell_rom_lo = 0x1FC0A500;
    l.shell_rom_hi = 0x1FC1E243;
    // Leads from a ROM key back to the KSEG0 address of the RAM copy: 0x1FC0A500 + 0x60425B00 =
    // 0x80030000.
    l.shell_kseg0_delta = 0x60425B00;
    l.main_text_lo = 0x10000;
    l.main_text_span = 0x9EFFF;
    return l;
}
ExecLayout exec_layout = exec_layout_defaults();

// The rows must ascend by key, since they are found by binary search.
const BiosStaticRow *bios_static_table;
uint32_t bios_static_count;
const MainExeRow *(*main_exe_find)(uint32_t pc);
GuestFn (*overlay_static_find)(uint32_t pc);

int cpu_dispatch_depth;
int cpu_native_call_depth;
// bail_first counts returns that came back with another ra or sp than asked for, bail_resolved
// those an enclosing dispatch recognised as its own, and bail_flattened those the outermost loop
// simply ran on from.
uint64_t bail_first, bail_resolved, bail_flattened, static_hits;
// A nonzero answer means the target has been run as a whole call, so the dispatcher continues at
// the guest's ra; zero passes the target on.
int (*dispatch_kernel_tier_cb)(CpuContext *ctx, uint32_t phys);
int (*dispatch_override_cb)(CpuContext *ctx, uint32_t phys);

namespace {

EnvSwitch sw_fail_fast{"PSX_FAIL_FAST_UNKNOWN_DISPATCH", EnvSwitch::OptOut};

// Must stay a power of two, because sequence numbers are turned into ring positions with kMissRing
// - 1 as a mask.
constexpr uint32_t kMissRing = 4096;
struct MissSummary {
    uint32_t pc, home, kind;
    uint64_t count;
    bool used;
};

struct NestedReturnSlot {
    uint32_t function, target, sp, ra;
    uint64_t count;
    uint32_t first_frame;
    uint8_t used;
};

struct NestedFirst {
    bool set;
    uint32_t function, sp, target, ra, frame;
    int in_handler;
};

// What the dispatcher records about the addresses it could not run and the
// nested returns it flattened; dispatch_reset clears it all at once.
struct DispatchRecords {
    DispatchMissRecord miss_ring[kMissRing];
    uint64_t miss_total;
    MissSummary miss_summary[1024];
    uint32_t miss_unique;
    NestedReturnSlot nested_slots[1024];
    uint32_t nested_unique;
    NestedFirst nested_first;
};
DispatchRecords dispatch_records;

// Both ends are inclusive, and only this unmapped form of the scratchpad address is recognised; a
// stack pointer with segment bits set fails the test.
inline bool in_scratch(uint32_t sp) { return sp >= 0x1F800000u && sp <= 0x1F8003FFu; }

uint32_t frame32() { return (uint32_t)host_frame_counter; }

// Table key of a physical address (dispatch_fold_key), inline for the
// dispatcher's own use.
inline uint32_t fold_key(uint32_t phys) {
    const ExecLayout &L = exec_layout;
    // Mirrors are folded first, so that a mirrored address of the shell's RAM copy still meets the
    // shell test below. With a mask of 0x1FFFFF, 0x230000 becomes 0x30000 and then 0x1FC0A500.
    if (phys < 0x800000) phys &= mem_ram_mask;
    if (phys >= L.kernel_rom_lo && phys <= L.kernel_rom_hi) phys = phys - L.kernel_rom_lo + L.kernel_ram_base;
    // The subtraction is unsigned: an address below shell_ram_lo wraps to a huge value and fails,
    // so one comparison checks both ends.
    if (phys - L.shell_ram_lo <= L.shell_ram_span) phys += L.shell_rom_delta;
    return phys;
}

// The row for a key by binary search of the table, or null.
const BiosStaticRow *bios_row_search(uint32_t key) {
    // Without this test, a count of zero would make high wrap to 0xFFFFFFFF and the search would
    // read outside the table.
    if (!bios_static_table || bios_static_count == 0) return nullptr;
    uint32_t low = 0, high = bios_static_count - 1;
    while (low <= high) {
        uint32_t mid = (low + high) / 2;
        uint32_t k = bios_static_table[mid].key;
        if (k == key) return &bios_static_table[mid];
        if (k < key) low = mid + 1;
        else {
            // A key smaller than the first row ends here; mid - 1 would wrap and the loop would go
            // on with a huge upper bound.
            if (mid == 0) break;
            high = mid - 1;
        }
    }
    return nullptr;
}

// The answers of recent searches, direct-mapped by key: a game calls the
// same few dozen functions thousands of times a frame, most of them not in
// the table, and each call would search it again. The table is constant
// while it is installed, so an answer holds until another table (or none)
// is installed; a slot remembers misses too (row null).
constexpr uint32_t kRowCacheSlots = 1024;
struct RowCacheSlot {
    uint32_t key;  // kNoKey when empty: every key is a physical address below 2^29
    const BiosStaticRow *row;
};
constexpr uint32_t kNoKey = 0xFFFFFFFFu;
struct RowCache {
    const BiosStaticRow *table;  // the table the slots answer for
    uint32_t count;
    RowCacheSlot slot[kRowCacheSlots];
};
RowCache row_cache;

// Empties the slots and notes which table they now answer for. The test in bios_row sees only the
// pointer and the count, so rows changed in place under the same pointer and count need an
// explicit flush.
void row_cache_flush() {
    row_cache.table = bios_static_table;
    row_cache.count = bios_static_count;
    for (RowCacheSlot &e : row_cache.slot) e = RowCacheSlot{kNoKey, nullptr};
}

// The row for a key, or null: the binary search's answer, remembered.
const BiosStaticRow *bios_row(uint32_t key) {
    if (row_cache.table != bios_static_table || row_cache.count != bios_static_count) row_cache_flush();
    // Keys 0x1000 apart share a slot: 0x500 and 0x1500 both give 0x140. The later one replaces the
    // earlier, which costs only another search.
    RowCacheSlot &e = row_cache.slot[(key >> 2) & (kRowCacheSlots - 1)];
    if (e.key == key) return e.row;
    e = RowCacheSlot{key, bios_row_search(key)};
    return e.row;
}

// Charges the instruction fetches and load steps of a stub that is decoded instead of run, one
// mask per instruction, so its time still passes for the guest.
void charge_stub(CpuContext *c, uint32_t pc, const uint32_t *masks, int n) {
    for (int i = 0; i < n; i++) {
        cpu_icache_fetch(c, pc + 4 * i);
        cpu_load_step(c, masks[i]);
    }
}

// Whether the BIOS function of `key` holds an armed instruction hook: a
// kernel function by its range; shell and ROM code, whose functions carry
// no ranges here, as a whole while a hooked instruction lies in them.
bool bios_key_held(uint32_t key) {
    const ExecLayout &L = exec_layout;
    CodeRange span{0, 0};
    if (key - L.kernel_ram_base < L.kernel_key_span) {
        // Falls back to the whole kernel image when no range starts at exactly this key, so a hook
        // anywhere in the kernel then counts as held.
        span = {L.kernel_ram_base, L.kernel_key_span};
        const BiosKernelRange *r = bios_active_ranges;
        uint32_t lo = 0, hi = r ? bios_active_range_count : 0;
        while (lo < hi) {  // the ranges ascend by pc
            const uint32_t mid = (lo + hi) / 2;
            if (r[mid].pc < key) lo = mid + 1;
            else hi = mid;
        }
        // The search stops at the first range with pc >= key, so equality must still be checked.
        // CodeRange takes a start and a length, hence end - start.
        if (lo < bios_active_range_count && r && r[lo].pc == key) span = {r[lo].start, r[lo].end - r[lo].start};
    } else if (key >= L.shell_rom_lo && key <= L.shell_rom_hi) {
        // The RAM copy is checked, not the ROM key. The span is an inclusive distance, so its
        // length is one more: 0x13D44 bytes.
        span = {L.shell_ram_lo, L.shell_ram_span + 1};
    } else if (key >= MEM_ROM_BASE && key - MEM_ROM_BASE < MEM_BIOS_SIZE) {
        span = {MEM_ROM_BASE, MEM_BIOS_SIZE};
    } else {
        return false;
    }
    return cpu_hook_held_code(&span, 1);
}

// One dispatched target (step 2 of the loop).
void dispatch_one(CpuContext *c, uint32_t pc, uint32_t S) {
    cpu_fntrace_hook(c, pc);
    // Cleared before anything runs: a target that returns normally leaves it at zero, and the loop
    // reads any other value as the next address to run.
    c->pc = 0;
    // Address 0 is where guest code goes when nothing follows (a booted
    // program's end); it is never run as code. Interpreting the low vectors
    // there would enter the exception handler with no exception taken, and
    // its return would resume a thread at the last, long stale, EPC.
    if (pc == 0) {
        cpu_unknown_dispatch(c, 0, 0);
        return;
    }
    uint32_t phys = pc & 0x1FFFFFFF;
    int handled = 0;
    // A mod's entry override claims only its own addresses; every other
    // target goes on through the kernel tier, the vector stubs and the
    // function overrides.
    if (mod_override_flag) handled = core_services.mod_override_entry(c, pc);
    // The callbacks run a target as a complete call and do not have to set pc, so the return to ra
    // is made here.
    if (!handled && dispatch_kernel_tier_cb && dispatch_kernel_tier_cb(c, phys)) {
        c->pc = c->gpr[31];
        handled = 1;
    }
    if (!handled) {
        if (phys == 0xA0 || phys == 0xB0 || phys == 0xC0) handled = dispatch_vector_stub(c, pc, phys);
        if (!handled && dispatch_override_cb && dispatch_override_cb(c, phys)) {
            c->pc = c->gpr[31];
            handled = 1;
        }
    }
    const ExecLayout &L = exec_layout;
    if (!handled) {
        // Once the game has started, the shell's RAM area no longer holds the shell, so addresses
        // in it must not reach the shell rows of the BIOS table.
        bool game = cpu_game_started_flag != 0;
        bool shell = phys - L.shell_ram_lo <= L.shell_ram_span;
        bool in_text = cpu_static_main_in_text(pc);
        // These targets go to the interpreter before the table is looked at. If it declines with
        // zero, the table below still gets its turn.
        if ((game && shell) || (shell && in_text && mem_native_code_ok(phys)) ||
            (in_text && mem_page_needs_interp(phys)))
            handled = cpu_dispatch_miss(c, pc, S);
    }
    if (!handled) {
        uint32_t key = fold_key(phys);
        const BiosStaticRow *row = bios_row(key);
        // A kernel row stands for the kernel image as translated; if mem_kernel_blessed does not
        // vouch for this key in RAM, the row is dropped and the interpreter gets the target.
        if (row && key - L.kernel_ram_base < L.kernel_key_span && !mem_kernel_blessed(key)) row = nullptr;
        // Held for an armed instruction hook: the interpreter runs it, so that the hook fires.
        if (row && cpu_hook_hold_count && bios_key_held(key)) row = nullptr;
        if (row) {
            cpu_dispatch_pc = key;
            uint32_t home;
            bool has_home = true;
            // The home is the address form the row counts as belonging to: low RAM for the kernel,
            // KSEG0 for the shell, KSEG1 for other ROM code.
            if (key - L.kernel_ram_base < L.kernel_key_span) home = key;
            else if (key >= L.shell_rom_lo && key <= L.shell_rom_hi) home = key + L.shell_kseg0_delta;
            else if (key >= 0x1FC00000 && key <= 0x1FC7FFFF) home = key | 0xA0000000u;
            else has_home = false;
            // Compares the segment bits only. A call to 0x80000500 has home 0x500, segments 4 and
            // 0, so it is recorded with kind 1; the row runs all the same.
            if (has_home && (home >> 29) != (pc >> 29))
                cpu_dispatch_miss_record(pc, home, c->gpr[31], c->gpr[29], frame32(), 1);
            row->fn(c);
            // Counted after the function comes back, so calls dispatched inside it are counted
            // before it.
            static_hits++;
        } else if (!cpu_dispatch_miss(c, pc, S)) {
            cpu_unknown_dispatch(c, pc, key);
        }
    }
    // Reached by every target but address 0, which has returned above, once the target has left
    // its next pc in place.
    hle_honour_yield(c);
}

}  // namespace

uint32_t dispatch_fold_key(uint32_t phys) { return fold_key(phys); }

// Recognises the two stub shapes that load a constant into t0 and jump to it. On a match it leaves
// t0 and pc as the stub would and returns 1; otherwise it returns 0 with both unchanged, and the
// caller tries the other ways.
int dispatch_vector_stub(CpuContext *c, uint32_t pc, uint32_t phys) {
    (void)phys;
    uint32_t w0 = c->read32(pc), w1 = c->read32(pc + 4), w2 = c->read32(pc + 8), w3 = c->read32(pc + 12);
    uint32_t target;
    if ((w0 >> 16) == 0x3C08 && (w1 >> 16) == 0x2508 && w2 == 0x01000008 && w3 == 0) {
        // The low half is sign-extended, as addiu does: 0x3C080001 followed by 0x2508F000 gives
        // 0x10000 - 0x1000 = 0xF000.
        target = ((w0 & 0xFFFF) << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFF);
        static const uint32_t masks[4] = {0x100, 0x100, 0x101, 1};
        charge_stub(c, pc, masks, 4);
    } else if ((w0 >> 16) == 0x2408 && w1 == 0x01000008 && w2 == 0 && w3 == 0) {
        // The one-instruction load: 0x24080500 gives 0x500, and an immediate from 0x8000 up gives
        // an address at the top of the address space.
        target = (uint32_t)(int32_t)(int16_t)(w0 & 0xFFFF);
        static const uint32_t masks[3] = {0x101, 0x101, 1};
        charge_stub(c, pc, masks, 3);
    } else {
        return 0;
    }
    c->gpr[8] = target;
    c->pc = target;
    return 1;
}

void bios_static_dispatch(CpuContext *c, uint32_t pc) { bios_static_dispatch_until(c, pc, 0); }

// Runs from pc until the guest is back at S with the stack pointer it had on entry; S of 0 means
// there is no stop address and the run ends when pc becomes zero. On return, interp_unwind_pending
// may be set with c->pc holding the place to continue: the caller must then return outwards as
// well instead of going on.
void bios_static_dispatch_until(CpuContext *c, uint32_t pc, uint32_t S) {
    const bool outer = cpu_dispatch_depth == 0;
    cpu_dispatch_depth++;
    const uint32_t entry_sp = c->gpr[29];
    for (;;) {
        dispatch_one(c, pc, S);
        pc = c->pc;
        uint32_t sp = c->gpr[29], ra = c->gpr[31];
        if (interp_unwind_pending) {
            // The pending return is meant for this level only if both the address and the stack
            // pointer match; the same S alone could belong to another activation of a recursive
            // function.
            if (S != 0 && pc == S && sp == entry_sp) {
                bail_resolved++;
                interp_unwind_pending = 0;
                c->pc = 0;
                break;
            }
            // No dispatch loop is left outside to claim the return, so the guest's pc is simply
            // run from here.
            if (outer) {
                bail_flattened++;
                interp_unwind_pending = 0;
                continue;
            }
            // Leaves the flag and c->pc as they are, so that the enclosing loop can make the same
            // test against its own S.
            cpu_dispatch_depth--;
            return;
        }
        if (pc != 0) {
            // Normally the stack pointer must match. The second form accepts a return where
            // exactly one of the two stack pointers is in the scratchpad, that is, the code
            // changed stacks on the way, provided ra is still S.
            if (S != 0 && pc == S && (sp == entry_sp || (ra == S && in_scratch(entry_sp) != in_scratch(sp)))) {
                c->pc = 0;
                break;
            }
            // Any other nonzero pc is a jump onwards and stays in this loop, so chains of tail
            // jumps do not deepen the host stack.
            continue;
        }
        if (S == 0) {
            cpu_dispatch_depth--;
            if (outer) irq_check_and_deliver(c);
            return;
        }
        // The target came back as a host call with pc zero, so ra and sp have to show whether it
        // really returned to this caller.
        if (sp == entry_sp && ra == S) break;
        bail_first++;
        cpu_bail_note(S, ra, entry_sp, sp);
        cpu_ra_tripwire_check(1, ra, S, sp);
        interp_unwind_pending = 1;
        // Publishes where the guest wants to go. If S is 0x80010100 but ra is 0x80010200, this
        // level gives up and an enclosing one waiting for 0x80010200 with a matching sp takes
        // over.
        c->pc = ra;
        if (outer) {
            bail_flattened++;
            interp_unwind_pending = 0;
            pc = ra;
            if (pc == 0) break;  // no return address either: nothing is left to run
            continue;
        }
        cpu_dispatch_depth--;
        return;
    }
    cpu_dispatch_depth--;
    if (outer) {
        // Only the outermost level polls, after the depth has been lowered. A pc still equal to S
        // means nothing was redirected and is cleared to signal a plain return; another value is
        // left for the caller.
        cpu_poll_events_at(c, S);
        if (c->pc == S) c->pc = 0;
    }
}

// Segment bits are ignored and the subtraction wraps below the start: with the default layout
// 0x80010000 is inside and 0x800AF000 is the first address outside.
int cpu_static_main_in_text(uint32_t pc) {
    return (pc & 0x1FFFFFFF) - exec_layout.main_text_lo <= exec_layout.main_text_span;
}

// Tells only that a row exists; whether its code may run is answered by
// cpu_static_main_code_valid.
int main_exe_has_entry(uint32_t pc) { return main_exe_find && main_exe_find(pc) ? 1 : 0; }

namespace {

// The dispatcher's memory of its page checks, per target: the row the table
// gave for pc (or none) and, for a row, that its code ranges were clean
// without a look at RAM. A remembered answer holds while the code epoch
// (moved by every text store that makes a page differ, a page turning dirty,
// DMA and state loads through them, a window or image change) and the
// lookup, the text floor and the text start stand as they were.
struct RowMemo {
    uint32_t pc;
    uint32_t gen;          // memo_gen when made (0: empty)
    uint64_t epoch;        // mem_code_epoch when made
    const MainExeRow *row; // the row whose ranges were plainly clean, or null: no row for pc
};
constexpr uint32_t kRowMemoSlots = 1024;
RowMemo row_memo[kRowMemoSlots];
// Starts at 1 so that the zeroed slots, whose gen is 0, match nothing.
uint32_t memo_gen = 1;
const MainExeRow *(*memo_find)(uint32_t);
uint32_t memo_floor, memo_lo;
uint64_t row_memo_hits;

// What the memo was made under, other than the epoch: a change starts anew.
inline void row_memo_refresh() {
    // Raising memo_gen makes every slot stale at once, without clearing the array.
    if (memo_find == main_exe_find && memo_floor == overlay_region_floor && memo_lo == text_image_lo) return;
    memo_find = main_exe_find;
    memo_floor = overlay_region_floor;
    memo_lo = text_image_lo;
    memo_gen++;
}

}  // namespace

// Checks in rising order of cost: the remembered answer, the lookup, the quick range check, and
// the full check. Null means the generated code must not be used for pc now, be it for want of a
// row, changed code or an armed hook.
const MainExeRow *cpu_static_main_valid_row(uint32_t pc) {
    if (!main_exe_find || (pc & 3)) return nullptr;
    row_memo_refresh();
    // Targets 0x1000 bytes apart share a slot, so the full pc is compared as well.
    RowMemo &m = row_memo[(pc >> 2) & (kRowMemoSlots - 1)];
    const MainExeRow *row;
    if (m.pc == pc && m.gen == memo_gen && m.epoch == mem_code_epoch) {
        row = m.row;
        row_memo_hits++;
    } else {
        row = main_exe_find(pc);
        // A row without ranges cannot be checked against memory and counts as no row. That answer
        // is remembered, like a failed lookup.
        if (!row || row->pc != pc || row->range_count == 0) {
            row = nullptr;
        } else if (!mem_code_ranges_plainly_clean(row->ranges, row->range_count)) {
            // The full check, which may compare RAM with the reference: its
            // answer is not remembered.
            if (!mem_code_ranges_clean_at(row->ranges, row->range_count, pc)) return nullptr;
            // Emptied so that this slot cannot answer the next call: the full check has to be made
            // again each time.
            m.gen = 0;
            return cpu_hook_hold_count && cpu_hook_held_code(row->ranges, row->range_count) ? nullptr : row;
        }
        m = RowMemo{pc, memo_gen, mem_code_epoch, row};
    }
    // A function holding an armed instruction hook runs interpreted, so that the hook fires.
    if (!row || (cpu_hook_hold_count && cpu_hook_held_code(row->ranges, row->range_count))) return nullptr;
    return row;
}

uint64_t cpu_static_main_row_memo_hits() { return row_memo_hits; }

int cpu_static_main_code_valid(uint32_t pc) { return cpu_static_main_valid_row(pc) ? 1 : 0; }
int main_exe_code_valid_any(uint32_t pc) { return cpu_static_main_code_valid(pc); }

// Expects the row that cpu_static_main_valid_row gave for this same pc, as it checks nothing
// itself. The return value is 1 even when the function was skipped.
int cpu_static_main_run(CpuContext *c, uint32_t pc, const MainExeRow *row) {
    cpu_poll_events_on_entry(c, pc);
    // Set before the call because the generated function reads its starting point from pc: zero
    // for an entry, otherwise the place to resume.
    c->pc = row->resume;
    // A nonzero answer from vsync_hle_check takes the place of the function, which is then not
    // run.
    if (!vsync_hle_check(c, pc)) row->fn(c);
    return 1;
}

int cpu_static_main_dispatch(CpuContext *c, uint32_t pc) {
    const MainExeRow *row = cpu_static_main_valid_row(pc);
    return row ? cpu_static_main_run(c, pc, row) : 0;
}

OverlayStaticCounts cpu_overlay_static_counts;

GuestFn cpu_static_overlay_find(uint32_t pc) {
    if (!overlay_static_find) return nullptr;
    // The top three bits must be 100, the range 0x80000000 to 0x9FFFFFFF. The same code reached as
    // 0xA0010000 is counted and refused.
    if ((pc & 0xE0000000u) != 0x80000000u) {
        cpu_overlay_static_counts.address_misses++;  // only KSEG0 addresses are looked up
        return nullptr;
    }
    return overlay_static_find(pc);
}

// Goes through the same find as a real dispatch, so merely asking can raise the overlay counters.
int overlay_has_entry(uint32_t pc) { return cpu_static_overlay_find(pc) ? 1 : 0; }

void (*overlay_static_dispatched)();

// Returns 0 with nothing run when there is no function. The count and the callback come before the
// call, so they include a function that is still running.
int cpu_static_overlay_dispatch(CpuContext *c, uint32_t pc) {
    GuestFn fn = cpu_static_overlay_find(pc);
    if (!fn) return 0;
    cpu_overlay_static_counts.dispatches++;
    if (overlay_static_dispatched) overlay_static_dispatched();
    fn(c);
    return 1;
}

// Any of the pointers may be null; rejections receives the variant_misses count.
void cpu_static_overlay_counters(uint64_t *checks, uint64_t *dispatches, uint64_t *rejections, uint64_t *misses) {
    const OverlayStaticCounts &n = cpu_overlay_static_counts;
    if (checks) *checks = n.checks;
    if (dispatches) *dispatches = n.dispatches;
    if (rejections) *rejections = n.variant_misses;
    if (misses) *misses = n.address_misses;
}

// Last resort for target T with table key K. On the paths that return, c->pc is the next address
// to run, or zero to make the dispatch loop treat the target as having returned.
void cpu_unknown_dispatch(CpuContext *c, uint32_t T, uint32_t K) {
    if (T == 0) {
        hle_last_call_kind = 4;
        c->pc = 0;
        return;
    }
    if (T == GUEST_EPC_SENTINEL && irq_in_handler()) {
        c->pc = 0;
        irq_unwind_finish();
    }
    // This key is answered like a function that returns at once, without a note or a report.
    if (K == 0xE10) {
        c->pc = 0;
        return;
    }
    // MIPS instructions lie on word boundaries, so such a target is a corrupt pointer. The report
    // gathers the registers, the recent dispatches and the places in RAM that hold the value, to
    // help find where it came from.
    if (T & 3) {
        static char buf[16384];
        int n =
            std::snprintf(buf, sizeof buf,
                          "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                          "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n"
                          "  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:          0x%08X\n"
                          "  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n"
                          "  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                          T, T & ~3u, T & 0x1FFFFFFF, c->pc, c->gpr[31], c->gpr[25], c->gpr[2], c->gpr[4], c->gpr[5],
                          c->gpr[6], c->gpr[7], c->cop0[14], c->cop0[12], c->cop0[13]);
        uint64_t total = core_services.dbg_dispatch_tail_total();
        uint32_t shown = total < 32 ? (uint32_t)total : 32;
        n += std::snprintf(buf + n, sizeof buf - n, "\n  dispatch_tail (last %d of %llu):\n", (int)shown,
                           (unsigned long long)total);
        // Oldest first: with a total of 100 the entries 68 to 99 are listed. The limit on n keeps
        // room for a whole line in the buffer.
        for (uint32_t i = 0; i < shown && n < 16336; i++)
            n += std::snprintf(buf + n, sizeof buf - n, "    [%3d] 0x%08X\n", (int)i,
                               core_services.dbg_dispatch_tail_get(total - shown + i));
        uint32_t values[2] = {T, T & ~3u};
        for (int v = 0; v < 2; v++) {
            if (v == 1 && values[1] == values[0]) break;
            n += std::snprintf(buf + n, sizeof buf - n, "\n  RAM scan for 0x%08X:\n", values[v]);
            int found = 0;
            // At most 16 hits are listed for each value, and n is checked before each line so that
            // the text stays inside the buffer.
            for (uint32_t o = 0; o + 4 <= mem_ram_size_bytes && found < 16 && n <= 16319; o += 4) {
                uint32_t w;
                std::memcpy(&w, mem_ram + o, 4);
                if (w == values[v]) {
                    n += std::snprintf(buf + n, sizeof buf - n, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u | o, w);
                    found++;
                }
            }
            if (!found) n += std::snprintf(buf + n, sizeof buf - n, "    (not found in live PSX RAM)\n");
        }
        // Written and flushed first, so the text is out whatever the fatal report then does.
        std::fputs(buf, stderr);
        std::fflush(stderr);
        cpu_fatal_report(buf);
    }
    // Jump stubs: continue at their target without running them.
    uint32_t w[7];
    // Seven words cover the longest shape recognised below, a jump through a table with a nop
    // before the final jr.
    for (int i = 0; i < 7; i++) w[i] = c->read32(T + 4 * i);
    auto op = [](uint32_t x) { return x >> 26; };
    auto rs = [](uint32_t x) { return (x >> 21) & 31; };
    auto rt = [](uint32_t x) { return (x >> 16) & 31; };
    auto rd = [](uint32_t x) { return (x >> 11) & 31; };
    auto sx = [](uint32_t x) { return (uint32_t)(int32_t)(int16_t)(x & 0xFFFF); };
    auto is_jr = [&](uint32_t x, uint32_t r) { return op(x) == 0 && (x & 63) == 8 && rs(x) == r; };
    if (op(w[0]) == 2) {
        // The 26-bit field counts words and the top four bits come from T: 0x08004000 found at
        // 0x80001000 leads to 0x80010000.
        c->pc = ((w[0] & 0x3FFFFFF) << 2) | (T & 0xF0000000u);
        return;
    }
    // A jump through any register continues at its present value; for 0x03E00008, jr ra, that is
    // simply the return.
    if (op(w[0]) == 0 && (w[0] & 63) == 8) {
        c->pc = c->gpr[rs(w[0])];
        return;
    }
    if (op(w[0]) == 9 && rs(w[0]) == 0 && is_jr(w[1], rt(w[0]))) {
        // The delay slot of such a stub often loads a function number, which the target needs. For
        // 0x240A00A0, 0x01400008, 0x24090044 register 9 becomes 0x44 and pc 0xA0. Register 0 is
        // left out because it must stay zero.
        if (op(w[2]) == 9 && rs(w[2]) == 0 && rt(w[2]) != 0) c->gpr[rt(w[2])] = sx(w[2]);
        c->pc = sx(w[0]);
        return;
    }
    if (op(w[0]) == 0x0F) {
        uint32_t r = rt(w[0]);
        uint32_t value = 0;
        bool ok = false;
        // addiu sign-extends its half and ori does not: after a lui of 0x8001, the low half 0xF000
        // gives 0x8000F000 with addiu and 0x8001F000 with ori.
        if (op(w[1]) == 9 && rs(w[1]) == r && rt(w[1]) == r) {
            value = ((w[0] & 0xFFFF) << 16) + sx(w[1]);
            ok = true;
        } else if (op(w[1]) == 0x0D && rs(w[1]) == r && rt(w[1]) == r) {
            value = ((w[0] & 0xFFFF) << 16) | (w[1] & 0xFFFF);
            ok = true;
        }
        if (ok) {
            if (is_jr(w[2], r)) {
                c->pc = value;
                return;
            }
            bool sll = op(w[2]) == 0 && (w[2] & 63) == 0 && ((w[2] >> 6) & 31) == 2;
            // The shape of a jump table: index times 4, added to the table address in either
            // operand order, a load, then jr.
            if (sll) {
                uint32_t t = rd(w[2]), i = rt(w[2]);
                bool add = op(w[3]) == 0 && ((w[3] & 63) == 0x21 || (w[3] & 63) == 0x20) && rd(w[3]) == r &&
                           ((rs(w[3]) == r && rt(w[3]) == t) || (rs(w[3]) == t && rt(w[3]) == r));
                bool lw = op(w[4]) == 0x23 && rs(w[4]) == r && rt(w[4]) == r;
                bool jr = is_jr(w[5], r) || (w[5] == 0 && is_jr(w[6], r));
                if (add && lw && jr) {
                    // Fetches the entry directly: table 0x80020000 with index 3 reads the word at
                    // 0x8002000C.
                    c->pc = c->read32(value + 4 * c->gpr[i]);
                    return;
                }
            }
        }
    }
    // Noted before the switch is looked at, so the target is on record in both modes.
    core_services.dbg_unknown_dispatch_note(T, K, c->gpr[31], c->gpr[4], c->gpr[5]);
    if (sw_fail_fast.on()) {
        core_services.crash_write_report("fail_fast_unknown_dispatch", nullptr);
        char buf[768];
        std::snprintf(buf, sizeof buf,
                      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 "
                      "see psx_last_run_report.json\n(generator discovery gap: BIOS code is seeded by the [routines] "
                      "of content/bios/layout.toml, the game's by the seed file that game.toml's [recompiler] seeds "
                      "names \xE2\x80\x94 add addr there and rebuild; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to "
                      "survive-and-log instead)\n",
                      T, K, c->gpr[31], c->gpr[4], c->gpr[5]);
        cpu_fatal_report(buf);
    }
    // When execution goes on, the unknown function behaves as if it had returned at once.
    hle_last_call_kind = 4;
    c->pc = 0;
}

// ---------------------------------------------------------------------------

void cpu_dispatch_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind) {
    DispatchMissRecord &r = dispatch_records.miss_ring[dispatch_records.miss_total & (kMissRing - 1)];
    r = DispatchMissRecord{dispatch_records.miss_total, pc, home, ra, sp, frame, kind};
    dispatch_records.miss_total++;
    // Address 0 appears in the ring and the total only.
    if (pc == 0) return;
    // Linear probing from the pc's word address. Slots are never freed singly, so an unused slot
    // proves the pc is new. Once all 1024 hold other pcs, a new one is left out of the summary.
    for (uint32_t i = 0; i < 1024; i++) {
        MissSummary &s = dispatch_records.miss_summary[((pc >> 2) + i) & 0x3FF];
        if (s.used && s.pc == pc) {
            // Only the count moves; home and kind stay as first seen.
            s.count++;
            return;
        }
        if (!s.used) {
            s = MissSummary{pc, home, kind, 1, true};
            dispatch_records.miss_unique++;
            return;
        }
    }
}

// Looks for the same physical address under another segment when has_entry does not know pc
// itself. If only 0x80010000 is known, a call to 0xA0010000 records a miss of kind 0 and returns
// 0x80010000. Zero means that pc is known directly or that no form is.
uint32_t cpu_segment_alias_note(uint32_t pc, int (*has_entry)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame) {
    if (!has_entry || has_entry(pc)) return 0;
    uint32_t phys = pc & 0x1FFFFFFF;
    const uint32_t forms[3] = {phys, phys | 0x80000000u, phys | 0xA0000000u};
    for (uint32_t f : forms) {
        if (f == pc) continue;
        if (has_entry(f)) {
            cpu_dispatch_miss_record(pc, f, ra, sp, frame, 0);
            return f;
        }
    }
    return 0;
}

int cpu_dispatch_miss_get(uint64_t seq, DispatchMissRecord *out) {
    // Refuses numbers not yet given out and those already overwritten: with a total of 5000, 904
    // to 4999 can be read.
    if (seq >= dispatch_records.miss_total || dispatch_records.miss_total - seq > kMissRing || !out) return 0;
    *out = dispatch_records.miss_ring[seq & (kMissRing - 1)];
    return 1;
}
uint64_t cpu_dispatch_miss_total() { return dispatch_records.miss_total; }
uint32_t cpu_dispatch_miss_unique() { return dispatch_records.miss_unique; }
const char *cpu_space_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

// Picks the next largest entry by a full scan per row listed, which leaves the table unsorted and
// needs no scratch memory. Each output array may be null, and the result is the number of rows
// filled, at most max.
uint32_t cpu_dispatch_miss_top(uint32_t *pcs, uint32_t *homes, uint64_t *counts, uint32_t *kinds, uint32_t max) {
    uint32_t listed = 0;
    bool have_prev = false;
    uint64_t prev_count = 0;
    uint32_t prev_pc = 0;
    while (listed < max) {
        const MissSummary *best = nullptr;
        for (const MissSummary &s : dispatch_records.miss_summary) {
            if (!s.used) continue;
            // strictly after the previous one in (count desc, pc asc) order
            if (have_prev && !(s.count < prev_count || (s.count == prev_count && s.pc > prev_pc))) continue;
            if (!best || s.count > best->count || (s.count == best->count && s.pc < best->pc)) best = &s;
        }
        if (!best) break;
        if (pcs) pcs[listed] = best->pc;
        if (homes) homes[listed] = best->home;
        if (counts) counts[listed] = best->count;
        if (kinds) kinds[listed] = best->kind;
        listed++;
        have_prev = true;
        prev_count = best->count;
        prev_pc = best->pc;
    }
    return listed;
}

void cpu_nested_return_record(uint32_t function, uint32_t sp, uint32_t target, uint32_t ra) {
    // The very first event is kept whole, because the slots overwrite sp and ra with the latest
    // values.
    if (!dispatch_records.nested_first.set)
        dispatch_records.nested_first = {true, function, sp, target, ra, frame32(), irq_in_handler()};
    // Unsigned arithmetic wraps by design here; only the low ten bits choose the slot.
    uint32_t home = (function * 433u ^ target * (uint32_t)-457) & 0x3FF;
    for (uint32_t i = 0; i < 16; i++) {
        NestedReturnSlot &s = dispatch_records.nested_slots[(home + i) & 0x3FF];
        if (s.used && s.function == function && s.target == target) {
            s.count++;
            s.sp = sp;
            s.ra = ra;
            return;
        }
        if (!s.used) {
            s = NestedReturnSlot{function, target, sp, ra, 1, frame32(), 1};
            dispatch_records.nested_unique++;
            return;
        }
    }
    // All 16 probed slots belong to other pairs: the home slot is counted up and keeps its pair,
    // so its count can include returns of others.
    dispatch_records.nested_slots[home].count++;
}

// Reports the pair with the highest count, the first in table order on a tie, and zeros when
// nothing was recorded. Each pointer may be null.
void cpu_nested_return_top(uint32_t *function, uint32_t *target, uint32_t *sp, uint32_t *ra, uint64_t *count,
                           uint32_t *unique) {
    const NestedReturnSlot *best = nullptr;
    for (const NestedReturnSlot &s : dispatch_records.nested_slots)
        if (s.used && (!best || s.count > best->count)) best = &s;
    if (function) *function = best ? best->function : 0;
    if (target) *target = best ? best->target : 0;
    if (sp) *sp = best ? best->sp : 0;
    if (ra) *ra = best ? best->ra : 0;
    if (count) *count = best ? best->count : 0;
    if (unique) *unique = dispatch_records.nested_unique;
}

int cpu_native_call_active() { return cpu_native_call_depth > 0 || core_services.ovl_native_depth() > 0 ? 1 : 0; }

// Clears the records, callbacks and remembered answers but leaves the installed tables, the lookup
// functions, exec_layout and the overlay counters as they are.
void dispatch_reset() {
    cpu_dispatch_depth = 0;
    cpu_native_call_depth = 0;
    interp_unwind_pending = 0;
    bail_first = bail_resolved = bail_flattened = static_hits = 0;
    cpu_exec_diag_reset();
    dispatch_kernel_tier_cb = nullptr;
    dispatch_override_cb = nullptr;
    record_reset(dispatch_records);
    row_cache_flush();
    std::memset(row_memo, 0, sizeof row_memo);
    // A null memo_find differs from any installed lookup, so the next query refreshes the memo's
    // conditions.
    memo_find = nullptr;
    memo_gen++;
    row_memo_hits = 0;
    sw_fail_fast.reset();
}

const BiosStaticRow *dispatch_bios_row(uint32_t key) { return bios_row(key); }
const BiosStaticRow *dispatch_bios_row_searched(uint32_t key) { return bios_row_search(key); }
