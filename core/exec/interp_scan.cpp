// Automatic widescreen sites: pattern scans over a window of guest code
// around an interpreted instruction, cached per address.
#include "core/exec/interp_scan.h"

#include <algorithm>
#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/exec/interp.h"
#include "core/exec/interp_inline.h"
#include "core/machine/services.h"

// Decides whether a guest instruction is a widescreen site by matching the code around its
// address, and remembers the answer per pc. A depth lookup copies up to 257 words of RAM and looks
// for a MULT, traces its operands backward to a constant and a scratchpad load, then follows the
// quotient forward to two additions, which are the sites. The two compare lookups hand their
// window to matchers in core_services instead. Answers sit in direct-mapped tables, allocated on
// first use, and hold while the pc, its word and mem_code_generation stay the same.
void cpu_site_hooks_refresh();  // interp_sites.cpp

using namespace interp_detail;

namespace {

// The low 16 bits sign-extended: 0xFFFC gives -4. For a branch this counts words from its delay
// slot, so it can be added to word indexes directly.
inline int32_t simm_of(uint32_t w) { return int16_t(w & 0xFFFF); }

bool is_j(uint32_t w) { return op_of(w) == 2; }
bool is_cond_branch(uint32_t w) {
    const uint32_t op = op_of(w);
    return op == 1 || (op >= 4 && op <= 7);
}
bool is_jr_jalr(uint32_t w) { return op_of(w) == 0 && (fn_of(w) == 8 || fn_of(w) == 9); }
bool is_jal_jalr(uint32_t w) { return op_of(w) == 3 || (op_of(w) == 0 && fn_of(w) == 9); }

// The single conditional branch in [lower, index - 3] whose target is index.
int unique_branch_to(const uint32_t *words, int index, int lower) {
    int found = -1;
    for (int i = lower; i <= index - 3; i++) {
        if (!is_cond_branch(words[i]) || i + 1 + simm_of(words[i]) != index) continue;
        // With two branches to the same place the register's value depends on the path taken, so
        // the search gives up.
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

// A register move: ADDU or OR with exactly one non-zero source; *src gets it.
bool is_move(uint32_t w, uint32_t *src) {
    if (op_of(w) != 0 || (fn_of(w) != 0x21 && fn_of(w) != 0x25)) return false;
    const uint32_t s = rs_of(w), t = rt_of(w);
    // Both sources zero is a clear and both non-zero is a real addition or OR; neither is a copy.
    if ((s == 0) == (t == 0)) return false;
    *src = s ? s : t;
    return true;
}

// The backward walk shared by the two tracers: finds the index of the
// instruction that last wrote `reg` before words[end]. Returns -1 when none
// is found within the window, -2 when a block boundary was followed to a
// branch (*redirect receives the new end), -3 on a call that may clobber.
int walk_back(const uint32_t *words, int end, int lower, uint32_t reg, int *redirect) {
    for (int k = end - 1; k >= lower; k--) {
        if (k >= 1 && is_j(words[k - 1])) {
            // words[k] is a jump's delay slot: the code after it is reached
            // only by a branch.
            const int b = unique_branch_to(words, k + 1, lower);
            // The walk resumes with the branch's own delay slot, which runs before the target is
            // reached. With a jump at 10 and its slot at 11, a branch at 5 with offset 6 targets 5
            // + 1 + 6 = 12, so the new end is 7 and word 6 is looked at next.
            if (b < 0) return -1;
            *redirect = b + 2;
            return -2;
        }
        // Registers 16 to 23 (s0-s7) are preserved by callees under the MIPS calling convention,
        // so their trace may go past a call.
        if (is_jal_jalr(words[k]) && !(reg >= 16 && reg <= 23)) return -3;
        if (insn_dest_reg(words[k]) == int(reg)) return k;
    }
    return -1;
}

}  // namespace

// Gives -1 for instructions without a general destination register, such as stores, conditional
// branches and MULT, whose result goes to HI/LO. A NOP is SLL with rd 0 and gives 0, which is
// harmless to the tracers because they settle register 0 before walking.
int insn_dest_reg(uint32_t w) {
    const uint32_t op = op_of(w);
    if (op >= 8 && op <= 15) return int(rt_of(w));
    if (op >= 0x20 && op <= 0x26) return int(rt_of(w));
    if ((op == 0x10 || op == 0x12) && rs_of(w) <= 2) return int(rt_of(w));
    if (op == 3) return 31;
    if (op == 0) {
        const uint32_t f = fn_of(w);
        if (f <= 0x07 || f == 0x09 || f == 0x10 || f == 0x12 || (f >= 0x20 && f <= 0x2B)) return int(rd_of(w));
    }
    return -1;
}

// Evaluates a register by recursing through LUI, ORI, ADDIU and moves up to its last writer. Each
// step, also one across a branch, uses up one unit of depth, and register 0 is answered even at
// depth 0. *out is written only on success.
bool reg_constant_value(const uint32_t *words, int end, int lower, uint32_t reg, int depth, uint32_t *out) {
    if (reg == 0) {
        *out = 0;
        return true;
    }
    if (depth <= 0) return false;
    int redirect = 0;
    const int k = walk_back(words, end, lower, reg, &redirect);
    if (k == -2) return reg_constant_value(words, redirect, lower, reg, depth - 1, out);
    if (k < 0) return false;
    const uint32_t w = words[k];
    uint32_t src = 0, c = 0;
    switch (op_of(w)) {
    case 0x0F:
        *out = (w & 0xFFFF) << 16;
        return true;
    case 0x0D:
        // The source is traced from k, not end, so an instruction that reads and writes the same
        // register finds the older value. LUI 0x6666 followed by ORI 0x6667 gives 0x66660000 |
        // 0x6667 = 0x66666667.
        if (!reg_constant_value(words, k, lower, rs_of(w), depth - 1, &c)) return false;
        *out = c | (w & 0xFFFF);
        return true;
    case 0x09:
        if (!reg_constant_value(words, k, lower, rs_of(w), depth - 1, &c)) return false;
        *out = c + uint32_t(simm_of(w));
        return true;
    default:
        if (is_move(w, &src)) return reg_constant_value(words, k, lower, src, depth - 1, out);
        return false;
    }
}

// Tells whether a value derives from the halfword at 0x1F800176. Added immediates are ignored,
// since just the origin matters, and depth bounds the recursion, which can fork at an ADDU.
bool reg_traces_to_scratch(const uint32_t *words, int end, int lower, uint32_t reg, int depth) {
    if (depth <= 0 || reg == 0) return false;
    int redirect = 0;
    const int k = walk_back(words, end, lower, reg, &redirect);
    if (k == -2) return reg_traces_to_scratch(words, redirect, lower, reg, depth - 1);
    if (k < 0) return false;
    const uint32_t w = words[k], op = op_of(w);
    if (op == 0x21 || op == 0x25) {
        uint32_t base = 0;
        // The address needs a base that can be computed: LUI 0x1F80 with offset 0x176 matches. The
        // mask drops the segment bits, so 0x9F800176 matches too.
        if (!reg_constant_value(words, k, lower, rs_of(w), 4, &base)) return false;
        return ((base + uint32_t(simm_of(w))) & 0x1FFFFFFF) == 0x1F800176u;
    }
    if (op == 0x08 || op == 0x09) return reg_traces_to_scratch(words, k, lower, rs_of(w), depth - 1);
    if (op == 0) {
        switch (fn_of(w)) {
        case 0x21:
            return reg_traces_to_scratch(words, k, lower, rs_of(w), depth - 1) ||
                   reg_traces_to_scratch(words, k, lower, rt_of(w), depth - 1);
        case 0x25: {
            uint32_t src = 0;
            return is_move(w, &src) && reg_traces_to_scratch(words, k, lower, src, depth - 1);
        }
        case 0x23:
            // For SUBU the minuend alone is followed; a value that is merely subtracted does not
            // count as the origin.
            return reg_traces_to_scratch(words, k, lower, rs_of(w), depth - 1);
        default:
            return false;
        }
    }
    return false;
}

namespace {

// The two additions made to one quotient: their guest addresses, with h the immediate of the first
// and g that of the second.
struct PairResult {
    bool found;
    uint32_t e_addr, f_addr;
    int32_t h, g;
};

// Steps 3-4 for the MULT at i with constant operand e and depth operand f.
PairResult scan_pair(const uint32_t *words, int count, uint32_t base, int i) {
    PairResult none{false, 0, 0, 0, 0};
    int g = -1;
    // The MFHI and the shift must lie within the 16 words after the MULT, with no jump or branch
    // on the way.
    const int walk_end = std::min(count, i + 17);
    for (int j = i + 1; j < walk_end; j++) {
        const uint32_t w = words[j];
        if (is_cond_branch(w) || op_of(w) == 2 || op_of(w) == 3 || is_jr_jalr(w)) return none;
        if (op_of(w) == 0 && fn_of(w) == 0x10) {
            g = int(rd_of(w));
            continue;
        }
        // The high word of x * 0x66666667 is about 0.4x, and shifting it right by 5 more divides x
        // by 80: 800 gives 320, then 10. The first shift that fits settles the result, as the code
        // below returns either way.
        if (g < 0 || op_of(w) != 0 || fn_of(w) != 0x03 || int(rt_of(w)) != g || ((w >> 6) & 31) != 5) continue;
        // The quotient is in h from here on.
        uint32_t h = rd_of(w);
        bool first = false, second = false;
        uint32_t wreg = 0;
        PairResult r{false, 0, 0, 0, 0};
        int limit = std::min(count, j + 1 + 8);
        for (int k = j + 1; k < limit; k++) {
            const uint32_t x = words[k], op = op_of(x);
            const uint32_t addr = base + 4u * uint32_t(k);
            if (op == 2) {  // J: only its delay slot is still on the path
                // The limit becomes the word after the delay slot; what follows that in memory is
                // not what runs next.
                limit = std::min(limit, k + 2);
                continue;
            }
            if (op == 3 || is_cond_branch(x) || is_jr_jalr(x)) break;
            if ((op == 0x08 || op == 0x09) && rs_of(x) == h) {
                if (!first) {
                    // The quotient is overwritten by the first addition, so no second one could
                    // start from the same value.
                    if (rt_of(x) == h) return none;
                    first = true;
                    wreg = rt_of(x);
                    r.e_addr = addr;
                    r.h = simm_of(x);
                    continue;
                }
                if (rt_of(x) != wreg) {
                    second = true;
                    r.f_addr = addr;
                    r.g = simm_of(x);
                    break;
                }
                break;  // writes w again
            }
            if (op >= 0x08 && op <= 0x0F && (rt_of(x) == h || (first && rt_of(x) == wreg))) break;
            uint32_t src = 0;
            // A plain copy of the quotient counts as an addition of 0.
            if (is_move(x, &src) && src == h && rd_of(x) != h) {
                if (!first) {
                    first = true;
                    wreg = rd_of(x);
                    r.e_addr = addr;
                    r.h = 0;
                    // A sign-fix idiom after the move is passed over.
                    const uint32_t m = rd_of(x);
                    if (k + 5 < count) {
                        const uint32_t sll = (h << 16) | (h << 11) | (16u << 6);
                        const uint32_t *n = &words[k + 1];
                        // The five words are SLL h,h,16; BGEZ h,+3; ADDIU h,m,imm; a clear of m;
                        // and the same ADDIU again. The branch sits at k + 2 and targets k + 6,
                        // just past the repeat, so both paths meet where the scan resumes.
                        // Unskipped, the SLL would count as a write to h and end the search.
                        const bool idiom = n[0] == sll && op_of(n[1]) == 1 && rt_of(n[1]) == 1 &&
                                           rs_of(n[1]) == h && simm_of(n[1]) == 3 && op_of(n[2]) == 0x09 &&
                                           rt_of(n[2]) == h && rs_of(n[2]) == m && n[3] == ((m << 11) | 0x21) &&
                                           n[4] == n[2];
                        if (idiom) {
                            k += 5;
                            limit = std::min(count, k + 1 + 8);
                        }
                    }
                    continue;
                }
                if (rd_of(x) != wreg) {
                    second = true;
                    r.f_addr = addr;
                    r.g = 0;
                    break;
                }
            }
            const bool reads_h = op == 0 && ((fn_of(x) == 0x23 && (rs_of(x) == h || rt_of(x) == h)) ||
                                            (fn_of(x) == 0x21 && rs_of(x) && rt_of(x) && (rs_of(x) == h || rt_of(x) == h)));
            if (reads_h) {
                if (first) return none;  // only one add before the value moved on
                // Before the first addition, an ADDU or SUBU on the quotient, such as a sign
                // correction, passes the role of h to its destination.
                h = rd_of(x);
                continue;
            }
            const int d = insn_dest_reg(x);
            // Once the quotient or the first result is overwritten, a later match would concern
            // another value.
            if (d >= 0 && (uint32_t(d) == h || (first && uint32_t(d) == wreg))) break;
        }
        // Equal immediates leave no distance between the two results, so they make no site.
        if (!first || !second || r.h == r.g) return none;
        r.found = true;
        return r;
    }
    return none;
}

// MULTs close together can lead to the same additions; this keeps an address from being reported
// twice.
bool listed(const DepthSite *out, int n, uint32_t address) {
    for (int i = 0; i < n; i++)
        if (out[i].address == address) return true;
    return false;
}

}  // namespace

// Returns the number of sites written to out. Sites beyond capacity are dropped without notice.
int depth_pattern_scan(const uint32_t *words, int count, uint32_t base, DepthSite *out, int capacity) {
    int n = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t w = words[i];
        if (op_of(w) != 0 || fn_of(w) != 0x18) continue;
        // MULT is commutative, so either operand may hold the constant.
        const uint32_t pairs[2][2] = {{rs_of(w), rt_of(w)}, {rt_of(w), rs_of(w)}};
        const int lower = std::max(i - 48, 0);
        for (const auto &p : pairs) {
            if (p[0] == p[1]) continue;
            uint32_t c = 0;
            if (!reg_constant_value(words, i, lower, p[0], 4, &c) || c != 0x66666667u) continue;
            if (!reg_traces_to_scratch(words, i, lower, p[1], 8)) continue;
            const PairResult r = scan_pair(words, count, base, i);
            if (!r.found) continue;
            const int32_t delta = r.h > r.g ? r.h - r.g : r.g - r.h;
            // Kind 1 marks the addition with the smaller immediate and kind 2 the larger,
            // whichever comes first. With h = -16 and g = 16 the first site gets kind 1, the
            // second 3 - 1 = 2, and both get delta 32.
            const int kind_e = r.h < r.g ? 1 : 2;
            if (n < capacity && !listed(out, n, r.e_addr)) out[n++] = {r.e_addr, kind_e, delta};
            if (n < capacity && !listed(out, n, r.f_addr)) out[n++] = {r.f_addr, 3 - kind_e, delta};
            break;
        }
    }
    return n;
}

// ---- cached answers per address ----

namespace {

// Must stay a power of two, because slot() masks with kScanSlots - 1.
constexpr uint32_t kScanSlots = 8192;

// The result is a kind (0 to 2) for depth and 0 or 1 for the compares, which store a delta of 0.
// Negative answers are kept too, so a miss is not rescanned each time.
struct CacheEntry {
    uint32_t pc, generation, word;
    int32_t delta;
    uint8_t result;
    bool used;
};

struct Caches {
    CacheEntry depth[kScanSlots], bltz[kScanSlots], slti[kScanSlots];
};
Caches *caches;
bool depth_armed, compare_armed;

CacheEntry *slot(CacheEntry *table, uint32_t pc, bool *valid) {
    // Addresses 0x8000 apart share an entry, as 0x80010000 and 0x80018000 do, and the later one
    // evicts the earlier. The word check covers the instruction at pc alone; changes to its
    // neighbours show through mem_code_generation.
    CacheEntry &e = table[(pc >> 2) & (kScanSlots - 1)];
    *valid = e.used && e.pc == pc && e.generation == mem_code_generation && e.word == cpu_interp_fetch(pc);
    return &e;
}

void fill(CacheEntry *e, uint32_t pc, uint8_t result, int32_t delta) {
    *e = {pc, mem_code_generation, cpu_interp_fetch(pc), delta, result, true};
}

// The words of [max(p - before, 0), min(RAM size, p + after)) from main RAM.
int window(uint32_t pc, uint32_t before, uint32_t after, uint32_t *words, uint32_t *start) {
    // Works on the physical, word-aligned address. Outside main RAM it returns 0 and leaves *start
    // untouched.
    const uint32_t p = pc & 0x1FFFFFFF & ~3u;
    if (p >= mem_ram_size_bytes) return 0;
    const uint32_t lo = p > before ? p - before : 0;
    const uint32_t hi = std::min<uint32_t>(mem_ram_size_bytes, p + after);
    int n = 0;
    // The bound of 257 is the size of the callers' arrays. For p = 0x10000 with 512 before and 516
    // after, the range 0xFE00 to 0x10204 fills it exactly, with pc at index 128.
    for (uint32_t a = lo; a < hi && n < 257; a += 4) words[n++] = cpu_interp_fetch(a);
    *start = lo;
    return n;
}

Caches &cache() {
    // The parentheses zero the tables, so no entry starts out as used.
    if (!caches) caches = new Caches();
    return *caches;
}

}  // namespace

int cpu_interp_depth_site(uint32_t pc, int32_t *delta) {
    bool valid = false;
    CacheEntry *e = slot(cache().depth, pc, &valid);
    if (!valid) {
        uint32_t words[257], start = 0;
        const int n = window(pc, 512, 516, words, &start);
        DepthSite sites[32];
        const int found = depth_pattern_scan(words, n, start, sites, 32);
        // Site addresses are built from the window's physical start, so pc must lose its segment
        // bits before the comparison.
        const uint32_t p = pc & 0x1FFFFFFF;
        uint8_t kind = 0;
        int32_t d = 0;
        for (int i = 0; i < found; i++)
            if (sites[i].address == p) {
                kind = uint8_t(sites[i].kind);
                d = sites[i].delta;
                break;
            }
        fill(e, pc, kind, d);
    }
    // Read from the entry, so a cached answer and a fresh one report alike; delta is 0 when pc is
    // no site, and the pointer may be null.
    if (delta) *delta = e->delta;
    return e->result;
}

int cpu_interp_slti_detect(uint32_t pc) {
    bool valid = false;
    CacheEntry *e = slot(cache().slti, pc, &valid);
    if (!valid) {
        uint32_t words[257], start = 0;
        const int n = window(pc, 512, 512, words, &start);
        // The answer is for the window as a whole; where pc lies in it is not passed on.
        fill(e, pc, n > 0 && core_services.ws_site_list_match(words, uint32_t(n)) ? 1 : 0, 0);
    }
    return e->result;
}

int cpu_interp_bltz_detect(uint32_t pc) {
    bool valid = false;
    CacheEntry *e = slot(cache().bltz, pc, &valid);
    if (!valid) {
        uint32_t words[257], start = 0;
        const int n = window(pc, 512, 512, words, &start);
        // Computed from start, as the window is clipped near address 0: for p = 0x100 it begins at
        // 0 and the index is 64, not 128.
        const uint32_t index = ((pc & 0x1FFFFFFF & ~3u) - start) / 4;
        const bool hit = n > 0 && index < uint32_t(n) && core_services.ws_site_list_match(words, uint32_t(n)) &&
                         core_services.ws_compare_site_at(words, uint32_t(n), index);
        fill(e, pc, hit ? 1 : 0, 0);
    }
    return e->result;
}

// The flags are stored before the refresh call, so the getters already give the new values during
// it. The lookups above do not test them.
void cpu_ws_auto_scans_set(int depth, int compare) {
    depth_armed = depth != 0;
    compare_armed = compare != 0;
    cpu_site_hooks_refresh();
}
int cpu_ws_auto_depth_armed() { return depth_armed ? 1 : 0; }
int cpu_ws_auto_compare_armed() { return compare_armed ? 1 : 0; }

// Invalidates entry pointers; the next lookup allocates empty tables. The armed flags keep their
// values.
void cpu_interp_scan_reset() {
    delete caches;
    caches = nullptr;
}
