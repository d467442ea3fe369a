/*
 * Checks how on/off switches and numbers are read from environment variables. The rules are first
 * tried on plain strings, then through the real environment with setenv and unsetenv. The
 * environment belongs to the whole process, so a test that sets a variable removes it again at its
 * end, and objects that cache a value need reset() before they see a change.
 */
#include "base/env_switch.h"

#include <gtest/gtest.h>
#include <cstdlib>

TEST(EnvSwitch, ValueRules) {
    // OptIn and OptOut look at the first character: '0' means off, so "00" and "0x1" are off,
    // while " 0" is on because it starts with a space. They differ only for an unset or empty
    // value, which OptOut counts as on.
    struct Case {
        const char *value;
        bool opt_in, opt_out, first_is_1, exactly_1;
    } cases[] = {
        {nullptr, false, true, false, false}, {"", false, true, false, false},   {"0", false, false, false, false},
        {"00", false, false, false, false},   {"1", true, true, true, true},     {"10", true, true, true, false},
        {"yes", true, true, false, false},    {"0x1", false, false, false, false}, {" 0", true, true, false, false},
        {" 1", true, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(env_switch_value_on(c.value, EnvSwitch::OptIn), c.opt_in);
        EXPECT_EQ(env_switch_value_on(c.value, EnvSwitch::OptOut), c.opt_out);
        EXPECT_EQ(env_switch_value_on(c.value, EnvSwitch::FirstIs1), c.first_is_1);
        EXPECT_EQ(env_switch_value_on(c.value, EnvSwitch::Exactly1), c.exactly_1);
    }
}

TEST(EnvSwitch, ReadNowFollowsTheEnvironment) {
    setenv("PSX_QV_TEST_NOW", "1", 1);
    EXPECT_TRUE(env_switch_on_now("PSX_QV_TEST_NOW", EnvSwitch::Exactly1));
    EXPECT_STREQ(env_raw("PSX_QV_TEST_NOW"), "1");
    // "12" separates the two modes: its first character is '1', but it is not exactly "1".
    setenv("PSX_QV_TEST_NOW", "12", 1);
    EXPECT_FALSE(env_switch_on_now("PSX_QV_TEST_NOW", EnvSwitch::Exactly1));
    EXPECT_TRUE(env_switch_on_now("PSX_QV_TEST_NOW", EnvSwitch::FirstIs1));
    unsetenv("PSX_QV_TEST_NOW");
    EXPECT_EQ(env_raw("PSX_QV_TEST_NOW"), nullptr);
    EXPECT_TRUE(env_switch_on_now("PSX_QV_TEST_NOW", EnvSwitch::OptOut));
}

TEST(EnvSwitch, ReadOnceAndCached) {
    static EnvSwitch sw{"PSX_QV_TEST_SWITCH", EnvSwitch::OptIn};
    // Set after sw is built, so the value is picked up by the first on() and not by the
    // constructor.
    setenv("PSX_QV_TEST_SWITCH", "1", 1);
    EXPECT_TRUE(sw.on());
    setenv("PSX_QV_TEST_SWITCH", "0", 1);
    EXPECT_TRUE(sw.on()) << "value must stay cached after the first read";
    sw.reset();
    EXPECT_FALSE(sw.on());
    unsetenv("PSX_QV_TEST_SWITCH");
}

TEST(EnvSwitch, Numbers) {
    // Hexadecimal may fill all 64 bits and is taken as two's complement, so sixteen F digits give
    // -1. Decimal must fit int64_t: one past INT64_MAX is refused, not wrapped.
    struct Case {
        const char *text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {" 17 ", true, 17},
        {"-5", true, -5},
        {"0x1F", true, 31},
        {"0XfF", true, 255},
        {"0xFFFFFFFFFFFFFFFF", true, -1},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"0x10000000000000000", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"12abc", false, 0},
        {"abc", false, 0},
        {nullptr, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        auto v = env_parse_number(c.text);
        // Must be an ASSERT: the value is dereferenced below when the case expects one.
        ASSERT_EQ(v.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*v, c.value);
        }
    }
    setenv("PSX_QV_TEST_NUMBER", "0x20", 1);
    static EnvNumber n{"PSX_QV_TEST_NUMBER", 7};
    EXPECT_EQ(n.get(), 32);
    setenv("PSX_QV_TEST_NUMBER", "junk", 1);
    n.reset();
    EXPECT_EQ(n.get(), 7);
    unsetenv("PSX_QV_TEST_NUMBER");
}

// A value that cannot be read is said, with its control bytes escaped, and
// the fallback answers; an unset variable or a number says nothing.
TEST(EnvSwitch, AnUnreadableNumberIsSaid) {
    struct Case {
        const char *value;
        int64_t answer;
        const char *told;
    } cases[] = {
        {nullptr, 7, ""},
        {"0x20", 32, ""},
        {" 12 ", 12, ""},
        {"abc", 7, "quorvanix: PSX_QV_TEST_SAID=abc ignored: not a number (decimal or 0x-hexadecimal)\n"},
        {"1\x1b[2J", 7, "quorvanix: PSX_QV_TEST_SAID=1\\x1B[2J ignored: not a number (decimal or 0x-hexadecimal)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("PSX_QV_TEST_SAID", c.value, 1);
        else unsetenv("PSX_QV_TEST_SAID");
        // Capture starts anew for each case, so the comparison below also proves silence where
        // told is empty.
        testing::internal::CaptureStderr();
        EXPECT_EQ(env_number_said("PSX_QV_TEST_SAID", 7), c.answer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.told);
    }
    unsetenv("PSX_QV_TEST_SAID");
}
