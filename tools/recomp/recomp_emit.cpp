// Emission of host C++ for an analysed guest image: one host function per
// analysed function (a BIOS guest function, or an entry container of a
// routine of the main executable or an overlay; with a resume switch when it
// has labels), one cycle charge per block, polls at every transfer, and the
// lookup tables.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "base/crc32.h"
#include "base/sha256.h"
#include "tools/recomp/recomp.h"
#include "tools/recomp/recomp_decode.h"

namespace {

std::string fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// GTE register moves. Plain registers are whole words. The other data and
// control registers move through the inline forms of core/exec/gte_moves.h (a
// store or two, the register file staying in read form); only writes of the
// screen registers 12-15 call the GTE's write entry, which also updates the
// precision shadow.
bool gte_plain_data_write(uint32_t r) { return r == 0 || r == 2 || r == 4 || r == 6 || (r >= 20 && r <= 27); }
bool gte_plain_data_read(uint32_t r) {
    return r == 0 || r == 2 || r == 4 || r == 6 || (r >= 12 && r <= 14) || (r >= 20 && r <= 27) || r == 30;
}
bool gte_plain_ctrl(uint32_t r) { return !(r == 4 || r == 12 || r == 20 || r == 26 || r == 27 || r >= 29); }
bool gte_screen_reg(uint32_t r) { return r >= 12 && r <= 15; }
std::string gte_read(uint32_t kind, uint32_t r) {  // kind 0 data, 2 control
    if (kind == 0) return gte_plain_data_read(r) ? fmt("c->gte.data[%u]", r) : fmt("gte_move_read_data(&c->gte, %u)", r);
    return gte_plain_ctrl(r) ? fmt("c->gte.ctrl[%u]", r) : fmt("gte_move_read_ctrl(&c->gte, %u)", r);
}
// Whether the write is a call into the runtime (the context must be current).
bool gte_write_calls(uint32_t kind, uint32_t r) { return kind == 4 && gte_screen_reg(r); }
std::string gte_write(uint32_t kind, uint32_t r, const std::string &v) {  // kind 4 data, 6 control
    if (kind == 4) {
        if (gte_plain_data_write(r)) return fmt("c->gte.data[%u] = %s;", r, v.c_str());
        if (gte_screen_reg(r)) return fmt("core_services.gte_write_data(c, %u, %s);", r, v.c_str());
        return fmt("gte_move_write_data(&c->gte, %u, %s);", r, v.c_str());
    }
    return gte_plain_ctrl(r) ? fmt("c->gte.ctrl[%u] = %s;", r, v.c_str())
                             : fmt("gte_move_write_ctrl(&c->gte, %u, %s);", r, v.c_str());
}


struct FnEmitter {
    const RecompImage &img;
    const RecompAnalysis &an;
    const RecompFunction &f;
    const RecompForm &form;
    std::string out;
    FnEmitter(const RecompImage &i, const RecompAnalysis &a, const RecompFunction &fn, const RecompForm &fm)
        : img(i), an(a), f(fn), form(fm) {}
    uint32_t hash = 0;  // overlays: content hash of the function's bytes
    // Guest registers live in host locals (r1..r31) inside the function: the
    // context is brought up to date before every call into the runtime and
    // every exit (QV_SPILL, the registers the function writes), and read
    // again after every call that returns (QV_RELOAD, every register it uses).
    std::set<uint32_t> regs_used, regs_written;
    std::string R(uint32_t n) {
        if (n == 0) return std::string("0u");
        regs_used.insert(n);
        return fmt("r%u", n);
    }
    std::string W(uint32_t n) {
        regs_written.insert(n);
        return fmt("r%u", n);
    }
    // A statement that calls into the runtime, with the context current around it.
    void call(const std::string &s) { line("QV_CALL(" + s + ");"); }
    // A GTE register write: inline, or the GTE's write entry (a call).
    void gte_store(uint32_t kind, uint32_t r, const std::string &v) {
        std::string s = gte_write(kind, r, v);
        if (gte_write_calls(kind, r)) call(s.substr(0, s.size() - 1));
        else line(s);
    }
    // BIOS kernel and ROM code reproduce the load delay: a load's value is
    // held in a local and reaches the register after the next instruction.
    std::string load_target;
    bool pend_load = false;
    uint32_t pend_reg = 0;
    int pend_slot = 0, next_slot = 0;

    bool defers_loads() const { return form.kind == RecompForm::BiosKernel || form.kind == RecompForm::BiosRom; }
    void flush_load() {
        if (!pend_load) return;
        line(fmt("%s = qv_ld%d;", W(pend_reg).c_str(), pend_slot));
        pend_load = false;
    }
    // Whether the load at p may hold its value back: the next instruction is
    // in the same block and is plain code (no SYSCALL, BREAK, COP0 or
    // reserved word that leaves or reads state behind the generated code).
    bool can_defer(uint32_t p) const {
        uint32_t w = img.word(p);
        if (!defers_loads() || mips_op(w) < 0x20 || mips_op(w) > 0x26 || mips_rt(w) == 0) return false;
        uint32_t n = p + 4;
        if (n >= f.end || is_block_start(n) || !f.reached.count(n)) return false;
        uint32_t x = img.word(n), op = mips_op(x);
        if (mips_is_transfer(x)) return true;
        if (op == 0 && (mips_funct(x) == 0x0C || mips_funct(x) == 0x0D)) return false;
        if (op == 0x10 || op == 0x12) return false;
        return op == 0 || (op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x2E) || op == 0x32 || op == 0x3A;
    }

    std::string name() const {
        if (form.kind == RecompForm::Overlay) return fmt("func_%08X_%08X", f.entry, hash);
        return fmt("func_%08X", form.key(f.entry));
    }

    // Further entries of the routine inside this container start blocks that
    // its own code reaches, but they have no resume case: entering there from
    // outside goes to their own container.
    bool is_block_start(uint32_t pc) const { return pc == f.entry || f.labels.count(pc) || f.inner_entries.count(pc); }
    bool local(uint32_t t) const { return is_block_start(t) && f.reached.count(t); }
    bool has_host_fn(uint32_t entry) const {
        for (const auto &g : an.functions)
            if (g.entry == entry) return g.translatable;
        return false;
    }

    void line(const std::string &s) { out += "    " + s + "\n"; }

    // Sites of the shared slow paths (guest/gen_support.h): each has a
    // number, and the switch after its kind's block goes on at its label,
    // qv_b<number>, which its macro puts right after it. Each kind goes back
    // through its own switch, so a value that one kind's sites need
    // afterwards (a loaded word, a pending branch condition) is not kept
    // alive across the other kinds' sites.
    unsigned sites = 0;
    std::map<std::string, std::vector<std::pair<unsigned, std::string>>> backs;  // kind -> (number, label)
    unsigned site_here(const std::string &kind) {
        backs[kind].push_back({sites, fmt("qv_b%u", sites)});
        return sites++;
    }

    // Flush, poll, then continue inside or leave through the dispatcher.
    void exit_to(uint32_t t, bool may_stay) {
        if (may_stay && local(t)) line(fmt("QV_EXIT_LOCAL(0x%08Xu, L_%08X);", t, t));
        else line(fmt("QV_EXIT(0x%08Xu);", t));
    }

    // The body of one non-transfer instruction. Returns false for words the
    // generator does not decode (they raise the reserved-instruction exception).
    // A call of the runtime's site decision `fn` (args: pc, word, the values
    // read, the plain result); a native overlay library asks the same
    // decision through its host services table. Loads and stores pass no
    // operands: their library record holds zeros there.
    std::string site_call(const char *kind, const char *fn, const std::string &args, bool with_ctx = false,
                          bool operands = true) const {
        if (form.host_table_hooks) {
            std::string a = args;
            if (!operands) a.insert(a.rfind(',') + 1, " 0u, 0u,");
            return fmt("qv_ovl_site(OVL_SITE_%s, c, %s)", kind, a.c_str());
        }
        return fmt("%s(%s%s)", fn, with_ctx ? "c, " : "", args.c_str());
    }

