// Configured guest-code sites, shared by the interpreter and generated code:
// widescreen site decisions (through the widescreen services), the
// draw-distance clamp and the immediate rewrite list.
#include "core/exec/interp_sites.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/exec/exec_engine.h"
#include "core/exec/interp.h"
#include "core/exec/interp_inline.h"
#include "core/exec/interp_scan.h"
#include "core/exec/mod_immediate_session.h"
#include "core/machine/services.h"

// Summarises whether any guest-code hook has work: a listed site, a sprite-tag entry, an active
// clamp, an active immediate rewrite or an armed automatic scan. The setters below that change the
// first four recompute it through refresh_armed, and cpu_site_hooks_refresh does so on request.
// interp_site_hooks applies the work in a fixed order: clamp, immediate rewrite, sprite tag, depth
// add, then the widescreen decision on the word as rewritten.
uint8_t cpu_site_hooks_armed;

using namespace interp_detail;

namespace {

// Drops the top three address bits, so 0x80012340 and 0xA0012340 both become 0x00012340. Lists are
// stored in this form, and each lookup must mask its pc the same way.
constexpr uint32_t kPhys = 0x1FFFFFFF;

// Kept free of duplicates as well as sorted; the binary searches depend on the order.
std::vector<uint32_t> ws_sites;   // sorted physical addresses
std::vector<uint32_t> tag_funcs;  // sorted physical entries of sprite-tag functions

// What the installed generated code was built with.
struct GeneratedSites {
    // Borrowed, not copied: the array must stay alive until another one is installed. Its entries
    // are compared as they stand with physical addresses, without masking.
    const uint32_t *sites = nullptr;
    uint32_t count = 0, text_lo = 0, text_size = 0;
} generated;

// What each loaded native overlay library was built with.
struct LibrarySites {
    std::string name;
    std::vector<uint32_t> sites;                         // physical
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // physical start, length
};
std::vector<LibrarySites> libraries;
// Addresses already warned about. The library list is shared by all libraries, so an address is
// reported for the first library that lacks it and not again until the libraries are cleared.
std::vector<uint32_t> uncompiled_reported, library_reported;

// A linear search, so the generated list needs no particular order.
bool compiled_in(uint32_t p) {
    for (uint32_t i = 0; i < generated.count; i++)
        if (generated.sites[i] == p) return true;
    return false;
}

bool in_generated_text(uint32_t p) {
    // The unsigned subtraction checks both ends at once. With text_lo 0x10000 and size 0x8000,
    // 0x17FFF gives 0x7FFF and is inside, while 0xFFFF wraps to 0xFFFFFFFF and is outside.
    return generated.text_size != 0 && p - generated.text_lo < generated.text_size;
}

bool library_lacks(const LibrarySites &l, uint32_t p) {
    bool inside = false;
    for (const auto &r : l.ranges) inside |= p - r.first < r.second;
    // An address outside the library's ranges does not count as lacking, because the library holds
    // no code for it.
    return inside && !std::binary_search(l.sites.begin(), l.sites.end(), p);
}

// Records p as a side effect when it is new, so callers must test it last in a condition;
// otherwise an address would be marked as reported without a message.
bool noted(std::vector<uint32_t> &seen, uint32_t p) {
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) return true;
    seen.push_back(p);
    return false;
}

// Calls f for every armed site and sprite-tag entry.
template <typename F>
void each_armed(F f) {
    for (uint32_t p : ws_sites) f(p);
    // Skips entries that are also widescreen sites, so f sees each address once and
    // cpu_ws_sites_uncompiled counts it once.
    for (uint32_t p : tag_funcs)
        if (!std::binary_search(ws_sites.begin(), ws_sites.end(), p)) f(p);
}

// Armed sites that generated code or a library would run past without asking.
void report_uncompiled() {
    each_armed([](uint32_t p) {
        if (in_generated_text(p) && !compiled_in(p) && !noted(uncompiled_reported, p))
            std::fprintf(stderr,
                         "quorvanix: widescreen site 0x%08X is not in the generated code (built from another "
                         "game.toml); it acts in interpreted code only\n",
                         p);
        for (const LibrarySites &l : libraries)
            if (library_lacks(l, p) && !noted(library_reported, p))
                std::fprintf(stderr,
                             "quorvanix: widescreen site 0x%08X is not in native overlay library %s (built from "
                             "another game.toml); it acts in interpreted code only\n",
                             p, l.name.c_str());
    });
}

struct ClampState {
    std::vector<CoreClampSite> sites;
    // armed is the caller's request and survives a reload; active also needs at least one loaded
    // site.
    bool armed = false, active = false;
} clamp;

