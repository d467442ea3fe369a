#include "base/json_text.h"

#include <gtest/gtest.h>

TEST(JsonText, QuotesBackslashesAndControlBytes) {
    struct Case {
        std::string in;
        JsonControlBytes mode;
        std::string out;
    } cases[] = {
        {"plain text", JsonControlBytes::escape, "plain text"},
        {"a \"b\" c\\d", JsonControlBytes::escape, "a \\\"b\\\" c\\\\d"},
        {"l1\nl2\tx\r", JsonControlBytes::escape, "l1\\nl2\\tx\\r"},
        {std::string("\x01\x1f", 2), JsonControlBytes::escape, "\\u0001\\u001f"},
        {"l1\nl2\tx\x01", JsonControlBytes::space, "l1 l2 x "},
        {"q\"\\\n", JsonControlBytes::space, "q\\\"\\\\ "},
        // UTF-8 and DEL pass through unchanged.
        {"caf\xc3\xa9 \x7f \xe2\x80\x94", JsonControlBytes::space, "caf\xc3\xa9 \x7f \xe2\x80\x94"},
        // The debug replies' form: every control byte as \u00XX, upper case.
        {"l1\nx\x1f\"", JsonControlBytes::unicode, "l1\\u000Ax\\u001F\\\""},
        // Another program's output: plain ASCII whatever its bytes, carriage
        // returns left out.
        {"a\"b\tc\xE9\r\n\x01", JsonControlBytes::ascii, "a\\\"b\\tc\\u00e9\\n\\u0001"},
        // A mod's reply: line feeds kept as \n, other control bytes dropped.
        {"a\tb\r\nc\x01\"\\\xc3\xa9", JsonControlBytes::line_feed, "ab\\nc\\\"\\\\\xc3\xa9"},
    };
    for (const Case &c : cases) EXPECT_EQ(json_escaped(c.in, c.mode), c.out) << c.in;
}

TEST(JsonText, AppendsToWhatIsThere) {
    std::string s = "{\"why\":\"";
    json_append_escaped(&s, "x\"y", JsonControlBytes::space);
    s += "\"}";
    EXPECT_EQ(s, "{\"why\":\"x\\\"y\"}");
    json_append_escaped(nullptr, "ignored");
}

// A limit cuts the text before the first piece that would pass it, never
// inside an escape; the C-buffer form always ends in a terminator.
TEST(JsonText, LimitsCutBetweenPieces) {
    struct Case {
        const char *in;
        size_t limit;
        const char *out;
    } cases[] = {
        {"abcdef", 4, "abcd"},
        {"ab\"cd", 3, "ab"},           // the quote's two bytes would pass 3
        {"ab\"cd", 4, "ab\\\""},
        {"a\x01" "b", 6, "a"},       // \u0001 is six bytes
        {"a\x01" "b", 7, "a\\u0001"},
        {"abc", 0, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(json_escaped(c.in, JsonControlBytes::unicode, c.limit), c.out) << c.in << " " << c.limit;
    char buf[6];
    EXPECT_EQ(json_escape_into(buf, sizeof buf, "a\"bcdef"), 5u);
    EXPECT_STREQ(buf, "a\\\"bc");
    EXPECT_EQ(json_escape_into(buf, 1, "abc"), 0u);
    EXPECT_STREQ(buf, "");
}

// A key is a member name of the object, never text inside a string value;
// the position returned is just after the key's closing quote.
TEST(JsonFindKey, FindsMemberNamesOnly) {
    struct Case {
        const char *text, *key;
        int at;  // offset of the answer, -1 for none
    } cases[] = {
        {R"({"addr":"1"})", "addr", 7},
        {R"({"note":"addr","addr":2})", "addr", 21},
        {R"({"x":"\"addr\":3","addr":4})", "addr", 24},
        {R"({"note":"addr"})", "addr", -1},
        {R"({"address":1})", "addr", -1},
        {R"({"addr" : 5})", "addr", 7},
        {R"(ping "addr")", "addr", 11},  // not an object: the quoted name anywhere
        {"", "addr", -1},
    };
    for (const Case &c : cases) {
        const char *p = json_find_key(c.text, c.key);
        EXPECT_EQ(p ? int(p - c.text) : -1, c.at) << c.text;
    }
    EXPECT_EQ(json_find_key(nullptr, "addr"), nullptr);
}
