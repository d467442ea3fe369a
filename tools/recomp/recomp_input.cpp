// Loading the generator's inputs: guest ELF files of our own content, the
// hand-written word lists the tests use, seed lists and the [recompiler]
// settings of a game.toml.
#include "tools/recomp/recomp_input.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/game_config.h"
#include "tools/elf32.h"

namespace {

bool parse_u32(const std::string &t, uint32_t *out) {
    if (t.empty()) return false;
    char *end = nullptr;
    unsigned long long v = std::strtoull(t.c_str(), &end, 0);
    if (*end != 0 || v > 0xFFFFFFFFull) return false;
    *out = (uint32_t)v;
    return true;
}

}  // namespace

bool recomp_load_elf(const std::string &path, RecompImage &img, std::string &error) {
    ElfFile elf;
    if (!elf_load_file(path, elf, error)) return false;
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (const auto &s : elf.segments) {
        if (s.type != ELF_PT_LOAD || s.filesz == 0) continue;
        lo = std::min(lo, s.vaddr);
        hi = std::max(hi, s.vaddr + s.filesz);
    }
    if (lo >= hi || (lo & 3)) {
        error = path + ": no loadable segment";
        return false;
    }
    if (hi - lo > 0x800000u) {
        error = path + ": loadable image larger than 8 MiB";
        return false;
    }
    img.base = lo;
    img.words.assign((hi - lo + 3) / 4, 0);
    for (const auto &s : elf.segments) {
        if (s.type != ELF_PT_LOAD || s.filesz == 0) continue;
        if ((uint64_t)s.offset + s.filesz > elf.bytes.size()) {
            error = path + ": segment outside the file";
            return false;
        }
        for (uint32_t i = 0; i < s.filesz; i++) {
            uint32_t a = s.vaddr + i - lo;
            img.words[a / 4] |= (uint32_t)elf.bytes[s.offset + i] << (8 * (a & 3));
        }
    }
    img.code_end = lo;
    for (const auto &sec : elf.sections)
        if ((sec.flags & ELF_SHF_EXECINSTR) && sec.size && sec.addr >= lo && sec.addr + sec.size <= hi)
            img.code_end = std::max(img.code_end, sec.addr + sec.size);
    img.entry = elf.entry;
    for (const auto &sym : elf.symbols) {
        uint32_t type = sym.info & 15, bind = sym.info >> 4;
        // Functions, and global assembly labels without a type.
        if (type == 2 || (type == 0 && bind == 1 && !sym.name.empty()))
            if (img.contains(sym.value)) img.seeds.insert(sym.value);
    }
    return true;
}

bool recomp_load_words(const std::string &path, RecompImage &img, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int n = 0;
    bool have_org = false;
    while (std::getline(in, line)) {
        n++;
        if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
        std::istringstream ls(line);
        std::string tok;
        while (ls >> tok) {
            uint32_t v;
            if (tok == "org" || tok == "entry" || tok == "func") {
                std::string arg;
                if (!(ls >> arg) || !parse_u32(arg, &v) || (v & 3)) {
                    error = path + ":" + std::to_string(n) + ": bad address after " + tok;
                    return false;
                }
                if (tok == "org") {
                    if (have_org) {
                        error = path + ":" + std::to_string(n) + ": only one org";
                        return false;
                    }
                    img.base = v;
                    have_org = true;
                } else {
                    img.seeds.insert(v);
                    if (tok == "entry") img.entry = v;
                }
                continue;
            }
            if (!parse_u32(tok, &v)) {
                error = path + ":" + std::to_string(n) + ": not a word: " + tok;
                return false;
            }
            img.words.push_back(v);
        }
    }
    if (!have_org) {
        error = path + ": no org";
        return false;
    }
    img.code_end = img.base + 4 * (uint32_t)img.words.size();
    return true;
}

bool recomp_load_seeds(const std::string &path, RecompImage &img, std::string &error) {
    std::ifstream in(path);
    if (!in) return true;  // a seed list is optional
    std::string tok;
    while (in >> tok) {
        if (tok[0] == '#') {
            std::getline(in, tok);
            continue;
        }
        uint32_t v;
        if (!parse_u32(tok, &v) || (v & 3)) {
            error = path + ": bad seed " + tok;
            return false;
        }
        if (img.contains(v)) img.seeds.insert(v);
    }
    return true;
}

bool recomp_apply_config(const std::string &game_toml, RecompImage &img, RecompOptions &opt, std::string &error) {
    GameConfig g;
    try {
        cfg_game_load(g, game_toml);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    opt.strict = g.strict;
    opt.discover_calls = true;
    if (!g.out_stem.empty()) opt.stem = g.out_stem;
    if (!recomp_load_seeds(g.seeds.string(), img, error)) return false;
    if (g.discovery == "reachable") {
        // Only what the entry point reaches: drop symbol seeds, keep listed ones.
        std::set<uint32_t> keep;
        std::ifstream in(g.seeds);
        RecompImage listed = img;
        listed.seeds.clear();
        std::string e2;
        recomp_load_seeds(g.seeds.string(), listed, e2);
        img.seeds = listed.seeds;
    }
    for (const auto &p : g.instruction_patches) {
        uint32_t a = (p.address & 0x1FFFFFFFu) | (img.base & 0xE0000000u);
        if (!img.contains(a)) {
            error = "patch '" + p.id + "' lies outside the image";
            return false;
        }
        if (img.word(a) != p.expected) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "patch '%s' at 0x%08X expects 0x%08X but the image holds 0x%08X", p.id.c_str(), a,
                          p.expected, img.word(a));
            error = buf;
            return false;
        }
        img.patches[a] = p.replacement;
    }
    return true;
}
