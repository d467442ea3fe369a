// Branches and jumps of a generated function: the condition and link before
// the delay slot, then the exit after it (a block of the same function, the
// dispatcher, a direct call inside a native overlay library, a jump table's
// known targets, the falling-off exit of the main executable).
#include "tools/recomp/recomp_decode.h"
#include "tools/recomp/recomp_emitter.h"

namespace recomp_emitter {

void FnEmitter::exit_to(uint32_t t, bool may_stay) {
    if (may_stay && local(t)) line(exit_local(t));
    else line(fmt("QV_EXIT(0x%08Xu);", t));
}

void FnEmitter::transfer_head(uint32_t p) {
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
    // A register compared with itself is a constant condition (the
    // compiler would warn of the self-comparison).
    case 4:
        line(rs == rt ? std::string("qv_cond = 1;") : fmt("qv_cond = %s == %s;", R(rs).c_str(), R(rt).c_str()));
        site_branch(p);
        break;
    case 5:
        line(rs == rt ? std::string("qv_cond = 0;") : fmt("qv_cond = %s != %s;", R(rs).c_str(), R(rt).c_str()));
        site_branch(p);
        break;
    case 6: line(fmt("qv_cond = (int32_t)%s <= 0;", R(rs).c_str())); site_branch(p); break;
    case 7: line(fmt("qv_cond = (int32_t)%s > 0;", R(rs).c_str())); site_branch(p); break;
    default: break;
    }
}

// `slot_was_next_entry`: the delay slot was placed as a block of its own
// (the function's last instruction), so the not-taken side leaves plainly.
void FnEmitter::transfer_tail(uint32_t p, bool slot_was_next_entry) {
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
                line(fmt("if (qv_t == 0x%08Xu) ", v) + exit_local(v));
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

}  // namespace recomp_emitter
