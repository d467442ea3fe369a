// Decoded-block cache of the interpreter.
#include "core/exec/interp_blocks.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "core/exec/interp_block_defs.h"
#include "core/exec/interp_block_spans.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/exec_engine.h"
#include "core/exec/interp.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "core/bios/bios_sched.h"
#include "core/exec/interp_sites.h"
#include "core/machine/services.h"
#include "core/machine/timing_models.h"

using namespace interp_detail;

namespace interp_block {

uint32_t call_target;

namespace {

Block *blocks;  // allocated on first use
InterpBlockStats stats;

EnvSwitch sw_blocks{"PSX_INTERP_BLOCKS", EnvSwitch::OptOut};
int enabled = -1;  // -1: read the switch

void decode_block(Block &b, uint32_t pc) {
    b.pc = pc;
    b.count = 0;
    b.transfer = 0;
    b.valid_view = ~0ull;
    ++stats.decodes;
    const uint32_t page = pc >> 12;
    for (uint32_t a = pc; b.count < INTERP_BLOCK_MAX_OPS && (a >> 12) == page; a += 4) {
        Op o = decode(a, cpu_interp_fetch(a));
        if (o.kind == K_SLOW) break;
        if (is_transfer(o.kind)) {
            // The transfer and its slot form the block's end; a slot outside
            // the runner's window leaves the transfer to the stepper.
            if (!block_address(a + 4)) break;
            b.plain = b.count;
            b.transfer = 1;
            b.ops[b.count++] = o;
            b.ops[b.count++] = decode(a + 4, cpu_interp_fetch(a + 4));
            note_spans(b);
            return;
        }
        b.ops[b.count++] = o;
    }
    b.plain = b.count;
    note_spans(b);
}


// The n words at `ram` are the decoded ones: four at a time, the last four
// overlapping the ones before.
__attribute__((always_inline)) inline bool words_unchanged(const uint8_t *ram, const uint32_t *words, uint32_t n) {
    if (n < 4) {
        uint32_t differs = 0;
        for (uint32_t k = 0; k < n; k++) differs |= code_word(ram, k) ^ words[k];
        return differs == 0;
    }
    __m128i same = _mm_set1_epi32(-1);
    for (uint32_t k = 0;; k += 4) {
        if (k > n - 4) k = n - 4;
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ram + 4 * k));
        const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + k));
        same = _mm_and_si128(same, _mm_cmpeq_epi32(now, was));
        if (k == n - 4) break;
    }
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// The instruction cache holds the n words from pc (their tags lie in a row).
__attribute__((always_inline)) inline bool cache_hits(uint32_t pc, uint32_t n) {
    const uint32_t first = (pc >> 2) & 0x3FF;
    if (n < 4 || first + n > 1024) {
        for (uint32_t k = 0; k < n; k++)
            if (icache_tags[(first + k) & 0x3FF] != pc + 4 * k) return false;
        return true;
    }
    const __m128i step = _mm_set_epi32(12, 8, 4, 0);
    __m128i same = _mm_set1_epi32(-1);
    for (uint32_t k = 0;; k += 4) {
        if (k > n - 4) k = n - 4;
        const __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i *>(icache_tags + first + k));
        const __m128i want = _mm_add_epi32(_mm_set1_epi32((int)(pc + 4 * k)), step);
        same = _mm_and_si128(same, _mm_cmpeq_epi32(tags, want));
        if (k == n - 4) break;
    }
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// The code view: the code epoch (moved by every RAM writer that may touch a
// word taken as code) plus the cache-fill counter (moved whenever a tag may
// change). Both only grow, so their sum moves whenever either does.
__attribute__((always_inline)) inline uint64_t code_view() { return mem_code_epoch + icache_fill_count; }
// What else decides whether checked tags mean hits: the cache mode and
// lockstep replay (which leaves the cache alone).
__attribute__((always_inline)) inline uint32_t cache_mode_key() {
    return (uint32_t)(icache_mode + 1) | ((uint32_t)lockstep_replay << 8);
}

// The block's words and cache tags from one operation on, checked once and
// then trusted while the code view stands still. A check of the whole block
// is kept in the block, with its words marked as code so that any store onto
// them moves the epoch: the next run trusts it without looking at RAM or the
// tags again.
struct BlockCheck {
    uint64_t at = ~0ull;  // code_view() when the check passed
    bool failed = false;  // a word or a tag differed: every operation checks its own
    bool fresh() const { return at == code_view(); }
};

bool block_valid(const Block &b) { return b.valid_view == code_view() && b.valid_mode == cache_mode_key(); }

