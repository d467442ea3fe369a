// Configuration files as a careless tool or a hostile download hands them
// over: deep nesting, huge one-line lists, files that are not files, ids
// that are paths, and broken executables named for layout detection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "config/game_config.h"
#include "config/game_options.h"
#include "config/toml_file.h"
#include "config/tests/test_files.h"
#include "config/user_settings.h"

namespace fs = std::filesystem;

namespace {

// A complete [game] table, with the addresses given so that loading needs no look into the
// executable. It ends inside the table, so a test can append more keys or start a new section. The
// id test relies on "DEMO-0001" standing here.
const char kGameHead[] =
    "[game]\nname = \"Demo\"\nid = \"DEMO-0001\"\nexe = \"MAIN.EXE\"\n"
    "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFF00\"\n";

std::string fmt_hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// The three shapes the malformed-input run found: deep arrays, deep inline
// tables, and an unclosed run of brackets (each about 12 KB).
std::vector<std::string> deep_texts() {
    // The first two texts are balanced, so their depth is the thing to object to; the third is
    // never closed. The inline-table text is also one line of over 20000 characters, and the
    // readers are still expected to name its depth.
    return {
        "deep = " + repeat("[", 6000) + repeat("]", 6000) + "\n",
        "deep = " + repeat("{a = ", 3500) + "1" + repeat("}", 3500) + "\n",
        repeat("[", 12000) + "\n",
    };
}

struct BadInput : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        fs::create_directories(dir.path / ".git");
        // A FIFO must be refused at once; should an open block, the alarm
        // ends the test program instead of hanging the run.
        ::alarm(60);
    }
    // The alarm belongs to the process, not to the test; left pending it would end a later test
    // that has nothing to do with pipes.
    void TearDown() override { ::alarm(0); }
    // Nothing ever opens the pipe for writing, so a plain blocking open for reading would wait
    // forever. That is the case the alarm in SetUp covers.
    fs::path fifo(const std::string &name) {
        fs::path p = dir.path / name;
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
        return p;
    }
};

GameConfig load(const fs::path &p) {
    GameConfig g;
    cfg_game_load(g, p);
    return g;
}

// The game and options readers throw, while the settings reader reports through flags, so the two
// kinds are checked differently. rfind(prefix, 0) == 0 means that the message starts with the
// prefix.
TEST_F(BadInput, DeepNestingIsASyntaxErrorInEveryReader) {
    for (const std::string &deep : deep_texts()) {
        SCOPED_TRACE(deep.substr(0, 20));
        fs::path game = dir.write("game.toml", kGameHead + deep);
        std::string msg = thrown_message([&] { load(game); });
        EXPECT_EQ(msg.rfind("TOML syntax error in " + game.string() + ": ", 0), 0u) << msg.substr(0, 200);
        EXPECT_NE(msg.find("deeper than"), std::string::npos) << msg.substr(0, 200);

        fs::path settings = dir.write("settings.toml", "[video]\nrenderer = \"software\"\n" + deep);
        UserSettings s;
        cfg_settings_read(&s, settings);
        EXPECT_TRUE(s.parse_error);
        EXPECT_FALSE(s.unreadable);
        // The renderer entry stands before the broken part and is valid by itself, yet it must not
        // be taken: a file that fails to parse contributes nothing. `unreadable` stays false
        // because the file could be read and only its text was wrong.
        EXPECT_FALSE(s.has_renderer);

        fs::path options = dir.write("game_options.toml", deep);
        msg = thrown_message([&] { cfg_game_options_load(options); });
        EXPECT_EQ(msg.rfind("TOML syntax error in " + options.string() + ": ", 0), 0u) << msg.substr(0, 200);
    }
}

