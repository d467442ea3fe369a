// Versions, constraint operators and the shared text forms.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "modpkg/manifest.h"
#include "modpkg/tests/pkg_test_files.h"
#include "platform/process.h"

// Feeds tables of accepted and refused texts to the parsers and validators for versions,
// constraints, ids, paths, numbers, bindings and option values. The rows sit on the edges of each
// rule, so a parser that becomes more lenient or more strict fails on a named text. The number
// forms are strict because option validation relies on them: a value such as "09" is refused by
// the integer parser and by the option check alike. The locale test changes process-wide settings,
// and it puts them back before its first assertion that can leave the test after the switch.
TEST(PkgVersion, ParsesOnlyThreeNumericComponents) {
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"1.2.3", true},     {"01.2.3", true}, {"1.2.3-", true},   {"1.2.3-rc.1-x", true}, {"1.2", false},
        {"1.2.3.4", false},  {"1..3", false},  {"1.2.x", false},   {" 1.2.3", false},      {"1.2.3+build", false},
        {"v1.2.3", false},   {"", false},      {"99999999999999999999.0.0", false},
    };
    // Leading zeros and an empty prerelease after the dash are allowed, while build metadata after
    // "+" is not. The twenty nines exceed 64 bits and must be refused, not wrapped around.
    for (const Case &c : cases) EXPECT_EQ(pkg_version_parse(c.text).valid, c.valid) << c.text;
}

