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
