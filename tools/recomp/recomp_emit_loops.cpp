// Loops of a generated function emitted again as host functions of their
// own: which blocks form a loop that can run without calling into the
// runtime, the loop function (the same block text with its slow paths and
// its exits leaving the loop turned into a return with a code), and the
// stub in the function that fills the loop's state, calls it and goes on
// with the code it returns.
#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>

#include "tools/recomp/recomp_emitter.h"

namespace recomp_emitter {

namespace {

// Codes a loop function returns for its exits: above every site number.
constexpr unsigned kLeaveBase = 0x100000;

// The text of each block of an emitted body, by its start (labels `prefix`
// followed by eight hex digits on a line of their own).
std::map<uint32_t, std::string> split_blocks(const std::string &text, const char *prefix) {
    std::map<uint32_t, std::string> blocks;
    const std::string p = std::string("\n") + prefix;
    size_t at = text.find(p);
    while (at != std::string::npos) {
        const size_t name = at + p.size();
        const uint32_t pc = (uint32_t)std::stoul(text.substr(name, 8), nullptr, 16);
        const size_t body = text.find('\n', name) + 1;
        const size_t next = text.find(p, body);
        blocks[pc] = text.substr(body, (next == std::string::npos ? text.size() : next + 1) - body);
        at = next;
    }
    return blocks;
}

// Whether a block's text runs without calling into the runtime on its fast
// paths and leaves only through local exits, the last of them unconditional.
bool block_runs_alone(const std::string &text) {
    // The precision reports are left out of loop functions (they run only
    // while tracking is off).
    std::string t;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.find("QV_TRACK(") == std::string::npos) t += line + "\n";
        at = end + 1;
    }
    static const char *const calls[] = {"QV_CALL", "QV_SPILL", "QV_RELOAD", "QV_COP0",
                                        "qv_reserved", "QV_EXIT(", "QV_EXIT_UNWIND", "qv_pend", "return",
                                        "QV_ADDRESS_ERROR", "qv_ld", "cpu_", "core_services.cpu", "hle_"};
    for (const char *k : calls)
        if (t.find(k) != std::string::npos) return false;
    size_t end = t.find_last_not_of(" \n");
    if (end == std::string::npos) return false;
    const size_t line = t.rfind('\n', end);
    const std::string last = t.substr(line == std::string::npos ? 0 : line + 1, end + 1);
    return last.rfind("    QV_EXIT_LOCAL", 0) == 0;
}

}  // namespace

std::string FnEmitter::exit_local(uint32_t t) {
    if (loop_mode >= 0 && !loops[(size_t)loop_mode].count(cur_block)) return "QV_LOOP_LEAVE(0u);";  // not kept
    if (loop_mode >= 0) {
        // Inside a loop function: the quiet poll and on to the block when it
        // is the loop's, else back to the function, whose own exit polls.
        const std::string back = fmt("QV_EXIT_LOCAL(0x%08Xu, L_%08X);", t, t);
        leaves.push_back(back);
        const unsigned code = kLeaveBase + (unsigned)leaves.size() - 1;
        if (loops[(size_t)loop_mode].count(t)) return fmt("QV_LOOP_NEXT(%s, %uu);", lab(t).c_str(), code);
        return fmt("QV_LOOP_LEAVE(%uu);", code);
    }
    auto it = loop_of.find(t);
    if (it != loop_of.end())
        return fmt("QV_EXIT_LOCAL_LOOP(0x%08Xu, L_%08X, qv_loop%d_%08X);", t, t, it->second, t);
    return fmt("QV_EXIT_LOCAL(0x%08Xu, L_%08X);", t, t);
}

bool FnEmitter::find_loops() {
    // Game code of the main executable only: its functions hold the long
    // loops, and the forms with other resume rules stay as they are.
    if (form.kind != RecompForm::Main) return false;
    const std::map<uint32_t, std::string> blocks = split_blocks("\n" + out, "L_");
    static const std::regex local_exit("QV_EXIT_LOCAL\\(0x[0-9A-F]+u, L_([0-9A-F]{8})\\)");
    std::map<uint32_t, std::vector<uint32_t>> next;
    for (const auto &[pc, text] : blocks) {
        if (!block_runs_alone(text)) continue;
        auto &n = next[pc];
        for (std::sregex_iterator m(text.begin(), text.end(), local_exit), e; m != e; ++m)
            n.push_back((uint32_t)std::stoul((*m)[1], nullptr, 16));
    }
    // Strongly connected parts of the graph of such blocks (Tarjan).
    std::map<uint32_t, unsigned> index, low;
    std::vector<uint32_t> stack;
    std::set<uint32_t> on_stack;
    unsigned counter = 0;
    std::function<void(uint32_t)> visit = [&](uint32_t v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        on_stack.insert(v);
        for (uint32_t w : next[v]) {
            if (!next.count(w)) continue;
            if (!index.count(w)) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (on_stack.count(w)) {
                low[v] = std::min(low[v], index[w]);
            }
        }
        if (low[v] != index[v]) return;
        std::set<uint32_t> part;
        for (;;) {
            const uint32_t w = stack.back();
            stack.pop_back();
            on_stack.erase(w);
            part.insert(w);
            if (w == v) break;
        }
        const bool cycle = part.size() > 1 || std::count(next[v].begin(), next[v].end(), v) > 0;
        if (cycle) loops.push_back(part);
    };
    for (const auto &kv : next)
        if (!index.count(kv.first)) visit(kv.first);
    for (size_t i = 0; i < loops.size(); i++)
        for (uint32_t pc : loops[i]) loop_of[pc] = (int)i;
    return !loops.empty();
}

