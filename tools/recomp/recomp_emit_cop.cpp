// Coprocessor instructions of a generated function: COP0 moves and RFE, the
// GTE's register moves and commands, and its memory moves (LWC2, SWC2).
#include "tools/recomp/recomp_decode.h"
#include "tools/recomp/recomp_emitter.h"

namespace recomp_emitter {

namespace {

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

}  // namespace

void FnEmitter::gte_store(uint32_t kind, uint32_t r, const std::string &v) {
    std::string s = gte_write(kind, r, v);
    if (gte_write_calls(kind, r)) call(s.substr(0, s.size() - 1));
    else line(s);
}

bool FnEmitter::body_cop(uint32_t p) {
    const uint32_t w = img.word(p);
    const uint32_t op = mips_op(w), rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
    switch (op) {
    case 0x10:  // COP0
        if (rs == 0) {
            set_reg(rt, fmt("c->cop0[%u]", rd));
            line(fmt("c->last_access_cycles = 0; c->pending_load_reg = %u;", rt));
            return true;
        }
        if (rs == 4) {
            if (rd == 13) line(fmt("c->cop0[13] = (c->cop0[13] & ~0x300u) | (%s & 0x300u);", R(rt).c_str()));
            else line(fmt("c->cop0[%u] = %s;", rd, R(rt).c_str()));
            line("QV_COP0_WRITTEN();");
            return true;
        }
        if (w == 0x42000010) {
            line("c->cop0[12] = (c->cop0[12] & ~0x0Fu) | ((c->cop0[12] >> 2) & 0x0Fu);");
            call("hle_request_yield()");
            return true;
        }
        return false;
    case 0x12:  // COP2
        if (rs >= 16) {
            line(fmt("QV_GTE_COMMAND_AT(0x%07Xu, %u);", w & 0x1FFFFFF, site_here("gcmd")));
            return true;
        }
        if (rs == 0 || rs == 2) {
            line(fmt("QV_GTE_WAIT_RECORD_AT(%u, %u);", rt, site_here("gwaitr")));
            if (rt) line(fmt("%s = %s;", W(rt).c_str(), gte_read(rs, rd).c_str()));
            return true;
        }
        if (rs == 4 || rs == 6) {
            line(fmt("QV_GTE_WAIT_AT(%u);", site_here("gwait")));
            gte_store(rs, rd, R(rt));
            return true;
        }
        return false;
    case 0x32:
        {
            const unsigned wait = site_here("gwait");
            line(fmt("QV_GTE_WAIT_AT(%u); qv_a = %s; QV_LOAD32(%u);", wait, ea(w).c_str(), site_here("read32")));
        }
        gte_store(4, rt, "qv_v");
        track(fmt("pgxp_cpu_cop2(c, 0x%08Xu, qv_v, qv_a)", w));
        return true;
    case 0x3A:
        // The store is a plain one, inline like SW's. The store hook (screen
        // registers only) tells the precision shadow, which is all it
        // touches, so it needs no current context.
        {
            const unsigned wait = site_here("gwait");
            line(fmt("QV_GTE_WAIT_AT(%u); qv_a = %s; qv_v = %s; last_store_pc = 0x%08Xu; QV_STORE32(%u);", wait,
                     ea(w).c_str(), gte_read(0, rt).c_str(), p, site_here("write32")));
        }
        if (gte_screen_reg(rt)) line(fmt("core_services.gte_sxy_store_hook(qv_a, %u);", rt));
        track(fmt("pgxp_cpu_cop2(c, 0x%08Xu, qv_v, qv_a)", w));
        return true;
    default: return false;
    }
}

}  // namespace recomp_emitter
