// The operations of the decoded-block cache: the work of each decoded
// instruction after its bookkeeping, one handler per kind.
#include "core/exec/interp_block_defs.h"

#include <array>
#include <utility>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/gte_timing.h"
#include "core/exec/interp.h"
#include "core/exec/interp_calls.h"
#include "core/exec/interp_inline.h"
#include "core/machine/services.h"
#include "core/machine/timing_models.h"

using namespace interp_detail;

namespace interp_block {

namespace {

// A store of the decoded blocks. While the context's write entry is the
// bus's own and nothing blocks a plain store, what the entry does comes down
// to the plain RAM store, or, in a watched chunk (pages the interpreter ran
// code from, the kernel area, the game text), the counted store with its
// observers; either is made here without the entry's mode tests.
template <uint32_t W>
__attribute__((always_inline)) inline void block_store(CpuContext *c, uint32_t ea, uint32_t v) {
    // W is the width in bytes. The entry for it is compared with the one installed in the context,
    // so a context whose write entry was replaced still gets every store through its own function.
    constexpr void (*entry)(uint32_t, uint32_t) = W == 1 ? mem_write8 : W == 2 ? mem_write16 : mem_write32;
    void (*const installed)(uint32_t, uint32_t) = W == 1 ? c->write8 : W == 2 ? c->write16 : c->write32;
    if (installed == entry && !mem_plain_store_blocked<W>()) {
        if (mem_plain_store_at<W>(ea, v)) {
            ++mem_store_count;
            return;
        }
        // Aligned RAM: only its watched chunk sent it back.
        if (ea < 0xC0000000u && (ea & 0x1F800000u) == 0 && (ea & (W - 1)) == 0) {
            // The mask test leaves physical addresses below 0x800000: 0x80012344 passes, while
            // 0x1F801070 keeps its high bits and goes to the installed entry. W is a constant, so
            // one of the three calls remains.
            if (W == 1) mem_ram_store_watched8(ea, v);
            else if (W == 2) mem_ram_store_watched16(ea, v);
            else mem_ram_store_watched32(ea, v);
            return;
        }
    }
    // Reached with a replaced entry, a blocked plain store, or an address that is misaligned or
    // outside the RAM window.
    installed(ea, v);
}

// The work of one non-transfer instruction after its prologue. 0: go on at
// pc + 4; 1: an exception moved the pc (in ctx->pc).
__attribute__((always_inline)) inline int exec_kind(CpuContext *c, const Op &o, uint8_t kind) {
    // Both operands are copied before any case writes a register, so the destination may be the
    // same register as a source.
    const uint32_t rs = c->gpr[o.rs], rt = c->gpr[o.rt];
    switch (kind) {
    case K_SLL: set_reg(c, o.rd, rt << o.imm); return 0;
    case K_SRL: set_reg(c, o.rd, rt >> o.imm); return 0;
    case K_SRA: set_reg(c, o.rd, (uint32_t)((int32_t)rt >> o.imm)); return 0;
    // A C++ shift by 32 or more is undefined, so only the low five bits count: rs = 33 shifts by
    // 1.
    case K_SLLV: set_reg(c, o.rd, rt << (rs & 31)); return 0;
    case K_SRLV: set_reg(c, o.rd, rt >> (rs & 31)); return 0;
    case K_SRAV: set_reg(c, o.rd, (uint32_t)((int32_t)rt >> (rs & 31))); return 0;
    case K_ADDU: set_reg(c, o.rd, rs + rt); return 0;
    case K_SUBU: set_reg(c, o.rd, rs - rt); return 0;
    case K_AND: set_reg(c, o.rd, rs & rt); return 0;
    case K_OR: set_reg(c, o.rd, rs | rt); return 0;
    case K_XOR: set_reg(c, o.rd, rs ^ rt); return 0;
    case K_NOR: set_reg(c, o.rd, ~(rs | rt)); return 0;
    case K_SLT: set_reg(c, o.rd, (int32_t)rs < (int32_t)rt ? 1 : 0); return 0;
    case K_SLTU: set_reg(c, o.rd, rs < rt ? 1 : 0); return 0;
    case K_ADDIU: set_reg(c, o.rt, rs + o.imm); return 0;
    case K_SLTI: set_reg(c, o.rt, (int32_t)rs < (int32_t)o.imm ? 1 : 0); return 0;
    case K_SLTIU: set_reg(c, o.rt, rs < o.imm ? 1 : 0); return 0;
    case K_ANDI: set_reg(c, o.rt, rs & o.imm); return 0;
    case K_ORI: set_reg(c, o.rt, rs | o.imm); return 0;
    case K_XORI: set_reg(c, o.rt, rs ^ o.imm); return 0;
    case K_LUI: set_reg(c, o.rt, o.imm); return 0;
    // The wait comes before the read of HI, so its cycles are charged to the instruction that
    // needs the result.
    case K_MFHI: cpu_muldiv_wait(c); set_reg(c, o.rd, c->hi); return 0;
    case K_MTHI: c->hi = rs; return 0;
    case K_MFLO: cpu_muldiv_wait(c); set_reg(c, o.rd, c->lo); return 0;
    case K_MTLO: c->lo = rs; return 0;
    case K_MULT: {
        // Each operand is made signed before it is widened, or the high half would be wrong: -1
        // times 2 gives LO 0xFFFFFFFE and HI 0xFFFFFFFF, where K_MULTU gives HI 1 for the same
        // bits.
        int64_t p = (int64_t)(int32_t)rs * (int64_t)(int32_t)rt;
        c->lo = (uint32_t)p;
        c->hi = (uint32_t)((uint64_t)p >> 32);
        cpu_muldiv_start(c, cpu_mult_latency(rs));
        core_services.pgxp_cpu_muldiv(c, o.word, c->hi, c->lo, rs, rt);
        return 0;
    }
    case K_MULTU: {
        uint64_t p = (uint64_t)rs * rt;
        c->lo = (uint32_t)p;
        c->hi = (uint32_t)(p >> 32);
        cpu_muldiv_start(c, cpu_multu_latency(rs));
        core_services.pgxp_cpu_muldiv(c, o.word, c->hi, c->lo, rs, rt);
        return 0;
    }
    case K_DIV:
        // The division must come first, since the hook below is handed HI and LO as they stand
        // after it, with the operands from before.
        cpu_div(c, rs, rt);
        core_services.pgxp_cpu_muldiv(c, o.word, c->hi, c->lo, rs, rt);
        return 0;
    case K_DIVU:
        cpu_divu(c, rs, rt);
        core_services.pgxp_cpu_muldiv(c, o.word, c->hi, c->lo, rs, rt);
        return 0;
    case K_NOP: return 0;
    // The geometry engine as the stepper drives it: the wait for the
    // previous command, the register or memory access, the precision hook.
    case K_COP2:
        core_services.gte_command(c, o.imm);
        return 0;
    case K_MFC2:
    case K_CFC2: {
        // This wait also takes the destination register, unlike the plain wait of the moves in the
        // other direction.
        cpu_gte_wait_record_inline(c, o.rt);
        const uint32_t v = kind == K_MFC2 ? core_services.gte_read_data(c, o.rd) : core_services.gte_read_ctrl(c, o.rd);
        set_reg(c, o.rt, v);
        if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, o.word, v, 0);
        return 0;
    }
    case K_MTC2:
    case K_CTC2:
        cpu_gte_wait_inline(c);
        if (kind == K_MTC2) core_services.gte_write_data(c, o.rd, rt);
        else core_services.gte_write_ctrl(c, o.rd, rt);
        // The hook is optional, hence the test. Register moves pass 0 where the loads and stores
        // pass their address.
        if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, o.word, rt, 0);
        return 0;
    case K_LWC2: {
        const uint32_t ea = rs + o.imm;
        cpu_gte_wait_inline(c);
        const uint32_t v = mem_timed_read32_cop(c, ea);
        // Here o.rt numbers a geometry engine data register, so the loaded word goes there and no
        // CPU register is written.
        core_services.gte_write_data(c, o.rt, v);
        if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, o.word, v, ea);
        return 0;
    }
    case K_SWC2: {
        const uint32_t ea = rs + o.imm;
        cpu_gte_wait_inline(c);
        // Set ahead of the store, so whatever the store sets off already finds this instruction's
        // pc.
        last_store_pc = o.pc;
        const uint32_t v = core_services.gte_read_data(c, o.rt);
        block_store<4>(c, ea, v);
        core_services.gte_sxy_store_hook(ea, o.rt);
        if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, o.word, v, ea);
        return 0;
    }
    // The kinds that are left share the address computed below.
    default: break;
    }
    // Loads and stores.
    const uint32_t ea = rs + o.imm, base = 1u << o.rs;
    switch (kind) {
    // The casts carry the sign up through the word: a byte of 0x80 becomes 0xFFFFFF80.
    case K_LB: set_reg(c, o.rt, (uint32_t)(int32_t)(int8_t)mem_timed_read8(c, ea, o.rt, base)); return 0;
    case K_LBU: set_reg(c, o.rt, mem_timed_read8(c, ea, o.rt, base) & 0xFF); return 0;
    case K_LH:
    case K_LHU: {
        if (ea & 1) {
            // Loads pass 4 and stores pass 5. Returning 1 here skips both the access and the
            // register write, and tells the runner not to go on at pc + 4.
            cpu_interp_address_error(c, o.pc, ea, 4);
            return 1;
        }
        uint32_t v = interp_load16(c, ea, o.rt, base) & 0xFFFF;
        if (kind == K_LH) v = (uint32_t)(int32_t)(int16_t)v;
        set_reg(c, o.rt, v);
        return 0;
    }
    case K_LW:
        if (ea & 3) {
            cpu_interp_address_error(c, o.pc, ea, 4);
            return 1;
        }
        set_reg(c, o.rt, interp_load32(c, ea, o.rt, base));
        return 0;
    case K_LWL:
    case K_LWR: {
        // The address is rounded down to its word, so these two kinds need no alignment check.
        const uint32_t w = interp_load32(c, ea & ~3u, o.rt, base);
        // The register is read again after the load instead of using the copy taken at the top, so
        // the merge sees its value as the load left it.
        const uint32_t r = c->gpr[o.rt], sh = ea & 3;
        uint32_t v;
        if (kind == K_LWL) {
            // With sh = 1, w = 0x44332211 and r = 0xAABBCCDD, w moves left by 16 and the low half
            // of r stays: 0x2211CCDD.
            static constexpr uint32_t keep[4] = {0x00FFFFFF, 0x0000FFFF, 0x000000FF, 0};
            v = (w << (24 - 8 * sh)) | (r & keep[sh]);
        } else {
            // With the same values w moves right by 8 and the top byte of r stays: 0xAA443322.
            static constexpr uint32_t keep[4] = {0, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
            v = (w >> (8 * sh)) | (r & keep[sh]);
        }
        set_reg(c, o.rt, v);
        return 0;
    }
    case K_SB:
        last_store_pc = o.pc;
        block_store<1>(c, ea, rt & 0xFF);
        return 0;
    case K_SH:
        if (ea & 1) {
            cpu_interp_address_error(c, o.pc, ea, 5);
            return 1;
        }
        last_store_pc = o.pc;
        block_store<2>(c, ea, rt & 0xFFFF);
        return 0;
    case K_SW:
        if (ea & 3) {
            cpu_interp_address_error(c, o.pc, ea, 5);
            return 1;
        }
        last_store_pc = o.pc;
        block_store<4>(c, ea, rt);
        return 0;
    case K_SWL:
    case K_SWR: {
        last_store_pc = o.pc;
        const uint32_t a = ea & ~3u, sh = ea & 3;
        // A partial store is made as read, merge and write of the whole aligned word, so
        // block_store sees a 4-byte store at a, not at ea.
        const uint32_t m = c->read32(a);
        uint32_t v;
        if (kind == K_SWL) {
            // With sh = 1, m = 0x44332211 and rt = 0xAABBCCDD, the upper half of m stays and rt
            // moves right by 16: 0x4433AABB.
            static constexpr uint32_t keep[4] = {0xFFFFFF00, 0xFFFF0000, 0xFF000000, 0};
            v = (m & keep[sh]) | (rt >> (24 - 8 * sh));
        } else {
            // With the same values the low byte of m stays and rt moves left by 8: 0xBBCCDD11.
            static constexpr uint32_t keep[4] = {0, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
            v = (m & keep[sh]) | (rt << (8 * sh));
        }
        block_store<4>(c, a, v);
        return 0;
    }
    // Transfers and K_SLOW end here and do nothing. The work of a transfer is done by run_transfer
    // or span_to_end, which don't call its handler.
    default: return 0;
    }
}

// One handler per kind: the kind is a constant inside it, so the switch
// above folds away.
template <uint8_t K>
int op_handler(CpuContext *c, const Op &o) {
    return exec_kind(c, o, K);
}

template <size_t... K>
constexpr std::array<OpHandler, sizeof...(K)> handler_table(std::index_sequence<K...>) {
    // Entry K is the handler for kind K, so the table follows the order of the enum by itself.
    return {&op_handler<(uint8_t)K>...};
}
// The size rests on K_JALR being the last kind; one added after it would have no entry.
constexpr auto kHandlers = handler_table(std::make_index_sequence<K_JALR + 1>());

}  // namespace

// The index is not checked, so kind must be a value of the enum, at most K_JALR.
OpHandler handler_of(uint8_t kind) { return kHandlers[kind]; }

}  // namespace interp_block
