// The overlay compile command's translation and build steps.
#include "overlay/compile/ovlc.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/crc32.h"
#include "config/game_config.h"
#include "platform/process.h"
#include "tools/recomp/recomp.h"
#include "tools/recomp/recomp_input.h"

namespace fs = std::filesystem;

namespace {

// Position just after `"key":` at or after `from`, or npos.
size_t find_key(const std::string &t, const char *key, size_t from, size_t limit) {
    std::string k = std::string("\"") + key + "\"";
    size_t at = t.find(k, from);
    // A hit at or past `limit` lies in the next record, so the key counts as missing from this
    // one.
    if (at == std::string::npos || at >= limit) return std::string::npos;
    at += k.size();
    while (at < limit && (t[at] == ' ' || t[at] == '\t' || t[at] == '\n' || t[at] == '\r')) ++at;
    // Quoted text with no colon after it is not a key; the lookup then fails and does not go on to
    // a later occurrence.
    if (at >= limit || t[at] != ':') return std::string::npos;
    ++at;
    while (at < limit && (t[at] == ' ' || t[at] == '\t' || t[at] == '\n' || t[at] == '\r')) ++at;
    return at;
}

// Takes everything up to the next quote and knows no backslash escapes, which fits the two values
// read with it, a hex address and base64 text. `out` is left alone on failure.
bool read_string(const std::string &t, size_t at, size_t limit, std::string *out) {
    if (at >= limit || t[at] != '"') return false;
    size_t end = t.find('"', at + 1);
    if (end == std::string::npos || end >= limit) return false;
    *out = t.substr(at + 1, end - at - 1);
    return true;
}

// Reads plain decimal digits and stops at the first other character; a sign or a quote in front
// means no digit was consumed, which is a failure.
bool read_uint(const std::string &t, size_t at, size_t limit, uint64_t *out) {
    size_t i = at;
    uint64_t v = 0;
    while (i < limit && t[i] >= '0' && t[i] <= '9') {
        v = v * 10 + static_cast<uint64_t>(t[i] - '0');
        // Checking after each digit keeps `v` within 32 bits before the next multiplication, so
        // the 64-bit value cannot wrap: 4294967295 passes, 4294967296 is refused.
        if (v > 0xFFFFFFFFull) return false;
        ++i;
    }
    if (i == at) return false;
    *out = v;
    return true;
}

// Accepts exactly "0x" and eight digits, so the result always fits 32 bits: "0x80010000" is read,
// "0x8001" is refused for its length.
bool hex32(const std::string &s, uint32_t *out) {
    if (s.size() != 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    uint32_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// Collects the quoted strings between the brackets and ignores what stands between them, commas
// included. An empty list succeeds and appends nothing; one bad address fails the whole list.
bool read_list(const std::string &t, size_t at, size_t limit, std::vector<uint32_t> *out) {
    if (at >= limit || t[at] != '[') return false;
    size_t end = t.find(']', at);
    if (end == std::string::npos || end >= limit) return false;
    size_t i = at + 1;
    while (i < end) {
        size_t q = t.find('"', i);
        if (q == std::string::npos || q >= end) break;
        size_t q2 = t.find('"', q + 1);
        if (q2 == std::string::npos || q2 >= end) return false;
        uint32_t v;
        if (!hex32(t.substr(q + 1, q2 - q - 1), &v)) return false;
        out->push_back(v);
        i = q2 + 1;
    }
    return true;
}

// Decodes the standard alphabet with padding required and no line breaks allowed, appending to
// `out`. Each group of four characters makes a 24-bit value: "TWE=" gives 0x4D6100, of which the
// bytes 4D 61 are kept because one place is padding.
bool unbase64(const std::string &s, std::vector<uint8_t> *out) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (s.size() % 4) return false;
    for (size_t i = 0; i < s.size(); i += 4) {
        int a = val(s[i]), b = val(s[i + 1]);
        // Padding gets -2 so that it stays distinct from -1, an illegal character.
        int c = s[i + 2] == '=' ? -2 : val(s[i + 2]);
        int d = s[i + 3] == '=' ? -2 : val(s[i + 3]);
        // Padding may stand only in the last group, and a padded third place needs a padded
        // fourth: "TQ==" passes, "TQ=A" does not.
        if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2) || ((c == -2 || d == -2) && i + 4 != s.size()))
            return false;
        uint32_t v = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                     static_cast<uint32_t>(c < 0 ? 0 : c) << 6 | static_cast<uint32_t>(d < 0 ? 0 : d);
        out->push_back(static_cast<uint8_t>(v >> 16));
        if (c >= 0) out->push_back(static_cast<uint8_t>(v >> 8));
        if (d >= 0) out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Sorts a MIPS instruction for the delay-slot check: 1 is a jump or branch followed by a slot, 0
// is anything without one, -1 is a form that makes slots_ok refuse the function. The word
// 0x03E00008 (JR to register 31) has opcode 0 and low bits 8, so it yields 1.
int branch_kind(uint32_t w) {
    uint32_t op = w >> 26;
    if (op == 0) return ((w & 63) == 8 || (w & 63) == 9) ? 1 : 0;
    if (op == 1) {
        uint32_t rt = (w >> 16) & 31;
        // The four accepted values are BLTZ, BGEZ, BLTZAL and BGEZAL.
        return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : -1;
    }
    if (op >= 2 && op <= 7) return 1;
    // A value of 8 in this field marks a branch on a coprocessor condition, which is refused;
    // other coprocessor instructions such as register moves count as ordinary.
    if (op >= 16 && op <= 19) return ((w >> 21) & 31) == 8 ? -1 : 0;
    // These are the branch-likely opcodes of later MIPS levels, which cancel the slot when the
    // branch is not taken.
    if (op >= 20 && op <= 23) return -1;
    return 0;
}

// The runtime's delay-slot rule over one range of words.
bool slots_ok(const std::vector<uint32_t> &w, size_t first, size_t count) {
    for (size_t i = first; i < first + count; ++i) {
        int k = branch_kind(w[i]);
        if (k < 0) return false;
        // A branch in the last word would have its slot outside the range, and a slot must not
        // hold another branch or a refused form. The caller has to keep first + count within `w`,
        // since nothing here checks it.
        if (k == 1 && (i + 1 >= first + count || branch_kind(w[i + 1]) != 0)) return false;
    }
    return true;
}

// Always eight uppercase digits without a prefix, so 0x1F800 becomes "0001F800". Symbol names,
// manifest lines and file names all use this one form.
std::string hexs(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

}  // namespace

// Splits the text at each "schema" key instead of following the JSON nesting, so a record's other
// keys must come after its "schema". Text without that key gives an empty list and true. On
// failure the records read before the bad one are still in `out`.
bool ovlc_read_captures(const std::string &t, std::vector<OvlcRegion> *out, std::string *why) {
    out->clear();
    size_t at = 0;
    for (;;) {
        size_t open = t.find("\"schema\"", at);
        if (open == std::string::npos) break;
        // The 8 is the length of the quoted word, so the search starts behind the current one.
        size_t next = t.find("\"schema\"", open + 8);
        size_t limit = next == std::string::npos ? t.size() : next;
        OvlcRegion r;
        std::string load, b64;
        uint64_t size = 0, guard = 0;
        size_t p;
        // Each key is looked up from the start of the record, so their order inside it does not
        // matter.
        if ((p = find_key(t, "load_addr", open, limit)) == std::string::npos || !read_string(t, p, limit, &load) ||
            !hex32(load, &r.load_addr) || (p = find_key(t, "size", open, limit)) == std::string::npos ||
            !read_uint(t, p, limit, &size) || (p = find_key(t, "guard_bytes", open, limit)) == std::string::npos ||
            !read_uint(t, p, limit, &guard) || (p = find_key(t, "bytes_b64", open, limit)) == std::string::npos ||
            !read_string(t, p, limit, &b64) || !unbase64(b64, &r.bytes)) {
            if (why) *why = "malformed capture record";
            return false;
        }
        if ((p = find_key(t, "executed_pcs", open, limit)) == std::string::npos || !read_list(t, p, limit, &r.executed) ||
            (p = find_key(t, "dispatch_entry_pcs", open, limit)) == std::string::npos ||
            !read_list(t, p, limit, &r.dispatch)) {
            if (why) *why = "malformed capture record";
            return false;
        }
        // The stored size counts the guard, so the code is size minus guard: at least one word and
        // a multiple of four. The address must be word aligned, lie in the 0x80000000 segment and
        // end within the first 8 MB of physical memory. A load address of 0x80010000 with size
        // 0x1004 and guard 4 passes, with 0x1000 bytes of code.
        if (r.bytes.size() != size || guard > 4 || size < guard + 4 || ((size - guard) & 3) || (r.load_addr & 3) ||
            (r.load_addr & 0xE0000000u) != 0x80000000u || (r.load_addr & 0x1FFFFFFFu) + size > 0x800000u) {
            if (why) *why = "capture record sizes do not agree";
            return false;
        }
        r.guard = static_cast<uint32_t>(guard);
        out->push_back(std::move(r));
        // `limit` is the next "schema" or the end of the text, where the next search finds nothing
        // and the loop ends.
        at = limit;
    }
    return true;
}

bool ovlc_read_sites(const std::string &game_toml, OvlcSites *out, std::string *why) {
    GameConfig g;
    try {
        // The loader reports errors by exception, turned here into false and a message; `out` is
        // reset only after a successful load.
        cfg_game_load(g, game_toml);
    } catch (const std::exception &e) {
        if (why) *why = e.what();
        return false;
    }
    *out = OvlcSites{};
    recomp_ws_sites_from_config(g, out->sites, out->tag_funcs);
    return true;
}

// Expects a region that ovlc_read_captures accepted, because the guard is subtracted and the words
// are copied without further checks. The guard never reaches the analysis, the key or the function
// CRCs. When it returns false, `out` may already be partly filled. Null `sites` means that none
// are compiled in.
bool ovlc_translate(const OvlcRegion &rg, OvlcUnit *out, std::string *why, const OvlcSites *sites) {
    uint32_t code = static_cast<uint32_t>(rg.bytes.size()) - rg.guard;
    RecompRegion reg;
    reg.form.kind = RecompForm::Overlay;
    reg.form.host_table_hooks = true;
    // The region's own sites (physical), in the order the key takes them.
    const uint32_t lo = rg.load_addr & 0x1FFFFFFFu, hi = lo + code;
    out->sites.clear();
    if (sites) {
        // The range is half open and physical: code of 0x1000 bytes at 0x80010000 takes addresses
        // from 0x00010000 up to but not including 0x00011000.
        for (auto it = sites->sites.lower_bound(lo); it != sites->sites.end() && *it < hi; ++it) reg.img.ws_sites.insert(*it);
        for (auto it = sites->tag_funcs.lower_bound(lo); it != sites->tag_funcs.end() && *it < hi; ++it)
            reg.img.ws_tag_funcs.insert(*it);
    }
    // Merging into one set sorts the exported list and keeps an address found in both lists from
    // appearing twice.
    std::set<uint32_t> asked = reg.img.ws_sites;
    asked.insert(reg.img.ws_tag_funcs.begin(), reg.img.ws_tag_funcs.end());
    out->sites.assign(asked.begin(), asked.end());
    reg.img.base = rg.load_addr;
    reg.img.words.resize(code / 4);
    std::memcpy(reg.img.words.data(), rg.bytes.data(), code);
    reg.img.code_end = rg.load_addr + code;
    for (uint32_t pc : rg.dispatch)
        if (reg.img.contains(pc)) reg.img.seeds.insert(pc);
    // Seeds come from the dispatch entries alone, and those outside the image were dropped above.
    if (reg.img.seeds.empty()) {
        if (why) *why = "no dispatch entry inside the region";
        return false;
    }
    RecompOptions opt;
    out->region = rg.load_addr;
    // Captures that differ only in their guard bytes get the same key.
    out->key = host_crc32(rg.bytes.data(), code);
    if (!asked.empty()) {
        // Code with sites compiled in is other code: the sites, then the
        // sprite-tag entries, each list with its length, continue the CRC.
        std::vector<uint8_t> k;
        // Appends the low byte first, whatever the host's byte order, so 0x00010020 goes in as 20
        // 00 01 00.
        auto put = [&](uint32_t v) {
            for (int b = 0; b < 4; ++b) k.push_back(static_cast<uint8_t>(v >> (8 * b)));
        };
        for (const std::set<uint32_t> *l : {&reg.img.ws_sites, &reg.img.ws_tag_funcs}) {
            // The length tells the lists apart: one site A hashes as 1, A, 0, while one tag entry
            // A hashes as 0, 1, A.
            put(static_cast<uint32_t>(l->size()));
            for (uint32_t a : *l) put(a);
        }
        // The inner complement undoes the final inversion to recover the running CRC and the outer
        // one applies it again, so the key equals a single CRC over the code followed by the
        // lists.
        out->key = ~host_crc32_update(~out->key, k.data(), k.size());
    }
    // The exports call into a namespace named after this stem, so the same `opt` must go to
    // recomp_emit below.
    opt.stem = "ovl_" + hexs(out->region) + "_" + hexs(out->key);
    reg.an = recomp_analyse(reg.img, opt);
    out->functions.clear();
    // C linkage keeps the names unmangled, and the visibility attribute lifts each export out of
    // the hidden default that ovlc_build compiles with.
    std::string exports = "\nextern \"C\" {\n";
    exports += "__attribute__((visibility(\"default\"))) uint32_t overlay_abi() { return 35u; }\n";
    exports += "__attribute__((visibility(\"default\"))) void overlay_init(void *table) {\n"
               "    qv_ovl_host = static_cast<HostServiceTable *>(table);\n}\n";
    exports += "__attribute__((visibility(\"default\"))) void overlay_flush_cycles() {}\n";
    std::string manifest = "# quorvanix overlay library manifest\nS 80000000\n";
    // Every function entry, and every resume label (where code continues
    // after a call returns), becomes an export of its own, so that control
    // coming back from a call stays in native code.
    std::set<uint32_t> exported;
    auto add = [&](uint32_t pc, const std::string &target, uint32_t entry, uint32_t end, uint32_t crc) {
        // The first registration of an address wins; a second definition of the same symbol would
        // not compile.
        if (!exported.insert(pc).second) return;
        exports += "__attribute__((visibility(\"default\"))) void func_" + hexs(pc) + "(CpuContext *c) { qvgen_" +
                   opt.stem + "::" + target + "(c); }\n";
        // The F line names the exported address and the R line the whole function behind it. A
        // resume label 80010010 in a function from 80010000 to 80010040 gets "F 80010010" with the
        // function's CRC, then "R 80010000 00000040".
        manifest += "F " + hexs(pc) + " " + hexs(crc) + "\nR " + hexs(entry) + " " + hexs(end - entry) + "\n";
    };
    // The functions the library exports; a JAL between two of them becomes
    // a direct host call.
    std::set<uint32_t> usable;
    for (const RecompFunction &f : reg.an.functions) {
        if (!f.translatable || f.end <= f.entry) continue;
        size_t first = (f.entry - reg.img.base) / 4, count = (f.end - f.entry) / 4;
        // Skips functions that run past the image or break the delay-slot rule; they get no export
        // and no direct calls.
        if (first + count > reg.img.words.size() || count > 0x100000 || !slots_ok(reg.img.words, first, count)) continue;
        uint32_t crc = host_crc32(rg.bytes.data() + (f.entry - reg.img.base), f.end - f.entry);
        out->functions.push_back({f.entry, f.end, crc});
        usable.insert(f.entry);
        // Must be filled in before `reg` is moved into `regions`, which is what the emitter reads.
        reg.form.direct_calls[f.entry] = crc;
    }
    if (out->functions.empty()) {
        if (why) *why = "no translatable function";
        return false;
    }
    std::vector<RecompRegion> regions{std::move(reg)};
    const std::vector<RecompOverlayFunction> named = recomp_overlay_functions(regions);
    // All entries are added before any resume label, so an address that is both keeps the function
    // itself as its target.
    for (const RecompOverlayFunction &d : named)
        if (usable.count(d.fn->entry)) add(d.fn->entry, d.name, d.fn->entry, d.fn->end, d.hash);
    for (const RecompOverlayFunction &d : named)
        if (usable.count(d.fn->entry))
            for (const auto &[l, stub] : d.stubs) add(l, stub, d.fn->entry, d.fn->end, d.hash);
    // The sites this code asks about, for the runtime's check of armed sites.
    exports += "__attribute__((visibility(\"default\"))) const uint32_t *overlay_ws_sites(uint32_t *count) {\n";
    // C++ allows no array of length zero, hence the separate form for an empty list.
    if (out->sites.empty()) {
        exports += "    *count = 0;\n    return nullptr;\n}\n";
    } else {
        exports += "    static const uint32_t sites[] = {";
        for (size_t i = 0; i < out->sites.size(); ++i) exports += (i ? ", 0x" : "0x") + hexs(out->sites[i]) + "u";
        exports += "};\n    *count = " + std::to_string(out->sites.size()) + "u;\n    return sites;\n}\n";
    }
    exports += "}\n";
    // An image whose end equals its base holds no code, so the functions emitted come from
    // `regions` alone.
    RecompImage none;
    none.base = rg.load_addr;
    none.code_end = rg.load_addr;
    RecompAnalysis nothing;
    // The exports refer to names that the generated part declares, so they have to follow it.
    out->source = recomp_emit(none, nothing, opt, regions) + exports;
    out->manifest = manifest;
    return true;
}

// Both hashes are part of the path, so a changed configuration or generator leads to another
// folder and older libraries are not found. `compiler` is only a folder label here; ovlc_build
// runs `cc`.
std::string ovlc_library_dir(const OvlcOptions &o) {
    char tail[96];
    std::snprintf(tail, sizeof tail, "cg18_%08x_gc%08x_f0", o.codegen_hash, o.config_hash);
    return (fs::path(o.out_dir) / o.game_id / o.compiler / "linux-x64" / tail).string();
}

int ovlc_build(const OvlcOptions &o, const OvlcUnit &u, std::string *published, std::string *log) {
    std::string dir = ovlc_library_dir(o);
    std::string name = hexs(u.region) + "_" + hexs(u.key);
    std::string lib = dir + "/" + name + ".so", ranges = dir + "/" + name + ".ranges";
    std::error_code ec;
    // Only the pair counts as present: a library without its manifest, or the reverse, is built
    // again. `published` is not set in this case.
    if (fs::exists(lib, ec) && fs::exists(ranges, ec)) return 0;
    // The process id keeps two processes that build the same unit out of each other's compile
    // files. Staying under out_dir matters too, since a rename cannot cross file systems.
    fs::path tmp = fs::path(o.out_dir) / "tmp" / (name + "." + std::to_string(getpid()));
    fs::create_directories(tmp, ec);
    fs::create_directories(dir, ec);
    if (ec) {
        *log = "cannot create " + dir + ": " + ec.message();
        return -1;
    }
    std::string src = (tmp / "unit.cpp").string(), obj = (tmp / "unit.so").string();
    {
        std::ofstream f(src, std::ios::binary);
        f << u.source;
        if (!f) {
            *log = "cannot write " + src;
            return -1;
        }
    }
    // The hidden default leaves just the marked overlay functions visible, and -w keeps warnings
    // about generated code out of the log.
    std::vector<std::string> argv = {o.cc, "-std=c++20", "-O1", "-fPIC", "-shared", "-w", "-fno-exceptions",
                                     "-fvisibility=hidden"};
    for (const std::string &inc : o.include_dirs) argv.push_back("-I" + inc);
    argv.insert(argv.end(), {"-o", obj, src});
    PlatformProcessResult res;
    PlatformProcessOptions popt;
    // Five minutes.
    popt.timeout_ms = 300000;
    bool ran = platform_process_run(argv, res, popt);
    // If the compiler never ran to an exit code, the log starts with the process error; otherwise
    // it holds just the compiler's output.
    if (!ran || res.exit_code != 0) {
        *log = (ran ? "" : res.error + "\n") + res.out + res.err;
        fs::remove_all(tmp, ec);
        return -1;
    }
    // Manifest first, then the library: a library is never seen without it.
    std::string rtmp = ranges + ".tmp";
    {
        std::ofstream f(rtmp, std::ios::binary);
        f << u.manifest;
        if (!f) {
            *log = "cannot write " + rtmp;
            return -1;
        }
    }
    fs::rename(rtmp, ranges, ec);
    // Runs only once the manifest is in place; otherwise `ec` still holds the first error.
    if (!ec) fs::rename(obj, lib, ec);
    // Called without `ec`, so the rename result tested next is not overwritten.
    fs::remove_all(tmp);
    if (ec) {
        *log = "cannot publish " + lib + ": " + ec.message();
        return -1;
    }
    *published = lib;
    return 1;
}
