// The frame of a generated function: the register locals with the
// function's spill and reload, the resume switch, the blocks with their
// charges and precise-slice checks, kernel patch-range guards, the
// instruction loop that places delay slots, the falling-off exits, and the
// shared slow-path blocks with their switches back.
#include "tools/recomp/recomp_decode.h"
#include "tools/recomp/recomp_emitter.h"

namespace recomp_emitter {

void FnEmitter::shared_blocks() {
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
        {"QV_MULDIV_ISSUE_", "mstart", "QV_SHARED_MULDIV_START();"},
        {"QV_MULDIV_WAIT(", "mwait", "QV_SHARED_MULDIV_WAIT();"},
        {"QV_GTE_WAIT_AT(", "gwait", "QV_SHARED_GTE_WAIT();"},
        {"QV_GTE_WAIT_RECORD_AT(", "gwaitr", "QV_SHARED_GTE_WAIT_RECORD();"},
        {"QV_GTE_COMMAND_AT(", "gcmd", "QV_SHARED_GTE_COMMAND();"},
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

uint32_t FnEmitter::charge_of(uint32_t from, uint32_t to_incl) const {
    uint32_t n = 0, l = 0;
    for (uint32_t pc = from; pc <= to_incl; pc += 4) {
        n++;
        if (recomp_is_load(img.word(pc))) l++;
    }
    return form.k * n + 2 * l;
}

void FnEmitter::emit_body(bool container, const std::set<uint32_t> &slot_labels) {
    pend_load = false;
    next_slot = 0;
    if (form.kind == RecompForm::Overlay) {
        // Overlays accept only their own entry and label keys.
        line("if (uint32_t v = c->pc) {");
        line("    c->pc = 0;");
        line("    switch (v) {");
        line(fmt("    case 0x%08Xu: break;", f.entry));
        for (uint32_t l : f.labels)
            if (f.reached.count(l)) line(fmt("    case 0x%08Xu: goto %s;", l, lab(l).c_str()));
        line(fmt("    default: c->pc = v; ovl_report_bad_resume(c, 0x%08Xu, v); return;", f.entry));
        line("    }");
        line("}");
    } else if (container) {
        line("if (uint32_t v = c->pc) {");
        line("    c->pc = 0;");
        line("    switch (v) {");
        for (uint32_t l : f.labels)
            if (f.reached.count(l)) line(fmt("    case 0x%08Xu: goto %s;", form.label_key(l), lab(l).c_str()));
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
            out += lab(p) + ":\n";
            cur_block = p;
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
                // The check's word: 1 makes it, 3 makes it with force (a
                // block selected for a forced slice), 0 stands aside.
                const bool forced = form.kind == RecompForm::Main && img.forced_slice(p);
                const char *check = slot_labels.count(p) ? (forced ? "(!qv_pend) * 3u" : "!qv_pend") : (forced ? "3" : "1");
                line(fmt("QV_CHARGE_SLICE(%u, 0x%08Xu, %u, %s, %u);", charge_of(p, q), p, (q - p) / 4 + 1, check,
                         site_here("slice")));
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
        // A loop function's slow paths between the transfer's head and its
        // exit also hand back the pending condition and target.
        auto pending = [&](bool on) {
            if (loop_mode >= 0) out += on ? "#undef QV_SLOW\n#define QV_SLOW QV_SLOW_LEAVE_PEND\n"
                                          : "#undef QV_SLOW\n#define QV_SLOW QV_SLOW_LEAVE\n";
        };
        if (s == f.end) {
            pending(true);
            line(fmt("QV_CHARGE(%u, %u);", charge_of(s, s), site_here("charge")));
            body(s);
            pending(false);
            transfer_tail(p, true);
        } else if (slot_labels.count(s)) {
            line(fmt("qv_pend = 1; goto %s;", lab(s).c_str()));
        } else {
            pending(true);
            body(s);
            pending(false);
            transfer_tail(p, false);
            ++it;  // the slot is emitted
            prev = s;
            if (it == f.reached.end()) break;
        }
        in_block = false;
    }
}

void FnEmitter::emit() {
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
    loops.clear();
    loop_of.clear();
    loop_functions.clear();
    loop_stubs.clear();
    loop_mode = -1;
    const std::string before = out;
    emit_body(container, slot_labels);
    if (find_loops()) {
        // Again, with the jumps into the loops (the sites come out the same).
        out = before;
        sites = 0;
        backs.clear();
        site_kinds.clear();
        emit_body(container, slot_labels);
        emit_loops(container, slot_labels);
        head += "    QvLoopState qv_ls = {};\n";
    }
    shared_blocks();
    out += loop_stubs;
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
    out = loop_functions + spill + reload + head + out + "#undef QV_SPILL\n#undef QV_RELOAD\n\n";
}

}  // namespace recomp_emitter
