// qv-recomp: generates the host translation of one guest image.
//   qv-recomp (--elf FILE | --words FILE) --out FILE.cpp [--stem NAME]
//             [--config game.toml] [--seeds FILE] [--no-discover]
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/elf32.h"
#include "tools/recomp/recomp.h"
#include "tools/recomp/recomp_input.h"

int main(int argc, char **argv) {
    std::string elf, words, out, config, seeds;
    RecompOptions opt;
    bool stem_given = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qv-recomp: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--elf") elf = next();
        else if (a == "--words") words = next();
        else if (a == "--out") out = next();
        else if (a == "--config") config = next();
        else if (a == "--seeds") seeds = next();
        else if (a == "--stem") { opt.stem = next(); stem_given = true; }
        else if (a == "--no-discover") opt.discover_calls = false;
        else {
            std::fprintf(stderr, "qv-recomp: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if ((elf.empty() == words.empty()) || out.empty()) {
        std::fprintf(stderr, "usage: qv-recomp (--elf FILE | --words FILE) --out FILE.cpp [--stem NAME] [--config game.toml] [--seeds FILE]\n");
        return 2;
    }
    RecompImage img;
    std::string error;
    bool ok = elf.empty() ? recomp_load_words(words, img, error) : recomp_load_elf(elf, img, error);
    if (ok && !seeds.empty()) ok = recomp_load_seeds(seeds, img, error);
    std::string stem = opt.stem;
    if (ok && !config.empty()) ok = recomp_apply_config(config, img, opt, error);
    if (stem_given) opt.stem = stem;
    if (!ok) {
        std::fprintf(stderr, "qv-recomp: %s\n", error.c_str());
        return 1;
    }
    for (char ch : opt.stem)
        if (!(std::isalnum((unsigned char)ch) || ch == '_')) {
            std::fprintf(stderr, "qv-recomp: stem '%s' is not an identifier\n", opt.stem.c_str());
            return 1;
        }
    RecompAnalysis an = recomp_analyse(img, opt);
    size_t skipped = 0;
    for (const auto &f : an.functions)
        if (!f.translatable) {
            skipped++;
            std::fprintf(stderr, "qv-recomp: 0x%08X left to the interpreter: %s\n", f.entry, f.why_not.c_str());
        }
    if (skipped && opt.strict) {
        std::fprintf(stderr, "qv-recomp: strict mode and %zu function(s) cannot be translated\n", skipped);
        return 1;
    }
    std::string text = recomp_emit(img, an, opt);
    if (!tools_write_file(out, std::vector<uint8_t>(text.begin(), text.end()), error)) {
        std::fprintf(stderr, "qv-recomp: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