    // A configured widescreen site: the plain result passes through the
    // runtime's site decision (the same one the interpreter asks, with the
    // context current so that sites reading other registers, the aspect
    // cones and the vertex folds, see what the interpreter sees).
    bool site_body(uint32_t p) {
        if (form.bios() || !img.ws_site(p)) return false;
        const uint32_t w = img.word(p), op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        const uint32_t imm = w & 0xFFFF, simm = mips_simm(w);
        std::string plain;
        uint32_t dest = rt;
        if (op == 0) {
            const uint32_t fn = mips_funct(w);
            dest = rd;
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
            if (report) line(fmt("qv_sa = %s + 0x%08Xu;", R(rs).c_str(), simm));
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
        if (plain.empty()) return false;
        line(fmt("{ const uint32_t qv_s = %s, qv_u = %s; (void)qv_u;", R(rs).c_str(), R(rt).c_str()));
        if (dest)
            line(fmt("  uint32_t qv_r; QV_CALL(qv_r = %s); %s = qv_r; }",
                     site_call("ALU", "cpu_ws_site_alu_in", fmt("0x%08Xu, 0x%08Xu, qv_s, qv_u, %s", p, w, plain.c_str()), true)
                         .c_str(),
                     W(dest).c_str()));
        else line("}");
        return true;
    }

    // Game code tells the precision shadow's CPU tracking what the
    // interpreter tells it, so that a screen position moved through
    // registers and memory (MFC2 then SW, a copy with LW and SW, an offset
    // added) keeps its shadow; the BIOS forms do not. Loads, stores and the
    // GTE's memory moves report from inside their own statements.
    bool tracks() const { return !form.bios(); }
    bool quiet_loads = false;  // a site load reports after its decision
    void track(const std::string &call) {
        if (tracks()) line("QV_TRACK(" + call + ");");
    }
    // An instruction with an integer result: the two operand values the
    // interpreter reports with it, the guest registers they come from (0
    // for none) and the register that receives the result; false when it
    // reports nothing.
    struct AluReport {
        std::string a, b;
        uint32_t ra = 0, rb = 0, dest = 0;
        bool hilo = false;  // MTHI/MTLO: the moved value is the result
    };
    bool alu_report(uint32_t w, AluReport *r) {
        const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        auto reg = [&](std::string *e, uint32_t *n, uint32_t g) {
            *e = R(g);
            *n = g;
        };
        if (op == 0) {
            const uint32_t fn = mips_funct(w);
            r->dest = rd;
            if (fn == 0x00 || fn == 0x02 || fn == 0x03) reg(&r->a, &r->ra, rt), r->b = fmt("%uu", mips_sa(w));
            else if (fn == 0x04 || fn == 0x06 || fn == 0x07) reg(&r->a, &r->ra, rt), reg(&r->b, &r->rb, rs);
            else if (fn == 0x10) r->a = "c->hi", r->b = "0u";
            else if (fn == 0x12) r->a = "c->lo", r->b = "0u";
            else if (fn == 0x11 || fn == 0x13) reg(&r->a, &r->ra, rs), r->b = "0u", r->hilo = true;
            else if ((fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B) reg(&r->a, &r->ra, rs), reg(&r->b, &r->rb, rt);
            else return false;
            return r->hilo || rd != 0;
        }
        if (op >= 0x08 && op <= 0x0F && rt != 0) {
            r->dest = rt;
            if (op == 0x0F) r->a = "0u";
            else reg(&r->a, &r->ra, rs);
            r->b = op <= 0x0B ? fmt("0x%08Xu", mips_simm(w)) : fmt("0x%04Xu", w & 0xFFFF);
            return true;
        }
        return false;
    }

    void body(uint32_t p) {
        const uint32_t w = img.word(p);
        AluReport r;
        const bool alu = tracks() && alu_report(w, &r);
        // Operands the result overwrites are kept until the report.
        const bool keep = alu && !r.hilo && r.dest != 0 && (r.dest == r.ra || r.dest == r.rb);
        if (keep) line(fmt("{ const uint32_t qv_ta = %s, qv_tb = %s;", r.a.c_str(), r.b.c_str()));
        if (!site_body(p)) body_plain(p);
        if (alu) {
            const std::string result = r.hilo ? r.a : R(r.dest);
            line(fmt("QV_TRACK(pgxp_cpu_alu(c, 0x%08Xu, %s, %s, %s));%s", w, result.c_str(), keep ? "qv_ta" : r.a.c_str(),
                     keep ? "qv_tb" : r.b.c_str(), keep ? " }" : ""));
            return;
        }
        if (!tracks()) return;
        const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), fn = mips_funct(w);
        if (op == 0 && fn >= 0x18 && fn <= 0x1B)
            track(fmt("pgxp_cpu_muldiv(c, 0x%08Xu, c->hi, c->lo, %s, %s)", w, R(rs).c_str(), R(rt).c_str()));
        else if (op == 0x12 && (rs == 0 || rs == 2) && rt != 0)
            track(fmt("pgxp_cpu_cop2(c, 0x%08Xu, %s, 0u)", w, R(rt).c_str()));
        else if (op == 0x12 && (rs == 4 || rs == 6))
            track(fmt("pgxp_cpu_cop2(c, 0x%08Xu, %s, 0u)", w, R(rt).c_str()));
    }

    void body_plain(uint32_t p) {
        uint32_t w = img.word(p);
        uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w), sa = mips_sa(w);
        uint32_t imm = w & 0xFFFF, simm = mips_simm(w);
        auto setd = [&](uint32_t r, const std::string &e) {
            if (r) line(W(r) + " = " + e + ";");
        };
        auto ea = [&]() { return fmt("(%s + 0x%08Xu)", R(rs).c_str(), simm); };
        auto srcmask = [&]() { return fmt("0x%08Xu", 1u << rs); };
        // BIOS code checks alignment before the access; a misaligned one is fatal.
        auto align = [&](uint32_t mask) {
            if (form.bios() && mask)
                line(fmt("if (%s & %uu) QV_ADDRESS_ERROR(%s, 0x%08Xu);", ea().c_str(), mask, ea().c_str(), p));
        };
        switch (op) {
        case 0x00:
            switch (mips_funct(w)) {
            case 0x00: if (w) setd(rd, fmt("%s << %u", R(rt).c_str(), sa)); return;
            case 0x02: setd(rd, fmt("%s >> %u", R(rt).c_str(), sa)); return;
            case 0x03: setd(rd, fmt("(uint32_t)((int32_t)%s >> %u)", R(rt).c_str(), sa)); return;
            case 0x04: setd(rd, fmt("%s << (%s & 31)", R(rt).c_str(), R(rs).c_str())); return;
            case 0x06: setd(rd, fmt("%s >> (%s & 31)", R(rt).c_str(), R(rs).c_str())); return;
            case 0x07: setd(rd, fmt("(uint32_t)((int32_t)%s >> (%s & 31))", R(rt).c_str(), R(rs).c_str())); return;
            case 0x0C:
                line(fmt("c->pc = 0x%08Xu;", p));
                line("QV_SPILL(); if (hle_syscall(c)) return; QV_RELOAD();");
                return;
            case 0x0D:
                line(fmt("QV_SPILL(); cpu_break_fatal(c, 0x%05Xu, 0x%08Xu);", (w >> 6) & 0xFFFFF, p));
                return;
            case 0x10: setd(rd, "c->hi"); line("QV_MULDIV_WAIT();"); return;
            case 0x11: line("c->hi = " + R(rs) + ";"); return;
            case 0x12: setd(rd, "c->lo"); line("QV_MULDIV_WAIT();"); return;
            case 0x13: line("c->lo = " + R(rs) + ";"); return;
            case 0x18:
                line(fmt("{ int64_t m = (int64_t)(int32_t)%s * (int64_t)(int32_t)%s; c->lo = (uint32_t)m; c->hi = (uint32_t)((uint64_t)m >> 32); "
                         "QV_MULDIV_START(cpu_mult_latency(%s)); }",
                         R(rs).c_str(), R(rt).c_str(), R(rs).c_str()));
                return;
            case 0x19:
                line(fmt("{ uint64_t m = (uint64_t)%s * (uint64_t)%s; c->lo = (uint32_t)m; c->hi = (uint32_t)(m >> 32); "
                         "QV_MULDIV_START(cpu_multu_latency(%s)); }",
                         R(rs).c_str(), R(rt).c_str(), R(rs).c_str()));
                return;
            case 0x1A: line(fmt("cpu_div_values(c, %s, %s); QV_MULDIV_START(CPU_DIV_LATENCY);", R(rs).c_str(), R(rt).c_str())); return;
            case 0x1B: line(fmt("cpu_divu_values(c, %s, %s); QV_MULDIV_START(CPU_DIV_LATENCY);", R(rs).c_str(), R(rt).c_str())); return;
            case 0x20:
            case 0x22: {
                const char *sign = mips_funct(w) == 0x20 ? "+" : "-";
                line(fmt("{ int64_t t = (int64_t)(int32_t)%s %s (int64_t)(int32_t)%s;", R(rs).c_str(), sign, R(rt).c_str()));
                line(fmt("  if ((uint64_t)(t + 0x80000000LL) > 0xFFFFFFFFull) { c->pc = 0x%08Xu; QV_SPILL(); cpu_overflow_fatal(c); }", p));
                if (rd) line(fmt("  %s = (uint32_t)t; }", W(rd).c_str()));
                else line("}");
                return;
            }
            case 0x21: setd(rd, R(rs) + " + " + R(rt)); return;
            case 0x23: setd(rd, R(rs) + " - " + R(rt)); return;
            case 0x24: setd(rd, R(rs) + " & " + R(rt)); return;
            case 0x25: setd(rd, R(rs) + " | " + R(rt)); return;
            case 0x26: setd(rd, R(rs) + " ^ " + R(rt)); return;
            case 0x27: setd(rd, "~(" + R(rs) + " | " + R(rt) + ")"); return;
            case 0x2A: setd(rd, fmt("(uint32_t)((int32_t)%s < (int32_t)%s)", R(rs).c_str(), R(rt).c_str())); return;
            case 0x2B: setd(rd, fmt("(uint32_t)(%s < %s)", R(rs).c_str(), R(rt).c_str())); return;
            default: break;
            }
            break;
        case 0x08:
            line(fmt("{ int64_t t = (int64_t)(int32_t)%s + (int64_t)(int32_t)0x%08Xu;", R(rs).c_str(), simm));
            line(fmt("  if ((uint64_t)(t + 0x80000000LL) > 0xFFFFFFFFull) { c->pc = 0x%08Xu; QV_SPILL(); cpu_overflow_fatal(c); }", p));
            if (rt) line(fmt("  %s = (uint32_t)t; }", W(rt).c_str()));
            else line("}");
            return;
        case 0x09: setd(rt, fmt("%s + 0x%08Xu", R(rs).c_str(), simm)); return;
        case 0x0A: setd(rt, fmt("(uint32_t)((int32_t)%s < (int32_t)0x%08Xu)", R(rs).c_str(), simm)); return;
        case 0x0B: setd(rt, fmt("(uint32_t)(%s < 0x%08Xu)", R(rs).c_str(), simm)); return;
        case 0x0C: setd(rt, fmt("%s & 0x%04Xu", R(rs).c_str(), imm)); return;
        case 0x0D: setd(rt, fmt("%s | 0x%04Xu", R(rs).c_str(), imm)); return;
        case 0x0E: setd(rt, fmt("%s ^ 0x%04Xu", R(rs).c_str(), imm)); return;
        case 0x0F: setd(rt, fmt("0x%08Xu", imm << 16)); return;
        case 0x10:  // COP0
            if (rs == 0) {
                setd(rt, fmt("c->cop0[%u]", rd));
                line(fmt("c->last_access_cycles = 0; c->pending_load_reg = %u;", rt));
                return;
            }
            if (rs == 4) {
                if (rd == 13) line(fmt("c->cop0[13] = (c->cop0[13] & ~0x300u) | (%s & 0x300u);", R(rt).c_str()));
                else line(fmt("c->cop0[%u] = %s;", rd, R(rt).c_str()));
                line("QV_COP0_WRITTEN();");
                return;
            }
            if (w == 0x42000010) {
                line("c->cop0[12] = (c->cop0[12] & ~0x0Fu) | ((c->cop0[12] >> 2) & 0x0Fu);");
                call("hle_request_yield()");
                return;
            }
            break;
        case 0x12:  // COP2
            if (rs >= 16) {
                line(fmt("QV_GTE_COMMAND(0x%07Xu);", w & 0x1FFFFFF));
                return;
            }
            if (rs == 0 || rs == 2) {
                line(fmt("QV_GTE_WAIT_RECORD(%u);", rt));
                if (rt) line(fmt("%s = %s;", W(rt).c_str(), gte_read(rs, rd).c_str()));
                return;
            }
            if (rs == 4 || rs == 6) {
                line("QV_GTE_WAIT();");
                gte_store(rs, rd, R(rt));
                return;
            }
            break;
        case 0x20: case 0x21: case 0x23: case 0x24: case 0x25: {
            const unsigned width = (op == 0x20 || op == 0x24) ? 8 : (op == 0x21 || op == 0x25) ? 16 : 32;
            align(op == 0x23 ? 3 : (op == 0x21 || op == 0x25) ? 1 : 0);
            const char *cast = op == 0x20 ? "(uint32_t)(int32_t)(int8_t)" : op == 0x21 ? "(uint32_t)(int32_t)(int16_t)"
                               : op == 0x24 ? "(uint32_t)(uint8_t)" : op == 0x25 ? "(uint32_t)(uint16_t)" : "";
            line(fmt("qv_a = %s; QV_LOAD%u(%u);%s", ea().c_str(), width, site_here(fmt("read%u", width)),
                     *cast ? (std::string(" qv_v = ") + cast + "qv_v;").c_str() : ""));
            if (rt && !quiet_loads) track(fmt("pgxp_cpu_load(c, 0x%08Xu, qv_a, qv_v)", w));
            if (!load_target.empty()) line(load_target + " = qv_v;");
            else if (rt) line(fmt("%s = qv_v;", W(rt).c_str()));
            return;
        }
        case 0x22: case 0x26:
            line(fmt("{ uint32_t a = %s, o = %s, v; QV_CALL(v = %s(c, a, o, %u, %s));", ea().c_str(), R(rt).c_str(),
                     op == 0x22 ? (form.kind != RecompForm::Main ? "cpu_lwl_fast" : "cpu_lwl")
                                : (form.kind != RecompForm::Main ? "cpu_lwr_fast" : "cpu_lwr"),
                     rt, srcmask().c_str()));
            if (rt) track(fmt("pgxp_cpu_load(c, 0x%08Xu, a, v)", w));
            if (!load_target.empty()) line("  " + load_target + " = v; }");
            else if (rt) line(fmt("  %s = v; }", W(rt).c_str()));
            else line("  (void)v; }");
            return;
        case 0x28: case 0x29: case 0x2B:
            align(op == 0x2B ? 3 : op == 0x29 ? 1 : 0);
            line(fmt("qv_a = %s; qv_v = %s; last_store_pc = 0x%08Xu; QV_STORE%u(%u);", ea().c_str(),
                     op == 0x28 ? (R(rt) + " & 0xFFu").c_str() : op == 0x29 ? (R(rt) + " & 0xFFFFu").c_str() : R(rt).c_str(),
                     p, op == 0x28 ? 8 : op == 0x29 ? 16 : 32,
                     site_here(op == 0x28 ? "write8" : op == 0x29 ? "write16" : "write32")));
            track(fmt("pgxp_cpu_store(c, 0x%08Xu, qv_a, qv_v)", w));
            return;
        case 0x2A: case 0x2E:
            line(fmt("{ uint32_t a = %s, v = %s; last_store_pc = 0x%08Xu; QV_CALL(%s(c, a, v));", ea().c_str(),
                     R(rt).c_str(), p, op == 0x2A ? "cpu_swl" : "cpu_swr"));
            track(fmt("pgxp_cpu_store(c, 0x%08Xu, a, v)", w));
            line("}");
            return;
        case 0x32:
            line(fmt("QV_GTE_WAIT(); qv_a = %s; QV_LOAD32(%u);", ea().c_str(), site_here("read32")));
            gte_store(4, rt, "qv_v");
            track(fmt("pgxp_cpu_cop2(c, 0x%08Xu, qv_v, qv_a)", w));
            return;
        case 0x3A:
            // The store hook acts only for the screen registers.
            line(fmt("{ QV_GTE_WAIT(); uint32_t a = %s; last_store_pc = 0x%08Xu; uint32_t v = %s;", ea().c_str(), p,
                     gte_read(0, rt).c_str()));
            if (gte_screen_reg(rt)) call(fmt("c->write32(a, v); core_services.gte_sxy_store_hook(a, %u)", rt));
            else call("c->write32(a, v)");
            track(fmt("pgxp_cpu_cop2(c, 0x%08Xu, v, a)", w));
            line("}");
            return;
        default: break;
        }
        line(fmt("QV_SPILL(); qv_reserved(c, 0x%08Xu); return;", p));
    }

