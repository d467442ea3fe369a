// Integer arithmetic of a generated function: the SPECIAL group (shifts,
// register arithmetic with its overflow traps, HI/LO moves, MULT/DIV with
// their latencies, SYSCALL and BREAK) and the immediate forms.
#include "tools/recomp/recomp_decode.h"
#include "tools/recomp/recomp_emitter.h"

namespace recomp_emitter {

namespace {

// The signed add or subtract with the overflow trap: `lhs` and `rhs` are
// the operand expressions, `dest` the register of the result (0: none).
void emit_trapping(FnEmitter &e, uint32_t p, const std::string &lhs, const char *sign, const std::string &rhs,
                   uint32_t dest) {
    // The operands widen to 64 bits so the exact sum or difference is held before any wrap. The
    // brace opened here keeps `t` local to this instruction, and both endings below close it.
    e.line(fmt("{ int64_t t = (int64_t)(int32_t)%s %s (int64_t)(int32_t)%s;", lhs.c_str(), sign, rhs.c_str()));
    // Adding 0x80000000 maps the signed 32-bit range onto 0..0xFFFFFFFF, so one unsigned compare
    // catches both directions. 0x7FFFFFFF + 1 gives 0x100000000 and traps; a result of -1 gives
    // 0x7FFFFFFF and passes.
    e.line(fmt("  if ((uint64_t)(t + 0x80000000LL) > 0xFFFFFFFFull) { c->pc = 0x%08Xu; QV_SPILL(); cpu_overflow_fatal(c); }", p));
    // The result is written only after the check. With destination 0 the check is still emitted
    // and only the write is dropped.
    if (dest) e.line(fmt("  %s = (uint32_t)t; }", e.W(dest).c_str()));
    else e.line("}");
}

}  // namespace

// Emits the code for the instruction at address `p`. True means the word was handled, even if
// nothing was emitted; false means neither switch knows it.
bool FnEmitter::body_alu(uint32_t p) {
    const uint32_t w = img.word(p);
    const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w), sa = mips_sa(w);
    const uint32_t imm = w & 0xFFFF, simm = mips_simm(w);
    if (op != 0x00) {
        switch (op) {
        case 0x08: emit_trapping(*this, p, R(rs), "+", fmt("0x%08Xu", simm), rt); return true;
        // Unsigned addition wraps without a trap, so an immediate of -4 (0xFFFFFFFC) subtracts 4.
        case 0x09: set_reg(rt, fmt("%s + 0x%08Xu", R(rs).c_str(), simm)); return true;
        case 0x0A: set_reg(rt, fmt("(uint32_t)((int32_t)%s < (int32_t)0x%08Xu)", R(rs).c_str(), simm)); return true;
        // The immediate is sign-extended and then compared unsigned: 0xFFFF becomes 0xFFFFFFFF,
        // which every other register value is below.
        case 0x0B: set_reg(rt, fmt("(uint32_t)(%s < 0x%08Xu)", R(rs).c_str(), simm)); return true;
        // The logical forms take the zero-extended immediate, unlike the arithmetic and compare
        // forms above.
        case 0x0C: set_reg(rt, fmt("%s & 0x%04Xu", R(rs).c_str(), imm)); return true;
        case 0x0D: set_reg(rt, fmt("%s | 0x%04Xu", R(rs).c_str(), imm)); return true;
        case 0x0E: set_reg(rt, fmt("%s ^ 0x%04Xu", R(rs).c_str(), imm)); return true;
        case 0x0F: set_reg(rt, fmt("0x%08Xu", imm << 16)); return true;
        default: return false;
        }
    }
    switch (mips_funct(w)) {
    // The all-zero word is the MIPS no-op: it emits nothing but counts as handled.
    case 0x00: if (w) set_reg(rd, fmt("%s << %u", R(rt).c_str(), sa)); return true;
    case 0x02: set_reg(rd, fmt("%s >> %u", R(rt).c_str(), sa)); return true;
    case 0x03: set_reg(rd, fmt("(uint32_t)((int32_t)%s >> %u)", R(rt).c_str(), sa)); return true;
    // MIPS uses the low five bits of the count, so 33 shifts by 1; in C++ an unmasked count of 32
    // or more would be undefined.
    case 0x04: set_reg(rd, fmt("%s << (%s & 31)", R(rt).c_str(), R(rs).c_str())); return true;
    case 0x06: set_reg(rd, fmt("%s >> (%s & 31)", R(rt).c_str(), R(rs).c_str())); return true;
    case 0x07: set_reg(rd, fmt("(uint32_t)((int32_t)%s >> (%s & 31))", R(rt).c_str(), R(rs).c_str())); return true;
    case 0x0C:
        line(fmt("c->pc = 0x%08Xu;", p));
        // A nonzero result leaves the generated function at once, without the reload; zero
        // continues with the next instruction.
        line("QV_SPILL(); if (hle_syscall(c)) return; QV_RELOAD();");
        return true;
    case 0x0D:
        // The 20-bit code sits above the funct field: 0x0007000D yields 0x01C00.
        line(fmt("QV_SPILL(); cpu_break_fatal(c, 0x%05Xu, 0x%08Xu);", (w >> 6) & 0xFFFFF, p));
        return true;
    // The wait is emitted after the copy and does not depend on `rd`.
    case 0x10: set_reg(rd, "c->hi"); line(fmt("QV_MULDIV_WAIT(%u);", site_here("mwait"))); return true;
    case 0x11: line("c->hi = " + R(rs) + ";"); return true;
    case 0x12: set_reg(rd, "c->lo"); line(fmt("QV_MULDIV_WAIT(%u);", site_here("mwait"))); return true;
    case 0x13: line("c->lo = " + R(rs) + ";"); return true;
    case 0x18: case 0x19: case 0x1A: case 0x1B: {
        // Indexed by funct minus 0x18, so the order must follow the encodings: 0x1A picks DIV.
        static const char *const issue[] = {"MULT", "MULTU", "DIV", "DIVU"};
        line(fmt("QV_MULDIV_ISSUE_%s(%s, %s, %u);", issue[mips_funct(w) - 0x18], R(rs).c_str(), R(rt).c_str(),
                 site_here("mstart")));
        return true;
    }
    case 0x20: emit_trapping(*this, p, R(rs), "+", R(rt), rd); return true;
    case 0x22: emit_trapping(*this, p, R(rs), "-", R(rt), rd); return true;
    case 0x21: set_reg(rd, R(rs) + " + " + R(rt)); return true;
    case 0x23: set_reg(rd, R(rs) + " - " + R(rt)); return true;
    case 0x24: set_reg(rd, R(rs) + " & " + R(rt)); return true;
    case 0x25: set_reg(rd, R(rs) + " | " + R(rt)); return true;
    case 0x26: set_reg(rd, R(rs) + " ^ " + R(rt)); return true;
    case 0x27: set_reg(rd, "~(" + R(rs) + " | " + R(rt) + ")"); return true;
    // A register is never less than itself.
    case 0x2A: if (rs == rt) { set_reg(rd, "0u"); return true; }
        set_reg(rd, fmt("(uint32_t)((int32_t)%s < (int32_t)%s)", R(rs).c_str(), R(rt).c_str())); return true;
    case 0x2B: if (rs == rt) { set_reg(rd, "0u"); return true; }
        // Without the signed casts 0xFFFFFFFF is the largest value, not -1.
        set_reg(rd, fmt("(uint32_t)(%s < %s)", R(rs).c_str(), R(rt).c_str())); return true;
    default: return false;
    }
}

}  // namespace recomp_emitter
