// Text translation: the Shift-JIS codec, the folder loader, the function-
// entry hook on a fake machine (2 MiB of RAM, a VRAM array), the targeted
// patches and the "xlate" command's replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "replace/tests/replace_test_util.h"
#include "replace/xlate.h"
#include "replace/xlate_state.h"
#include "replace/xlate_sjis.h"

namespace {

using replace_test::TempDir;
using replace_test::write_file;
namespace fs = std::filesystem;

// The fake machine the service writes into.
std::vector<uint8_t> g_ram(2u << 20);
// Folds any guest address into the 2 MiB array, so 0x80080000 lands at offset 0x80000. The machine
// gets a pointer to this variable, not a copy of its value.
uint32_t g_mask = 0x1FFFFF;
std::vector<uint16_t> g_vram(1024 * 512);
// Address and length of each text_image_patch call, kept so that a test can count the
// notifications. SetUp empties it.
std::vector<std::pair<uint32_t, uint32_t>> g_text_patches;

XlateRam fake_ram() { return XlateRam{g_ram.data(), g_mask}; }

// The mask is applied to each byte, not just to the start, so a run that crosses the end of the
// array continues at offset 0 instead of writing past it.
void put(uint32_t addr, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); i++) g_ram[(addr + i) & g_mask] = bytes[i];
}
std::vector<uint8_t> get(uint32_t addr, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; i++) out.push_back(g_ram[(addr + i) & g_mask]);
    return out;
}
std::vector<uint8_t> hex(const std::string &h) { return xlate_hex_bytes(h); }

// Sets or clears environment switches for one test and forgets the cached values.
struct Env {
    std::vector<std::string> names;
    void set(const char *name, const char *value) {
        // The variable has to change before the cached switches are forgotten, or the next read
        // could cache the old value again.
        setenv(name, value, 1);
        names.push_back(name);
        xlate_forget_switches();
    }
    // Runs even when an ASSERT leaves the test early, so a switch does not leak into the next
    // test. Variables are removed, not put back to an earlier value.
    ~Env() {
        for (auto &n : names) unsetenv(n.c_str());
        xlate_forget_switches();
    }
};

// Fixture that connects the translation layer to the global arrays and gives each test its own
// temporary folder. The layer keeps global state, so both ends of a test reset it; a test then
// loads a table, places bytes in RAM and calls the hook.
class Xlate : public ::testing::Test {
protected:
    TempDir dir;
    fs::path folder() const { return dir.path / "translations"; }
    void SetUp() override {
        // Settings from the shell that runs the tests would change the language, the byte order or
        // what gets captured, so they are removed first.
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
        unsetenv("PSX_XLATE_LE");
        unsetenv("PSX_XLATE_ALLOW_NUL");
        std::fill(g_ram.begin(), g_ram.end(), 0);
        std::fill(g_vram.begin(), g_vram.end(), 0);
        g_text_patches.clear();
        XlateMachine m;
        m.ram = g_ram.data();
        m.ram_mask = &g_mask;
        m.text_image_patch = [](uint32_t a, const uint8_t *, uint32_t n) { g_text_patches.push_back({a, n}); };
        // VRAM is stored row by row, 1024 pixels to a row: pixel (10, 20) is element 20 * 1024 +
        // 10. Tests index g_vram the same way.
        m.vram_read = [](int x, int y) { return g_vram[size_t(y) * 1024 + size_t(x)]; };
        m.vram_write = [](int x, int y, uint16_t p) { g_vram[size_t(y) * 1024 + size_t(x)] = p; };
        xlate_set_machine(m);
        xlate_reset();
        xlate_forget_switches();
    }
    void TearDown() override {
        xlate_reset();
        // An empty machine replaces the one with pointers into the global arrays, so nothing stays
        // connected between tests.
        xlate_set_machine(XlateMachine{});
    }
    // Loads the folder with one file; the log line it printed.
    // With `toml` empty the folder is loaded as the test left it.
    std::string load(const std::string &toml, const std::string &lang = "en") {
        // The file name is fixed, so a second load in one test replaces the first table's file,
        // while files with other names stay in the folder.
        if (!toml.empty()) write_file(folder() / "t.toml", toml);
        fs::create_directories(folder());
        // The loader reports to stderr. Capturing only around the init call keeps output from
        // other steps out of the returned text.
        testing::internal::CaptureStderr();
        xlate_init(dir.path.string(), lang);
        return testing::internal::GetCapturedStderr();
    }
    std::string command(const char *sub) {
        std::vector<char> out(1 << 20);
        // The reply's length is taken from the return value, so the string holds exactly what the
        // command claims to have written.
        const int n = xlate_command(sub, out.data(), out.size());
        return std::string(out.data(), size_t(n));
    }
};

// A call of a function whose a0 points at `addr`, with the stack at sp.
struct Regs {
    // Registers not named by the constructor stay 0, so they hold no string address and only the
    // registers a test sets can lead to a replacement.
    uint32_t gpr[32] = {};
    explicit Regs(uint32_t a0, uint32_t sp = 0x801FFF00u) {
        gpr[4] = a0;
        gpr[29] = sp;
        // The return address; it comes back as "ra" in the captures reply.
        gpr[31] = 0x80012344u;
    }
};

constexpr uint32_t kSrc = 0x80080000u;
// "ハロー" in Shift-JIS (katakana): six bytes, three double-byte characters.
const std::vector<uint8_t> kHello = {0x83, 0x6E, 0x83, 0x8D, 0x81, 0x5B};
const char *kHelloHex = "836e838d815b";
// Where the first replacement of a call is expected: 0x900 bytes below the stack pointer, rounded
// down to a multiple of 8. With sp 0x801FFF00 that is 0x801FF600.
uint32_t target_of(uint32_t sp) { return (sp - 0x900) & ~7u; }