    void site_branch(uint32_t p) {
        if (form.bios() || !img.ws_site(p)) return;
        const uint32_t w = img.word(p);
        line(fmt("QV_CALL(qv_cond = %s);",
                 site_call("BRANCH", "cpu_ws_site_branch",
                           fmt("0x%08Xu, 0x%08Xu, %s, %s, qv_cond", p, w, R(mips_rs(w)).c_str(), R(mips_rt(w)).c_str()))
                     .c_str()));
    }

    // Everything before the delay slot: the condition, the target, the link.
    void transfer_head(uint32_t p) {
        uint32_t w = img.word(p);
        uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        switch (mips_op(w)) {
        case 0: line("qv_t = " + R(rs) + ";"); if (mips_funct(w) == 9 && rd) line(fmt("%s = 0x%08Xu;", W(rd).c_str(), p + 8)); break;
        case 1:
            line(fmt("qv_cond = (int32_t)%s %s 0;", R(rs).c_str(), (rt & 1) ? ">=" : "<"));
            site_branch(p);
            if (rt & 16) line(fmt("%s = 0x%08Xu;", W(31).c_str(), p + 8));
            break;
        case 3: line(fmt("%s = 0x%08Xu;", W(31).c_str(), p + 8)); break;
        case 4: line(fmt("qv_cond = %s == %s;", R(rs).c_str(), R(rt).c_str())); site_branch(p); break;
        case 5: line(fmt("qv_cond = %s != %s;", R(rs).c_str(), R(rt).c_str())); site_branch(p); break;
        case 6: line(fmt("qv_cond = (int32_t)%s <= 0;", R(rs).c_str())); site_branch(p); break;
        case 7: line(fmt("qv_cond = (int32_t)%s > 0;", R(rs).c_str())); site_branch(p); break;
        default: break;
        }
    }

