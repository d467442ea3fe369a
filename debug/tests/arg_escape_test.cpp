// JSON string escapes in request arguments and keys found only where a
// JSON object has them, directly and through the loopback socket.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/machine/bus.h"
#include "debug/dispatch.h"
#include "debug/server.h"
#include "debug/tests/support.h"
#include "gpu/core/gpu.h"
#include "tools/debug_client/client.h"

namespace {

TEST(DebugArgEscapes, QuotedValuesAreDecoded) {
    struct Case {
        const char *request;
        const char *value;
    } cases[] = {
        {R"({"p":"a\"b"})", "a\"b"},
        {R"({"p":"back\\slash"})", "back\\slash"},
        {R"({"p":"x\/y"})", "x/y"},
        {R"({"p":"l1\nl2\tt\r\b\f"})", "l1\nl2\tt\r\b\f"},
        {R"({"p":"\u0041\u007a"})", "Az"},
        {R"({"p":"\u00e9"})", "\xC3\xA9"},
        {R"({"p":"\u20AC"})", "\xE2\x82\xAC"},
        {R"({"p":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        // Not escapes: kept as written.
        {R"({"p":"\q"})", "\\q"},
        {R"({"p":"\u12"})", "\\u12"},
        {R"({"p":"\u0000z"})", "\\u0000z"},
        {R"({"p":"\udc00"})", "\\udc00"},
        {R"({"p":"\ud800x"})", "\\ud800x"},
        // An escaped backslash before the closing quote ends the string.
        {R"({"p":"end\\","q":1})", "end\\"},
        {R"({"p":"trailing\)", "trailing\\"},
        {R"({"p":"\"\"\""})", "\"\"\""},
    };
    char out[64];
    for (const Case &c : cases) {
        std::memset(out, 'z', sizeof out);
        ASSERT_EQ(dbg_arg_str(c.request, "p", out, sizeof out), out) << c.request;
        EXPECT_STREQ(out, c.value) << c.request;
    }
}

TEST(DebugArgEscapes, DecodedValuesAreCutWhole) {
    // Room for three bytes and the terminator: the two-byte character that
    // would straddle the end is left out, never split.
    char out[4];
    dbg_arg_str(R"({"p":"ab\u00e9c"})", "p", out, sizeof out);
    EXPECT_STREQ(out, "ab");
    dbg_arg_str(R"({"p":"a\"\"\""})", "p", out, sizeof out);
    EXPECT_STREQ(out, "a\"\"");
}

TEST(DebugArgEscapes, KeysAreFoundOnlyInKeyPosition) {
    char out[64];
    struct Case {
        const char *request;
        const char *key;
        const char *value;  // null: absent
    } cases[] = {
        // A value spelling the key's name does not shadow the key.
        {R"({"cmd":"frame","frame":3})", "frame", "0x3"},
        {R"({"cmd":"x","op":"addr","addr":"0x10"})", "addr", "0x10"},
        // A key name inside an escaped string value is text, not a key.
        {R"({"path":"a\"addr\":\"0x99\"","addr":"0x20"})", "addr", "0x20"},
        {R"({"path":"a\"addr\":\"0x99\""})", "addr", nullptr},
        // Keys of nested objects are still found.
        {R"({"cmd":"x","opt":{"addr":"0x30"}})", "addr", "0x30"},
        // Spaces around the colon.
        {R"( {"addr" : "0x40"})", "addr", "0x40"},
        // A line that is not an object is searched as plain text.
        {R"(cmd "addr":"0x50")", "addr", "0x50"},
    };
    for (const Case &c : cases) {
        std::memset(out, 'z', sizeof out);
        char *r = dbg_arg_str(c.request, c.key, out, sizeof out);
        if (!c.value) {
            EXPECT_EQ(r, nullptr) << c.request;
        } else {
            ASSERT_EQ(r, out) << c.request;
            EXPECT_STREQ(out, c.value) << c.request;
        }
    }
    EXPECT_EQ(dbg_arg_int(R"({"cmd":"n","n":7})", "n", -1), 7);
    EXPECT_EQ(dbg_request_id(R"({"cmd":"x","path":"\"id\":9","id":4})"), 4);
    EXPECT_EQ(dbg_request_id(R"({"cmd":"id","id":5})"), 5);
}

class DebugArgEscapesOverSocket : public ::testing::Test {
protected:
    int port = 0;
    std::filesystem::path dir;
    void SetUp() override {
        mem_reset_with_rom(nullptr, 0);
        gpu_reset(1);
        dir = std::filesystem::temp_directory_path() / ("qv_dbg_escape_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
    }
    void TearDown() override {
        dbg_server_stop();
        std::filesystem::remove_all(dir);
    }
};

// Escapes the text for a JSON string as a client would.
std::string json_quote(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

TEST_F(DebugArgEscapesOverSocket, PathWithQuotesAndBackslashesIsWrittenWhole) {
    PollThread poller;
    struct Case {
        const char *name;
        const char *sent;  // how the client spells the file name
    } cases[] = {
        {"say \"cheese\".png", nullptr},
        {"back\\slash.png", nullptr},
        {"slash_Az.png", "\\u0073lash_\\u0041\\u007a.png"},
    };
    for (const Case &c : cases) {
        const std::string dir_text = json_quote(dir.string());
        const std::string sent = c.sent ? c.sent : json_quote(c.name);
        const std::string line =
            "{\"cmd\":\"dump_buffer\",\"id\":21,\"path\":\"" + dir_text + "/" + sent + "\",\"y\":0}";
        std::string reply, error;
        ASSERT_TRUE(dbg_client_request(port, line, 10000, &reply, &error)) << error;
        // The client's own escaped form of the whole path comes back.
        const std::string expected_path = dir.string() + "/" + c.name;
        EXPECT_EQ(reply, "{\"id\":21,\"ok\":true,\"path\":\"" + json_quote(expected_path) + "\",\"y\":0}\n")
            << c.name;
        ASSERT_TRUE(std::filesystem::exists(expected_path)) << expected_path;
        EXPECT_GT(std::filesystem::file_size(expected_path), 8u);
    }
    // Exactly the three files: nothing was written under a cut name.
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 3u);
}

}  // namespace
