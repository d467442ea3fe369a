// The generator's emitter of one host function, shared by the files that
// emit its parts: the frame (locals, resume switch, blocks and their
// charges, the shared slow paths), the instruction families (integer
// arithmetic, loads and stores, COP0 and the GTE, branches and jumps) and
// what widescreen sites and the precision shadow hear around them. Private
// to the generator's emission files.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/recomp/recomp.h"

namespace recomp_emitter {

// printf into a string (one emitted line or fragment; at most 511 bytes).
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

// Lower-case hex of n bytes (digests in the layout records).
std::string hex_bytes(const uint8_t *d, size_t n);

// Adds the translated functions of an analysis and the distinct guest
// instructions they cover to the source's counts.
void count_translated(const RecompAnalysis &an, RecompSource &src);

// Overlay functions, their resume stubs and the overlay tables into src.
void emit_overlays(const std::vector<RecompRegion> &overlays, RecompSource &src);

// Head of a native overlay library whose site decisions go through the host
// services table.
std::string host_table_prelude();

struct FnEmitter {
    const RecompImage &img;
    const RecompAnalysis &an;
    const RecompFunction &f;
    const RecompForm &form;
    std::string out;
    FnEmitter(const RecompImage &i, const RecompAnalysis &a, const RecompFunction &fn, const RecompForm &fm)
        : img(i), an(a), f(fn), form(fm) {}
    uint32_t hash = 0;  // overlays: content hash of the function's bytes

    // Emits the whole function into out (recomp_emit_frame.cpp).
    void emit();

    // ---- registers and lines ----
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
    void line(const std::string &s) { out += "    " + s + "\n"; }
    // A statement that calls into the runtime, with the context current around it.
    void call(const std::string &s) { line("QV_CALL(" + s + ");"); }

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

    // ---- the function frame (recomp_emit_frame.cpp) ----
    // Sites of the shared slow paths (guest/gen_support.h): each has a
    // number, and the switch after its kind's block goes on at its label,
    // qv_b<number>, which its macro puts right after it. Each kind goes back
    // through its own switch, so a value that one kind's sites need
    // afterwards (a loaded word, a pending branch condition) is not kept
    // alive across the other kinds' sites.
    unsigned sites = 0;
    std::map<std::string, std::vector<std::pair<unsigned, std::string>>> backs;  // kind -> (number, label)
    unsigned site_here(const std::string &kind) {
        // A loop function's copy of a block names the sites of the block's
        // own copy (the same order): its slow paths continue there.
        if (loop_mode >= 0) return replay++;
        backs[kind].push_back({sites, fmt("qv_b%u", sites)});
        site_kinds[sites] = kind;
        return sites++;
    }
    std::map<unsigned, std::string> site_kinds;  // site number -> kind

    // ---- loops as functions of their own (recomp_emit_loops.cpp) ----
    // In a function that holds the whole program every guest register and
    // state value lives across calls somewhere, so the host compiler keeps
    // them in stack slots. A loop whose blocks make no call on their fast
    // paths is also emitted as a small host function of its own
    // (qv_loop_<entry>_<n>) whose locals stay in host registers: the
    // function's code enters it at every local jump into one of its blocks
    // while tracking is off, with the loop's registers and state in a
    // QvLoopState, and it comes back with everything written back and a code:
    // a slow path's site (continued in the function's own copy of the block
    // through the shared slow path) or an exit leaving the loop or needing
    // the poll's full pass (made by the function's own exit statement).
    int loop_mode = -1;                       // the loop being emitted, -1 for the function itself
    unsigned replay = 0;                      // the next site a loop copy names
    std::vector<std::set<uint32_t>> loops;    // block starts of each loop
    std::map<uint32_t, int> loop_of;          // block start -> its loop
    std::vector<std::string> leaves;          // exit statements of the loop being emitted, by code
    uint32_t cur_block = 0;                   // start of the block being emitted
    std::string lab(uint32_t pc) const { return fmt(loop_mode >= 0 ? "LF_%08X" : "L_%08X", pc); }
    // A jump to the block at t of the same function after the exit poll.
    std::string exit_local(uint32_t t);
    // The resume switch, the blocks and their exits (in loop_mode's form).
    void emit_body(bool container, const std::set<uint32_t> &slot_labels);
    // Finds the loops of the body just emitted (general form); true if any.
    bool find_loops();
    // The loop functions (text before the function) and the function's
    // stubs that call them (appended after its shared blocks).
    std::string loop_functions, loop_stubs;
    void emit_loops(bool container, const std::set<uint32_t> &slot_labels);
    // The shared slow paths the function's sites use, each followed by the
    // switch back to its sites. Code never falls into them.
    void shared_blocks();
    // Block charge of the instructions from `from` to `to_incl`.
    uint32_t charge_of(uint32_t from, uint32_t to_incl) const;

