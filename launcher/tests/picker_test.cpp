// File pickers: the native dialog's type check, the fall-back to the
// built-in browser when no desktop dialog can run, and the browser's
// filter, order, start folder and main-button rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "launcher/model.h"
#include "launcher/text_file.h"
#include "launcher/picker.h"
#include "launcher/status.h"

namespace fs = std::filesystem;

namespace {

struct LauncherPicker : ::testing::Test {
    fs::path dir, old_cwd;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    void SetUp() override {
        char t[] = "/tmp/qv_launcher_pick_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        // A chosen disc writes the path files here and beside the
        // executable: both stay inside the test's folder.
        old_cwd = fs::current_path();
        fs::current_path(dir);
        launcher_set_exe_dir(dir.string());
        launcher_model_init(model.get(), nullptr, nullptr, nullptr);
        g_launcher_browser = LauncherFileBrowser();
        launcher_native_picker_failed = false;
    }
    void TearDown() override {
        // The hooks outlive a test, so they are cleared here; one left in place would answer the
        // next test's requests.
        launcher_set_native_open(nullptr);
        launcher_set_message_box(nullptr);
        g_launcher_browser = LauncherFileBrowser();
        launcher_native_picker_failed = false;
        launcher_set_exe_dir("");
        // The working folder is put back before the temporary one is deleted, so the process is
        // not left standing in a folder that no longer exists.
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
    std::string file(const char *name) {
        // The unnamed stream closes at the end of this statement, so the file is complete on disk
        // before its path is handed out.
        std::ofstream(dir / name) << "x";
        return (dir / name).string();
    }
};

// Here 0 means accepted, and 1 means refused with the path emptied. Case is ignored and "*.*" also
// takes a name without a dot. A two-part pattern such as "*.tar.gz" matches nothing in this check,
// and neither do "" and "*."; an empty filter list accepts everything.
TEST(LauncherPickerRules, NativeTypeCheck) {
    struct {
        std::vector<std::string> filters;
        const char *path;
        int want;
    } cases[] = {{{"*.cue", "*.bin"}, "/g/Game.CUE", 0}, {{"*.cue", "*.bin"}, "/g/game.iso", 1},
                 {{"*.cue", "*.*"}, "/g/noext", 0},     {{"*.tar.gz"}, "/g/x.tar.gz", 1},
                 {{}, "/g/anything", 0},                {{"", "*."}, "/g/a.cue", 1}};
    // Static, because the hook is a lambda without captures and can reach only variables of static
    // storage. The reset below keeps the count right when the test is repeated in one process.
    static int boxes;
    boxes = 0;
    launcher_set_message_box([](const char *, const char *) { boxes++; });
    for (auto &c : cases) {
        std::string p = c.path;
        EXPECT_EQ(launcher_native_type_check(c.filters, &p), c.want) << c.path;
        EXPECT_EQ(p.empty(), c.want == 1) << c.path;
    }
    // The refused ones are game.iso, x.tar.gz and a.cue against the empty patterns.
    EXPECT_EQ(boxes, 3) << "one warning per rejected file";
    launcher_set_message_box(nullptr);
}

// The browser compares the whole text after the star, so unlike the native check it accepts
// "*.tar.gz" and "*save". An empty pattern accepts any name here, where the native check refuses
// it.
TEST(LauncherPickerRules, BrowserFilterAndOrder) {
    EXPECT_TRUE(launcher_browser_accepts({"*.tar.gz"}, "x.tar.gz"));
    EXPECT_TRUE(launcher_browser_accepts({"*save"}, "MySave"));
    EXPECT_TRUE(launcher_browser_accepts({"exact.txt"}, "EXACT.txt"));
    EXPECT_TRUE(launcher_browser_accepts({""}, "x"));
    EXPECT_FALSE(launcher_browser_accepts({"*.cue"}, "a.bin"));
    std::vector<LauncherBrowserEntry> e = {{"b.txt", "", false}, {"A.txt", "", false}, {"a.txt", "", false},
                                           {"Zeta", "", true}};
    // Folders come before files whatever their names: Zeta goes in last and comes out first, while
    // b.txt goes from first to last.
    std::stable_sort(e.begin(), e.end(), launcher_browser_entry_before);
    EXPECT_EQ(e[0].name, "Zeta");
    EXPECT_EQ(e[3].name, "b.txt");
}

TEST(LauncherPickerRules, FileUris) {
    EXPECT_EQ(launcher_path_to_file_uri("C:\\Games\\My Saves"), "file:///C:/Games/My%20Saves");
    EXPECT_EQ(launcher_path_to_file_uri("\\\\nas\\share\\dir"), "file://nas/share/dir");
    EXPECT_EQ(launcher_path_to_file_uri("/home/u/a b"), "file:///home/u/a%20b");
    EXPECT_EQ(launcher_path_to_file_uri("C:"), "file:///C%3A");
}

TEST_F(LauncherPicker, NativeChoiceCancelAndWrongType) {
    // The hooks below capture nothing, so the answer, the return code and the collected box text
    // have to be static for the lambdas to reach them.
    static std::string answer, box;
    static int code;
    // The hook's result decides what happens: 1 is a choice, 0 a cancel, and a negative value
    // means that the dialog could not run.
    launcher_set_native_open([](const LauncherPickRequest &, std::string *out) {
        *out = answer;
        return code;
    });
    launcher_set_message_box([](const char *title, const char *text) { box += std::string(title) + "|" + text; });
    box.clear();
    // "unset" and "(null)" keep two outcomes apart: a callback that never ran and one that was
    // given null.
    std::string got = "unset";
    auto done = [&](const char *p) { got = p ? p : "(null)"; };
    answer = file("a.cue"), code = 1;
    launcher_pick_file(model.get(), "T", {"*.cue"}, "Discs", done);
    EXPECT_EQ(got, answer);
    // The answer still holds a valid path, so this also shows that a cancel ignores whatever was
    // written to the output.
    code = 0;
    launcher_pick_file(model.get(), "T", {"*.cue"}, "Discs", done);
    EXPECT_EQ(got, "(null)");
    // The dialog itself reports success here. The refusal comes from the type check made
    // afterwards, and the caller sees it as a cancel.
    answer = file("a.iso"), code = 1;
    launcher_pick_file(model.get(), "T", {"*.cue"}, "Discs", done);
    EXPECT_EQ(got, "(null)");
    // The refusal is a warning box of its own, not the page's error line.
    EXPECT_EQ(box, std::string("T|") + kWrongTypeText);
    EXPECT_STREQ(model->page_error, "");
    EXPECT_EQ(std::string(kWrongTypeText),
              "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for "
              "PlayStation discs, select the .cue sheet).");
    // A cancel or a refused file is a finished answer. Only a dialog that cannot run may lead to
    // the built-in browser.
    EXPECT_FALSE(g_launcher_browser.open);
    EXPECT_FALSE(launcher_native_picker_failed);
}

TEST_F(LauncherPicker, FailureToRunOpensTheBuiltInBrowser) {
    launcher_set_native_open([](const LauncherPickRequest &, std::string *) { return -1; });
    std::string start = file("start.cue");
    std::string got = "unset";
    LauncherPickRequest r;
    r.title = "Select Disc";
    r.filters = {"*.cue"};
    r.filter_description = "Discs";
    // The start path names a file, so the browser opens in its folder and puts the file itself in
    // the name field.
    r.start_path = start;
    r.on_done = [&](const char *p) { got = p ? p : "(null)"; };
    launcher_pick_dispatch(model.get(), std::move(r));
    EXPECT_TRUE(launcher_native_picker_failed);
    ASSERT_TRUE(g_launcher_browser.open);
    EXPECT_STREQ(g_launcher_browser.title, "Select Disc");
    EXPECT_EQ(std::string(g_launcher_browser.directory), dir.string());
    EXPECT_EQ(std::string(g_launcher_browser.file), start);
    // The request is still pending: passing it on to the browser must not call the callback.
    EXPECT_EQ(got, "unset");

    // This file exists, so only the filter can be the reason for the refusal below.
    file("other.bin");
    launcher_copy_text(g_launcher_browser.file, sizeof(g_launcher_browser.file), (dir / "other.bin").c_str());
    // A refused confirm keeps the browser open with its request intact, which is why the corrected
    // name further down can still complete it. The message uses the filter's description, not its
    // patterns.
    EXPECT_FALSE(launcher_browser_confirm());
    EXPECT_STREQ(g_launcher_browser.error, "Select an existing file matching: Discs");
    launcher_copy_text(g_launcher_browser.file, sizeof(g_launcher_browser.file), start.c_str());
    EXPECT_TRUE(launcher_browser_confirm());
    EXPECT_EQ(got, start);
    EXPECT_FALSE(g_launcher_browser.open);
}

// The content request: its title (with a default), the given patterns
// without null entries, and a start path from the current content file,
// else from KAVREL_DISC_HINT, else none; choosing a file sets the content.
TEST_F(LauncherPicker, TheContentRequestStartsAtTheContentOrTheDiscHint) {
    const char *patterns[] = {"*.cue", nullptr, "*.chd"};
    // A value inherited from the environment would otherwise fill the start path that is expected
    // to be empty.
    unsetenv("KAVREL_DISC_HINT");
    // The count of 3 includes the null entry. It is skipped without ending the list, so "*.chd"
    // behind it is kept.
    LauncherPickRequest r = launcher_content_pick_request(model.get(), nullptr, patterns, 3, "Discs", false);
    EXPECT_EQ(r.title, "Select game file");
    EXPECT_EQ(r.filters, (std::vector<std::string>{"*.cue", "*.chd"}));
    EXPECT_EQ(r.filter_description, "Discs");
    EXPECT_EQ(r.start_path, "");
    EXPECT_FALSE(r.in_setup_dialog);
    const std::string hint = file("hint.cue");
    setenv("KAVREL_DISC_HINT", (dir / "missing.cue").c_str(), 1);
    EXPECT_EQ(launcher_content_pick_request(model.get(), "Select Disc 2", patterns, 3, nullptr, false).start_path, "")
        << "a hint naming a missing file gives no start path";
    setenv("KAVREL_DISC_HINT", hint.c_str(), 1);
    r = launcher_content_pick_request(model.get(), "Select Disc 2", patterns, 3, nullptr, false);
    EXPECT_EQ(r.title, "Select Disc 2");
    EXPECT_EQ(r.start_path, hint);
    const std::string chosen = file("chosen.cue");
    // Calls the request's own callback directly, as a picker would after a choice, so no dialog is
    // needed to set the content.
    r.on_done(chosen.c_str());
    EXPECT_EQ(std::string(model->content_path), chosen);
    // The hint is still set and still names an existing file, so the result shows the order of
    // preference and not just a missing hint.
    EXPECT_EQ(launcher_content_pick_request(model.get(), "T", patterns, 3, nullptr, true).start_path, chosen)
        << "the content file comes before the hint";
    unsetenv("KAVREL_DISC_HINT");
}

// The desktop's dialogs for every kind, through a stand-in zenity on PATH
// that notes its arguments and answers with a path: open and save start
// nowhere in particular, a folder request in its start folder, and a
// wrong file type is told in zenity's own warning box.
TEST_F(LauncherPicker, DesktopPickerServesEveryKind) {
    const char *old = std::getenv("PATH");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = old ? old : "";
    fs::create_directory(dir / "bin");
    const fs::path log = dir / "args.txt";
    {
        std::ofstream z(dir / "bin" / "zenity");
        // The script logs each argument in brackets and ends each call with a line break. It then
        // answers by kind: nothing for a warning, the test folder for a folder request, a fixed
        // new name for a save, and $ANSWER for an open.
        z << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '" << log.string()
          << "'; done\necho >> '" << log.string() << "'\n"
          << "case \"$*\" in *--warning*) exit 0;; *--directory*) echo '" << dir.string() << "';; *--save*) echo '"
          << (dir / "new card.mcd").string() << "';; *) echo \"$ANSWER\";; esac\n";
    }
    fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);
    setenv("PATH", (dir / "bin").c_str(), 1);
    std::vector<std::string> got;
    auto done = [&](const char *p) { got.push_back(p ? p : "(null)"); };
    // Open: a disc, then a file of the wrong type.
    setenv("ANSWER", file("Game.CUE").c_str(), 1);
    launcher_pick_file(model.get(), "Select Disc", {"*.cue"}, "Discs", done);
    setenv("ANSWER", file("game.iso").c_str(), 1);
    launcher_pick_file(model.get(), "Select Disc", {"*.cue"}, "Discs", done);
    LauncherPickRequest save;
    save.kind = LAUNCHER_PICK_SAVE;
    save.title = "Create new memory card";
    save.filters = {"*.mcd"};
    save.filter_description = "PS1 memory card (.mcd)";
    save.start_path = dir.string();
    save.on_done = done;
    launcher_pick_dispatch(model.get(), std::move(save));
    LauncherPickRequest folder;
    folder.kind = LAUNCHER_PICK_FOLDER;
    folder.start_path = dir.string();
    folder.on_done = done;
    launcher_pick_dispatch(model.get(), std::move(folder));
    // Restored before the first ASSERT, which leaves the test on failure and would otherwise pass
    // the narrowed PATH on to later tests.
    setenv("PATH", saved.c_str(), 1);
    unsetenv("ANSWER");
    // One callback per request, including the refused one, in the order the requests were made.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (dir / "Game.CUE").string());
    EXPECT_EQ(got[1], "(null)");
    EXPECT_EQ(got[2], (dir / "new card.mcd").string());
    EXPECT_EQ(got[3], dir.string());
    EXPECT_FALSE(g_launcher_browser.open);
    EXPECT_FALSE(launcher_native_picker_failed);
    std::stringstream args;
    args << std::ifstream(log).rdbuf();
    // Four requests make five calls, as the refused file adds the warning. The save request had a
    // start path, yet no --filename is passed for it; the folder request passes its own with a
    // closing slash and gets a default title.
    EXPECT_EQ(args.str(),
              "[--file-selection][--title=Select Disc][--file-filter=Discs | *.cue]\n"
              "[--file-selection][--title=Select Disc][--file-filter=Discs | *.cue]\n"
              "[--warning][--no-markup][--title=Select Disc][--text=" + std::string(kWrongTypeText) + "]\n"
              "[--file-selection][--save][--title=Create new memory card][--file-filter=PS1 memory card (.mcd) | "
              "*.mcd]\n"
              "[--file-selection][--directory][--title=Select folder][--filename=" + dir.string() + "/]\n");
}

// The BIOS row's browser: never the disc the game page holds, only files of
// a BIOS image's size (not a disc's .bin track), the BIOS folder beside the
// program at first and the folder last used after that.
TEST_F(LauncherPicker, TheBiosBrowserListsBiosFilesAndReopensWhereItWasUsed) {
    // Reports that no desktop dialog can run, so each request in this test reaches the built-in
    // browser.
    launcher_set_native_open([](const LauncherPickRequest &, std::string *) { return -1; });
    fs::create_directories(dir / "exe" / "bios");
    fs::create_directories(dir / "dumps");
    launcher_set_exe_dir((dir / "exe").string());
    const std::string disc = (dir / "demo.cue").string(), track = (dir / "dumps" / "demo.bin").string();
    std::ofstream(disc) << "FILE \"demo.bin\" BINARY\n";
    // The track and the BIOS file share a folder and the .bin ending, so only their sizes, 4096
    // and 524288 bytes, tell them apart.
    std::ofstream(track) << std::string(4096, 'd');
    const std::string dump = (dir / "dumps" / "scph.bin").string();
    std::ofstream(dump) << std::string(524288, 'b');
    // Sets a current disc, which a content request would start from; the BIOS request must not
    // pick it up.
    launcher_copy_text(model->content_path, sizeof model->content_path, disc.c_str());
    model->content_path_set = true;
    // The path files stay unwritten (they would land in the working folder).
    model->host.skip_path_files = 1;

    launcher_pick_bios(model.get());
    ASSERT_TRUE(g_launcher_browser.open);
    EXPECT_STREQ(g_launcher_browser.file, "") << "the disc is not offered as the BIOS";
    EXPECT_EQ(fs::path(g_launcher_browser.directory), dir / "exe" / "bios");
    bool opened = false;
    // Uses the filters and the size that the open BIOS request left in the browser, so the listing
    // follows the same rules as the page.
    auto list = launcher_browser_list((dir / "dumps").string(), LAUNCHER_PICK_OPEN, g_launcher_browser.filters, &opened,
                                      g_launcher_browser.file_size);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "scph.bin");
    // A typed disc track is not taken either.
    launcher_copy_text(g_launcher_browser.file, sizeof g_launcher_browser.file, track.c_str());
    // The size rule has to hold on confirm as well as in the listing, because a typed path never
    // passes through the list.
    EXPECT_FALSE(launcher_browser_confirm());
    launcher_copy_text(g_launcher_browser.file, sizeof g_launcher_browser.file, dump.c_str());
    EXPECT_TRUE(launcher_browser_confirm());

