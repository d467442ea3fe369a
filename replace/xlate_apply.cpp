// Applying the translation tables: the function-entry hook with its string
// replacement and capture, the periodic glyph-label, in-place and separator
// passes, and the VRAM glyph patches after uploads.
#include <cstring>

#include "replace/xlate_state.h"

namespace {

// The first replacement starts this far below sp and grows upwards by less than kScratchSpan,
// which leaves at least 1788 bytes under sp for the stack frames of the called function.
constexpr uint32_t kScratchBelowSp = 0x900;
constexpr uint32_t kScratchSpan = 516;  // a replacement's bytes and terminator, at most
// Further replacements of one function entry go below the first, one
// span (rounded to 8 bytes) each, so none overwrites another.
constexpr uint32_t kScratchStep = 520;
// The passes poll, since their source bytes may appear in RAM at a later time; they run on counted
// calls 0, 512, 1024 and so on.
constexpr uint32_t kPassEvery = 512;

XlateRam ram_of(const XlateMachine &m) { return XlateRam{m.ram, m.ram_mask ? *m.ram_mask : 0}; }

// Tests the first and last byte; with length 0 the address alone decides.
bool range_in_ram(uint32_t addr, uint32_t length) {
    return xlate_in_ram(addr) && (length == 0 || xlate_in_ram(addr + length - 1));
}

// An empty `bytes` compares equal. The caller checks the range first, as nothing here does.
bool ram_equals(const XlateRam &ram, uint32_t addr, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); i++)
        if (xlate_ram_byte(ram, addr + uint32_t(i)) != bytes[i]) return false;
    return true;
}

void ram_write(const XlateRam &ram, uint32_t addr, const uint8_t *bytes, size_t n) {
    // Through the machine's host store, so a replacement written over words
    // the engine took as code drops what it decoded from them.
    const XlateMachine &m = xlate_state().machine;
    for (size_t i = 0; i < n; i++) {
        // The host store gets the address rebuilt from the cell's offset in RAM, so a write
        // through a mirror is reported under its one 0x80000000-based address.
        uint8_t &cell = xlate_ram_byte(ram, addr + uint32_t(i));
        if (m.ram_write8) m.ram_write8(0x80000000u | uint32_t(&cell - ram.base), bytes[i]);
        else cell = bytes[i];
    }
}

void report_text(const XlateMachine &m, const XlateRam &ram, uint32_t addr, uint32_t length) {
    if (!m.text_image_patch || !length) return;
    // The bytes as they now stand in RAM (the image keeps its own copy).
    uint8_t buf[1024];
    // Longer ranges go out in chunks of 1024 bytes, the size of the stack buffer.
    while (length) {
        const uint32_t n = length < sizeof buf ? length : uint32_t(sizeof buf);
        for (uint32_t i = 0; i < n; i++) buf[i] = xlate_ram_byte(ram, addr + i);
        m.text_image_patch(addr, buf, n);
        addr += n;
        length -= n;
    }
}

// The passes below are called with the lock held.
void apply_glyph_labels(XlateState &s, const XlateRam &ram) {
    // The count is rebuilt on each pass and stored at the end; once it is 0, the entry hook no
    // longer takes the lock for this pass.
    int32_t pending = 0;
    for (XlateGlyphLabel &l : s.labels) {
        if (l.patched) continue;
        if (range_in_ram(l.addr, l.width) && ram_equals(ram, l.addr, l.source)) {
            // The encoder fills the label's width rounded down to even, so no source text shows
            // behind a shorter one; with an odd width the last byte stays as it was. A label that
            // encodes to nothing remains pending.
            const std::vector<uint8_t> out = xlate_encode_label(l.text, l.width);
            if (!out.empty() && out.size() <= l.width) {
                ram_write(ram, l.addr, out.data(), out.size());
                report_text(s.machine, ram, l.addr, uint32_t(out.size()));
                l.patched = true;
                continue;
            }
        }
        pending++;
    }
    s.labels_pending = pending;
}