    // ---- one instruction (recomp_emit_sites.cpp) ----
    // The body of one non-transfer instruction with what the precision
    // shadow is told about it; a configured widescreen site asks the
    // runtime's decision in place of the plain result.
    void body(uint32_t p);
    // The plain body: the instruction families below; words the generator
    // does not decode raise the reserved-instruction exception.
    void body_plain(uint32_t p);

    // Game code tells the precision shadow's CPU tracking what the
    // interpreter tells it, so that a screen position moved through
    // registers and memory (MFC2 then SW, a copy with LW and SW, an offset
    // added) keeps its shadow; the BIOS forms do not. Loads, stores and the
    // GTE's memory moves report from inside their own statements.
    // (Loop functions run only while tracking is off: they report nothing.)
    bool tracks() const { return !form.bios() && loop_mode < 0; }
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
    bool alu_report(uint32_t w, AluReport *r);
    // A call of the runtime's site decision `fn` (args: pc, word, the values
    // read, the plain result); a native overlay library asks the same
    // decision through its host services table. Loads and stores pass no
    // operands: their library record holds zeros there.
    std::string site_call(const char *kind, const char *fn, const std::string &args, bool with_ctx = false,
                          bool operands = true) const;
    // A configured widescreen site's body; false when p is none (or its
    // instruction has no site form).
    bool site_body(uint32_t p);
    // A configured widescreen site's branch condition.
    void site_branch(uint32_t p);

    // ---- instruction families ----
    // Each emits the body of a word of its family; false for words of it
    // the generator does not decode.
    bool body_alu(uint32_t p);     // recomp_emit_alu.cpp: SPECIAL and immediate arithmetic
    bool body_memory(uint32_t p);  // recomp_emit_memory.cpp: integer loads and stores
    bool body_cop(uint32_t p);     // recomp_emit_cop.cpp: COP0, COP2 and the GTE's memory moves
    // Sets register r (none for r0) to the expression e.
    void set_reg(uint32_t r, const std::string &e) {
        if (r) line(W(r) + " = " + e + ";");
    }
    // The effective address of the load or store word w.
    std::string ea(uint32_t w);

    // ---- loads held back (recomp_emit_memory.cpp) ----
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
    bool can_defer(uint32_t p) const;

    // ---- GTE register writes (recomp_emit_cop.cpp) ----
    // A GTE register write: inline, or the GTE's write entry (a call).
    void gte_store(uint32_t kind, uint32_t r, const std::string &v);

    // ---- transfers (recomp_emit_branch.cpp) ----
    // Flush, poll, then continue inside or leave through the dispatcher.
    void exit_to(uint32_t t, bool may_stay);
    // Everything before the delay slot: the condition, the target, the link.
    void transfer_head(uint32_t p);
    // Link rewrite after the slot, then the exit.
    void transfer_tail(uint32_t p, bool slot_was_next_entry);
};

}  // namespace recomp_emitter
