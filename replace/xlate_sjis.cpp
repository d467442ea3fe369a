/*
 * Recognises Shift-JIS strings in guest RAM and encodes UTF-8 replacement text as full-width
 * codes. The reader copies a string and reports its terminator, and a stricter statistical test
 * judges whether the copied bytes look like Japanese text. The three encoders share one UTF-8
 * decoder and one character table but differ in byte order, in padding and in what they do with
 * control characters. The entry hook reaches the reader, the tests and the entry encoder through
 * the codec record at the end.
 */
#include "replace/xlate_sjis.h"
#include "base/env_switch.h"

#include <atomic>
#include <cstdlib>

namespace {

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// 0x7F is not a valid second byte.
bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
// ASCII and the half-width katakana.
bool is_single(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }

// -1 not read yet, else 0/1.
std::atomic<int> le_switch{-1}, allow_nul_switch{-1};

bool first_char_one(std::atomic<int> &cached, const char *name) {
    int v = cached.load(std::memory_order_relaxed);
    // The environment is read on the first call and again after xlate_switches_forget; otherwise a
    // change to it has no effect.
    if (v < 0) {
        v = env_switch_on_now(name, EnvSwitch::FirstIs1) ? 1 : 0;
        cached.store(v, std::memory_order_relaxed);
    }
    return v != 0;
}

} // namespace

bool xlate_switch_le() { return first_char_one(le_switch, "PSX_XLATE_LE"); }
bool xlate_switch_allow_nul() { return first_char_one(allow_nul_switch, "PSX_XLATE_ALLOW_NUL"); }
void xlate_switches_forget() {
    le_switch.store(-1);
    allow_nul_switch.store(-1);
}

// The same set as is_single and is_lead together: 0xA1 to 0xFC joins the katakana to the upper
// lead bytes.
bool sjis_is_text_byte(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC); }

// Sets `term` to 2 for FF FF and to 1 for NUL or the end of RAM. On false, `length` and `term` are
// left untouched, though `out` may hold part of the string.
bool sjis_read_guest_string(const XlateRam &ram, uint32_t a, uint8_t *out, uint32_t *length, uint32_t *term) {
    if (!ram.base || !xlate_in_ram(a)) return false;
    const uint8_t first = xlate_ram_byte(ram, a);
    if (!is_single(first) && !is_lead(first)) return false;
    uint32_t n = 0, chars = 0, doubles = 0, t = 0;
    uint32_t p = a;
    for (;;) {
        if (!xlate_in_ram(p)) {
            t = 1;
            break;
        }
        const uint8_t b = xlate_ram_byte(ram, p);
        if (b == 0x00) {
            t = 1;
            break;
        }
        const bool next_in = xlate_in_ram(p + 1);
        const uint8_t next = next_in ? xlate_ram_byte(ram, p + 1) : 0;
        if (b == 0xFF && next_in && next == 0xFF) {
            t = 2;
            break;
        }
        // Pairs are taken whole, so a second byte is not mistaken for a character of its own.
        if (is_lead(b) && next_in && is_trail(next)) {
            // Too long a string is refused rather than cut, since its key must cover all of its
            // bytes.
            if (n + 2 > kSjisMaxString) return false;
            out[n++] = b;
            out[n++] = next;
            p += 2;
            doubles++;
            chars++;
            continue;
        }
        if (n + 1 > kSjisMaxString) return false;
        // Control bytes and lead bytes without a partner are kept, as they belong to the key, but
        // do not count as characters.
        out[n++] = b;
        p++;
        if (is_single(b)) chars++;
    }
    // Two pairs are enough, as is one pair with two single characters; "OK" is too short.
    if (doubles < 2 && chars < 3) return false;
    *length = n;
    *term = t;
    return true;
}

bool sjis_looks_like_text(const uint8_t *bytes, size_t n) {
    if (n <= 3) return false;
    size_t pairs = 0, recognised = 0, kana = 0;
    for (size_t i = 0; i < n;) {
        const uint8_t b = bytes[i];
        if (i + 1 < n && is_lead(b) && is_trail(bytes[i + 1])) {
            const uint8_t t = bytes[i + 1];
            pairs++;
            // Row 0x82 above 0x4E also holds the full-width digits and letters, so these count as
            // kana here.
            if (b == 0x83 || (b == 0x82 && t > 0x4E)) {
                recognised++;
                kana++;
            } else if (b == 0x81 || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA) || (b == 0x82 && t <= 0x4E)) {
                recognised++;
            }
            i += 2;
        } else {
            i++;
        }
    }
    // At least four fifths of the pairs must be recognised and they must fill half the bytes: 12
    // bytes with 5 pairs need 4 recognised, two of them kana.
    return kana >= 2 && pairs >= 1 && 5 * recognised >= 4 * pairs && 4 * recognised >= n;
}

