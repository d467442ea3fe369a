// Loading the translation folder: every ".toml" file in it, in listing
// order, each read through the configuration reader's guarded TOML parse.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/fnv.h"
#include "config/toml_file.h"
#include "replace/xlate_state.h"
#include "base/env_switch.h"
#include "base/log.h"

namespace fs = std::filesystem;

// Fills the shared translation state from the .toml files of one folder, choosing each text by the
// current language. xlate_init sets the folder and language and loads; xlate_set_language loads
// again on a change; xlate_reset clears the folder first, so that its load leaves everything
// empty. All three take the state's lock, which xlate_load_tables relies on and does not take
// itself. A load starts from nothing and sets the pending counts and the apply flag at its end,
// while captured strings outlive it and only have their in_table mark worked out again.
XlateState &xlate_state() {
    static XlateState s;
    return s;
}

// The key of the translation table, made from the source bytes alone. The captures are looked up
// in the table by their own key, so both maps depend on this one hash.
uint64_t xlate_hash(const void *bytes, size_t length) { return fnv1a64(bytes, length); }

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Text values of another type count as empty.
std::string text_of(const toml::table &t, const std::string &key) {
    auto it = t.find(key);
    if (it == t.end() || !it->second.is_string()) return {};
    return it->second.as_string().str;
}
bool has(const toml::table &t, const std::string &key) { return t.count(key) != 0; }
// Integers as their low 32 bits; another type takes the default.
int64_t int_of(const toml::table &t, const std::string &key, int64_t fallback) {
    auto it = t.find(key);
    if (it == t.end() || !it->second.is_integer()) return fallback;
    // Going through 32 bits lets a value written unsigned come out negative: 4294967295 becomes
    // -1, which the range check on patches then rejects.
    return int32_t(uint32_t(uint64_t(it->second.as_integer())));
}
uint32_t u32_of(const toml::table &t, const std::string &key, uint32_t fallback) {
    auto it = t.find(key);
    if (it == t.end() || !it->second.is_integer()) return fallback;
    return uint32_t(uint64_t(it->second.as_integer()));
}

// A missing, misspelt or non-text term falls through to 1, the source's own terminator; "Ffff" in
// mixed case does too.
uint32_t term_of(const toml::table &t) {
    const std::string v = text_of(t, "term");
    if (v == "ffff" || v == "FFFF") return 2;
    if (v == "none") return 0;
    return 1;
}

// The elements of a top-level array of tables; anything else (absent, not
// an array) gives none. Elements that are not tables are skipped one by one.
std::vector<const toml::table *> tables_of(const toml::value &root, const char *key) {
    std::vector<const toml::table *> out;
    if (!root.is_table()) return out;
    const toml::table &top = root.as_table();
    auto it = top.find(key);
    if (it == top.end() || !it->second.is_array()) return out;
    // The pointers lead into root, so they hold only while the caller keeps the parsed file alive
    // and unchanged.
    for (const toml::value &e : it->second.as_array())
        if (e.is_table()) out.push_back(&e.as_table());
    return out;
}

// The text under the language code, else under "en"; false when neither key exists.
bool language_text(const toml::table &t, const std::string &lang, std::string *text) {
    // The key's presence decides, not its content. With language "fr", an entry holding an empty
    // fr and a filled en yields the empty text, and the loader drops the entry instead of showing
    // English.
    if (!lang.empty() && has(t, lang)) {
        *text = text_of(t, lang);
        return true;
    }
    if (has(t, "en")) {
        *text = text_of(t, "en");
        return true;
    }
    return false;
}

// Why an entry's src_hex cannot be used, or "" when it can: it must be a
// text of hex digits.
const char *src_hex_problem(const toml::table &t) {
    auto it = t.find("src_hex");
    // A missing key is no problem here: the loader's sections skip such an element without a
    // message.
    if (it == t.end()) return "";
    if (!it->second.is_string()) return "src_hex is not a text";
    if (xlate_hex_bytes(it->second.as_string().str).empty()) return "src_hex is not hexadecimal digits";
    return "";
}

} // namespace

