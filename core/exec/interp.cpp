// MIPS R3000A interpreter.
#include "core/exec/interp.h"

#include <cstring>

#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/exec_engine.h"
#include "core/exec/gte_timing.h"
#include "core/exec/interp_calls.h"
#include "core/exec/interp_inline.h"
#include "core/exec/interp_sites.h"
#include "core/machine/irq.h"
#include "core/exec/nested_run.h"
#include "core/machine/services.h"
#include "core/machine/timing_models.h"

// The one pending load of the stepping path. While `active` is 0, `reg` and `value` are leftovers
// and mean nothing; `aged` becomes 1 once the instruction after the load has begun.
InterpLoadDelay interp_load_delay;
InterpAbort interp_abort;
uint64_t interp_insn_count;

using namespace interp_detail;

namespace {

// An integer result: written to its register and reported to the precision shadow.
inline int alu(CpuContext *c, uint32_t word, uint32_t r, uint32_t v, uint32_t a, uint32_t b) {
    // Writing first and then clearing r0 lets r be 0 without a test: the result is dropped, yet
    // the shadow is still told the computed value.
    c->gpr[r] = v;
    c->gpr[0] = 0;
    // Comparing against the default entry skips an indirect call per instruction while no
    // precision shadow is installed.
    if (core_services.pgxp_cpu_alu != exec_service_defaults.pgxp_cpu_alu) core_services.pgxp_cpu_alu(c, word, v, a, b);
    return 0;
}

// MTHI/MTLO: reported to the precision shadow like a result.
inline int hilo_moved(CpuContext *c, uint32_t word, uint32_t v) {
    if (core_services.pgxp_cpu_alu != exec_service_defaults.pgxp_cpu_alu) core_services.pgxp_cpu_alu(c, word, v, v, 0);
    return 0;
}

// Lands the pending load. Clearing `active` is what retires it, so a second flush cannot write the
// same value over a newer one.
inline void commit_deferred(CpuContext *c) {
    if (interp_load_delay.reg != 0) c->gpr[interp_load_delay.reg] = interp_load_delay.value;
    interp_load_delay.active = 0;
    interp_load_delay.aged = 0;
    c->gpr[0] = 0;
}

// Records an encoding that was not executed. It leaves ctx->pc alone, so callers have to look at
// `flag` before they follow a return of 1.
void interp_abort_set(const char *reason, uint32_t pc, uint32_t word) {
    interp_abort.count++;
    interp_abort.reason = reason;
    interp_abort.pc = pc;
    interp_abort.word = word;
    interp_abort.flag = 1;
}

// Turns the table's field bits into a mask by register number. With bits 7, the word 0x00851021
// (rs 4, rt 5, rd 2) gives 0x34. Bit 0 can be set here when a field names r0.
inline uint32_t reg_mask_of(uint32_t w) {
    uint32_t op = w >> 26;
    uint32_t bits;
    if (op == 0) {
        bits = interp_reg_use.fn[w & 63];
    } else {
        bits = interp_reg_use.op[op];
        // The linking forms of REGIMM are told apart by rt, which a table indexed by opcode cannot
        // see, so r31 is added here.
        if (op == 1 && (rt_of(w) == 16 || rt_of(w) == 17)) bits |= 8;
    }
    uint32_t m = 0;
    if (bits & 4) m |= 1u << rd_of(w);
    if (bits & 2) m |= 1u << rt_of(w);
    if (bits & 1) m |= 1u << rs_of(w);
    if (bits & 8) m |= 1u << 31;
    return m;
}

// REGIMM, J, JAL and the four compare branches are opcodes 1 to 7; JR and JALR are functions 8 and
// 9 of opcode 0. SYSCALL does not count, so it may run in a delay slot.
inline bool is_control_transfer(uint32_t w) {
    uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    if (op == 0) {
        uint32_t f = w & 63;
        return f == 8 || f == 9;
    }
    return false;
}

inline uint32_t ram_word(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, mem_ram + off, 4);
    return v;
}

