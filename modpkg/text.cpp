// The package system's shared text forms and the version rules.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/sha256.h"
#include "modpkg/manifest.h"

namespace fs = std::filesystem;

// Ids are limited to 96 bytes of lower-case ASCII letters, digits, '-', '.' and '_', so capitals,
// slashes, spaces and non-ASCII bytes all fail.
bool pkg_id_valid(const std::string &text) {
    if (text.empty() || text.size() > 96) return false;
    if (text.front() == '.' || text.back() == '.') return false;
    for (unsigned char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Only the lower-case scheme prefix is tested; nothing after it is checked.
bool pkg_url_is_http(const std::string &text) { return text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0; }

bool pkg_safe_relative_path(const std::string &text) {
    if (text.empty() || text.size() > 512) return false;
    if (text[0] == '/' || text[0] == '\\') return false;
    unsigned char c0 = static_cast<unsigned char>(text[0]);
    // A drive prefix such as "C:" is an ordinary name to a POSIX path, so is_absolute() below
    // would not catch it.
    if (text.size() >= 2 && ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')) && text[1] == ':') return false;
    // A backslash is a separator on the system the archives come from; here
    // it would be a name byte, so it is read as '/' before normalising.
    std::string slashed = text;
    for (char &c : slashed)
        if (c == '\\') c = '/';
    // Normalising folds inner steps first: "a/../b" becomes "b" and passes, while "../b" keeps its
    // ".." and "a/.." becomes ".", which both fail below.
    fs::path normal = fs::path(slashed).lexically_normal();
    if (normal.empty() || normal.is_absolute()) return false;
    for (const fs::path &element : normal) {
        const std::string e = element.string();
        // A trailing slash yields an empty last element, so "dir/" is refused; callers checking a
        // folder name must strip the slash first.
        if (e.empty() || e == "." || e == "..") return false;
    }
    return true;
}

static int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes pairs of hex digits, skipping whitespace and '_' even inside a pair: "DE_A D" gives DE
// AD. Empty text succeeds with no bytes. On failure out may hold the bytes decoded so far.
bool pkg_parse_hex(const std::string &text, PkgBytes &out) {
    out.clear();
    // Holds the first digit of an unfinished pair, or -1 between pairs.
    int high = -1;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '_') continue;
        int d = hex_digit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    // A leftover high digit means an odd number of digits.
    return high < 0;
}

bool pkg_parse_int_text(const std::string &text, int64_t &out) {
    // Twenty characters is the length of the smallest int64, "-9223372036854775808".
    if (text.empty() || text.size() > 20) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t k = i; k < text.size(); k++)
        if (text[k] < '0' || text[k] > '9') return false;
    // strtoll reports overflow only through errno and never clears it, so an older error would
    // otherwise be taken for this one.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    // Printing the value back must give the same text, so each number has one spelling: "007"
    // prints as "7" and is refused.
    if (std::to_string(v) != text) return false;  // leading zeros, minus zero
    out = v;
    return true;
}

bool pkg_parse_decimal_text(const std::string &text, double &out) {
    // from_chars reads the C form whatever the process locale says: a
    // stored "1.5" means the same on every machine.
    if (text.empty()) return false;
    double v = 0;
    const char *end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), end, v, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so the end pointer must be checked to
    // refuse "1.5x"; it also accepts "inf" and "nan", which isfinite turns away.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

static bool small_number(const std::string &digits, int lo, int hi, int &value) {
    // Three digits at most keep v below 1000, so the sum cannot overflow. Refusing a leading zero
    // also refuses zero itself.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return false;
    int v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    value = v;
    return true;
}

// Reads one to three comma-separated inputs into kind and code: "key:44,wheel:down" gives {1, 44}
// and {3, -1} with count 2. On failure count is 0 and entries is untouched.
bool pkg_parse_binding(const std::string &text, PkgBindingEntry entries[3], int &count) {
    count = 0;
    size_t start = 0;
    PkgBindingEntry parsed[3];
    int n = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string e = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Empty pieces catch empty text and stray commas; n == 3 here means a fourth piece,
        // stopped before it would overrun parsed.
        if (e.empty() || e.size() > 23 || n == 3) return false;
        PkgBindingEntry b;
        int v = 0;
        if (e == "none") {
            b = {0, 0};
        } else if (e.rfind("key:", 0) == 0 && small_number(e.substr(4), 1, 511, v)) {
            b = {1, v};
        } else if (e.rfind("mouse:", 0) == 0 && small_number(e.substr(6), 1, 5, v)) {
            b = {2, v};
        } else if (e == "wheel:up") {
            b = {3, 1};
        } else if (e == "wheel:down") {
            b = {3, -1};
        } else {
            return false;
        }
        parsed[n++] = b;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (int i = 0; i < n; i++) entries[i] = parsed[i];
    count = n;
    return true;
}

bool pkg_validate_option_value(const PackageOption &option, const std::string &text) {
    switch (option.type) {
    case pkg_option_boolean: return text == "true" || text == "false";
    case pkg_option_choice:
        for (const PackageChoice &c : option.choices)
            if (c.value == text) return true;
        return false;
    case pkg_option_integer: {
        int64_t v = 0;
        if (!pkg_parse_int_text(text, v)) return false;
        // The step test also keeps the remainder below from dividing by zero.
        if (v < option.min || v > option.max || option.step < 1) return false;
        // (v - min) fits in unsigned arithmetic since v >= min.
        uint64_t diff = static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min);
        // Steps count from min, not from zero: with min -5 and step 5, the value 10 gives 15 % 5
        // == 0.
        return diff % static_cast<uint64_t>(option.step) == 0;
    }
    case pkg_option_decimal: {
        // The word "default" is a value only for options that declare it as their own default.
        if (text == "default" && option.default_value == "default") return true;
        // Requiring a leading digit refuses negative numbers and forms such as ".5".
        if (text.empty() || text.size() > 32 || text[0] < '0' || text[0] > '9') return false;
        double v = 0;
        if (!pkg_parse_decimal_text(text, v)) return false;
        return v >= static_cast<double>(option.min) && v <= static_cast<double>(option.max);
    }
    case pkg_option_binding: {
        PkgBindingEntry e[3];
        int n = 0;
        if (!pkg_parse_binding(text, e, n)) return false;
        // Kind 3 is the wheel, in either direction.
        if (!option.allow_wheel)
            for (int i = 0; i < n; i++)
                if (e[i].kind == 3) return false;
        return true;
    }
    }
    return false;
}

