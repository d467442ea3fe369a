// The generator: turns a guest MIPS I image into host C++ functions of the
// fixed generated form plus the static lookup tables the core dispatches
// through. Analysis (entries, labels, jump tables, blocks) and emission are
// separate steps so that tests can inspect both.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Bump when the emitted form changes; it feeds the codegen identity.
constexpr const char *RECOMP_VERSION = "qv-recomp 11";

struct RecompImage {
    uint32_t base = 0;             // KSEG0 address of words[0]
    std::vector<uint32_t> words;   // little-endian instruction words
    uint32_t code_end = 0;         // end (exclusive) of the code region
    uint32_t entry = 0;            // program entry point, 0 = none
    std::set<uint32_t> seeds;      // function entries given as input (symbols, seed list)
    std::map<uint32_t, uint32_t> patches;  // instruction patches: address -> replacement
    // Configured widescreen sites (physical addresses): the instructions
    // there ask the runtime's site decisions, as the interpreter does.
    std::set<uint32_t> ws_sites;
    bool ws_site(uint32_t pc) const { return !ws_sites.empty() && ws_sites.count(pc & 0x1FFFFFFFu); }
    // Entries of the configured sprite-tag functions (physical): code
    // reaching one tags the primitive in a0 before the first instruction.
    std::set<uint32_t> ws_tag_funcs;
    bool ws_tag_func(uint32_t pc) const { return !ws_tag_funcs.empty() && ws_tag_funcs.count(pc & 0x1FFFFFFFu); }
    // Main-executable blocks (physical pc of their first instruction) whose
    // precise-slice check hands them to the interpreter whenever slices are
    // on, whatever the distance to the next event.
    std::set<uint32_t> forced_slices;
    bool forced_slice(uint32_t pc) const { return !forced_slices.empty() && forced_slices.count(pc & 0x1FFFFFFFu); }

    bool contains(uint32_t pc) const { return pc >= base && pc < code_end && ((pc - base) & 3) == 0; }
    // The instruction at pc as translated: a configured patch replaces the
    // image's word (the image itself stays as loaded, for the code checks).
    uint32_t word(uint32_t pc) const {
        if (!patches.empty()) {
            auto it = patches.find(pc);
            if (it != patches.end()) return it->second;
        }
        return words[(pc - base) / 4];
    }
};

struct RecompOptions {
    std::string stem = "game";   // names the emitted namespace and install function
    bool discover_calls = true;  // JAL targets become entries
    bool strict = false;         // refuse images with untranslatable functions
    bool bios_module = false;    // BIOS translation built as a loadable module for a player's image
};

// One host function. In the per-entry shape (BIOS modules) it translates a
// guest function: its entry up to the next entry. In the routine shape (main
// executable and overlays) it is an entry container: the code of a routine
// from one of its entries up to the routine's end, so every entry of a
// routine has a complete translation of its own and code reaching another
// entry of the routine carries on inside the same host function.
struct RecompFunction {
    uint32_t entry = 0;
    uint32_t end = 0;                    // exclusive (the routine's end in the routine shape)
    uint32_t routine = 0;                // start of the routine this function belongs to
    std::set<uint32_t> labels;           // pcs inside (entry excluded) that can be resumed at
    std::set<uint32_t> inner_entries;    // further entries of the routine inside: block starts, not labels
    std::set<uint32_t> reached;          // instruction pcs control flow reaches
    std::map<uint32_t, std::vector<uint32_t>> jump_tables;  // JR pc -> known targets
    std::set<uint32_t> guarded;          // labels that are patch-range instructions
    bool translatable = true;
    std::string why_not;                 // reason when not translatable
};

struct RecompAnalysis {
    std::vector<RecompFunction> functions;  // ascending by entry, one per entry
    std::set<uint32_t> entries;
    std::set<uint32_t> labels;              // module-wide label set
    std::map<uint32_t, uint32_t> routines;  // routine start -> end (exclusive)
    std::set<uint32_t> run_into;            // pcs that control flow enters sequentially from pc - 4
};

// How the functions of an analysis are cut.
enum class RecompShape {
    // Main executable and overlays: a routine starts at an entry that code
    // does not run into from the instruction before it and ends at the next
    // such entry; entries that code runs into are further entries of the
    // routine, each with a container of its own.
    Routines,
    // BIOS modules: every entry starts a function that ends at the next entry.
    Functions,
};

// Finds entries, labels, jump tables and reachable code, and cuts the image
// into host functions of the given shape.
RecompAnalysis recomp_analyse(const RecompImage &image, const RecompOptions &options,
                              RecompShape shape = RecompShape::Routines);