// Text that is not UTF-8 never reaches the TOML library, which reads past
// its buffer on some invalid bytes inside a literal string.
TEST_F(BadInput, TextThatIsNotUtf8IsASyntaxErrorInEveryReader) {
    // The bytes 0xFF and 0xFE occur nowhere in UTF-8, and the single quotes make this a literal
    // string. The parser is tried directly first for its exact message, then through the readers
    // that wrap it.
    const std::string bad = std::string("title = 'moss \xff\xff\xfe garden'\n");
    toml::value v;
    std::string msg;
    EXPECT_EQ(cfg_toml_parse_text(bad, "t.toml", &v, &msg), CfgTomlStatus::syntax);
    EXPECT_EQ(msg, "[error] the file is not UTF-8 text: t.toml");

    fs::path game = dir.write("game.toml", kGameHead + bad);
    msg = thrown_message([&] { load(game); });
    EXPECT_EQ(msg.rfind("TOML syntax error in " + game.string() + ": ", 0), 0u) << msg.substr(0, 200);
    EXPECT_NE(msg.find("not UTF-8"), std::string::npos) << msg.substr(0, 200);

    fs::path settings = dir.write("settings.toml", "[video]\nrenderer = \"software\"\n" + bad);
    UserSettings s;
    cfg_settings_read(&s, settings);
    EXPECT_TRUE(s.parse_error);
    EXPECT_FALSE(s.has_renderer);

    // Well-formed UTF-8 beyond ASCII reads as before.
    ASSERT_EQ(cfg_toml_parse_text("title = 'caf\xc3\xa9 \xf0\x9f\x8e\xae'\n", "t.toml", &v, &msg), CfgTomlStatus::ok)
        << msg;
    // The accented letter takes two bytes and the last character four, so the check for valid text
    // must let longer sequences through unchanged.
    EXPECT_EQ(v.as_table().at("title").as_string().str, "caf\xc3\xa9 \xf0\x9f\x8e\xae");
}

// The library's message on one line with the line it points at; a message
// that is one line already stays as it is.
TEST(TomlBrief, OneLineWithTheLineNumber) {
    toml::value v;
    std::string msg;
    ASSERT_EQ(cfg_toml_parse_text("a = 1\n\nb = [1, 2,, 3]\n", "t.toml", &v, &msg), CfgTomlStatus::syntax);
    ASSERT_NE(msg.find('\n'), std::string::npos) << "the library's message spans lines";
    const std::string brief = cfg_toml_brief_message(msg);
    EXPECT_EQ(brief.find('\n'), std::string::npos) << brief;
    EXPECT_EQ(brief.rfind("[error]", 0), std::string::npos) << brief;
    EXPECT_NE(brief.find("(line 3)"), std::string::npos) << brief << "\n" << msg;
    EXPECT_EQ(cfg_toml_brief_message("t.toml: is a directory, not a file"), "t.toml: is a directory, not a file");
    EXPECT_EQ(cfg_toml_brief_message(""), "");
}

// `many` holds 400 opening brackets, far over the limit, so each text that hides them in a string
// or comment passes only if the scanner skips that form. The escaped quote must not end its
// string. 128 levels pass and 129 fail, which fixes the limit as inclusive.
TEST(TomlNesting, CountsOnlyBracketsOutsideStringsAndComments) {
    const std::string many = repeat("[{", 200);
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"a = \"" + many + "\"\n", true},
        {"a = '" + many + "'\n", true},
        {"a = \"\"\"\n" + many + "\n\"\"\"\n", true},
        {"a = '''" + many + "'''\n", true},
        {"a = \"esc \\\" " + many + "\"\n", true},
        {"# " + many + "\n", true},
        {"a = " + repeat("[", 128) + repeat("]", 128) + "\n", true},
        {"a = " + repeat("[", 129) + repeat("]", 129) + "\n", false},
        // A string that ends on its line does not hide the brackets after it.
        {"a = \"x\"\nb = " + repeat("[", 129) + "\n", false},
        {"a = \"\"\"x\"\"\"\"\nb = " + repeat("{", 200) + "\n", false},
    };
    for (const Case &c : cases) {
        std::string problem = cfg_toml_nesting_problem(c.text, kCfgTomlMaxNesting);
        // An empty result means no problem was found, so `ok` is compared with empty().
        EXPECT_EQ(problem.empty(), c.ok) << c.text.substr(0, 40) << " -> " << problem;
    }
    EXPECT_NE(cfg_toml_nesting_problem("x = 1\n\ny = " + repeat("[", 200), 128).find("line 3"), std::string::npos);

    // Nesting inside the limit still parses to the same value.
    toml::value v;
    std::string msg;
    ASSERT_EQ(cfg_toml_parse_text("a = " + repeat("[", 100) + "7" + repeat("]", 100) + "\n", "t", &v, &msg),
              CfgTomlStatus::ok)
        << msg;
    const toml::value *e = &v.as_table().at("a");
    // Steps through 100 arrays of one element each to reach the 7, which shows that no level was
    // lost or added.
    for (int i = 0; i < 100; i++) e = &e->as_array().at(0);
    EXPECT_EQ(e->as_integer(), 7);
}

