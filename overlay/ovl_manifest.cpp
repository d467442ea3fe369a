// Library names, segment folders, ".ranges" manifests and the content check.
#include "overlay/ovl_manifest.h"

#include <cctype>
#include <cstring>

#include "base/crc32.h"
#include "base/file_read.h"
#include "core/machine/bus.h"

namespace {

// Holds the CRC from the latest ovl_ranges_match, whether or not it matched. It is 0 before the
// first check and after a check whose ranges could not be summed; calling ovl_ranges_crc directly
// leaves it alone.
uint32_t last_live = 0;

bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The caller guarantees that at + n lies within the string, since nothing here checks it, and n
// must not exceed 8 or the high digits are shifted out. A null out only tests the digits, and out
// is left untouched on failure.
bool hex_run(const std::string &s, size_t at, size_t n, uint32_t *out) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[at + i];
        if (!hex_digit(c)) return false;
        v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                        : (std::tolower(c) - 'a' + 10));
    }
    if (out) *out = v;
    return true;
}

bool ieq(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Newline is absent because the parser has already split the text on it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Reads whitespace-separated hex numbers of at most `digits` digits; only
// whitespace may follow the last one.
bool read_numbers(const std::string &line, size_t at, int want, int digits, uint64_t *out) {
    size_t i = at;
    for (int k = 0; k < want; ++k) {
        size_t start = i;
        while (i < line.size() && is_space(line[i])) ++i;
        if (k > 0 && i == start) return false;  // numbers need a separator
        size_t d = i;
        uint64_t v = 0;
        while (i < line.size() && hex_digit(line[i])) {
            char c = line[i];
            v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                           : std::tolower(c) - 'a' + 10);
            ++i;
        }
        // The length is judged after the whole run is consumed, so a value that wrapped in v is
        // dropped before it reaches out. Leading zeros count: with a limit of 8, "080000000" is
        // refused. Numbers stored before a failure stay in out, so callers must use it only on
        // success.
        if (i == d || static_cast<int>(i - d) > digits) return false;
        out[k] = v;
    }
    while (i < line.size() && is_space(line[i])) ++i;
    return i == line.size();
}

// Drops the three segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340 and can be
// compared.
inline uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }

// Accepts an address in the 8 MB window and folds it by the RAM mask, but the folded range may not
// run past the end of RAM. With 2 MB and mask 0x1FFFFF, 0x80200000 folds to offset 0, while
// 0x801FFFFC with length 8 ends at 0x200004 and is refused. The 64-bit sum keeps a huge length
// from wrapping into range.
bool range_in_ram(uint32_t start, uint32_t length) {
    uint32_t p = phys_of(start);
    if (p >= 0x800000u || length == 0) return false;
    uint32_t off = p & mem_ram_mask;
    return static_cast<uint64_t>(off) + length <= mem_ram_size_bytes;
}

// Here phys must already be stripped of its segment bits; the starts are stripped on the way.
// Testing phys - s against the length, after phys >= s, avoids an end address that could overflow.
bool in_some_range(const uint32_t *starts, const uint32_t *lengths, int count, uint32_t phys) {
    for (int i = 0; i < count; ++i) {
        uint32_t s = phys_of(starts[i]);
        if (phys >= s && phys - s < lengths[i]) return true;
    }
    return false;
}

}  // namespace

bool ovl_parse_library_name(const std::string &name, uint32_t *region, uint32_t *key) {
    // The two sizes are 8 + 1 + 8 + 3 = 20, and 29 with a further underscore and 8 digits.
    // Checking them first keeps the fixed indexes below within the string.
    if (name.size() != 20 && name.size() != 29) return false;
    if (name.compare(name.size() - 3, 3, ".so") != 0) return false;
    if (name[8] != '_') return false;
    if (name.size() == 29 && name[17] != '_') return false;
    uint32_t r = 0, k = 0;
    if (!hex_run(name, 0, 8, &r) || !hex_run(name, 9, 8, &k)) return false;
    // The optional third group is only checked for being hex; its value is not returned.
    if (name.size() == 29 && !hex_run(name, 18, 8, nullptr)) return false;
    if (region) *region = r;
    if (key) *key = k;
    return true;
}