std::vector<uint8_t> xlate_hex_bytes(const std::string &text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int a = hex_digit(text[i]), b = hex_digit(text[i + 1]);
        // One bad character empties the whole result, so a caller never gets half a source string.
        // "82A0" gives 0x82, 0xA0; "82 A0" gives nothing because of the space.
        if (a < 0 || b < 0) return {};
        out.push_back(uint8_t(a << 4 | b));
    }
    // A trailing single digit is ignored, any other character spoils the value.
    if (text.size() % 2 && hex_digit(text.back()) < 0) return {};
    return out;
}

std::vector<uint16_t> xlate_hex_words(const std::string &text) {
    const std::vector<uint8_t> bytes = xlate_hex_bytes(text);
    std::vector<uint16_t> out;
    if (bytes.size() % 2) return out;
    out.reserve(bytes.size() / 2);
    // Low byte first: "3412" becomes the word 0x1234. An odd number of bytes gives no words at
    // all, which the loader's size check then turns down.
    for (size_t i = 0; i < bytes.size(); i += 2) out.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
    return out;
}

std::vector<std::string> xlate_folder_languages(const std::string &base_folder) {
    std::vector<std::string> out;
    if (base_folder.empty()) return out;
    std::error_code ec;
    const fs::path folder = fs::path(base_folder) / "translations";
    if (!fs::is_directory(folder, ec)) return out;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, because the loop stops on ec: one file whose type cannot be read
        // must not end the listing.
        std::error_code fec;
        if (it->path().extension() == ".toml" && it->is_regular_file(fec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    auto is_code = [](const std::string &k) {
        // Two or three lowercase letters tell a language key from the entry's other keys: "term"
        // is too long, and "src_hex" also has an underscore.
        if (k.size() < 2 || k.size() > 3) return false;
        for (char c : k)
            if (c < 'a' || c > 'z') return false;
        return true;
    };
    for (const fs::path &p : files) {
        toml::value root;
        std::string message;
        if (cfg_toml_read_file(p, &root, &message) != CfgTomlStatus::ok) continue;
        for (const toml::table *e : tables_of(root, "entry"))
            for (const auto &kv : *e)
                if (is_code(kv.first) && kv.second.is_string() &&
                    std::find(out.begin(), out.end(), kv.first) == out.end())
                    out.push_back(kv.first);
    }
    // English (the texts' fallback) first, the others by code.
    std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        // Puts "en" before everything else and answers false for "en" against itself, as std::sort
        // requires. de, en, fr become en, de, fr.
        return a == "en" ? b != "en" : b == "en" ? false : a < b;
    });
    return out;
}