    // Without a BIOS check the file is taken as the BIOS; going back to the
    // bundled one, the browser opens in the folder it was chosen from.
    EXPECT_EQ(std::string(model->settings.bios_path), dump);
    // Drops the chosen BIOS but not the memory of its folder, so the next request opens in dumps
    // and not in exe/bios.
    launcher_use_openbios(model.get());
    launcher_pick_bios(model.get());
    ASSERT_TRUE(g_launcher_browser.open);
    EXPECT_EQ(fs::path(g_launcher_browser.directory), dir / "dumps");
    EXPECT_STREQ(g_launcher_browser.file, "");
    // Ends the second request as a cancel, so no open browser is left waiting.
    launcher_browser_finish(nullptr);
    launcher_set_exe_dir("");
}

// No zenity or kdialog on PATH: the built-in browser serves the request at
// once, and no desktop dialog counts as having failed.
TEST_F(LauncherPicker, WithoutADialogHelperTheBuiltInBrowserServesAtOnce) {
    const char *old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    fs::create_directory(dir / "empty");
    setenv("PATH", (dir / "empty").c_str(), 1);
    // Asked while PATH is still narrowed. The result is kept and checked only after PATH is back,
    // as is the state left by the pick below.
    const bool available = launcher_native_picker_available();
    launcher_pick_file(model.get(), "T", {"*.cue"}, "Discs", [](const char *) {});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(available);
    EXPECT_TRUE(g_launcher_browser.open);
    // The flag records a dialog that was tried and failed. Here none was tried, so it stays false
    // although the browser opened.
    EXPECT_FALSE(launcher_native_picker_failed);
}