struct ImmediateState {
    std::vector<CoreImmediateSite> sites;
    // The current choice per group: 0 leaves the instruction alone, n selects values[n - 1] of
    // each matching site.
    uint8_t groups[64] = {};
    bool active = false;
    uint32_t state = 0, armed = 0, reset_flag = 0;
    // A netplay session, and whether a selector was chosen during it (such
    // enhancements are offline-only).
    bool netplay = false, netplay_used = false;
} imm;

void refresh_armed() {
    // The scan flags are kept by the scan module, so a change there reaches cpu_site_hooks_armed
    // only when this runs again.
    const bool scans = cpu_ws_auto_depth_armed() || cpu_ws_auto_compare_armed();
    cpu_site_hooks_armed = (!ws_sites.empty() || !tag_funcs.empty() || clamp.active || imm.active || scans) ? 1 : 0;
}

void mod_immediate_refresh() {
    bool any = false;
    for (uint8_t g : imm.groups) any |= g != 0;
    imm.active = any && !imm.sites.empty();
    // A latch: returning the groups to 0 later does not clear it. Only rt_immediates_reset and
    // mod_immediate_clear do.
    if (imm.active && imm.netplay) imm.netplay_used = true;
    refresh_armed();
}


inline bool listed(WsSiteList l, uint32_t pc) { return core_services.ws_site_listed(l, pc) != 0; }

// Guest words for the fold-group checks: main RAM only.
uint32_t fold_fetch(uint32_t address) {
    // An address such as 0x1F800000 is answered with all ones and never fetched.
    return (address & kPhys) < 0x800000 ? cpu_interp_fetch(address) : 0xFFFFFFFFu;
}

// An SLTI/SLTIU compare against a screen-width immediate in code that the
// interpreter's scan recognises as the game's screen-size tests.
bool auto_compare_site(uint32_t pc, uint32_t w) {
    const CoreServices &s = core_services;
    // The window scan comes last, so it runs only for an immediate that is already listed.
    return cpu_ws_auto_compare_armed() && s.ws_compare_detect_enabled() && s.ws_compare_immediate_listed(w & 0xFFFF) &&
           cpu_interp_slti_detect(pc);
}

bool auto_compare_kind(uint32_t w) {
    const uint32_t op = op_of(w);
    // SLTI, SLTIU, and BLTZ, which is opcode 1 with an rt field of 0.
    return op == 0x0A || op == 0x0B || (op == 0x01 && rt_of(w) == 0);
}

// An instruction of a kind that has site rules.
bool site_kind(uint32_t w) {
    // Must stay in step with the switch in interp_site_hooks: a kind missing here never reaches
    // its case there. Function codes are SUB, SUBU, AND, SLT and SLTU; the opcodes cover the
    // branches, immediate ALU forms, LH, LW, LHU and SH.
    switch (op_of(w)) {
    case 0x00: {
        uint32_t f = w & 63;
        return f == 0x22 || f == 0x23 || f == 0x24 || f == 0x2A || f == 0x2B;
    }
    case 0x01: case 0x04: case 0x05: case 0x06: case 0x07:
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0D: case 0x0F:
    case 0x21: case 0x23: case 0x25: case 0x29:
        return true;
    default:
        return false;
    }
}

}  // namespace

void cpu_site_hooks_refresh() { refresh_armed(); }

void cpu_ws_sites_set(const uint32_t *addresses, int count) {
    ws_sites.clear();
    // A null array or a count of zero or less leaves the list empty, which is how the sites are
    // switched off.
    for (int i = 0; addresses && i < count; i++) ws_sites.push_back(addresses[i] & kPhys);
    std::sort(ws_sites.begin(), ws_sites.end());
    // unique removes only neighbouring duplicates, so the sort has to come first.
    ws_sites.erase(std::unique(ws_sites.begin(), ws_sites.end()), ws_sites.end());
    refresh_armed();
    report_uncompiled();
}

void cpu_ws_generated_sites_set(const uint32_t *sites, uint32_t count, uint32_t text_lo, uint32_t text_size) {
    generated = GeneratedSites{sites, sites ? count : 0, text_lo & kPhys, text_size};
    // New generated code may lack different sites, so earlier warnings no longer count as given.
    uncompiled_reported.clear();
    report_uncompiled();
}

int cpu_ws_sites_uncompiled(uint32_t *out, int capacity) {
    int n = 0;
    each_armed([&](uint32_t p) {
        bool lacking = in_generated_text(p) && !compiled_in(p);
        for (const LibrarySites &l : libraries) lacking |= library_lacks(l, p);
        if (!lacking) return;
        // Counting goes on past capacity, so the return value is the full total. A null out asks
        // for the count alone.
        if (out && n < capacity) out[n] = p;
        n++;
    });
    return n;
}