uint16_t sjis_fullwidth_code(uint32_t c) {
    // '0' (0x30) gives 0x824F and 'A' gives 0x8260; lower case lies one further on, so 'a' gives
    // 0x8281.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return uint16_t(c + 0x821F);
    if (c >= 'a' && c <= 'z') return uint16_t(c + 0x8220);
    switch (c) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    // Characters without an entry, such as '#' or a control character, become the full-width
    // space.
    default: return 0x8140;
    }
}

// Needs *pos inside the text and moves it on by at least one byte, so the callers' loops end.
uint32_t sjis_next_char(const std::string &text, size_t *pos) {
    const size_t i = *pos;
    const uint8_t b = uint8_t(text[i]);
    const size_t left = text.size() - i - 1;  // bytes after this one
    uint32_t c;
    if (b < 0x80) {
        c = b;
        *pos = i + 1;
    } else if ((b & 0xE0) == 0xC0 && left >= 1) {
        // Following bytes are taken as continuation bytes whatever they hold.
        c = uint32_t(b & 0x1F) << 6 | (uint8_t(text[i + 1]) & 0x3F);
        *pos = i + 2;
    } else if ((b & 0xF0) == 0xE0 && left >= 2) {
        c = uint32_t(b & 0x0F) << 12 | uint32_t(uint8_t(text[i + 1]) & 0x3F) << 6 | (uint8_t(text[i + 2]) & 0x3F);
        *pos = i + 3;
    } else {
        *pos = i + 1;
        // A stray byte gives one space, so a four-byte character turns into four.
        return ' ';
    }
    // Full-width forms fold back to ASCII: U+FF21 less 0xFEE0 is 0x41, 'A'.
    if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFEE0;
    if (c == 0x3000 || c >= 0x7F) return ' ';
    return c;
}

void sjis_encode_entry(const std::string &text, std::vector<uint8_t> *out) {
    out->clear();
    const bool le = xlate_switch_le();
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t c = sjis_next_char(text, &pos);
        // Left as single bytes for write_replacement to expand, because a line break depends on
        // the terminator.
        if (c == 0x0A || c == 0x0C || c == 0x0D) {
            out->push_back(uint8_t(c));
            continue;
        }
        const uint16_t code = sjis_fullwidth_code(c);
        const uint8_t hi = uint8_t(code >> 8), lo = uint8_t(code);
        // 'A' is written 82 60, or 60 82 with the switch on. The two encoders below ignore the
        // switch and put the low byte first.
        out->push_back(le ? lo : hi);
        out->push_back(le ? hi : lo);
    }
}

std::vector<uint8_t> xlate_encode_label(const std::string &text, uint32_t width) {
    std::vector<uint8_t> out;
    const uint32_t even = width & ~1u;
    if (text.empty() || width < 2) return out;
    // Cuts or pads to the even width: "AB" in width 7 gives 60 82 61 82 40 81.
    for (size_t pos = 0; pos < text.size() && out.size() + 2 <= even;) {
        uint32_t c = sjis_next_char(text, &pos);
        if (c < 0x20) c = ' ';
        const uint16_t code = sjis_fullwidth_code(c);
        out.push_back(uint8_t(code));
        out.push_back(uint8_t(code >> 8));
    }
    while (out.size() + 2 <= even) {
        out.push_back(0x40);
        out.push_back(0x81);
    }
    return out;
}

std::vector<uint8_t> xlate_encode_inplace(const std::string &text) {
    std::vector<uint8_t> out;
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t c = sjis_next_char(text, &pos);
        uint16_t code;
        // Control characters take two bytes as well, so the caller can trim the result two bytes
        // at a time without splitting a code.
        if (c == 0x0A) code = 0xFFFE;       // bytes FE FF
        else if (c == 0x0C) code = 0xFC30;  // bytes 30 FC
        else if (c == 0x0D) code = 0xFC10;  // bytes 10 FC
        else code = sjis_fullwidth_code(c);
        out.push_back(uint8_t(code));
        out.push_back(uint8_t(code >> 8));
    }
    return out;
}

// Filled by position, so the order must follow the members of XlateCodec.
const XlateCodec kXlateShiftJis = {"shift_jis", sjis_is_text_byte, sjis_read_guest_string, sjis_encode_entry,
                                   sjis_looks_like_text};