    // Link rewrite after the slot, then the exit. `fresh_not_taken` marks a
    // not-taken continuation that leaves after a slot placed as its own block.
    void transfer_tail(uint32_t p, bool slot_was_next_entry) {
        uint32_t w = img.word(p);
        MipsTransfer t = mips_transfer(w, p);
        switch (t.kind) {
        case MipsTransfer::Branch:
        case MipsTransfer::BranchLink: {
            line("if (qv_cond) {");
            exit_to(t.target, true);
            line("}");
            uint32_t cont = p + 8;
            if (!slot_was_next_entry && cont == f.end) {
                // Not-taken exit, then the falling-off exit of the function
                // (in the main executable the guarded direct call, no second poll).
                line(fmt("QV_CALL(cpu_flush_deferred_cycles(); cpu_poll_events_at(c, 0x%08Xu));", cont));
                if (form.kind == RecompForm::Main) {
                    line("QV_SPILL();");
                    if (has_host_fn(cont))
                        line(fmt("if (cpu_static_main_code_valid(0x%08Xu)) { c->pc = 0; func_%08X(c); return; }", cont, cont));
                    line(fmt("c->pc = 0x%08Xu; return;", cont));
                } else {
                    line(fmt("QV_EXIT(0x%08Xu);", cont));
                }
            } else {
                exit_to(cont, true);
            }
            break;
        }
        case MipsTransfer::Jump: exit_to(t.target, true); break;
        case MipsTransfer::JumpLink: {
            line(fmt("%s = 0x%08Xu;", W(31).c_str(), p + 8));
            auto callee = form.direct_calls.find(t.target);
            if (form.kind == RecompForm::Overlay && callee != form.direct_calls.end() && local(p + 8) &&
                form.direct_calls.count(f.entry)) {
                // A function of the same library: called in place, and
                // continued here when it comes back to the return address.
                line(fmt("QV_CALL_DIRECT(0x%08Xu, func_%08X_%08X, qv_d_%08X_%08X, qv_d_%08X_%08X, 0x%08Xu, L_%08X);",
                         t.target, t.target, callee->second, t.target, callee->second, f.entry, hash, p + 8, p + 8));
                break;
            }
            line(fmt("QV_EXIT(0x%08Xu);", t.target));
            break;
        }
        case MipsTransfer::JumpReg: {
            auto it = f.jump_tables.find(p);
            if (it != f.jump_tables.end()) {
                std::set<uint32_t> done;
                for (uint32_t v : it->second) {
                    if (!local(v) || !done.insert(v).second) continue;
                    line(fmt("if (qv_t == 0x%08Xu) QV_EXIT_LOCAL(0x%08Xu, L_%08X);", v, v, v));
                }
            }
            if (form.unwind_fns.count(f.entry)) line("QV_EXIT_UNWIND(qv_t);");
            else line("QV_EXIT(qv_t);");
            break;
        }
        case MipsTransfer::JumpRegLink:
            if (mips_rd(w)) line(fmt("%s = 0x%08Xu;", W(mips_rd(w)).c_str(), p + 8));
            line("QV_EXIT(qv_t);");
            break;
        default: break;
        }
    }

    // The shared slow paths the function's sites use, each followed by the
    // switch back to its sites. Code never falls into them.
    void shared_blocks() {
        static const struct {
            const char *use, *kind, *body;
        } kinds[] = {
            {"QV_EXIT(", "exit", "QV_SHARED_EXIT();"},
            {"QV_CHARGE(", "charge", "QV_SHARED_CHARGE();"},
            {"QV_CHARGE_SLICE(", "slice", "QV_SHARED_CHARGE_SLICE();"},
            {"QV_LOAD8(", "read8", "QV_SHARED_READ(8);"},
            {"QV_LOAD16(", "read16", "QV_SHARED_READ(16);"},
            {"QV_LOAD32(", "read32", "QV_SHARED_READ(32);"},
            {"QV_STORE8(", "write8", "QV_SHARED_WRITE(8);"},
            {"QV_STORE16(", "write16", "QV_SHARED_WRITE(16);"},
            {"QV_STORE32(", "write32", "QV_SHARED_WRITE(32);"},
            {"QV_ADDRESS_ERROR(", "aerr", "QV_SHARED_ADDRESS_ERROR();"},
        };
        std::string blocks;
        for (const auto &k : kinds) {
            if (out.find(k.use) == std::string::npos) continue;
            blocks += fmt("qv_x_%s:\n    %s\n", k.kind, k.body);
            auto it = backs.find(k.kind);
            if (it == backs.end() || it->second.empty()) continue;
            const auto &list = it->second;
            blocks += "    switch (qv_site) {\n";
            for (size_t i = 0; i + 1 < list.size(); i++)
                blocks += fmt("    case %u: goto %s;\n", list[i].first, list[i].second.c_str());
            blocks += fmt("    default: goto %s;\n    }\n", list.back().second.c_str());
        }
        if (blocks.empty()) return;
        line("return;");
        out += blocks;
    }

    uint32_t charge_of(uint32_t from, uint32_t to_incl) const {
        uint32_t n = 0, l = 0;
        for (uint32_t pc = from; pc <= to_incl; pc += 4) {
            n++;
            if (recomp_is_load(img.word(pc))) l++;
        }
        return form.k * n + 2 * l;
    }