void cpu_ws_tag_funcs_set(const uint32_t *entries, int count) {
    tag_funcs.clear();
    for (int i = 0; entries && i < count; i++) tag_funcs.push_back(entries[i] & kPhys);
    std::sort(tag_funcs.begin(), tag_funcs.end());
    tag_funcs.erase(std::unique(tag_funcs.begin(), tag_funcs.end()), tag_funcs.end());
    refresh_armed();
    report_uncompiled();
}

int cpu_ws_tag_func(uint32_t pc) {
    return !tag_funcs.empty() && std::binary_search(tag_funcs.begin(), tag_funcs.end(), pc & kPhys) ? 1 : 0;
}

void cpu_ws_entry_tag(CpuContext *c, uint32_t pc) {
    if (cpu_ws_tag_func(pc)) core_services.ws_hook_sprite_tag(c);
}

void cpu_ws_library_sites_add(const char *name, const uint32_t *sites, uint32_t count, const uint32_t *starts,
                              const uint32_t *lengths, int ranges) {
    LibrarySites l;
    l.name = name ? name : "";
    for (uint32_t i = 0; sites && i < count; i++) l.sites.push_back(sites[i] & kPhys);
    // library_lacks searches this list by halves, so it must be sorted before the library is
    // stored.
    std::sort(l.sites.begin(), l.sites.end());
    for (int i = 0; starts && lengths && i < ranges; i++) l.ranges.emplace_back(starts[i] & kPhys, lengths[i]);
    libraries.push_back(std::move(l));
    report_uncompiled();
}

void cpu_ws_library_sites_clear() {
    libraries.clear();
    // Lets the same address be reported again for libraries loaded later.
    library_reported.clear();
}

int cpu_ws_site_any(uint32_t pc) { return std::binary_search(ws_sites.begin(), ws_sites.end(), pc & kPhys) ? 1 : 0; }

