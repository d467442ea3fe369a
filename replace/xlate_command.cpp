// The "xlate" debug command: statistics, reload, VRAM patches, glyph
// labels and the captured strings, as one JSON value.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/json_text.h"
#include "replace/xlate_state.h"

namespace {

// Appends formatted text while it fits; the writer never runs past size - 1.
struct Out {
    // `used` stays at most size - 1, so `left` cannot wrap and the text keeps its closing NUL.
    char *text;
    size_t size, used = 0;
    size_t left() const { return size - used; }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (used + 1 >= size) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(text + used, size - used, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        // vsnprintf returns the full length even when it cut the text: with size 100, used 90 and
        // a result of 25, nine characters were written and `used` becomes 99.
        used += size_t(n) < size - used ? size_t(n) : size - used - 1;
    }
    // Goes through "%s" so that percent signs in the text are not read as formats.
    void raw(const std::string &s) { add("%s", s.c_str()); }
};

const char *tf(bool b) { return b ? "true" : "false"; }

// A text escaped for JSON (control bytes as \u00XX) that leaves `reserve`
// bytes of the output free, cut between escapes.
std::string escaped_within(const std::string &text, const Out &o, size_t reserve) {
    // With less than `reserve` left the room is 0, which avoids wrapping below zero.
    const size_t room = o.left() > reserve ? o.left() - reserve : 0;
    return json_escaped(text, JsonControlBytes::unicode, room);
}

void stats(XlateState &s, Out &o) {
    size_t glyph_patched = 0, inplace_patched = 0;
    unsigned long long vram_applied = 0;
    for (const auto &l : s.labels) glyph_patched += l.patched;
    for (const auto &m : s.inplace) inplace_patched += m.patched;
    for (const auto &p : s.patches) vram_applied += p.applied;
    o.add("{\"lang\":\"");
    // The 480 bytes are kept for the counters that follow, so a long language text cannot push
    // them out.
    o.raw(escaped_within(s.language, o, 480));
    o.add("\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,\"hits\":%llu,"
          "\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,\"vram_applied\":%llu,"
          "\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
          tf(s.apply), tf(s.capture), s.table.size(), s.captures.size(), (unsigned long long)s.calls.load(),
          (unsigned long long)s.hits.load(), s.labels.size(), glyph_patched, int(s.labels_pending.load()),
          s.patches.size(), vram_applied, s.inplace.size(), inplace_patched, int(s.inplace_pending.load()));
}

void captures(XlateState &s, Out &o, bool todo_only) {
    o.add("[");
    bool first = true;
    for (const auto &[key, c] : s.captures) {
        if (todo_only && c.in_table) continue;
        // Stopping before an element that may not fit keeps the JSON well formed; the list is then
        // simply shorter.
        if (o.left() < 512) break;
        o.add("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
              "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
              first ? "" : ",", (unsigned long long)key, c.addr, c.pc, c.ra, unsigned(c.len),
              (unsigned long long)c.count, c.term == 2 ? "ffff" : "nul", tf(c.in_table));
        // A pair is written with at least 7 bytes left, so 5 or more remain for the closing quote,
        // brace, bracket and NUL. Long strings may show fewer digits than `len` implies.
        for (uint32_t i = 0; i < c.stored && o.left() > 4 + 2; i++) o.add("%02x", c.bytes[i]);
        o.add("\"}");
        first = false;
    }
    o.add("]");
}

} // namespace

int xlate_command(const char *sub, char *text, size_t size) {
    if (!text || size < 1) return 0;
    text[0] = '\0';
    XlateState &s = xlate_state();
    // Held for the whole command, so the reload and the patch writer below run under it and must
    // not take it again.
    std::lock_guard<std::mutex> g(s.lock);
    Out o{text, size};
    const std::string cmd = sub ? sub : "stats";
    if (cmd == "reload") {
        xlate_load_tables();
        o.add("{\"reloaded\":true,\"entries\":%zu}", s.table.size());
    } else if (cmd == "stats") {
        stats(s, o);
    } else if (cmd == "vpatch") {
        // Tries each patch wherever it lies, but writes nothing while the tables are not applying.
        const uint32_t now = s.apply ? xlate_apply_vram_patches_locked(0, 0, 1024, 512, true) : 0;
        o.add("{\"applied_now\":%d,\"patches\":[", int(now));
        bool first = true;
        for (const auto &p : s.patches) {
            if (o.left() < 160) break;
            o.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                  (unsigned long long)p.applied);
            first = false;
        }
        o.add("]}");
    } else if (cmd == "glyph") {
        o.add("[");
        bool first = true;
        for (const auto &l : s.labels) {
            if (o.left() < 256) break;
            o.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", first ? "" : ",", l.addr, l.width,
                  tf(l.patched));
            // Leaves 8 bytes for the closing quote, brace and bracket.
            o.raw(escaped_within(l.text, o, 8));
            o.add("\"}");
            first = false;
        }
        o.add("]");
    } else {
        // Other words, unknown ones included, list the captures.
        captures(s, o, cmd == "todo");
    }
    // The length excludes the closing NUL.
    return int(o.used);
}
