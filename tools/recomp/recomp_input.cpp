// Loading the generator's inputs: guest ELF files of our own content, the
// hand-written word lists the tests use, seed lists and the [recompiler]
// settings of a game.toml.
#include "tools/recomp/recomp_input.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <toml.hpp>

#include "config/game_config.h"
#include "tools/elf32.h"
#include "tools/psxexe.h"

namespace {

// Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is ten. On failure
// *out is left untouched, so callers must test the result before using the value.
bool parse_u32(const std::string &t, uint32_t *out) {
    if (t.empty()) return false;
    char *end = nullptr;
    unsigned long long v = std::strtoull(t.c_str(), &end, 0);
    // Trailing characters make the whole token invalid. A number too large even for 64 bits comes
    // back from strtoull as its maximum, so the range test catches that as well.
    if (*end != 0 || v > 0xFFFFFFFFull) return false;
    *out = (uint32_t)v;
    return true;
}

}  // namespace

// Two passes over the segments: the first finds the address span, the second copies bytes into a
// zero-filled word array covering it. Section flags then give the end of code and symbols give the
// seeds. img is modified before the last checks have passed, so a caller must discard it on
// failure.
bool recomp_load_elf(const std::string &path, RecompImage &img, std::string &error) {
    ElfFile elf;
    if (!elf_load_file(path, elf, error)) return false;
    // The bounds start inverted, so a file without a loadable segment still has lo >= hi
    // afterwards and is refused below.
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (const auto &s : elf.segments) {
        // Segments without file bytes, such as pure zero-initialised data, do not widen the image.
        if (s.type != ELF_PT_LOAD || s.filesz == 0) continue;
        lo = std::min(lo, s.vaddr);
        hi = std::max(hi, s.vaddr + s.filesz);
    }
    // The base must be word aligned because an address is turned into a word index by (address -
    // base) / 4.
    if (lo >= hi || (lo & 3)) {
        error = path + ": no loadable segment";
        return false;
    }
    // The span is limited before the array is allocated, so two segments placed far apart cannot
    // demand a huge buffer.
    if (hi - lo > 0x800000u) {
        error = path + ": loadable image larger than 8 MiB";
        return false;
    }
    img.base = lo;
    // Rounds up to whole words: a span of 10 bytes gives 3 words, with the last two bytes zero.
    // Gaps between segments stay zero too.
    img.words.assign((hi - lo + 3) / 4, 0);
    for (const auto &s : elf.segments) {
        if (s.type != ELF_PT_LOAD || s.filesz == 0) continue;
        // The sum is made in 64 bits; in 32 bits a large offset could wrap and pass the test.
        if ((uint64_t)s.offset + s.filesz > elf.bytes.size()) {
            error = path + ": segment outside the file";
            return false;
        }
        // Bytes are placed one at a time, so a segment may start at an unaligned address. Guest
        // words are little-endian: a byte at offset 6 goes into word 1, shifted left by 16. The OR
        // relies on the words having been zeroed above.
        for (uint32_t i = 0; i < s.filesz; i++) {
            uint32_t a = s.vaddr + i - lo;
            img.words[a / 4] |= (uint32_t)elf.bytes[s.offset + i] << (8 * (a & 3));
        }
    }
    // Code ends at the highest executable section lying wholly inside the image. With no such
    // section code_end stays at the base, which leaves the code range empty.
    img.code_end = lo;
    for (const auto &sec : elf.sections)
        if ((sec.flags & ELF_SHF_EXECINSTR) && sec.size && sec.addr >= lo && sec.addr + sec.size <= hi)
            img.code_end = std::max(img.code_end, sec.addr + sec.size);
    img.entry = elf.entry;
    for (const auto &sym : elf.symbols) {
        // ELF packs both values in one byte: 0x12 is binding 1 (global) with type 2 (function).
        uint32_t type = sym.info & 15, bind = sym.info >> 4;
        // Functions, and global assembly labels without a type.
        if (type == 2 || (type == 0 && bind == 1 && !sym.name.empty()))
            if (img.contains(sym.value)) img.seeds.insert(sym.value);
    }
    return true;
}