// Long one-line lists: split one value a line before parsing, with the same
// values as written and positions of ordinary files left exact.
TEST_F(BadInput, LongOneLineListsLoadWithEveryValue) {
    // Each address takes 12 characters, so hot_funcs is one line of about 240000, well over the
    // 16384 that a line may have; it loads only because the list is split first. The last entry is
    // 0x80010000 + 4 * 19999 = 0x8002387C. The labels hold a comma inside quotes, where a split
    // would damage the value.
    std::string hot, langs;
    for (int i = 0; i < 20000; i++) hot += (i ? ", \"" : "\"") + fmt_hex(0x80010000u + 4u * i) + "\"";
    for (int i = 0; i < 2000; i++)
        langs += (i ? ", " : "") + std::string("{code = \"l") + std::to_string(i) + "\", label = \"L, " +
                 std::to_string(i) + "\"}";
    fs::path game = dir.write("game.toml", std::string(kGameHead) + "\n[recompiler]\nseeds = \"s.toml\"\nhot_funcs = [" +
                                               hot + "]\n\n[localization]\nlanguages = [" + langs + "]\n");
    GameConfig g = load(game);
    ASSERT_EQ(g.hot_funcs.size(), 20000u);
    EXPECT_EQ(g.hot_funcs[0], 0x80010000u);
    EXPECT_EQ(g.hot_funcs[19999], 0x80010000u + 4u * 19999u);
    ASSERT_EQ(g.runtime.languages.size(), 2000u);
    EXPECT_EQ(g.runtime.languages[1999].code, "l1999");
    EXPECT_EQ(g.runtime.languages[1999].label, "L, 1999") << "commas inside strings stay";

    // Splitting never reaches into inline tables or strings: a long line of
    // them keeps its meaning.
    toml::value v;
    std::string msg;
    std::string text = "a = [" + repeat("{x = [1, 2], y = \"p, q\"}, ", 100) + "]\n";
    ASSERT_EQ(cfg_toml_parse_text(text, "t", &v, &msg), CfgTomlStatus::ok) << msg;
    // The text ends in a trailing comma, which TOML allows in arrays, so the count is 100 and not
    // 101.
    EXPECT_EQ(v.as_table().at("a").as_array().size(), 100u);
    EXPECT_EQ(v.as_table().at("a").as_array()[99].as_table().at("y").as_string().str, "p, q");
    // A line beyond any real one (a huge inline table) is refused.
    text = "a = {" + repeat("k = 1, ", 1) + "x" + repeat("y", 20000) + " = 2}\n";
    // An inline table can't be spread over lines the way a list can, so the length limit applies
    // to it.
    EXPECT_EQ(cfg_toml_parse_text(text, "t", &v, &msg), CfgTomlStatus::syntax);
    EXPECT_NE(msg.find("longer than 16384"), std::string::npos) << msg;
    // Ordinary files keep the library's own positions.
    EXPECT_EQ(cfg_toml_parse_text("a = 1\nb = [1, 2,, 3]\n", "t", &v, &msg), CfgTomlStatus::syntax);
    // The excerpt must show the line as written and with its own number; splitting short lines as
    // well would shift both.
    EXPECT_NE(msg.find(" 2 | b = [1, 2,, 3]"), std::string::npos) << msg;
}

