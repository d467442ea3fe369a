// The launcher's files: launcher-window.ini, the one-line path files, the
// cover list and new memory cards; bad files are refused, never waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "launcher/content.h"
#include "launcher/covers.h"
#include "launcher/model.h"
#include "launcher/status.h"
#include "launcher/text_file.h"
#include "launcher/window_file.h"
#include "launcher/ui/window.h"
#include "base/png.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder that is also the working directory, with an "exe" folder in it
// playing the place of the executable. Path files are looked for in both, so without this a test
// would read and write the developer's own.
struct LauncherFiles : ::testing::Test {
    fs::path dir, old_cwd;
    void SetUp() override {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the X's.
        char t[] = "/tmp/qv_launcher_files_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        old_cwd = fs::current_path();
        fs::current_path(dir);
        fs::create_directory(dir / "exe");
        launcher_set_exe_dir((dir / "exe").string());  // files beside the executable stay in here
    }
    void TearDown() override {
        // The executable's folder is a process-wide setting and would otherwise point the next
        // test at a deleted folder.
        launcher_set_exe_dir("");
        // Comes before the removal, so the process is not left standing in a folder that no longer
        // exists.
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next line runs. Binary mode keeps "\r\n" as written.
    void write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
    // A missing file reads as an empty string, the same as an empty one, so tests that need to
    // tell them apart ask `fs::exists`.
    std::string read(const fs::path &p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

// The value must be a whole number from 200 to 16384, both ends included. A plus sign and white
// space around it are accepted; 0 stands for a refusal, be it for trailing letters, a number out
// of range or one too long for an integer.
TEST(LauncherWindowFile, Values) {
    struct {
        const char *text;
        int want;
    } cases[] = {{"1300", 1300}, {"1300 \n", 1300},  {" +900\t\r\n", 900}, {"1300px", 0},
                 {"150", 0},     {"16385", 0},       {"200", 200},         {"16384", 16384},
                 {"", 0},        {"99999999999999999999", 0}, {"-300", 0}};
    for (auto c : cases) EXPECT_EQ(launcher_window_file_value(c.text), c.want) << c.text;
}

// One bad value spoils the pair: the width of 1300 is fine, but with a height of 150 the call
// fails and the width stays 1100. In the second text the later width of 1000 replaces 1300.
TEST(LauncherWindowFile, PairNeedsBothValuesAndLaterLinesWin) {
    int w = 1100, h = 880;
    EXPECT_FALSE(launcher_window_file_parse("logical_width=1300\nlogical_height=150\n", &w, &h));
    EXPECT_EQ(w, 1100);
    EXPECT_TRUE(launcher_window_file_parse("# x\nlogical_width=1300\nlogical_height=700\nlogical_width=1000\n", &w, &h));
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 700);
}

TEST(LauncherWindowFile, PathBesideConfigIni) {
    EXPECT_EQ(launcher_window_file_path("/opt/q/config.ini"), "/opt/q/launcher-window.ini");
    EXPECT_EQ(launcher_window_file_path("config.ini"), "launcher-window.ini");
    // Backslashes count as separators on every platform, and the one in the path is kept.
    EXPECT_EQ(launcher_window_file_path("C:\\q\\config.ini"), "C:\\q\\launcher-window.ini");
    EXPECT_EQ(launcher_window_file_path(""), "");
    EXPECT_EQ(launcher_window_file_path(nullptr), "");
    // The input has 1021 characters and the answer would have 1030, since the new name is nine
    // longer. An answer that does not fit is given as empty instead of being cut.
    EXPECT_EQ(launcher_window_file_path((std::string(1010, 'a') + "/config.ini").c_str()), "");
}

// A browsed disc stands in the selected disc's place; the set's own disc
// stays on the list and choosing it brings it back.
TEST_F(LauncherFiles, ABrowsedDiscLeavesTheGamesOwnDiscOnTheList) {
    for (const char *f : {"d1.cue", "d2.cue", "mine.cue"}) write(dir / f, std::string(4096, 'x'));
    // Kept in named strings because the disc entries below hold bare pointers to their text.
    const std::string d1 = (dir / "d1.cue").string(), d2 = (dir / "d2.cue").string(),
                      mine = (dir / "mine.cue").string();
    const LauncherDiscEntry discs[] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}};
    LauncherHostConfig host{};
    host.platform_key = "psx";
    host.skip_path_files = 1;
    host.disc_entries = discs;
    host.disc_entry_count = 2;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &host, d1.c_str());
    // Empty as long as the disc shows its own file; a path appears here only once something else
    // has taken its place.
    EXPECT_STREQ(launcher_disc_own_path(m.get(), 0), "");
    launcher_set_content(m.get(), mine.c_str());
    // Browsing swaps the file behind the selected entry and leaves the selection where it was.
    EXPECT_EQ(launcher_selected_disc(m.get()), 0);
    EXPECT_EQ(std::string(launcher_disc_own_path(m.get(), 0)), d1);
    EXPECT_STREQ(launcher_disc_own_path(m.get(), 1), "");
    EXPECT_STREQ(launcher_disc_file_name(m.get(), 0), "d1.cue") << "the host's file, not the browsed one";
    EXPECT_STREQ(launcher_disc_file_name(m.get(), 1), "d2.cue");
    // One past the end and, next, a negative index both give an empty string and not a null
    // pointer.
    EXPECT_STREQ(launcher_disc_file_name(m.get(), 2), "");
    EXPECT_STREQ(launcher_disc_file_name(m.get(), -1), "");
    launcher_restore_own_disc(m.get(), 0);
    EXPECT_EQ(std::string(m->content_path), d1);
    EXPECT_EQ(std::string(launcher_disc_path(m.get(), 0)), d1);
    EXPECT_STREQ(launcher_disc_own_path(m.get(), 0), "");
}