// The text follows a 2048-byte header. No symbols are read here, so this adds no seeds;
// recomp_add_elf_symbols can supply them and narrow the code range afterwards.
bool recomp_load_exe(const std::string &path, RecompImage &img, std::string &error) {
    std::vector<uint8_t> file;
    if (!tools_read_file(path, file, error)) return false;
    std::string text;
    if (!psxexe_check(file, text)) {
        error = path + ": " + text;
        return false;
    }
    PsxExeHeader h = psxexe_read_header(file.data());
    // Widening to size_t keeps the header's text size from wrapping the sum. The load address must
    // be aligned for word indexing, and an empty text is refused with the same message.
    if (file.size() < 2048 + (size_t)h.text_size || (h.load_address & 3) || h.text_size == 0) {
        error = path + ": text outside the file";
        return false;
    }
    img.base = h.load_address;
    img.words.assign(h.text_size / 4, 0);
    // The bound i + 3 < text_size matches the rounding down in the allocation: 10 bytes give 2
    // words, and the last 2 bytes are ignored. The top byte is cast to unsigned before its shift
    // so that it does not land in the sign bit of an int.
    for (uint32_t i = 0; i + 3 < h.text_size; i += 4)
        img.words[i / 4] = file[2048 + i] | file[2049 + i] << 8 | file[2050 + i] << 16 | (uint32_t)file[2051 + i] << 24;
    // The whole text counts as code until something better is known.
    img.code_end = img.base + 4 * (uint32_t)img.words.size();
    img.entry = h.pc;
    return true;
}

// The ELF is loaded into an image of its own, from which just the seeds and the end of code are
// taken; the words, base and entry of img stay as they were. img must already be loaded, since its
// range decides which symbols are kept.
bool recomp_add_elf_symbols(const std::string &path, RecompImage &img, std::string &error) {
    RecompImage from_elf;
    if (!recomp_load_elf(path, from_elf, error)) return false;
    for (uint32_t s : from_elf.seeds)
        if (img.contains(s)) img.seeds.insert(s);
    // Code ends where the ELF's code ends; the rest of the text is data.
    if (from_elf.code_end > img.base && from_elf.code_end < img.code_end) img.code_end = from_elf.code_end;
    return true;
}