// Address forms of one translated region. Runtime pcs are the image's own
// addresses; the table key, the label key and the current_func value are
// derived from them by adding a fixed delta (modulo 2^32).
struct RecompForm {
    enum Kind { Main, BiosRom, BiosKernel, BiosShell, Overlay } kind = Main;
    uint32_t key_delta = 0;    // table key and current_func = pc + key_delta
    uint32_t label_delta = 0;  // label key = pc + label_delta
    uint32_t k = 1;            // cycles per instruction
    std::set<uint32_t> unwind_fns;  // runtime entries of jump-buffer returns
    // Kernel code a game may overwrite: [start, end) in runtime pcs. Each
    // instruction there is a block of its own guarded by a compare of its
    // whole range, with a resume case but no stub and no table row.
    std::vector<std::pair<uint32_t, uint32_t>> patch_ranges;
    // Native overlay libraries: the functions of this image that a JAL may
    // call as a host function (entry -> content hash), checked at run time
    // before each call and after its return; every other transfer leaves
    // through the dispatcher.
    std::map<uint32_t, uint32_t> direct_calls;
    // Native overlay libraries: widescreen site decisions and sprite tags are
    // asked through the host services table handed to overlay_init (a
    // library does not link against the runtime's own symbols for them).
    bool host_table_hooks = false;
    const std::pair<uint32_t, uint32_t> *patch_range_of(uint32_t pc) const {
        for (const auto &r : patch_ranges)
            if (pc >= r.first && pc < r.second) return &r;
        return nullptr;
    }
    bool bios() const { return kind == BiosRom || kind == BiosKernel || kind == BiosShell; }
    uint32_t key(uint32_t pc) const { return pc + key_delta; }
    uint32_t label_key(uint32_t pc) const { return pc + label_delta; }
};

// Makes every reached instruction inside a patch range a guarded block start.
void recomp_mark_patch_ranges(RecompAnalysis &analysis, const RecompForm &form);

struct RecompRegion {
    RecompForm form;
    RecompImage img;
    RecompAnalysis an;
};

// Facts of a BIOS image the tables and the backend record carry.
struct RecompBiosInfo {
    std::vector<uint8_t> rom;   // the whole ROM file
    std::string image_id;
    uint32_t kernel_ram_lo = 0, kernel_ram_hi = 0, kernel_rom_off = 0;
    uint32_t shell_ram_start = 0, shell_image_end = 0, shell_rom_off = 0;
    uint32_t shell_entry_phys = 0, deliver_event_ret = 0;
    uint32_t reset_vector = 0xBFC00000u, exception_vector = 0x80000080u;
    // The kernel's CD sector-read routine, sent to the host routine when the
    // layout names it (entry 0: it does not): its resume addresses and event
    // words in layout order, and the words of the kernel's TestEvent path.
    uint32_t cd_read_entry = 0;
    std::vector<uint32_t> cd_read_resume, cd_read_events;
    uint32_t b0_vector[3] = {0, 0, 0};
    uint32_t b0_test_slot = 0, b0_test_fn = 0, b0_dispatch = 0;
    uint32_t b0_dispatch_words[8] = {};
};

// A generated source in its pieces: the head (includes, the namespace
// opened, every function declared), the functions one part each in emission
// order, the namespace's closing line, and the tail (the tables and the
// layout record, closing the namespace itself). text() is the whole source as
// one translation unit; units() cuts the functions into translation units of
// about unit_bytes each (at most max_units, 0 = no limit; *needed says how
// many the size asks for), each the head, a run of consecutive parts and the
// closing line; the head and the tail make the tables' unit. A source whose
// functions share file-local state (native overlay libraries) stays one unit.
struct RecompSource {
    std::string head;
    std::vector<std::string> fns;
    std::string close;
    std::string tail;
    bool splittable = true;
    size_t functions = 0;     // host functions emitted
    size_t instructions = 0;  // distinct guest instructions they translate (per image)
    std::string text() const;
    std::string tables() const { return head + tail; }
    std::vector<std::string> units(size_t unit_bytes, size_t max_units = 0, size_t *needed = nullptr) const;
};

// Emits the BIOS translation unit: ROM code, kernel and shell functions with
// their resume stubs, the static table, the kernel function ranges and the
// backend record.
std::string recomp_emit_bios(const std::vector<RecompRegion> &regions, const RecompBiosInfo &info,
                             const RecompOptions &options);
RecompSource recomp_emit_bios_source(const std::vector<RecompRegion> &regions, const RecompBiosInfo &info,
                                     const RecompOptions &options);

// Emits the C++ translation unit of a game: the main executable's functions
// and tables, and the overlay images (all linked at their load address, any
// number sharing one address) with the content-hashed overlay tables.
std::string recomp_emit(const RecompImage &image, const RecompAnalysis &analysis, const RecompOptions &options,
                        const std::vector<RecompRegion> &overlays = {});
RecompSource recomp_emit_source(const RecompImage &image, const RecompAnalysis &analysis, const RecompOptions &options,
                                const std::vector<RecompRegion> &overlays = {});

// The host functions emitted for overlay images, in emission order: one per
// distinct (entry, content hash), with the name of the function and of the
// resume stub of each label it can be resumed at.
struct RecompOverlayFunction {
    const RecompRegion *region;
    const RecompFunction *fn;
    uint32_t hash;
    std::string name;
    std::map<uint32_t, std::string> stubs;  // label -> stub name
};
std::vector<RecompOverlayFunction> recomp_overlay_functions(const std::vector<RecompRegion> &overlays);

// Identity value of the generated code: CRC-32 of the generator version and
// the options that change the emitted code.
uint32_t recomp_codegen_identity(const RecompOptions &options);

// Block charge: k cycles per instruction (5 in ROM, 1 in RAM) plus 2 per load.
bool recomp_is_load(uint32_t word);