TEST_F(LauncherPicker, SaveNeedsTwoPressesOverAnExistingFile) {
    std::string got;
    LauncherPickRequest r;
    r.kind = LAUNCHER_PICK_SAVE;
    r.start_path = dir.string();
    r.on_done = [&](const char *p) { got = p ? p : "(null)"; };
    // Opens the browser directly, without going through the desktop dialog.
    launcher_browser_open(model.get(), std::move(r));
    EXPECT_STREQ(g_launcher_browser.title, "Save file");
    EXPECT_FALSE(launcher_browser_confirm());
    EXPECT_STREQ(g_launcher_browser.error, "Type a file name to save as.");
    file("old.mcd");
    // A bare name is taken relative to the folder the browser shows, which is how the full path
    // checked at the end comes about.
    launcher_copy_text(g_launcher_browser.file, sizeof(g_launcher_browser.file), "old.mcd");
    // The first press over an existing file only arms the overwrite and returns false. The second
    // press, with the name unchanged, completes the request.
    EXPECT_FALSE(launcher_browser_confirm());
    EXPECT_TRUE(g_launcher_browser.overwrite_armed);
    EXPECT_TRUE(launcher_browser_confirm());
    EXPECT_EQ(got, (dir / "old.mcd").string());
}

// A save named without an extension gets the request's own; the overwrite
// question is asked about that file.
TEST_F(LauncherPicker, SaveAddsTheExtensionANameLacks) {
    // A trailing dot counts as no extension and is not doubled, and another extension such as .mcr
    // is kept. In "a.b/fresh" the dot belongs to the folder, so only the last part of the path may
    // be searched for an extension.
    struct Case {
        const char *typed, *chosen;
    } cases[] = {{"fresh", "fresh.mcd"}, {"fresh.", "fresh.mcd"}, {"fresh.mcr", "fresh.mcr"}, {"a.b/fresh", "a.b/fresh.mcd"}};
    fs::create_directories(dir / "a.b");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        std::string got;
        LauncherPickRequest r;
        r.kind = LAUNCHER_PICK_SAVE;
        r.start_path = dir.string();
        r.default_extension = ".mcd";
        r.on_done = [&](const char *p) { got = p ? p : "(null)"; };
        launcher_browser_open(model.get(), std::move(r));
        launcher_copy_text(g_launcher_browser.file, sizeof(g_launcher_browser.file), c.typed);
        // One press is enough because none of these files exists; the callback only notes the path
        // and creates nothing.
        EXPECT_TRUE(launcher_browser_confirm());
        EXPECT_EQ(got, (dir / c.chosen).string());
    }
    file("old.mcd");
    std::string got;
    LauncherPickRequest r;
    r.kind = LAUNCHER_PICK_SAVE;
    r.start_path = dir.string();
    r.default_extension = ".mcd";
    r.on_done = [&](const char *p) { got = p ? p : "(null)"; };
    launcher_browser_open(model.get(), std::move(r));
    // The extension has to be added before the check for an existing file. Checked as typed, "old"
    // would look free and old.mcd would be chosen without a question.
    launcher_copy_text(g_launcher_browser.file, sizeof(g_launcher_browser.file), "old");
    EXPECT_FALSE(launcher_browser_confirm()) << "old.mcd exists: the first press asks";
    EXPECT_TRUE(g_launcher_browser.overwrite_armed);
    EXPECT_TRUE(launcher_browser_confirm());
    EXPECT_EQ(got, (dir / "old.mcd").string());
    // Without a default the name is taken as typed.
    EXPECT_EQ(launcher_path_with_extension("/x/fresh", ""), "/x/fresh");
    // A path ending in a slash has no file name to extend, so it comes back unchanged.
    EXPECT_EQ(launcher_path_with_extension("/x/", ".mcd"), "/x/");
}