    void emit() {
        bool container = false;
        for (uint32_t l : f.labels)
            if (f.reached.count(l)) container = true;
        // Labels that are the delay slot of a transfer just before them.
        std::set<uint32_t> slot_labels;
        for (uint32_t l : f.labels)
            if (f.reached.count(l) && f.reached.count(l - 4) && l - 4 >= f.entry &&
                mips_is_transfer(img.word(l - 4)))
                slot_labels.insert(l);

        // The body goes first so that the registers it touches are known;
        // the head (register locals, spill and reload) is put before it.
        regs_used.clear();
        regs_written.clear();
        sites = 0;
        backs.clear();
        std::string head = "void " + name() + "(CpuContext *c) {\n";
        out.clear();
        line("uint32_t qv_t = 0; int qv_cond = 0; int qv_pend = 0;");
        line("(void)qv_t; (void)qv_cond; (void)qv_pend;");
        line("QV_SLOW_DECLARE();");
        if (defers_loads()) line("uint32_t qv_ld0 = 0, qv_ld1 = 0; (void)qv_ld0; (void)qv_ld1;");
        // BIOS functions write current_func first, on a resume too.
        if (form.bios()) line(fmt("current_func = 0x%08Xu;", form.key(f.entry)));
        head += out;
        out.clear();
        if (form.kind == RecompForm::Overlay) {
            // Overlays accept only their own entry and label keys.
            line("if (uint32_t v = c->pc) {");
            line("    c->pc = 0;");
            line("    switch (v) {");
            line(fmt("    case 0x%08Xu: break;", f.entry));
            for (uint32_t l : f.labels)
                if (f.reached.count(l)) line(fmt("    case 0x%08Xu: goto L_%08X;", l, l));
            line(fmt("    default: c->pc = v; ovl_report_bad_resume(c, 0x%08Xu, v); return;", f.entry));
            line("    }");
            line("}");
        } else if (container) {
            line("if (uint32_t v = c->pc) {");
            line("    c->pc = 0;");
            line("    switch (v) {");
            for (uint32_t l : f.labels)
                if (f.reached.count(l)) line(fmt("    case 0x%08Xu: goto L_%08X;", form.label_key(l), l));
            line("    default: break;");
            line("    }");
            line("}");
        }
        bool in_block = false;
        uint32_t prev = 0;
        for (auto it = f.reached.begin(); it != f.reached.end(); ++it) {
            uint32_t p = *it;
            if (in_block && p != prev + 4) in_block = false;  // unreachable gap
            if (!in_block || is_block_start(p)) {
                // New block: find its extent for the charge.
                out += fmt("L_%08X:\n", p);
                if (const auto *pr = form.patch_range_of(p)) {
                    // The whole range must still hold the image's words.
                    std::string cond;
                    for (uint32_t a = pr->first; a < pr->second; a += 4)
                        cond += fmt("%sc->read32(0x%08Xu) != 0x%08Xu", cond.empty() ? "" : " || ", a, img.words[(a - img.base) / 4]);
                    line("{ bool qv_changed; QV_CALL(qv_changed = " + cond + ");");
                    line(fmt("  if (qv_changed) QV_EXIT(0x%08Xu); }", p));
                }
                if (p == f.entry && !form.bios()) line(fmt("current_func = 0x%08Xu;", f.entry));
                uint32_t q = p;
                for (;;) {
                    uint32_t w = img.word(q);
                    if (mips_is_transfer(w)) {
                        uint32_t s = q + 4;
                        if (s == f.end || slot_labels.count(s)) break;
                        q = s;
                        break;
                    }
                    if (q + 4 >= f.end || is_block_start(q + 4) || !f.reached.count(q + 4)) break;
                    q += 4;
                }
                if (form.kind == RecompForm::Main || form.kind == RecompForm::Overlay) {
                    // Precise-slice check before the charge: the interpreter may take the block
                    // over. Not while a transfer waits for its delay slot here: the slot must
                    // finish in this code.
                    line(fmt("QV_CHARGE_SLICE(%u, 0x%08Xu, %u, %s, %u);", charge_of(p, q), p, (q - p) / 4 + 1,
                             slot_labels.count(p) ? "!qv_pend" : "1", site_here("slice")));
                } else {
                    line(fmt("QV_CHARGE(%u, %u);", charge_of(p, q), site_here("charge")));
                }
                // A sprite-tag function tags the primitive in a0 on entry.
                if (!form.bios() && img.ws_tag_func(p))
                    line(fmt("QV_CALL(%s);", form.host_table_hooks
                                                 ? fmt("qv_ovl_site(OVL_SITE_ENTRY, c, 0x%08Xu, 0u, 0u, 0u, 0u)", p).c_str()
                                                 : fmt("cpu_ws_entry_tag(c, 0x%08Xu)", p).c_str()));
                in_block = true;
            }
            prev = p;
            uint32_t w = img.word(p);
            if (!mips_is_transfer(w)) {
                // An LWL/LWR into the register of a held-back load merges with the loaded value.
                if (pend_load && (mips_op(w) == 0x22 || mips_op(w) == 0x26) && mips_rt(w) == pend_reg) flush_load();
                bool hold = can_defer(p);
                if (hold) load_target = fmt("qv_ld%d", next_slot);
                body(p);
                load_target.clear();
                flush_load();
                if (hold) {
                    pend_load = true;
                    pend_reg = mips_rt(w);
                    pend_slot = next_slot;
                    next_slot ^= 1;
                }
                if (slot_labels.count(p)) {
                    line("if (qv_pend) {");
                    line("qv_pend = 0;");
                    transfer_tail(p - 4, false);
                    line("}");
                }
                if (p + 4 == f.end) {
                    // Falling off the end: direct call of the next function under the code check.
                    uint32_t n = f.end;
                    if (form.kind != RecompForm::Main) {
                        line(fmt("QV_EXIT(0x%08Xu);", n));
                        in_block = false;
                        continue;
                    }
                    if (has_host_fn(n)) {
                        line(fmt("QV_SPILL(); if (cpu_static_main_code_valid(0x%08Xu)) { c->pc = 0; func_%08X(c); return; }", n, n));
                    }
                    else line("QV_SPILL();");
                    line(fmt("c->pc = 0x%08Xu; return;", n));
                    in_block = false;
                } else if (!f.reached.count(p + 4)) {
                    in_block = false;  // cannot happen for straight-line code; keep the structure closed
                    line(fmt("QV_SPILL(); c->pc = 0x%08Xu; return;", p + 4));
                }
                continue;
            }
            // A transfer: its head, the delay slot per its placement, the exit.
            transfer_head(p);
            flush_load();
            uint32_t s = p + 4;
            if (s == f.end) {
                line(fmt("QV_CHARGE(%u, %u);", charge_of(s, s), site_here("charge")));
                body(s);
                transfer_tail(p, true);
            } else if (slot_labels.count(s)) {
                line(fmt("qv_pend = 1; goto L_%08X;", s));
            } else {
                body(s);
                transfer_tail(p, false);
                ++it;  // the slot is emitted
                prev = s;
                if (it == f.reached.end()) break;
            }
            in_block = false;
        }
        shared_blocks();
        out += "}\n";
        std::set<uint32_t> all = regs_used;
        all.insert(regs_written.begin(), regs_written.end());
        std::string spill = "#define QV_SPILL() do {", reload = "#define QV_RELOAD() do {", locals;
        for (uint32_t r : regs_written) spill += fmt(" c->gpr[%u] = r%u;", r, r);
        spill += " QV_STATE_STORE();";
        for (uint32_t r : all) {
            reload += fmt(" r%u = c->gpr[%u];", r, r);
            locals += fmt("    uint32_t r%u = c->gpr[%u];\n", r, r);
        }
        if (!all.empty()) {
            locals += "   ";
            for (uint32_t r : all) locals += fmt(" (void)r%u;", r);
            locals += "\n";
        }
        spill += " } while (0)\n";
        reload += " QV_STATE_LOAD();";
        locals += "    QV_STATE_DECLARE();\n";
        reload += " } while (0)\n";
        // current_func and the locals come before the resume switch, so
        // every entry starts with the registers read.
        size_t at = head.find("    uint32_t qv_t");
        head.insert(at, locals);
        out = spill + reload + head + out + "#undef QV_SPILL\n#undef QV_RELOAD\n\n";
    }
};

std::string hex_bytes(const uint8_t *d, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += fmt("%02x", d[i]);
    return s;
}

// Adds the translated functions of an analysis and the distinct guest
// instructions they cover to the source's counts.
void count_translated(const RecompAnalysis &an, RecompSource &src) {
    std::set<uint32_t> pcs;
    for (const auto &f : an.functions)
        if (f.translatable) {
            src.functions++;
            pcs.insert(f.reached.begin(), f.reached.end());
        }
    src.instructions += pcs.size();
}

// Overlay functions (named with their content hash), resume stubs, and the
// overlay tables: one row per entry and label with the function's range and
// hash, grouped per pc, with the variant picked by the content check. The
// declarations (and the check records of direct calls) go to the head, each
// function with its stubs is a part, the tables go to the tail.
void emit_overlays(const std::vector<RecompRegion> &overlays, RecompSource &src) {
    if (overlays.empty()) return;
    std::string o;
    struct Row {
        uint32_t pc, hash, start, len;
        std::string fn;
    };
    std::vector<Row> rows;
    const std::vector<RecompOverlayFunction> fns = recomp_overlay_functions(overlays);
    bool direct = false;
    for (const auto &rg : overlays) direct |= !rg.form.direct_calls.empty();
    // The tables name the resume stubs, which live beside their functions.
    for (const auto &d : fns) {
        src.head += "void " + d.name + "(CpuContext *c);\n";
        for (const auto &[l, stub] : d.stubs) o += "void " + stub + "(CpuContext *c);\n";
    }
    // Libraries with direct calls: one check record per function, which the
    // functions share (so such a source stays one unit).
    if (direct) {
        src.splittable = false;
        for (const auto &d : fns)
            src.head += fmt("static OvlDirectFn qv_d_%08X_%08X = {0x%08Xu, 0x%Xu, 0x%08Xu, 0};\n", d.fn->entry, d.hash,
                            d.fn->entry, d.fn->end - d.fn->entry, d.hash);
    }
    src.head += "\n";
    // Identical code in two images is one function, its instructions counted once per image.
    const size_t before = src.functions;
    for (const auto &rg : overlays) count_translated(rg.an, src);
    src.functions = before + fns.size();
    for (const auto &d : fns) {
        FnEmitter e(d.region->img, d.region->an, *d.fn, d.region->form);
        e.hash = d.hash;
        e.emit();
        std::string part = std::move(e.out);
        uint32_t start = d.fn->entry & 0x1FFFFFFFu, len = d.fn->end - d.fn->entry;
        rows.push_back({d.fn->entry, d.hash, start, len, d.name});
        for (const auto &[l, stub] : d.stubs) {
            part += fmt("void %s(CpuContext *c) { c->pc = 0x%08Xu; %s(c); }\n", stub.c_str(), l, d.name.c_str());
            rows.push_back({l, d.hash, start, len, stub});
        }
        src.fns.push_back(part + "\n");
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (a.pc != b.pc) return a.pc < b.pc;
        if (a.hash != b.hash) return a.hash < b.hash;
        if (a.start != b.start) return a.start < b.start;
        return a.len < b.len;
    });
    for (size_t i = 0; i < rows.size(); i++)
        o += fmt("const OverlayRange overlay_range_%zu[1] = {{0x%08Xu, 0x%Xu}};\n", i, rows[i].start, rows[i].len);
    o += fmt("const OverlayStaticRow overlay_static_table[%zu] = {\n", rows.size());
    for (size_t i = 0; i < rows.size(); i++)
        o += fmt("    {overlay_range_%zu, 1, 0x%08Xu, %s},\n", i, rows[i].hash, rows[i].fn.c_str());
    o += "};\n";
    std::vector<std::array<uint32_t, 3>> pcs;
    for (size_t i = 0; i < rows.size(); i++) {
        if (pcs.empty() || pcs.back()[0] != rows[i].pc) pcs.push_back({rows[i].pc, (uint32_t)i, 0});
        pcs.back()[2]++;
    }
    o += fmt("const OverlayStaticPc overlay_static_pcs[%zu] = {\n", pcs.size());
    for (auto &p : pcs) o += fmt("    {0x%08Xu, %uu, %uu},\n", p[0], p[1], p[2]);
    o += "};\n\n";
    o += fmt("GuestFn overlay_find(uint32_t pc) { return guest_overlay_pick(overlay_static_table, overlay_static_pcs, %zuu, pc); }\n\n",
             pcs.size());
    src.tail += o;
}

}  // namespace