namespace {

// The ALU decisions; with the interpreter's context the aspect-cone sites
// (which read the object's registers) take part too.
uint32_t site_alu(CpuContext *c, uint32_t pc, uint32_t w, uint32_t rs, uint32_t rt, uint32_t plain) {
    // plain is the unmodified result and comes back whenever no rule claims the instruction. Rules
    // are tried in order and the first match decides, so reordering them changes the outcome at an
    // address that is in several lists.
    CoreServices &s = core_services;
    uint32_t out = 0;
    switch (op_of(w)) {
    case 0x00:
        switch (w & 63) {
        case 0x22:
        case 0x23:
            // Only a subtraction from register 0, a negation, qualifies. With rt 160 and an extra
            // width of 54 the result is -214 instead of -160.
            if (rs_of(w) == 0 && listed(WS_NEGSUB_SITES, pc)) return 0u - rt - uint32_t(s.ws_extra_width());
            return plain;
        case 0x24: {
            // m is the number of the register that holds the vertex value, and 0 means this is no
            // mask site.
            const uint32_t m = s.ws_and_mask_site(pc, w, fold_fetch);
            if (m == 0) return plain;
            const bool rs_is_vertex = rs_of(w) == m;
            // With a context the vertex is read straight from register m. Without one it is known
            // only if m is an operand of this AND, and otherwise the plain result stands.
            uint32_t vertex;
            if (c) vertex = c->gpr[m];
            else if (rs_is_vertex) vertex = rs;
            else if (rt_of(w) == m) vertex = rt;
            else return plain;
            return s.ws_and_mask_hook(rs_is_vertex ? rt : rs, vertex);
        }
        case 0x2A:
            if (s.ws_cull_scale_site(pc, w, rs, rt, &out)) return out;
            if (c && s.ws_aspect_cone_match(c, pc, w, plain, &out)) return out;
            if (s.ws_cull_keep_site(pc, w, plain, &out)) return out;
            return plain;
        case 0x2B:
            if (s.ws_packed_x_site(pc, w, rs, rt, &out)) return out;
            if (s.ws_cull_scale_site(pc, w, rs, rt, &out)) return out;
            if (s.ws_cull_keep_site(pc, w, plain, &out)) return out;
            if (listed(WS_SCREEN_X_SITES, pc)) return uint32_t(s.ws_screen_x_ltu(rs, rt));
            return plain;
        default:
            return plain;
        }
    case 0x08:
    case 0x09: {
        if (s.ws_cull_angle_site(pc, w, &out)) return out;
        // With rs as register 0 this ADDIU just loads a constant, so the constant itself is
        // replaced. A write to register 0 is excluded because it has no effect.
        if (op_of(w) == 0x09 && rs_of(w) == 0 && rt_of(w) != 0 && s.ws_signed_x_bound_site(pc, w))
            return uint32_t(s.ws_hook_clip_edge(int32_t(simm(w))));
        int32_t bias = 0;
        // The negative bias takes precedence over the positive list. With an offset of 54, a plain
        // result of 100 becomes 46 at a negative site, 154 at a listed one and stays 100
        // elsewhere.
        if (s.ws_bias_neg_site(pc)) bias = -s.ws_bias_offset();
        else if (listed(WS_BIAS_SITES, pc)) bias = s.ws_bias_offset();
        return plain + uint32_t(bias);
    }
    case 0x0A: {
        if (c && s.ws_aspect_cone_match(c, pc, w, plain, &out)) return out;
        if (s.ws_cull_keep_site(pc, w, plain, &out)) return out;
        const int32_t a = int32_t(rs);
        // The limit is widened here while the compared value stays as it is.
        if (listed(WS_DEPTH_SITES, pc)) return a < s.ws_hook_widen_x(int32_t(simm(w))) ? 1u : 0u;
        // Only a compare with 0, a sign test, is treated as a screen-x check; other immediates
        // fall through to the SLTI lists.
        if ((w & 0xFFFF) == 0 && listed(WS_SCREEN_X_SITES, pc)) return uint32_t(s.ws_screen_x_lt(a));
        if (listed(WS_SLTI_LOWER_SITES, pc)) return uint32_t(s.ws_lt_minus_extra(a, w & 0xFFFF));
        if (listed(WS_SLTI_SITES, pc) || (c && auto_compare_site(pc, w)))
            return uint32_t(s.ws_lt_plus_extra(a, w & 0xFFFF));
        return plain;
    }
    case 0x0B:
        if (s.ws_cull_keep_site(pc, w, plain, &out)) return out;
        if (listed(WS_DEPTH_SITES, pc)) return rs < uint32_t(s.ws_hook_widen_x(int32_t(simm(w)))) ? 1u : 0u;
        if (listed(WS_VXRANGE_SITES, pc)) return uint32_t(s.ws_vxrange_lt(rs, w & 0xFFFF));
        // Pairs with the bias added at WS_BIAS_SITES. With immediate 320 and offset 54 the limit
        // is 428, so a biased x + 54 passes for x from -54 to 373; lower values wrap to large
        // unsigned numbers and fail.
        if (listed(WS_RANGE_SITES, pc)) return rs < simm(w) + 2u * uint32_t(s.ws_bias_offset()) ? 1u : 0u;
        if (listed(WS_SCREEN_X_SITES, pc) || (c && auto_compare_site(pc, w)))
            return uint32_t(s.ws_range_lt(rs, w & 0xFFFF));
        return plain;
    case 0x0D:
        // The same constant-load case as ADDIU, but ORI zero-extends, so 0xFFFF is passed as 65535
        // and not as -1.
        if (rs_of(w) == 0 && rt_of(w) != 0 && s.ws_signed_x_bound_site(pc, w))
            return uint32_t(s.ws_hook_clip_edge(int32_t(w & 0xFFFF)));
        return plain;
    case 0x0F:
        // This hook gets the immediate already shifted into the upper half, whereas
        // ws_screen_x_lui takes the raw 16 bits.
        if (s.ws_signed_x_bound_site(pc, w)) return uint32_t(s.ws_hook_screen_x(int32_t((w & 0xFFFF) << 16)));
        if (listed(WS_SCREEN_X_SITES, pc)) return s.ws_screen_x_lui(w & 0xFFFF);
        return plain;
    default:
        return plain;
    }
}

}  // namespace

// Without a context the aspect-cone rules and the automatic compare detection stay out, so only
// configured sites and service decisions apply.
uint32_t cpu_ws_site_alu(uint32_t pc, uint32_t w, uint32_t rs, uint32_t rt, uint32_t plain) {
    return site_alu(nullptr, pc, w, rs, rt, plain);
}

uint32_t cpu_ws_site_alu_in(CpuContext *c, uint32_t pc, uint32_t w, uint32_t rs, uint32_t rt, uint32_t plain) {
    return site_alu(c, pc, w, rs, rt, plain);
}