TEST_F(LauncherFiles, WindowFileWriteAndRefusals) {
    fs::path p = dir / "launcher-window.ini";
    EXPECT_TRUE(launcher_window_file_write(p.string(), 1200, 900));
    EXPECT_EQ(read(p), "# Launcher dimensions in logical UI units.\nlogical_width=1200\nlogical_height=900\n");
    // 199 is one below the smallest size that the file may hold.
    EXPECT_FALSE(launcher_window_file_write(p.string(), 199, 900));  // not saved; the old copy stays
    EXPECT_EQ(read(p), "# Launcher dimensions in logical UI units.\nlogical_width=1200\nlogical_height=900\n");
    int w = 1, h = 1;
    launcher_window_file_read(p.string(), &w, &h);
    EXPECT_EQ(w, 1200);
    EXPECT_EQ(h, 900);

    // A FIFO, a folder, a huge file and binary bytes are refused at once.
    fs::path fifo = dir / "fifo.ini", folder = dir / "folder.ini", huge = dir / "huge.ini", bin = dir / "bin.ini";
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
    // that just opened it would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    // Starts with a valid pair, so that a refusal must come from the size and not from the
    // contents.
    write(huge, "logical_width=1000\nlogical_height=700\n" + std::string(200000, '#'));
    // The text is 38 bytes long and the two binary ones make 40. The length has to be given, or
    // the string would end at the zero byte.
    write(bin, std::string("logical_width=1000\nlogical_height=700\n\0\x01", 40));
    for (const fs::path &bad : {fifo, folder, huge, bin}) {
        // Values that no file here contains, so any change to the width would show.
        w = h = 7;
        std::string text, why;
        EXPECT_FALSE(launcher_read_text_file(bad.c_str(), &text, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
        launcher_window_file_read(bad.string(), &w, &h);
        EXPECT_EQ(w, 7) << bad;
    }
    std::string why;
    // A missing file also returns false but gives no reason, which is how a caller tells "not
    // there" from "there but refused".
    EXPECT_FALSE(launcher_read_text_file((dir / "none").c_str(), nullptr, &why));
    EXPECT_TRUE(why.empty());
}

TEST_F(LauncherFiles, PathFilesReadSkipAndWrite) {
    write(dir / "disc.bin", "data");
    // The first path file names a disc that does not exist, so the search has to pass over it and
    // go on to disc.cfg, whose "\r\n" must be stripped for the path to match.
    write(dir / "rom.cfg", (dir / "missing.cue").string() + "\n");
    write(dir / "disc.cfg", (dir / "disc.bin").string() + "\r\n");
    char out[512];
    EXPECT_TRUE(launcher_find_start_path(nullptr, "", out, sizeof(out)));
    EXPECT_EQ(std::string(out), (dir / "disc.bin").string());
    // A path file that is a FIFO is refused, not waited on.
    fs::remove(dir / "disc.cfg");
    ASSERT_EQ(mkfifo((dir / "disc.cfg").c_str(), 0600), 0);
    EXPECT_FALSE(launcher_find_start_path(nullptr, "", out, sizeof(out)));

    // Takes the FIFO away so that the save below can create a regular disc.cfg.
    fs::remove(dir / "disc.cfg");
    auto model = std::make_unique<LauncherModel>();
    LauncherHostConfig host{};
    host.skip_path_files = 0;
    host.bios_check_enabled = 1;
    launcher_model_init(model.get(), nullptr, &host, (dir / "disc.bin").c_str());
    launcher_save_path_files(model.get());
    // Both files get the same path, and the stale entry in rom.cfg is replaced.
    EXPECT_EQ(read(dir / "rom.cfg"), (dir / "disc.bin").string() + "\n");
    EXPECT_EQ(read(dir / "disc.cfg"), (dir / "disc.bin").string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "bios.cfg"));  // an empty BIOS writes nothing
    EXPECT_EQ(read(dir / "exe" / "rom.cfg"), (dir / "disc.bin").string() + "\n");  // and beside the executable
    // The player's own files survive empty values: a BIOS that is not checked
    // and, below, no content at all, neither write nor remove anything.
    write(dir / "bios.cfg", "/home/me/bios.bin\n");
    write(dir / "exe" / "bios.cfg", "/home/me/bios.bin\n");
    launcher_save_path_files(model.get());
    EXPECT_EQ(read(dir / "bios.cfg"), "/home/me/bios.bin\n");
    EXPECT_EQ(read(dir / "exe" / "bios.cfg"), "/home/me/bios.bin\n");
    // With the content emptied, the last disc stays in the files: saving nothing is not taken as a
    // wish to forget it.
    launcher_set_content(model.get(), "");
    launcher_save_path_files(model.get());
    for (const fs::path &d : {dir, dir / "exe"}) {
        EXPECT_EQ(read(d / "rom.cfg"), (dir / "disc.bin").string() + "\n") << d;
        EXPECT_EQ(read(d / "disc.cfg"), (dir / "disc.bin").string() + "\n") << d;
        EXPECT_EQ(read(d / "bios.cfg"), "/home/me/bios.bin\n") << d;
    }
}

TEST_F(LauncherFiles, CoverListOrderAndFilter) {
    fs::path folder = dir / "art" / "SCUS-94900";
    fs::create_directories(folder);
    for (const char *n : {"back.png", "Disc.jpg", "FRONT.png", "extra.tga", "cover.PNG", "cover.webp",
                          "cover.png.bak"})
        write(folder / n, "x");
    // A folder with an image's name must not be listed. It sits next to FRONT.png, so the test
    // needs a file system that tells upper from lower case.
    fs::create_directory(folder / "front.png");
    // The link leads to a good image and is left out all the same, as links are not followed.
    fs::create_symlink(folder / "back.png", folder / "link_front.png");
    std::vector<std::string> names;
    for (const std::string &p : launcher_cover_list((dir / "art").string(), "SCUS-94900"))
        names.push_back(fs::path(p).filename().string());
    // Front, back and disc lead in that order whatever their case, and the others follow by name.
    // The .webp and .bak files drop out because of their extensions.
    EXPECT_EQ(names, (std::vector<std::string>{"FRONT.png", "back.png", "Disc.jpg", "cover.PNG", "extra.tga"}));
    const std::string too_long(65, 'A');  // outlives the loop, unlike a temporary in the list
    // The id becomes a folder name, so a leading dot, a slash, an empty id and one of 65
    // characters are turned down before they can lead elsewhere.
    for (const char *bad : {".hidden", "a/b", "", too_long.c_str()})
        EXPECT_TRUE(launcher_cover_list((dir / "art").string(), bad).empty()) << bad;
    EXPECT_TRUE(launcher_cover_list((dir / "nothing").string(), "SCUS-94900").empty());
}

// Plays the host's card reader: a card is formatted if it has exactly 131072 bytes and begins with
// "MC". The size is tested first, so the two letters are never read from a shorter string. It
// returns 1 even for a file that cannot be opened, with `formatted` false.
int summary(const char *path, LauncherCardSummary *out) {
    std::ifstream f(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(f)), {});
    out->formatted = d.size() == 131072 && d[0] == 'M' && d[1] == 'C';
    return 1;
}