bool block_check(BlockCheck &v, Block &b, uint32_t from, const uint8_t *code) {
    if (v.failed) return false;
    ++stats.checks;
    const int mode = icache_mode;
    const uint32_t in_page = b.in_page;
    const bool slot_apart = in_page != b.count;
    if (mode < 0 || !words_unchanged(code + 4 * from, b.words + from, in_page - from) ||
        (slot_apart && cpu_interp_fetch(b.ops[b.plain + 1].pc) != b.ops[b.plain + 1].word) ||
        (mode > 0 && !lockstep_replay && !cache_hits(b.ops[from].pc, b.count - from))) {
        v.failed = true;
        return false;
    }
    v.at = code_view();
    if (from == 0) {
        // The whole block: its words become code words (their stores move
        // the epoch), and the verdict is kept for the runs to come.
        mem_code_words_mark(b.pc & 0x1FFFFFFFu & mem_ram_mask, in_page);
        if (slot_apart) mem_code_words_mark(b.ops[b.plain + 1].pc & 0x1FFFFFFFu & mem_ram_mask, 1);
        b.valid_view = v.at;
        b.valid_mode = cache_mode_key();
    }
    return true;
}

// Everything the stepper would do differently for any instruction here.
inline bool runner_may_run() {
    return mod_memory_hooks_active == 0 && cpu_site_hooks_armed == 0 && !interp_load_delay.active &&
           core_services.pgxp_cpu_alu == exec_service_defaults.pgxp_cpu_alu &&
           core_services.pgxp_cpu_load == exec_service_defaults.pgxp_cpu_load &&
           core_services.pgxp_cpu_store == exec_service_defaults.pgxp_cpu_store;
}

// The decoded block at pc (the cache allocated).
inline Block *block_lookup(uint32_t pc) {
    Block &b = blocks[(pc >> 2) & (kSlots - 1)];
    if (b.pc != pc) decode_block(b, pc);
    return &b;
}

// The decoded block at pc, or null when the block runner cannot take pc.
Block *block_at(uint32_t pc) {
    if (enabled < 0) enabled = sw_blocks.on() ? 1 : 0;
    if (!enabled || !block_address(pc) || !runner_may_run()) return nullptr;
    if (!blocks) {
        blocks = static_cast<Block *>(std::calloc(kSlots, sizeof(Block)));
        if (!blocks) return nullptr;
    }
    return block_lookup(pc);
}

int run_block(CpuContext *c, Block &b, uint32_t pc, uint32_t stop, uint32_t *last_pc, uint32_t *next, uint32_t *word,
              uint32_t *ran) {
    // The block's words lie in one page, so they are read from one place in
    // RAM (the delay slot, which may start the next page, is read apart).
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const uint8_t *code = mem_ram + (phys & mem_ram_mask & ~3u);
    const bool evidence = phys < mem_ram_size_bytes;
    // The stop address inside the block ends the run after the instruction
    // before it (a transfer at the stop address is not reached).
    uint32_t limit = b.plain;
    bool to_transfer = b.transfer != 0;
    const uint32_t d = stop - pc;
    if ((d & 3) == 0 && d != 0 && d / 4 <= b.plain) {
        limit = d / 4;
        to_transfer = false;
    }
    // Register-only instructions run as spans; those that cannot (a
    // deadline too close, an unusual clock) take the full path one by one.
    QuickRun q;
    BlockCheck check;
    if (block_valid(b)) check.at = b.valid_view;
    uint32_t i = 0, nx = 0;
    int result = 0;
    bool stale = false;
    while (i < limit) {
        const Op &o = b.ops[i];
        const bool fresh = check.fresh() || block_check(check, b, i, code);
        if (fresh && o.span != 0) {
            q.flush();
            uint32_t n = o.span;
            if (n > limit - i) n = limit - i;
            if (i + n == limit && to_transfer) {
                const Op &t = b.ops[limit];
                *last_pc = t.pc;
                *word = t.word;
                *next = t.pc + 4;
                const int r = span_to_end(c, b, i, evidence, next);
                if (r >= 0) {
                    ++stats.runs;
                    stats.ops += limit + 1;
                    *ran = limit + 1;
                    return r;
                }
            }
            if (span_plain(c, b, i, n, evidence)) {
                i += n;
                continue;
            }
        }
        // The words as they are now: a changed one ends the run before it
        // and the block is decoded again next time.
        if (!fresh && code_word(code, i) != o.word) {
            stale = true;
            break;
        }
        ++i;
        if (o.quick && quick_fetch_hit(q, o)) {
            quick_tick(c, o, q, evidence);
            (void)exec_plain(c, o);
            continue;
        }
        q.flush();
        if (fresh ? run_plain_checked(c, o, evidence) : run_plain(c, o)) {
            nx = c->pc;
            result = 1;
            break;
        }
    }
    if (!stale && result == 0 && i == limit && to_transfer) {
        const Op &t = b.ops[i];
        const Op &slot = b.ops[i + 1];
        if (check.fresh() || (code_word(code, i) == t.word && cpu_interp_fetch(t.pc + 4) == slot.word)) {
            *last_pc = t.pc;
            *word = t.word;
            *next = t.pc + 4;
            const int r = run_transfer(c, t, slot, next, q, evidence);
            ++stats.runs;
            stats.ops += i + 1;
            *ran = i + 1;
            return r;
        }
        stale = true;
    }
    q.flush();
    if (stale) {
        ++stats.redecodes;
        b.pc = 0;
    }
    if (i == 0) return -1;
    const Op &l = b.ops[i - 1];
    *last_pc = l.pc;
    *word = l.word;
    *next = result ? nx : l.pc + 4;
    ++stats.runs;
    stats.ops += i;
    *ran = i;
    return result;
}