void FnEmitter::emit_loops(bool container, const std::set<uint32_t> &slot_labels) {
    const std::string general = out;
    const std::set<uint32_t> used0 = regs_used, written0 = regs_written;
    static const std::regex reg("\\br([0-9]+)\\b"), assigned("\\br([0-9]+) = ");
    for (size_t n = 0; n < loops.size(); n++) {
        // The loop's blocks as the loop function has them.
        loop_mode = (int)n;
        replay = 0;
        leaves.clear();
        out.clear();
        emit_body(container, slot_labels);
        const std::map<uint32_t, std::string> blocks = split_blocks("\n" + out, "LF_");
        loop_mode = -1;
        std::string body;
        for (uint32_t pc : loops[n]) body += fmt("LF_%08X:\n", pc) + blocks.at(pc);
        std::set<uint32_t> used, written;
        for (std::sregex_iterator m(body.begin(), body.end(), reg), e; m != e; ++m) used.insert((uint32_t)std::stoul((*m)[1]));
        for (std::sregex_iterator m(body.begin(), body.end(), assigned), e; m != e; ++m)
            written.insert((uint32_t)std::stoul((*m)[1]));

        const std::string fn = fmt("qv_loop_%08X_%zu", form.key(f.entry), n);
        std::string t = fmt("static unsigned %s(CpuContext *c, QvLoopState *qv_s, unsigned qv_entry) {\n", fn.c_str());
        t += "    (void)c;\n";
        for (uint32_t r : used) t += fmt("    uint32_t r%u = qv_s->r[%u]; (void)r%u;\n", r, r, r);
        t += "    QV_LOOP_STATE_IN();\n";
        t += "    switch (qv_entry) {\n";
        size_t k = 0;
        for (uint32_t pc : loops[n])
            t += fmt("    %s: goto LF_%08X;\n", ++k == loops[n].size() ? "default" : fmt("case %zuu", k - 1).c_str(), pc);
        t += "    }\n";
        // The loop function's own forms of the slow path, the clock, the
        // charges and the store count; the function's forms come back after it.
        static const char *const own[][2] = {{"QV_SLOW", "QV_SLOW_LEAVE"},
                                             {"qv_now", "QV_LOOP_NOW()"},
                                             {"QV_NOW_SET(v)", "QV_LOOP_NOW_SET(v)"},
                                             {"QV_COUNT_STORE()", "QV_LOOP_COUNT_STORE()"},
                                             {"QV_CHARGE(n, s)", "QV_LOOP_CHARGE(n, s)"},
                                             {"QV_CHARGE_SLICE(n, p, l, k, s)", "QV_LOOP_CHARGE_SLICE(n, p, l, k, s)"}};
        for (const auto &o : own) {
            const std::string name(o[0], std::strcspn(o[0], "("));
            t += "#pragma push_macro(\"" + name + "\")\n#undef " + name + "\n#define " + o[0] + " " + o[1] + "\n";
        }
        t += body;
        for (const auto &o : own) t += "#pragma pop_macro(\"" + std::string(o[0], std::strcspn(o[0], "(")) + "\")\n";
        t += "qv_leave:\n";
        for (uint32_t r : written) t += fmt("    qv_s->r[%u] = r%u;\n", r, r);
        t += "    QV_LOOP_STATE_OUT();\n    return qv_ret;\n}\n\n";
        loop_functions += t;

        // The stub: one entry label per block, the call, the code's statement.
        std::string s;
        k = 0;
        for (uint32_t pc : loops[n]) s += fmt("qv_loop%zu_%08X:\n    qv_site = %zuu;\n    goto qv_loop%zu;\n", n, pc, k++, n);
        s += fmt("qv_loop%zu:\n", n);
        for (uint32_t r : used) s += fmt("    qv_ls.r[%u] = r%u;\n", r, r);
        s += "    QV_LOOP_STATE_STORE();\n";
        s += fmt("    qv_site = %s(c, &qv_ls, qv_site);\n", fn.c_str());
        for (uint32_t r : written) s += fmt("    r%u = qv_ls.r[%u];\n", r, r);
        s += "    QV_LOOP_STATE_LOAD();\n";
        s += "    switch (qv_site) {\n";
        std::set<unsigned> slow;
        static const std::regex site_use("QV_(?:LOAD8|LOAD16|LOAD32|STORE8|STORE16|STORE32|CHARGE|CHARGE_SLICE|MULDIV_WAIT|MULDIV_ISSUE_[A-Z]+|GTE_WAIT_AT|GTE_WAIT_RECORD_AT|GTE_COMMAND_AT)\\([^;]*?(\\d+)\\);");
        for (std::sregex_iterator m(body.begin(), body.end(), site_use), e; m != e; ++m)
            slow.insert((unsigned)std::stoul((*m)[1]));
        for (unsigned site : slow)
            s += fmt("    case %uu: QV_LOOP_SLOW_OPERANDS(%s); QV_SLOW(%u, %s);\n", site, site_kinds.at(site).c_str(), site,
                     site_kinds.at(site).c_str());
        for (size_t i = 0; i < leaves.size(); i++)
            s += fmt("    %s: %s\n", i + 1 == leaves.size() ? "default" : fmt("case %zuu", kLeaveBase + i).c_str(),
                     leaves[i].c_str());
        s += "    }\n";
        loop_stubs += s;
    }
    out = general;
    regs_used = used0;
    regs_written = written0;
}

}  // namespace recomp_emitter
