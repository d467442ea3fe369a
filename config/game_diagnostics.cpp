// game.toml's [diagnostics] table: guest addresses that developer
// diagnostics read, each named for what it holds, and the RAM ranges the
// write traces watch from the debug server's start. Nothing is read or
// watched unless the file names it.
#include <cctype>

#include "config/toml_read.h"

using namespace cfgtoml;

namespace {

bool valid_name(const std::string &n) {
    if (n.empty() || n.size() > 32 || !std::islower(static_cast<unsigned char>(n[0]))) return false;
    for (char c : n)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

// A list of [lo, hi) tables under `key`, each within main RAM (physical).
void read_ranges(const toml::value &d, const char *key, size_t most, const std::string &file,
                 std::vector<GuestRamRange> &out) {
    const toml::value *list = get(d, key);
    if (!list) return;
    const toml::array &entries = list->as_array();
    if (entries.size() > most) fail("{}: diagnostics.{}: {} ranges, at most {}", file, key, entries.size(), most);
    const std::string field = std::string("diagnostics.") + key;
    for (const toml::value &e : entries) {
        GuestRamRange r;
        r.lo = hex(req(e, "lo"), field + ".lo") & 0x1FFFFFFFu;
        r.hi = hex(req(e, "hi"), field + ".hi") & 0x1FFFFFFFu;
        if (r.hi <= r.lo)
            fail("{}: {}: 0x{:08X}-0x{:08X}: hi must exceed lo (physical)", file, field, r.lo, r.hi);
        if (r.hi > 0x800000u)
            fail("{}: {}: 0x{:08X}-0x{:08X} is not within main RAM", file, field, r.lo, r.hi);
        out.push_back(r);
    }
}

// A list of named guest words under `key` of `t`, at most `most`, each
// named once; `field` names the list in the messages.
void read_named_words(const toml::value &t, const char *key, size_t most, const std::string &field,
                      const std::string &file, std::vector<NamedGuestWord> &out) {
    const toml::value *words = get(t, key);
    if (!words) return;
    const toml::array &list = words->as_array();
    if (list.size() > most) fail("{}: {}: {} entries, at most {}", file, field, list.size(), most);
    for (const toml::value &e : list) {
        NamedGuestWord w;
        w.name = str(req(e, "name"));
        if (!valid_name(w.name))
            fail("{}: {}: name \"{}\" must be 1..32 lower-case letters, digits or '_', starting with a letter", file,
                 field, w.name);
        for (const NamedGuestWord &seen : out)
            if (seen.name == w.name) fail("{}: {}: name \"{}\" given twice", file, field, w.name);
        w.address = hex(req(e, "address"), field + ".address");
        if (const toml::value *width = get(e, "width")) {
            const int64_t n = integer(*width);
            if (n != 1 && n != 2 && n != 4)
                fail("{}: {}: width of \"{}\" must be 1, 2 or 4, not {}", file, field, w.name, n);
            w.width = uint32_t(n);
        }
        if (w.address % w.width != 0)
            fail("{}: {}: address 0x{:08X} of \"{}\" is not aligned to its width {}", file, field, w.address, w.name,
                 w.width);
        out.push_back(std::move(w));
    }
}

}  // namespace

void cfg_read_diagnostics(GameConfig &g, const toml::value &root, const std::string &file) {
    g.evcb_words.clear();
    g.serial_counter_addr = 0;
    g.wtrace_ranges.clear();
    g.wtrace_boot_ranges.clear();
    g.card_mgr_functions.clear();
    g.card_mgr_words.clear();
    g.sreg_functions.clear();
    g.sreg_yield_functions.clear();
    g.pc_probe_presets.clear();
    const toml::value *d = get(root, "diagnostics");
    if (!d) return;
    if (const toml::value *presets = get(*d, "pc_probe_presets")) {
        const toml::array &lists = presets->as_array();
        if (lists.size() > 5) fail("{}: diagnostics.pc_probe_presets: {} lists, at most 5", file, lists.size());
        for (const toml::value &list : lists) {
            std::vector<uint32_t> pcs = hex_list(list, "diagnostics.pc_probe_presets");
            if (pcs.size() > 16)
                fail("{}: diagnostics.pc_probe_presets: a list of {} pcs, at most 16", file, pcs.size());
            g.pc_probe_presets.push_back(std::move(pcs));
        }
    }
    opt_hex(*d, "serial_counter", "diagnostics.serial_counter", g.serial_counter_addr);
    if (g.serial_counter_addr && (g.serial_counter_addr & 0x1FFFFFFFu) >= 0x800000u)
        fail("{}: diagnostics.serial_counter: 0x{:08X} is not an address in main RAM", file, g.serial_counter_addr);
    read_ranges(*d, "wtrace_ranges", 64, file, g.wtrace_ranges);
    read_ranges(*d, "wtrace_boot_ranges", 8, file, g.wtrace_boot_ranges);
    read_named_words(*d, "evcb_words", 8, "diagnostics.evcb_words", file, g.evcb_words);
    if (const toml::value *cm = get(*d, "card_manager")) {
        opt_hex_list(*cm, "functions", "diagnostics.card_manager.functions", g.card_mgr_functions);
        if (g.card_mgr_functions.size() > 8)
            fail("{}: diagnostics.card_manager.functions: {} functions, at most 8", file, g.card_mgr_functions.size());
        read_named_words(*cm, "words", 24, "diagnostics.card_manager.words", file, g.card_mgr_words);
        // The words sit beside the record's own members in the trace's replies.
        static const char *const taken[] = {"seq", "src", "rep", "frame", "func", "pc", "ra", "a0",
                                            "a1",  "a2",  "a3",  "v0",    "t0",   "t1"};
        for (const NamedGuestWord &w : g.card_mgr_words)
            for (const char *t : taken)
                if (w.name == t)
                    fail("{}: diagnostics.card_manager.words: name \"{}\" is a member of every record", file, w.name);
    }
    if (const toml::value *sr = get(*d, "saved_registers")) {
        opt_hex_list(*sr, "functions", "diagnostics.saved_registers.functions", g.sreg_functions);
        opt_hex_list(*sr, "yield_functions", "diagnostics.saved_registers.yield_functions", g.sreg_yield_functions);
        for (const auto &[list, key] : {std::pair{&g.sreg_functions, "functions"},
                                        std::pair{&g.sreg_yield_functions, "yield_functions"}})
            if (list->size() > 8)
                fail("{}: diagnostics.saved_registers.{}: {} functions, at most 8", file, key, list->size());
    }
}
