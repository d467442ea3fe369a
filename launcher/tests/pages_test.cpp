// The rules behind the launcher's pages without a window: hotkey clashes,
// gamepad code texts, card tile names, duplicate key bindings, fast-forward
// speeds, the hand-over between the settings block and the binding store,
// and new card files that never replace anything.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "input/mcd.h"
#include "launcher/model.h"
#include "launcher/page_rules.h"

namespace fs = std::filesystem;

namespace {

// Exercises the launcher's page rules directly on a LauncherModel, with no window opened. SetUp
// builds the model from a small host config and makes a temporary folder for the card files;
// TearDown deletes that folder. The tests write key texts, pad codes or paths into the model or
// its binding store, call one rule, then read back its result and the state it left. Settings and
// bindings are two copies of the same choices: a push fills the store from the settings, a pull or
// a save brings the store's values back.
struct PagesTest : ::testing::Test {
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherHostConfig host{};
    fs::path dir;
    void SetUp() override {
        // mkdtemp fills in the X's in place, so the template has to be a writable array and not a
        // string literal.
        char t[] = "/tmp/qv_launcher_pages_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        host.platform_key = "psx";
        host.hotkey_action_count = 4;
        // Speeds are kept in tenths: 10 is 1.0x and 50 is 5.0x. The clamping test depends on these
        // two limits.
        host.ff_speed_min_x10 = 10;
        host.ff_speed_max_x10 = 50;
        host.ff_speed_step_x10 = 10;
        host.skip_path_files = 1;
        launcher_model_init(model.get(), nullptr, &host, nullptr);
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
};

// Every hotkey the game has is shown (none it lacks), and two that share a
// key clash both ways, key by key through lists and modifier spellings.
TEST_F(PagesTest, TheMaskShowsEveryGameHotkeyAndSharedKeysClashBothWays) {
    int shown[LAUNCHER_HOTKEY_ACTIONS];
    int n = ui_hotkeys_shown(model.get(), shown);
    std::vector<std::string> names;
    // The shown array holds action numbers, not texts, and only its first n entries are filled.
    // The names are compared in the order the page lists them.
    for (int i = 0; i < n; i++) names.push_back(ui_hotkey_action_name(shown[i]));
    EXPECT_EQ(names, (std::vector<std::string>{"Fullscreen", "Fast-forward", "Volume up", "Volume down", "FPS readout",
                                               "Rewind", "Save states menu", "Menu", "Fast-forward toggle",
                                               "Quick save", "Quick load", "Scanlines", "Analog mode"}));
    EXPECT_STREQ(ui_hotkey_action_name(LAUNCHER_HOTKEY_ACTIONS), "?");

    // Each action first gets a text of its own (K0, K1 and so on), so a clash found later can come
    // only from the entries a test overwrites.
    for (int a = 0; a < LAUNCHER_HOTKEY_ACTIONS; a++) std::snprintf(model->bindings.hotkeys[a], 32, "K%d", a);
    EXPECT_EQ(ui_hotkey_conflict(model.get(), 4), -1);
    struct Case {
        const char *a, *b;  // FPS readout (9) and Rewind (14)
        bool clash;
        const char *key;  // as the first text spells it
    } cases[] = {
        {"F8", "F8", true, "F8"},
        {"f8", "F8", true, "f8"},
        {"Ctrl+L, F10", "F10", true, "F10"},
        {"Shift+Ctrl+X", "Ctrl+Shift+X", true, "Shift+Ctrl+X"},
        {"Ctrl+X", "X", false, ""},
        {"Keypad +, F2", "F2", true, "F2"},
        {"Keypad +", "Keypad -", false, ""},
        {"Ctrl+,", "Ctrl+,", true, "Ctrl+,"},
        {"(unbound)", "(unbound)", false, ""},
        {"", "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        std::strcpy(model->bindings.hotkeys[9], c.a);
        std::strcpy(model->bindings.hotkeys[14], c.b);
        char key[32];
        // The result is the number of the other action, or -1. The key buffer gets the one shared
        // key, not the whole list: "Ctrl+L, F10" against "F10" gives "F10". Without a clash it
        // must come back as an empty string. "Ctrl+," shows that a comma can be the key itself and
        // not just a list separator.
        EXPECT_EQ(ui_hotkey_conflict(model.get(), 9, key, sizeof key), c.clash ? 14 : -1);
        EXPECT_STREQ(key, c.key);
        // Asked from the other side and without a buffer, the rule has to point back at 9.
        EXPECT_EQ(ui_hotkey_conflict(model.get(), 14), c.clash ? 9 : -1);
    }
    // A hidden action (Reset) never clashes.
    std::strcpy(model->bindings.hotkeys[1], "F9");
    std::strcpy(model->bindings.hotkeys[17], "F9");
    EXPECT_EQ(ui_hotkey_conflict(model.get(), 17), -1);
}

// A capture that made a clash names the other hotkey; one that made none
// clears the notice; without a change nothing is looked at.
TEST_F(PagesTest, ACaptureThatMadeAClashIsNamed) {
    for (int a = 0; a < LAUNCHER_HOTKEY_ACTIONS; a++) std::snprintf(model->bindings.hotkeys[a], 32, "K%d", a);
    // A freshly initialised model has no change marked, so the call reports false.
    EXPECT_FALSE(ui_hotkey_note_change(model.get()));
    std::strcpy(model->bindings.hotkeys[9], "F8");
    std::strcpy(model->bindings.hotkeys[14], "F8");
    // Stands for what a key capture leaves behind: the number of the action just rebound. The
    // notice is worked out for that action only.
    model->bindings.hotkey_changed = 9;
    EXPECT_TRUE(ui_hotkey_note_change(model.get()));
    EXPECT_STREQ(model->hotkey_notice, "F8 is also bound to Rewind");
    // The mark is used up by the call. If it stayed, the same change would be handled again on the
    // next call.
    EXPECT_EQ(model->bindings.hotkey_changed, -1);
    std::strcpy(model->bindings.hotkeys[9], "F2");
    model->bindings.hotkey_changed = 9;
    // True means that a change was handled, not that a clash was found; here the clash is gone and
    // the old notice has to go with it.
    EXPECT_TRUE(ui_hotkey_note_change(model.get()));
    EXPECT_STREQ(model->hotkey_notice, "");
    // Pad shortcuts: the save-state menu's chord given to fast forward too.
    model->bindings.shortcut_count = 4;
    // 2040 is 1000 plus a button mask of 1040, which is bit 10 (r1) and bit 4 (select). The notice
    // therefore reads "select + r1", lowest bit first.
    model->bindings.shortcut_pads[1] = 2040;
    model->bindings.shortcut_pads[2] = 2040;
    // Pad shortcuts have a change mark of their own, apart from hotkey_changed, and the same call
    // looks at both.
    model->bindings.shortcut_pad_changed = 2;
    EXPECT_TRUE(ui_hotkey_note_change(model.get()));
    EXPECT_STREQ(model->hotkey_notice, "select + r1 is also bound to Save states menu");
}

// One integer holds every kind of binding. Zero and below is unbound, and small values are a
// button number plus one. From 100 on they are axis halves, even for minus and odd for plus, so
// 111 is axis 5 plus. From 1000 on the rest is a button mask: 1017 is bits 0 and 4, "a + select".
// A bare 1000 has an empty mask and counts as unbound.
TEST(PadCodeText, EveryFormOfCode) {
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {0, "(unbound)"},     {-4, "(unbound)"},       {1, "a"},
        {5, "select"},        {8, "l3"},               {10, "l1"},
        {101, "leftx+"},      {100, "leftx-"},         {111, "righttrigger+"},
        {1000, "(unbound)"},  {1000 + (1 << 4) + (1 << 0), "a + select"},
        {1000 + (1 << 9) + (1 << 10), "l1 + r1"},
    };
    for (const Case &c : cases) {
        char out[100];
        ui_pad_code_text(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.code;
    }
}

// Both slash styles end a folder part. An empty last part, from an empty path or a trailing slash,
// falls back to the slot name, which counts from 1 while the slot argument counts from 0. The long
// name is cut to 39 characters although the buffer holds 64, so the limit belongs to the rule and
// not to the buffer.
TEST(CardName, LastPartOrTheSlotName) {
    struct Case {
        const char *path;
        int slot;
        const char *name;
    } cases[] = {
        {"/home/p/cards/save1.mcd", 0, "save1.mcd"},
        {"C:\\cards\\two.mcr", 1, "two.mcr"},
        {"", 1, "Memory Card 2"},
        {"/home/p/cards/", 0, "Memory Card 1"},
        {"/x/abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG.mcd", 0, "abcdefghijklmnopqrstuvwxyz0123456789ABC"},
    };
    for (const Case &c : cases) {
        char out[64];
        ui_card_name(c.path, c.slot, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.path;
    }
    // Each set bit is a used block: bits 0, 3 and 14 make 3. A card has 15 blocks for saves, so
    // bit 15 must not be counted and a full mask gives 15, not 16.
    EXPECT_EQ(ui_card_used_count(uint16_t(1 | 1 << 3 | 1 << 14)), 3);
    EXPECT_EQ(ui_card_used_count(0xFFFF), 15);
}

TEST_F(PagesTest, FastForwardSpeedsAreClampedAndRounded) {
    struct Case {
        double typed;
        int stored;
    } cases[] = {{7.3, 50}, {0.5, 10}, {2.26, 23}, {1.0, 10}};
    for (const Case &c : cases) {
        EXPECT_TRUE(ui_ff_speed_set(model.get(), c.typed));
        EXPECT_EQ(model->settings.fast_forward_speed_x10, c.stored) << c.typed;
    }
    // Values that are not finite are refused, not clamped: infinity does not turn into the 5.0x
    // maximum, and the 10 from the last case stays.
    EXPECT_FALSE(ui_ff_speed_set(model.get(), std::nan("")));
    EXPECT_FALSE(ui_ff_speed_set(model.get(), INFINITY));
    EXPECT_EQ(model->settings.fast_forward_speed_x10, 10);
    ui_ff_preset(model.get(), 3);
    EXPECT_EQ(model->settings.fast_forward_speed_x10, 30);
    EXPECT_DOUBLE_EQ(ui_ff_speed_shown(model.get()), 3.0);
}

TEST_F(PagesTest, KeysBoundTwiceNameEachOther) {
    LauncherPlayer &p = model->bindings.players[0];
    // Each control has a main key in column 0 and an alternate in column 1. Distinct main keys and
    // unbound alternates leave the three X entries below as the only repeats.
    for (int c = 0; c < 24; c++) {
        std::snprintf(p.binds[c][0], 32, "K%d", c);
        std::strcpy(p.binds[c][1], "(unbound)");
    }
    std::strcpy(p.binds[6][0], "X");   // Cross
    std::strcpy(p.binds[5][1], "X");   // Circle's alternate
    std::strcpy(p.binds[16][0], "X");  // L-Stick Up
    // Main and alternate keys are counted alike, so the X in Circle's second column is included.
    EXPECT_EQ(ui_key_text_count(model.get(), 0, "X"), 3);
    EXPECT_EQ(ui_key_text_count(model.get(), 0, "K1"), 1);
    // Twenty-three alternates still hold this text, yet it must count as zero, or unbound controls
    // would be reported as sharing a key.
    EXPECT_EQ(ui_key_text_count(model.get(), 0, "(unbound)"), 0);
    char out[160];
    // The control asked about (6) is left out and the others follow in control order, 5 before 16.
    ui_key_also_bound(model.get(), 0, 6, "X", out, sizeof out);
    EXPECT_STREQ(out, "Circle, L-Stick Up");
    ui_key_also_bound(model.get(), 0, 5, "X", out, sizeof out);
    EXPECT_STREQ(out, "Cross, L-Stick Up");
}

TEST_F(PagesTest, TheStoreHandsDevicesAndShortcutsBackToTheSettings) {
    // 1528 is 1000 plus 528, a chord of bits 9 and 4 (l1 and select). It is never changed in the
    // store, so it must come through the push and the later save unaltered.
    model->settings.hotkey_pads[2] = 1528;
    launcher_bindings_push(model.get());
    EXPECT_EQ(model->bindings.shortcut_count, 4);
    EXPECT_EQ(model->bindings.shortcut_pads[2], 1528);
    // A gamepad chosen on the page (instance id 0) and one the store then
    // forgets (switched to the keyboard).
    launcher_model_set_player_device(model.get(), 1, 2, 0, "Pad", "03000000abcd");
    EXPECT_EQ(model->bindings.players[1].joystick_id, 1);  // the store counts from 1
    launcher_bindings_pull(model.get());
    EXPECT_EQ(model->settings.player_source[1], 2);
    EXPECT_EQ(model->settings.player_pad_number[1], 1);
    // The id is back to counting from 0 here, so the pull has to undo the store's offset of one.
    EXPECT_EQ(model->player_pad_id[1], 0);
    EXPECT_STREQ(model->settings.player_gamepad_guid[1], "03000000abcd");
    // This changes the store alone; the settings still name the gamepad pulled above.
    launcher_set_player_device(&model->bindings, 1, LAUNCHER_DEVICE_KEYBOARD, 0, nullptr, nullptr);
    model->bindings.players[1].deadzone = 35;
    model->bindings.shortcut_pads[0] = 1003;
    LauncherSettings out{};
    // There is no pull before the save, so the save itself has to fetch the store's newer values.
    // Otherwise it would write out the old gamepad and its GUID.
    launcher_model_save(model.get(), &out);
    EXPECT_EQ(out.player_source[1], 1);
    EXPECT_STREQ(out.player_gamepad_guid[1], "");
    EXPECT_EQ(out.player_pad_number[1], 0);
    EXPECT_EQ(out.deadzone[1], 35);
    EXPECT_EQ(out.hotkey_pads[0], 1003);
    EXPECT_EQ(out.hotkey_pads[2], 1528);
}

std::string read_all(const fs::path &p) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
    // empty string.
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

size_t entries(const fs::path &d) {
    size_t n = 0;
    // Counts the folder's direct entries, dotfiles included, so a hidden temporary left behind
    // would raise the number. The iterator itself skips "." and "..".
    for (auto &e : fs::directory_iterator(d)) n += e.path().filename() != "." ? 1 : 0;
    return n;
}

TEST_F(PagesTest, ANewCardIsAnEmptyFormattedImageAndNeverReplacesAFile) {
    fs::path card = dir / "new.mcd";
    ASSERT_EQ(launcher_card_file_create(card.c_str()), 0);
    std::string bytes = read_all(card);
    // An ASSERT and not an EXPECT, because the comparison below reads 131072 bytes from this
    // string and would run past the end of a shorter one.
    ASSERT_EQ(bytes.size(), 131072u);
    std::vector<uint8_t> want(131072);
    mcd_format(want.data());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<const uint8_t *>(bytes.data())));
    EXPECT_EQ(bytes.substr(0, 2), "MC");
    EXPECT_EQ(entries(dir), 1u) << "no temporary is left behind";

    // A second New on the same name, on a link and on a folder: refused,
    // nothing changed.
    std::ofstream(dir / "old.mcd", std::ios::binary) << "precious";
    // The link leads to a file with content. A create that followed it would overwrite old.mcd,
    // which the read further down would show.
    fs::create_symlink(dir / "old.mcd", dir / "link.mcd");
    fs::create_directory(dir / "folder.mcd");
    for (const char *name : {"new.mcd", "old.mcd", "link.mcd", "folder.mcd"})
        EXPECT_EQ(launcher_card_file_create((dir / name).c_str()), -1) << name;
    EXPECT_EQ(read_all(dir / "old.mcd"), "precious");
    EXPECT_EQ(read_all(card), bytes);
    EXPECT_EQ(launcher_card_file_create(""), -1);
    EXPECT_EQ(launcher_card_file_create(nullptr), -1);
    // The four are the new card, the old file, the link and the folder, so none of the refused
    // calls left a temporary either.
    EXPECT_EQ(entries(dir), 4u);
}

TEST_F(PagesTest, AReadOnlyOrFullFolderLeavesNoCardBehind) {
    fs::path ro = dir / "ro";
    fs::create_directory(ro);
    std::ofstream(ro / "old.mcd") << "old card";
    // Without write permission the folder can still be listed and read, but no file can be created
    // in it.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    // Root is not held back by permission bits, so the create would succeed there and the checks
    // would fail for no fault of the code.
    if (geteuid() != 0) {
        EXPECT_EQ(launcher_card_file_create((ro / "new.mcd").c_str()), -1);
        EXPECT_FALSE(fs::exists(ro / "new.mcd"));
        EXPECT_EQ(read_all(ro / "old.mcd"), "old card");
    }
    // TearDown restores rights on the top folder only, not on those below. Without write
    // permission here, remove_all could not delete old.mcd.
    fs::permissions(ro, fs::perms::owner_all);

    // A full disk, as a file-size limit in a child: the write fails part
    // way and neither the card nor its temporary stays.
    fs::path full = dir / "full";
    fs::create_directory(full);
    // The limit applies to a whole process and a lowered hard limit cannot normally be raised
    // again, so it is set in a child and the test process keeps its own.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error that the card code has to handle.
        signal(SIGXFSZ, SIG_IGN);
        // 65536 bytes is half of a 131072-byte card, so the file can be started but not finished.
        struct rlimit r = {65536, 65536};
        setrlimit(RLIMIT_FSIZE, &r);
        // _exit leaves at once, so the child runs neither the fixture's TearDown nor the rest of
        // the test program. Status 0 means that the create reported its failure.
        _exit(launcher_card_file_create((full / "new.mcd").c_str()) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the card was reported written";
    EXPECT_EQ(entries(full), 0u);
}

}  // namespace