// Takes the name of the folder directly holding the library: for "a/seg-kseg1/x.so" the separators
// are at 11 and 1, which leaves "seg-kseg1". A path without a folder, or with a folder of another
// name, counts as KSEG0.
uint32_t ovl_segment_of_dir(const std::string &library_path) {
    size_t end = library_path.find_last_of("/\\");
    if (end == std::string::npos) return 0x80000000u;
    size_t begin = library_path.find_last_of("/\\", end == 0 ? 0 : end - 1);
    std::string dir = library_path.substr(begin == std::string::npos || begin >= end ? 0 : begin + 1,
                                          begin == std::string::npos || begin >= end ? end : end - begin - 1);
    if (ieq(dir, "seg-kuseg")) return 0x00000000u;
    if (ieq(dir, "seg-kseg1")) return 0xA0000000u;
    return 0x80000000u;
}

std::string ovl_sidecar_path(const std::string &library_path, const char *suffix) {
    if (library_path.size() < 3 || library_path.compare(library_path.size() - 3, 3, ".so") != 0) return std::string();
    return library_path.substr(0, library_path.size() - 3) + suffix;
}

bool ovl_is_bios_resident(const std::string &library_path) {
    std::string side = ovl_sidecar_path(library_path, ".resident");
    if (side.empty()) return false;
    std::string text;
    if (!host_read_regular_file(side, 1 << 20, &text)) return false;
    // The marker must lie entirely within the first 255 bytes; text after that is ignored.
    if (text.size() > 255) text.resize(255);
    return text.find("quorvanix bios resident shard v1") != std::string::npos;
}

// Classifies by the top three bits, so only the lowest 512 MB of KUSEG gives 0; KSEG0 gives 1,
// KSEG1 gives 2, and the rest -1.
int mips_segment_kind(uint32_t a) {
    switch (a >> 29) {
    case 0: return 0;
    case 4: return 1;
    case 5: return 2;
    default: return -1;
    }
}

// Returns 1 for a jump or branch with a delay slot, 0 for other instructions, and -1 for encodings
// that make ovl_delay_slots_ok refuse the whole set of ranges.
int mips_branch_kind(uint32_t w) {
    uint32_t op = w >> 26;
    if (op == 0) {
        uint32_t f = w & 63;
        // Functions 8 and 9 are jr and jalr.
        return (f == 8 || f == 9) ? 1 : 0;
    }
    if (op == 1) {
        uint32_t rt = (w >> 16) & 31;
        // These rt values are bltz, bgez, bltzal and bgezal.
        return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : -1;
    }
    if (op >= 2 && op <= 7) return 1;
    // An rs field of 8 marks a branch on a coprocessor condition.
    if (op >= 16 && op <= 19) return ((w >> 21) & 31) == 8 ? -1 : 0;
    // In later MIPS levels these opcodes are the branch-likely forms, which can annul their delay
    // slot.
    if (op >= 20 && op <= 23) return -1;
    return 0;
}

bool ovl_manifest_entry_ok(const OvlManifestEntry &e) {
    if (!e.valid || e.range_count < 1 || e.range_count > OVL_MAX_RANGES) return false;
    if (mips_segment_kind(e.entry) < 0) return false;
    uint32_t pe = phys_of(e.entry);
    if (pe >= 0x800000u || (pe & 3)) return false;
    for (int i = 0; i < e.range_count; ++i) {
        uint32_t s = e.starts[i], l = e.lengths[i];
        // Ranges must be written as KSEG0 addresses even when the entry itself is in another
        // segment.
        if ((s & 0xFF800000u) != 0x80000000u) return false;
        if ((s & 3) || (l & 3) || l < 4) return false;
        if (static_cast<uint64_t>(phys_of(s)) + l > 0x800000u) return false;
        for (int j = 0; j < i; ++j) {
            uint64_t a0 = phys_of(s), a1 = a0 + l, b0 = phys_of(e.starts[j]), b1 = b0 + e.lengths[j];
            // Half-open comparison: ranges that merely touch are allowed, a shared byte is not.
            if (a0 < b1 && b0 < a1) return false;
        }
    }
    for (int i = 0; i < e.range_count; ++i) {
        uint32_t s = phys_of(e.starts[i]);
        // The entry needs a whole word inside the range. For a start of 0x1000 and length 0x10 the
        // last accepted entry is 0x100C; the length check above keeps the subtraction from
        // underflowing.
        if (pe >= s && pe <= s + e.lengths[i] - 4) return true;
    }
    return false;
}