std::vector<RecompOverlayFunction> recomp_overlay_functions(const std::vector<RecompRegion> &overlays) {
    std::vector<RecompOverlayFunction> out;
    std::set<std::pair<uint32_t, uint32_t>> seen;  // (entry, hash)
    for (const auto &rg : overlays) {
        std::vector<uint8_t> bytes(rg.img.words.size() * 4);
        for (size_t i = 0; i < rg.img.words.size(); i++)
            for (int b = 0; b < 4; b++) bytes[4 * i + b] = (uint8_t)(rg.img.words[i] >> (8 * b));
        for (const auto &f : rg.an.functions) {
            if (!f.translatable) continue;
            uint32_t hash = host_crc32(bytes.data() + (f.entry - rg.img.base), f.end - f.entry);
            // The same code at the same address in two images is one function:
            // emitted once, with one set of rows.
            if (!seen.insert({f.entry, hash}).second) continue;
            out.push_back({&rg, &f, hash, fmt("func_%08X_%08X", f.entry, hash), {}});
        }
    }
    // Resume stubs are named by label and hash; identical code at two
    // addresses can give two functions a label at the same pc with the same
    // hash, and those stubs carry their function's entry as well.
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (const auto &d : out)
        for (uint32_t l : d.fn->labels)
            if (d.fn->reached.count(l)) ++uses[{l, d.hash}];
    for (auto &d : out)
        for (uint32_t l : d.fn->labels)
            if (d.fn->reached.count(l))
                d.stubs[l] = uses[{l, d.hash}] > 1 ? fmt("resume_%08X_%08X_%08X", l, d.hash, d.fn->entry)
                                                   : fmt("resume_%08X_%08X", l, d.hash);
    return out;
}

static std::string host_table_prelude() {
    return "#include \"overlay/ovl_abi.h\"\n\n"
           "// The runtime's widescreen decisions, asked through the host services\n"
           "// table that overlay_init stores here.\n"
           "static HostServiceTable *qv_ovl_host;\n"
           "static inline uint32_t qv_ovl_site(uint32_t kind, CpuContext *c, uint32_t pc, uint32_t word, uint32_t a,\n"
           "                                   uint32_t b, uint32_t value) {\n"
           "    OvlSiteCall r{kind, pc, word, a, b, value, c};\n"
           "    reinterpret_cast<void (*)(OvlSiteCall *)>(qv_ovl_host->slot[OVL_SLOT_OBSERVE_SITE])(&r);\n"
           "    return r.value;\n"
           "}\n\n";
}

