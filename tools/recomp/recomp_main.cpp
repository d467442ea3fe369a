// qv-recomp: generates the host translation of one guest image.
//   qv-recomp (--exe FILE [--elf FILE] | --elf FILE | --words FILE) --out FILE.cpp [--stem NAME]
//             [--config game.toml] [--seeds FILE] [--no-discover] [--overlay-elf FILE | --overlay-words FILE]...
//   qv-recomp --bios layout.toml --rom FILE [--rom-elf FILE --kernel-elf FILE
//             --shell-elf FILE] --out FILE.cpp [--stem NAME] [--bios-module]
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/elf32.h"
#include "tools/recomp/recomp.h"
#include "tools/recomp/recomp_input.h"

// Turns the command line into one generated source file, by one of two routes. With a BIOS layout,
// a single generator call does all the work and main returns early. Otherwise the guest image is
// loaded, extended with seeds and configuration, analysed, joined by its separately loaded and
// analysed overlays, and emitted as one text. The loaders report success as a bool and share one
// error string, which is printed on failure. Exit status 2 means unusable arguments, 1 a failure
// while loading, checking, generating or writing, and 0 success.
int main(int argc, char **argv) {
    std::string elf, exe, words, out, config, seeds, bios_layout, rom, rom_elf, kernel_elf, shell_elf;
    RecompOptions opt;
    std::vector<std::string> overlay_elves, overlay_words;
    // Kept apart from opt.stem, whose value alone cannot tell a stem given on the command line
    // from a default.
    bool stem_given = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Advances the loop's own index, so the value is not parsed again as an option. It takes
        // the following argument whatever it looks like: "--out --stem" makes "--stem" the output
        // path.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qv-recomp: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--elf") elf = next();
        else if (a == "--exe") exe = next();
        else if (a == "--words") words = next();
        else if (a == "--out") out = next();
        else if (a == "--config") config = next();
        else if (a == "--seeds") seeds = next();
        else if (a == "--stem") { opt.stem = next(); stem_given = true; }
        else if (a == "--no-discover") opt.discover_calls = false;
        else if (a == "--overlay-elf") overlay_elves.push_back(next());
        else if (a == "--overlay-words") overlay_words.push_back(next());
        else if (a == "--bios") bios_layout = next();
        else if (a == "--rom") rom = next();
        else if (a == "--rom-elf") rom_elf = next();
        else if (a == "--kernel-elf") kernel_elf = next();
        else if (a == "--shell-elf") shell_elf = next();
        else if (a == "--bios-module") opt.bios_module = true;
        else {
            std::fprintf(stderr, "qv-recomp: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!bios_layout.empty()) {
        // With only one or two of the three ELF paths given, both flags are false and the command
        // is refused.
        const bool elves = !rom_elf.empty() && !kernel_elf.empty() && !shell_elf.empty();
        const bool no_elves = rom_elf.empty() && kernel_elf.empty() && shell_elf.empty();
        if (out.empty() || rom.empty() || !(elves || no_elves)) {
            std::fprintf(stderr, "qv-recomp: --bios needs --rom and --out, and either all or none of --rom-elf, --kernel-elf and --shell-elf\n");
            return 2;
        }
        if (!stem_given) opt.stem = "bios";
        std::string error, text;
        // The || stops at the first failure, so the output is written only after generation
        // succeeded, and error belongs to the step that failed.
        if (!recomp_generate_bios(bios_layout, rom, rom_elf, kernel_elf, shell_elf, opt, text, error) ||
            !tools_write_file(out, std::vector<uint8_t>(text.begin(), text.end()), error)) {
            std::fprintf(stderr, "qv-recomp: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    // Without --exe, the equality is true when both or neither of --elf and --words are given, so
    // exactly one is required. With --exe, an ELF may accompany it but a word list may not.
    if ((exe.empty() && elf.empty() == words.empty()) || (!exe.empty() && !words.empty()) || out.empty()) {
        std::fprintf(stderr, "usage: qv-recomp (--exe FILE [--elf FILE] | --elf FILE | --words FILE) --out FILE.cpp [--stem NAME] [--config game.toml] [--seeds FILE]\n");
        return 2;
    }
    RecompImage img;
    std::string error;
    // A PS-X EXE is the image as the console loads it; an ELF beside it adds its symbols.
    bool ok = !exe.empty() ? recomp_load_exe(exe, img, error) && (elf.empty() || recomp_add_elf_symbols(elf, img, error))
              : elf.empty() ? recomp_load_words(words, img, error)
                            : recomp_load_elf(elf, img, error);
    // Each further step runs only while ok holds, which keeps the first failure's error text for
    // the report below.
    if (ok && !seeds.empty()) ok = recomp_load_seeds(seeds, img, error);
    // The configuration may replace opt.stem, so the earlier value is saved and put back if it
    // came from the command line.
    std::string stem = opt.stem;
    if (ok && !config.empty()) ok = recomp_apply_config(config, img, opt, error);
    if (stem_given) opt.stem = stem;
    if (!ok) {
        std::fprintf(stderr, "qv-recomp: %s\n", error.c_str());
        return 1;
    }
    // Checked after the configuration, so a stem from either source is covered: "my-game" is
    // refused at its hyphen. The cast matters because isalnum is undefined for negative char
    // values.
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
    // Tested after the loop, so strict mode still lists every untranslatable function before
    // giving up.
    if (skipped && opt.strict) {
        std::fprintf(stderr, "qv-recomp: strict mode and %zu function(s) cannot be translated\n", skipped);
        return 1;
    }
    // ELF overlays fill the first slots and word lists the rest: with two ELFs and one word list,
    // slot 2 loads overlay_words[0].
    std::vector<RecompRegion> overlays(overlay_elves.size() + overlay_words.size());
    for (size_t i = 0; i < overlays.size(); i++) {
        RecompRegion &rg = overlays[i];
        bool loaded = i < overlay_elves.size() ? recomp_load_elf(overlay_elves[i], rg.img, error)
                                               : recomp_load_words(overlay_words[i - overlay_elves.size()], rg.img, error);
        if (!loaded) {
            std::fprintf(stderr, "qv-recomp: %s\n", error.c_str());
            return 1;
        }
        rg.form.kind = RecompForm::Overlay;
        rg.img.ws_sites = img.ws_sites;  // the game's sites act in its overlays too
        rg.img.ws_tag_funcs = img.ws_tag_funcs;
        rg.an = recomp_analyse(rg.img, opt);
    }
    std::string text = recomp_emit(img, an, opt, overlays);
    // Main opens the output only here, so a failure in any earlier step leaves an existing file as
    // it was.
    if (!tools_write_file(out, std::vector<uint8_t>(text.begin(), text.end()), error)) {
        std::fprintf(stderr, "qv-recomp: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