// Finishes a branch/jump after its delay slot.
inline int branch_finish(CpuContext *c, uint32_t pc, bool taken, uint32_t word) {
    // The condition was evaluated by the caller, so a slot that changes the compared registers
    // cannot change the outcome. The offset counts words from the slot: with immediate 0xFFFF the
    // target is pc + 4 - 4, the branch itself.
    cpu_interp_delay_slot(c, pc + 4);
    c->pc = taken ? pc + 4 + (simm(word) << 2) : pc + 8;
    return 1;
}

}  // namespace

// The answer has bit r set for guest register r, already resolved from the instruction's fields.
uint32_t interp_reg_use_bits(uint32_t word) { return reg_mask_of(word); }

// Handles what the inline fetch leaves over. Dropping the top three address bits makes the cached
// and uncached views equal: 0xBFC00180 becomes 0x1FC00180 and reads ROM offset 0x180. The 0 given
// elsewhere decodes as SLL r0, which does nothing.
uint32_t cpu_interp_fetch_slow(uint32_t pc) {
    uint32_t phys = pc & 0x1FFFFFFF;
    if (phys >= 0x1FC00000 && phys < 0x1FC80000) {
        uint32_t v;
        std::memcpy(&v, mem_bios_rom + ((phys - 0x1FC00000) & ~3u), 4);
        return v;
    }
    return 0;
}

// Commits whether or not the load has aged, because no later step may come to do it. Without this,
// code that runs next would see the register's old value.
void cpu_interp_flush_load(CpuContext *ctx) {
    if (!interp_load_delay.active) return;
    commit_deferred(ctx);
}

void cpu_interp_reset_load() { interp_load_delay = InterpLoadDelay{}; }

// Zeroes the load-use stall counts of the registers in the mask, lowest bit first: 0x34 clears r2,
// r4 and r5. Bit 0 is dropped, so the r0 entry is left as it is.
void cpu_interp_clear_load_use(CpuContext *ctx, uint32_t mask) {
    mask &= ~1u;
    while (mask) {
        int r = __builtin_ctz(mask);
        ctx->load_delay[r] = 0;
        mask &= mask - 1;
    }
}

void cpu_interp_tick(CpuContext *ctx, uint32_t mask) { tick_inline(ctx, mask); }

uint32_t cpu_interp_load16(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t base_mask) {
    return interp_load16(ctx, address, rt, base_mask);
}

uint32_t cpu_interp_load32(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t base_mask) {
    return interp_load32(ctx, address, rt, base_mask);
}

void cpu_interp_address_error(CpuContext *ctx, uint32_t pc, uint32_t bad, uint32_t code) {
    uint32_t old_sr = ctx->cop0[12];
    ctx->cop0[8] = bad;
    // The mask clears bit 31 and the exception code in bits 2 to 6 before the new code goes in;
    // the interrupt pending bits survive.
    ctx->cop0[13] = (ctx->cop0[13] & 0x7FFFFF83u) | (code << 2);
    ctx->cop0[14] = pc;
    // Pushes the mode and interrupt-enable pairs of SR one level up, leaving the current pair 0,
    // so interrupts are off in the handler. For example 0x401 becomes 0x404; RFE undoes this.
    ctx->cop0[12] = (old_sr & ~0x3Fu) | ((old_sr & 0xF) << 2);
    // SR bit 22 picks the ROM vector over the RAM one.
    ctx->pc = (old_sr & 0x400000) ? 0xBFC00180u : 0x80000080u;
}

// Runs the slot through cpu_interp_step, so a deferred load ages here as it would in straight-line
// code. The slot's own next address and return value are dropped, since the branch decides where
// to go. A refused slot is reported through the abort flag and is not counted.
void cpu_interp_delay_slot(CpuContext *ctx, uint32_t slot_pc) {
    uint32_t w = cpu_interp_fetch(slot_pc);
    if (is_control_transfer(w)) {
        interp_abort_set("control-transfer in delay slot", slot_pc, w);
        return;
    }
    uint32_t scratch;
    (void)cpu_interp_step(ctx, slot_pc, w, &scratch);
    interp_insn_count++;
}