void apply_inplace(XlateState &s, const XlateRam &ram) {
    int32_t pending = 0;
    for (XlateInplaceMessage &m : s.inplace) {
        // Messages without text or source are left out of the pending count too, or the pass would
        // go on for them.
        if (m.patched || m.text.empty() || m.source.empty()) continue;
        const uint32_t n = uint32_t(m.source.size());
        if (!range_in_ram(m.addr, n) || !ram_equals(ram, m.addr, m.source)) {
            pending++;
            continue;
        }
        // The text is cut to the source's length in whole two-byte codes: a 7-byte source takes at
        // most 6 bytes.
        std::vector<uint8_t> out = xlate_encode_inplace(m.text);
        while (out.size() > n) out.resize(out.size() - 2);
        // Nothing fits, as with a 1-byte source. Marking it patched ends the retries.
        if (out.empty()) {
            m.patched = true;
            continue;
        }
        // With a terminator to write, the rest is filled with full-width spaces (40 81, low byte
        // first), so that the terminator lands behind the old text: a 10-byte source and 6 bytes
        // of new text give two spaces and the terminator at offset 10. Kind 0 gets neither, and
        // the tail of the source stays.
        if (m.term_kind != 0)
            while (out.size() + 2 <= n) {
                out.push_back(0x40);
                out.push_back(0x81);
            }
        const uint32_t len = uint32_t(out.size());
        ram_write(ram, m.addr, out.data(), len);
        if (m.term_kind == 2 && xlate_in_ram(m.addr + len + 1)) {
            const uint8_t ff[2] = {0xFF, 0xFF};
            ram_write(ram, m.addr + len, ff, 2);
        } else if (m.term_kind == 1 && xlate_in_ram(m.addr + len)) {
            const uint8_t nul = 0;
            ram_write(ram, m.addr + len, &nul, 1);
        }
        // The two extra bytes cover the terminator; where less was written they are reported as
        // RAM holds them.
        report_text(s.machine, ram, m.addr, len + 2);
        m.patched = true;
    }
    s.inplace_pending = pending;
}

void apply_separators(XlateState &s, const XlateRam &ram) {
    int32_t pending = 0;
    for (XlateSeparator &sep : s.separators) {
        if (sep.done) continue;
        // A full-width space becomes FF FF, which the string reader takes as an end mark, so one
        // string turns into two. Until the space is found, the separator stays pending.
        if (range_in_ram(sep.addr, 2) && xlate_ram_byte(ram, sep.addr) == 0x40 &&
            xlate_ram_byte(ram, sep.addr + 1) == 0x81) {
            const uint8_t ff[2] = {0xFF, 0xFF};
            ram_write(ram, sep.addr, ff, 2);
            report_text(s.machine, ram, sep.addr, 2);
            sep.done = true;
            continue;
        }
        pending++;
    }
    s.separators_pending = pending;
}

// Recognises an address inside a recently written replacement, so that text handed on to an inner
// function is neither captured nor translated again. A slot holding 0 is unused.
bool in_scratch(const XlateState &s, uint32_t a) {
    for (const auto &slot : s.scratch) {
        const uint32_t r = slot.load(std::memory_order_relaxed);
        if (r && a >= r && a - r < kScratchSpan) return true;
    }
    return false;
}

// A string starts where RAM starts or behind a terminator (NUL or FF FF). The capture asks for
// this to keep out pointers into the middle of a text; replacement does not.
bool at_boundary(const XlateRam &ram, uint32_t a) {
    if (!xlate_in_ram(a - 1)) return true;
    if (xlate_ram_byte(ram, a - 1) == 0x00) return true;
    return xlate_in_ram(a - 2) && xlate_ram_byte(ram, a - 2) == 0xFF && xlate_ram_byte(ram, a - 1) == 0xFF;
}

// With the lock held.
void capture_string(XlateState &s, uint64_t key, const uint8_t *bytes, uint32_t length, uint32_t a, uint32_t pc,
                    uint32_t ra, uint32_t term) {
    // A known string updates its count and latest place of use; the bytes, terminator and in_table
    // stay from the first capture.
    auto it = s.captures.find(key);
    if (it != s.captures.end()) {
        it->second.count++;
        it->second.addr = a;
        it->second.pc = pc;
        it->second.ra = ra;
        return;
    }
    // When the list is full, new strings are dropped while known ones still count.
    if (s.captures.size() >= kXlateMaxCaptures) return;
    XlateCapture c;
    // `stored` may be less than the string's length, which `len` keeps.
    c.stored = length < sizeof c.bytes ? length : uint32_t(sizeof c.bytes);
    std::memcpy(c.bytes, bytes, c.stored);
    c.len = uint16_t(length);
    c.addr = a;
    c.pc = pc;
    c.ra = ra;
    c.count = 1;
    c.term = term;
    c.in_table = s.table.count(key) != 0;
    s.captures.emplace(key, c);
}

