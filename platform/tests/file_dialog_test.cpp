#include "platform/file_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Puts stand-in helper programs on a PATH of their own for one test.
class PlatformFileDialog : public ::testing::Test {
  protected:
    fs::path dir;
    std::string saved_path;
    void SetUp() override {
        char tmpl[] = "/tmp/qv_dialog_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const char *p = getenv("PATH");
        saved_path = p ? p : "";
        setenv("PATH", dir.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        fs::remove_all(dir);
    }
    void helper(const char *name, const std::string &body) {
        fs::path p = dir / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
};

TEST_F(PlatformFileDialog, NoHelperInstalled) {
    fs::path out = "/unchanged";
    EXPECT_EQ(platform_open_file_dialog("T", {}, out), PlatformDialogResult::unavailable);
    EXPECT_EQ(out, "/unchanged");
}

TEST_F(PlatformFileDialog, ChosenFileAndCancel) {
    // The stand-in echoes its title argument back as the chosen path.
    helper("zenity", "printf '%s\\n' \"/picked/$2\"");
    fs::path out;
    EXPECT_EQ(platform_open_file_dialog("a b; c", {{"Discs", {"*.cue"}}}, out),
              PlatformDialogResult::chosen);
    EXPECT_EQ(out, "/picked/--title=a b; c");

    helper("zenity", "exit 1");
    out = "/unchanged";
    EXPECT_EQ(platform_open_file_dialog("T", {}, out), PlatformDialogResult::cancelled);
    EXPECT_EQ(out, "/unchanged");
}

TEST_F(PlatformFileDialog, FallsBackToKdialog) {
    helper("zenity", "exit 5"); // e.g. no display for it
    helper("kdialog", "printf '%s\\n' \"/k/$2\"");
    fs::path out;
    EXPECT_EQ(platform_open_file_dialog("Pick BIOS", {}, out), PlatformDialogResult::chosen);
    EXPECT_EQ(out, "/k/Pick BIOS");
}

// zenity that answers 0 with nothing (or only a line end) on its output
// showed its dialog and got an empty choice: that is the answer, and
// kdialog is not asked after it.
TEST_F(PlatformFileDialog, EmptyAnswerWithExitZeroIsTheAnswer) {
    helper("kdialog", "printf '%s\\n' /from/kdialog");
    for (const char *body : {"exit 0", "echo; exit 0", "printf '\\r\\n'"}) {
        helper("zenity", body);
        fs::path out = "/unchanged";
        EXPECT_EQ(platform_open_file_dialog("T", {}, out), PlatformDialogResult::cancelled) << body;
        EXPECT_EQ(out, "/unchanged") << body;
    }
    // Without zenity the same kdialog is the one that answers.
    fs::remove(dir / "zenity");
    fs::path out;
    EXPECT_EQ(platform_open_file_dialog("T", {}, out), PlatformDialogResult::chosen);
    EXPECT_EQ(out, "/from/kdialog");
}

// zenity that cannot reach the display exits with 1 as a cancel would; it
// is a failure, so the next helper (or the caller's fallback) gets its turn.
TEST_F(PlatformFileDialog, DisplayFailureIsNotACancel) {
    helper("zenity", "echo '(zenity:77): Gtk-WARNING **: 10:00:00.000: cannot open display: :99' >&2; exit 1");
    fs::path out = "/unchanged";
    EXPECT_EQ(platform_open_file_dialog("T", {}, out), PlatformDialogResult::unavailable);
    EXPECT_EQ(out, "/unchanged");
    helper("kdialog", "exit 1");
    EXPECT_EQ(platform_open_file_dialog("T", {}, out), PlatformDialogResult::cancelled);
    EXPECT_TRUE(platform_dialog_display_failed("qt.qpa.xcb: could not connect to display :5"));
    EXPECT_FALSE(platform_dialog_display_failed("some other warning"));
}

} // namespace