// Numbers compare as numbers, so 1.10.0 is above 1.2.0. Prereleases compare as bytes, so rc.10 is
// below rc.9 because '1' is less than '9'. A text that is no version, such as "abc", is still
// ordered, here above "1.0.0" because 'a' is greater than '1'.
TEST(PkgVersion, ComparesNumbersThenPrereleaseBytewise) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"1.2.3", "01.2.3", 0},          {"1.2.3-beta", "1.2.3", -1},   {"1.2.3-alpha", "1.2.3-beta", -1},
        {"1.2.3-rc.10", "1.2.3-rc.9", -1}, {"1.2.3-", "1.2.3", 0},       {"1.10.0", "1.2.0", 1},
        {"2.0.0", "10.0.0", -1},         {"abc", "1.0.0", 1},           {"1.0.0-a", "1.0.0-ab", -1},
    };
    for (const Case &c : cases) {
        int r = pkg_version_compare(c.a, c.b);
        // The result is reduced to -1, 0 or 1, as its sign is what the test relies on.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// An empty constraint and "*" match even junk. The caret keeps the major number and sets a lower
// bound, also for major 0: ^0.2.0 takes 0.9.0. Without a known operator the texts must be equal,
// so "01.2.3" fails against "1.2.3" although the two compare as equal, and "=1.0.0" matches
// nothing but itself.
TEST(PkgVersion, ConstraintOperators) {
    struct Case {
        const char *version, *constraint;
        bool match;
    } cases[] = {
        {"1.0.0", "", true},         {"junk", "*", true},          {"1.2.0", ">=1.2.0", true},
        {"1.1.9", ">=1.2.0", false}, {"1.2.0", "<=1.2.0", true},   {"1.2.1", "<=1.2.0", false},
        {"1.2.1", ">1.2.0", true},   {"1.2.0", ">1.2.0", false},   {"1.1.0", "<1.2.0", true},
        {"1.2.0", "<1.2.0", false},  {"1.9.9", "^1.4.0", true},    {"1.4.0", "^1.4.0", true},
        {"2.0.0", "^1.4.0", false},  {"1.3.9", "^1.4.0", false},   {"0.9.0", "^0.2.0", true},
        {"1.2.3", "1.2.3", true},    {"01.2.3", "1.2.3", false},   {"abc", ">=1.0.0", true},
        {"1.0.0", ">= 1.0.0", true},  // a space: the bytewise fallback ('1' > ' ')
        {"1.0.0", "=1.0.0", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mod_version_matches(c.version, c.constraint), c.match) << c.version << " " << c.constraint;
}

TEST(PkgText, IdsDigestsUrlsAndPaths) {
    // The longest id is 96 characters, and a dot may stand neither first nor last.
    EXPECT_TRUE(pkg_id_valid(std::string(96, 'a')));
    EXPECT_FALSE(pkg_id_valid(std::string(97, 'a')));
    EXPECT_TRUE(pkg_id_valid("psx.enhancement.pgxp"));
    EXPECT_FALSE(pkg_id_valid(".a"));
    EXPECT_FALSE(pkg_id_valid("a."));
    EXPECT_FALSE(pkg_id_valid("Abc"));
    EXPECT_FALSE(pkg_id_valid("a b"));
    EXPECT_TRUE(host_sha256_text_valid(std::string(64, 'f')));
    EXPECT_FALSE(host_sha256_text_valid(std::string(64, 'F')));
    EXPECT_FALSE(host_sha256_text_valid(std::string(63, 'a')));
    // The scheme prefix alone is enough, even with nothing after it.
    EXPECT_TRUE(pkg_url_is_http("https://"));
    EXPECT_FALSE(pkg_url_is_http("ftp://x"));
    struct Case {
        std::string path;
        bool safe;
    } paths[] = {
        {"a/../b", true}, {"a/./b", true},       {"a/b", true},    {"../b", false}, {"a/..", false},
        {"/b", false},    {"\\b", false},        {"C:b", false},   {"a\\..\\..\\b", false},
        {"", false},      {std::string(512, 'x'), true}, {std::string(513, 'x'), false}, {"a/b/", false},
    };
    // Dot segments are fine as long as the path never climbs above its start and ends on
    // something: "a/../b" is b, but "a/.." leaves nothing. A backslash counts as a separator, and
    // 512 characters is the longest path.
    for (const Case &c : paths) EXPECT_EQ(pkg_safe_relative_path(c.path), c.safe) << c.path;
}

TEST(PkgText, HexIntegerAndBindingTexts) {
    PkgBytes b;
    // Spaces, tabs and underscores between digits are skipped and both letter cases are read, but
    // an odd number of digits is refused.
    EXPECT_TRUE(pkg_parse_hex("de ad_BE\tef", b));
    EXPECT_EQ(b, (PkgBytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_FALSE(pkg_parse_hex("abc", b));
    EXPECT_FALSE(pkg_parse_hex("zz", b));
    int64_t v = 0;
    // The lowest value needs care: its digits without the minus sign are one above INT64_MAX, and
    // that positive form is refused below.
    EXPECT_TRUE(pkg_parse_int_text("-9223372036854775808", v));
    EXPECT_EQ(v, INT64_MIN);
    for (const char *bad : {"09", "+9", "9 ", "-0", "", "-", "9223372036854775808"})
        EXPECT_FALSE(pkg_parse_int_text(bad, v)) << bad;
    // The array has room for three entries, which is why a list of four is refused even when each
    // is "none".
    PkgBindingEntry e[3];
    int n = 0;
    EXPECT_TRUE(pkg_parse_binding("key:4,mouse:1", e, n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(e[0].kind, 1);
    EXPECT_EQ(e[1].value, 1);
    EXPECT_TRUE(pkg_parse_binding("none", e, n));
    // Refused are values outside the range, leading zeros, empty items and spaces. Nothing is
    // trimmed or skipped.
    for (const char *bad : {"key:0", "key:512", "key:04", "mouse:6", "key:1,", "key:1,,key:2", "none,none,none,none",
                            "key:1, key:2", ""})
        EXPECT_FALSE(pkg_parse_binding(bad, e, n)) << bad;
}

TEST(PkgText, OptionValuesByType) {
    PackageOption integer;
    integer.type = pkg_option_integer;
    integer.min = 0;
    integer.max = 10;
    integer.step = 3;
    EXPECT_TRUE(pkg_validate_option_value(integer, "9"));
    // 10 is within the range but not on a step: counting from 0 by 3 gives 0, 3, 6, 9.
    EXPECT_FALSE(pkg_validate_option_value(integer, "10"));
    EXPECT_FALSE(pkg_validate_option_value(integer, "09"));
    PackageOption dec;
    dec.type = pkg_option_decimal;
    dec.min = 0;
    dec.max = 2;
    dec.default_value = "1";
    for (const char *ok : {"1.5", "2", "0", "1e0"}) EXPECT_TRUE(pkg_validate_option_value(dec, ok)) << ok;
    for (const char *bad : {"2.01", ".5", "-1", "1.5x", "nan", "default", "0x1"})
        EXPECT_FALSE(pkg_validate_option_value(dec, bad)) << bad;
    // The word "default" is a valid value only while it is the option's own default. Above, with
    // default "1", it was refused.
    dec.default_value = "default";
    EXPECT_TRUE(pkg_validate_option_value(dec, "default"));
    PackageOption bind;
    bind.type = pkg_option_binding;
    EXPECT_FALSE(pkg_validate_option_value(bind, "wheel:up"));
    bind.allow_wheel = true;
    EXPECT_TRUE(pkg_validate_option_value(bind, "wheel:up"));
    PackageOption choice;
    choice.type = pkg_option_choice;
    // With no choices listed, even the empty text is no match.
    EXPECT_FALSE(pkg_validate_option_value(choice, ""));
    choice.choices.push_back({"a", "A"});
    EXPECT_TRUE(pkg_validate_option_value(choice, "a"));
    // No type is set: a new option is boolean.
    PackageOption boolean;
    EXPECT_TRUE(pkg_validate_option_value(boolean, "false"));
    EXPECT_FALSE(pkg_validate_option_value(boolean, "False"));
}

TEST(PkgText, LinkedLuiOriGuard) {
    // lui $t0, 0x1234 ; ori $t0, $t0, 0x5678 (little-endian words)
    PkgBytes good = {0x34, 0x12, 0x08, 0x3C, 0x78, 0x56, 0x08, 0x35};
    EXPECT_TRUE(pkg_guard_is_lui_ori(good, 0));
    PkgBytes other_reg = good;
    // Byte 6 holds the target register of the second word. With $t1 there, the pair no longer
    // builds one address in one register.
    other_reg[6] = 0x09;  // ori $t1, $t0
    EXPECT_FALSE(pkg_guard_is_lui_ori(other_reg, 0));
    // From offset 1 only seven bytes remain, one short of two instruction words.
    EXPECT_FALSE(pkg_guard_is_lui_ori(good, 1));
}

// A locale whose decimal separator is a comma, built for the test by the
// system's locale compiler into the test's own folder: under it strtod
// reads "1,5" as 1.5 and stops at the dot of "1.5".
TEST(PkgText, DecimalValuesIgnoreTheProcessLocale) {
    PkgTempDir dir;
    pkg_write(dir.path / "comma.src",
              "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    PlatformProcessResult res;
    // -c: the other categories are left out on purpose (warnings only).
    ASSERT_TRUE(platform_process_run({"/usr/bin/localedef", "-c", "-i", (dir.path / "comma.src").string(), "-f",
                                      "UTF-8", (dir.path / "qv_comma.UTF-8").string()},
                                     res))
        << res.error;
    const char *old_path = std::getenv("LOCPATH");
    // Copied at once, because changing the variable may invalidate the pointer from getenv. The
    // name returned by setlocale is copied for the same reason.
    const std::string saved_path = old_path ? old_path : "";
    const std::string saved_numeric = std::setlocale(LC_NUMERIC, nullptr);
    ::setenv("LOCPATH", dir.path.c_str(), 1);
    const bool switched = std::setlocale(LC_NUMERIC, "qv_comma.UTF-8") != nullptr;
    const double comma_read = std::strtod("1,5", nullptr);
    PackageOption dec;
    dec.type = pkg_option_decimal;
    dec.min = 0;
    dec.max = 2;
    // Results are collected in plain variables and checked after the restore, since a failing
    // ASSERT returns at once and would leave the comma locale on for later tests.
    const bool dot_ok = pkg_validate_option_value(dec, "1.5");
    const bool comma_ok = pkg_validate_option_value(dec, "1,5");
    const bool over_ok = pkg_validate_option_value(dec, "2.5");  // 2 under the comma locale's strtod
    double parsed = 0;
    const bool parsed_ok = pkg_parse_decimal_text("0.25", parsed);
    std::setlocale(LC_NUMERIC, saved_numeric.c_str());
    if (old_path) ::setenv("LOCPATH", saved_path.c_str(), 1);
    else ::unsetenv("LOCPATH");
    // Without the comma locale in force the checks below would pass and prove nothing.
    ASSERT_TRUE(switched) << "the generated locale did not load";
    ASSERT_EQ(comma_read, 1.5) << "the generated locale does not read a comma";
    EXPECT_TRUE(dot_ok);
    EXPECT_FALSE(comma_ok);
    EXPECT_FALSE(over_ok);
    EXPECT_TRUE(parsed_ok);
    EXPECT_EQ(parsed, 0.25);
}

TEST(PkgText, DecimalTextForms) {
    struct Case {
        const char *text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5}, {"2e-1", true, 0.2}, {"0", true, 0},   {"-0.5", true, -0.5}, {"", false, 0},
        {"+1", false, 0},   {" 1", false, 0},    {"1 ", false, 0}, {"0x10", false, 0},   {"inf", false, 0},
        {"nan", false, 0},  {"1e999", false, 0}, {"1,5", false, 0},
    };
    for (const Case &c : cases) {
        // The start value differs from every expected result, so a parser that reports success
        // without storing fails.
        double v = -99;
        // Hexadecimal, "inf" and "nan" are forms strtod accepts but this parser must not. 1e999 is
        // refused because it overflows a double.
        EXPECT_EQ(pkg_parse_decimal_text(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}
