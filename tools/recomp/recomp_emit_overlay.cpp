// Overlay images in a generated source: the functions emitted once per
// distinct (entry, content hash) with their resume stubs, the content-hashed
// overlay tables the dispatcher picks a variant from, and the head of a
// native overlay library that asks the runtime's site decisions through its
// host services table.
#include <algorithm>
#include <array>

#include "base/crc32.h"
#include "tools/recomp/recomp_emitter.h"

namespace recomp_emitter {

// Overlay functions (named with their content hash), resume stubs, and the
// overlay tables: one row per entry and label with the function's range and
// hash, grouped per pc, with the variant picked by the content check. The
// declarations (and the check records of direct calls) go to the head, each
// function with its stubs is a part, the tables go to the tail.
void emit_overlays(const std::vector<RecompRegion> &overlays, RecompSource &src) {
    if (overlays.empty()) return;
    std::string o;
    struct Row {
        uint32_t pc, hash, start, len;
        std::string fn;
    };
    std::vector<Row> rows;
    const std::vector<RecompOverlayFunction> fns = recomp_overlay_functions(overlays);
    bool direct = false;
    for (const auto &rg : overlays) direct |= !rg.form.direct_calls.empty();
    // The tables name the resume stubs, which live beside their functions.
    for (const auto &d : fns) {
        src.head += "void " + d.name + "(CpuContext *c);\n";
        for (const auto &[l, stub] : d.stubs) o += "void " + stub + "(CpuContext *c);\n";
    }
    // Libraries with direct calls: one check record per function, which the
    // functions share (so such a source stays one unit).
    if (direct) {
        src.splittable = false;
        for (const auto &d : fns)
            src.head += fmt("static OvlDirectFn qv_d_%08X_%08X = {0x%08Xu, 0x%Xu, 0x%08Xu, 0};\n", d.fn->entry, d.hash,
                            d.fn->entry, d.fn->end - d.fn->entry, d.hash);
    }
    src.head += "\n";
    // Identical code in two images is one function, its instructions counted once per image.
    const size_t before = src.functions;
    for (const auto &rg : overlays) count_translated(rg.an, src);
    src.functions = before + fns.size();
    for (const auto &d : fns) {
        FnEmitter e(d.region->img, d.region->an, *d.fn, d.region->form);
        e.hash = d.hash;
        e.emit();
        std::string part = std::move(e.out);
        uint32_t start = d.fn->entry & 0x1FFFFFFFu, len = d.fn->end - d.fn->entry;
        rows.push_back({d.fn->entry, d.hash, start, len, d.name});
        for (const auto &[l, stub] : d.stubs) {
            part += fmt("void %s(CpuContext *c) { c->pc = 0x%08Xu; %s(c); }\n", stub.c_str(), l, d.name.c_str());
            rows.push_back({l, d.hash, start, len, stub});
        }
        src.fns.push_back(part + "\n");
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (a.pc != b.pc) return a.pc < b.pc;
        if (a.hash != b.hash) return a.hash < b.hash;
        if (a.start != b.start) return a.start < b.start;
        return a.len < b.len;
    });
    for (size_t i = 0; i < rows.size(); i++)
        o += fmt("const OverlayRange overlay_range_%zu[1] = {{0x%08Xu, 0x%Xu}};\n", i, rows[i].start, rows[i].len);
    o += fmt("const OverlayStaticRow overlay_static_table[%zu] = {\n", rows.size());
    for (size_t i = 0; i < rows.size(); i++)
        o += fmt("    {overlay_range_%zu, 1, 0x%08Xu, %s},\n", i, rows[i].hash, rows[i].fn.c_str());
    o += "};\n";
    std::vector<std::array<uint32_t, 3>> pcs;
    for (size_t i = 0; i < rows.size(); i++) {
        if (pcs.empty() || pcs.back()[0] != rows[i].pc) pcs.push_back({rows[i].pc, (uint32_t)i, 0});
        pcs.back()[2]++;
    }
    o += fmt("const OverlayStaticPc overlay_static_pcs[%zu] = {\n", pcs.size());
    for (auto &p : pcs) o += fmt("    {0x%08Xu, %uu, %uu},\n", p[0], p[1], p[2]);
    o += "};\n\n";
    o += fmt("GuestFn overlay_find(uint32_t pc) { return guest_overlay_pick(overlay_static_table, overlay_static_pcs, %zuu, pc); }\n\n",
             pcs.size());
    src.tail += o;
}

std::string host_table_prelude() {
    return "#include \"overlay/ovl_abi.h\"\n\n"
           "// The runtime's widescreen decisions, asked through the host services\n"
           "// table that overlay_init stores here.\n"
           "static HostServiceTable *qv_ovl_host;\n"
           "static inline uint32_t qv_ovl_site(uint32_t kind, CpuContext *c, uint32_t pc, uint32_t word, uint32_t a,\n"
           "                                   uint32_t b, uint32_t value) {\n"
           "    OvlSiteCall r{kind, pc, word, a, b, value, c};\n"
           "    reinterpret_cast<void (*)(OvlSiteCall *)>(qv_ovl_host->slot[OVL_SLOT_OBSERVE_SITE])(&r);\n"
           "    return r.value;\n"
           "}\n\n";
}

}  // namespace recomp_emitter

std::vector<RecompOverlayFunction> recomp_overlay_functions(const std::vector<RecompRegion> &overlays) {
    using recomp_emitter::fmt;
    std::vector<RecompOverlayFunction> out;
    std::set<std::pair<uint32_t, uint32_t>> seen;  // (entry, hash)
    for (const auto &rg : overlays) {
        std::vector<uint8_t> bytes(rg.img.words.size() * 4);
        for (size_t i = 0; i < rg.img.words.size(); i++)
            for (int b = 0; b < 4; b++) bytes[4 * i + b] = (uint8_t)(rg.img.words[i] >> (8 * b));
        for (const auto &f : rg.an.functions) {
            if (!f.translatable) continue;
            uint32_t hash = host_crc32(bytes.data() + (f.entry - rg.img.base), f.end - f.entry);
            // The same code at the same address in two images is one function:
            // emitted once, with one set of rows.
            if (!seen.insert({f.entry, hash}).second) continue;
            out.push_back({&rg, &f, hash, fmt("func_%08X_%08X", f.entry, hash), {}});
        }
    }
    // Resume stubs are named by label and hash; identical code at two
    // addresses can give two functions a label at the same pc with the same
    // hash, and those stubs carry their function's entry as well.
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (const auto &d : out)
        for (uint32_t l : d.fn->labels)
            if (d.fn->reached.count(l)) ++uses[{l, d.hash}];
    for (auto &d : out)
        for (uint32_t l : d.fn->labels)
            if (d.fn->reached.count(l))
                d.stubs[l] = uses[{l, d.hash}] > 1 ? fmt("resume_%08X_%08X_%08X", l, d.hash, d.fn->entry)
                                                   : fmt("resume_%08X_%08X", l, d.hash);
    return out;
}