TEST_F(LauncherFiles, NewCardNeverOverwrites) {
    auto model = std::make_unique<LauncherModel>();
    LauncherHostConfig host{};
    host.card_summary_fn = summary;
    launcher_model_init(model.get(), nullptr, &host, nullptr);
    char why[128];
    fs::path card = dir / "new.mcd";
    ASSERT_TRUE(launcher_create_card(model.get(), 0, card.c_str(), why, sizeof(why))) << why;
    // 131072 bytes is 128 KiB, the size that `summary` insists on.
    EXPECT_EQ(fs::file_size(card), 131072u);
    EXPECT_TRUE(model->card_formatted[0]);
    EXPECT_STREQ(model->settings.memcard_path[0], card.c_str());
    write(dir / "taken.mcd", "keep me");
    EXPECT_FALSE(launcher_create_card(model.get(), 1, (dir / "taken.mcd").c_str(), why, sizeof(why)));
    EXPECT_STREQ(why, "That file already exists; choose a new name.");
    // The message alone would not prove much; the old contents show that the file was not
    // truncated on the way to the refusal.
    EXPECT_EQ(read(dir / "taken.mcd"), "keep me");
    // Named without an extension: the card is made as "<name>.mcd", and
    // "taken" is refused as "taken.mcd" is.
    ASSERT_TRUE(launcher_create_card(model.get(), 1, (dir / "plain").c_str(), why, sizeof(why))) << why;
    EXPECT_FALSE(fs::exists(dir / "plain"));
    EXPECT_EQ(fs::file_size(dir / "plain.mcd"), 131072u);
    EXPECT_STREQ(model->settings.memcard_path[1], (dir / "plain.mcd").c_str());
    EXPECT_FALSE(launcher_create_card(model.get(), 1, (dir / "taken").c_str(), why, sizeof(why)));
    EXPECT_EQ(read(dir / "taken.mcd"), "keep me");
}