void xlate_load_tables() {
    XlateState &s = xlate_state();
    // Clearing comes before every early return, so an absent or unreadable folder leaves no texts
    // of the previous language behind.
    s.table.clear();
    s.inplace.clear();
    s.labels.clear();
    s.patches.clear();
    s.separators.clear();
    s.labels_pending = s.patches_pending = s.inplace_pending = s.separators_pending = 0;
    for (auto &c : s.captures) c.second.in_table = false;
    s.apply = false;
    if (s.folder.empty()) return;
    std::error_code ec;
    const fs::path folder(s.folder);
    const fs::file_status st = fs::status(folder, ec);
    if (ec || !fs::exists(st)) {
        // A folder that does not exist is an ordinary case and stays silent; only other failures,
        // such as a denied permission, are printed.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            std::fprintf(stderr, "[xlate] cannot look at %s: %s\n", s.folder.c_str(), ec.message().c_str());
        return;
    }
    if (!fs::is_directory(st)) {
        std::fprintf(stderr, "[xlate] %s is not a folder; no translation\n", s.folder.c_str());
        return;
    }
    const std::string &lang = s.language;
    // With translation off, the entries are still read so that captures can be marked as known,
    // but labels, VRAM patches and separators are skipped and apply stays false.
    const bool lang_off = lang.empty() || lang == "jp" || lang == "off";
    size_t entries = 0, labels = 0, patches = 0, files = 0;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        std::fprintf(stderr, "[xlate] cannot list %s: %s\n", s.folder.c_str(), ec.message().c_str());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            std::fprintf(stderr, "[xlate] listing %s stopped: %s\n", s.folder.c_str(), ec.message().c_str());
            break;
        }
        const fs::path &p = it->path();
        std::error_code fec;
        if (p.extension() != ".toml") continue;
        // A file left out says which and why, so a translator can mend it.
        if (!it->is_regular_file(fec)) {
            std::fprintf(stderr, "[xlate] %s ignored: not a regular file\n", p.c_str());
            continue;
        }
        toml::value root;
        std::string message;
        if (cfg_toml_read_file(p, &root, &message) != CfgTomlStatus::ok) {
            std::fprintf(stderr, "[xlate] %s ignored: %s\n", p.c_str(), cfg_toml_brief_message(message).c_str());
            continue;
        }
        files++;
        // An entry left out says which and why; a file of a thousand bad
        // entries prints a few and a count.
        LogRepeats left_out("[xlate] ");
        // The index counts from 0 and the message from 1. Callers advance it for each table,
        // usable or not, so the number printed is the element's place among the tables of its
        // kind.
        auto usable = [&](const toml::table &e, const char *kind, size_t index) {
            const char *problem = src_hex_problem(e);
            if (!*problem) return true;
            left_out.note("%s [[%s]] %zu ignored: %s", p.c_str(), kind, index + 1, problem);
            return false;
        };
        size_t index = 0;
        for (const toml::table *e : tables_of(root, "entry")) {
            if (!usable(*e, "entry", index++)) continue;
            if (!has(*e, "src_hex")) continue;
            std::vector<uint8_t> src = xlate_hex_bytes(text_of(*e, "src_hex"));
            if (src.empty()) continue;
            std::string text;
            if (!language_text(*e, lang, &text) || text.empty()) continue;
            const uint32_t term = term_of(*e);
            const uint32_t ram_addr = u32_of(*e, "ram_addr", 0);
            // An entry with an address serves twice, as an in-place message and in the hash table.
            // The text is copied here because the next statement moves it away.
            if (ram_addr) s.inplace.push_back({ram_addr, src, text, term, false});
            // Assignment lets the later of two entries with the same source win, while the entries
            // count includes both.
            s.table[xlate_hash(src.data(), src.size())] = XlateEntry{std::move(text), term};
            entries++;
        }
        if (lang_off) {
            left_out.finish("entries");
            continue;
        }
        index = 0;
        for (const toml::table *e : tables_of(root, "glyph_label")) {
            if (!usable(*e, "glyph_label", index++)) continue;
            if (!has(*e, "addr") || !has(*e, "src_hex")) continue;
            std::vector<uint8_t> src = xlate_hex_bytes(text_of(*e, "src_hex"));
            if (src.empty()) continue;
            std::string text;
            if (!language_text(*e, lang, &text) || text.empty()) continue;
            const uint32_t addr = u32_of(*e, "addr", 0);
            const uint32_t width = u32_of(*e, "width", uint32_t(src.size()));
            // The width defaults to the source's length and may not be smaller: an 8-byte source
            // with width 6 is left out, and with width 12 it is kept.
            if (!addr || !width || width < src.size()) continue;
            s.labels.push_back({addr, width, std::move(src), std::move(text), false});
            labels++;
        }
        index = 0;
        for (const toml::table *e : tables_of(root, "vram_patch")) {
            if (!usable(*e, "vram_patch", index++)) continue;
            if (!has(*e, "src_hex")) continue;
            const int64_t x = int_of(*e, "x", -1), y = int_of(*e, "y", -1);
            const int64_t w = int_of(*e, "w", 0), h = int_of(*e, "h", 0);
            // The limits are inclusive at the far edge: x 1000 with w 24 passes, w 25 does not.
            // The sums are made in 64 bits, so two large 32-bit values cannot wrap around into
            // range.
            if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) continue;
            XlateVramPatch patch;
            patch.x = int32_t(x);
            patch.y = int32_t(y);
            patch.w = int32_t(w);
            patch.h = int32_t(h);
            patch.source = xlate_hex_words(text_of(*e, "src_hex"));
            const std::string own = lang + "_hex";
            // As with texts, a key for the language itself rules out the English one, even when
            // its digits are bad; the patch then fails the size check below.
            if (!lang.empty() && has(*e, own)) patch.replacement = xlate_hex_words(text_of(*e, own));
            else if (has(*e, "en_hex")) patch.replacement = xlate_hex_words(text_of(*e, "en_hex"));
            const size_t words = size_t(w) * size_t(h);
            // Both pictures need exactly one 16-bit word per cell: a patch of 16 by 8 takes 128
            // words, or 512 hex digits.
            if (patch.source.size() != words || patch.replacement.size() != words) continue;
            s.patches.push_back(std::move(patch));
            patches++;
        }
        for (const toml::table *e : tables_of(root, "msg_sep")) {
            if (!has(*e, "addr")) continue;
            const uint32_t addr = u32_of(*e, "addr", 0);
            if (addr) s.separators.push_back({addr, false});
        }
        left_out.finish("entries");
    }
    // The hook reads these counts without the lock to skip work, so they must match the lists just
    // built.
    s.labels_pending = int32_t(s.labels.size());
    s.patches_pending = int32_t(s.patches.size());
    s.inplace_pending = int32_t(s.inplace.size());
    s.separators_pending = int32_t(s.separators.size());
    s.apply = !lang_off && (!s.table.empty() || !s.labels.empty() || !s.patches.empty() || !s.inplace.empty() ||
                            !s.separators.empty());
    for (auto &c : s.captures) c.second.in_table = s.table.count(c.first) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 entries, labels, patches, s.inplace.size(), files, s.folder.c_str(), lang.c_str(),
                 s.apply ? "on" : "off");
}