// The format is whitespace-separated tokens: "org", "entry", "func" and "slice" each take an
// address, and any other token is a 32-bit word appended to the image. For example, "org
// 0x80010000 0x03E00008 0" makes two words at 0x80010000 and sets code_end to 0x80010008.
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
            if (tok == "org" || tok == "entry" || tok == "func" || tok == "slice") {
                std::string arg;
                // A keyword's address has to stand on the same line, because the stream being read
                // holds one line. It must also be a multiple of 4.
                if (!(ls >> arg) || !parse_u32(arg, &v) || (v & 3)) {
                    error = path + ":" + std::to_string(n) + ": bad address after " + tok;
                    return false;
                }
                if (tok == "org") {
                    if (have_org) {
                        error = path + ":" + std::to_string(n) + ": only one org";
                        return false;
                    }
                    // The org names the address of the first word in the file, wherever the org
                    // itself stands. A second one is refused because the words form one contiguous
                    // run.
                    img.base = v;
                    have_org = true;
                } else if (tok == "slice") {
                    // Slices are kept without segment bits, so 0x80010010 and 0xA0010010 both
                    // become 0x00010010.
                    img.forced_slices.insert(v & 0x1FFFFFFFu);
                } else {
                    // Both "entry" and "func" add a seed. It is not checked against the image,
                    // whose size is unknown until the last line is read. If "entry" is repeated,
                    // the last one sets img.entry.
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

// Adds to the seeds already in img and expects its range to be set. Addresses outside the image
// are skipped silently, while a malformed or misaligned one fails the load.
bool recomp_load_seeds(const std::string &path, RecompImage &img, std::string &error) {
    std::ifstream in(path);
    if (!in) return true;  // a seed list is optional
    std::string tok;
    while (in >> tok) {
        // A comment must begin its own token: "0x80010000 # main" works, but "0x80010000#main" is
        // a bad seed. tok merely serves as a buffer for the discarded rest of the line.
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

// Merges the differently shaped site lists of the config into one set, which says where a site is
// but not of what kind. Segment bits are removed, so a lookup has to mask its address the same
// way. Both sets are added to, not cleared, and duplicates collapse.
void recomp_ws_sites_from_config(const GameConfig &g, std::set<uint32_t> &sites, std::set<uint32_t> &tag_funcs) {
    // Widescreen sites: every listed instruction address, masked.
    auto add_sites = [&](const std::vector<uint32_t> &list) {
        for (uint32_t a : list) sites.insert(a & 0x1FFFFFFFu);
    };
    for (const auto *list : {&g.bias_sites, &g.bias_lower_sites, &g.range_sites, &g.screen_x_sites, &g.slti_sites,
                             &g.slti_lower_sites, &g.bltz_sites, &g.bgez_sites, &g.negsub_sites, &g.vxrange_sites,
                             &g.depth_sites, &g.plane_nx_sites, &g.xclip_load_sites, &g.branch_keep_sites,
                             &g.clip_edge_x_load_sites})
        add_sites(*list);
    for (const auto &s : g.signed_x_bounds) sites.insert(s.address & 0x1FFFFFFFu);
    for (const auto &s : g.cull_keep) sites.insert(s.address & 0x1FFFFFFFu);
    for (const auto &s : g.cull_scale) sites.insert(s.address & 0x1FFFFFFFu);
    for (const auto &s : g.cull_angle) sites.insert(s.address & 0x1FFFFFFFu);
    for (const auto &s : g.cull_packed_x) sites.insert(s.address & 0x1FFFFFFFu);
    for (const auto &s : g.cull_masked_reject) sites.insert(s.address & 0x1FFFFFFFu);
    for (const auto &s : g.aspect_cone.sites) sites.insert(s.address & 0x1FFFFFFFu);
    // Vertex fold groups act at their fold ANDs (the consumer is only read).
    for (const auto &s : g.cull_sxy)
        for (size_t i = 0; i < s.fold_addresses.size() && i < s.vertex_count; i++)
            sites.insert(s.fold_addresses[i] & 0x1FFFFFFFu);
    add_sites(g.backdrop_x_sites);
    add_sites(g.local_viewport_width_sites);
    for (uint32_t a : g.sprite_tag_funcs) tag_funcs.insert(a & 0x1FFFFFFFu);
}

// Needs img loaded already: seeds and patches are checked against its range and words. A failure
// part way leaves img and opt partly updated.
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
    // An empty stem in the config keeps the one the caller chose.
    if (!g.out_stem.empty()) opt.stem = g.out_stem;
    if (!recomp_load_seeds(g.seeds.string(), img, error)) return false;
    if (g.discovery == "reachable") {
        // Only what the entry point and the listed seeds reach: drop the symbols.
        RecompImage listed;
        // The scratch image copies the base, words and end of code because recomp_load_seeds
        // filters by them; with an empty image it would have no range to accept seeds from. Its
        // seeds then replace the set in img, while img.entry stays as it was.
        listed.base = img.base;
        listed.words = img.words;
        listed.code_end = img.code_end;
        if (!recomp_load_seeds(g.seeds.string(), listed, error)) return false;
        img.seeds = listed.seeds;
    }
    recomp_ws_sites_from_config(g, img.ws_sites, img.ws_tag_funcs);
    for (uint32_t a : g.forced_slice_blocks) img.forced_slices.insert(a & 0x1FFFFFFFu);
    for (const auto &p : g.instruction_patches) {
        // The patch address takes on the image's own segment: 0x00012340 or 0xA0012340 becomes
        // 0x80012340 for an image based at 0x80010000.
        uint32_t a = (p.address & 0x1FFFFFFFu) | (img.base & 0xE0000000u);
        if (!img.contains(a)) {
            error = "patch '" + p.id + "' lies outside the image";
            return false;
        }
        // Comparing the old word ties a patch to the exact program it was made for; a different
        // build stops here instead of having an unrelated instruction replaced.
        if (img.words[(a - img.base) / 4] != p.expected) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "patch '%s' at 0x%08X expects 0x%08X but the image holds 0x%08X", p.id.c_str(), a,
                          p.expected, img.words[(a - img.base) / 4]);
            error = buf;
            return false;
        }
        // The replacement is recorded beside the image and words keeps the original, so later
        // readers must consult patches to see it. A second patch at the same address overrides the
        // first.
        img.patches[a] = p.replacement;
    }
    return true;
}

namespace {

// Reads a little-endian word without a bounds check: the caller must ensure that off + 3 lies
// inside the ROM.
uint32_t rom_word(const std::vector<uint8_t> &rom, uint32_t off) {
    return rom[off] | rom[off + 1] << 8 | rom[off + 2] << 16 | (uint32_t)rom[off + 3] << 24;
}

// One region of the image: `bytes` bytes from ROM offset `off`, run at `base`.
void region_words(const std::vector<uint8_t> &rom, uint32_t off, uint32_t bytes, uint32_t base, RecompImage &img) {
    // The caller must have checked that off + bytes fits the ROM. A size that is not a multiple of
    // 4 loses its tail, so callers round beforehand. code_end, entry and seeds are left for the
    // caller to set.
    img.base = base;
    img.words.assign(bytes / 4, 0);
    for (uint32_t i = 0; i < bytes / 4; i++) img.words[i] = rom_word(rom, off + 4 * i);
}

// Words of [lo, hi) that hold an address of code in `img` (in any segment)
// are taken as function entries: handler tables, callbacks, vectors kept as
// data. A wrong guess only adds a host function nothing dispatches to.
void seed_code_pointers(RecompImage &img, uint32_t lo, uint32_t hi) {
    for (uint32_t a = lo; a + 4 <= hi; a += 4) {
        // The range may run past the image, as a fixed-size table window can; those addresses are
        // skipped rather than read.
        if (a < img.base || (a - img.base) / 4 >= img.words.size()) continue;
        const uint32_t v = img.words[(a - img.base) / 4];
        const uint32_t seg = v & 0xE0000000u;
        // Pointers are accepted from KUSEG, KSEG0 and KSEG1, which mirror the same physical
        // memory.
        if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) continue;
        // The pointer is moved into the image's segment before the lookup: 0xA0000600 becomes
        // 0x00000600 for an image based in the lowest segment.
        const uint32_t pc = (v & 0x1FFFFFFFu) | (img.base & 0xE0000000u);
        if (img.contains(pc)) img.seeds.insert(pc);
    }
}

}  // namespace

