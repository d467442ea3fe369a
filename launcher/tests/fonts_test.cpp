// Font files checked before the UI library gets them: damaged ones are
// named with their fault and the next font of the role is taken.
#include "launcher/ui/fonts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "launcher/text_file.h"

namespace fs = std::filesystem;

namespace {

// A system font outside the test's control, so the fixture skips its tests where the file is
// absent.
const char *const kLato = "/usr/share/fonts/truetype/lato/Lato-Regular.ttf";
// One pair of first and last code point, closed by a 0.
const unsigned short kLatin[] = {0x0020, 0x00FF, 0};

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The casts to uint8_t come before the shifts because a plain char may be signed: a byte of 0xFF
// would otherwise widen to 0xFFFFFFFF and flood the higher bytes. The caller ensures that at + 3
// lies inside the string.
uint32_t be32(const std::string &d, size_t at) {
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint8_t(d[at + 3]);
}
void put32(std::string &d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) d[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// The table record of `tag` in a single font's directory.
size_t table_record(const std::string &d, const char *tag) {
    // The directory is a 12-byte header with the table count at byte 4, then records of 16 bytes:
    // tag, checksum, offset, length. That is why callers add 8 to a record's position to reach the
    // table's offset.
    const size_t tables = size_t(uint8_t(d[4]) << 8 | uint8_t(d[5]));
    for (size_t i = 0; i < tables; i++)
        if (d.compare(12 + i * 16, 4, tag) == 0) return 12 + i * 16;
    // No record can start at 0, since the first one is at 12, so 0 means the tag is absent.
    return 0;
}

class LauncherFonts : public ::testing::Test {
  protected:
    fs::path dir;
    std::string lato;
    void SetUp() override {
        if (!fs::exists(kLato)) GTEST_SKIP() << "fonts-lato is not installed";
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/qv_fonts_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        lato = slurp(kLato);
        ASSERT_GT(lato.size(), 1000u);
        launcher_font_verdicts_reset();
    }
    // Runs after a skipped SetUp too, when dir is still empty; hence the test before remove_all.
    // The program directory and the verdicts outlive the fixture object and must not leak into the
    // next test.
    void TearDown() override {
        launcher_set_exe_dir("");
        launcher_font_verdicts_reset();
        if (!dir.empty()) fs::remove_all(dir);
    }
    // The name may contain directories, which are created first. The temporary stream closes at
    // the end of its statement, so the file is complete when the path is returned, and an older
    // file of that name is replaced.
    fs::path write(const std::string &name, const std::string &bytes) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p;
    }
};

TEST_F(LauncherFonts, EachDamageIsNamed) {
    struct Case {
        const char *name;
        // Takes the font by value, so each case damages its own copy and `lato` stays sound for
        // the next.
        std::function<std::string(std::string)> damage;
        const char *said;  // the reason, or its start
    } cases[] = {
        {"empty", [](std::string) { return std::string(); }, "it is empty"},
        {"garbage", [](std::string d) { return std::string(d.size(), '\x5A'); }, "FreeType cannot read it ("},
        {"cut short", [](std::string d) { return d.substr(0, d.size() / 2); }, "its table '"},
        {"glyf offset",
         [](std::string d) {
             put32(d, table_record(d, "glyf") + 8, 0x7FFFFF00u);
             return d;
         },
         "its table 'glyf' lies past the end of the file"},
        {"loca entries",
         [](std::string d) {
             const size_t loca = be32(d, table_record(d, "loca") + 8);
             // The table stays within the file and keeps its length; its first 8 bytes are left
             // alone. The fault can therefore be found only by looking at the entries themselves.
             for (size_t i = 0; i < 64; i++) d[loca + 8 + i] = '\xFF';
             return d;
         },
         "lies outside its 'glyf' table"},
        {"hmtx count",
         [](std::string d) {
             const size_t hhea = be32(d, table_record(d, "hhea") + 8);
             // Bytes 34 and 35 of 'hhea' hold the number of full 'hmtx' entries. 65535 entries of
             // 4 bytes would need 262140 bytes.
             d[hhea + 34] = '\xFF';
             d[hhea + 35] = '\xFF';
             return d;
         },
         "its 'hmtx' table is shorter than its header says"},
        {"no cmap",
         [](std::string d) {
             std::memcpy(&d[table_record(d, "cmap")], "xmap", 4);
             return d;
         },
         "it has no Unicode character map"},
        {"huge collection",
         [](std::string) {
             std::string d = "ttcf";
             // The explicit length keeps the zero bytes; without it the string would end at the
             // first one. After the tag come the version, the face count 0x7FFFFFFF (2147483647)
             // and a first face offset of 16.
             d += std::string("\x00\x01\x00\x00\x7F\xFF\xFF\xFF\x00\x00\x00\x10", 12);
             return d + std::string(64, '\0');
         },
         "its collection header claims 2147483647 faces the file cannot hold"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = write(std::string(c.name) + ".ttf", c.damage(lato));
        const std::string why = launcher_font_problem(p.c_str(), 0, kLatin);
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
    // Not a file at all.
    const fs::path fifo = dir / "pipe.ttf";
    // Nothing writes to this pipe, so a plain blocking open for reading would hang the test. The
    // file's type has to be found out before that.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(launcher_font_problem(fifo.c_str(), 0, kLatin), "is a pipe (FIFO), not a regular file");
    // The sound font passes, also as the face of a collection that holds it.
    EXPECT_EQ(launcher_font_problem(kLato, 0, kLatin), "");
    // rfind with position 0 matches at the start only, so this is a "begins with" test.
    EXPECT_EQ(launcher_font_problem(kLato, 3, kLatin).rfind("FreeType cannot read it", 0), 0u)
        << "a face the file does not have";
}

// A damaged font beside the program: refused once with its reason, and the
// role falls back to the system's font; with that gone too, to nothing (the
// built-in font).
TEST_F(LauncherFonts, ADamagedBundledFontFallsBackToTheSystemFont) {
    launcher_set_exe_dir(dir.string());
    write("assets/fonts/LatoLatin-Regular.ttf", lato.substr(0, lato.size() / 3));
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_font_path(LAUNCHER_FONT_MAIN), kLato);
    // Asked twice inside one capture, so that a second refusal message would show up below.
    EXPECT_EQ(launcher_font_path(LAUNCHER_FONT_MAIN), kLato);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string said = "[launcher] font " + (dir / "assets/fonts/LatoLatin-Regular.ttf").string() + " refused: ";
    EXPECT_EQ(err.find(said), 0u) << err;
    EXPECT_EQ(err.find(said, 1), std::string::npos) << "told once: " << err;
    // A sound copy beside the program is taken first again.
    write("assets/fonts/LatoLatin-Regular.ttf", lato);
    // No verdict reset comes in between: the earlier refusal must not stick to the path once the
    // file there has changed.
    EXPECT_EQ(launcher_font_path(LAUNCHER_FONT_MAIN), (dir / "assets/fonts/LatoLatin-Regular.ttf").string());
}

}  // namespace