namespace {
// `word` may be rewritten by a site hook on the way, while `fetched` keeps the word as it was
// read, for the abort record and the load watch. The load delay is not handled here but around
// this call, in cpu_interp_step.
__attribute__((always_inline)) inline int execute_inline(CpuContext *c, uint32_t pc, uint32_t word, uint32_t *next,
                                                         uint32_t fetched) {
    uint32_t phys = pc & 0x1FFFFFFF;
    if (phys < mem_ram_size_bytes && (phys & 3) == 0) code_pages_note_exec(phys);
    *next = pc + 4;

    uint32_t op = word >> 26;
    uint32_t rs_n = rs_of(word), rt_n = rt_of(word), rd_n = rd_of(word);
    uint32_t cop0_read = 0;
    // MFC0 takes its value before the fetch cost, the tick and the hooks below, so nothing they do
    // to the register shows in the result.
    if (op == 0x10 && (rs_n == 0 || rs_n == 2)) cop0_read = c->cop0[rd_n];

    // A replay skips the instruction cache model. Otherwise a negative mode calls it for each
    // fetch, a positive one on a tag mismatch, and 0 not at all. The index covers 1024 words, so
    // 0x80010004 and 0x80011004 share entry 1 and evict each other.
    if (!lockstep_replay) {
        int mode = icache_mode;
        if (mode < 0 || (mode > 0 && icache_tags[(pc >> 2) & 0x3FF] != pc)) cpu_icache_fetch(c, pc);
    }
    // Loads 0x20 to 0x26 are left out because they hand their target and base register to the
    // timed reads further down; ticking them here as well would charge them twice.
    if (op < 0x20 || op > 0x26) tick_word(c, word);

    if (__builtin_expect(cpu_site_hooks_armed != 0, 0)) {
        // A result of 0 or 1 ends the instruction as if it had run; a negative one goes on with
        // the possibly changed word.
        int r = interp_site_hooks(c, pc, &word, next);
        if (r >= 0) return r;
        rd_n = rd_of(word);  // an immediate rewrite may have changed the low half
    }

    // Operands are read after the hooks, so register changes made there count. From here on these
    // copies stay fixed, whatever a link write or a delay slot does to the registers.
    uint32_t rs = c->gpr[rs_n], rt = c->gpr[rt_n];

    switch (op) {
    case 0x00: {
        uint32_t sa = (word >> 6) & 31;
        switch (word & 63) {
        case 0x00: return alu(c, word, rd_n, rt << sa, rt, sa);
        case 0x02: return alu(c, word, rd_n, rt >> sa, rt, sa);
        case 0x03: return alu(c, word, rd_n, (uint32_t)((int32_t)rt >> sa), rt, sa);
        case 0x04: return alu(c, word, rd_n, rt << (rs & 31), rt, rs);
        case 0x06: return alu(c, word, rd_n, rt >> (rs & 31), rt, rs);
        case 0x07: return alu(c, word, rd_n, (uint32_t)((int32_t)rt >> (rs & 31)), rt, rs);
        case 0x08:  // JR
            // The target is checked before the slot runs, so a misaligned JR faults with its delay
            // slot unexecuted.
            if (rs & 3) {
                cpu_interp_address_error(c, pc, rs, 4);
                return 1;
            }
            cpu_interp_delay_slot(c, pc + 4);
            c->pc = rs;
            return 1;
        case 0x09: {  // JALR
            uint32_t target = rs;
            if (target & 3) {
                cpu_interp_address_error(c, pc, target, 4);
                return 1;
            }
            // The link is written before the slot, which can therefore read it. The target was
            // taken earlier, so JALR with the same register for both still jumps to the old value.
            if (rd_n != 0) set_reg(c, rd_n, pc + 8);
            cpu_interp_delay_slot(c, pc + 4);
            return cpu_interp_call(c, pc, target, pc + 8, /*is_jal=*/false, rd_n, next);
        }
        case 0x0C:  // SYSCALL
            // The call sees its own address in ctx->pc. If it leaves 0 there, execution falls
            // through to *next; another value is taken as the next address.
            c->pc = pc;
            // A call that went back to the dispatcher (an exception handler
            // dispatched nested, a retried ChangeThread) has already run what
            // follows, or must run the SYSCALL again: never continue inline.
            if (hle_syscall(c)) return 1;
            return c->pc != 0 ? 1 : 0;
        case 0x0D:
            cpu_break_fatal(c, (word >> 6) & 0xFFFFF, pc);
            return 1;
        // Reading HI or LO first waits out a running multiply or divide. The result is already in
        // the register; the wait accounts for the time.
        case 0x10: cpu_muldiv_wait(c); return alu(c, word, rd_n, c->hi, c->hi, 0);
        case 0x11: c->hi = rs; return hilo_moved(c, word, rs);
        case 0x12: cpu_muldiv_wait(c); return alu(c, word, rd_n, c->lo, c->lo, 0);
        case 0x13: c->lo = rs; return hilo_moved(c, word, rs);
        // The signed product of 0xFFFFFFFF and 2 is -2, so HI is 0xFFFFFFFF and LO 0xFFFFFFFE;
        // MULTU below gives HI 1 for the same inputs. The latency depends on rs alone.
        case 0x18: {
            int64_t p = (int64_t)(int32_t)rs * (int64_t)(int32_t)rt;
            c->lo = (uint32_t)p;
            c->hi = (uint32_t)((uint64_t)p >> 32);
            cpu_muldiv_start(c, cpu_mult_latency(rs));
            core_services.pgxp_cpu_muldiv(c, word, c->hi, c->lo, rs, rt);
            return 0;
        }
        case 0x19: {
            uint64_t p = (uint64_t)rs * rt;
            c->lo = (uint32_t)p;
            c->hi = (uint32_t)(p >> 32);
            cpu_muldiv_start(c, cpu_multu_latency(rs));
            core_services.pgxp_cpu_muldiv(c, word, c->hi, c->lo, rs, rt);
            return 0;
        }
        case 0x1A:
            cpu_div(c, rs, rt);
            core_services.pgxp_cpu_muldiv(c, word, c->hi, c->lo, rs, rt);
            return 0;
        case 0x1B:
            cpu_divu(c, rs, rt);
            core_services.pgxp_cpu_muldiv(c, word, c->hi, c->lo, rs, rt);
            return 0;
        // ADD and SUB share the wrapping forms of ADDU and SUBU, so signed overflow raises no
        // exception.
        case 0x20:
        case 0x21: return alu(c, word, rd_n, rs + rt, rs, rt);
        case 0x22:
        case 0x23: return alu(c, word, rd_n, rs - rt, rs, rt);
        case 0x24: return alu(c, word, rd_n, rs & rt, rs, rt);
        case 0x25: return alu(c, word, rd_n, rs | rt, rs, rt);
        case 0x26: return alu(c, word, rd_n, rs ^ rt, rs, rt);
        case 0x27: return alu(c, word, rd_n, ~(rs | rt), rs, rt);
        case 0x2A: return alu(c, word, rd_n, (int32_t)rs < (int32_t)rt ? 1 : 0, rs, rt);
        case 0x2B: return alu(c, word, rd_n, rs < rt ? 1 : 0, rs, rt);
        default: return 0;  // undefined functions: a no-op costing its cycle
        }
    }
    case 0x01: {
        bool taken;
        switch (rt_n) {
        case 0: taken = (int32_t)rs < 0; break;
        case 1: taken = (int32_t)rs >= 0; break;
        // The linking forms write r31 even when the branch is not taken. The condition uses the
        // copy of rs, so testing r31 itself sees its old value.
        case 16: taken = (int32_t)rs < 0; set_reg(c, 31, pc + 8); break;
        case 17: taken = (int32_t)rs >= 0; set_reg(c, 31, pc + 8); break;
        default: interp_abort_set("REGIMM rt", pc, fetched); return 1;
        }
        return branch_finish(c, pc, taken, word);
    }
    case 0x02:
        cpu_interp_delay_slot(c, pc + 4);
        // The upper four bits come from the slot's address, not the jump's: a J at 0x8FFFFFFC
        // lands in the 0x9 region.
        c->pc = ((pc + 4) & 0xF0000000u) | ((word & 0x3FFFFFF) << 2);
        return 1;
    case 0x03: {
        set_reg(c, 31, pc + 8);
        cpu_interp_delay_slot(c, pc + 4);
        uint32_t target = ((pc + 4) & 0xF0000000u) | ((word & 0x3FFFFFF) << 2);
        return cpu_interp_call(c, pc, target, pc + 8, /*is_jal=*/true, 31, next);
    }
    case 0x04: return branch_finish(c, pc, rs == rt, word);
    case 0x05: return branch_finish(c, pc, rs != rt, word);
    case 0x06: return branch_finish(c, pc, (int32_t)rs <= 0, word);
    case 0x07: return branch_finish(c, pc, (int32_t)rs > 0, word);
    case 0x08:
    case 0x09: return alu(c, word, rt_n, rs + simm(word), rs, simm(word));
    case 0x0A: return alu(c, word, rt_n, (int32_t)rs < (int32_t)simm(word) ? 1 : 0, rs, simm(word));
    // The immediate is sign-extended and then compared unsigned, so 0xFFFF stands for 0xFFFFFFFF
    // and the result is 1 for every other rs.
    case 0x0B: return alu(c, word, rt_n, rs < simm(word) ? 1 : 0, rs, simm(word));
    case 0x0C: return alu(c, word, rt_n, rs & (word & 0xFFFF), rs, word & 0xFFFF);
    case 0x0D: return alu(c, word, rt_n, rs | (word & 0xFFFF), rs, word & 0xFFFF);
    case 0x0E: return alu(c, word, rt_n, rs ^ (word & 0xFFFF), rs, word & 0xFFFF);
    case 0x0F: return alu(c, word, rt_n, (word & 0xFFFF) << 16, 0, word & 0xFFFF);
    case 0x10: {  // COP0
        if (rs_n == 0 || rs_n == 2) {
            c->last_access_cycles = 0;
            c->pending_load_reg = (uint8_t)rt_n;
            set_reg(c, rt_n, cop0_read);
            return 0;
        }
        if (rs_n == 4 || rs_n == 6) {
            if (rd_n == 13) {
                // Software can change just the two software interrupt bits of Cause; the remaining
                // bits keep their state.
                c->cop0[13] = (c->cop0[13] & ~0x300u) | (rt & 0x300);
            } else {
                c->cop0[rd_n] = rt;
                if (rd_n != 12) return 0;
            }
            uint32_t sr = c->cop0[12];
            // Needs the same bit pending in Cause and enabled in SR, plus the global enable in bit
            // 0. SR 0x101 with Cause 0x100 delivers; SR 0x100 does not.
            if ((sr & c->cop0[13] & 0x300) && (sr & 1)) {
                // A software interrupt became deliverable: take it before the
                // next instruction.
                irq_set_resume_latch(pc + 4);
                // Delivery is recognised by ctx->pc moving away from pc + 4, so it has to be set
                // first. The resume latch holds only for the duration of this check.
                c->pc = pc + 4;
                irq_check_and_deliver(c);
                irq_set_resume_latch(0);
                return c->pc != pc + 4 ? 1 : 0;
            }
            return 0;
        }
        // RFE pops one level: bits 2 to 5 move down to 0 to 3 while bits 4 and 5 stay, so 0x404
        // becomes 0x401. The yield request follows because interrupts may have just been enabled
        // again.
        if (rs_n == 16 && (word & 63) == 16) {
            uint32_t sr = c->cop0[12];
            c->cop0[12] = (sr & ~0xFu) | ((sr >> 2) & 0xF);
            hle_request_yield();
            return 0;
        }
        interp_abort_set("COP0 op", pc, fetched);
        return 1;
    }
    case 0x12: {  // COP2
        if (rs_n >= 16) {
            core_services.gte_command(c, word & 0x1FFFFFF);
            return 0;
        }
        uint32_t v;
        switch (rs_n) {
        case 0:
            // The wait comes before the read, so the time a running GTE command still needs is
            // charged to this move.
            cpu_gte_wait_record_inline(c, rt_n);
            v = core_services.gte_read_data(c, rd_n);
            set_reg(c, rt_n, v);
            break;
        case 2:
            cpu_gte_wait_record_inline(c, rt_n);
            v = core_services.gte_read_ctrl(c, rd_n);
            set_reg(c, rt_n, v);
            break;
        case 4:
            cpu_gte_wait_inline(c);
            v = rt;
            core_services.gte_write_data(c, rd_n, v);
            break;
        case 6:
            cpu_gte_wait_inline(c);
            v = rt;
            core_services.gte_write_ctrl(c, rd_n, v);
            break;
        default: interp_abort_set("COP2 op", pc, fetched); return 1;
        }
        if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, word, v, 0);
        return 0;
    }
    default: break;
    }