// Cuts three images out of one ROM: the ROM's own code, and the kernel and shell that run from RAM
// at other addresses. In each, code_end is set before pointers are scanned for seeds. The caller
// must have checked that shell_image_end is above shell_ram_start, which is not tested again here.
bool bios_regions_from_image(const RecompBiosInfo &info, uint32_t kernel_code_end, uint32_t kernel_image_end,
                             uint32_t shell_entry, const std::vector<uint32_t> &kernel_seeds,
                             const std::vector<uint32_t> &table_addrs, RecompImage &rom, RecompImage &kernel,
                             RecompImage &shell, std::string &error) {
    const uint32_t size = (uint32_t)info.rom.size();
    // Rounded up to whole words. With an end below the start the subtraction wraps, but the result
    // is unused because the first tests below reject that case.
    const uint32_t kbytes = (kernel_image_end - info.kernel_ram_lo + 3) & ~3u;
    const uint32_t sbytes = (info.shell_image_end - info.shell_ram_start + 3) & ~3u;
    if (kernel_image_end <= info.kernel_ram_lo || kernel_code_end <= info.kernel_ram_lo ||
        kernel_code_end > kernel_image_end || info.kernel_rom_off + kbytes > size ||
        info.shell_rom_off + sbytes > size || (info.kernel_rom_off & 3) || (info.shell_rom_off & 3) ||
        (info.kernel_ram_lo & 3) || (info.shell_ram_start & 3)) {
        error = "kernel or shell image lies outside the ROM";
        return false;
    }
    // ROM code: everything below the first copied image, run from KSEG1.
    const uint32_t rom_code = std::min(info.kernel_rom_off, info.shell_rom_off) & ~3u;
    // The words cover the entire ROM although code_end stops earlier. A reset vector of 0xBFC00000
    // gives the base 0xBFC00000.
    region_words(info.rom, 0, size & ~3u, info.reset_vector & 0xFFF00000u, rom);
    rom.code_end = rom.base + rom_code;
    rom.entry = info.reset_vector;
    rom.seeds.insert(info.reset_vector);
    rom.seeds.insert(rom.base + 0x180);  // exception vector while BEV is set
    seed_code_pointers(rom, rom.base, rom.code_end);

    region_words(info.rom, info.kernel_rom_off, kbytes, info.kernel_ram_lo, kernel);
    // Code must not extend past kernel_ram_hi even if the layout puts its end higher.
    kernel.code_end = std::min(kernel_code_end, info.kernel_ram_hi);
    for (uint32_t a : kernel_seeds)
        if (kernel.contains(a & 0x1FFFFFFFu)) kernel.seeds.insert(a & 0x1FFFFFFFu);
    // Pointers are looked for in the data behind the kernel's code, while each named table is
    // scanned separately, as it may lie elsewhere: 0x400 bytes are 256 entries.
    seed_code_pointers(kernel, kernel.code_end, kernel.base + kbytes);
    for (uint32_t t : table_addrs) seed_code_pointers(kernel, t, t + 0x400);

    region_words(info.rom, info.shell_rom_off, sbytes, info.shell_ram_start, shell);
    // No boundary between shell code and data is known here, so the whole image counts as code and
    // is scanned for pointers.
    shell.code_end = shell.base + sbytes;
    shell.entry = shell_entry;
    shell.seeds.insert(shell_entry);
    seed_code_pointers(shell, shell.base, shell.code_end);
    return true;
}