bool ovl_parse_ranges_text(const std::string &text, OvlManifest *out, std::string *why) {
    // Failure empties the entries only; segment, pair and provenance keep whatever was read so
    // far, so the return value must be checked first.
    auto fail = [&](const char *reason) {
        if (why) *why = reason;
        out->entries.clear();
        return false;
    };
    *out = OvlManifest{};
    bool seen_segment = false, seen_provenance = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 159) return fail("line too long");
        size_t cr = line.find('\r');
        // The tighter limit of 128 counts up to the first carriage return left inside the line,
        // and 159 bounds the line as a whole. Both apply to ignored lines too.
        if ((cr == std::string::npos ? line.size() : cr) > 128) return fail("line too long");
        for (char c : line)
            if (c == 0 || static_cast<unsigned char>(c) >= 0x80) return fail("byte outside ASCII");
        static const char kProv[] = "# quorvanix overlay provenance ";
        if (line.compare(0, sizeof kProv - 1, kProv) == 0) {
            if (seen_provenance) {
                // A second provenance line makes the result -1 even if it agrees with the first.
                out->provenance = -1;
            } else {
                seen_provenance = true;
                out->provenance = -1;
                // The prefix is 31 characters and either tag is 9, so a trailing space already
                // yields -1.
                if (line.size() == 40) {
                    std::string tail = line.substr(31);
                    if (tail == "hosted-v1") out->provenance = 1;
                    else if (tail == "orphan-v1") out->provenance = 2;
                }
            }
            continue;
        }
        size_t i = 0;
        while (i < line.size() && is_space(line[i])) ++i;
        if (i >= line.size()) continue;
        char kind = line[i];
        if (!(kind == 'S' || kind == 'P' || kind == 'F' || kind == 'R')) continue;
        // A word that merely starts with a record letter is skipped as text, whereas a lone letter
        // goes on and fails as malformed.
        if (i + 1 < line.size() && !is_space(line[i + 1])) continue;
        uint64_t v[2] = {};
        switch (kind) {
        case 'S':
            // The segment has to be settled before the first F record, because each entry is
            // checked against it as it is read.
            if (seen_segment || !out->entries.empty()) return fail("misplaced S record");
            if (!read_numbers(line, i + 1, 1, 8, v)) return fail("malformed S record");
            if (v[0] != 0 && v[0] != 0x80000000u && v[0] != 0xA0000000u) return fail("bad segment");
            out->segment = static_cast<uint32_t>(v[0]);
            seen_segment = true;
            break;
        case 'P':
            if (out->has_pair) return fail("second P record");
            if (!read_numbers(line, i + 1, 1, 16, v)) return fail("malformed P record");
            out->pair_id = v[0];
            out->has_pair = true;
            break;
        case 'F': {
            if (!read_numbers(line, i + 1, 2, 8, v)) return fail("malformed F record");
            uint32_t entry = static_cast<uint32_t>(v[0]);
            if ((entry & 0xE0000000u) != out->segment) return fail("F record outside the segment");
            OvlManifestEntry e;
            e.entry = entry;
            e.expected_crc = static_cast<uint32_t>(v[1]);
            e.valid = 1;
            out->entries.push_back(e);
            break;
        }
        case 'R': {
            if (!read_numbers(line, i + 1, 2, 8, v)) return fail("malformed R record");
            // A well-formed R record ahead of the first F record is ignored; later ones belong to
            // the latest F record.
            if (out->entries.empty()) break;
            OvlManifestEntry &e = out->entries.back();
            if (v[1] == 0) return fail("zero-length range");
            if (e.range_count >= OVL_MAX_RANGES) return fail("more than 16 ranges");
            e.starts[e.range_count] = static_cast<uint32_t>(v[0]);
            e.lengths[e.range_count] = static_cast<uint32_t>(v[1]);
            ++e.range_count;
            break;
        }
        }
    }
    if (out->entries.empty()) return fail("no F record");
    if (!ovl_manifest_entry_ok(out->entries.back())) return fail("last entry breaks the entry rules");
    for (size_t k = 0; k < out->entries.size(); ++k) {
        const OvlManifestEntry &e = out->entries[k];
        if (e.range_count == 0) return fail("entry without ranges");
        for (int r = 0; r < e.range_count; ++r) {
            uint32_t p = phys_of(e.starts[r]);
            if (p > 0x7FFFFFu || static_cast<uint64_t>(p) + e.lengths[r] > 0x800000u)
                return fail("range outside RAM");
        }
        if (!in_some_range(e.starts, e.lengths, e.range_count, phys_of(e.entry)))
            return fail("entry outside its ranges");
        for (size_t j = 0; j < k; ++j)
            if (phys_of(out->entries[j].entry) == phys_of(e.entry)) return fail("entry address repeated");
    }
    return true;
}