namespace {
int site_branch(bool interp, uint32_t pc, uint32_t w, uint32_t rs, uint32_t rt, int taken) {
    CoreServices &s = core_services;
    const uint32_t op = op_of(w);
    // A keep site turns a taken branch into one that falls through, but only while there is extra
    // width.
    const bool keep = listed(WS_BRANCH_KEEP_SITES, pc) && s.ws_extra_width() > 0;
    switch (op) {
    case 0x01:
        if (rt_of(w) == 0) {
            // Each match replaces the plain outcome with a widened test of rs. The scan is the
            // last resort, and only for the interpreter.
            if (listed(WS_BLTZ_SITES, pc)) taken = s.ws_bltz_widened(int32_t(rs));
            else if (listed(WS_SCREEN_X_SITES, pc)) taken = s.ws_screen_x_lt(int32_t(rs));
            else if (interp && cpu_ws_auto_compare_armed() && s.ws_compare_detect_enabled() &&
                     cpu_interp_bltz_detect(pc))
                taken = s.ws_bltz_widened(int32_t(rs));
        } else if (rt_of(w) == 1 && listed(WS_BGEZ_SITES, pc)) {
            taken = s.ws_bgez_widened(int32_t(rs));
        }
        // Runs after the widened test and overrides it; the two service hooks that follow still
        // see and may change the result.
        if (taken && keep) taken = 0;
        taken = s.ws_branch_mask_site(pc, w, rs, taken);
        return s.ws_hook_masked_reject(pc, w, rs, taken);
    case 0x04:
        return taken && keep ? 0 : taken;
    case 0x05:
        if (taken && keep) taken = 0;
        taken = s.ws_branch_mask_site(pc, w, rs, taken);
        return s.ws_hook_masked_reject(pc, w, rs, taken);
    case 0x06:
    case 0x07:
        if (taken && keep) taken = 0;
        return s.ws_hook_masked_reject(pc, w, rs, taken);
    default:
        (void)rt;
        return taken;
    }
}

// A depth site the interpreter's scan found: the add's result goes through
// the automatic backdrop hook and the adjustment is recorded with five
// words of context (read without side effects).
int depth_site(CpuContext *c, uint32_t pc, uint32_t w) {
    const uint32_t op = op_of(w);
    const bool imm_form = op == 0x08 || op == 0x09;
    // Returns -1 when the instruction is not handled here and 0 when it has been carried out.
    // Apart from ADDI and ADDIU, only ADDU and OR are considered.
    if (!imm_form && !(op == 0 && ((w & 63) == 0x21 || (w & 63) == 0x25))) return -1;
    CoreServices &s = core_services;
    if (!s.ws_depth_hooks_active()) return -1;
    int32_t delta = 0;
    const int kind = cpu_interp_depth_site(pc, &delta);
    if (kind == 0) return -1;
    // The register forms form no sum: the value is rt, or rs when rt is register 0.
    const uint32_t value = imm_form ? c->gpr[rs_of(w)] + simm(w) : c->gpr[rt_of(w) ? rt_of(w) : rs_of(w)];
    const uint32_t result = uint32_t(s.ws_depth_hook(int32_t(value), kind == 2, delta, 1));
    // Written before the context is gathered, so if the destination is register 16, 20 or 23 the
    // record below holds the new value.
    c->gpr[imm_form ? rt_of(w) : rd_of(w)] = result;
    c->gpr[0] = 0;
    uint32_t scratch = 0, word = 0;
    // The aligned word at 0x1F800174 is read, and its upper half is the little-endian halfword at
    // 0x1F800176.
    mem_peek32(0x1F800174u, &scratch);
    // Picks one byte out of an aligned word: for byte address 0x80100007 the word at 0x80100004 is
    // read and shifted right by 24.
    const uint32_t byte_address = c->gpr[16] + 3;
    mem_peek32(byte_address & ~3u, &word);
    s.ws_backdrop_record(pc, uint32_t(kind), delta, value, result, uint32_t(int32_t(int16_t(c->gpr[23] & 0xFFFF))),
                         scratch >> 16, (word >> (8 * (byte_address & 3))) & 0xFF, c->gpr[20], c->gpr[16]);
    return 0;
}
}  // namespace

int cpu_ws_site_branch(uint32_t pc, uint32_t w, uint32_t rs, uint32_t rt, int taken) {
    return site_branch(false, pc, w, rs, rt, taken);
}

