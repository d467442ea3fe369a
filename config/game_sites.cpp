// game.toml: guest patch-site tables ([draw_distance] clamps,
// [mod_immediate] sites and [[widescreen.cull.sxy]] fold sites). Each entry
// names an instruction and the word expected there; the encoding of that
// word is checked so a wrong table fails the load instead of patching
// the wrong instruction.
#include <algorithm>

#include "config/toml_read.h"

using namespace cfgtoml;

// An ALU instruction that reads `reg`.
static bool alu_reads(uint32_t w, uint32_t reg) {
    uint32_t op = opcode(w);
    if (op >= 8 && op <= 14) return rs(w) == reg;
    if (op != 0) return false;
    uint32_t f = funct(w);
    if (f == 0 || f == 2 || f == 3) return rt(w) == reg;
    if (f == 4 || f == 6 || f == 7 || (f >= 32 && f <= 39) || f == 42 || f == 43) {
        return rs(w) == reg || rt(w) == reg;
    }
    return false;
}

std::vector<DrawDistanceClamp> cfg_read_draw_distance(const toml::value &root, const std::string &file) {
    std::vector<DrawDistanceClamp> out;
    const toml::value *dd = get(root, "draw_distance");
    if (!dd) return out;
    const toml::value *clamp = get(*dd, "clamp");
    if (!clamp) return out;
    for (const toml::value &e : clamp->as_array()) {
        DrawDistanceClamp c;
        c.address = hex(req(e, "address"), "draw_distance.clamp.address");
        c.expected = hex(req(e, "expected"), "draw_distance.clamp.expected");
        int64_t reg = integer(req(e, "reg"));
        int64_t max = integer(req(e, "max"));
        if (c.address & 3) fail("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", file, c.address);
        for (const DrawDistanceClamp &o : out) {
            if (phys(o.address) == phys(c.address)) {
                fail("{}: duplicate draw-distance clamp address 0x{:08X}", file, c.address);
            }
        }
        if (reg < 1 || reg > 31) fail("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", file, c.address);
        if (max < INT32_MIN || max > INT32_MAX) {
            fail("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", file, c.address);
        }
        c.reg = static_cast<uint32_t>(reg);
        c.max = static_cast<int32_t>(max);
        if (!alu_reads(c.expected, c.reg)) {
            fail("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads reg {}",
                 file, c.address, c.expected, c.reg);
        }
        out.push_back(c);
    }
    return out;
}

std::string cfg_check_immediate_site(const ModImmediateSite &s) {
    if (s.address & 3) return "address is not instruction-aligned";
    if (phys(s.address) >= 0x800000u || s.address >= 0xC0000000u) return "address is not main RAM";
    uint32_t op = opcode(s.expected);
    if (!((op >= 8 && op <= 15) || (op >= 32 && op <= 43 && op != 39))) {
        return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    }
    if (s.group < 0 || s.group > 63) return "group must be 0..63";
    if (s.values.empty()) return "values must list at least one immediate";
    if (s.values.size() > 15) return "at most 15 values";
    return {};
}

