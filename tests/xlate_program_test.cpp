// The text test program (content/tests/xlate_text.c) booted by the
// project's BIOS (as generated code) with the translation service wired as the running program
// wires it: without tables it shows its Japanese strings, with the
// committed translation folder (content/tests/xlate/translations) the
// English ones, the message box, the label and the blue badge; "xlate"
// over the debug command table reports what was replaced, and the strings
// left untranslated are listed for translators. Pictures are compared
// with content/tests/xlate_text_*.png; rewrite them with QV_UPDATE_GOLDEN=1
// after a deliberate change and look at them before committing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/fnv.h"
#include "content/runtime/result.h"
#include "debug/dispatch.h"
#include "debug/server.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "host/translation.h"
#include "replace/xlate.h"
#include "tests/support/build_dirs.h"
#include "tests/support/guest_boot.h"
#include "tests/support/pictures.h"
#include "tests/support/test_output.h"

extern const GuestModuleLayout guest_xlate_text_layout;

namespace {

struct ProgramShot {
    GuestBootRun boot{};
    TestPicture pic;
};

ProgramShot run_program() {
    ProgramShot r;
    r.boot = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin", guest_boot_disc("xlate_text"),
                            33868800ull * 20, [] {
                                // As in the game: its functions run as generated code, whose
                                // calls reach the translation hook through the dispatcher.
                                guest_bios_install(guest_builtin_bios());
                                guest_module_install(guest_xlate_text_layout);
                                host_translation_install();
                            });
    r.pic = test_picture_displayed();
    guest_module_uninstall();
    guest_bios_uninstall();
    return r;
}

std::string debug_reply(const char *line) {
    dbg_dispatch_line(line);
    std::string reply(dbg_reply_buffer.data ? dbg_reply_buffer.data : "", size_t(dbg_reply_buffer.used));
    return reply;
}

// Pixels in rows [y0, y1) that differ between the two pictures.
int differing(const TestPicture &a, const TestPicture &b, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < a.width; x++) n += a.at(x, y) != b.at(x, y);
    return n;
}

class XlateProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() ||
            guest_boot_disc("xlate_text").empty())
            GTEST_SKIP() << "guest content not built";
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
        xlate_reset();
    }
    void TearDown() override { xlate_reset(); }
    void check_passed(const ProgramShot &r) {
        ASSERT_EQ(r.boot.block.magic, QV_RESULT_MAGIC) << "the program never started";
        ASSERT_EQ(r.boot.block.state, QV_RESULT_STATE_DONE);
        EXPECT_EQ(r.boot.block.failures, 0u) << "check " << r.boot.block.first_failure << ": 0x" << std::hex << r.boot.block.failed_observed;
        ASSERT_EQ(r.pic.width, 320);
        ASSERT_EQ(r.pic.height, 240);
    }
    void golden(const TestPicture &pic, const char *name) {
        const std::string path = test_source_dir() + "/content/tests/" + name + ".png";
        EXPECT_EQ(test_picture_check(pic, path, test_output_path(std::string(name) + "_actual.png")), "");
    }
};

TEST_F(XlateProgram, TheTranslationFolderReplacesTheText) {
    const ProgramShot jp = run_program();
    check_passed(jp);
    golden(jp.pic, "xlate_text_jp");

    xlate_set_capture(true);
    xlate_init(test_source_dir() + "/content/tests/xlate", "en");
    ASSERT_TRUE(xlate_applying());
    const ProgramShot en = run_program();
    check_passed(en);
    golden(en.pic, "xlate_text_en");

    // The title stays; the strings, the message box and the label change;
    // the untranslated line stays.
    EXPECT_EQ(differing(jp.pic, en.pic, 24, 32), 0);
    for (int line : {56, 80, 104, 128}) EXPECT_GT(differing(jp.pic, en.pic, line, line + 8), 20) << line;
    EXPECT_EQ(differing(jp.pic, en.pic, 152, 160), 0);
    // The badge: red before, blue after (its white frame stays).
    EXPECT_EQ(jp.pic.at(32, 192), 0xFF0000u);
    EXPECT_EQ(en.pic.at(32, 192), 0x0000FFu);
    EXPECT_EQ(en.pic.at(24, 184), 0xFFFFFFu);

    const std::string stats = debug_reply("{\"id\":7,\"cmd\":\"xlate\"}");
    EXPECT_EQ(stats.rfind("{\"id\":7,\"ok\":true,\"xlate\":{\"lang\":\"en\",\"apply\":true,\"capture\":true,", 0), 0u)
        << stats;
    EXPECT_NE(stats.find("\"msg_inplace_patched\":1,\"msg_inplace_pending\":0}}"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"glyph_patched\":1,\"glyph_pending\":0,"), std::string::npos) << stats;
    EXPECT_EQ(stats.find("\"hits\":0,"), std::string::npos) << stats;
    EXPECT_EQ(stats.find("\"vram_applied\":0,"), std::string::npos) << stats;
    // ロスト has no entry: translators find it in the "todo" list.
    const uint8_t lost[] = {0x83, 0x8D, 0x83, 0x58, 0x83, 0x67};
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)fnv1a64(lost, sizeof lost));
    const std::string todo = debug_reply("{\"id\":8,\"cmd\":\"xlate\",\"sub\":\"todo\"}");
    EXPECT_NE(todo.find(std::string("\"hash\":\"") + hash), std::string::npos) << todo;
    EXPECT_NE(todo.find("\"xl\":false,\"hex\":\"838d83588367\""), std::string::npos) << todo;

    // French, as the language setting would choose it: another text on the
    // first line.
    xlate_set_language("fr");
    const ProgramShot fr = run_program();
    check_passed(fr);
    EXPECT_GT(differing(en.pic, fr.pic, 56, 64), 20);
    if (test_picture_update_golden()) GTEST_SKIP() << "wrote the pictures";
}

} // namespace