// v must already be extended as the load defines, because the hooks take it as signed. For LW the
// first matching rule wins, so one value is never scaled twice.
uint32_t cpu_ws_site_load(uint32_t pc, uint32_t w, uint32_t v) {
    CoreServices &s = core_services;
    switch (op_of(w)) {
    case 0x21:
    case 0x25:
        if (listed(WS_CLIP_EDGE_X_LOAD_SITES, pc))
            return uint32_t(s.ws_clip_edge_value(int32_t(v), s.ws_clip_edge_limit()));
        return v;
    case 0x23:
        if (s.ws_half_width_site(pc)) return uint32_t(s.ws_half_width_scale(int32_t(v)));
        if (listed(WS_PLANE_NX_SITES, pc)) return uint32_t(s.ws_plane_nx_scale(int32_t(v)));
        if (listed(WS_XCLIP_LOAD_SITES, pc)) return uint32_t(s.ws_hook_range(int32_t(v)));
        if (listed(WS_CLIP_EDGE_X_LOAD_SITES, pc))
            return uint32_t(s.ws_clip_edge_value(int32_t(v), s.ws_clip_edge_limit()));
        return v;
    default:
        return v;
    }
}

uint32_t cpu_ws_site_store16(uint32_t pc, uint32_t, uint32_t value) {
    // The squash works on the signed halfword: 0xFFF0 is handed over as -16 and the result is cut
    // back to 16 bits.
    int32_t v = int16_t(value);
    if (core_services.ws_squash_store_site(pc)) v = core_services.ws_hook_squash_x(v);
    return uint32_t(v) & 0xFFFF;
}