bool ovl_parse_ranges(const std::string &manifest_path, OvlManifest *out, std::string *why) {
    std::string text;
    if (!host_read_regular_file(manifest_path, 64ull << 20, &text)) {
        *out = OvlManifest{};
        if (why) *why = "missing or unreadable";
        return false;
    }
    return ovl_parse_ranges_text(text, out, why);
}

bool ovl_delay_slots_ok(const uint32_t *starts, const uint32_t *lengths, int count) {
    if (!mem_ram_ptr || count <= 0 || count > OVL_MAX_RANGES) return false;
    // All ranges are checked before any word is read, so the scan below stays inside RAM and steps
    // by whole words.
    for (int i = 0; i < count; ++i)
        if ((starts[i] & 3) || (lengths[i] & 3) || lengths[i] < 4 || !range_in_ram(starts[i], lengths[i]))
            return false;
    for (int i = 0; i < count; ++i) {
        uint32_t s = phys_of(starts[i]);
        for (uint32_t a = s; a < s + lengths[i]; a += 4) {
            uint32_t w;
            std::memcpy(&w, mem_ram_ptr + (a & mem_ram_mask), 4);
            int k = mips_branch_kind(w);
            // Each word in the ranges is judged as an instruction, so data that resembles a
            // refused encoding fails the set as well.
            if (k < 0) return false;
            if (k == 1) {
                uint32_t slot = a + 4;
                // The slot may lie in a different range from its branch. A jr at 0x1004 in a range
                // of 8 bytes from 0x1000 passes this test only if another range covers 0x1008.
                if (slot > 0x7FFFFCu || !in_some_range(starts, lengths, count, slot)) return false;
                uint32_t sw;
                std::memcpy(&sw, mem_ram_ptr + (slot & mem_ram_mask), 4);
                if (mips_branch_kind(sw) != 0) return false;
            }
        }
    }
    return true;
}

uint32_t ovl_ranges_write_sum(const uint32_t *starts, const uint32_t *lengths, int count) {
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) {
        // A range outside RAM adds nothing instead of failing. The sum may wrap, so it is
        // meaningful for equality, not for ordering.
        if (!range_in_ram(starts[i], lengths[i])) continue;
        sum += mem_code_page_writes(phys_of(starts[i]) & mem_ram_mask, lengths[i]);
    }
    return sum;
}

// Runs one CRC through the ranges in the order given, so reordering them changes the result while
// splitting one into adjacent pieces does not. The output is written only on success.
bool ovl_ranges_crc(const uint32_t *starts, const uint32_t *lengths, int count, uint32_t *crc) {
    if (!mem_ram_ptr || count <= 0) return false;
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < count; ++i) {
        if (!range_in_ram(starts[i], lengths[i])) return false;
        c = host_crc32_update(c, mem_ram_ptr + (phys_of(starts[i]) & mem_ram_mask), lengths[i]);
    }
    *crc = ~c;
    return true;
}

bool ovl_ranges_match(const uint32_t *starts, const uint32_t *lengths, int count, uint32_t expected) {
    uint32_t crc = 0;
    if (!ovl_ranges_crc(starts, lengths, count, &crc)) {
        last_live = 0;
        return false;
    }
    last_live = crc;
    // The delay slot scan runs only once the CRC matches, and a matching CRC alone is not enough
    // to pass.
    return crc == expected && ovl_delay_slots_ok(starts, lengths, count);
}

uint32_t ovl_last_live_crc() { return last_live; }
