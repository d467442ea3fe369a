#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <map>

namespace {

TEST(HostText, CaseChangesOnlyAsciiLetters) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all.push_back(char(c));
    std::string lower = host_to_lower(all), upper = host_to_upper(all);
    for (int c = 1; c < 256; ++c) {
        unsigned char l = lower[c - 1], u = upper[c - 1];
        EXPECT_EQ(l, (c >= 'A' && c <= 'Z') ? c + 32 : c) << c;
        EXPECT_EQ(u, (c >= 'a' && c <= 'z') ? c - 32 : c) << c;
    }
    EXPECT_EQ(host_to_upper("scus_944.55"), "SCUS_944.55");
}

TEST(HostText, EscapeControlsKeepsTextAndEscapesControlBytes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text \xC3\xA9", "plain text \xC3\xA9"},  // UTF-8 is kept
        {"a\x1b[2Jb", "a\\x1B[2Jb"},
        {"tab\tnl\ncr\r", "tab\\x09nl\\x0Acr\\x0D"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(host_escape_controls(c.in), c.out) << c.out;
}

TEST(HostText, TrimRemovesCLocaleWhiteSpaceAtTheEndsOnly) {
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\tkey = value\r\n", "key = value"},
        {"two words", "two words"},
        {"\xA0x\xA0", "\xA0x\xA0"}, // a non-ASCII byte is not space
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(host_trim(in), out);
        EXPECT_EQ(host_trim_copy(std::string_view(in)), out);
    }
}

// Stand-in for the input layer's decoder: known names give kind 1 and an
// index; anything else kind 0.
uint64_t fake_parse(const std::string &field) {
    static const std::map<std::string, uint32_t> known = {{"a", 0}, {"b", 1}, {"dpup", 11}};
    std::string t = host_to_lower(host_trim(field));
    auto it = known.find(t);
    if (it == known.end())
        return 0;
    return uint64_t(it->second) << 32 | 1u;
}

TEST(HostText, BindingListKeepsKnownCodesInOrder) {
    auto codes = host_parse_binding_list("a, B ,,none,dpup,", fake_parse);
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0], uint64_t(0) << 32 | 1);
    EXPECT_EQ(codes[1], uint64_t(1) << 32 | 1);
    EXPECT_EQ(codes[2], uint64_t(11) << 32 | 1);
    EXPECT_EQ(host_parse_binding_list("a,a", fake_parse).size(), 2u);
    EXPECT_TRUE(host_parse_binding_list("", fake_parse).empty());
    EXPECT_TRUE(host_parse_binding_list("a", nullptr).empty());
}

TEST(HostText, AxisToByteRoundsToNearest) {
    const std::pair<int, int> cases[] = {
        {-32768, 0}, {-1, 0}, {0, 0},         {1, 0},         {64, 0},
        {65, 1},     {16383, 127}, {16384, 128}, {32702, 254}, {32703, 255}, {32767, 255},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(host_axis_to_byte(int16_t(in)), out) << in;
    // Monotonic over the whole range.
    int prev = 0;
    for (int v = -32768; v <= 32767; ++v) {
        int b = host_axis_to_byte(int16_t(v));
        ASSERT_GE(b, prev) << v;
        prev = b;
    }
}

TEST(HostText, FastForwardSpeedClampsAndRounds) {
    const std::pair<double, double> cases[] = {
        {0.0, 1.0},  {-3.0, 1.0}, {1.0, 1.0}, {1.04, 1.0}, {1.05, 1.1}, {2.46, 2.5},
        {5.0, 5.0},  {7.5, 5.0},  {NAN, 4.0}, {INFINITY, 4.0}, {-INFINITY, 4.0},
    };
    for (auto [in, out] : cases)
        EXPECT_DOUBLE_EQ(host_clamp_fast_forward_speed(in), out) << in;
}

TEST(HostText, Utf8ToUtf16) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE2\x9C\x93", u"\u2713"},
        {"\xF0\x9F\x8E\xAE", u"\U0001F3AE"},       // surrogate pair
        {"a\xFF" "b", u"a\uFFFD" "b"},               // invalid lead byte
        {"\xC3", u"\uFFFD"},                        // truncated at the end
        {"\xE0\x80\x80", u"\uFFFD"},                // overlong form
        {"\xED\xA0\x80x", u"\uFFFDx"},              // encoded surrogate
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(host_utf8_to_wide(in.data(), in.size()), out) << in;
    EXPECT_EQ(host_utf8_to_wide(nullptr, 5), u"");
    EXPECT_EQ(host_utf8_to_wide("abc", 0), u"");
}

} // namespace

TEST(HostText, Utf8ValidityByForm) {
    const struct {
        const char *text;
        size_t size;
        bool valid;
    } cases[] = {
        {"plain ascii", 11, true},
        {"caf\xc3\xa9 \xf0\x9f\x8e\xae", 10, true},  // two- and four-byte forms
        {"\xe2\x82\xac", 3, true},                    // three-byte form
        {"\xc0\xaf", 2, false},                       // overlong
        {"\xed\xa0\x80", 3, false},                   // surrogate
        {"\xf4\x90\x80\x80", 4, false},               // above U+10FFFF
        {"\x80", 1, false},                           // stray continuation byte
        {"\xff", 1, false},                           // never a lead byte
        {"ok \xe2\x82", 5, false},                    // cut off at the end
        {"\xc3\x28", 2, false},                       // lead without its continuation
        {"a\0b", 3, true},                            // NUL is a code point
    };
    for (const auto &c : cases)
        EXPECT_EQ(host_utf8_valid(std::string_view(c.text, c.size)), c.valid) << c.text;
}

// A text copied into a field too small for it is cut between characters:
// "é" (two bytes) and "日" (three) are never split.
TEST(HostText, CopyTextCutsBetweenCharacters) {
    struct Case {
        const char *text;
        size_t size;
        const char *out;
        bool whole;
    } cases[] = {
        {"pad", 8, "pad", true},
        {"pad", 4, "pad", true},
        {"pads", 4, "pad", false},
        {"caf\xc3\xa9", 5, "caf", false},
        {"caf\xc3\xa9", 6, "caf\xc3\xa9", true},
        {"\xe6\x97\xa5\xe6\x97\xa5", 6, "\xe6\x97\xa5", false},
        {"\xe6\x97\xa5\xe6\x97\xa5", 3, "", false},
        {"", 1, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char out[16];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(host_copy_text(out, c.size, c.text), c.whole);
        EXPECT_STREQ(out, c.out);
    }
    EXPECT_FALSE(host_copy_text(nullptr, 4, "a"));
}