// Returns -1 if the instruction still has to run, using *word, which may have been rewritten; 0 if
// it is done with c->pc untouched; and 1 if a branch set c->pc or an address error was raised.
int interp_site_hooks(CpuContext *c, uint32_t pc, uint32_t *word, uint32_t *next) {
    const uint32_t p = pc & kPhys;
    if (clamp.active && p < mem_ram_size_bytes) {
        // Must precede the immediate rewrite, because the record's expected word is compared with
        // the word as fetched.
        if (const CoreClampSite *k = draw_clamp_find(pc, *word)) {
            // Limits the register before the instruction uses it. The compare is signed: with a
            // maximum of 4096, 5000 becomes 4096 and -5 stays.
            if (int32_t(c->gpr[k->reg]) > k->max) c->gpr[k->reg] = uint32_t(k->max);
            c->gpr[0] = 0;
        }
    }
    if (imm.active) *word = mod_immediate_rewrite(pc, *word);

    // The tag hook does not consume the instruction; processing carries on with the same word.
    if (!tag_funcs.empty() && cpu_ws_tag_func(pc)) core_services.ws_hook_sprite_tag(c);

    const uint32_t w = *word;
    if (cpu_ws_auto_depth_armed()) {
        const int r = depth_site(c, pc, w);
        if (r >= 0) return r;
    }
    const bool scanned = cpu_ws_auto_compare_armed() && auto_compare_kind(w);
    if (!site_kind(w) || !(scanned || (!ws_sites.empty() && cpu_ws_site_any(pc)))) return -1;
    const uint32_t op = op_of(w);
    // Read after the clamp and the tag hook, so the operands include whatever those changed.
    const uint32_t rs = c->gpr[rs_of(w)], rt = c->gpr[rt_of(w)];

    auto finish_branch = [&](int taken) {
        // The decision is already made, so the delay slot cannot alter it even if it writes a
        // compared register. c->pc is set afterwards. At pc 0x80010000 an offset field of 0xFFFE
        // leads to 0x80010004 - 8 = 0x8000FFFC.
        cpu_interp_delay_slot(c, pc + 4);
        c->pc = taken ? pc + 4 + (simm(w) << 2) : pc + 8;
        return 1;
    };
    auto write = [&](uint32_t r, uint32_t v, uint32_t a, uint32_t b) {
        c->gpr[r] = v;
        // The destination may be register 0, which has to read as zero again before the next
        // instruction.
        c->gpr[0] = 0;
        // Called only when the service differs from the default, which spares the call when
        // nothing was installed.
        if (core_services.pgxp_cpu_alu != exec_service_defaults.pgxp_cpu_alu) core_services.pgxp_cpu_alu(c, w, v, a, b);
        return 0;
    };

    switch (op) {
    case 0x00: {
        uint32_t plain;
        switch (w & 63) {
        case 0x22: case 0x23: plain = rs - rt; break;
        case 0x24: plain = rs & rt; break;
        case 0x2A: plain = int32_t(rs) < int32_t(rt) ? 1 : 0; break;
        case 0x2B: plain = rs < rt ? 1 : 0; break;
        default: return -1;
        }
        return write(rd_of(w), site_alu(c, pc, w, rs, rt, plain), rs, rt);
    }
    case 0x01: {
        const uint32_t kind = rt_of(w);
        if (kind != 0 && kind != 1 && kind != 16 && kind != 17) return -1;
        // Bit 0 of the rt field selects >= 0 over < 0, and bit 4 asks for a return address.
        int taken = (kind & 1) ? int32_t(rs) >= 0 : int32_t(rs) < 0;
        if (kind & 16) {
            // The link is written whether or not the branch is taken. rs was read earlier, so a
            // branch testing register 31 uses its old value.
            c->gpr[31] = pc + 8;
        }
        return finish_branch(site_branch(true, pc, w, rs, rt, taken));
    }
    case 0x04: return finish_branch(site_branch(true, pc, w, rs, rt, rs == rt));
    case 0x05: return finish_branch(site_branch(true, pc, w, rs, rt, rs != rt));
    case 0x06: return finish_branch(site_branch(true, pc, w, rs, rt, int32_t(rs) <= 0));
    case 0x07: return finish_branch(site_branch(true, pc, w, rs, rt, int32_t(rs) > 0));
    case 0x08:
    case 0x09: return write(rt_of(w), site_alu(c, pc, w, rs, rt, rs + simm(w)), rs, simm(w));
    case 0x0A:
        return write(rt_of(w), site_alu(c, pc, w, rs, rt, int32_t(rs) < int32_t(simm(w)) ? 1 : 0), rs,
                     simm(w));
    case 0x0B: return write(rt_of(w), site_alu(c, pc, w, rs, rt, rs < simm(w) ? 1 : 0), rs, simm(w));
    case 0x0D: return write(rt_of(w), site_alu(c, pc, w, rs, rt, rs | (w & 0xFFFF)), rs, w & 0xFFFF);
    case 0x0F: return write(rt_of(w), site_alu(c, pc, w, rs, rt, (w & 0xFFFF) << 16), 0, w & 0xFFFF);
    case 0x21:
    case 0x23:
    case 0x25: {
        uint32_t ea = rs + simm(w);
        // May move the address, so it has to run before the alignment check and the load.
        if (mod_memory_hooks_active && core_services.mod_memory_watch_load)
            ea = core_services.mod_memory_watch_load(c, pc, w, ea);
        const uint32_t align = op == 0x23 ? 3 : 1;
        if (ea & align) {
            cpu_interp_address_error(c, pc, ea, 4);
            return 1;
        }
        // base is a one-bit mask of the address register, for example 1 << 29 when the address
        // comes from register 29.
        const uint32_t r = rt_of(w), base = 1u << rs_of(w);
        uint32_t v;
        if (op == 0x23) v = cpu_interp_load32(c, ea, r, base);
        else {
            v = cpu_interp_load16(c, ea, r, base) & 0xFFFF;
            if (op == 0x21) v = uint32_t(int32_t(int16_t(v)));
        }
        // Comes after sign extension and before the register write, so both the register and the
        // load service see the adjusted value.
        v = cpu_ws_site_load(pc, w, v);
        c->gpr[r] = v;
        c->gpr[0] = 0;
        if (core_services.pgxp_cpu_load != exec_service_defaults.pgxp_cpu_load) core_services.pgxp_cpu_load(c, w, ea, v);
        return 0;
    }
    case 0x29: {
        const uint32_t ea = rs + simm(w);
        if (ea & 1) {
            cpu_interp_address_error(c, pc, ea, 5);
            return 1;
        }
        const uint32_t v = cpu_ws_site_store16(pc, w, rt);
        // Set before the write, so code reached from write16 can see which instruction is storing.
        last_store_pc = pc;
        c->write16(ea, v);
        if (core_services.pgxp_cpu_store != exec_service_defaults.pgxp_cpu_store) core_services.pgxp_cpu_store(c, w, ea, v);
        return 0;
    }
    default:
        (void)next;
        return -1;
    }
}

// ---- draw-distance clamp ----