// Writes the encoded replacement at `target` (8-byte aligned, below the
// stack); false when it does not fit the rules.
bool write_replacement(XlateState &s, const XlateRam &ram, uint32_t target, const XlateEntry &e,
                       uint32_t source_term, uint32_t *written_at) {
    // Kind 1 means the source's own terminator here, unlike in apply_inplace, where it means NUL.
    const uint32_t term = e.term_kind == 1 ? source_term : e.term_kind;
    std::vector<uint8_t> coded, out;
    kXlateShiftJis.encode_entry(e.text, &coded);
    out.reserve(coded.size() + 8);
    // Control bytes can be told apart one byte at a time because both bytes of the encoder's
    // full-width codes are 0x40 or more. A line break becomes FE FF in text ended by FF FF and is
    // dropped in text ended by NUL.
    for (uint8_t b : coded) {
        if (b == 0x0A) {
            if (term == 2) {
                out.push_back(0xFE);
                out.push_back(0xFF);
            }
        } else if (b == 0x0C) {
            out.push_back(0x30);
            out.push_back(0xFC);
        } else if (b == 0x0D) {
            out.push_back(0x10);
            out.push_back(0xFC);
        } else {
            out.push_back(b);
        }
    }
    // The limit applies after control bytes are expanded: 512 bytes and a two-byte terminator make
    // 514, within kScratchSpan.
    if (out.empty() || out.size() > 512) return false;
    const uint32_t len = uint32_t(out.size());
    if (!xlate_in_ram(target) || !xlate_in_ram(target + len + 2)) return false;
    ram_write(ram, target, out.data(), len);
    if (term == 2) {
        const uint8_t ff[2] = {0xFF, 0xFF};
        ram_write(ram, target + len, ff, 2);
    } else {
        const uint8_t nul = 0;
        ram_write(ram, target + len, &nul, 1);
    }
    // Recorded for in_scratch; the ring overwrites its oldest slot.
    s.scratch[s.scratch_next.fetch_add(1) % kXlateScratchRing] = target;
    *written_at = target;
    return true;
}

} // namespace