// A PSX_LANG that is not empty beats the default language, and with neither the language already
// set stays. An empty base folder likewise keeps the current one.
void xlate_init(const std::string &base_folder, const std::string &default_language) {
    XlateState &s = xlate_state();
    std::lock_guard<std::mutex> g(s.lock);
    const char *env = env_raw("PSX_LANG");
    if (env && *env) s.language = env;
    else if (!default_language.empty()) s.language = default_language;
    if (!base_folder.empty()) s.folder = (fs::path(base_folder) / "translations").string();
    if (const char *c = env_raw("PSX_XLATE_CAPTURE")) {
        // Only the first character counts, and anything but 0 or 1 leaves the flag as it was.
        if (c[0] == '0') s.capture = false;
        else if (c[0] == '1') s.capture = true;
    }
    xlate_load_tables();
}

// PSX_LANG overrides the argument here too, so with it set a choice made at run time changes
// nothing. Null means the empty language, which turns translation off. Asking for the current
// language returns early and does not read the files again.
void xlate_set_language(const char *language) {
    XlateState &s = xlate_state();
    const char *env = env_raw("PSX_LANG");
    const std::string next = env && *env ? env : language ? language : "";
    std::lock_guard<std::mutex> g(s.lock);
    if (next == s.language) return;
    s.language = next;
    xlate_load_tables();
}

bool xlate_applying() { return xlate_state().apply.load(); }

std::string xlate_language() {
    XlateState &s = xlate_state();
    std::lock_guard<std::mutex> g(s.lock);
    // The copy is made under the lock, since another call may replace the string.
    return s.language;
}

void xlate_set_machine(const XlateMachine &machine) {
    XlateState &s = xlate_state();
    std::lock_guard<std::mutex> g(s.lock);
    s.machine = machine;
}

uint64_t xlate_captured_count(uint64_t key) {
    XlateState &s = xlate_state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.captures.find(key);
    return it == s.captures.end() ? 0 : it->second.count;
}

void xlate_set_capture(bool on) { xlate_state().capture = on; }
void xlate_forget_switches() { xlate_switches_forget(); }

void xlate_reset() {
    XlateState &s = xlate_state();
    std::lock_guard<std::mutex> g(s.lock);
    s.folder.clear();
    s.language.clear();
    s.captures.clear();
    // Must follow the clearing of the folder: with no folder the load empties the tables, zeroes
    // the pending counts, switches apply off and returns before touching the disk. The machine set
    // by the host is kept.
    xlate_load_tables();
    s.capture = false;
    s.calls = 0;
    s.hits = 0;
    s.scratch_next = 0;
    for (auto &r : s.scratch) r = 0;
}