// Two entries pass through two rounds of escapes: "a\\\\b" stands in the file as a\\b and reaches
// the check as a\b, and "tab\\there" arrives with a real tab character. The list thus covers
// separators, the dot names and a control character.
TEST_F(BadInput, IdMustBeAPlainFileName) {
    const char *bad[] = {"../x", "/tmp/abs", "a/b", "..", ".", "a\\\\b", "tab\\there"};
    for (const char *id : bad) {
        std::string text = kGameHead;
        // Nine is the length of "DEMO-0001"; a different id in kGameHead needs a different count
        // here.
        text.replace(text.find("DEMO-0001"), 9, id);
        fs::path game = dir.write("game.toml", text + "[recompiler]\nseeds = \"s.toml\"\n");
        std::string msg = thrown_message([&] { load(game); });
        EXPECT_NE(msg.find("must be a plain file name"), std::string::npos) << id << ": " << msg;
        EXPECT_EQ(msg.rfind(game.string() + ": [game] id", 0), 0u) << msg;
    }
    EXPECT_NE(cfg_id_problem(std::string(201, 'a')), "");
    for (const char *ok : {"", "DEMO-0001", "SLUS_012.34", "game name"}) EXPECT_EQ(cfg_id_problem(ok), "") << ok;
    fs::path game = dir.write("game.toml", std::string(kGameHead) + "[recompiler]\nseeds = \"s.toml\"\n");
    // The same file with its own id loads, so the refusals above come from the id and not from the
    // rest of the text.
    EXPECT_EQ(load(game).id, "DEMO-0001");
}

TEST_F(BadInput, GameFilesThatAreNotFilesAreUnreadable) {
    fs::create_directories(dir.path / "dir_game.toml");
    fs::path pipe = fifo("pipe_game.toml");
    struct Case {
        fs::path path;
        const char *words;
    } cases[] = {{dir.path / "dir_game.toml", "is a directory"}, {pipe, "is a pipe"}};
    // `words` just picks which full sentence to expect. The message is compared whole, so it must
    // name the path and the kind of object.
    for (const Case &c : cases) {
        std::string msg = thrown_message([&] { load(c.path); });
        EXPECT_EQ(msg, "game config unreadable: " + c.path.string() + ": " +
                           (std::string(c.words) == "is a pipe" ? "is a pipe (FIFO), not a regular file"
                                                                : "is a directory, not a file"));
    }
    fs::path opts = fifo("game_options.toml");
    std::string msg = thrown_message([&] { cfg_game_options_load(opts); });
    EXPECT_NE(msg.find("is a pipe"), std::string::npos) << msg;
}

// Two folders are used so that the directory and the pipe can both carry the real name
// settings.toml.
TEST_F(BadInput, SettingsThatAreNotFilesAreUnreadableAndStayPut) {
    fs::create_directories(dir.path / "a" / "settings.toml");
    fs::create_directories(dir.path / "b");
    fs::path pipe = dir.path / "b" / "settings.toml";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path &p : {dir.path / "a" / "settings.toml", pipe}) {
        UserSettings s;
        cfg_settings_read(&s, p);
        EXPECT_TRUE(s.parse_error);
        // This flag separates the case from a syntax error, where parse_error is set alone. The
        // text for the player must follow it: it quotes read_error and must not speak of syntax.
        EXPECT_TRUE(s.unreadable);
        EXPECT_NE(s.read_error.find(p.string()), std::string::npos) << s.read_error;
        std::string text = cfg_settings_unreadable_text(s);
        EXPECT_EQ(text.rfind("settings.toml could not be read (" + s.read_error + ")", 0), 0u) << text;
        EXPECT_EQ(text.find("syntax"), std::string::npos) << text;
        EXPECT_TRUE(fs::exists(p));
    }
}