std::vector<ModImmediateSite> cfg_read_mod_immediate(const toml::value &root, const std::string &file) {
    std::vector<ModImmediateSite> out;
    const toml::value *mi = get(root, "mod_immediate");
    if (!mi) return out;
    const toml::value *sites = get(*mi, "sites");
    if (!sites) return out;
    for (const toml::value &e : sites->as_array()) {
        ModImmediateSite s;
        s.address = hex(req(e, "address"), "mod_immediate.sites.address");
        s.expected = hex(req(e, "expected"), "mod_immediate.sites.expected");
        s.group = static_cast<int32_t>(integer(req(e, "group")));
        for (const toml::value &v : req(e, "values").as_array()) {
            int64_t x = integer(v);
            if (x < -32768 || x > 65535) {
                fail("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", file, s.address, x);
            }
            s.values.push_back(static_cast<uint16_t>(x));
        }
        std::string reason = cfg_check_immediate_site(s);
        if (!reason.empty()) fail("{}: mod_immediate site 0x{:08X}: {}", file, s.address, reason);
        for (const ModImmediateSite &o : out) {
            if (phys(o.address) == phys(s.address) && o.expected == s.expected) {
                fail("{}: duplicate mod_immediate site 0x{:08X}", file, s.address);
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

template <typename... Args>
[[noreturn]] static void sxy_fail(const std::string &file, fmt::format_string<Args...> f, Args &&...args) {
    throw ConfigError(fmt::format("{}: [[widescreen.cull.sxy]] {}", file, fmt::format(f, std::forward<Args>(args)...)));
}

CullSxySite cfg_read_cull_sxy(const toml::value &e, const std::string &file, std::vector<uint32_t> &used) {
    CullSxySite s;
    const std::string &kind = str(req(e, "kind"));
    if (kind == "tri") s.vertex_count = 3;
    else if (kind == "quad") s.vertex_count = 4;
    else sxy_fail(file, "kind must be \"tri\" or \"quad\"");

    for (const toml::value &v : req(e, "vertex_regs").as_array()) {
        int64_t r = integer(v);
        if (r < 1 || r > 31) sxy_fail(file, "vertex_regs: {} is not a GPR 1..31", r);
        s.vertex_regs.push_back(static_cast<uint32_t>(r));
    }
    s.fold_addresses = hex_list(req(e, "fold_addresses"), "widescreen.cull.sxy.fold_addresses");
    if (const toml::value *fe = get(e, "fold_expected")) s.fold_expected = hex_list(*fe, "widescreen.cull.sxy.fold_expected");
    s.consumer_address = hex(req(e, "consumer_address"), "widescreen.cull.sxy.consumer_address");
    s.consumer_expected = hex(req(e, "consumer_expected"), "widescreen.cull.sxy.consumer_expected");

    const size_t n = s.vertex_count;
    if (s.vertex_regs.size() != n || s.fold_addresses.size() != n || s.fold_expected.size() != n) {
        sxy_fail(file, "{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n);
    }
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < i; j++) {
            if (s.vertex_regs[i] == s.vertex_regs[j]) sxy_fail(file, "vertex_regs must be distinct");
        }
    }

    std::vector<uint32_t> chain = s.fold_addresses;
    chain.push_back(s.consumer_address);
    const uint32_t seg = s.fold_addresses[0] >> 29;
    for (size_t i = 0; i < chain.size(); i++) {
        uint32_t a = chain[i];
        if ((a & 3) || (a >> 29) != seg) sxy_fail(file, "0x{:08X} must be word-aligned and in the segment of the first AND", a);
        if (i > 0 && !(a > chain[i - 1])) sxy_fail(file, "0x{:08X} must follow 0x{:08X}", a, chain[i - 1]);
        if (std::find(used.begin(), used.end(), phys(a)) != used.end()) {
            sxy_fail(file, "address 0x{:08X} is already used by another sxy site", a);
        }
        used.push_back(phys(a));
    }
    if (s.fold_addresses[n - 1] - s.fold_addresses[0] > 60) sxy_fail(file, "the AND fold spans more than 16 instructions");
    if (s.consumer_address - s.fold_addresses[n - 1] > 16) {
        sxy_fail(file, "consumer_address must be within 4 instructions of the last AND");
    }

    const uint32_t fold = rd(s.fold_expected[0]);
    if (fold == 0) sxy_fail(file, "the AND fold must not write $zero");
    for (size_t i = 0; i < n; i++) {
        uint32_t w = s.fold_expected[i];
        uint32_t v = s.vertex_regs[i];
        if (!(opcode(w) == 0 && shamt(w) == 0 && funct(w) == 0x24 && rd(w) == fold)) {
            sxy_fail(file, "fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", w);
        }
        if (v == fold) sxy_fail(file, "vertex register {} is the fold register", v);
        uint32_t other;
        if (rs(w) == v) other = rt(w);
        else if (rt(w) == v) other = rs(w);
        else sxy_fail(file, "fold_expected 0x{:08X} does not read vertex register {}", w, v);
        if (i == 0) {
            bool is_vertex = std::find(s.vertex_regs.begin(), s.vertex_regs.end(), other) != s.vertex_regs.end();
            if (other == 0 || other == fold || is_vertex) {
                sxy_fail(file, "first AND 0x{:08X} must combine vertex register {} with a separate mask register", w, v);
            }
        } else if (other != fold) {
            sxy_fail(file, "fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", w, v, fold);
        }
    }
    uint32_t c = s.consumer_expected;
    bool branch = (opcode(c) == 4 || opcode(c) == 5) &&
                  ((rs(c) == fold && rt(c) == 0) || (rs(c) == 0 && rt(c) == fold));
    if (!branch) {
        sxy_fail(file, "consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", c, fold);
    }
    return s;
}