// Bytes the encoding covers; the lui/ori pair is two 4-byte instructions. An unknown encoding
// gives 0.
uint32_t pkg_encoding_width(PatchEncoding encoding) {
    switch (encoding) {
    case pkg_enc_u8: return 1;
    case pkg_enc_u16le: return 2;
    case pkg_enc_u32le: return 4;
    case pkg_enc_mips_lui_ori_u32: return 8;
    }
    return 0;
}

// Tells whether the 8 bytes at offset are a little-endian lui then ori that build a 32-bit
// constant in one register, as in 0x3C08xxxx, 0x3508xxxx for register 8.
bool pkg_guard_is_lui_ori(const PkgBytes &expected, int64_t offset) {
    // The size is tested first so that size() - 8 cannot wrap; 12 bytes allow offsets 0 to 4.
    if (offset < 0 || expected.size() < 8 || static_cast<uint64_t>(offset) > expected.size() - 8) return false;
    const uint8_t *p = expected.data() + offset;
    uint32_t lui = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    uint32_t ori = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    if (((lui >> 16) & 0xFC00) != 0x3C00) return false;
    uint32_t lui_rs = (lui >> 21) & 31, rt = (lui >> 16) & 31;
    // Register 0 always reads as zero on MIPS, so a constant loaded there would be lost.
    if (lui_rs != 0 || rt == 0) return false;
    if (((ori >> 16) & 0xFC00) != 0x3400) return false;
    // The ori must read and write the register lui filled.
    return ((ori >> 21) & 31) == rt && ((ori >> 16) & 31) == rt;
}