// A run that ended with the block's branch, J or JR, or with a call taken as
// a plain jump to its target (not an exception before the transfer), may go
// on at the pc.
bool ends_in_jump(const Block &b, uint32_t last_pc, uint32_t pc) {
    if (!b.transfer) return false;
    const Op &t = b.ops[b.plain];
    return t.pc == last_pc && ((t.kind != K_JAL && t.kind != K_JALR) || pc == call_target);
}

}  // namespace
}  // namespace interp_block

int interp_block_run(CpuContext *c, uint32_t pc, uint32_t stop, uint32_t *last_pc, uint32_t *next, uint32_t *word,
                     uint32_t *ran) {
    using namespace interp_block;
    Block *b = block_at(pc);
    return b ? run_block(c, *b, pc, stop, last_pc, next, word, ran) : -1;
}

namespace interp_block {
namespace {

// Chain calls so far. Whether compiled code may take an address (the game's,
// the BIOS's and the static overlays' tables) changes only between runs, when
// the host installs or drops a table; native overlay candidates, which may
// follow RAM, are asked every time.
uint64_t chain_calls;

inline bool compiled_at(Block &b, uint32_t t, uint64_t call) {
    const uint32_t k = (t >> 2) & 1;
    if (b.no_code_call[k] == call && b.no_code_pc[k] == t) return false;
    if (exec_compiled_exists(t)) return true;
    if (core_services.ovl_has_candidate == exec_service_defaults.ovl_has_candidate) {
        b.no_code_pc[k] = t;
        b.no_code_call[k] = call;
    }
    return false;
}

}  // namespace
}  // namespace interp_block

int interp_block_chain(CpuContext *c, uint32_t pc, uint32_t stop, uint32_t room, uint32_t *last_pc, uint32_t *next,
                       uint32_t *word, uint32_t *ran, uint32_t *counted) {
    using namespace interp_block;
    *counted = 0;
    Block *b = block_at(pc);
    if (!b) return -1;
    const uint64_t call = ++chain_calls;
    for (;;) {
        const int r = run_block(c, *b, pc, stop, last_pc, next, word, ran);
        if (r != 1) return r;
        // What the runner looks at after a jump, all answered "go on", in one
        // test: the run ended with the block's jump (no exception), the
        // target is neither the stop address nor the sentinel, there is room
        // left, nothing waits (an abort, an unwind, a yield, a mod hook,
        // anything a safe point would serve) and the block runner takes the
        // target's RAM. (Without compiled code at t the runner interprets t
        // in any page, and what else lets the block runner take an address
        // changes only between runs: hooks, services, a kernel load.)
        const uint32_t t = c->pc;
        const uint32_t total = *counted + *ran;
        const uint64_t waiting = (uint64_t)interp_abort.flag | (uint32_t)interp_unwind_pending |
                                 (uint32_t)irq_yield_request | mod_hook_flag | (irq_stat & irq_mask & 0x7FF) |
                                 (c->cop0[13] & c->cop0[12] & 0x300) | irq_poll_flag_bits();
        const uint32_t go = (uint32_t)ends_in_jump(*b, *last_pc, t) & (uint32_t)(t != stop) &
                            (uint32_t)(t != GUEST_EPC_SENTINEL) & (uint32_t)(total < room) & (uint32_t)(waiting == 0) &
                            (uint32_t)block_address(t);
        if (go == 0 || compiled_at(*b, t, call)) return r;
        // The next block must run at least its first instruction.
        Block *nb = block_lookup(t);
        if (nb->count == 0 || (!block_valid(*nb) && cpu_interp_fetch(t) != nb->words[0])) return r;
        // The runner's count of the run so far and its poll pass.
        interp_insn_count += *ran;
        *counted = total;
        cpu_interp_poll_rebase();
        stats.chained++;
        pc = t;
        b = nb;
    }
}

InterpBlockStats interp_block_stats() { return interp_block::stats; }

void interp_blocks_set_enabled(int on) { interp_block::enabled = on ? 1 : 0; }
int interp_blocks_enabled() {
    using namespace interp_block;
    if (enabled < 0) enabled = sw_blocks.on() ? 1 : 0;
    return enabled;
}

void interp_blocks_reset() {
    using namespace interp_block;
    enabled = -1;
    sw_blocks.reset();
    if (blocks) std::memset(static_cast<void *>(blocks), 0, sizeof(Block) * kSlots);
    stats = {};
}

