// Generator tests over hand-assembled functions (functions.words): the
// analysis and emitted structure, and the emitted code compiled into this
// test and run on the core against the interpreter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "core/exec/dispatch.h"
#include "core/exec/exec_engine.h"
#include "core/exec/interp.h"
#include "core/exec/precision_track.h"
#include "core/exec/slice.h"
#include "core/tests/core_fixture.h"
#include "guest/guest_module.h"
#include "overlay/overlay_core.h"
#include "tests/support/build_dirs.h"
#include "tools/recomp/recomp.h"
#include "tools/recomp/recomp_input.h"

extern const GuestModuleLayout guest_fixture_layout;

namespace {

// A folder of this test's own under the temporary folder, removed with it.
struct OwnTempDir {
    std::string path;
    OwnTempDir() {
        std::string pattern = ::testing::TempDir() + "/qv_recomp_XXXXXX";
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~OwnTempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Runs the scope in `dir` (fatal reports land in the working folder) and
// goes back to the previous working folder at its end.
struct InFolder {
    std::string saved;
    bool ok = false;
    explicit InFolder(const std::string &dir) {
        char buf[4096];
        if (::getcwd(buf, sizeof buf) && ::chdir(dir.c_str()) == 0) {
            saved = buf;
            ok = true;
        }
    }
    ~InFolder() {
        if (ok && ::chdir(saved.c_str()) != 0) std::perror("chdir back");
    }
};

std::string file_text(const std::string &path) {
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}


constexpr uint32_t F_LOOP = 0x80010000, F_TAIL = 0x8001001C, F_NEXT = 0x80010024, F_DSL = 0x80010030,
                   F_SWITCH = 0x8001005C, F_MULTI = 0x800100CC, F_MULTI_B = 0x800100D0, F_OVF = 0x800100DC,
                   F_MIS = 0x800100E8, F_RES = 0x800100F4, F_CALL = 0x80010100;
// One routine with three entries: f_me runs into f_me_b and f_me_c, and its
// loop branches back from behind f_me_b to a head before it.
constexpr uint32_t F_ME = 0x80010110, F_ME_LOOP = 0x80010114, F_ME_B = 0x80010118, F_ME_CONT = 0x80010128,
                   F_ME_C = 0x8001012C, F_ME_END = 0x80010138;
// Guest registers live in host locals: a runtime call in the middle of a
// function, a loop that stores, and stores around writes of SR.
constexpr uint32_t F_GTE = 0x80010138, F_STORE_LOOP = 0x8001014C, F_ISOLATE = 0x8001016C;
constexpr uint32_t F_SLOT_LOOP = 0x80010184;
constexpr uint32_t F_FORCED = 0x80010198;  // its block is selected for a forced slice
constexpr uint32_t RET = 0x80001230;  // return address handed to every call

std::string words_path(const char *name = "functions.words") {
    return test_source_dir() + "/tools/recomp/tests/" + name;
}

struct GenText {
    RecompImage img;
    RecompAnalysis an;
    std::string text;
};
const GenText &generated() {
    static GenText g = [] {
        GenText r;
        std::string error;
        EXPECT_TRUE(recomp_load_words(words_path(), r.img, error)) << error;
        RecompOptions opt;
        opt.stem = "fixture";
        r.an = recomp_analyse(r.img, opt);
        r.text = recomp_emit(r.img, r.an, opt);
        return r;
    }();
    return g;
}
// The head of a main-executable block: label, then the charge whose shared
// slow path makes the precise-slice check with the block's instruction count
// (its site number follows).
std::string block_head(uint32_t pc, uint32_t n, uint32_t charge) {
    char s[200];
    std::snprintf(s, sizeof s, "L_%08X:\n    QV_CHARGE_SLICE(%u, 0x%08Xu, %u, 1, ", pc, charge, pc, n);
    return s;
}
// The emitted body of one host function.
std::string body_of(uint32_t entry) {
    const std::string &t = generated().text;
    char head[64];
    std::snprintf(head, sizeof head, "void func_%08X(CpuContext *c) {", entry);
    size_t a = t.find(head);
    if (a == std::string::npos) return "";
    return t.substr(a, t.find("\n}\n", a) - a);
}

TEST(RecompAnalysis, EntriesLabelsAndJumpTable) {
    const auto &an = generated().an;
    for (uint32_t e : {F_LOOP, F_TAIL, F_NEXT, F_DSL, F_SWITCH, F_MULTI, F_MULTI_B, F_CALL}) EXPECT_TRUE(an.entries.count(e)) << std::hex << e;
    // Loop head, not-taken continuation, JAL return address, jump-table targets.
    for (uint32_t l : {0x80010004u, 0x80010014u, 0x80010108u, 0x80010080u, 0x8001008Cu, 0x80010098u, 0x800100A4u, 0x800100B0u,
                       0x80010038u})
        EXPECT_TRUE(an.labels.count(l)) << std::hex << l;
    for (const auto &f : an.functions) {
        if (f.entry != F_SWITCH) continue;
        ASSERT_EQ(f.jump_tables.size(), 1u);
        EXPECT_EQ(f.jump_tables.begin()->first, 0x80010078u);
        EXPECT_EQ(f.jump_tables.begin()->second, (std::vector<uint32_t>{0x80010080, 0x8001008C, 0x80010098, 0x800100A4}));
        // The table words between the cases are data: never reached as code.
        EXPECT_FALSE(f.reached.count(0x800100BC));
    }
}

const RecompFunction *function_at(const RecompAnalysis &an, uint32_t entry) {
    for (const auto &f : an.functions)
        if (f.entry == entry) return &f;
    return nullptr;
}

// Whether an entry starts a routine or is a further entry of the routine
// before it depends on how the instruction before it ends.
TEST(RecompAnalysis, RoutineStartsAndFurtherEntries) {
    constexpr uint32_t B = 0x80040000;
    const uint32_t jr_ra = 0x03E00008, nop = 0, inc = 0x24420001;
    const uint32_t jal_far = 0x0C000000u | ((0x80040100u >> 2) & 0x3FFFFFF);
    struct Case {
        const char *what;
        std::vector<uint32_t> before;  // the words from B up to the second entry E
        bool further;                  // E is a further entry of the routine at B
    } cases[] = {
        {"plain instruction", {inc, inc}, true},
        {"slot of a conditional branch", {0x14800001 /* bnez a0, E */, nop}, true},
        {"slot of a conditional branch-and-link", {0x04100001 /* bltzal zero, E */, nop}, true},
        {"slot of J", {0x08000000u | (((B + 8) >> 2) & 0x3FFFFFF), nop}, false},
        {"slot of JR", {jr_ra, nop}, false},
        {"slot of JAL (the return comes through the dispatcher)", {jal_far, nop}, false},
        {"slot of B (beq zero, zero)", {0x10000001, nop}, false},
        {"slot of B (bgez zero)", {0x04010001, nop}, false},
        {"entry in the delay slot of JR", {inc, jr_ra}, false},
        {"padding behind B", {0x10000002 /* b E */, nop, nop}, false},
        {"padding behind a conditional branch", {0x14800002 /* bnez a0, E */, nop, nop}, true},
        {"code a call returns to", {jal_far, nop, inc}, true},
    };
    for (const Case &c : cases) {
        const uint32_t E = B + 4 * (uint32_t)c.before.size();
        RecompImage img;
        img.base = B;
        img.words = c.before;
        for (uint32_t w : {inc, jr_ra, nop}) img.words.push_back(w);
        img.code_end = B + 4 * (uint32_t)img.words.size();
        img.seeds = {B, E};
        RecompAnalysis an = recomp_analyse(img, RecompOptions{});
        const RecompFunction *s = function_at(an, B), *e = function_at(an, E);
        ASSERT_TRUE(s && e) << c.what;
        EXPECT_EQ(an.routines.count(E), c.further ? 0u : 1u) << c.what;
        EXPECT_EQ(e->routine, c.further ? B : E) << c.what;
        EXPECT_EQ(e->end, img.code_end) << c.what;
        EXPECT_EQ(s->end, c.further ? img.code_end : E) << c.what;
        EXPECT_EQ(s->inner_entries.count(E), c.further ? 1u : 0u) << c.what;
        // The per-entry shape of the BIOS modules always ends a function at the next entry.
        RecompAnalysis fn = recomp_analyse(img, RecompOptions{}, RecompShape::Functions);
        EXPECT_EQ(function_at(fn, B)->end, E) << c.what;
        EXPECT_TRUE(function_at(fn, B)->inner_entries.empty()) << c.what;
    }
    // Data between two routines: the entry after it starts a routine.
    RecompImage img;
    img.base = B;
    img.words = {jr_ra, nop, 0x24420001, jr_ra, nop};
    img.code_end = B + 20;
    img.seeds = {B, B + 12};
    EXPECT_EQ(recomp_analyse(img, RecompOptions{}).routines.count(B + 12), 1u) << "the word before is never run";
}

TEST(RecompAnalysis, EntryContainersOfOneRoutine) {
    const auto &an = generated().an;
    ASSERT_EQ(an.routines.count(F_ME), 1u);
    EXPECT_EQ(an.routines.at(F_ME), F_ME_END);
    EXPECT_EQ(an.routines.count(F_ME_B) + an.routines.count(F_ME_C) + an.routines.count(F_MULTI_B), 0u);
    struct Want {
        uint32_t entry;
        std::set<uint32_t> labels, inner;
    } wants[] = {{F_ME, {F_ME_LOOP, F_ME_CONT}, {F_ME_B, F_ME_C}}, {F_ME_B, {F_ME_CONT}, {F_ME_C}}, {F_ME_C, {}, {}}};
    for (const Want &w : wants) {
        const RecompFunction *f = function_at(an, w.entry);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->routine, F_ME);
        EXPECT_EQ(f->end, F_ME_END) << "every container runs to the routine's end";
        EXPECT_EQ(f->labels, w.labels) << std::hex << w.entry;
        EXPECT_EQ(f->inner_entries, w.inner) << std::hex << w.entry;
        EXPECT_TRUE(f->translatable);
    }
}

TEST(RecompEmit, FunctionForms) {
    // Delay slot that is the next function's entry: the transfer's block, then
    // the slot charged on its own (1 cycle in RAM), then one exit.
    std::string tail = body_of(F_TAIL);
    size_t c2 = tail.find("QV_CHARGE_SLICE(2, 0x8001001Cu, 2, 1, "), c1 = tail.find("QV_CHARGE(1, ");
    ASSERT_NE(c2, std::string::npos);
    ASSERT_NE(c1, std::string::npos);
    EXPECT_LT(c2, c1);
    EXPECT_NE(tail.find("r2 = r2 + 0x00000001u;"), std::string::npos);
    // A block function has no resume switch; a container has one.
    EXPECT_EQ(tail.find("switch (v)"), std::string::npos);
    EXPECT_NE(body_of(F_LOOP).find("case 0x80010004u: goto L_80010004;"), std::string::npos);
    // Loop to its own block continues inside the function after a poll.
    EXPECT_NE(body_of(F_LOOP).find("QV_EXIT_LOCAL(0x80010004u, L_80010004);"), std::string::npos);
    // Known jump-table targets continue inside; anything else leaves.
    std::string sw = body_of(F_SWITCH);
    for (const char *t : {"0x80010080u", "0x8001008Cu", "0x80010098u", "0x800100A4u"})
        EXPECT_NE(sw.find(std::string("if (qv_t == ") + t + ")"), std::string::npos) << t;
    EXPECT_NE(sw.find("QV_EXIT(qv_t);"), std::string::npos);
    // Delay slot that is a label: pending transfer into the label's block,
    // whose slice check stands aside while the transfer waits for its slot.
    EXPECT_NE(body_of(F_DSL).find("qv_pend = 1; goto L_80010038;"), std::string::npos);
    EXPECT_NE(body_of(F_DSL).find("QV_CHARGE_SLICE(4, 0x80010038u, 4, !qv_pend, "), std::string::npos) << body_of(F_DSL);
    // Every other block tests slices before its charge, with its instruction count.
    EXPECT_NE(body_of(F_LOOP).find("current_func = 0x80010000u;\n    QV_CHARGE_SLICE(1, 0x80010000u, 1, 1, "),
              std::string::npos)
        << body_of(F_LOOP);
    // A routine entry that code runs into: no call, a block of the container.
    std::string multi = body_of(F_MULTI);
    EXPECT_EQ(multi.find("func_800100D0(c)"), std::string::npos);
    EXPECT_NE(multi.find(block_head(0x800100D0, 3, 3)), std::string::npos) << multi;
    // Stores record their pc first.
    EXPECT_NE(body_of(F_CALL).find("last_store_pc = 0x80010104u;"), std::string::npos);
}

// A loop whose blocks make no call on their fast paths gets a host function
// of its own, entered from the function's jumps into its blocks; its slow
// paths come back to the function's shared ones and it reports nothing.
TEST(RecompEmit, LoopsWithoutCallsRunAsFunctionsOfTheirOwn) {
    const std::string &t = generated().text;
    const size_t fn = t.find("static unsigned qv_loop_8001014C_0(CpuContext *c, QvLoopState *qv_s, unsigned qv_entry) {");
    ASSERT_NE(fn, std::string::npos) << t;
    const std::string loop = t.substr(fn, t.find("\n}\n", fn) - fn);
    EXPECT_NE(loop.find("QV_LOOP_NEXT(LF_80010150, "), std::string::npos) << loop;
    EXPECT_NE(loop.find("QV_LOOP_LEAVE("), std::string::npos) << loop;
    EXPECT_NE(loop.find("#define QV_SLOW QV_SLOW_LEAVE\n"), std::string::npos) << loop;
    EXPECT_EQ(loop.find("QV_TRACK("), std::string::npos) << loop;
    EXPECT_EQ(loop.find("QV_CALL("), std::string::npos) << loop;
    const std::string body = body_of(F_STORE_LOOP);
    EXPECT_NE(body.find("QV_EXIT_LOCAL_LOOP(0x80010150u, L_80010150, qv_loop0_80010150);"), std::string::npos) << body;
    EXPECT_TRUE(std::regex_search(body, std::regex("case \\d+u: QV_LOOP_SLOW_OPERANDS\\(write32\\); QV_SLOW\\(\\d+, write32\\);")))
        << body;
    EXPECT_TRUE(std::regex_search(body, std::regex("case \\d+u: QV_LOOP_SLOW_OPERANDS\\(slice\\); QV_SLOW\\(\\d+, slice\\);")))
        << body;

    // A loop with MULT's issue and MFLO's wait: their slow paths are sites
    // of their own, so the loop runs as a loop function too, and a slow path
    // inside a delay slot hands back the pending branch.
    RecompImage img;
    img.base = 0x80030000;
    img.words = {0x00840018,   // mult  a0, a0
                 0x00001012,   // mflo  v0
                 0x2484FFFF,   // addiu a0, a0, -1
                 0x1C80FFFC,   // bgtz  a0, -4 words
                 0x00A20018,   // mult  a1, v0 (delay slot)
                 0x03E00008, 0x00000000};
    img.code_end = img.base + 4 * (uint32_t)img.words.size();
    img.seeds = {img.base};
    const std::string m = recomp_emit(img, recomp_analyse(img, RecompOptions{}), RecompOptions{});
    const size_t mf = m.find("static unsigned qv_loop_80030000_0(");
    ASSERT_NE(mf, std::string::npos) << m;
    const std::string ml = m.substr(mf, m.find("\n}\n", mf) - mf);
    EXPECT_TRUE(std::regex_search(ml, std::regex("QV_MULDIV_ISSUE_MULT\\(r4, r4, \\d+\\);"))) << ml;
    EXPECT_TRUE(std::regex_search(ml, std::regex("QV_MULDIV_WAIT\\(\\d+\\);"))) << ml;
    EXPECT_TRUE(std::regex_search(
        ml, std::regex("#define QV_SLOW QV_SLOW_LEAVE_PEND\n    QV_MULDIV_ISSUE_MULT\\(r5, r2, \\d+\\);\n#undef QV_SLOW")))
        << ml;
    EXPECT_EQ(ml.find("QV_CALL("), std::string::npos) << ml;
    EXPECT_NE(m.find("QV_EXIT_LOCAL_LOOP(0x80030000u, L_80030000, qv_loop0_80030000);"), std::string::npos) << m;
    EXPECT_TRUE(std::regex_search(m, std::regex("case \\d+u: QV_LOOP_SLOW_OPERANDS\\(mstart\\); QV_SLOW\\(\\d+, mstart\\);")))
        << m;
    EXPECT_TRUE(std::regex_search(m, std::regex("case \\d+u: QV_LOOP_SLOW_OPERANDS\\(mwait\\); QV_SLOW\\(\\d+, mwait\\);")))
        << m;
    EXPECT_NE(m.find("qv_x_mstart:\n    QV_SHARED_MULDIV_START();"), std::string::npos) << m;
    EXPECT_NE(m.find("qv_x_mwait:\n    QV_SHARED_MULDIV_WAIT();"), std::string::npos) << m;

    // A loop with a GTE command and a read of its result: the same.
    img.words = {0x4A180001,   // cop2  RTPS
                 0x48027000,   // mfc2  v0, $14
                 0x2484FFFF,   // addiu a0, a0, -1
                 0x1C80FFFC,   // bgtz  a0, -4 words
                 0x00000000,   // nop
                 0x03E00008, 0x00000000};
    const std::string g = recomp_emit(img, recomp_analyse(img, RecompOptions{}), RecompOptions{});
    const size_t gf = g.find("static unsigned qv_loop_80030000_0(");
    ASSERT_NE(gf, std::string::npos) << g;
    const std::string gl = g.substr(gf, g.find("\n}\n", gf) - gf);
    EXPECT_TRUE(std::regex_search(gl, std::regex("QV_GTE_COMMAND_AT\\(0x0180001u, \\d+\\);"))) << gl;
    EXPECT_TRUE(std::regex_search(gl, std::regex("QV_GTE_WAIT_RECORD_AT\\(2, \\d+\\);"))) << gl;
    EXPECT_EQ(gl.find("QV_CALL("), std::string::npos) << gl;
    EXPECT_TRUE(std::regex_search(g, std::regex("case \\d+u: QV_LOOP_SLOW_OPERANDS\\(gcmd\\); QV_SLOW\\(\\d+, gcmd\\);")))
        << g;
    EXPECT_NE(g.find("qv_x_gcmd:\n    QV_SHARED_GTE_COMMAND();"), std::string::npos) << g;
    EXPECT_NE(g.find("qv_x_gwaitr:\n    QV_SHARED_GTE_WAIT_RECORD();"), std::string::npos) << g;
}

// The cut into translation units: every function in exactly one unit, in
// emission order, each unit opening with the declarations of every function
// and closing its namespace; the tables apart; sizes near an even share.
TEST(RecompEmit, UnitsHoldEveryFunctionOnce) {
    const GenText &g = generated();
    RecompOptions opt;
    opt.stem = "fixture";
    std::string error;
    RecompImage ovl_img;
    ASSERT_TRUE(recomp_load_words(words_path("overlay_a.words"), ovl_img, error)) << error;
    std::vector<RecompRegion> ovl(1);
    ovl[0].img = ovl_img;
    ovl[0].form.kind = RecompForm::Overlay;
    ovl[0].an = recomp_analyse(ovl[0].img, opt);
    const RecompSource src = recomp_emit_source(g.img, g.an, opt, ovl);
    EXPECT_EQ(src.text(), recomp_emit(g.img, g.an, opt, ovl));
    EXPECT_GT(src.functions, 10u);
    EXPECT_GT(src.instructions, src.functions);
    size_t total = 0;
    for (const auto &p : src.fns) total += p.size();
    for (size_t bound : {total, total / 3, total / 7, (size_t)1}) {
        size_t needed = 0;
        const std::vector<std::string> units = src.units(bound, 0, &needed);
        EXPECT_EQ(needed, (total + bound - 1) / bound) << bound;
        EXPECT_EQ(units.size(), std::min(needed, src.fns.size())) << "no more units than functions";
        std::string joined;
        for (const auto &u : units) {
            ASSERT_EQ(u.compare(0, src.head.size(), src.head), 0) << "each unit opens with the head";
            ASSERT_GE(u.size(), src.head.size() + src.close.size());
            EXPECT_EQ(u.substr(u.size() - src.close.size()), src.close) << "each unit closes the namespace";
            joined += u.substr(src.head.size(), u.size() - src.head.size() - src.close.size());
            if (bound > 1 && units.size() > 1) {
                EXPECT_LT(u.size() - src.head.size(), 2 * (total / units.size()) + 4096) << "an even share";
            }
        }
        std::string parts;
        for (const auto &p : src.fns) parts += p;
        EXPECT_EQ(joined, parts) << "every function once, in order";
        EXPECT_EQ(src.tables().find("(CpuContext *c) {\n"), std::string::npos) << "no function body among the tables";
    }
    // A limit on the count keeps the units to it.
    EXPECT_EQ(src.units(1, 3).size(), 3u);
    // Functions that share file-local records stay one unit.
    RecompSource shared = src;
    shared.splittable = false;
    EXPECT_EQ(shared.units(1).size(), 1u);
}

TEST(RecompEmit, CodegenIdentityFollowsOptions) {
    RecompOptions a, b;
    b.discover_calls = false;
    EXPECT_EQ(recomp_codegen_identity(a), recomp_codegen_identity(a));
    EXPECT_NE(recomp_codegen_identity(a), recomp_codegen_identity(b));
    EXPECT_NE(generated().text.find("codegen identity"), std::string::npos);
}

// Count of a text in another.
size_t count_of(const std::string &t, const std::string &x) {
    size_t n = 0;
    for (size_t i = t.find(x); i != std::string::npos; i = t.find(x, i + 1)) n++;
    return n;
}

// Slow paths of loads, stores, exits, MULT/DIV and the GTE are shared: each function has one
// block per kind, and every load or store that leaves its fast path comes
// back to its own label through the switch after its block, so the register
// saves and reloads of those are written once per function, not once per
// site. Block charges and polls keep theirs in place.
TEST(RecompEmit, SlowPathsAreSharedPerFunction) {
    const std::string &t = generated().text;
    const std::regex fn_head("void (func_[0-9A-F]+)\\(CpuContext \\*c\\) \\{");
    // (kind of block, site number)
    const std::regex site("QV_(LOAD|STORE)(8|16|32)\\((\\d+)\\)");
    // Block charges: cycles, then (main executable) pc, length, condition, then the site.
    const std::regex charge_site("QV_CHARGE(_SLICE)?\\(\\d+, (?:0x[0-9A-F]+u, \\d+, [!a-z_0-9]+, )?(\\d+)\\);");
    const std::regex block("qv_x_(\\w+):\n    QV_SHARED_\\w+\\(\\w*\\);\n((?:    (?:switch|case|default|\\}).*\n)*)");
    const std::regex dispatch_case("(?:case (\\d+)|default): goto (\\w+);");
    size_t functions = 0, sites = 0;
    for (std::sregex_iterator it(t.begin(), t.end(), fn_head), end; it != end; ++it) {
        const size_t at = (size_t)it->position();
        const std::string body = t.substr(at, t.find("\n}\n", at) - at + 1);
        const std::string name = (*it)[1];
        std::map<std::string, std::map<unsigned, std::string>> want;  // kind -> number -> label
        std::set<unsigned> numbers;
        for (std::sregex_iterator s(body.begin(), body.end(), site); s != end; ++s) {
            const std::string kind = std::string((*s)[1] == "LOAD" ? "read" : "write") + (*s)[2].str(), n = (*s)[3];
            const unsigned k = (unsigned)std::stoul(n);
            EXPECT_TRUE(numbers.insert(k).second) << name << ": site " << n << " twice";
            want[kind].emplace(k, "qv_b" + n);
        }
        // MULT/DIV issues and waits, GTE waits and commands.
        static const std::pair<const char *, const char *> other_sites[] = {
            {"QV_MULDIV_ISSUE_[A-Z]+\\((?:r\\d+|0u), (?:r\\d+|0u), (\\d+)\\);", "mstart"},
            {"QV_MULDIV_WAIT\\((\\d+)\\);", "mwait"},
            {"QV_GTE_WAIT_AT\\((\\d+)\\);", "gwait"},
            {"QV_GTE_WAIT_RECORD_AT\\(\\d+, (\\d+)\\);", "gwaitr"},
            {"QV_GTE_COMMAND_AT\\(0x[0-9A-F]+u, (\\d+)\\);", "gcmd"}};
        for (const auto &[pattern, kind] : other_sites) {
            const std::regex re(pattern);
            for (std::sregex_iterator s(body.begin(), body.end(), re); s != end; ++s) {
                const std::string n = (*s)[1];
                const unsigned k = (unsigned)std::stoul(n);
                EXPECT_TRUE(numbers.insert(k).second) << name << ": site " << n << " twice";
                want[kind].emplace(k, "qv_b" + n);
            }
        }
        for (std::sregex_iterator s(body.begin(), body.end(), charge_site); s != end; ++s) {
            const std::string kind = (*s)[1].matched ? "slice" : "charge", n = (*s)[2];
            const unsigned k = (unsigned)std::stoul(n);
            EXPECT_TRUE(numbers.insert(k).second) << name << ": site " << n << " twice";
            want[kind].emplace(k, "qv_b" + n);
        }
        // Each block once, after a return that keeps the code out of them,
        // followed by the switch over exactly its own sites.
        std::map<std::string, std::map<unsigned, std::string>> got;
        size_t blocks = 0;
        for (std::sregex_iterator b(body.begin(), body.end(), block); b != end; ++b, ++blocks) {
            const std::string kind = (*b)[1], dispatch = (*b)[2];
            EXPECT_FALSE(got.count(kind)) << name << ": two " << kind << " blocks";
            auto &g = got[kind];
            std::vector<std::string> labels;
            for (std::sregex_iterator d(dispatch.begin(), dispatch.end(), dispatch_case); d != end; ++d)
                labels.push_back((*d)[2]);
            auto w = want[kind].begin();
            for (size_t i = 0; i < labels.size() && w != want[kind].end(); i++, ++w) g[w->first] = labels[i];
            EXPECT_EQ(labels.size(), want[kind].size()) << name << " " << kind;
        }
        for (auto &[kind, list] : want) {
            if (list.empty()) continue;
            sites += list.size();
            EXPECT_EQ(got[kind], list) << name << " " << kind;
        }
        if (!blocks) continue;
        functions++;
        const size_t first_block = body.find("\nqv_x_");
        EXPECT_EQ(body.find("    return;\nqv_x_"), first_block - 11) << name;
        // No register saves around a memory entry at the sites themselves.
        EXPECT_EQ(count_of(body, "QV_CALL(mem_entry"), 0u) << name;
    }
    EXPECT_GT(functions, 5u);
    EXPECT_GE(sites, 5u);
    // The store loop's store comes back through the write block; its loop
    // polls in place.
    const std::string loop = body_of(F_STORE_LOOP);
    EXPECT_EQ(count_of(loop, "qv_x_write32:\n    QV_SHARED_WRITE(32);"), 1u) << loop;
    EXPECT_EQ(count_of(loop, "qv_x_exit:\n    QV_SHARED_EXIT();"), 1u) << loop;
    // Its block charges come back through the function's one charge block.
    EXPECT_EQ(count_of(loop, "qv_x_slice:\n    QV_SHARED_CHARGE_SLICE();"), 1u) << loop;
    EXPECT_EQ(count_of(loop, "QV_CALL(qv_charge("), 0u) << loop;
    EXPECT_NE(loop.find("QV_EXIT_LOCAL(0x80010150u, L_80010150);"), std::string::npos) << loop;
}

TEST(RecompEmit, EntryContainers) {
    const std::string &t = generated().text;
    std::string me = body_of(F_ME), me_b = body_of(F_ME_B), me_c = body_of(F_ME_C);
    ASSERT_FALSE(me.empty() || me_b.empty() || me_c.empty());
    const std::pair<const std::string *, uint32_t> bodies[] = {{&me, F_ME}, {&me_b, F_ME_B}, {&me_c, F_ME_C}};
    for (const auto &[b, entry] : bodies) {
        char own[64];
        std::snprintf(own, sizeof own, "current_func = 0x%08Xu;", entry);
        EXPECT_EQ(count_of(*b, "current_func ="), 1u) << std::hex << entry;
        EXPECT_EQ(count_of(*b, own), 1u) << std::hex << entry;
        EXPECT_EQ(count_of(*b, "func_8001"), 1u) << "only its own name: no call of another entry's container";
        EXPECT_EQ(count_of(*b, "cpu_static_main_code_valid"), 0u);
    }
    // The first container: loop, continuation and both further entries inside.
    for (const std::string &x : {std::string("QV_EXIT_LOCAL(0x80010114u, L_80010114);"),
                                 std::string("QV_EXIT_LOCAL(0x80010128u, L_80010128);"), block_head(0x80010118, 4, 4),
                                 block_head(0x8001012C, 3, 3), std::string("case 0x80010114u: goto L_80010114;"),
                                 std::string("case 0x80010128u: goto L_80010128;")})
        EXPECT_NE(me.find(x), std::string::npos) << x;
    // Further entries are block starts, not resume keys.
    EXPECT_EQ(me.find("case 0x80010118u"), std::string::npos);
    EXPECT_EQ(me.find("case 0x8001012Cu"), std::string::npos);
    // The second container: the loop head lies before its entry, so the loop
    // leaves through the dispatcher; the continuation stays inside.
    EXPECT_NE(me_b.find("QV_EXIT(0x80010114u);"), std::string::npos) << me_b;
    EXPECT_NE(me_b.find("QV_EXIT_LOCAL(0x80010128u, L_80010128);"), std::string::npos) << me_b;
    EXPECT_EQ(me_b.find("L_80010114:"), std::string::npos);
    // Ranges share the routine's end; a label shared by two containers is
    // served by the one with the highest entry.
    for (const char *x : {"{0x80010110u, 0x28u},", "{0x80010118u, 0x20u},", "{0x8001012Cu, 0xCu},"})
        EXPECT_NE(t.find(x), std::string::npos) << x;
    for (const char *x : {"{0x80010114u, 0x80010114u, func_80010110,", "{0x80010118u, 0x00000000u, func_80010118,",
                          "{0x80010128u, 0x80010128u, func_80010118,", "{0x8001012Cu, 0x00000000u, func_8001012C,"})
        EXPECT_EQ(count_of(t, x), 1u) << x;
    EXPECT_EQ(count_of(t, "{0x80010128u, 0x80010128u,"), 1u) << "one row per pc";
}

// Overlay entry containers: variant rows for every container's labels, each
// with its container's range (from its entry to the routine's end) and hash.
TEST(RecompEmit, OverlayEntryContainers) {
    RecompImage img;
    std::string error;
    ASSERT_TRUE(recomp_load_words(words_path(), img, error)) << error;
    std::vector<RecompRegion> ovl(1);
    ASSERT_TRUE(recomp_load_words(words_path("overlay_c.words"), ovl[0].img, error)) << error;
    ovl[0].form.kind = RecompForm::Overlay;
    ovl[0].an = recomp_analyse(ovl[0].img, RecompOptions{});
    std::string t = recomp_emit(img, recomp_analyse(img, RecompOptions{}), RecompOptions{}, ovl);
    EXPECT_EQ(count_of(t, "{{0x00110000u, 0x20u}}"), 3u) << "entry and two label rows of the first container";
    EXPECT_EQ(count_of(t, "{{0x00110008u, 0x18u}}"), 3u) << "entry and two label rows of the second";
    for (const char *pc : {"0x8011000Cu", "0x80110018u"}) {
        size_t at = t.find(std::string("    {") + pc + ", ");
        ASSERT_NE(at, std::string::npos) << pc;
        EXPECT_EQ(t.substr(t.find(',', t.find(',', at) + 1), 5), ", 2u}") << pc << ": one variant per container";
    }
    for (const char *pc : {"0x80110000u", "0x80110008u"}) {
        size_t at = t.find(std::string("    {") + pc + ", ");
        ASSERT_NE(at, std::string::npos) << pc;
        EXPECT_EQ(t.substr(t.find(',', t.find(',', at) + 1), 5), ", 1u}") << pc;
    }
    EXPECT_EQ(count_of(t, "current_func = 0x80110000u;"), 1u);
    EXPECT_EQ(count_of(t, "current_func = 0x80110008u;"), 1u);
}

// BIOS forms: the same small function as kernel code (RAM 0x540, stored in
// the ROM image at 0x10040) and as ROM code (0xBFC00000).
RecompRegion bios_region(RecompForm::Kind kind, uint32_t base) {
    RecompRegion r;
    r.img.base = base;
    r.img.words = {0x8C820000,   // lw   v0, 0(a0)
                   0x00401825,   // or   v1, v0, zero   (sees v0 from before the load)
                   0x10600002,   // beqz v1, +0x14
                   0x00000000,   // nop
                   0x24630001,   // addiu v1, v1, 1     (continuation label)
                   0x03E00008,   // jr   ra             (branch target label)
                   0x00000000};  // nop
    r.img.code_end = base + 4 * (uint32_t)r.img.words.size();
    r.img.seeds = {base};
    r.form.kind = kind;
    if (kind == RecompForm::BiosKernel) {
        r.form.label_delta = 0xBFC10000u - 0x500u;
        r.form.unwind_fns = {base};
    } else {
        r.form.key_delta = 0x60000000u;
        r.form.k = 5;
    }
    r.an = recomp_analyse(r.img, RecompOptions{}, RecompShape::Functions);
    return r;
}

// The facts of a 512 KiB test ROM: kernel at 0x500 from ROM offset 0x10000,
// shell at 0x80030000 from offset 0x18000.
RecompBiosInfo bios_test_info() {
    RecompBiosInfo info;
    info.rom.assign(0x80000, 0);
    info.image_id = "TEST";
    info.kernel_ram_lo = 0x500;
    info.kernel_ram_hi = 0x600;
    info.kernel_rom_off = 0x10000;
    info.shell_ram_start = 0x80030000;
    info.shell_image_end = 0x80031000;
    info.shell_rom_off = 0x18000;
    return info;
}

TEST(RecompEmitBios, KernelAndRomForms) {
    RecompBiosInfo info = bios_test_info();
    std::vector<RecompRegion> regions = {bios_region(RecompForm::BiosRom, 0xBFC00000),
                                         bios_region(RecompForm::BiosKernel, 0x540)};
    RecompOptions opt;
    opt.stem = "biostest";
    std::string t = recomp_emit_bios(regions, info, opt);
    auto has = [&](const std::string &x) { return t.find(x) != std::string::npos; };
    auto before = [&](const std::string &a, const std::string &b) {
        size_t i = t.find(a), j = t.find(b);
        return i != std::string::npos && j != std::string::npos && i < j;
    };
    // Kernel: keyed by RAM address, label keys are the ROM-image addresses.
    EXPECT_TRUE(has("current_func = 0x00000540u;\n    if (uint32_t v = c->pc) {")) << "written before the resume switch";
    EXPECT_FALSE(has("cpu_slice_check")) << "BIOS blocks have no precise-slice check";
    EXPECT_TRUE(has("case 0xBFC10050u: goto L_00000550;"));
    EXPECT_TRUE(has("void resume_00000550(CpuContext *c) { c->pc = 0xBFC10050u; func_00000540(c); }"));
    EXPECT_TRUE(has("{0x00000554u, resume_00000554},"));
    EXPECT_TRUE(has("{0x00000550u, 0x00000540u, 0x0000055Cu},")) << "kernel function range of a label row";
    // Alignment check with the instruction's RAM pc, and the load delay.
    EXPECT_TRUE(has("if ((r4 + 0x00000000u) & 3u) QV_ADDRESS_ERROR((r4 + 0x00000000u), 0x00000540u);"));
    EXPECT_TRUE(has("qv_x_aerr:\n    QV_SHARED_ADDRESS_ERROR();"));
    EXPECT_TRUE(before("qv_ld0 = qv_v;\n    r3 = r2 | 0u;\n    r2 = qv_ld0;", "void resume_00000550"));
    // Jump-buffer return: unwind after the exit.
    EXPECT_TRUE(has("QV_EXIT_UNWIND(qv_t);"));
    // ROM: physical key, KSEG1 label keys and runtime pcs, 5 cycles per instruction.
    EXPECT_TRUE(has("void func_1FC00000(CpuContext *c)"));
    EXPECT_TRUE(has("case 0xBFC00010u: goto L_BFC00010;"));
    EXPECT_TRUE(has("QV_CHARGE(22, ")) << "4 instructions and one load in ROM";
    EXPECT_TRUE(has("{0x1FC00010u, resume_1FC00010},"));
    EXPECT_TRUE(before("{0x00000540u, func_00000540},", "{0x1FC00000u, func_1FC00000},")) << "rows ascending by key";
    EXPECT_TRUE(has("\"TEST\", 1, 0,")) << "bundled backend descriptor";
    EXPECT_FALSE(has("QV_TRACK(")) << "BIOS code reports nothing to the precision shadow";
}

// The kernel's CD sector-read routine named by the layout: its entry and
// resume rows call the host routine with a record of the layout's facts;
// the translation stays as its fallback. Without the routine in the layout,
// or with resume addresses outside it, the rows stay the translation's.
TEST(RecompEmitBios, CdReadRoutineRowsGoToTheHostRoutine) {
    RecompBiosInfo info = bios_test_info();
    std::vector<RecompRegion> regions = {bios_region(RecompForm::BiosKernel, 0x540)};
    RecompOptions opt;
    opt.stem = "cdtest";
    const std::string plain = recomp_emit_bios(regions, info, opt);
    EXPECT_EQ(plain.find("bios_native_cd_routine"), std::string::npos);
    EXPECT_NE(plain.find("{0x00000540u, func_00000540},"), std::string::npos);

    info.cd_read_entry = 0x540;
    // 0x550 is a label of the translation, 0x548 is not (a wait loop head).
    info.cd_read_resume = {0x550, 0x550, 0x550, 0x550, 0x550, 0x550, 0x550, 0x550, 0x550, 0x550, 0x550, 0x550, 0x548, 0x550};
    info.cd_read_events = {0x5F0, 0x5F4, 0x5F8};
    info.b0_test_slot = 0x5E0;
    info.b0_test_fn = 0xBFC10123u;
    info.b0_dispatch = 0x528;
    info.b0_dispatch_words[7] = 0x12345678u;
    info.b0_vector[0] = 0x24080528u;
    const std::string t = recomp_emit_bios(regions, info, opt);
    auto has = [&](const std::string &x) { return t.find(x) != std::string::npos; };
    EXPECT_TRUE(has("void cd_read_entry(CpuContext *c) { bios_native_cd_routine(c, &cd_read); }"));
    EXPECT_TRUE(has("{0x00000540u, cd_read_entry},"));
    EXPECT_FALSE(has("{0x00000540u, func_00000540},"));
    EXPECT_TRUE(has("void cd_read_at_00000550(CpuContext *c) { c->pc = 0xBFC10050u; bios_native_cd_routine(c, &cd_read); }"));
    EXPECT_TRUE(has("{0x00000550u, cd_read_at_00000550},"));
    EXPECT_FALSE(has("{0x00000550u, resume_00000550},"));
    EXPECT_TRUE(has("{0x00000548u, cd_read_at_00000548},"));
    EXPECT_TRUE(has("{0x00000548u, 0x00000540u, 0x0000055Cu},")) << "a kernel range for the wait row";
    EXPECT_TRUE(has("0x00000540u, 0xBFC0FB00u,")) << "entry and label delta";
    EXPECT_TRUE(has("{0x000005F0u, 0x000005F4u, 0x000005F8u},"));
    EXPECT_TRUE(has("{0x24080528u, 0x00000000u, 0x00000000u}, 0x000005E0u, 0xBFC10123u, 0x00000528u,"));
    EXPECT_TRUE(has("0x12345678u},\n    func_00000540,"));
    EXPECT_TRUE(has("void resume_00000550(CpuContext *c)")) << "the translation stays as the fallback";

    info.cd_read_resume[3] = 0x700;  // outside the routine
    const std::string off = recomp_emit_bios(regions, info, opt);
    EXPECT_EQ(off.find("bios_native_cd_routine"), std::string::npos);
    EXPECT_NE(off.find("{0x00000540u, func_00000540},"), std::string::npos);
}

// The [recompiler] table of a game.toml: seeds, discovery, stem and the
// verified instruction patches (checked against the image, used by the code).
// A kernel patch range: its instructions are guarded blocks that compare the
// whole range and leave to the interpreter on a difference; no rows for them.
TEST(RecompEmitBios, PatchRangeGuards) {
    RecompBiosInfo info;
    info.rom.assign(0x80000, 0);
    info.kernel_ram_lo = 0x500;
    info.kernel_ram_hi = 0x600;
    info.kernel_rom_off = 0x10000;
    info.shell_ram_start = 0x80030000;
    info.shell_image_end = 0x80031000;
    RecompRegion k = bios_region(RecompForm::BiosKernel, 0x540);
    k.form.patch_ranges = {{0x550, 0x558}};
    recomp_mark_patch_ranges(k.an, k.form);
    std::string t = recomp_emit_bios({k}, info, RecompOptions{});
    auto has = [&](const std::string &x) { return t.find(x) != std::string::npos; };
    const std::string guard =
        "{ bool qv_changed; QV_CALL(qv_changed = c->read32(0x00000550u) != 0x24630001u || c->read32(0x00000554u) != "
        "0x03E00008u);\n      if (qv_changed) QV_EXIT(0x%08Xu); }";
    char g1[256], g2[256];
    std::snprintf(g1, sizeof g1, guard.c_str(), 0x550u);
    std::snprintf(g2, sizeof g2, guard.c_str(), 0x554u);
    EXPECT_TRUE(has(std::string("L_00000550:\n    ") + g1 + "\n    QV_CHARGE(1, ")) << t;
    EXPECT_TRUE(has(std::string("L_00000554:\n    ") + g2 + "\n    QV_CHARGE(2, "));
    EXPECT_TRUE(has("case 0xBFC10050u: goto L_00000550;")) << "resume case kept";
    EXPECT_FALSE(has("resume_00000550")) << "no stub";
    EXPECT_FALSE(has("{0x00000554u, resume_00000554}")) << "no table row";
    EXPECT_TRUE(has("{0x00000550u, 0x00000558u},"));
    EXPECT_TRUE(has("fn_ranges, 1u, 0, patch_ranges, 1u,"));
}

// A conditional branch whose not-taken continuation is the next function's
// entry: the not-taken exit polls, then the function falls off its end (BIOS:
// a second poll and a return; main executable cut per entry: the guarded
// direct call). Cut into routines, the main executable's continuation is a
// further entry of the same routine and the branch stays inside.
TEST(RecompEmit, BranchAtFunctionEnd) {
    {
        RecompImage img;
        img.base = 0x80020000;
        img.words = {0x10800002, 0, 0x03E00008, 0};
        img.code_end = img.base + 16;
        img.seeds = {img.base, img.base + 8};
        RecompAnalysis an = recomp_analyse(img, RecompOptions{});
        std::string t = recomp_emit(img, an, RecompOptions{});
        EXPECT_NE(t.find("QV_EXIT_LOCAL(0x80020008u, L_80020008);"), std::string::npos) << t;
        EXPECT_EQ(t.find("func_80020008(c)"), std::string::npos) << "no call between the entries of one routine";
    }
    for (RecompForm::Kind kind : {RecompForm::Main, RecompForm::BiosKernel}) {
        uint32_t base = kind == RecompForm::Main ? 0x80020000u : 0x600u;
        RecompRegion r;
        r.img.base = base;
        r.img.words = {0x10800002,   // beqz a0, +0xC (into the next function)
                       0x00000000,   // nop
                       0x03E00008,   // next function: jr ra
                       0x00000000};  // nop
        r.img.code_end = base + 16;
        r.img.seeds = {base, base + 8};
        r.form.kind = kind;
        r.an = recomp_analyse(r.img, RecompOptions{}, RecompShape::Functions);
        std::string t;
        if (kind == RecompForm::Main) {
            t = recomp_emit(r.img, r.an, RecompOptions{});
        } else {
            RecompBiosInfo info;
            info.rom.assign(0x80000, 0);
            info.kernel_ram_lo = 0x500;
            info.kernel_ram_hi = 0x700;
            info.shell_ram_start = 0x80030000;
            info.shell_image_end = 0x80031000;
            t = recomp_emit_bios({r}, info, RecompOptions{});
        }
        char poll[128], after[160];
        std::snprintf(poll, sizeof poll, "QV_CALL(cpu_flush_deferred_cycles(); cpu_poll_events_at(c, 0x%08Xu));\n    ",
                      base + 8);
        if (kind == RecompForm::Main)
            std::snprintf(after, sizeof after,
                          "QV_SPILL();\n    if (cpu_static_main_code_valid(0x%08Xu)) { c->pc = 0; func_%08X(c); return; }",
                          base + 8, base + 8);
        else
            std::snprintf(after, sizeof after, "QV_EXIT(0x%08Xu);", base + 8);
        EXPECT_NE(t.find(std::string(poll) + after), std::string::npos) << t;
        char taken[64];
        std::snprintf(taken, sizeof taken, "QV_EXIT(0x%08Xu);", base + 12);
        EXPECT_NE(t.find(taken), std::string::npos) << "the taken branch leaves once, through the dispatcher";
    }
}

// COP2: every GTE register move is inline code except writes of the
// screen registers (the GTE's write entry, which feeds the precision
// shadow); SWC2 calls the screen-position hook only for those registers;
// commands are constants issued through the lean command step.
TEST(RecompEmit, GteMoves) {
    RecompImage img;
    img.base = 0x80030000;
    img.words = {0x4888C800,   // mtc2 t0, $25   (plain)
                 0x48887800,   // mtc2 t0, $15   (through the write entry)
                 0x48C82000,   // ctc2 t0, $4    (inline half)
                 0x48C81800,   // ctc2 t0, $3    (plain)
                 0xC8800000,   // lwc2 $0, 0(a0)  (plain)
                 0xC8810004,   // lwc2 $1, 4(a0)  (inline half)
                 0xE88B0008,   // swc2 $11, 8(a0)
                 0x4A280030,   // rtpt
                 0xE88E000C,   // swc2 $14, 12(a0)
                 0x48093800,   // mfc2 t1, $7
                 0x03E00008, 0x00000000};
    img.code_end = img.base + 4 * (uint32_t)img.words.size();
    img.seeds = {img.base};
    RecompAnalysis an = recomp_analyse(img, RecompOptions{});
    std::string t = recomp_emit(img, an, RecompOptions{});
    for (const char *x : {"c->gte.data[25] = r8;", "QV_CALL(core_services.gte_write_data(c, 15, r8));",
                          "gte_move_write_ctrl(&c->gte, 4, r8);", "c->gte.ctrl[3] = r8;",
                          "qv_a = (r4 + 0x00000000u); QV_LOAD32(",
                          ");\n    c->gte.data[0] = qv_v;", "gte_move_write_data(&c->gte, 1, qv_v);",
                          "qv_a = (r4 + 0x00000008u); qv_v = gte_move_read_data(&c->gte, 11); last_store_pc = "
                          "0x80030018u; QV_STORE32(",
                          "qv_a = (r4 + 0x0000000Cu); qv_v = c->gte.data[14]; last_store_pc = 0x80030020u; QV_STORE32(",
                          ");\n    core_services.gte_sxy_store_hook(qv_a, 14);",
                          "r9 = gte_move_read_data(&c->gte, 7);", "QV_GTE_COMMAND_AT(0x0280030u, "})
        EXPECT_NE(t.find(x), std::string::npos) << x;
    // Only the screen-register write calls into the runtime; the two stores
    // take the write entry only off their fast path, and only the screen
    // register's store tells the store hook.
    for (const char *x : {"QV_CALL(core_services.gte_write_data(c, 1,", "QV_CALL(core_services.gte_write_ctrl",
                          "gte_sxy_store_hook(qv_a, 11)", "core_services.gte_read_data",
                          "QV_CALL(core_services.gte_command", "c->write32("})
        EXPECT_EQ(t.find(x), std::string::npos) << x;
    EXPECT_NE(t.find("QV_CHARGE_SLICE(16, "), std::string::npos) << "12 instructions, 2 of them LWC2 (12 + 2 x 2)";
}

// Game code reports to the precision shadow's CPU tracking what the
// interpreter reports: a screen word read with MFC2, stored, loaded back and
// moved keeps its shadow. Results that overwrite an operand report the
// operand's earlier value.
TEST(RecompEmit, PrecisionTrackingReports) {
    RecompImage img;
    img.base = 0x80030000;
    img.words = {0x48097000,   // mfc2  t1, $14
                 0xAC890008,   // sw    t1, 8(a0)
                 0x8C8A0008,   // lw    t2, 8(a0)
                 0x014B5021,   // addu  t2, t2, t3
                 0x00095400,   // sll   t2, t1, 16
                 0x3C0B8001,   // lui   t3, 0x8001
                 0xA5490002,   // sh    t1, 2(t2)
                 0x012A0018,   // mult  t1, t2
                 0x00006012,   // mflo  t4
                 0x01200011,   // mthi  t1
                 0x48897000,   // mtc2  t1, $14
                 0xE88E000C,   // swc2  $14, 12(a0)
                 0x00000000,   // nop: no result
                 0x03E00008, 0x00000000};
    img.code_end = img.base + 4 * (uint32_t)img.words.size();
    img.seeds = {img.base};
    RecompAnalysis an = recomp_analyse(img, RecompOptions{});
    std::string t = recomp_emit(img, an, RecompOptions{});
    for (const char *x : {"r9 = c->gte.data[14];\n    QV_TRACK(pgxp_cpu_cop2(c, 0x48097000u, r9, 0u));",
                          "QV_TRACK(pgxp_cpu_store(c, 0xAC890008u, qv_a, qv_v));",
                          "QV_TRACK(pgxp_cpu_load(c, 0x8C8A0008u, qv_a, qv_v));",
                          "{ const uint32_t qv_ta = r10, qv_tb = r11;\n    r10 = r10 + r11;\n"
                          "    QV_TRACK(pgxp_cpu_alu(c, 0x014B5021u, r10, qv_ta, qv_tb)); }",
                          "r10 = r9 << 16;\n    QV_TRACK(pgxp_cpu_alu(c, 0x00095400u, r10, r9, 16u));",
                          "QV_TRACK(pgxp_cpu_alu(c, 0x3C0B8001u, r11, 0u, 0x8001u));",
                          "QV_TRACK(pgxp_cpu_store(c, 0xA5490002u, qv_a, qv_v));",
                          "QV_TRACK(pgxp_cpu_muldiv(c, 0x012A0018u, c->hi, c->lo, r9, r10));",
                          "QV_TRACK(pgxp_cpu_alu(c, 0x00006012u, r12, c->lo, 0u));",
                          "QV_TRACK(pgxp_cpu_alu(c, 0x01200011u, r9, r9, 0u));",
                          "QV_TRACK(pgxp_cpu_cop2(c, 0x48897000u, r9, 0u));",
                          "QV_TRACK(pgxp_cpu_cop2(c, 0xE88E000Cu, qv_v, qv_a));"})
        EXPECT_NE(t.find(x), std::string::npos) << x << "\n" << t;
    EXPECT_EQ(count_of(t, "QV_TRACK("), 12u) << "one report per instruction with something to tell, none for the nop";
}

TEST(RecompInput, GameConfigSeedsAndPatches) {
    const OwnTempDir own;
    ASSERT_FALSE(own.path.empty());
    const std::string &dir = own.path;
    auto write = [&](const std::string &name, const std::string &text) {
        FILE *f = std::fopen((dir + "/" + name).c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    const std::string head = "[game]\nname = \"t\"\nexe = \"t.exe\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
                             "[recompiler]\nseeds = \"seeds.txt\"\ndiscovery = \"reachable\"\nout_stem = \"cfgstem\"\n";
    write("seeds.txt", "# entries\n0x8001001C\n");
    // Patch the loop's ADDIU a0, a0, -1 into ADDIU a0, a0, -2.
    write("game.toml", head + "forced_slices = [\"8001001C\"]\n"
                              "[[recompiler.patch]]\nid = \"step\"\naddress = \"80010008\"\nexpected = \"2484FFFF\"\n"
                              "replacement = \"2484FFFE\"\n");
    RecompImage img;
    std::string error;
    ASSERT_TRUE(recomp_load_words(words_path(), img, error)) << error;
    img.entry = 0;
    RecompOptions opt;
    ASSERT_TRUE(recomp_apply_config(dir + "/game.toml", img, opt, error)) << error;
    EXPECT_EQ(opt.stem, "cfgstem");
    EXPECT_EQ(img.seeds, (std::set<uint32_t>{0x8001001C})) << "reachable discovery keeps only the listed seeds";
    EXPECT_EQ(img.word(0x80010008), 0x2484FFFEu);
    EXPECT_EQ(img.words[2], 0x2484FFFFu) << "the image itself stays as loaded";
    img.seeds.insert(F_LOOP);
    RecompAnalysis an = recomp_analyse(img, opt);
    const std::string text = recomp_emit(img, an, opt);
    EXPECT_NE(text.find("r4 = r4 + 0xFFFFFFFEu;"), std::string::npos);
    // The block game.toml selects for a forced slice passes force to its check; the others do not.
    EXPECT_NE(text.find("QV_CHARGE_SLICE(3, 0x8001001Cu, 3, 3, "), std::string::npos) << text;
    EXPECT_NE(text.find("QV_CHARGE_SLICE(1, 0x80010000u, 1, 1, "), std::string::npos) << text;

    write("game.toml", head + "[[recompiler.patch]]\nid = \"bad\"\naddress = \"80010008\"\nexpected = \"12345678\"\n"
                              "replacement = \"0\"\n");
    RecompImage img2;
    ASSERT_TRUE(recomp_load_words(words_path(), img2, error));
    EXPECT_FALSE(recomp_apply_config(dir + "/game.toml", img2, opt, error));
    EXPECT_NE(error.find("expects 0x12345678 but the image holds 0x2484FFFF"), std::string::npos) << error;
}

// Every widescreen table whose sites act on an instruction reaches the
// generator: the interpreter and generated code then ask the same decisions.
TEST(RecompInput, EveryWidescreenSiteTableReachesTheGenerator) {
    const OwnTempDir own;
    ASSERT_FALSE(own.path.empty());
    const std::string &dir = own.path;
    const std::string text =
        "[game]\nname = \"t\"\nexe = \"t.exe\"\nload_address = \"80010000\"\ntext_size = \"1000\"\n"
        "[recompiler]\nseeds = \"seeds.txt\"\n"
        "[widescreen.cull]\nslti_sites = [\"80010000\"]\n"
        "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 11, 12]\n"
        "fold_addresses = [\"80010040\", \"80010044\", \"80010048\"]\n"
        "fold_expected = [\"01285024\", \"014B5024\", \"014C5024\"]\n"
        "consumer_address = \"8001004C\"\nconsumer_expected = \"1540FFF0\"\n"
        "[widescreen.backdrop]\nx_sites = [\"A0010060\"]\n"
        "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
        "local_viewport_width_sites = [\"80010070\"]\n";
    FILE *f = std::fopen((dir + "/game.toml").c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    RecompImage img;
    std::string error;
    ASSERT_TRUE(recomp_load_words(words_path(), img, error)) << error;
    RecompOptions opt;
    ASSERT_TRUE(recomp_apply_config(dir + "/game.toml", img, opt, error)) << error;
    EXPECT_EQ(img.ws_sites, (std::set<uint32_t>{0x00010000, 0x00010040, 0x00010044, 0x00010048, 0x00010060,
                                                0x00010070}))
        << "the consumer of a fold group is only read, never adjusted";
}

TEST(RecompInput, BadWordListsAreRefused) {
    const OwnTempDir own;
    ASSERT_FALSE(own.path.empty());
    const std::string &dir = own.path;
    struct Case {
        const char *text, *what;
    } cases[] = {{"0x1 0x2\n", "no org"}, {"org 0x80010000\nzz\n", "not a word"}, {"org 0x80010002\n", "bad address"},
                 {"org 0x80010000\norg 0x80020000\n", "only one org"}};
    for (const Case &c : cases) {
        std::string p = dir + "/bad.words";
        FILE *f = std::fopen(p.c_str(), "w");
        std::fputs(c.text, f);
        std::fclose(f);
        RecompImage img;
        std::string error;
        EXPECT_FALSE(recomp_load_words(p, img, error)) << c.what;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
    }
    // A PS-X EXE that is not one (too short, wrong magic) is refused with a text.
    std::string p = dir + "/bad.exe";
    FILE *f = std::fopen(p.c_str(), "wb");
    std::fputs("PS-X EXE", f);
    std::fclose(f);
    RecompImage img;
    std::string error;
    EXPECT_FALSE(recomp_load_exe(p, img, error));
    EXPECT_FALSE(error.empty());
}

jmp_buf fatal_env;
std::string fatal_text;
[[noreturn]] void fatal_hook(const char *text) {
    fatal_text = text ? text : "";
    longjmp(fatal_env, 1);
}

class GeneratedCode : public ::testing::Test {
protected:
    CpuContext ctx{};
    void SetUp() override {
        core_reset_machine(&ctx);
        exec_engine_reset();
        core_services.crash_fatal_halt = fatal_hook;
        const GuestModuleLayout &m = guest_fixture_layout;
        for (uint32_t i = 0; i < m.image_size; i += 4) mem_raw_write32(m.image_base + i, m.image[i] | m.image[i + 1] << 8 |
                                                                                          m.image[i + 2] << 16 | (uint32_t)m.image[i + 3] << 24);
        guest_module_install(m);
    }
    void TearDown() override {
        guest_module_uninstall();
        cpu_context_publish(nullptr);
        core_services_reset_defaults();
    }
    // Calls the host function of pc's row the way the dispatcher does.
    uint64_t call(uint32_t pc) {
        const MainExeRow *row = guest_fixture_layout.find(pc);
        EXPECT_NE(row, nullptr) << std::hex << pc;
        if (!row) return 0;
        uint64_t before = cpu_cycles_now();
        ctx.pc = row->resume;
        row->fn(&ctx);
        return cpu_cycles_now() - before;
    }
    // The same code in the interpreter, until it returns to RET.
    void interp(uint32_t pc) {
        for (int i = 0; i < 10000 && pc != RET; i++) {
            uint32_t next = pc + 4;
            int r = cpu_interp_step(&ctx, pc, cpu_interp_fetch(pc), &next);
            pc = r ? ctx.pc : next;
        }
        cpu_interp_flush_load(&ctx);
        ctx.pc = pc;
    }
    // Runs the generated code through the dispatcher-like loop until RET;
    // returns how many host functions the loop called.
    int run(uint32_t pc) {
        int calls = 0;
        for (; calls < 100 && pc != RET; calls++) {
            call(pc);
            pc = ctx.pc;
        }
        return calls;
    }
};

struct CaseIn {
    uint32_t fn, a0, a1;
};

TEST_F(GeneratedCode, AgreesWithTheInterpreter) {
    const CaseIn cases[] = {{F_LOOP, 3, 0}, {F_LOOP, 1, 0}, {F_TAIL, 0, 0}, {F_NEXT, 0, 0}, {F_DSL, 2, 0},
                            {F_DSL, 0, 0}, {F_SWITCH, 0, 0}, {F_SWITCH, 3, 0}, {F_SWITCH, 9, 0}, {F_MULTI, 0, 0},
                            {F_MULTI_B, 0, 0}, {F_ME, 3, 0}, {F_ME_B, 3, 0}, {F_ME_B, 1, 0}, {F_ME_C, 0, 0}};
    for (const CaseIn &c : cases) {
        uint32_t regs[2][32];
        for (int mode = 0; mode < 2; mode++) {
            for (uint32_t &r : ctx.gpr) r = 0;
            ctx.gpr[2] = 7;
            ctx.gpr[4] = c.a0;
            ctx.gpr[5] = c.a1;
            ctx.gpr[31] = RET;
            if (mode == 0) run(c.fn);
            else interp(c.fn);
            EXPECT_EQ(ctx.pc, RET) << std::hex << c.fn << " mode " << mode;
            for (int i = 0; i < 32; i++) regs[mode][i] = ctx.gpr[i];
        }
        for (int i = 0; i < 32; i++) EXPECT_EQ(regs[0][i], regs[1][i]) << std::hex << "fn " << c.fn << " a0 " << c.a0 << " r" << std::dec << i;
    }
}

// With every block sliced, the interpreter runs each block the generated
// function hands over; the function returns at once, charging nothing for
// it, and the results agree with the unsliced run.
TEST_F(GeneratedCode, BlocksHandedToPreciseSlicesAgree) {
    struct Env {
        Env() {
            setenv("PSX_PRECISE_SLICE", "1", 1);
            setenv("PSX_PRECISE_ALWAYS", "1", 1);
            cpu_slice_reread_switches();
            cpu_slice_reset();
            cpu_slice_init();
        }
        ~Env() {
            unsetenv("PSX_PRECISE_SLICE");
            unsetenv("PSX_PRECISE_ALWAYS");
            cpu_slice_reread_switches();
            cpu_slice_reset();
            cpu_slice_init();
        }
    };
    const CaseIn cases[] = {{F_LOOP, 3, 0}, {F_DSL, 2, 0}, {F_SWITCH, 3, 0}, {F_ME, 3, 0}, {F_ME_B, 1, 0}};
    for (const CaseIn &c : cases) {
        uint32_t regs[2][32];
        for (int sliced = 0; sliced < 2; sliced++) {
            std::optional<Env> env;
            if (sliced) env.emplace();
            for (uint32_t &r : ctx.gpr) r = 0;
            ctx.gpr[2] = 7;
            ctx.gpr[4] = c.a0;
            ctx.gpr[31] = RET;
            uint64_t fired = slice_report.slice_fired;
            // The first call only hands its entry block to the interpreter.
            const uint64_t first = call(c.fn);
            if (sliced) {
                EXPECT_GT(slice_report.slice_fired, fired) << std::hex << c.fn;
                EXPECT_EQ(slice_report.slice_block, c.fn);
                EXPECT_GT(first, 0u) << "the interpreter charges what it runs";
            }
            run(ctx.pc);
            EXPECT_EQ(ctx.pc, RET) << std::hex << c.fn << " sliced " << sliced;
            for (int i = 0; i < 32; i++) regs[sliced][i] = ctx.gpr[i];
        }
        for (int i = 0; i < 32; i++) EXPECT_EQ(regs[0][i], regs[1][i]) << std::hex << "fn " << c.fn << " r" << std::dec << i;
    }
}

// A block selected for a forced slice passes force to its check: with
// precise slices on it goes to the interpreter although no event is near,
// where the other blocks run compiled; with slices off it runs compiled.
TEST_F(GeneratedCode, ABlockSelectedForAForcedSliceIsSlicedWithoutANearEvent) {
    EXPECT_NE(body_of(F_FORCED).find("QV_CHARGE_SLICE(3, 0x80010198u, 3, 3, "), std::string::npos) << body_of(F_FORCED);
    EXPECT_NE(body_of(F_TAIL).find("QV_CHARGE_SLICE(2, 0x8001001Cu, 2, 1, "), std::string::npos) << body_of(F_TAIL);
    struct Env {
        Env() {
            setenv("PSX_PRECISE_SLICE", "1", 1);
            unsetenv("PSX_PRECISE_ALWAYS");
            cpu_slice_reread_switches();
            cpu_slice_reset();
            cpu_slice_init();
        }
        ~Env() {
            unsetenv("PSX_PRECISE_SLICE");
            cpu_slice_reread_switches();
            cpu_slice_reset();
            cpu_slice_init();
        }
    };
    ASSERT_EQ(cpu_cycles_to_next_event(), 0xFFFFFFFFu) << "no interrupt source is enabled";
    for (int sliced = 0; sliced < 2; sliced++) {
        std::optional<Env> env;
        if (sliced) env.emplace();
        for (uint32_t fn : {F_FORCED, F_TAIL}) {
            for (uint32_t &r : ctx.gpr) r = 0;
            ctx.gpr[31] = RET;
            const uint64_t fired = slice_report.slice_fired;
            call(fn);
            const bool expect_slice = sliced && fn == F_FORCED;
            EXPECT_EQ(slice_report.slice_fired - fired, expect_slice ? 1u : 0u) << std::hex << fn << " sliced " << sliced;
            if (expect_slice) {
                EXPECT_EQ(slice_report.slice_block, F_FORCED);
            }
            run(ctx.pc);
            EXPECT_EQ(ctx.pc, RET) << std::hex << fn;
            EXPECT_EQ(ctx.gpr[2], fn == F_FORCED ? 9u : 6u) << std::hex << fn << " sliced " << sliced;
        }
    }
}

// A call into the runtime sees the registers the function computed before
// it, and the function goes on with what the call left in the context.
CpuContext *hook_ctx;
uint32_t hook_seen;
void gte_command_probe(CpuContext *c, uint32_t) {
    hook_seen = c->gpr[8];
    c->gpr[9] = 7;
}
TEST_F(GeneratedCode, RuntimeCallsSeeAndChangeTheRegisters) {
    core_services.gte_command = gte_command_probe;
    hook_seen = 0;
    ctx.gpr[8] = 1;
    ctx.gpr[9] = 100;
    ctx.gpr[31] = RET;
    EXPECT_EQ(run(F_GTE), 1);
    EXPECT_EQ(hook_seen, 5u) << "t0 written back before the call";
    EXPECT_EQ(ctx.gpr[2], 12u) << "t1 read again after the call";
    EXPECT_EQ(ctx.gpr[8], 5u);
    EXPECT_EQ(ctx.pc, RET);
}

// The clock's own work runs inside a block charge (here the periodic
// sampler): it sees the loop's registers as they stand at that block, and a
// register it changes (the loop count) takes effect in the same loop.
uint32_t sampler_v0, sampler_calls;
void sampler_probe(uint64_t, uint32_t, uint32_t) {
    if (sampler_calls++ == 0) {
        sampler_v0 = hook_ctx->gpr[2];
        hook_ctx->gpr[4] = 1;
    }
}
TEST_F(GeneratedCode, ChargeWorkSeesAndChangesTheRegisters) {
    hook_ctx = &ctx;
    sampler_calls = 0;
    cpu_sample_period = 64;
    cpu_sample_hook = sampler_probe;
    ctx.gpr[4] = 1000;
    ctx.gpr[5] = 0x80100000;
    ctx.gpr[31] = RET;
    const uint64_t stores = mem_store_count;
    run(F_STORE_LOOP);
    cpu_sample_period = 0;
    cpu_sample_hook = nullptr;
    ASSERT_GE(sampler_calls, 1u);
    EXPECT_GT(sampler_v0, 0u) << "the sampler fired inside the loop";
    EXPECT_EQ(ctx.gpr[2], sampler_v0 + 1) << "the loop ended one pass after the count was changed";
    EXPECT_EQ(ctx.gpr[4], 0u);
    EXPECT_EQ(mem_raw_read32(0x80100000), sampler_v0 + 1);
    EXPECT_EQ(mem_store_count - stores, sampler_v0 + 1) << "every store counted once";
    EXPECT_EQ(ctx.pc, RET);
}

// Quiet polls, stores and cycles advanced inside the function reach the
// runtime's counters exactly when the function leaves.
TEST_F(GeneratedCode, PollsStoresAndCyclesReachTheRuntime) {
    // Stores outside the watched kernel area take the inline path.
    ctx.gpr[4] = 5;
    ctx.gpr[5] = 0x80100000;
    ctx.gpr[31] = RET;
    const uint64_t stores = mem_store_count, polls = irq_periodic_count();
    // Entry block 1; loop block 5 per pass; the return block 2.
    EXPECT_EQ(call(F_STORE_LOOP), 1u + 5u * 5u + 2u);
    EXPECT_EQ(mem_store_count - stores, 5u);
    // Four taken loop branches, the not-taken exit and the return.
    EXPECT_EQ(irq_periodic_count() - polls, 6u);
    EXPECT_EQ(ctx.gpr[2], 5u);
    EXPECT_EQ(mem_raw_read32(0x80100000), 5u);
}

// A store into a watched 256-byte chunk leaves the inline path for the write
// entry, which tells the windowed observer; the chunks on either side stay
// inline. The chunk is found from the masked RAM offset, so the uncached
// segment and the mirrors of 2 MiB RAM hit the same mark; marks hold until
// the watch is reset.
std::vector<uint32_t> text_notes;
void text_note_probe(uint32_t o, uint32_t v, uint32_t w) {
    text_notes.push_back(o);
    text_notes.push_back(v);
    text_notes.push_back(w);
}
TEST_F(GeneratedCode, StoresIntoAWatchedChunkTakeTheWriteEntry) {
    struct Case {
        uint32_t address;
        bool watched;
    } cases[] = {{0x80100100, true},  {0x801001FC, true},  {0x801000FC, false}, {0x80100200, false},
                 {0xA0100180, true},  {0x80300100, true},  {0x80250100, false}, {0x80000400, true}};
    core_services.mem_text_note_store = text_note_probe;
    mem_store_observers |= MEM_OBSERVE_TEXT;
    mem_store_watch_mark_range(0x100100, 0x100);
    for (const Case &k : cases) {
        mem_raw_write32(k.address, 0);
        text_notes.clear();
        ctx.gpr[4] = 3;
        ctx.gpr[5] = k.address;
        ctx.gpr[31] = RET;
        const uint64_t stores = mem_store_count;
        run(F_STORE_LOOP);
        EXPECT_EQ(ctx.pc, RET);
        EXPECT_EQ(mem_raw_read32(k.address), 3u) << std::hex << k.address;
        EXPECT_EQ(mem_store_count - stores, 3u) << std::hex << k.address;
        const uint32_t o = k.address & 0x1FFFFFu;
        const std::vector<uint32_t> seen = {o, 1, 4, o, 2, 4, o, 3, 4};
        EXPECT_EQ(text_notes, k.watched ? seen : std::vector<uint32_t>{}) << std::hex << k.address;
    }
    mem_store_watch_reset();
    text_notes.clear();
    ctx.gpr[4] = 2;
    ctx.gpr[5] = 0x80100100;
    ctx.gpr[31] = RET;
    run(F_STORE_LOOP);
    EXPECT_TRUE(text_notes.empty()) << "the reset took the mark away";
    mem_store_observers &= ~MEM_OBSERVE_TEXT;
}

// What the precision shadow's CPU tracking is told, in order: the kind, the
// instruction word and the values reported with it.
std::vector<std::vector<uint32_t>> reports;
void report_alu(CpuContext *, uint32_t w, uint32_t v, uint32_t a, uint32_t b) { reports.push_back({1, w, v, a, b}); }
void report_load(CpuContext *, uint32_t w, uint32_t a, uint32_t v) { reports.push_back({2, w, a, v}); }
void report_store(CpuContext *, uint32_t w, uint32_t a, uint32_t v) { reports.push_back({3, w, a, v}); }
void report_muldiv(CpuContext *, uint32_t w, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
    reports.push_back({4, w, hi, lo, a, b});
}
void report_cop2(CpuContext *, uint32_t w, uint32_t v, uint32_t a) { reports.push_back({5, w, v, a}); }
void quiet_muldiv(CpuContext *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void quiet_cop2(CpuContext *, uint32_t, uint32_t, uint32_t) {}
// Installs the recording members and says whether tracking is on, as the
// precision shadow does when it is switched on or off.
void set_tracking(bool on) {
    const ExecServiceDefaults &d = exec_service_defaults;
    core_services.pgxp_cpu_alu = on ? report_alu : d.pgxp_cpu_alu;
    core_services.pgxp_cpu_load = on ? report_load : d.pgxp_cpu_load;
    core_services.pgxp_cpu_store = on ? report_store : d.pgxp_cpu_store;
    core_services.pgxp_cpu_muldiv = on ? report_muldiv : quiet_muldiv;
    core_services.pgxp_cpu_cop2 = on ? report_cop2 : quiet_cop2;
    cpu_precision_track = on ? 1 : 0;
}

// With tracking on from the start the function's own blocks run (its loops'
// functions, which report nothing, are not entered) and tell the shadow
// exactly what the interpreter tells it; with tracking off nothing is told.
TEST_F(GeneratedCode, WhileTrackingLoopsReportWhatTheInterpreterReports) {
    const CaseIn cases[] = {{F_LOOP, 3, 0},  {F_DSL, 2, 0},     {F_SWITCH, 3, 0},      {F_SWITCH, 9, 0},
                            {F_MULTI, 0, 0}, {F_ME, 3, 0},      {F_ME_B, 1, 0},        {F_GTE, 0, 0},
                            {F_TAIL, 0, 0},  {F_ME_C, 0, 0},    {F_STORE_LOOP, 4, 0x80100000}};
    for (const CaseIn &k : cases) {
        std::vector<std::vector<uint32_t>> seen[3];
        for (int mode = 0; mode < 3; mode++) {  // generated tracked, interpreter tracked, generated untracked
            for (uint32_t &r : ctx.gpr) r = 0;
            ctx.gpr[2] = 7;
            ctx.gpr[4] = k.a0;
            ctx.gpr[5] = k.a1;
            ctx.gpr[9] = 3;
            ctx.gpr[31] = RET;
            set_tracking(mode < 2);
            reports.clear();
            if (mode == 1) interp(k.fn);
            else run(k.fn);
            EXPECT_EQ(ctx.pc, RET) << std::hex << k.fn << " mode " << mode;
            seen[mode] = reports;
        }
        set_tracking(false);
        // The interpreter also reports results written to r0 (the nops),
        // which the shadow keeps nothing of; generated code leaves them out.
        std::erase_if(seen[1], [](const std::vector<uint32_t> &r) {
            const uint32_t w = r[1], special = (w >> 26) == 0, dest = special ? (w >> 11) & 31 : (w >> 16) & 31;
            const bool hilo_move = special && ((w & 0x3F) == 0x11 || (w & 0x3F) == 0x13);
            return r[0] == 1 && dest == 0 && !hilo_move;
        });
        EXPECT_FALSE(seen[0].empty()) << std::hex << k.fn;
        EXPECT_EQ(seen[0], seen[1]) << std::hex << k.fn << " a0 " << k.a0;
        EXPECT_TRUE(seen[2].empty()) << std::hex << k.fn;
    }
}

// Tracking switched on inside a call made mid-block (here the GTE command's
// full entry): the instructions after the call report, those before it do
// not.
void gte_command_tracking_on(CpuContext *, uint32_t) { set_tracking(true); }
TEST_F(GeneratedCode, TrackingSwitchedOnInACallReportsFromTheNextInstruction) {
    set_tracking(false);
    core_services.gte_command = gte_command_tracking_on;
    reports.clear();
    ctx.gpr[9] = 100;
    ctx.gpr[31] = RET;
    EXPECT_EQ(run(F_GTE), 1);
    set_tracking(false);
    const std::vector<std::vector<uint32_t>> want = {{1, 0x01091021u, 105, 5, 100}};  // addu v0, t0, t1
    EXPECT_EQ(reports, want);
    EXPECT_EQ(ctx.gpr[2], 105u);
}

// Tracking switched on or off by the clock's work inside a block charge of
// a loop (the loop function leaves at that charge's slow path): from that
// block on the loop reports (on), or stops reporting and runs in its loop
// function again from its next jump (off), so exactly the passes after the
// switch report (on) or those before it (off).
bool sampler_turns_on;
void sampler_switches_tracking(uint64_t, uint32_t, uint32_t) {
    if (sampler_calls++ == 0) {
        sampler_v0 = hook_ctx->gpr[2];
        set_tracking(sampler_turns_on);
    }
}
TEST_F(GeneratedCode, TrackingSwitchedInALoopsChargeTakesEffectFromThatBlock) {
    for (bool on : {true, false}) {
        hook_ctx = &ctx;
        sampler_calls = 0;
        sampler_turns_on = on;
        set_tracking(!on);
        reports.clear();
        cpu_sample_period = 64;
        cpu_sample_hook = sampler_switches_tracking;
        ctx.gpr[4] = 40;
        ctx.gpr[5] = 0x80100000;
        ctx.gpr[31] = RET;
        run(F_STORE_LOOP);
        cpu_sample_period = 0;
        cpu_sample_hook = nullptr;
        set_tracking(false);
        ASSERT_GE(sampler_calls, 1u);
        ASSERT_GT(sampler_v0, 0u) << "the sampler fired inside the loop";
        ASSERT_LT(sampler_v0, 40u);
        EXPECT_EQ(ctx.gpr[2], 40u);
        // Each pass: addiu v0, sw v0, addiu a0; the pass whose block charge
        // switched is the first to follow the new setting.
        std::vector<uint32_t> stored;
        for (const auto &r : reports)
            if (r[0] == 3) stored.push_back(r[3]);
        std::vector<uint32_t> want;
        for (uint32_t v = on ? sampler_v0 + 1 : 1; v <= (on ? 40u : sampler_v0); v++) want.push_back(v);
        EXPECT_EQ(stored, want) << (on ? "on" : "off");
        EXPECT_EQ(reports.size(), 3 * want.size() + (on ? 0u : 1u)) << "plus the entry's li when tracked from the start";
    }
}

// A store in a loop's delay slot that takes its slow path (a watched chunk)
// leaves the loop function while the branch still waits: the function goes
// on after the store with the branch's condition the loop computed, so the
// loop makes exactly its passes, each store once, the cycles and polls as
// when nothing is watched, and the registers as the interpreter has them.
TEST_F(GeneratedCode, ASlowStoreInALoopsDelaySlotKeepsTheBranchWaiting) {
    core_services.mem_text_note_store = text_note_probe;
    mem_store_observers |= MEM_OBSERVE_TEXT;
    uint64_t cycles[2] = {}, polls[2] = {};
    for (int watched = 0; watched < 2; watched++) {
        if (watched) mem_store_watch_mark_range(0x100100, 4);
        text_notes.clear();
        for (uint32_t &r : ctx.gpr) r = 0;
        ctx.gpr[4] = 5;
        ctx.gpr[5] = 0x80100100;
        ctx.gpr[31] = RET;
        const uint64_t stores = mem_store_count, p0 = irq_periodic_count();
        cycles[watched] = call(F_SLOT_LOOP);
        polls[watched] = irq_periodic_count() - p0;
        EXPECT_EQ(ctx.pc, RET);
        EXPECT_EQ(ctx.gpr[4], 0u);
        EXPECT_EQ(mem_store_count - stores, 5u) << watched;
        std::vector<uint32_t> want;
        if (watched)
            for (uint32_t v : {4u, 3u, 2u, 1u, 0u}) want.insert(want.end(), {0x100100u, v, 4u});
        EXPECT_EQ(text_notes, want) << watched;
    }
    EXPECT_EQ(cycles[0], 5u * 3u + 2u) << "the loop block 3 a pass, the return block 2";
    EXPECT_EQ(cycles[1], cycles[0]);
    EXPECT_EQ(polls[1], polls[0]);
    uint32_t regs[32];
    for (int i = 0; i < 32; i++) regs[i] = ctx.gpr[i];
    for (uint32_t &r : ctx.gpr) r = 0;
    ctx.gpr[4] = 5;
    ctx.gpr[5] = 0x80100100;
    ctx.gpr[31] = RET;
    interp(F_SLOT_LOOP);
    for (int i = 0; i < 32; i++) EXPECT_EQ(ctx.gpr[i], regs[i]) << "r" << i;
    mem_store_observers &= ~MEM_OBSERVE_TEXT;
    mem_store_watch_reset();
}

// A write of SR is seen by the next store in the same function: with the
// cache isolated the store does not reach RAM; once SR is cleared it does.
TEST_F(GeneratedCode, StoresFollowSrWrittenInTheFunction) {
    for (uint32_t sr : {0x10000u, 0u}) {
        mem_raw_write32(0x80100000, 0);
        mem_raw_write32(0x80100004, 0);
        ctx.gpr[4] = 0x1234;
        ctx.gpr[5] = 0x80100000;
        ctx.gpr[6] = sr;
        ctx.gpr[31] = RET;
        run(F_ISOLATE);
        EXPECT_EQ(mem_raw_read32(0x80100000), sr ? 0u : 0x1234u) << std::hex << sr;
        EXPECT_EQ(mem_raw_read32(0x80100004), 0x1234u) << std::hex << sr;
        EXPECT_EQ(ctx.cop0[COP0_SR], 0u);
    }
}

TEST_F(GeneratedCode, LoopChargesItsBlockOnEveryIteration) {
    ctx.gpr[4] = 3;
    ctx.gpr[31] = RET;
    // Entry block 1, loop block 4 per iteration, return block 2.
    EXPECT_EQ(call(F_LOOP), 1u + 3u * 4u + 2u);
    EXPECT_EQ(ctx.gpr[2], 6u);
    EXPECT_EQ(ctx.pc, RET);
    EXPECT_EQ(current_func, F_LOOP);
}

TEST_F(GeneratedCode, DelaySlotPlacement) {
    ctx.gpr[31] = RET;
    // Slot is the next entry: block of 2 then the slot's own 1.
    EXPECT_EQ(call(F_TAIL), 3u);
    EXPECT_EQ(ctx.gpr[2], 6u);
    EXPECT_EQ(ctx.pc, RET);
    // Slot is a label: the label's whole block is charged when the jump runs it.
    ctx.gpr[4] = 2;
    EXPECT_EQ(call(F_DSL), 2u + 4u + 3u + 4u);
    EXPECT_EQ(ctx.gpr[2], 102u);
    ctx.gpr[4] = 0;
    EXPECT_EQ(call(F_DSL), 2u + 4u + 3u + 2u);
    EXPECT_EQ(ctx.gpr[2], 1u);
    // JAL whose slot stores r31 stores the return address.
    ctx.gpr[5] = 0x80002000;
    call(F_CALL);
    EXPECT_EQ(mem_raw_read32(0x80002000), 0x80010108u);
    EXPECT_EQ(ctx.gpr[31], 0x80010108u);
    EXPECT_EQ(ctx.pc, F_LOOP);
    EXPECT_EQ(last_store_pc, 0x80010104u);
}

TEST_F(GeneratedCode, ResumeRowsAndUnknownKeys) {
    // A label row resumes inside the container: case 2 of the switch.
    const MainExeRow *row = guest_fixture_layout.find(0x80010098);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->resume, 0x80010098u);
    EXPECT_EQ(row->fn, guest_fixture_layout.find(F_SWITCH)->fn);
    ctx.gpr[31] = RET;
    current_func = 0;
    run(0x80010098);
    EXPECT_EQ(ctx.gpr[2], 12u);
    EXPECT_EQ(current_func, 0u) << "a resume at a label does not write current_func";
    // A key that is no label starts the container at its entry.
    ctx.gpr[4] = 2;
    ctx.pc = 0x12345678;
    guest_fixture_layout.find(F_LOOP)->fn(&ctx);
    EXPECT_EQ(ctx.gpr[2], 3u);
    EXPECT_EQ(current_func, F_LOOP);
    // Only the KSEG0 spelling and word-aligned pcs have rows.
    EXPECT_EQ(guest_fixture_layout.find(0xA0010000), nullptr);
    EXPECT_EQ(guest_fixture_layout.find(F_LOOP + 2), nullptr);
    EXPECT_EQ(guest_fixture_layout.find(0x800100BC), nullptr) << "jump-table words have no row";
}

// Each entry of a routine has a container of its own: entered at any entry
// it gives that entry's result and current_func, and a loop that crosses a
// further entry stays in one container.
TEST_F(GeneratedCode, EntryContainersRunFromEachEntry) {
    struct Case {
        uint32_t entry, a0, v0, want_v0;
        int calls;  // host functions the dispatcher loop calls
    } cases[] = {
        {F_ME, 3, 0, 2 * (3 * 4 + 16), 1},     // loop, continuation and both further entries in one container
        {F_ME_B, 3, 5, 2 * (5 + 1 + 2 * 4 + 16), 2},  // the loop head lies before f_me_b: resumed once in f_me's container
        {F_ME_B, 1, 5, 2 * (5 + 1 + 16), 1},
        {F_ME_C, 0, 5, 10, 1},
        {F_MULTI, 0, 0, 3, 1},
        {F_MULTI_B, 0, 7, 9, 1},
    };
    for (const Case &c : cases) {
        ctx.gpr[2] = c.v0;
        ctx.gpr[4] = c.a0;
        ctx.gpr[31] = RET;
        current_func = 0;
        EXPECT_EQ(run(c.entry), c.calls) << std::hex << c.entry;
        EXPECT_EQ(ctx.pc, RET);
        EXPECT_EQ(ctx.gpr[2], c.want_v0) << std::hex << c.entry;
        EXPECT_EQ(current_func, c.entry) << "a resume at a label leaves the entry's value";
    }
    // One charge per block, as the per-entry cut had: 1 + 3 x (1 + 4) + 1 + 3.
    ctx.gpr[4] = 3;
    ctx.gpr[31] = RET;
    EXPECT_EQ(call(F_ME), 20u);
    // A label two containers have is resumed in the one of the highest entry.
    EXPECT_EQ(guest_fixture_layout.find(F_ME_CONT)->fn, guest_fixture_layout.find(F_ME_B)->fn);
    EXPECT_EQ(guest_fixture_layout.find(F_ME_LOOP)->fn, guest_fixture_layout.find(F_ME)->fn);
}

// Every container's code range runs to the routine's end, so code rewritten
// behind an entry invalidates the containers of all entries before it.
TEST_F(GeneratedCode, EntryContainerRangesShareTheRoutineEnd) {
    for (uint32_t e : {F_ME, F_ME_B, F_ME_C}) {
        const MainExeRow *row = guest_fixture_layout.find(e);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->range_count, 1u);
        EXPECT_EQ(row->ranges[0].address, e);
        EXPECT_EQ(row->ranges[0].address + row->ranges[0].length, F_ME_END);
        EXPECT_TRUE(cpu_static_main_code_valid(e)) << std::hex << e;
    }
    ctx.write32(F_ME_C, 0x00021080);  // sll v0, v0, 2
    for (uint32_t e : {F_ME, F_ME_B, F_ME_C}) EXPECT_FALSE(cpu_static_main_code_valid(e)) << std::hex << e;
    EXPECT_TRUE(cpu_static_main_code_valid(F_CALL)) << "the routine before is untouched";
    ctx.write32(F_ME_C, 0x00021040);
    ctx.write32(F_ME_B, 0x24420002);  // addiu v0, v0, 2
    EXPECT_FALSE(cpu_static_main_code_valid(F_ME));
    EXPECT_FALSE(cpu_static_main_code_valid(F_ME_B));
    EXPECT_TRUE(cpu_static_main_code_valid(F_ME_C)) << "its range starts behind the rewritten word";
}

// Where generated code differs on purpose from an exception-raising CPU.
TEST_F(GeneratedCode, SignedOverflowIsFatalAndLeavesTheDestination) {
    ctx.gpr[4] = 0x7FFFFE00;
    ctx.gpr[5] = 0x200;
    ctx.gpr[2] = 0x55;
    const OwnTempDir own;
    ASSERT_FALSE(own.path.empty());
    {
        const InFolder in(own.path);
        ASSERT_TRUE(in.ok);
        if (setjmp(fatal_env) == 0) {
            call(F_OVF);
            FAIL() << "no fatal report";
        }
    }
    EXPECT_NE(fatal_text.find("OVERFLOW @ PC=0x800100DC"), std::string::npos) << fatal_text;
    EXPECT_EQ(file_text(own.path + "/psx_crash.txt"), fatal_text + "\n") << "the report's line in the working folder";
    EXPECT_EQ(ctx.gpr[2], 0x55u);
    ctx.gpr[4] = 0x7FFFFDFF;
    ctx.gpr[31] = RET;
    call(F_OVF);
    EXPECT_EQ(ctx.gpr[2], 0x7FFFFFFFu);
}

TEST_F(GeneratedCode, MisalignedLoadReadsTheBytesThere) {
    for (uint32_t i = 0; i < 8; i++) mem_raw_write8(0x80003000 + i, 0x10 + i);
    ctx.gpr[4] = 0x80003000;
    ctx.gpr[31] = RET;
    call(F_MIS);
    EXPECT_EQ(ctx.gpr[2], 0x14131211u);
    EXPECT_EQ(ctx.pc, RET);
}

TEST_F(GeneratedCode, ReservedInstructionRaisesItsExceptionInPlace) {
    ctx.cop0[COP0_SR] = 0x00000401;
    ctx.cop0[COP0_CAUSE] = 0x80000000;  // BD set before: cleared
    call(F_RES);
    EXPECT_EQ(ctx.cop0[COP0_EPC], F_RES);
    EXPECT_EQ(ctx.cop0[COP0_SR], 0x00000404u);
    EXPECT_EQ(ctx.cop0[COP0_CAUSE] & 0x8000007Cu, 0x28u);
    EXPECT_EQ(ctx.pc, 0x80000080u);
    ctx.cop0[COP0_SR] = 0x00400000;
    call(F_RES);
    EXPECT_EQ(ctx.pc, 0xBFC00180u);
}

TEST_F(GeneratedCode, ScaledChargeCarriesTheFraction) {
    cpu_cycle_scale_set_raw(0x8000);
    ctx.gpr[31] = RET;
    // Blocks of 2 and 1 at scale 0.5: 1 cycle, then 0 with 0x8000 carried;
    // the second call's blocks pick the carried half up (1.5, then 1.0).
    EXPECT_EQ(call(F_TAIL), 1u);
    EXPECT_EQ(cpu_cycle_fraction, 0x8000u);
    EXPECT_EQ(call(F_TAIL), 2u);
    EXPECT_EQ(cpu_cycle_fraction, 0u);
}

// Two overlay images linked at one address: the variant whose bytes are in
// RAM serves the pc; resume keys are checked.
TEST_F(GeneratedCode, OverlaysAtOneAddressPickTheVariantInMemory) {
    GuestFn (*find)(uint32_t) = guest_fixture_layout.overlay_find;
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(overlay_static_find, find);
    auto load = [&](std::initializer_list<uint32_t> words) {
        uint32_t a = 0x80100000;
        for (uint32_t w : words) ctx.write32(a, w), a += 4;
    };
    const std::initializer_list<uint32_t> a_words = {0x24020002, 0x24420100, 0x2484FFFF, 0x1C80FFFD, 0, 0x03E00008, 0};
    const std::initializer_list<uint32_t> b_words = {0x24020007, 0x03E00008, 0x24420001};
    load(a_words);
    GuestFn fa = find(0x80100000);
    ASSERT_NE(fa, nullptr);
    ctx.gpr[4] = 2;
    ctx.gpr[31] = RET;
    ctx.pc = 0;
    fa(&ctx);
    EXPECT_EQ(ctx.gpr[2], 0x202u);
    EXPECT_EQ(ctx.pc, RET);
    EXPECT_EQ(current_func, 0x80100000u);
    // A label row of A: its resume stub enters the container at the loop head.
    GuestFn la = find(0x80100004);
    ASSERT_NE(la, nullptr);
    ctx.gpr[2] = 5;
    ctx.gpr[4] = 1;
    current_func = 0;
    ctx.pc = 0;
    la(&ctx);
    EXPECT_EQ(ctx.gpr[2], 0x105u);
    EXPECT_EQ(current_func, 0u);

    load(b_words);
    GuestFn fb = find(0x80100000);
    ASSERT_NE(fb, nullptr);
    EXPECT_NE(fb, fa);
    EXPECT_EQ(find(0x80100004), nullptr) << "B has no label there";
    ctx.pc = 0;
    fb(&ctx);
    EXPECT_EQ(ctx.gpr[2], 8u);
    // A resume key the function does not have: reported, pc restored, nothing run.
    uint64_t bad = ovl_bad_resume_count();
    ctx.gpr[2] = 0x77;
    ctx.pc = 0x80100008;
    fb(&ctx);
    EXPECT_EQ(ctx.pc, 0x80100008u);
    EXPECT_EQ(ctx.gpr[2], 0x77u);
    EXPECT_EQ(ovl_bad_resume_count(), bad + 1);
    // Neither image in memory: no variant.
    ctx.write32(0x80100000, 0x24020009);
    EXPECT_EQ(find(0x80100000), nullptr);
}

// An overlay routine with two entries: each entry's container runs the
// routine from there and writes its own entry; a label both containers have
// is served by either; one container refuses the other's entry as a key.
TEST_F(GeneratedCode, OverlayEntryContainers) {
    GuestFn (*find)(uint32_t) = guest_fixture_layout.overlay_find;
    ASSERT_NE(find, nullptr);
    const uint32_t words[] = {0x24020000, 0x24420003, 0x24420001, 0x2484FFFF, 0x1C80FFFE, 0x24420010, 0x03E00008, 0};
    for (uint32_t i = 0; i < 8; i++) ctx.write32(0x80110000 + 4 * i, words[i]);
    GuestFn s = find(0x80110000), e = find(0x80110008), l = find(0x8011000C);
    ASSERT_TRUE(s && e && l);
    EXPECT_NE(s, e);
    struct Case {
        GuestFn fn;
        uint32_t a0, v0, want_v0, want_func;
    } cases[] = {{s, 2, 0, 36, 0x80110000}, {e, 2, 5, 38, 0x80110008}, {l, 1, 0, 16, 0x12345678}};
    for (const Case &c : cases) {
        ctx.gpr[2] = c.v0;
        ctx.gpr[4] = c.a0;
        ctx.gpr[31] = RET;
        ctx.pc = 0;
        current_func = 0x12345678;
        c.fn(&ctx);
        EXPECT_EQ(ctx.pc, RET);
        EXPECT_EQ(ctx.gpr[2], c.want_v0);
        EXPECT_EQ(current_func, c.want_func);
    }
    uint64_t bad = ovl_bad_resume_count();
    ctx.pc = 0x80110008;
    s(&ctx);
    EXPECT_EQ(ctx.pc, 0x80110008u) << "the other entry is no resume key of this container";
    EXPECT_EQ(ovl_bad_resume_count(), bad + 1);
    // Code changed behind the second entry: neither container matches.
    ctx.write32(0x80110018, 0x03E00009);
    EXPECT_EQ(find(0x80110000), nullptr);
    EXPECT_EQ(find(0x80110008), nullptr);
    EXPECT_EQ(find(0x8011000C), nullptr);
}

// The same function linked at two addresses 8 bytes apart (images D and E):
// label 0x8012000C belongs to both with one content hash. Each has its own
// resume stub, and the one whose bytes are in memory serves the label, with
// the interpreter's result.
TEST_F(GeneratedCode, IdenticalOverlayFunctionsAtTwoAddressesKeepTheirOwnResumeStubs) {
    GuestFn (*find)(uint32_t) = guest_fixture_layout.overlay_find;
    ASSERT_NE(find, nullptr);
    const uint32_t words[] = {0x24050002, 0x24420001, 0x2484FFFF, 0x24420010, 0x1C80FFFC, 0,
                              0x24A5FFFF, 0x1CA0FFFB, 0,          0x03E00008, 0};
    const uint32_t label = 0x8012000C;
    uint32_t got[2] = {};
    for (uint32_t at : {0x80120000u, 0x80120008u}) {
        SCOPED_TRACE(at);
        for (uint32_t i = 0; i < 0x40; i += 4) ctx.write32(0x80120000 + i, 0);
        for (uint32_t i = 0; i < 11; i++) ctx.write32(at + 4 * i, words[i]);
        GuestFn fn = find(label);
        ASSERT_NE(fn, nullptr);
        ASSERT_NE(find(at), nullptr);
        auto start = [&] {
            ctx.gpr[2] = 0;
            ctx.gpr[4] = 3;
            ctx.gpr[5] = 2;
            ctx.gpr[31] = RET;
        };
        start();
        ctx.pc = 0;
        fn(&ctx);
        ASSERT_EQ(ctx.pc, RET);
        uint32_t v0 = ctx.gpr[2], a0 = ctx.gpr[4], a1 = ctx.gpr[5];
        start();
        interp(label);
        EXPECT_EQ(ctx.pc, RET);
        EXPECT_EQ(v0, ctx.gpr[2]);
        EXPECT_EQ(a0, ctx.gpr[4]);
        EXPECT_EQ(a1, ctx.gpr[5]);
        got[at == 0x80120008u] = v0;
    }
    EXPECT_NE(got[0], got[1]) << "the label is the outer loop head of one copy and the inner of the other";
}

}  // namespace

// Configured widescreen sites: the instructions listed (any segment form)
// ask the runtime's site decisions; every other instruction is emitted plain.
TEST(RecompEmit, WidescreenSitesAskTheSiteDecisions) {
    RecompImage img;
    img.base = 0x80020000;
    img.words = {0x04800003,   // bltz a0, +3            (site)
                 0x00000000,   // nop
                 0x28820140,   // slti v0, a0, 320       (site)
                 0x28830140,   // slti v1, a0, 320       (not listed)
                 0x84850000,   // lh a1, 0(a0)           (site)
                 0xA4850000,   // sh a1, 0(a0)           (site)
                 0x03E00008,   // jr ra
                 0x00000000};
    img.code_end = img.base + 4 * uint32_t(img.words.size());
    img.seeds = {img.base};
    img.ws_sites = {0x00020000, 0x00020008, 0x00020010, 0x00020014};
    std::string t = recomp_emit(img, recomp_analyse(img, RecompOptions{}), RecompOptions{});
    EXPECT_NE(t.find("QV_CALL(qv_cond = cpu_ws_site_branch(0x80020000u, 0x04800003u, r4, 0u, qv_cond));"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("QV_CALL(qv_r = cpu_ws_site_alu_in(c, 0x80020008u, 0x28820140u, qv_s, qv_u,"), std::string::npos) << t;
    EXPECT_EQ(t.find("cpu_ws_site_alu_in(c, 0x8002000Cu"), std::string::npos) << "an unlisted instruction stays plain";
    EXPECT_NE(t.find("QV_CALL(qv_r = cpu_ws_site_load(0x80020010u, 0x84850000u, r5)); r5 = qv_r;"), std::string::npos) << t;
    EXPECT_NE(t.find("cpu_ws_site_store16(0x80020014u, 0xA4850000u, r5)"), std::string::npos) << t;
    img.ws_sites.clear();
    t = recomp_emit(img, recomp_analyse(img, RecompOptions{}), RecompOptions{});
    EXPECT_EQ(t.find("cpu_ws_site"), std::string::npos);
}