TEST_F(LauncherPicker, StartFolderAndListing) {
    const char *home = std::getenv("HOME");
    std::string saved = home ? home : "";
    // With both variables gone and an empty start path, the working folder is what remains to
    // start in. HOME is put back right after the check.
    unsetenv("HOME");
    unsetenv("KAVREL_APPIMAGE_PATH");
    EXPECT_EQ(launcher_browser_start_dir(model.get(), ""), fs::current_path().string());
    if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
    fs::create_directory(dir / "Sub");
    // Hidden entries are not listed.
    fs::create_directory(dir / ".cache");
    file(".hidden.cue");
    file("b.cue");
    file("a.txt");
    bool opened = false;
    // The filter applies to files only: Sub is listed although it does not match "*.cue", while
    // a.txt is dropped.
    auto list = launcher_browser_list(dir.string(), LAUNCHER_PICK_OPEN, {"*.cue"}, &opened);
    EXPECT_TRUE(opened);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Sub");
    EXPECT_EQ(list[1].name, "b.cue");
    // A folder request lists folders alone, so b.cue disappears and only Sub is left; .cache stays
    // hidden here too.
    EXPECT_EQ(launcher_browser_list(dir.string(), LAUNCHER_PICK_FOLDER, {}, &opened).size(), 1u);
    launcher_browser_list((dir / "none").string(), 0, {}, &opened);
    // The flag tells a folder that could not be opened from one that is merely empty, which the
    // returned list alone cannot show.
    EXPECT_FALSE(opened);
}

TEST_F(LauncherPicker, CancelCallsBackWithNullAndMayOpenAnother) {
    int calls = 0;
    LauncherPickRequest r;
    r.on_done = [&](const char *p) {
        calls++;
        EXPECT_EQ(p, nullptr);
        LauncherPickRequest again;
        again.kind = LAUNCHER_PICK_FOLDER;
        // Opens a new request from inside the callback of the old one. The browser must have
        // finished with the old request before it calls on_done; clearing its state afterwards
        // would close the one opened here.
        launcher_browser_open(model.get(), std::move(again));
    };
    launcher_browser_open(model.get(), std::move(r));
    launcher_browser_finish(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(g_launcher_browser.open);
    // The kind belongs to the second request, so the browser left open is the new one and not the
    // cancelled one.
    EXPECT_EQ(g_launcher_browser.kind, LAUNCHER_PICK_FOLDER);
}

}  // namespace