// Runs the periodic passes when due, then takes a0 to a3 in turn: read the string, hash it,
// capture it, look it up, write the replacement and point the register at it. Failing a step moves
// on to the next register with this one unchanged.
void xlate_on_function_entry(uint32_t *gpr, uint32_t function_address) {
    XlateState &s = xlate_state();
    const bool apply = s.apply.load(std::memory_order_relaxed);
    const bool capture = s.capture.load(std::memory_order_relaxed);
    if (!apply && !capture) return;
    const XlateMachine &m = s.machine;
    if (!m.ram || !m.ram_mask) return;
    const XlateRam ram = ram_of(m);
    const uint64_t n = s.calls.fetch_add(1, std::memory_order_relaxed);
    if (apply && n % kPassEvery == 0) {
        // Read without the lock, so a finished pass costs one load.
        if (s.labels_pending.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> g(s.lock);
            apply_glyph_labels(s, ram);
        }
        if (s.inplace_pending.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> g(s.lock);
            apply_inplace(s, ram);
        }
        if (s.separators_pending.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> g(s.lock);
            apply_separators(s, ram);
        }
    }
    const XlateCodec &codec = kXlateShiftJis;
    const uint32_t sp = gpr[29], ra = gpr[31];
    uint32_t replaced = 0;
    uint8_t bytes[kSjisMaxString + 1];
    for (int r = 4; r <= 7; r++) {
        const uint32_t a = gpr[r];
        // One byte decides for most non-text arguments, before a whole string is read.
        if (!xlate_in_ram(a) || !codec.is_text_byte(xlate_ram_byte(ram, a))) continue;
        if (in_scratch(s, a)) continue;
        uint32_t length = 0, term = 0;
        if (!codec.read_guest_string(ram, a, bytes, &length, &term)) continue;
        const uint64_t key = xlate_hash(bytes, length);
        // Capturing comes before the lookup, so strings that get replaced are listed as well. Its
        // tests are stricter than those for replacing, which needs an exact key match anyway.
        if (capture && at_boundary(ram, a) && codec.looks_like_text(bytes, length)) {
            std::lock_guard<std::mutex> g(s.lock);
            capture_string(s, key, bytes, length, a, function_address, ra, term);
        }
        if (!apply) continue;
        XlateEntry entry;
        {
            // The entry is copied so that encoding and the RAM writes happen outside the lock.
            std::lock_guard<std::mutex> g(s.lock);
            auto it = s.table.find(key);
            if (it == s.table.end()) continue;
            entry = it->second;
        }
        // A string ended by FF FF passes at once. One ended by NUL could be other data, so control
        // bytes except 0x0A and 0x10 rule it out unless the switch allows them; the byte after a
        // lead byte is skipped.
        bool allowed = term == 2 || xlate_switch_allow_nul();
        if (!allowed) {
            allowed = true;
            for (uint32_t i = 0; i < length; i++) {
                const uint8_t b = bytes[i];
                if (i + 1 < length && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))) {
                    i++;
                    continue;
                }
                if (b < 0x20 && b != 0x0A && b != 0x10) {
                    allowed = false;
                    break;
                }
            }
        }
        if (!allowed) continue;
        // Four replacements reach down at most 0x900 + 3 * 520 = 3864 bytes plus alignment, so
        // from this sp upwards the target cannot fall below 0x80000000.
        if (sp < 0x80001000u) continue;
        // With sp 0x801FFF00 the first target is 0x801FF600 and the second 0x801FF3F8. The step is
        // a multiple of 8, which keeps the alignment.
        const uint32_t target = ((sp - kScratchBelowSp) & ~7u) - replaced * kScratchStep;
        uint32_t at = 0;
        if (!write_replacement(s, ram, target, entry, term, &at)) continue;
        gpr[r] = at;
        // Counted after success, so a failed write leaves its place to the next argument.
        replaced++;
        s.hits.fetch_add(1, std::memory_order_relaxed);
    }
}

// The caller holds the lock, which xlate_command already does when it calls this; the public
// function below takes it itself.
uint32_t xlate_apply_vram_patches_locked(int x, int y, int w, int h, bool force) {
    XlateState &s = xlate_state();
    const XlateMachine &m = s.machine;
    if (!m.vram_read || !m.vram_write) return 0;
    uint32_t written = 0;
    for (XlateVramPatch &p : s.patches) {
        // A patch must lie wholly inside the rectangle. `force` lifts this test but not the pixel
        // comparison.
        const bool inside = p.x >= x && p.y >= y && x + w >= p.x + p.w && y + h >= p.y + p.h;
        if (!inside && !force) continue;
        // Comparing the source first keeps a patch off unrelated graphics, and off its own result
        // when that differs from the source; a fresh upload of the source makes it match again.
        bool match = true;
        for (int r = 0; r < p.h && match; r++)
            for (int c = 0; c < p.w; c++)
                if (m.vram_read(p.x + c, p.y + r) != p.source[size_t(r) * size_t(p.w) + size_t(c)]) {
                    match = false;
                    break;
                }
        if (!match) continue;
        for (int r = 0; r < p.h; r++)
            for (int c = 0; c < p.w; c++) m.vram_write(p.x + c, p.y + r, p.replacement[size_t(r) * size_t(p.w) + size_t(c)]);
        p.applied++;
        written++;
    }
    return written;
}

void xlate_on_vram_upload(int x, int y, int w, int h) {
    XlateState &s = xlate_state();
    // Tested before locking, since uploads are frequent and often have nothing to patch.
    if (!s.apply.load(std::memory_order_relaxed) || s.patches_pending.load(std::memory_order_relaxed) <= 0) return;
    std::lock_guard<std::mutex> g(s.lock);
    xlate_apply_vram_patches_locked(x, y, w, h, false);
}

uint32_t xlate_apply_vram_patches(int x, int y, int w, int h, bool force) {
    std::lock_guard<std::mutex> g(xlate_state().lock);
    return xlate_apply_vram_patches_locked(x, y, w, h, force);
}