TEST(XlateCodec, FullWidthCodes) {
    // Digits and letters map to full-width codes, as do some punctuation marks. '#' and '~' stand
    // for characters without a mapping, which become the full-width space 0x8140.
    const std::map<char, uint16_t> cases = {{'0', 0x824F}, {'9', 0x8258}, {'A', 0x8260}, {'Z', 0x8279},
                                            {'a', 0x8281}, {'z', 0x829A}, {'!', 0x8149}, {'"', 0x8168},
                                            {'?', 0x8148}, {'@', 0x8197}, {'_', 0x8151}, {'-', 0x817C},
                                            {'.', 0x8144}, {' ', 0x8140}, {'#', 0x8140}, {'~', 0x8140}};
    for (auto [c, code] : cases) EXPECT_EQ(sjis_fullwidth_code(uint8_t(c)), code) << c;
}

TEST(XlateCodec, Utf8ReadingFoldsAndSpacesWhatHasNoCode) {
    struct Case {
        std::string text;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"Hi", {0x82, 0x67, 0x82, 0x89}},
        {"\xEF\xBC\xA1", {0x82, 0x60}},                  // U+FF21 full-width A
        {"\xE3\x80\x80", {0x81, 0x40}},                  // U+3000
        {"\xE3\x81\x82", {0x81, 0x40}},                  // hiragana: no code, a space
        {"\xC3\xA9x", {0x81, 0x40, 0x82, 0x98}},         // e acute, then x
        {"\x80" "A", {0x81, 0x40, 0x82, 0x60}},          // stray continuation byte
        {"\xF0\x9F\x98\x80", {0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40}},  // four-byte lead: four spaces
        {"A\xE3\x81", {0x82, 0x60, 0x81, 0x40, 0x81, 0x40}},  // truncated at the end
        {"a\nb", {0x82, 0x81, 0x0A, 0x82, 0x82}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out;
        // Codes are written high byte first by default: 'H' is 0x8267 and becomes 82 67. A
        // well-formed two- or three-byte character without a code costs one space, while bytes
        // that cannot be decoded cost one space each, so the output length depends on how the
        // input is broken.
        sjis_encode_entry(c.text, &out);
        EXPECT_EQ(out, c.bytes) << c.text;
    }
    Env env;
    env.set("PSX_XLATE_LE", "1");
    std::vector<uint8_t> out;
    sjis_encode_entry("Hi", &out);
    // With the switch set, the two bytes of each code change places, so 82 67 becomes 67 82.
    EXPECT_EQ(out, (std::vector<uint8_t>{0x67, 0x82, 0x89, 0x82}));
}

TEST(XlateCodec, ReadingGuestStrings) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool ok;
        uint32_t length, term;
    };
    // A string must have enough content to be accepted: two ASCII characters fail, but two
    // double-byte characters pass with four bytes. A line feed does not help to reach that
    // minimum, so A, line feed, B fails although it is three bytes long. The term column is the
    // size of the terminator: 1 for NUL, 2 for FF FF.
    const Case cases[] = {
        {"two ASCII characters", {'A', 'B', 0}, false, 0, 0},
        {"three ASCII characters", {'A', 'B', 'C', 0}, true, 3, 1},
        {"two double-byte characters", {0x83, 0x6E, 0x83, 0x8D, 0}, true, 4, 1},
        {"ended by FF FF", {0x83, 0x6E, 0x83, 0x8D, 0xFF, 0xFF}, true, 4, 2},
        {"a lone FF is copied", {'A', 0xFF, 'B', 'C', 0}, true, 4, 1},
        {"line feeds are copied, not counted", {'A', 0x0A, 'B', 0}, false, 0, 0},
        {"a control byte in the middle", {'A', 'B', 0x07, 'C', 0}, true, 4, 1},
        {"starting with a control byte", {0x07, 'A', 'B', 'C', 0}, false, 0, 0},
    };
    for (const Case &c : cases) {
        std::fill(g_ram.begin(), g_ram.begin() + 0x1000, 0);
        put(0x80001000, c.bytes);
        uint8_t out[512];
        uint32_t len = 0, term = 0;
        EXPECT_EQ(sjis_read_guest_string(fake_ram(), 0x80001000, out, &len, &term), c.ok) << c.name;
        // Length and terminator are compared for accepted strings only; nothing is expected of
        // them after a refusal.
        if (c.ok) {
            EXPECT_EQ(len, c.length) << c.name;
            EXPECT_EQ(term, c.term) << c.name;
        }
    }
    // 511 bytes end in time, 512 do not.
    std::vector<uint8_t> long_text(511, 'A');
    long_text.push_back(0);
    put(0x80002000, long_text);
    uint8_t out[512];
    uint32_t len = 0, term = 0;
    EXPECT_TRUE(sjis_read_guest_string(fake_ram(), 0x80002000, out, &len, &term));
    EXPECT_EQ(len, 511u);
    // Overwrites the NUL at offset 511 with another character, so the same text now has 512 bytes
    // before its terminator.
    put(0x80002000 + 511, {'A', 0});
    EXPECT_FALSE(sjis_read_guest_string(fake_ram(), 0x80002000, out, &len, &term));
    // A double-byte character ending at byte 512 is an overrun too.
    std::vector<uint8_t> pairs(510, 'A');
    // The lead byte sits at offset 510 and the trail byte at 511. The pair therefore fills the
    // buffer to its last byte, and the NUL comes one place too late.
    pairs.push_back(0x83);
    pairs.push_back(0x6E);
    pairs.push_back(0);
    put(0x80003000, pairs);
    EXPECT_FALSE(sjis_read_guest_string(fake_ram(), 0x80003000, out, &len, &term));
    // The end of RAM (physical 8 MiB) ends the string like a NUL, even
    // mid-character; a string outside RAM is not read.
    const uint32_t end = 0x807FFFFCu;
    // These are the last four bytes below physical 8 MiB. The fake mask would fold the next
    // address back to offset 0, so the reader has to stop by address. The final 0x83 would
    // normally start a pair; here it is kept as a single byte, which gives length 4.
    put(end, {'A', 'B', 'C', 0x83});
    ASSERT_TRUE(sjis_read_guest_string(fake_ram(), end, out, &len, &term));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(term, 1u);
    EXPECT_FALSE(sjis_read_guest_string(fake_ram(), 0x1F800000u, out, &len, &term));
}