// Each round writes its own number into the file, so an overwritten copy would show up in the
// second loop. The names run settings.toml.bad, then .bad.1, .bad.2 and .bad.3.
TEST_F(BadInput, BrokenSettingsNeverReplaceAnOlderCopy) {
    fs::path file = dir.path / "settings.toml";
    for (int round = 0; round < 4; round++) {
        dir.write("settings.toml", "[video\n# round " + std::to_string(round) + "\n");
        std::string text = cfg_settings_set_aside(file);
        fs::path expected = dir.path / (round == 0 ? "settings.toml.bad" : "settings.toml.bad." + std::to_string(round));
        EXPECT_NE(text.find("preserved as:\n" + expected.string() + "\n"), std::string::npos) << text;
    }
    for (int round = 0; round < 4; round++) {
        fs::path p = dir.path / (round == 0 ? "settings.toml.bad" : "settings.toml.bad." + std::to_string(round));
        EXPECT_EQ(read_text(p), "[video\n# round " + std::to_string(round) + "\n");
    }
    // With every name taken the file stays where it is.
    for (int n = 4; n <= 99; n++) dir.write("settings.toml.bad." + std::to_string(n), "x");
    dir.write("settings.toml", "[video\n");
    // The names .bad and .bad.1 to .bad.99 are now taken, and an empty path stands for no free
    // name. Setting aside must then leave the file and its content in place and say so.
    EXPECT_EQ(cfg_settings_bad_path(file), fs::path());
    std::string text = cfg_settings_set_aside(file);
    EXPECT_NE(text.find("left at:\n" + file.string()), std::string::npos) << text;
    EXPECT_EQ(read_text(file), "[video\n");
}

// Builds a 2048-byte header followed by t_size zero bytes. Exactly eight bytes of `magic` are
// copied, so a replacement must be at least that long. `put` stores numbers low byte first:
// 0x80010000 becomes 00 00 01 80.
std::vector<uint8_t> exe_bytes(uint32_t t_size, const char *magic = "PS-X EXE") {
    std::vector<uint8_t> b(2048 + t_size, 0);
    std::memcpy(b.data(), magic, 8);
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (8 * i));
    };
    put(0x10, 0x80010000u);
    put(0x18, 0x80010000u);
    put(0x1C, t_size);
    return b;
}

// Each broken executable is named by a game.toml without load_address, which makes the loader read
// the header. The whole message is compared, so the reason from the executable reader must come
// through word for word.
TEST_F(BadInput, LayoutDetectionReportsTheExecutablesOwnProblem) {
    auto write = [&](const std::string &name, const std::vector<uint8_t> &b) {
        std::ofstream(dir.path / name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                               std::streamsize(b.size()));
    };
    write("empty.exe", {});
    write("magic.exe", exe_bytes(0x800, "NOT EXE!"));
    // The header still promises 2048 + 0x800 = 4096 bytes while four are cut off, which gives the
    // 4092 in the expected reason.
    std::vector<uint8_t> cut = exe_bytes(0x800);
    cut.resize(cut.size() - 4);
    write("cut.exe", cut);
    fs::create_directories(dir.path / "dir.exe");
    // A pipe has to come back as a failed open, like the missing file and the directory, and not
    // leave the loader waiting.
    fifo("pipe.exe");
    struct Case {
        const char *exe;
        std::string reason;
    } cases[] = {
        {"missing.exe", "Failed to open file: " + (dir.path / "missing.exe").string()},
        {"empty.exe", "File too small: 0 bytes (minimum 2052 bytes)"},
        {"dir.exe", "Failed to open file: " + (dir.path / "dir.exe").string()},
        {"pipe.exe", "Failed to open file: " + (dir.path / "pipe.exe").string()},
        {"magic.exe", "Invalid magic identifier. Expected 'PS-X EXE'"},
        {"cut.exe", "File size mismatch: header specifies 4096 bytes total, got 4092"},
    };
    for (const Case &c : cases) {
        fs::path game = dir.write("game.toml", std::string("[game]\nname = \"x\"\nexe = \"") + c.exe +
                                                   "\"\n[recompiler]\nseeds = \"s\"\n");
        EXPECT_EQ(thrown_message([&] { load(game); }),
                  "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header: " + c.reason);
    }
}

}  // namespace