RecompSource recomp_emit_source(const RecompImage &img, const RecompAnalysis &an, const RecompOptions &opt,
                                const std::vector<RecompRegion> &overlays) {
    RecompSource src;
    std::string &h = src.head;
    h += "// Generated by " + std::string(RECOMP_VERSION) + "; do not edit.\n";
    h += "#include \"guest/gen_support.h\"\n\n";
    for (const RecompRegion &rg : overlays)
        if (rg.form.host_table_hooks) {
            // The host services table is one per library.
            h += host_table_prelude();
            src.splittable = false;
            break;
        }
    h += "namespace qvgen_" + opt.stem + " {\n\n";
    for (const auto &f : an.functions)
        if (f.translatable) h += fmt("void func_%08X(CpuContext *c);\n", f.entry);
    h += "\n";
    for (const auto &f : an.functions) {
        if (!f.translatable) {
            src.fns.push_back(fmt("// 0x%08X left to the interpreter: %s\n", f.entry, f.why_not.c_str()));
            continue;
        }
        static const RecompForm main_form;
        FnEmitter e(img, an, f, main_form);
        e.emit();
        src.fns.push_back(std::move(e.out));
    }
    count_translated(an, src);
    emit_overlays(overlays, src);
    src.close = "}  // namespace qvgen_" + opt.stem + "\n";

    std::string o;
    // ---- tables ----
    struct Row {
        uint32_t pc, resume, fn, range;
    };
    std::vector<Row> rows;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    uint32_t entry_rows = 0, label_rows = 0;
    // One row per pc. A label that several containers of a routine have is
    // served by the one with the highest entry (functions ascend by entry, so
    // a later one replaces an earlier one).
    std::map<uint32_t, Row> label_row;
    for (const auto &f : an.functions) {
        if (!f.translatable) continue;
        uint32_t ri = (uint32_t)ranges.size();
        ranges.push_back({f.entry, f.end - f.entry});
        rows.push_back({f.entry, 0, f.entry, ri});
        entry_rows++;
        for (uint32_t l : f.labels)
            if (f.reached.count(l)) label_row[l] = Row{l, l, f.entry, ri};
    }
    for (const auto &kv : label_row) {
        rows.push_back(kv.second);
        label_rows++;
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.pc < b.pc; });
    o += fmt("const CodeRange code_ranges[%zu] = {\n", ranges.size() ? ranges.size() : (size_t)1);
    for (auto &r : ranges) o += fmt("    {0x%08Xu, 0x%Xu},\n", r.first, r.second);
    if (ranges.empty()) o += "    {0, 0},\n";
    o += "};\n\n";
    o += fmt("const MainExeRow rows[%zu] = {\n", rows.size() ? rows.size() : (size_t)1);
    for (auto &r : rows)
        o += fmt("    {0x%08Xu, 0x%08Xu, func_%08X, &code_ranges[%u], 1},\n", r.pc, r.resume, r.fn, r.range);
    if (rows.empty()) o += "    {0, 0, nullptr, nullptr, 0},\n";
    o += "};\n\n";
    uint32_t lo = rows.empty() ? img.base : rows.front().pc;
    uint32_t hi = rows.empty() ? img.base : rows.back().pc;
    uint32_t nidx = (hi - lo) / 4 + 1;
    std::vector<uint32_t> idx(nidx, 0);
    for (size_t i = 0; i < rows.size(); i++) idx[(rows[i].pc - lo) / 4] = (uint32_t)i + 1;
    o += fmt("const uint16_t row_index[%u] = {", nidx);
    for (uint32_t i = 0; i < nidx; i++) o += fmt("%s%u,", (i % 24) ? "" : "\n    ", idx[i]);
    o += "\n};\n\n";
    o += "const MainExeRow *find(uint32_t pc) {\n";
    o += fmt("    uint32_t d = (pc & 0x1FFFFFFFu) - 0x%08Xu;\n", lo & 0x1FFFFFFF);
    o += fmt("    if ((pc & 3) || d > 0x%Xu) return nullptr;\n", hi - lo);
    o += "    uint32_t i = row_index[d / 4];\n";
    o += "    if (!i || rows[i - 1].pc != pc) return nullptr;\n";
    o += "    return &rows[i - 1];\n}\n\n";

    // Copy of the image as loaded: the reference the code-range check compares with.
    o += fmt("uint32_t text_words[%zu] = {", img.words.size() ? img.words.size() : (size_t)1);
    for (size_t i = 0; i < img.words.size(); i++) o += fmt("%s0x%08Xu,", (i % 8) ? "" : "\n    ", img.words[i]);
    if (img.words.empty()) o += "0";
    o += "\n};\n\n";

    // The widescreen sites and the sprite-tag entries this code asks the runtime about (physical).
    std::set<uint32_t> asked = img.ws_sites;
    asked.insert(img.ws_tag_funcs.begin(), img.ws_tag_funcs.end());
    o += fmt("const uint32_t ws_sites[%zu] = {", asked.empty() ? (size_t)1 : asked.size());
    {
        size_t i = 0;
        for (uint32_t a : asked) o += fmt("%s0x%08Xu,", (i++ % 8) ? "" : "\n    ", a);
        if (asked.empty()) o += "0";
    }
    o += "\n};\n\n";

    // Identity of the translated image.
    std::vector<uint8_t> bytes(img.words.size() * 4);
    uint32_t wordsum = 0;
    for (size_t i = 0; i < img.words.size(); i++) {
        uint32_t w = img.words[i];
        wordsum += w;
        for (int b = 0; b < 4; b++) bytes[4 * i + b] = (uint8_t)(w >> (8 * b));
    }
    uint8_t digest[32];
    host_sha256(bytes.data(), bytes.size(), digest);
    uint32_t crc = host_crc32(bytes.data(), bytes.size());
    uint32_t text_end = 0;
    for (auto &r : ranges) text_end = std::max(text_end, r.first + r.second);
    if (!text_end) text_end = img.code_end;

    o += "}  // namespace qvgen_" + opt.stem + "\n\n";
    o += "extern const GuestModuleLayout guest_" + opt.stem + "_layout;\n";
    o += "const GuestModuleLayout guest_" + opt.stem + "_layout = {\n";
    o += fmt("    0x%08Xu,  // codegen identity\n", recomp_codegen_identity(opt));
    o += fmt("    %zuu, %uu, %uu,  // rows, entry rows, label rows\n", rows.size(), entry_rows, label_rows);
    o += fmt("    0x%08Xu, 0x%08Xu,  // index window first and last pc\n", lo, hi);
    // The text window is the whole loaded image: code placed in data (copied
    // or patched at run time) is still the executable's and is interpreted.
    o += fmt("    0x%08Xu, 0x%08Xu,  // text window (physical) and span\n", img.base & 0x1FFFFFFF,
             std::max<uint32_t>((uint32_t)bytes.size(), text_end - img.base) - 1);
    o += fmt("    0x%08Xu, %zuu,  // image base and size\n", img.base, bytes.size());
    o += fmt("    0x%08Xu, 0x%08Xu, \"%s\",  // CRC-32, word sum, SHA-256\n", crc, wordsum, hex_bytes(digest, 32).c_str());
    o += fmt("    qvgen_%s::rows, qvgen_%s::find,\n", opt.stem.c_str(), opt.stem.c_str());
    o += fmt("    reinterpret_cast<uint8_t *>(qvgen_%s::text_words),\n", opt.stem.c_str());
    o += fmt("    0x%Xu,  // translated code bytes\n", (text_end - img.base + 3) & ~3u);
    o += overlays.empty() ? std::string("    nullptr, 0,\n") : fmt("    qvgen_%s::overlay_find, %zuu,\n", opt.stem.c_str(), overlays.size());
    o += fmt("    qvgen_%s::ws_sites, %zuu,  // widescreen sites compiled in\n", opt.stem.c_str(), asked.size());
    o += "};\n";
    src.tail = std::move(src.tail) + o;
    return src;
}

std::string recomp_emit(const RecompImage &img, const RecompAnalysis &an, const RecompOptions &opt,
                        const std::vector<RecompRegion> &overlays) {
    return recomp_emit_source(img, an, opt, overlays).text();
}

namespace {

struct BiosRow {
    uint32_t key;
    std::string fn;
};

// The kernel's CD sector-read routine goes to the host routine: its entry
// row and a row for every address its calls return to or its waits start
// at call the host routine with the record below (the translation stays as
// the host routine's fallback). Nothing changes when the layout names no
// such routine or the named one was not translated whole.
std::string emit_cd_read_rows(const std::vector<RecompRegion> &regions, const RecompBiosInfo &info,
                              std::vector<BiosRow> &rows, const RecompFunction *&routed) {
    routed = nullptr;
    if (!info.cd_read_entry || info.cd_read_resume.size() != 14 || info.cd_read_events.size() != 3) return "";
    const RecompRegion *kernel = nullptr;
    const RecompFunction *fn = nullptr;
    for (const auto &rg : regions)
        if (rg.form.kind == RecompForm::BiosKernel)
            for (const auto &f : rg.an.functions)
                if (f.entry == info.cd_read_entry && f.translatable) kernel = &rg, fn = &f;
    if (!fn) return "// the CD sector-read routine is not translated: it runs as guest code\n\n";
    for (uint32_t l : info.cd_read_resume)
        if (l < fn->entry || l >= fn->end || (l & 3))
            return "// the CD sector-read routine's resume addresses lie outside it: it runs as guest code\n\n";
    const RecompForm &form = kernel->form;
    const uint32_t ek = form.key(fn->entry);
    std::string o;
    o += "const BiosCdReadRoutine cd_read = {\n";
    o += fmt("    0x%08Xu, 0x%08Xu,\n    {", fn->entry, form.label_delta);
    for (size_t i = 0; i < 14; i++) o += fmt("%s0x%08Xu", i ? ", " : "", info.cd_read_resume[i]);
    o += fmt("},\n    {0x%08Xu, 0x%08Xu, 0x%08Xu},\n", info.cd_read_events[0], info.cd_read_events[1],
             info.cd_read_events[2]);
    o += fmt("    {0x%08Xu, 0x%08Xu, 0x%08Xu}, 0x%08Xu, 0x%08Xu, 0x%08Xu,\n    {", info.b0_vector[0], info.b0_vector[1],
             info.b0_vector[2], info.b0_test_slot, info.b0_test_fn, info.b0_dispatch);
    for (int i = 0; i < 8; i++) o += fmt("%s0x%08Xu", i ? ", " : "", info.b0_dispatch_words[i]);
    o += fmt("},\n    func_%08X,\n};\n", ek);
    std::set<uint32_t> keys;
    auto route = [&](uint32_t key, const std::string &name) {
        keys.insert(key);
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const BiosRow &r) { return r.key == key; }), rows.end());
        rows.push_back({key, name});
    };
    o += "void cd_read_entry(CpuContext *c) { bios_native_cd_routine(c, &cd_read); }\n";
    route(ek, "cd_read_entry");
    for (uint32_t l : info.cd_read_resume) {
        const uint32_t lk = form.key(l);
        if (keys.count(lk)) continue;
        o += fmt("void cd_read_at_%08X(CpuContext *c) { c->pc = 0x%08Xu; bios_native_cd_routine(c, &cd_read); }\n", lk,
                 form.label_key(l));
        route(lk, fmt("cd_read_at_%08X", lk));
    }
    routed = fn;
    return o + "\n";
}

}  // namespace