    // Loads and stores.
    if ((op >= 0x20 && op <= 0x2E && op != 0x27 && op != 0x2C && op != 0x2D) || op == 0x32 || op == 0x3A) {
        uint32_t ea = rs + simm(word);
        // The watch is asked for stores too, and may replace the address. The alignment checks and
        // the shadow reports below then work on the replaced one.
        if (mod_memory_hooks_active && core_services.mod_memory_watch_load)
            ea = core_services.mod_memory_watch_load(c, pc, fetched, ea);
        uint32_t base = 1u << rs_n;
        uint32_t v;
        switch (op) {
        case 0x20: v = (uint32_t)(int32_t)(int8_t)mem_timed_read8(c, ea, rt_n, base); set_reg(c, rt_n, v); break;
        case 0x24: v = mem_timed_read8(c, ea, rt_n, base) & 0xFF; set_reg(c, rt_n, v); break;
        case 0x21:
        case 0x25:
            // Alignment is tested before the access, so a faulting load leaves its register and
            // memory untouched. Code 4 marks a load, 5 a store.
            if (ea & 1) {
                cpu_interp_address_error(c, pc, ea, 4);
                return 1;
            }
            v = cpu_interp_load16(c, ea, rt_n, base) & 0xFFFF;
            if (op == 0x21) v = (uint32_t)(int32_t)(int16_t)v;
            set_reg(c, rt_n, v);
            break;
        case 0x23:
            if (ea & 3) {
                cpu_interp_address_error(c, pc, ea, 4);
                return 1;
            }
            v = cpu_interp_load32(c, ea, rt_n, base);
            set_reg(c, rt_n, v);
            break;
        case 0x22:
        case 0x26: {
            // Both read the aligned word and merge it with the register. With w 0x44332211,
            // register 0xAABBCCDD and offset 1, LWL gives 0x2211CCDD and LWR 0xAA443322. The merge
            // needs the register's latest value, which is why cpu_interp_step commits a pending
            // load of it first.
            uint32_t w = cpu_interp_load32(c, ea & ~3u, rt_n, base);
            uint32_t r = c->gpr[rt_n];
            uint32_t sh = ea & 3;
            if (op == 0x22) {
                static constexpr uint32_t keep[4] = {0x00FFFFFF, 0x0000FFFF, 0x000000FF, 0};
                v = (w << (24 - 8 * sh)) | (r & keep[sh]);
            } else {
                static constexpr uint32_t keep[4] = {0, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
                v = (w >> (8 * sh)) | (r & keep[sh]);
            }
            set_reg(c, rt_n, v);
            break;
        }
        case 0x32:
            cpu_gte_wait_inline(c);
            v = mem_timed_read32_cop(c, ea);
            core_services.gte_write_data(c, rt_n, v);
            if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, word, v, ea);
            return 0;
        case 0x28:
            // Set ahead of the write, so whatever the write entry reaches can tell which
            // instruction is storing.
            last_store_pc = pc;
            v = rt & 0xFF;
            c->write8(ea, v);
            break;
        case 0x29:
            if (ea & 1) {
                cpu_interp_address_error(c, pc, ea, 5);
                return 1;
            }
            v = rt & 0xFFFF;
            last_store_pc = pc;
            c->write16(ea, v);
            break;
        case 0x2B:
            if (ea & 3) {
                cpu_interp_address_error(c, pc, ea, 5);
                return 1;
            }
            v = rt;
            last_store_pc = pc;
            c->write32(ea, v);
            break;
        case 0x2A:
        case 0x2E: {
            last_store_pc = pc;
            // A partial store is a read, merge and full-word write. With memory 0x44332211, rt
            // 0xAABBCCDD and offset 1, SWL writes 0x4433AABB and SWR 0xBBCCDD11.
            uint32_t a = ea & ~3u, sh = ea & 3;
            uint32_t m = c->read32(a);
            if (op == 0x2A) {
                static constexpr uint32_t keep[4] = {0xFFFFFF00, 0xFFFF0000, 0xFF000000, 0};
                v = (m & keep[sh]) | (rt >> (24 - 8 * sh));
            } else {
                static constexpr uint32_t keep[4] = {0, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
                v = (m & keep[sh]) | (rt << (8 * sh));
            }
            c->write32(a, v);
            break;
        }
        case 0x3A:
            cpu_gte_wait_inline(c);
            last_store_pc = pc;
            // Here rt_n names a GTE data register, not a guest one, so the value has to come
            // through the service after the wait.
            v = core_services.gte_read_data(c, rt_n);
            c->write32(ea, v);
            core_services.gte_sxy_store_hook(ea, rt_n);
            if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, word, v, ea);
            return 0;
        default: return 0;
        }
        // The shadow gets the value as finished: extended for narrow loads, the merged word for
        // the unaligned forms. LWC2 and SWC2 have already returned after their own report.
        if (op < 0x28) {
            if (core_services.pgxp_cpu_load != exec_service_defaults.pgxp_cpu_load)
                core_services.pgxp_cpu_load(c, word, ea, v);
        } else if (core_services.pgxp_cpu_store != exec_service_defaults.pgxp_cpu_store) {
            core_services.pgxp_cpu_store(c, word, ea, v);
        }
        return 0;
    }

