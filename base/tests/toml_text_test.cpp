#include "base/toml_text.h"

#include <gtest/gtest.h>
#include <toml.hpp>

#include <sstream>

TEST(TomlText, QuotesEscapesAndControlBytes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"a \"b\" c\\d", "\"a \\\"b\\\" c\\\\d\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001F\\u007F\""},
        // UTF-8 passes through unchanged.
        {"caf\xc3\xa9 \xe2\x80\x94", "\"caf\xc3\xa9 \xe2\x80\x94\""},
    };
    for (const Case &c : cases) EXPECT_EQ(toml_basic_string(c.in), c.out) << c.in;
}

TEST(TomlText, AppendsToWhatIsThere) {
    std::string s = "name = ";
    toml_append_basic_string(&s, "x\"y");
    EXPECT_EQ(s, "name = \"x\\\"y\"");
    toml_append_basic_string(nullptr, "ignored");
}

// Whatever the bytes, what is written reads back as the same text.
TEST(TomlText, EveryByteReadsBack) {
    std::string all;
    for (int c = 1; c < 0x80; c++) all.push_back(char(c));
    all += std::string(1, '\0') + "\xc3\xa9\xf0\x9f\x98\x80";
    std::istringstream in("key = " + toml_basic_string(all) + "\n");
    const toml::value root = toml::parse(in, "text");
    EXPECT_EQ(toml::find<std::string>(root, "key"), all);
}