// Convenience form that joins the generated source into one string; text is written on success and
// left alone on failure.
bool recomp_generate_bios(const std::string &layout_toml, const std::string &rom, const std::string &rom_elf,
                          const std::string &kernel_elf, const std::string &shell_elf, const RecompOptions &opt,
                          std::string &text, std::string &error) {
    RecompSource src;
    if (!recomp_generate_bios(layout_toml, rom, rom_elf, kernel_elf, shell_elf, opt, src, error)) return false;
    text = src.text();
    return true;
}

// Works in stages: read the layout, read and check the ROM, build the three regions from ELF files
// or from the ROM, describe each region's address mapping, then analyse and emit. source is
// assigned at the very end, so an error leaves it unchanged.
bool recomp_generate_bios(const std::string &layout_toml, const std::string &rom, const std::string &rom_elf,
                          const std::string &kernel_elf, const std::string &shell_elf, const RecompOptions &opt,
                          RecompSource &source, std::string &error) {
    RecompBiosInfo info;
    std::vector<uint32_t> unwind;
    std::vector<std::pair<uint32_t, uint32_t>> patch_ranges;
    // Without the linked ELF files the regions are cut from the image at the
    // layout's offsets and the function entries start from the addresses the
    // layout names (vectors, dispatchers, routines, tables).
    const bool from_image = rom_elf.empty() && kernel_elf.empty() && shell_elf.empty();
    uint32_t kernel_code_end = 0, kernel_image_end = 0, shell_entry = 0, vectors_rom_off = 0;
    std::vector<uint32_t> kernel_seeds, table_addrs;
    // Missing keys, wrong types and the checks thrown below all arrive in the one handler, which
    // puts the layout's path in front of the message.
    try {
        const toml::value root = toml::parse(layout_toml);
        const auto &img = toml::find(root, "image");
        const auto &kernel = toml::find(root, "kernel");
        const auto &shell = toml::find(root, "shell");
        const auto &desc = toml::find(root, "descriptor");
        info.image_id = toml::find<std::string>(img, "id");
        // Optional keys are tested first, so an absent one keeps the default in info.
        if (img.contains("reset")) info.reset_vector = toml::find<uint32_t>(img, "reset");
        if (root.contains("vectors") && toml::find(root, "vectors").contains("exception_vector"))
            info.exception_vector = toml::find<uint32_t>(toml::find(root, "vectors"), "exception_vector");
        info.kernel_ram_lo = toml::find<uint32_t>(desc, "kbless_ram_lo");
        info.kernel_ram_hi = toml::find<uint32_t>(desc, "kbless_ram_hi");
        info.kernel_rom_off = toml::find<uint32_t>(desc, "kbless_rom_off");
        info.shell_entry_phys = toml::find<uint32_t>(desc, "shell_entry_phys");
        info.deliver_event_ret = toml::find<uint32_t>(desc, "deliver_event_ret");
        info.shell_ram_start = toml::find<uint32_t>(shell, "ram_start");
        info.shell_image_end = toml::find<uint32_t>(shell, "image_end");
        info.shell_rom_off = toml::find<uint32_t>(shell, "rom_offset");
        if (kernel.contains("patch_ranges")) {
            // Either [[start, end], ...] or a flat [start, end, start, end, ...].
            const auto &arr = toml::find(kernel, "patch_ranges").as_array();
            std::vector<uint32_t> flat;
            for (const auto &e : arr) {
                // Both spellings are flattened into one list: [[0x500, 0x520], [0x600, 0x610]] and
                // [0x500, 0x520, 0x600, 0x610] give the same two pairs.
                if (e.is_array())
                    for (const auto &x : e.as_array()) flat.push_back((uint32_t)x.as_integer());
                else
                    flat.push_back((uint32_t)e.as_integer());
            }
            if (flat.size() % 2) throw std::runtime_error("kernel.patch_ranges needs start/end pairs");
            for (size_t i = 0; i < flat.size(); i += 2) {
                if (flat[i] >= flat[i + 1] || (flat[i] & 3) || (flat[i + 1] & 3))
                    throw std::runtime_error("kernel.patch_ranges holds an empty or misaligned range");
                patch_ranges.push_back({flat[i], flat[i + 1]});
            }
        }
        if (root.contains("routines")) {
            const auto &r = toml::find(root, "routines");
            if (r.contains("jump_buffer_return")) unwind = toml::find<std::vector<uint32_t>>(r, "jump_buffer_return");
            // Integers and arrays of integers under "routines" become seeds, whatever their key,
            // so jump_buffer_return is collected here too. Other value types are ignored.
            for (const auto &[key, v] : r.as_table()) {
                if (v.is_integer()) kernel_seeds.push_back((uint32_t)v.as_integer());
                else if (v.is_array())
                    for (const auto &x : v.as_array())
                        if (x.is_integer()) kernel_seeds.push_back((uint32_t)x.as_integer());
            }
        }
        if (root.contains("cd_read")) {
            const auto &cr = toml::find(root, "cd_read");
            info.cd_read_entry = toml::find<uint32_t>(cr, "entry");
            info.cd_read_resume = toml::find<std::vector<uint32_t>>(cr, "resume");
            info.cd_read_events = toml::find<std::vector<uint32_t>>(cr, "events");
            if (info.cd_read_resume.size() != 14 || info.cd_read_events.size() != 3)
                throw std::runtime_error("cd_read needs 14 resume addresses and 3 event words");
            // A layout with cd_read must also have a vectors table, which is otherwise optional;
            // without it this lookup throws.
            const auto &v = toml::find(root, "vectors");
            vectors_rom_off = toml::find<uint32_t>(v, "rom_offset");
            info.b0_dispatch = toml::find<uint32_t>(v, "b0_dispatch");
            // Table entries are 4 bytes, so entry 0x0B lies 0x2C bytes into the table.
            info.b0_test_slot = toml::find<uint32_t>(v, "b0_table") + 4 * 0x0B;
            kernel_seeds.push_back(info.cd_read_entry);
        }
        // These keys are required just for cutting the regions from the ROM; an ELF file carries
        // its own extents and entry. The shell is entered at its first byte unless the layout says
        // otherwise.
        if (from_image) {
            kernel_code_end = toml::find<uint32_t>(kernel, "code_end");
            kernel_image_end = toml::find<uint32_t>(kernel, "image_end");
            shell_entry = shell.contains("entry") ? toml::find<uint32_t>(shell, "entry") : info.shell_ram_start;
            if (root.contains("vectors")) {
                const auto &v = toml::find(root, "vectors");
                for (const char *key : {"exception_handler", "a0_dispatch", "b0_dispatch", "c0_dispatch"})
                    if (v.contains(key)) kernel_seeds.push_back(toml::find<uint32_t>(v, key));
                for (const char *key : {"a0_table", "b0_table", "c0_table"})
                    if (v.contains(key)) table_addrs.push_back(toml::find<uint32_t>(v, key));
            }
        }
    } catch (const std::exception &e) {
        error = layout_toml + ": " + e.what();
        return false;
    }
    if (!tools_read_file(rom, info.rom, error)) return false;
    if (info.rom.size() < 0x80000) {
        error = rom + ": shorter than 512 KiB";
        return false;
    }
    // Applies to both ways of building the regions, and the region cutting below depends on it for
    // the order of the shell's bounds.
    if (info.kernel_ram_hi <= info.kernel_ram_lo || info.shell_image_end <= info.shell_ram_start ||
        info.kernel_rom_off >= info.rom.size() || info.shell_rom_off >= info.rom.size()) {
        error = layout_toml + ": inconsistent kernel or shell placement";
        return false;
    }
    // A non-zero entry marks that the layout had a cd_read table.
    if (info.cd_read_entry) {
        // The words the host routine's wait compares guest memory with, as
        // the image holds them: the B0 vector, TestEvent's B0 table slot and
        // the head of the B0 dispatcher (the latter two in the kernel image).
        auto rom_word = [&](uint32_t off) {
            const uint8_t *b = info.rom.data() + off;
            return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        };
        auto kernel_word = [&](uint32_t addr, uint32_t &out) {
            // The offset is widened to 64 bits before the end check. For an address below the
            // kernel the subtraction wraps, but the test on the next line rejects it before the
            // offset is used.
            const uint64_t off = uint64_t(info.kernel_rom_off) + (addr - info.kernel_ram_lo);
            if (addr < info.kernel_ram_lo || off + 4 > info.rom.size()) return false;
            out = rom_word(uint32_t(off));
            return true;
        };
        // 0x3C is the end of the three vector words read at 0x30, 0x34 and 0x38. The loops below
        // run while ok holds, so nothing is read after a failed check.
        bool ok = uint64_t(vectors_rom_off) + 0x3C <= info.rom.size() && kernel_word(info.b0_test_slot, info.b0_test_fn);
        for (int i = 0; ok && i < 3; i++) info.b0_vector[i] = rom_word(vectors_rom_off + 0x30 + 4 * i);
        for (int i = 0; ok && i < 8; i++) ok = kernel_word(info.b0_dispatch + 4 * i, info.b0_dispatch_words[i]);
        if (!ok) {
            error = layout_toml + ": the kernel's event-test words lie outside the image";
            return false;
        }
    }
    // The order is fixed as ROM, kernel, shell, and the references stay valid because the vector
    // is not resized.
    std::vector<RecompRegion> regions(3);
    RecompRegion &r = regions[0], &k = regions[1], &s = regions[2];
    // One ELF path given is enough to load all three regions from ELF files.
    if (from_image) {
        if (!bios_regions_from_image(info, kernel_code_end, kernel_image_end, shell_entry, kernel_seeds, table_addrs,
                                     r.img, k.img, s.img, error)) {
            error = layout_toml + ": " + error;
            return false;
        }
    } else if (!recomp_load_elf(rom_elf, r.img, error) || !recomp_load_elf(kernel_elf, k.img, error) ||
               !recomp_load_elf(shell_elf, s.img, error)) {
        return false;
    }
    r.form.kind = RecompForm::BiosRom;
    // The addition wraps at 32 bits: 0xBFC00000 + 0x60000000 is 0x1FC00000.
    r.form.key_delta = 0x60000000u;  // KSEG1 -> physical
    r.form.label_delta = 0;
    r.form.k = 5;
    k.form.kind = RecompForm::BiosKernel;
    k.form.key_delta = 0;
    // Maps a kernel RAM address to where its bytes sit in the ROM's KSEG1 window. With RAM start
    // 0x500 and ROM offset 0x10000 the delta is 0xBFC0FB00, and 0x500 plus that is 0xBFC10000.
    k.form.label_delta = 0xBFC00000u + info.kernel_rom_off - info.kernel_ram_lo;
    k.form.k = 1;
    k.form.unwind_fns.insert(unwind.begin(), unwind.end());
    // An ELF's code end has not been limited yet, so it is cut here, before the patch ranges are
    // compared with it.
    k.img.code_end = std::min(k.img.code_end, info.kernel_ram_hi);
    for (const auto &pr : patch_ranges)
        if (pr.first < k.img.base || pr.second > k.img.code_end) {
            error = layout_toml + ": a kernel patch range lies outside the kernel code";
            return false;
        }
    k.form.patch_ranges = patch_ranges;
    s.form.kind = RecompForm::BiosShell;
    // Maps shell RAM to physical ROM: RAM start 0x30000 and ROM offset 0x18000 give 0x1FBE8000, so
    // 0x30000 becomes 0x1FC18000. The label delta adds the KSEG1 bits, giving 0xBFC18000.
    s.form.key_delta = 0x1FC00000u + info.shell_rom_off - info.shell_ram_start;
    s.form.label_delta = s.form.key_delta + 0xA0000000u;
    s.form.k = 1;
    // Marking works on the finished analysis and reads the region's form, so the patch ranges must
    // be stored before this loop.
    for (RecompRegion *g : {&r, &k, &s}) {
        g->an = recomp_analyse(g->img, opt, RecompShape::Functions);
        recomp_mark_patch_ranges(g->an, g->form);
    }
    source = recomp_emit_bios_source(regions, info, opt);
    return true;
}