RecompSource recomp_emit_bios_source(const std::vector<RecompRegion> &regions, const RecompBiosInfo &info,
                                     const RecompOptions &opt) {
    RecompSource src;
    std::string &h = src.head;
    h += "// Generated by " + std::string(RECOMP_VERSION) + "; do not edit.\n";
    h += "#include \"guest/gen_support.h\"\n\n";
    h += "namespace qvgen_" + opt.stem + " {\n\n";
    for (const auto &rg : regions)
        for (const auto &f : rg.an.functions)
            if (f.translatable) h += fmt("void func_%08X(CpuContext *c);\n", rg.form.key(f.entry));
    std::vector<BiosRow> rows;
    struct KRange {
        uint32_t pc, start, end;
    };
    std::vector<KRange> kranges;
    std::string stub_decls;
    for (const auto &rg : regions) {
        for (const auto &f : rg.an.functions) {
            if (!f.translatable) {
                src.fns.push_back(fmt("// 0x%08X left to the interpreter: %s\n", f.entry, f.why_not.c_str()));
                continue;
            }
            FnEmitter e(rg.img, rg.an, f, rg.form);
            e.emit();
            std::string part = std::move(e.out);
            uint32_t ek = rg.form.key(f.entry);
            rows.push_back({ek, fmt("func_%08X", ek)});
            if (rg.form.kind == RecompForm::BiosKernel) kranges.push_back({f.entry, f.entry, f.end});
            for (uint32_t l : f.labels) {
                if (!f.reached.count(l) || f.guarded.count(l)) continue;
                uint32_t lk = rg.form.key(l);
                // Resume stub: the label key into pc, then the container
                // (declared for the tables, which may be a unit of their own).
                stub_decls += fmt("void resume_%08X(CpuContext *c);\n", lk);
                part += fmt("void resume_%08X(CpuContext *c) { c->pc = 0x%08Xu; func_%08X(c); }\n", lk, rg.form.label_key(l), ek);
                rows.push_back({lk, fmt("resume_%08X", lk)});
                if (rg.form.kind == RecompForm::BiosKernel) kranges.push_back({l, f.entry, f.end});
            }
            src.fns.push_back(part + "\n");
        }
    }
    h += "\n";
    for (const auto &rg : regions) count_translated(rg.an, src);
    src.close = "}  // namespace qvgen_" + opt.stem + "\n";
    std::string o = stub_decls + "\n";
    const RecompFunction *cd_read_fn = nullptr;
    o += emit_cd_read_rows(regions, info, rows, cd_read_fn);
    if (cd_read_fn) {
        // Its wait loops are resumed at too: kernel ranges for them, so the
        // kernel-copy check covers those rows as it covers the labels.
        for (uint32_t l : info.cd_read_resume) {
            bool known = false;
            for (const auto &r : kranges) known |= r.pc == l;
            if (!known) kranges.push_back({l, cd_read_fn->entry, cd_read_fn->end});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const BiosRow &a, const BiosRow &b) { return a.key < b.key; });
    std::sort(kranges.begin(), kranges.end(), [](const KRange &a, const KRange &b) { return a.pc < b.pc; });
    o += fmt("const BiosStaticRow table[%zu] = {\n", rows.size());
    for (auto &r : rows) o += fmt("    {0x%08Xu, %s},\n", r.key, r.fn.c_str());
    o += "};\n\n";
    o += fmt("const BiosKernelRange fn_ranges[%zu] = {\n", kranges.empty() ? (size_t)1 : kranges.size());
    for (auto &r : kranges) o += fmt("    {0x%08Xu, 0x%08Xu, 0x%08Xu},\n", r.pc, r.start, r.end);
    if (kranges.empty()) o += "    {0, 0, 0},\n";
    o += "};\n\n";

    uint32_t wordsum = 0;
    for (size_t i = 0; i + 3 < info.rom.size(); i += 4)
        wordsum += info.rom[i] | info.rom[i + 1] << 8 | info.rom[i + 2] << 16 | (uint32_t)info.rom[i + 3] << 24;
    uint8_t digest[32];
    host_sha256(info.rom.data(), info.rom.size(), digest);
    o += "const BiosModuleDescriptor descriptor = {\n";
    o += fmt("    0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu,\n", info.kernel_ram_lo, info.kernel_ram_hi,
             info.kernel_rom_off, info.shell_entry_phys, info.deliver_event_ret, (uint32_t)info.rom.size());
    o += fmt("    0x%08Xu, 0x%08Xu, \"%s\", \"%s\", %d, 0,\n", host_crc32(info.rom.data(), info.rom.size()), wordsum,
             hex_bytes(digest, 32).c_str(), info.image_id.c_str(), opt.bios_module ? 0 : 1);
    o += "};\n\n";
    std::vector<std::pair<uint32_t, uint32_t>> patches;
    for (const auto &rg : regions)
        if (rg.form.kind == RecompForm::BiosKernel) patches = rg.form.patch_ranges;
    o += fmt("const BiosPatchRange patch_ranges[%zu] = {\n", patches.empty() ? (size_t)1 : patches.size());
    for (auto &p : patches) o += fmt("    {0x%08Xu, 0x%08Xu},\n", p.first, p.second);
    if (patches.empty()) o += "    {0, 0},\n";
    o += "};\n\n";
    o += "const BiosBackend backend = {\n";
    o += fmt("    &descriptor, bios_static_dispatch, bios_static_dispatch_until, fn_ranges, %zuu, 0, %s, %zuu, 0, 0,\n",
             kranges.size(), patches.empty() ? "nullptr" : "patch_ranges", patches.size());
    o += "};\n\n";

    uint32_t kspan = info.kernel_ram_hi - info.kernel_ram_lo;
    uint32_t shell_phys = info.shell_ram_start & 0x1FFFFFFF;
    uint32_t shell_span = info.shell_image_end - info.shell_ram_start - 1;
    uint32_t shell_rom = 0x1FC00000u + info.shell_rom_off;
    o += "}  // namespace qvgen_" + opt.stem + "\n\n";
    o += "extern const GuestBiosLayout guest_" + opt.stem + "_bios;\n";
    o += "const GuestBiosLayout guest_" + opt.stem + "_bios = {\n";
    o += fmt("    0x%08Xu,  // codegen identity\n", recomp_codegen_identity(opt));
    o += fmt("    qvgen_%s::table, %zuu,\n", opt.stem.c_str(), rows.size());
    o += fmt("    &qvgen_%s::backend,\n", opt.stem.c_str());
    o += fmt("    {%zuu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0, 0},\n",
             rows.size(), 0x1FC00000u + info.kernel_rom_off, 0x1FC00000u + info.kernel_rom_off + kspan - 1, info.kernel_ram_lo,
             kspan, shell_phys, shell_span, shell_rom - shell_phys, shell_rom, shell_rom + shell_span,
             info.shell_ram_start - shell_rom);
    o += fmt("    0x%Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu,  // image size, reset, exception vector, shell, kernel copy\n",
             (uint32_t)info.rom.size(), info.reset_vector, info.exception_vector, info.shell_ram_start, info.kernel_ram_lo);
    o += "};\n";
    if (opt.bios_module) {
        // The exports a backend module answers with; everything else stays
        // inside the library (it is built with hidden visibility).
        o += "\n#define QV_MODULE_EXPORT extern \"C\" __attribute__((visibility(\"default\")))\n";
        o += fmt("QV_MODULE_EXPORT int psx_bios_module_abi() { return %d; }\n", 2);
        o += fmt("QV_MODULE_EXPORT uint32_t psx_bios_module_codegen_hash() { return 0x%08Xu; }\n",
                 recomp_codegen_identity(opt));
        o += "QV_MODULE_EXPORT int psx_bios_module_init(void *services, const BiosHostCalls *calls) {\n";
        o += "    return services && calls && calls->size == sizeof(BiosHostCalls) ? 1 : 0;\n}\n";
        o += "QV_MODULE_EXPORT const BiosBackend *psx_bios_module_backend() { return &qvgen_" + opt.stem +
             "::backend; }\n";
        o += "QV_MODULE_EXPORT const GuestBiosLayout *qv_bios_module_layout() { return &guest_" + opt.stem +
             "_bios; }\n";
    }
    src.tail = std::move(o);
    return src;
}

std::string recomp_emit_bios(const std::vector<RecompRegion> &regions, const RecompBiosInfo &info, const RecompOptions &opt) {
    return recomp_emit_bios_source(regions, info, opt).text();
}

std::string RecompSource::text() const {
    std::string t = head;
    for (const auto &p : fns) t += p;
    return t + tail;
}

std::vector<std::string> RecompSource::units(size_t unit_bytes, size_t max_units, size_t *needed) const {
    size_t total = 0;
    for (const auto &p : fns) total += p.size();
    size_t n = unit_bytes ? (total + unit_bytes - 1) / unit_bytes : 1;
    if (n < 1) n = 1;
    if (needed) *needed = n;
    if (!splittable) n = 1;
    if (max_units && n > max_units) n = max_units;
    if (n > fns.size()) n = fns.size() ? fns.size() : 1;
    // Consecutive functions, cut where the running size passes each
    // multiple of an even share.
    std::vector<std::string> out(n, head);
    size_t acc = 0, k = 0;
    for (const auto &p : fns) {
        while (k + 1 < n && acc >= total * (k + 1) / n) k++;
        out[k] += p;
        acc += p.size();
    }
    for (auto &u : out) u += close;
    return out;
}
