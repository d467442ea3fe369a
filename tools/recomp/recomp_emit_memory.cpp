// Integer loads and stores of a generated function: the inline RAM paths
// with their shared slow-path sites, the unaligned LWL/LWR/SWL/SWR through
// the runtime, BIOS code's alignment checks, and the load delay BIOS code
// reproduces by holding a loaded value back for one instruction.
#include "tools/recomp/recomp_decode.h"
#include "tools/recomp/recomp_emitter.h"

namespace recomp_emitter {

// Unsigned addition makes negative offsets work: -4 is printed as 0xFFFFFFFC and the sum wraps
// back to base - 4. Building the text also records the base register in regs_used through R().
std::string FnEmitter::ea(uint32_t w) { return fmt("(%s + 0x%08Xu)", R(mips_rs(w)).c_str(), mips_simm(w)); }

bool FnEmitter::can_defer(uint32_t p) const {
    uint32_t w = img.word(p);
    if (!defers_loads() || mips_op(w) < 0x20 || mips_op(w) > 0x26 || mips_rt(w) == 0) return false;
    uint32_t n = p + 4;
    // A block start can be entered by a jump that carries no held value, so the load and the next
    // instruction must share one block.
    if (n >= f.end || is_block_start(n) || !f.reached.count(n)) return false;
    uint32_t x = img.word(n), op = mips_op(x);
    if (mips_is_transfer(x)) return true;
    if (op == 0 && (mips_funct(x) == 0x0C || mips_funct(x) == 0x0D)) return false;
    if (op == 0x10 || op == 0x12) return false;
    return op == 0 || (op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x2E) || op == 0x32 || op == 0x3A;
}

bool FnEmitter::body_memory(uint32_t p) {
    const uint32_t w = img.word(p), op = mips_op(w), rt = mips_rt(w);
    // BIOS code checks alignment before the access; a misaligned one is fatal.
    auto align = [&](uint32_t mask) {
        // A mask of 0 (byte accesses) emits no check; 3 demands a word address and 1 a halfword
        // address.
        if (form.bios() && mask) line(fmt("if (%s & %uu) QV_ADDRESS_ERROR(%s, 0x%08Xu);", ea(w).c_str(), mask, ea(w).c_str(), p));
    };
    switch (op) {
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25: {
        const unsigned width = (op == 0x20 || op == 0x24) ? 8 : (op == 0x21 || op == 0x25) ? 16 : 32;
        align(op == 0x23 ? 3 : (op == 0x21 || op == 0x25) ? 1 : 0);
        // Narrow loads are widened before anything else sees them: byte 0x80 becomes 0xFFFFFF80
        // for 0x20 and 0x00000080 for 0x24.
        const char *cast = op == 0x20 ? "(uint32_t)(int32_t)(int8_t)" : op == 0x21 ? "(uint32_t)(int32_t)(int16_t)"
                           : op == 0x24 ? "(uint32_t)(uint8_t)" : op == 0x25 ? "(uint32_t)(uint16_t)" : "";
        line(fmt("qv_a = %s; QV_LOAD%u(%u);%s", ea(w).c_str(), width, site_here(fmt("read%u", width)),
                 *cast ? (std::string(" qv_v = ") + cast + "qv_v;").c_str() : ""));
        // The report uses the saved qv_a because the destination may be the base register, which
        // the next emitted line overwrites.
        if (rt && !quiet_loads) track(fmt("pgxp_cpu_load(c, 0x%08Xu, qv_a, qv_v)", w));
        // A held-back load goes to load_target instead of the register. With rt 0 and no target
        // the access still happens and its value is dropped.
        if (!load_target.empty()) line(load_target + " = qv_v;");
        else if (rt) line(fmt("%s = qv_v;", W(rt).c_str()));
        return true;
    }
    case 0x22: case 0x26:
        // The old register value goes in as o because an unaligned load replaces just some of its
        // bytes. The brace opened here is closed by whichever line consumes v.
        line(fmt("{ uint32_t a = %s, o = %s, v; QV_CALL(v = %s(c, a, o, %u, 0x%08Xu));", ea(w).c_str(), R(rt).c_str(),
                 op == 0x22 ? (form.kind != RecompForm::Main ? "cpu_lwl_fast" : "cpu_lwl")
                            : (form.kind != RecompForm::Main ? "cpu_lwr_fast" : "cpu_lwr"),
                 rt, 1u << mips_rs(w)));
        if (rt) track(fmt("pgxp_cpu_load(c, 0x%08Xu, a, v)", w));
        if (!load_target.empty()) line("  " + load_target + " = v; }");
        else if (rt) line(fmt("  %s = v; }", W(rt).c_str()));
        else line("  (void)v; }");
        return true;
    case 0x28: case 0x29: case 0x2B:
        align(op == 0x2B ? 3 : op == 0x29 ? 1 : 0);
        // last_store_pc is set before the store so that code reached from the store can already
        // read it.
        line(fmt("qv_a = %s; qv_v = %s; last_store_pc = 0x%08Xu; QV_STORE%u(%u);", ea(w).c_str(),
                 op == 0x28 ? (R(rt) + " & 0xFFu").c_str() : op == 0x29 ? (R(rt) + " & 0xFFFFu").c_str() : R(rt).c_str(),
                 p, op == 0x28 ? 8 : op == 0x29 ? 16 : 32,
                 site_here(op == 0x28 ? "write8" : op == 0x29 ? "write16" : "write32")));
        track(fmt("pgxp_cpu_store(c, 0x%08Xu, qv_a, qv_v)", w));
        return true;
    case 0x2A: case 0x2E:
        // The whole register is passed, unlike the masked narrow stores, since the address decides
        // which bytes are written.
        line(fmt("{ uint32_t a = %s, v = %s; last_store_pc = 0x%08Xu; QV_CALL(%s(c, a, v));", ea(w).c_str(),
                 R(rt).c_str(), p, op == 0x2A ? "cpu_swl" : "cpu_swr"));
        track(fmt("pgxp_cpu_store(c, 0x%08Xu, a, v)", w));
        line("}");
        return true;
    default: return false;
    }
}

}  // namespace recomp_emitter