TEST(XlateCodec, JapaneseTextTest) {
    EXPECT_TRUE(sjis_looks_like_text(kHello.data(), kHello.size()));
    const uint8_t ascii[] = "HELLO WORLD";
    EXPECT_FALSE(sjis_looks_like_text(ascii, 11));
    // One kana is not enough; three bytes never are.
    const uint8_t one_kana[] = {0x83, 0x6E, 0x88, 0x9F};
    // The second pair, 88 9F, is a kanji and does not count as another kana.
    EXPECT_FALSE(sjis_looks_like_text(one_kana, 4));
    EXPECT_FALSE(sjis_looks_like_text(kHello.data(), 3));
    // Mostly ASCII around two kana: too little recognised.
    const uint8_t mixed[] = {0x83, 0x6E, 0x83, 0x8D, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    // Two kana are present, but they make up only 4 of the 13 bytes, so the count of kana alone
    // does not decide.
    EXPECT_FALSE(sjis_looks_like_text(mixed, sizeof mixed));
}

TEST(XlateCodec, LabelsAndInPlaceEncodings) {
    // Label codes are stored low byte first, and the width is in bytes. Width 7 holds three whole
    // codes: 'a', 'b' and one full-width space as padding; the odd seventh byte is not produced.
    EXPECT_EQ(xlate_encode_label("ab", 7), (std::vector<uint8_t>{0x81, 0x82, 0x82, 0x82, 0x40, 0x81}));
    // Text that is too long is cut at a whole code: four bytes hold 'a' and 'b', and 'c' is
    // dropped.
    EXPECT_EQ(xlate_encode_label("abc", 4), (std::vector<uint8_t>{0x81, 0x82, 0x82, 0x82}));
    EXPECT_EQ(xlate_encode_label("a\tb", 6), (std::vector<uint8_t>{0x81, 0x82, 0x40, 0x81, 0x82, 0x82}));
    // Empty text gives no bytes at all rather than a field of spaces, and a width below two bytes
    // has no room for a code.
    EXPECT_TRUE(xlate_encode_label("", 6).empty());
    EXPECT_TRUE(xlate_encode_label("a", 1).empty());
    // Letters are low byte first here too. Line feed, form feed and carriage return become the
    // two-byte sequences FE FF, 30 FC and 10 FC.
    EXPECT_EQ(xlate_encode_inplace("A\n\f\r"),
              (std::vector<uint8_t>{0x60, 0x82, 0xFE, 0xFF, 0x30, 0xFC, 0x10, 0xFC}));
}

TEST(XlateHex, DigitPairsOnly) {
    EXPECT_EQ(xlate_hex_bytes("00aBFf"), (std::vector<uint8_t>{0x00, 0xAB, 0xFF}));
    // A single digit left at the end is dropped, but any character that is not a digit, even a
    // space, empties the whole result.
    EXPECT_EQ(xlate_hex_bytes("abc"), (std::vector<uint8_t>{0xAB}));
    EXPECT_TRUE(xlate_hex_bytes("ab cd").empty());
    EXPECT_TRUE(xlate_hex_bytes("abx").empty());
    // Words are read low byte first, so 34 12 gives 0x1234. Unlike an odd digit, a byte without a
    // partner empties the result.
    EXPECT_EQ(xlate_hex_words("3412ffee"), (std::vector<uint16_t>{0x1234, 0xEEFF}));
    EXPECT_TRUE(xlate_hex_words("341256").empty());
    EXPECT_EQ(xlate_hash("", 0), 0x14650FB0739D0383ull);
}

TEST_F(Xlate, LoadsEntriesAndReportsTheCounts) {
    // Most of these blocks are unusable on purpose. Among the entries, a space in the source, an
    // empty text and an absent source each rule one out. The first label's width 2 is shorter than
    // its four-byte source; the second has no width and takes its source's length. The first VRAM
    // patch would reach x 1032, beyond the 1024 columns, and the second supplies one pixel for an
    // area of two.
    const std::string log = load(std::string("[[entry]]\nsrc_hex = \"") + kHelloHex +
                                 "\"\nen = \"Hello\"\n"
                                 "[[entry]]\nsrc_hex = \"83 6e\"\nen = \"spaced\"\n"
                                 "[[entry]]\nsrc_hex = \"8140814081408140\"\nen = \"\"\n"
                                 "[[entry]]\nen = \"no source\"\n"
                                 "[[glyph_label]]\naddr = 0x80090000\nsrc_hex = \"83838383\"\nen = \"AB\"\nwidth = 2\n"
                                 "[[glyph_label]]\naddr = 0x80090000\nsrc_hex = \"8383\"\nen = \"AB\"\n"
                                 "[[vram_patch]]\nx = 1000\ny = 0\nw = 32\nh = 1\nsrc_hex = \"00\"\nen_hex = \"00\"\n"
                                 "[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"0300\"\n"
                                 "[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n"
                                 "[[msg_sep]]\naddr = 0x80091000\n[[msg_sep]]\naddr = 0\n");
    EXPECT_NE(log.find("[xlate] loaded 1 entries + 1 glyph-labels + 1 vram-patches + 0 msg-inplace from 1 file(s) in " +
                       folder().string() + " (lang=en apply=on)"),
              std::string::npos)
        << log;
    EXPECT_TRUE(xlate_applying());
    const std::string stats = command("stats");
    EXPECT_NE(stats.find("\"table_entries\":1,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"glyph_labels\":1,"), std::string::npos);
    EXPECT_NE(stats.find("\"vram_patches\":1,"), std::string::npos);
}

// A file that cannot be used is left out with a line naming it and why;
// the good files beside it still load.
TEST_F(Xlate, AFileWithAFaultIsNamedWithItsReason) {
    write_file(folder() / "broken.toml", "[[entry]]\nsrc_hex = \"8140\"\nen = \"unterminated\n");
    // A folder whose name ends in .toml matches by name, so the loader has to look at the kind of
    // file as well.
    fs::create_directories(folder() / "dir.toml");
    const std::string log = load(std::string("[[entry]]\nsrc_hex = \"") + kHelloHex + "\"\nen = \"Hello\"\n");
    const std::string broken = "[xlate] " + (folder() / "broken.toml").string() + " ignored: ";
    const size_t at = log.find(broken);
    ASSERT_NE(at, std::string::npos) << log;
    // Cuts the text between the prefix and the end of that line, so words from other log lines
    // cannot satisfy the checks below.
    const std::string reason = log.substr(at + broken.size(), log.find('\n', at) - at - broken.size());
    EXPECT_FALSE(reason.empty()) << log;
    EXPECT_NE(reason.find("line 3"), std::string::npos) << reason;  // where the fault is
    EXPECT_NE(log.find("[xlate] " + (folder() / "dir.toml").string() + " ignored: not a regular file\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("from 1 file(s)"), std::string::npos) << log;
    EXPECT_TRUE(xlate_applying());
}

// An entry whose source cannot be read is named with its reason, once, and
// a file of many such entries prints a few and a count.
TEST_F(Xlate, EntriesWithAnUnreadableSourceAreNamed) {
    const std::string file = (folder() / "t.toml").string();
    // Numbering starts at 1 for each kind of block, so the bad label is number 1 although three
    // entries come before it. The good third entry must still load.
    std::string log = load(std::string("[[entry]]\nsrc_hex = 8140\nen = \"number\"\n"
                                       "[[entry]]\nsrc_hex = \"zz81\"\nen = \"letters\"\n"
                                       "[[entry]]\nsrc_hex = \"") +
                           kHelloHex +
                           "\"\nen = \"Hello\"\n"
                           "[[glyph_label]]\naddr = 0x80090000\nsrc_hex = [1]\nen = \"AB\"\n"
                           "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0g00\"\nen_hex = \"0000\"\n");
    EXPECT_NE(log.find("[xlate] " + file + " [[entry]] 1 ignored: src_hex is not a text\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[xlate] " + file + " [[entry]] 2 ignored: src_hex is not hexadecimal digits\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[xlate] " + file + " [[glyph_label]] 1 ignored: src_hex is not a text\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[xlate] " + file + " [[vram_patch]] 1 ignored: src_hex is not hexadecimal digits\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("more entries ignored"), std::string::npos) << log;
    EXPECT_NE(log.find("loaded 1 entries + 0 glyph-labels + 0 vram-patches"), std::string::npos) << log;
    EXPECT_TRUE(xlate_applying());

    std::string many;
    // Enough faults to pass the printing limit: five lines are printed and 995 are only counted,
    // which adds up to 1000.
    for (int i = 0; i < 1000; i++) many += "[[entry]]\nsrc_hex = \"x\"\nen = \"bad\"\n";
    log = load(many);
    size_t lines = 0;
    for (size_t at = log.find(" ignored: src_hex"); at != std::string::npos; at = log.find(" ignored: src_hex", at + 1))
        lines++;
    EXPECT_EQ(lines, 5u) << log;
    EXPECT_NE(log.find("[xlate] " + file + " [[entry]] 5 ignored: src_hex is not hexadecimal digits\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[xlate] ... and 995 more entries ignored\n"), std::string::npos) << log;
    // The reload replaced the earlier table, and no block of the new file is usable, so applying
    // goes off.
    EXPECT_FALSE(xlate_applying());
}

TEST_F(Xlate, LanguageChoiceAndFallback) {
    const std::string file = std::string("[[entry]]\nsrc_hex = \"") + kHelloHex + "\"\nen = \"Hello\"\nfr = \"Salut\"\n" +
                             "[[entry]]\nsrc_hex = \"838d838d\"\nen = \"Only English\"\n";
    load(file, "fr");
    EXPECT_TRUE(xlate_applying());
    put(kSrc, kHello);
    put(kSrc + 6, {0});
    Regs r(kSrc);
    // The hook changes a0 in the register array itself. The translated text is then read from
    // wherever a0 points, so this check does not depend on the target address.
    xlate_on_function_entry(r.gpr, 0x80010000);
    std::vector<uint8_t> salut;
    sjis_encode_entry("Salut", &salut);
    EXPECT_EQ(get(r.gpr[4], salut.size()), salut);
    // An entry with "en" only gives its English text in French.
    put(kSrc + 0x100, {0x83, 0x8D, 0x83, 0x8D, 0});
    Regs r2(kSrc + 0x100);
    xlate_on_function_entry(r2.gpr, 0x80010000);
    EXPECT_NE(r2.gpr[4], kSrc + 0x100);
    // Japanese: loaded (strings count as known) but not applied.
    testing::internal::CaptureStderr();
    // Changing the language loads the folder again, so the log line appears without another init
    // call.
    xlate_set_language("jp");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("loaded 2 entries"), std::string::npos) << log;
    EXPECT_NE(log.find("(lang=jp apply=off)"), std::string::npos) << log;
    EXPECT_FALSE(xlate_applying());
    // PSX_LANG wins over the argument.
    Env env;
    env.set("PSX_LANG", "fr");
    // Asks for Japanese while the variable says French. The call is needed for the variable to
    // take effect, because the language is chosen when the tables load.
    xlate_set_language("jp");
    EXPECT_EQ(xlate_language(), "fr");
    EXPECT_TRUE(xlate_applying());
}

TEST_F(Xlate, LaterFileWinsAndBothCount) {
    write_file(folder() / "a.toml", std::string("[[entry]]\nsrc_hex = \"") + kHelloHex + "\"\nen = \"AAA\"\n");
    write_file(folder() / "b.toml", std::string("[[entry]]\nsrc_hex = \"") + kHelloHex + "\"\nen = \"BBB\"\n");
    write_file(folder() / "c.TOML", std::string("[[entry]]\nsrc_hex = \"838d838d\"\nen = \"upper\"\n"));
    write_file(folder() / "d.toml", "this is [not toml");
    write_file(folder() / "e.toml", "entry = [1, 2, 3]\nglyph_label = \"text\"\n");
    std::string later;
    // Directory order is not specified, so the test walks the folder itself to learn which of the
    // two files comes last. This relies on the loader meeting the files in the same order.
    for (const auto &e : fs::directory_iterator(folder())) {
        const std::string n = e.path().filename().string();
        if (n == "a.toml") later = "AAA";
        if (n == "b.toml") later = "BBB";
    }
    const std::string log = load("");
    // The three files are a, b and e. The upper-case extension is not accepted, and d does not
    // parse. File e parses but holds no tables, so it counts as a file without adding entries. The
    // two entries share one source, so the log says 2 while the table ends up with 1.
    EXPECT_NE(log.find("loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 3 file(s)"),
              std::string::npos)
        << log;
    put(kSrc, kHello);
    Regs r(kSrc);
    xlate_on_function_entry(r.gpr, 0x80010000);
    std::vector<uint8_t> want;
    sjis_encode_entry(later, &want);
    EXPECT_EQ(get(r.gpr[4], want.size()), want);
    EXPECT_NE(command("stats").find("\"table_entries\":1,"), std::string::npos);
}

TEST_F(Xlate, MissingEmptyAndNonFolder) {
    // Nothing at the path: no message, nothing applies.
    testing::internal::CaptureStderr();
    // The temporary folder has no "translations" folder in it yet, which is an ordinary state and
    // not worth a message.
    xlate_init(dir.path.string(), "en");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(xlate_applying());
    // A folder without .toml files.
    fs::create_directories(folder());
    write_file(folder() / "notes.txt", "x");
    const std::string log = load("");
    EXPECT_NE(log.find("loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("apply=off"), std::string::npos);
    // A file where the folder should be: said once, nothing applies.
    fs::remove_all(folder());
    // Puts a plain file at the path where the loader expects its folder.
    write_file(folder(), "not a folder");
    testing::internal::CaptureStderr();
    xlate_init(dir.path.string(), "en");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a folder"), std::string::npos);
    EXPECT_FALSE(xlate_applying());
}

// One row of the hook test: an entry, the guest string it should match, the switches in force and
// the expected result. When `replaced` is false, `written` is not looked at.
struct HookCase {
    const char *name;
    const char *entry;             // TOML of the one entry (after src_hex)
    std::vector<uint8_t> source;   // bytes at kSrc, terminator included
    const char *allow_nul, *le;    // switch values or null
    bool replaced;
    std::vector<uint8_t> written;  // bytes at the target, terminator included
};

class XlateHook : public Xlate, public ::testing::WithParamInterface<HookCase> {};

TEST_P(XlateHook, WritesTheReplacementBelowTheStack) {
    const HookCase &c = GetParam();
    // Declared before the load, so the switches are in place when the table is built and are
    // removed again when the test ends.
    Env env;
    if (c.allow_nul) env.set("PSX_XLATE_ALLOW_NUL", c.allow_nul);
    if (c.le) env.set("PSX_XLATE_LE", c.le);
    std::vector<uint8_t> src = c.source;
    // The key is the string as read: without its terminator.
    const size_t body = src.size() - (src.back() == 0 ? 1 : 2);
    std::string src_hex;
    for (size_t i = 0; i < body; i++) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", src[i]);
        src_hex += b;
    }
    load("[[entry]]\nsrc_hex = \"" + src_hex + "\"\n" + c.entry);
    put(kSrc, src);
    const uint32_t sp = 0x801FFF00u;
    Regs r(kSrc, sp);
    xlate_on_function_entry(r.gpr, 0x80010000);
    if (!c.replaced) {
        // A refused string must leave a0 untouched and must not count as a hit.
        EXPECT_EQ(r.gpr[4], kSrc);
        EXPECT_NE(command("stats").find("\"hits\":0,"), std::string::npos);
        return;
    }
    EXPECT_EQ(r.gpr[4], target_of(sp));
    EXPECT_EQ(get(target_of(sp), c.written.size()), c.written);
    EXPECT_NE(command("stats").find("\"hits\":1,"), std::string::npos);
}

const std::vector<uint8_t> kHelloNul = {0x83, 0x6E, 0x83, 0x8D, 0x81, 0x5B, 0x00};
const std::vector<uint8_t> kHelloFF = {0x83, 0x6E, 0x83, 0x8D, 0x81, 0x5B, 0xFF, 0xFF};

// Without a "term" key the replacement ends the way its source did. That also decides the line
// feed: before FF FF it is written as FE FF, before a NUL it is dropped. PSX_XLATE_LE takes effect
// with "1" but not with "yes". A source holding a control byte such as 0x07 is refused unless
// PSX_XLATE_ALLOW_NUL is "1", while 0x0A and 0x10 pass without it.
INSTANTIATE_TEST_SUITE_P(
    Cases, XlateHook,
    ::testing::Values(
        HookCase{"hi_nul", "en = \"Hi\"\n", kHelloNul, nullptr, nullptr, true, {0x82, 0x67, 0x82, 0x89, 0x00}},
        HookCase{"hi_le", "en = \"Hi\"\n", kHelloNul, nullptr, "1", true, {0x67, 0x82, 0x89, 0x82, 0x00}},
        HookCase{"le_needs_one", "en = \"Hi\"\n", kHelloNul, nullptr, "yes", true, {0x82, 0x67, 0x82, 0x89, 0x00}},
        HookCase{"ffff_term", "en = \"H\\ni\"\nterm = \"ffff\"\n", kHelloNul, nullptr, nullptr, true,
                 {0x82, 0x67, 0xFE, 0xFF, 0x82, 0x89, 0xFF, 0xFF}},
        HookCase{"follows_ffff_source", "en = \"H\\ni\"\n", kHelloFF, nullptr, nullptr, true,
                 {0x82, 0x67, 0xFE, 0xFF, 0x82, 0x89, 0xFF, 0xFF}},
        HookCase{"line_feed_dropped", "en = \"H\\ni\"\n", kHelloNul, nullptr, nullptr, true,
                 {0x82, 0x67, 0x82, 0x89, 0x00}},
        HookCase{"none_term_nul", "en = \"Hi\"\nterm = \"none\"\n", kHelloNul, nullptr, nullptr, true,
                 {0x82, 0x67, 0x82, 0x89, 0x00}},
        HookCase{"form_feed_and_return", "en = \"A\\f\\r\"\n", kHelloNul, nullptr, nullptr, true,
                 {0x82, 0x60, 0x30, 0xFC, 0x10, 0xFC, 0x00}},
        HookCase{"control_byte_refused", "en = \"Hi\"\n", {0x83, 0x6E, 0x07, 0x83, 0x8D, 0x00}, nullptr, nullptr,
                 false, {}},
        HookCase{"control_byte_allowed", "en = \"Hi\"\n", {0x83, 0x6E, 0x07, 0x83, 0x8D, 0x00}, "1", nullptr, true,
                 {0x82, 0x67, 0x82, 0x89, 0x00}},
        HookCase{"line_feed_and_0x10_pass", "en = \"Hi\"\n", {0x83, 0x6E, 0x0A, 0x10, 0x83, 0x8D, 0x00}, nullptr,
                 nullptr, true, {0x82, 0x67, 0x82, 0x89, 0x00}},
        HookCase{"two_ascii_never_read", "en = \"Hi\"\n", {'A', 'B', 0x00}, nullptr, nullptr, false, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Xlate, SkipsItsOwnReplacementsAndALowStack) {
    load(std::string("[[entry]]\nsrc_hex = \"") + kHelloHex + "\"\nen = \"Hi\"\n");
    put(kSrc, kHelloNul);
    const uint32_t sp = 0x801FFF00u;
    Regs r(kSrc, sp);
    xlate_on_function_entry(r.gpr, 0x80010000);
    ASSERT_EQ(r.gpr[4], target_of(sp));
    // A register 100 bytes into that replacement, holding the source bytes: skipped.
    put(target_of(sp) + 100, kHelloNul);
    // The stack pointer is 0x2000 lower, so this call's own target would be 0x801FD600. The skip
    // can therefore only come from remembering where the earlier replacement was written.
    Regs inside(target_of(sp) + 100, sp - 0x2000);
    xlate_on_function_entry(inside.gpr, 0x80010000);
    EXPECT_EQ(inside.gpr[4], target_of(sp) + 100);
    // A stack below 0x80001000: nothing written.
    Regs low(kSrc, 0x80000F00u);
    xlate_on_function_entry(low.gpr, 0x80010000);
    EXPECT_EQ(low.gpr[4], kSrc);
    // Still the one hit of the first call: neither the skipped pointer nor the low stack added to
    // it.
    EXPECT_NE(command("stats").find("\"hits\":1,"), std::string::npos);
}

// Two argument registers holding translatable strings each get their own
// replacement: the second does not overwrite the first.
TEST_F(Xlate, TwoStringsOfOneCallKeepTheirOwnReplacements) {
    load(std::string("[[entry]]\nsrc_hex = \"") + kHelloHex + "\"\nen = \"One\"\n" +
         "[[entry]]\nsrc_hex = \"838d838d\"\nen = \"Two\"\n");
    put(kSrc, kHelloNul);
    put(kSrc + 0x40, {0x83, 0x8D, 0x83, 0x8D, 0});
    Regs r(kSrc);
    // Register 5 is a1, the second argument. Both strings are handled in the same hook call, so
    // their texts must not share one target.
    r.gpr[5] = kSrc + 0x40;
    xlate_on_function_entry(r.gpr, 0x80010000);
    std::vector<uint8_t> one, two;
    sjis_encode_entry("One", &one);
    sjis_encode_entry("Two", &two);
    EXPECT_NE(r.gpr[4], r.gpr[5]);
    EXPECT_EQ(get(r.gpr[4], one.size()), one);
    EXPECT_EQ(get(r.gpr[5], two.size()), two);
}

TEST_F(Xlate, CapturesUntranslatedStringsUpToTheLimit) {
    load(std::string("[[entry]]\nsrc_hex = \"") + kHelloHex + "\"\nen = \"Hi\"\n");
    xlate_set_capture(true);
    // Not at a string boundary: not captured.
    put(kSrc - 1, {'x'});
    put(kSrc, kHelloNul);
    Regs mid(kSrc);
    xlate_on_function_entry(mid.gpr, 0x80010000);
    EXPECT_NE(command("stats").find("\"distinct_captured\":0,"), std::string::npos);
    // The translated string, seen at a boundary, is in the list with its flag;
    // "todo" leaves it out.
    put(kSrc - 1, {0});
    Regs known(kSrc);
    xlate_on_function_entry(known.gpr, 0x80040000);
    char hash[32];
    // The captures reply identifies a string by its hash in sixteen hexadecimal digits, so the key
    // is formatted the same way before searching.
    std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)xlate_hash(kHello.data(), kHello.size()));
    const std::string list = command("captures");
    const size_t at = list.find(hash);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(list.find("\"xl\":true,\"hex\":\"836e838d815b\"", at), std::string::npos);
    EXPECT_EQ(command("todo").find(hash), std::string::npos);
    Regs known_again(kSrc);
    xlate_on_function_entry(known_again.gpr, 0x80050000);
    // The second sighting raises the count and replaces the stored pc 80040000 with 80050000, so
    // an entry shows its latest caller.
    EXPECT_NE(command("captures").find("\"addr\":\"80080000\",\"pc\":\"80050000\",\"ra\":\"80012344\",\"len\":6,"
                                       "\"count\":2,\"term\":\"nul\",\"xl\":true"),
              std::string::npos);
    // 60001 distinct strings, each after a NUL: the last is not kept.
    uint32_t a = 0x80100000u;
    for (uint32_t i = 0; i < 60001; i++, a += 16) {
        // Uses i as a three-digit number in base 63 to make each string different. The trail bytes
        // run from 0x40 to 0x7E and so stay clear of 0x7F, which is not a valid trail byte. For i
        // = 60000 the digits are 24, 7 and 15.
        const uint8_t x = uint8_t(0x40 + i % 63), y = uint8_t(0x40 + (i / 63) % 63), z = uint8_t(0x40 + i / 3969);
        // The leading NUL marks the string boundary that capturing requires. With 16 bytes per
        // string the last one starts at 0x801EA600, below the replacement area at 0x801FF600.
        put(a - 1, {0x00, 0x83, x, 0x83, y, 0x83, z, 0x00});
        Regs r(a, 0x801FFF00u);
        xlate_on_function_entry(r.gpr, 0x80020000);
    }
    // The translated string from above already takes one place, so 59999 of the generated strings
    // fill the rest.
    EXPECT_NE(command("stats").find("\"distinct_captured\":60000,"), std::string::npos);
    // Past the limit a known string still counts up, with where it was seen.
    const uint8_t first[] = {0x83, 0x40, 0x83, 0x40, 0x83, 0x40};
    const uint64_t key = xlate_hash(first, sizeof first);
    ASSERT_EQ(xlate_captured_count(key), 1u);
    Regs again(0x80100000u);
    xlate_on_function_entry(again.gpr, 0x80030000);
    EXPECT_EQ(xlate_captured_count(key), 2u);
    // Rebuilds the bytes for i = 60000 with the loop's formula; a count of 0 shows that the string
    // was never stored.
    const uint8_t last[] = {0x83, 0x40 + 60000 % 63, 0x83, 0x40 + (60000 / 63) % 63, 0x83, 0x40 + 60000 / 3969};
    EXPECT_EQ(xlate_captured_count(xlate_hash(last, sizeof last)), 0u);
}

// Every byte the layer writes into guest RAM goes through the machine's host
// store (which moves the store count and the code epoch), at its KSEG0
// address; nothing is written around it.
TEST_F(Xlate, RamIsWrittenThroughTheMachinesHostStore) {
    // Static, so the lambda below can use it without capturing anything. It outlives the test body
    // and is therefore cleared before use.
    static std::vector<std::pair<uint32_t, uint8_t>> stores;
    stores.clear();
    // Starts from the machine that SetUp installed, so only the byte store differs from the other
    // tests.
    XlateMachine m = xlate_state().machine;
    m.ram_write8 = [](uint32_t address, uint8_t value) {
        stores.push_back({address, value});
        g_ram[address & g_mask] = value;
    };
    xlate_set_machine(m);
    // The address is given without its segment, as 0x00090100, and the stores must still arrive at
    // 0x80090100.
    load("[[entry]]\nsrc_hex = \"8383838383838383\"\nen = \"Hi\"\nram_addr = 0x00090100\n"
         "[[msg_sep]]\naddr = 0x80090300\n");
    put(0x80090100, hex("8383838383838383"));
    put(0x80090300, {0x40, 0x81});
    const std::vector<uint8_t> before(g_ram.begin(), g_ram.end());
    std::vector<uint8_t> direct = before;
    Regs r(0);
    // A pass runs on the first call and the next would come on call 513, so these calls contain
    // exactly one pass.
    for (int i = 0; i < 512; i++) xlate_on_function_entry(r.gpr, 0x80010000);
    EXPECT_EQ(get(0x80090300, 2), hex("ffff"));
    EXPECT_EQ(get(0x80090100, 9), hex("67828982408140810" "0"));
    // Two bytes for the separator and nine for the entry: eight of text and one NUL. An exact
    // count also rules out a second write of the same bytes.
    ASSERT_EQ(stores.size(), 2u + 9u);
    for (const auto &[address, value] : stores) {
        EXPECT_EQ(address & 0xFF800000u, 0x80000000u) << std::hex << address;
        // Replays the recorded stores on the copy taken before the calls. If the copy then equals
        // RAM, no byte changed without passing through the store.
        direct[address & g_mask] = value;
    }
    EXPECT_TRUE(std::vector<uint8_t>(g_ram.begin(), g_ram.end()) == direct) << "a byte was written around the store";
    // The entry is written before the separator.
    EXPECT_EQ(stores.front().first, 0x80090100u);
}

TEST_F(Xlate, TargetedPatchesOnceTheirSourceIsThere) {
    load("[[entry]]\nsrc_hex = \"836e838d815b8140\"\nen = \"Welcome\"\nram_addr = 0x80090000\nterm = \"ffff\"\n"
         "[[entry]]\nsrc_hex = \"8383838383838383\"\nen = \"Hi\"\nram_addr = 0x80090100\n"
         "[[glyph_label]]\naddr = 0x80090200\nsrc_hex = \"83838383\"\nen = \"ab\"\nwidth = 7\n"
         "[[msg_sep]]\naddr = 0x80090300\n");
    // Nothing is in place yet: the first call's pass leaves all pending.
    Regs r(0);
    // Uses up the pass of the first call while the sources are still absent, which starts the
    // count towards the next one.
    xlate_on_function_entry(r.gpr, 0x80010000);
    EXPECT_NE(command("stats").find("\"glyph_pending\":1,"), std::string::npos);
    put(0x80090000, hex("836e838d815b8140"));
    put(0x80090100, hex("8383838383838383"));
    put(0x80090200, hex("83838383"));
    put(0x80090300, {0x40, 0x81});
    // The passes run every 512th call.
    for (int i = 0; i < 511; i++) xlate_on_function_entry(r.gpr, 0x80010000);
    // After 512 calls the bytes are unchanged; the next call runs the second pass.
    EXPECT_EQ(get(0x80090200, 2), hex("8383"));
    xlate_on_function_entry(r.gpr, 0x80010000);
    // "Welcome" is 14 bytes: cut to the 8 of the source, in whole characters, then FF FF.
    EXPECT_EQ(get(0x80090000, 10), hex("768285828c828382ffff"));
    // "Hi" fits with room: padded with full-width spaces, then the NUL.
    EXPECT_EQ(get(0x80090100, 9), hex("67828982408140810" "0"));
    // Width 7 yields three codes, six bytes in all. The seventh byte is not written and keeps the
    // 0 it had.
    EXPECT_EQ(get(0x80090200, 7), hex("81828282408100"));
    EXPECT_EQ(get(0x80090300, 2), hex("ffff"));
    // One notification for each patched place: two entries, one label and one separator.
    EXPECT_EQ(g_text_patches.size(), 4u);
    const std::string stats = command("stats");
    EXPECT_NE(stats.find("\"glyph_patched\":1,\"glyph_pending\":0,"), std::string::npos) << stats;
    // The count covers the two entries with a ram_addr; the separator is not part of it.
    EXPECT_NE(stats.find("\"msg_inplace\":2,\"msg_inplace_patched\":2,\"msg_inplace_pending\":0}"), std::string::npos)
        << stats;
    EXPECT_EQ(command("glyph"), "[{\"addr\":\"80090200\",\"width\":7,\"patched\":true,\"en\":\"ab\"}]");
}

TEST_F(Xlate, VramPatchesAfterUploadsAndTheVpatchCommand) {
    load("[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n"
         "[[vram_patch]]\nx = 500\ny = 300\nw = 1\nh = 1\nsrc_hex = \"0500\"\nen_hex = \"0600\"\n");
    g_vram[20 * 1024 + 10] = 1;
    g_vram[20 * 1024 + 11] = 2;
    // An upload that does not hold the patch whole: nothing.
    xlate_on_vram_upload(0, 0, 11, 64);
    EXPECT_EQ(g_vram[20 * 1024 + 10], 1);
    xlate_on_vram_upload(0, 0, 64, 64);
    EXPECT_EQ(g_vram[20 * 1024 + 10], 3);
    EXPECT_EQ(g_vram[20 * 1024 + 11], 4);
    // Written again whenever the source pixels come back.
    g_vram[20 * 1024 + 10] = 1;
    g_vram[20 * 1024 + 11] = 2;
    g_vram[300 * 1024 + 500] = 5;
    // The command tries every loaded patch without waiting for an upload. The first patch shows 2
    // because its count includes the earlier upload, while applied_now covers this command alone.
    EXPECT_EQ(command("vpatch"), "{\"applied_now\":2,\"patches\":[{\"x\":10,\"y\":20,\"w\":2,\"h\":1,\"applied\":2},"
                                 "{\"x\":500,\"y\":300,\"w\":1,\"h\":1,\"applied\":1}]}");
    EXPECT_EQ(g_vram[300 * 1024 + 500], 6);
    // Japanese switches applying off and loads no patches: nothing is written.
    xlate_set_language("jp");
    EXPECT_EQ(command("vpatch"), "{\"applied_now\":0,\"patches\":[]}");
}

TEST_F(Xlate, ReloadAndStatsFormat) {
    load(std::string("[[entry]]\nsrc_hex = \"") + kHelloHex + "\"\nen = \"Hi\"\n");
    // The whole reply is compared, so a change in the names or the order of the fields shows up
    // here.
    EXPECT_EQ(command("stats"),
              "{\"lang\":\"en\",\"apply\":true,\"capture\":false,\"table_entries\":1,\"distinct_captured\":0,"
              "\"calls\":0,\"hits\":0,\"glyph_labels\":0,\"glyph_patched\":0,\"glyph_pending\":0,\"vram_patches\":0,"
              "\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}");
    // A null subcommand gives the same reply as "stats".
    EXPECT_EQ(command(nullptr), command("stats"));
    // Changes the file behind the layer's back; the new entries count only once "reload" reads the
    // folder again.
    write_file(folder() / "t.toml", "[[entry]]\nsrc_hex = \"8383\"\nen = \"x\"\n[[entry]]\nsrc_hex = \"8384\"\nen = \"y\"\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(command("reload"), "{\"reloaded\":true,\"entries\":2}");
    testing::internal::GetCapturedStderr();
    // A tiny buffer: cut, never overrun.
    char small[8];
    const int n = xlate_command("stats", small, sizeof small);
    // Eight bytes hold seven characters and the closing NUL, and the return value is the shortened
    // length, not the length of the full reply.
    EXPECT_EQ(n, 7);
    EXPECT_EQ(std::string(small), "{\"lang\"");
    EXPECT_EQ(xlate_command("stats", nullptr, 100), 0);
}

TEST_F(Xlate, GlyphListEscapesTheText) {
    // After the C++ and TOML escapes are resolved, the text holds a real quote, a backslash and a
    // control character. The reply has to escape them again to remain valid JSON. The width of 2
    // comes from the source, as none is given.
    load("[[glyph_label]]\naddr = 0x80090200\nsrc_hex = \"8383\"\nen = \"a\\\"b\\\\c\\u0001\"\n");
    EXPECT_EQ(command("glyph"), "[{\"addr\":\"80090200\",\"width\":2,\"patched\":false,\"en\":\"a\\\"b\\\\c\\u0001\"}]");
}

TEST_F(Xlate, HookIsIdleWithoutTables) {
    load("");
    put(kSrc, kHelloNul);
    Regs r(kSrc);
    xlate_on_function_entry(r.gpr, 0x80010000);
    EXPECT_EQ(r.gpr[4], kSrc);
    // Without a table to apply and with capture off, the hook returns before it even counts the
    // call.
    EXPECT_NE(command("stats").find("\"calls\":0,"), std::string::npos);
}

} // namespace