const char *pkg_target_name(uint32_t target) {
    switch (target) {
    case pkg_target_main_exe: return "main_exe";
    case pkg_target_disc_raw: return "disc_raw";
    case pkg_target_disc_user: return "disc_user";
    }
    return "unknown";
}

std::string pkg_path_utf8(const fs::path &path) { return path.string(); }

// --- Versions ---------------------------------------------------------------

static bool version_component(const std::string &text, int64_t &out) {
    if (text.empty()) return false;
    // strtoll alone would accept leading spaces and a sign.
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

// Splits "1.2.3-beta.1" into 1, 2, 3 and "beta.1". Fields may be partly filled on failure, so test
// valid before using them.
PkgVersion pkg_version_parse(const std::string &text) {
    PkgVersion v;
    size_t dash = text.find('-');
    // Cutting at the first dash comes before the dots are counted, so dots in the prerelease do
    // not matter.
    std::string core = dash == std::string::npos ? text : text.substr(0, dash);
    if (dash != std::string::npos) v.prerelease = text.substr(dash + 1);
    size_t a = core.find('.');
    if (a == std::string::npos) return v;
    size_t b = core.find('.', a + 1);
    if (b == std::string::npos || core.find('.', b + 1) != std::string::npos) return v;
    if (!version_component(core.substr(0, a), v.major) || !version_component(core.substr(a + 1, b - a - 1), v.minor) ||
        !version_component(core.substr(b + 1), v.patch))
        return v;
    v.valid = true;
    return v;
}

static int bytewise(const std::string &a, const std::string &b) {
    int c = a.compare(b);  // char_traits<char>::compare orders as unsigned bytes
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int pkg_version_compare(const std::string &a, const std::string &b) {
    PkgVersion va = pkg_version_parse(a), vb = pkg_version_parse(b);
    // If either side is not a version, both are compared as plain text.
    if (!va.valid || !vb.valid) return bytewise(a, b);
    // Numeric comparison puts 1.10.0 above 1.9.0, which byte order would reverse.
    if (va.major != vb.major) return va.major < vb.major ? -1 : 1;
    if (va.minor != vb.minor) return va.minor < vb.minor ? -1 : 1;
    if (va.patch != vb.patch) return va.patch < vb.patch ? -1 : 1;
    bool pa = !va.prerelease.empty(), pb = !vb.prerelease.empty();
    // A prerelease comes before its release: 1.0.0-rc is below 1.0.0.
    if (pa != pb) return pa ? -1 : 1;
    return bytewise(va.prerelease, vb.prerelease);
}

bool mod_version_matches(const std::string &version, const std::string &constraint) {
    if (constraint.empty() || constraint == "*") return true;
    // Two-character operators go first; otherwise ">=1.0.0" would be read as ">" followed by
    // "=1.0.0".
    if (constraint.rfind(">=", 0) == 0) return pkg_version_compare(version, constraint.substr(2)) >= 0;
    if (constraint.rfind("<=", 0) == 0) return pkg_version_compare(version, constraint.substr(2)) <= 0;
    if (constraint[0] == '>') return pkg_version_compare(version, constraint.substr(1)) > 0;
    if (constraint[0] == '<') return pkg_version_compare(version, constraint.substr(1)) < 0;
    if (constraint[0] == '^') {
        std::string x = constraint.substr(1);
        PkgVersion v = pkg_version_parse(version), c = pkg_version_parse(x);
        // "^1.2.0" accepts 1.9.3 but not 1.1.9 or 2.0.0. Both sides must parse, with no fallback
        // to text order.
        return v.valid && c.valid && v.major == c.major && pkg_version_compare(version, x) >= 0;
    }
    // Without an operator the texts must be identical.
    return version == constraint;
}

bool mod_version_constraint_readable(const std::string &constraint) {
    if (constraint.empty() || constraint == "*") return true;
    // The operators in the order mod_version_matches tests them; what
    // follows one must be a version, as must a constraint without one (a
    // package's own version always parses, so any other text matches none).
    for (const char *op : {">=", "<=", ">", "<", "^"})
        if (constraint.rfind(op, 0) == 0) return pkg_version_parse(constraint.substr(std::strlen(op))).valid;
    return pkg_version_parse(constraint).valid;
}
