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

}  // namespace

void cfg_read_diagnostics(GameConfig &g, const toml::value &root, const std::string &file) {
    g.evcb_words.clear();
    g.serial_counter_addr = 0;
    g.wtrace_ranges.clear();
    g.wtrace_boot_ranges.clear();
    const toml::value *d = get(root, "diagnostics");
    if (!d) return;
    opt_hex(*d, "serial_counter", "diagnostics.serial_counter", g.serial_counter_addr);
    if (g.serial_counter_addr && (g.serial_counter_addr & 0x1FFFFFFFu) >= 0x800000u)
        fail("{}: diagnostics.serial_counter: 0x{:08X} is not an address in main RAM", file, g.serial_counter_addr);
    read_ranges(*d, "wtrace_ranges", 64, file, g.wtrace_ranges);
    read_ranges(*d, "wtrace_boot_ranges", 8, file, g.wtrace_boot_ranges);
    const toml::value *words = get(*d, "evcb_words");
    if (!words) return;
    const toml::array &list = words->as_array();
    if (list.size() > 8) fail("{}: diagnostics.evcb_words: {} entries, at most 8", file, list.size());
    for (const toml::value &e : list) {
        NamedGuestWord w;
        w.name = str(req(e, "name"));
        if (!valid_name(w.name))
            fail("{}: diagnostics.evcb_words: name \"{}\" must be 1..32 lower-case letters, digits or '_', "
                 "starting with a letter",
                 file, w.name);
        for (const NamedGuestWord &seen : g.evcb_words)
            if (seen.name == w.name) fail("{}: diagnostics.evcb_words: name \"{}\" given twice", file, w.name);
        w.address = hex(req(e, "address"), "diagnostics.evcb_words.address");
        if (const toml::value *width = get(e, "width")) {
            const int64_t n = integer(*width);
            if (n != 1 && n != 2 && n != 4)
                fail("{}: diagnostics.evcb_words: width of \"{}\" must be 1, 2 or 4, not {}", file, w.name, n);
            w.width = uint32_t(n);
        }
        if (w.address % w.width != 0)
            fail("{}: diagnostics.evcb_words: address 0x{:08X} of \"{}\" is not aligned to its width {}", file,
                 w.address, w.name, w.width);
        g.evcb_words.push_back(std::move(w));
    }
}
