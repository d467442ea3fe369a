// One non-transfer instruction of a generated function: the family that
// emits its plain body, a configured widescreen site's decision in place of
// the plain result, and what the precision shadow's CPU tracking hears of it.
#include "tools/recomp/recomp_decode.h"
#include "tools/recomp/recomp_emitter.h"

namespace recomp_emitter {

// Picks the emitter family by primary opcode. An opcode outside the three ranges, or one the
// chosen family declines by returning false, leaves done false.
void FnEmitter::body_plain(uint32_t p) {
    const uint32_t op = mips_op(img.word(p));
    bool done = false;
    if (op == 0x00 || (op >= 0x08 && op <= 0x0F)) done = body_alu(p);
    else if (op == 0x10 || op == 0x12 || op == 0x32 || op == 0x3A) done = body_cop(p);
    else if (op >= 0x20 && op <= 0x2E) done = body_memory(p);
    // The registers are spilled before the call because the emitted function returns right after
    // it and its register locals are lost.
    if (!done) line(fmt("QV_SPILL(); qv_reserved(c, 0x%08Xu); return;", p));
}

// Builds the text of a decision call in one of two shapes: the shared qv_ovl_site entry when the
// form uses host table hooks, otherwise a direct call of fn. with_ctx matters only to the direct
// shape, as the hook shape passes c regardless.
std::string FnEmitter::site_call(const char *kind, const char *fn, const std::string &args, bool with_ctx,
                                 bool operands) const {
    if (form.host_table_hooks) {
        std::string a = args;
        // Callers without operands get two zeros before the last argument, so the value keeps its
        // position in the hook's argument list: "pc, w, r5" becomes "pc, w, 0u, 0u, r5".
        if (!operands) a.insert(a.rfind(',') + 1, " 0u, 0u,");
        return fmt("qv_ovl_site(OVL_SITE_%s, c, %s)", kind, a.c_str());
    }
    return fmt("%s(%s%s)", fn, with_ctx ? "c, " : "", args.c_str());
}

// A configured widescreen site: the plain result passes through the
// runtime's site decision (the same one the interpreter asks, with the
// context current so that sites reading other registers, the aspect
// cones and the vertex folds, see what the interpreter sees).
bool FnEmitter::site_body(uint32_t p) {
    // Returning false tells body() to emit the plain instruction instead.
    if (form.bios() || !img.ws_site(p)) return false;
    const uint32_t w = img.word(p), op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
    const uint32_t imm = w & 0xFFFF, simm = mips_simm(w);
    std::string plain;
    uint32_t dest = rt;
    if (op == 0) {
        const uint32_t fn = mips_funct(w);
        dest = rd;
        // A funct with no expression here leaves plain empty, so the instruction falls back to
        // body_plain.
        if (fn == 0x22 || fn == 0x23) plain = "qv_s - qv_u";
        else if (fn == 0x24) plain = "qv_s & qv_u";
        else if (fn == 0x2A) plain = "(uint32_t)((int32_t)qv_s < (int32_t)qv_u)";
        else if (fn == 0x2B) plain = "(uint32_t)(qv_s < qv_u)";
    } else if (op == 0x08 || op == 0x09) {
        plain = fmt("qv_s + 0x%08Xu", simm);
    } else if (op == 0x0A) {
        plain = fmt("(uint32_t)((int32_t)qv_s < (int32_t)0x%08Xu)", simm);
    } else if (op == 0x0B) {
        plain = fmt("(uint32_t)(qv_s < 0x%08Xu)", simm);
    } else if (op == 0x0D) {
        plain = fmt("qv_s | 0x%04Xu", imm);
    } else if (op == 0x0F) {
        plain = fmt("0x%08Xu", imm << 16);
    } else if ((op == 0x21 || op == 0x23 || op == 0x25) && load_target.empty()) {
        // The precision shadow hears of the value the site decided.
        const bool report = tracks() && rt != 0;
        // The address is taken before the load because the load may overwrite its own base, as in
        // a load of r4 from 0(r4).
        if (report) line(fmt("qv_sa = %s + 0x%08Xu;", R(rs).c_str(), simm));
        // Set around this one body_plain call, since the report below must carry the decided value
        // and not the raw one.
        quiet_loads = true;
        body_plain(p);
        quiet_loads = false;
        if (rt)
            line(fmt("{ uint32_t qv_r; QV_CALL(qv_r = %s); %s = qv_r; }",
                     site_call("LOAD", "cpu_ws_site_load", fmt("0x%08Xu, 0x%08Xu, %s", p, w, R(rt).c_str()), false, false)
                         .c_str(),
                     W(rt).c_str()));
        if (report) line(fmt("QV_TRACK(pgxp_cpu_load(c, 0x%08Xu, qv_sa, %s));", w, R(rt).c_str()));
        return true;
    } else if (op == 0x29) {
        line(fmt("qv_a = %s + 0x%08Xu; last_store_pc = 0x%08Xu; QV_CALL(qv_v = %s); QV_STORE16(%u);",
                 R(rs).c_str(), simm, p,
                 site_call("STORE16", "cpu_ws_site_store16", fmt("0x%08Xu, 0x%08Xu, %s", p, w, R(rt).c_str()), false, false)
                     .c_str(),
                 site_here("write16")));
        track(fmt("pgxp_cpu_store(c, 0x%08Xu, qv_a, qv_v)", w));
        return true;
    }
    // Also reached by a load whose result goes to a qv_ld local. No line has been emitted on this
    // path, so the caller can still emit the plain form.
    if (plain.empty()) return false;
    // Copies both operands before the destination is written. Immediate forms pass the old value
    // of rt as qv_u; with destination 0 the decision call is left out.
    line(fmt("{ const uint32_t qv_s = %s, qv_u = %s; (void)qv_u;", R(rs).c_str(), R(rt).c_str()));
    if (dest)
        line(fmt("  uint32_t qv_r; QV_CALL(qv_r = %s); %s = qv_r; }",
                 site_call("ALU", "cpu_ws_site_alu_in", fmt("0x%08Xu, 0x%08Xu, qv_s, qv_u, %s", p, w, plain.c_str()), true)
                     .c_str(),
                 W(dest).c_str()));
    else line("}");
    return true;
}

// Passes the computed qv_cond through the decision and stores the answer back, so it belongs after
// the condition is set and before it is tested.
void FnEmitter::site_branch(uint32_t p) {
    if (form.bios() || !img.ws_site(p)) return;
    const uint32_t w = img.word(p);
    line(fmt("QV_CALL(qv_cond = %s);",
             site_call("BRANCH", "cpu_ws_site_branch",
                       fmt("0x%08Xu, 0x%08Xu, %s, %s, qv_cond", p, w, R(mips_rs(w)).c_str(), R(mips_rt(w)).c_str()))
                 .c_str()));
}

// Fills in the operand expressions and their register numbers for a tracking report; false means
// there is no ALU report for this word.
bool FnEmitter::alu_report(uint32_t w, AluReport *r) {
    const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
    auto reg = [&](std::string *e, uint32_t *n, uint32_t g) {
        *e = R(g);
        *n = g;
    };
    if (op == 0) {
        const uint32_t fn = mips_funct(w);
        r->dest = rd;
        // For shifts the first operand is the shifted rt and the second the amount, either the
        // constant field or rs.
        if (fn == 0x00 || fn == 0x02 || fn == 0x03) reg(&r->a, &r->ra, rt), r->b = fmt("%uu", mips_sa(w));
        else if (fn == 0x04 || fn == 0x06 || fn == 0x07) reg(&r->a, &r->ra, rt), reg(&r->b, &r->rb, rs);
        else if (fn == 0x10) r->a = "c->hi", r->b = "0u";
        else if (fn == 0x12) r->a = "c->lo", r->b = "0u";
        else if (fn == 0x11 || fn == 0x13) reg(&r->a, &r->ra, rs), r->b = "0u", r->hilo = true;
        else if ((fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B) reg(&r->a, &r->ra, rs), reg(&r->b, &r->rb, rt);
        else return false;
        // Results aimed at r0 are not reported, but moves into hi or lo are, since they have no
        // general destination.
        return r->hilo || rd != 0;
    }
    if (op >= 0x08 && op <= 0x0F && rt != 0) {
        r->dest = rt;
        if (op == 0x0F) r->a = "0u";
        else reg(&r->a, &r->ra, rs);
        // Opcodes up to 0x0B report the mips_simm value, later ones the raw 16 bits. A LUI of
        // 0x8001 thus reports 0x8001 as operand while its result is 0x80010000.
        r->b = op <= 0x0B ? fmt("0x%08Xu", mips_simm(w)) : fmt("0x%04Xu", w & 0xFFFF);
        return true;
    }
    return false;
}

void FnEmitter::body(uint32_t p) {
    const uint32_t w = img.word(p);
    AluReport r;
    const bool alu = tracks() && alu_report(w, &r);
    // Operands the result overwrites are kept until the report.
    const bool keep = alu && !r.hilo && r.dest != 0 && (r.dest == r.ra || r.dest == r.rb);
    // For r4 = r4 + r5 the destination equals the first operand, so both are saved here. The brace
    // opened here is closed by the report line.
    if (keep) line(fmt("{ const uint32_t qv_ta = %s, qv_tb = %s;", r.a.c_str(), r.b.c_str()));
    if (!site_body(p)) body_plain(p);
    if (alu) {
        // A move into hi or lo reports its source register as the result.
        const std::string result = r.hilo ? r.a : R(r.dest);
        line(fmt("QV_TRACK(pgxp_cpu_alu(c, 0x%08Xu, %s, %s, %s));%s", w, result.c_str(), keep ? "qv_ta" : r.a.c_str(),
                 keep ? "qv_tb" : r.b.c_str(), keep ? " }" : ""));
        return;
    }
    if (!tracks()) return;
    const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), fn = mips_funct(w);
    // Multiply and divide write hi and lo, so rs and rt still hold their inputs when reported
    // after the body. LWC2 and SWC2 are absent below because body_cop reports them itself.
    if (op == 0 && fn >= 0x18 && fn <= 0x1B)
        track(fmt("pgxp_cpu_muldiv(c, 0x%08Xu, c->hi, c->lo, %s, %s)", w, R(rs).c_str(), R(rt).c_str()));
    else if (op == 0x12 && (rs == 0 || rs == 2) && rt != 0)
        track(fmt("pgxp_cpu_cop2(c, 0x%08Xu, %s, 0u)", w, R(rt).c_str()));
    else if (op == 0x12 && (rs == 4 || rs == 6))
        track(fmt("pgxp_cpu_cop2(c, 0x%08Xu, %s, 0u)", w, R(rt).c_str()));
}

}  // namespace recomp_emitter