int draw_clamp_load(const CoreClampSite *records, int count) {
    clamp.sites.clear();
    if (records && count > 0) {
        if (count > 256) {
            std::fprintf(stderr, "quorvanix: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count, 256);
            count = 256;
        }
        for (int i = 0; i < count; i++) {
            CoreClampSite k = records[i];
            k.address &= kPhys;
            clamp.sites.push_back(k);
        }
        // Stable, so records with the same address keep their given order. draw_clamp_find looks
        // only at the first of them.
        std::stable_sort(clamp.sites.begin(), clamp.sites.end(),
                         [](const CoreClampSite &a, const CoreClampSite &b) { return a.address < b.address; });
    }
    clamp.active = clamp.armed && !clamp.sites.empty();
    refresh_armed();
    return int(clamp.sites.size());
}

int draw_clamp_arm(int on) {
    clamp.armed = on != 0;
    clamp.active = clamp.armed && !clamp.sites.empty();
    refresh_armed();
    // Tells whether there are sites to clamp, not whether the clamp is on.
    return clamp.sites.empty() ? 0 : 1;
}

const CoreClampSite *draw_clamp_find(uint32_t pc, uint32_t word) {
    const uint32_t p = pc & kPhys;
    auto it = std::lower_bound(clamp.sites.begin(), clamp.sites.end(), p,
                               [](const CoreClampSite &k, uint32_t a) { return k.address < a; });
    // The word must match too, because other code may be loaded at the same address.
    if (it == clamp.sites.end() || it->address != p || it->expected != word) return nullptr;
    // Register 0 cannot be clamped, and a number above 31 would index past the register file.
    if (it->reg == 0 || it->reg > 31) return nullptr;
    return &*it;
}

// ---- immediate sites ----

int mod_immediate_load(const CoreImmediateSite *records, int count) {
    imm.sites.clear();
    if (records && count > 0) {
        if (count > 4096) {
            std::fprintf(stderr, "quorvanix: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", count,
                         4096);
            count = 4096;
        }
        for (int i = 0; i < count; i++) {
            CoreImmediateSite s = records[i];
            // Keeps group a valid index into the 64 choices and bounds the number of values. Such
            // records are dropped without a message, so the return value can be lower than count.
            if (s.group >= 64 || s.count < 1 || s.count > 15) continue;
            s.address &= kPhys;
            imm.sites.push_back(s);
        }
        std::stable_sort(imm.sites.begin(), imm.sites.end(), [](const CoreImmediateSite &a, const CoreImmediateSite &b) {
            // One address may carry several records with different expected words;
            // mod_immediate_rewrite walks through all records of that address.
            return a.address != b.address ? a.address < b.address : a.expected < b.expected;
        });
    }
    mod_immediate_refresh();
    return int(imm.sites.size());
}

uint32_t mod_immediate_rewrite(uint32_t pc, uint32_t word) {
    const uint32_t p = pc & kPhys;
    auto it = std::lower_bound(imm.sites.begin(), imm.sites.end(), p,
                               [](const CoreImmediateSite &s, uint32_t a) { return s.address < a; });
    for (; it != imm.sites.end() && it->address == p; ++it) {
        if (it->expected != word) continue;
        uint32_t c = imm.groups[it->group];
        // Replaces only the low half: word 0x24020140 with choice 2 and values[1] = 0x01AC becomes
        // 0x240201AC. A choice above the site's count leaves the word unchanged.
        if (c != 0 && c <= it->count) return (word & 0xFFFF0000u) | it->values[c - 1];
        return word;
    }
    return word;
}

// Drops the choices but keeps the loaded sites, the netplay mode and its latch.
void mod_immediate_reset(int flag) {
    imm.state = 0;
    imm.armed = 0;
    for (uint8_t &g : imm.groups) g = 0;
    mod_immediate_refresh();
    imm.reset_flag = flag != 0;
}

void rt_immediates_reset() {
    // The groups are zeroed before the refresh, so the refresh cannot set this latch again.
    imm.netplay_used = false;
    imm.state = 0;
    for (uint8_t &g : imm.groups) g = 0;
    mod_immediate_refresh();
}

void rt_immediates_session(int netplay) {
    // Runs before the new mode is stored, so choices left from before do not count as made in a
    // netplay session.
    rt_immediates_reset();
    imm.netplay = netplay != 0;
}

bool rt_immediates_offline_ok() { return !imm.netplay_used; }

// Unlike the resets above, this also leaves netplay mode. The loaded sites remain, so a later
// selection takes effect without loading them again.
void mod_immediate_clear() {
    imm.state = 0;
    imm.armed = 0;
    imm.reset_flag = 0;
    imm.netplay = imm.netplay_used = false;
    for (uint8_t &g : imm.groups) g = 0;
    imm.active = false;
    refresh_armed();
}

int mod_immediate_group(int group) { return group < 0 || group > 63 ? 0 : imm.groups[group]; }
int mod_immediates_fixed() { return imm.active ? 1 : 0; }
int mod_immediate_idle() { return imm.state == 0 ? 1 : 0; }
void mod_immediate_set_armed() { imm.armed = 1; }
void mod_immediate_clear_armed() { imm.armed = 0; }
int mod_immediate_armed() { return imm.armed ? 1 : 0; }

void mod_immediate_select(int group, int choice) {
    if (group < 0 || group > 63) return;
    // Limits the choice before narrowing it: 300 becomes 255 instead of wrapping to 44. As a site
    // has at most 15 values, 255 rewrites nothing.
    imm.groups[group] = uint8_t(choice < 0 ? 0 : choice > 255 ? 255 : choice);
    mod_immediate_refresh();
}