// Cover and asset images: only regular files within the size limit that
// decode; a FIFO, a folder, garbage or a huge file gives no image at once.
TEST_F(LauncherFiles, ImagesRefuseBadFiles) {
    // Four pixels by two with three bytes each, the same numbers that are passed to the writer.
    uint8_t px[4 * 3 * 2] = {};
    FILE *f = std::fopen((dir / "ok.png").c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_TRUE(host_png_write(f, px, 4, 2, 3));
    // The loader opens the file by name, so the buffered bytes must be on disk first.
    std::fclose(f);
    int w = 0, h = 0;
    uint8_t *img = launcher_image_load_rgba((dir / "ok.png").c_str(), &w, &h);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // The caller owns the pixels and has to give them back through the launcher's own function.
    launcher_image_free(img);

    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.png");
    // Carries the correct PNG signature, so a check of the first bytes lets it through and the
    // decoder has to turn it down.
    write(dir / "garbage.png", std::string("\x89PNG\r\n\x1a\n") + std::string(5000, '\x7f'));
    {
        // Seeking ahead and writing one byte makes a file just over 40 MiB without writing all of
        // it. The block closes the stream, so the size is final before the load.
        std::ofstream big(dir / "huge.png", std::ios::binary);
        big.seekp(40 * 1024 * 1024);
        big.put('x');
    }
    for (const char *bad : {"fifo.png", "folder.png", "garbage.png", "huge.png", "missing.png"})
        EXPECT_EQ(launcher_image_load_rgba((dir / bad).c_str(), &w, &h), nullptr) << bad;
}

}  // namespace