    interp_abort_set("primary opcode", pc, fetched);
    return 1;
}
}  // namespace

// Runs an instruction without the load delay: a loaded value is visible to the next instruction at
// once, and a pending load neither ages nor commits.
int cpu_interp_execute(CpuContext *c, uint32_t pc, uint32_t word, uint32_t *next, uint32_t fetched) {
    return execute_inline(c, pc, word, next, fetched);
}

int cpu_interp_step(CpuContext *c, uint32_t pc, uint32_t word, uint32_t *next) {
    // A deferred load commits once the instruction in its delay slot has run;
    // LWL/LWR into the same register merge with the loaded value at once.
    if (interp_load_delay.active) {
        uint32_t op = word >> 26;
        // A load leaves `aged` 0, the next step sets it to 1 and runs with the old value, and the
        // step after that commits before it executes.
        if (interp_load_delay.aged || ((op == 0x22 || op == 0x26) && rt_of(word) == interp_load_delay.reg))
            commit_deferred(c);
        else
            interp_load_delay.aged = 1;
    }
    if (mod_memory_hooks_active && core_services.mod_memory_watch) core_services.mod_memory_watch(c, pc, word);

    uint32_t phys = pc & 0x1FFFFFFF;
    uint32_t op = word >> 26;
    uint32_t rt = rt_of(word);
    // Loads are deferred just for code in the first 64 KB of RAM or in the BIOS ROM, by physical
    // address. Elsewhere they take effect immediately.
    bool defer = op >= 0x20 && op <= 0x26 && rt != 0 &&
                 (phys < 0x10000 || (phys >= 0x1FC00000 && phys < 0x1FC80000));
    uint32_t old = defer ? c->gpr[rt] : 0;

    int r = execute_inline(c, pc, word, next, word);

    if (defer) {
        uint32_t nv = c->gpr[rt];
        bool same_pending = interp_load_delay.active && interp_load_delay.reg == rt;
        // A younger load into the register of a pending one replaces it even
        // when it loads the register's current value, so the younger value wins.
        if (nv != old || same_pending) {
            // There is room for one pending load. A load in another load's delay slot must land
            // the first one here, before its record is overwritten.
            if (interp_load_delay.active && interp_load_delay.reg != rt && interp_load_delay.reg != 0)
                commit_deferred(c);
            // The register gets its earlier value back, so the next instruction still reads that
            // while the new one waits.
            c->gpr[rt] = old;
            c->gpr[0] = 0;
            interp_load_delay.active = 1;
            interp_load_delay.aged = 0;
            interp_load_delay.reg = rt;
            interp_load_delay.value = nv;
        }
    }
    return r;
}
