// The launcher's binding files: keybinds.ini and [KeyMap] as the launcher
// reads and writes them, the input.ini gamepad store, the per-player model
// operations, and binding capture from raw events. Files written here are
// read back by the runtime's own loaders where both sides share a file.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "input/gamepad.h"
#include "input/ini_edit.h"
#include "input/keybinds.h"
#include "input/launcher_bindings.h"
#include "input/launcher_keys.h"
#include "input/pad_binds.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string. Binary mode keeps every byte, so the
// exact comparisons below also see line endings.
std::string read_bindings_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}
// Replaces the whole file. The stream closes on return, so the text is on disk before the next
// call reads it, and binary mode keeps the \r\n of the IniSetValueCases row as written.
void spit(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Indices into launcher_control_names and the first index of a player's binds, so the order must
// match that table: CROSS is 6, SELECT 15, LS_UP 16. The controls from 17 to 23 have no name here.
enum { UP, DOWN, LEFT, RIGHT, TRIANGLE, CIRCLE, CROSS, SQUARE, L1, L2, R1, R2, L3, R3, START, SELECT, LS_UP };

// Gives each test its own folder, named by process id and test name so that parallel runs do not
// share files, and clears the state that outlives a single test: the pad stores, the loaded keys
// and the two launcher paths.
class LauncherFiles : public ::testing::Test {
protected:
    fs::path dir;
    LauncherBindingModel model;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_lbind_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Pad stores and loaded keys live for the whole process, so both are dropped before each
        // test. FifthSpecFindsNoStore also needs all four store slots free when it starts.
        pad_binds_release_all();
        launcher_keys_forget();
        // Calls that take only the model, such as hotkey_set, find their files through these two
        // globals. They must point into the test's folder before anything is written.
        launcher_config_path = (dir / "config.ini").string();
        launcher_binding_path = (dir / "keybinds.ini").string();
        model = LauncherBindingModel{};
        // Key events carry the keycodes of SDL's default keymap.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // SDL picks its video driver in this call, so the dummy driver has to be in the
        // environment by now; it needs no display. A failure here skips the test body, but
        // TearDown still runs.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        fs::remove_all(dir);
    }
    fs::path keys() const { return dir / "keybinds.ini"; }
    fs::path ini() const { return dir / "input.ini"; }
    fs::path config() const { return dir / "config.ini"; }
    // No path for input.ini is passed: it is looked for in the same folder, so ini() has to stay
    // beside keys().
    void load_all() { bindings_load_all(&model, config().c_str(), keys().c_str()); }
    // The source text of one control as the pad store resolves it. A null id asks for the general
    // [mapping]; an id without an entry of its own gets the general source too.
    std::string pad_text(const char *id, int control) {
        char out[64];
        pad_binds_source_text(&pad_binds_ps1_layout, ini().c_str(), id, control, out, sizeof out);
        return out;
    }
    // The index counts from 0, while the bindings_ calls for keys, pads, profiles and resets count
    // players from 1. A joystick_id of 0 means not connected; otherwise it is SDL's instance id
    // plus one.
    void gamepad_player(int index, const char *identity, int joystick_id = 0, const char *name = "") {
        launcher_set_player_device(&model, index, LAUNCHER_DEVICE_GAMEPAD, joystick_id, name, identity);
    }
};

// ---- keybinds.ini ----

TEST_F(LauncherFiles, MissingKeybindsIsWrittenWithTheDefaultsAndTheRuntimeReadsTheSameKeys) {
    // Loading a path with no file writes the defaults there, one section for each of the five
    // players, with control names padded so that the equals signs line up.
    launcher_keys_load(keys().string());
    std::string text = read_bindings_file(keys());
    EXPECT_NE(text.find("[player5]\n"), std::string::npos);
    EXPECT_NE(text.find("triangle  = A\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("rs_up     = None\n"), std::string::npos);
    // The runtime reads the launcher's file to the same keys.
    input_keybinds_reset_defaults();
    // The reset above has already filled in default keys. Clearing them means that the matches
    // below can only come from the parsed file.
    for (int p = 0; p < 5; ++p)
        for (int r = 0; r < 24; ++r) keybind_primary[p][r] = 0;
    input_keybinds_parse(keys().string());
    // SDL scancodes in the order of launcher_control_names: 4 is A for triangle, 27 is X for
    // cross, 229 is Right Shift for select. The left stick repeats the arrow keys, and the four
    // zeros leave the right stick unbound.
    const int expect[24] = {82, 81, 80, 79, 4, 22, 27, 29, 20, 8, 26, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};
    for (int c = 0; c < 24; ++c) {
        EXPECT_EQ(launcher_keys_get(keys().string(), 0, c, 0), expect[c]) << launcher_control_names[c];
        // The runtime's rows are matched by name, so the two tables need not share an order. A
        // name without a row leaves -1, and the assertion then stops the test before -1 is used as
        // an index.
        int row = -1;
        for (int r = 0; r < 24; ++r)
            if (std::string(keybind_rows[r].name) == launcher_control_names[c]) row = r;
        ASSERT_GE(row, 0);
        EXPECT_EQ(keybind_primary[0][row], expect[c]) << launcher_control_names[c];
    }
}

// Directions, start and select alone do not make a file count as one of these binding files. It is
// replaced as a whole, so the user's W for up is lost and up is 82, the arrow key, again.
TEST_F(LauncherFiles, FileWithoutAnyPs1OnlyControlIsReplacedByTheDefaults) {
    spit(keys(), "[player1]\nup = W\ndown = S\nleft = A\nright = D\nstart = Space\nselect = Tab\n");
    launcher_keys_load(keys().string());
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, UP, 0), 82);
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, START, 0), 40);
    EXPECT_NE(read_bindings_file(keys()).find("cross     = X\n"), std::string::npos);
}

// Covers the spellings the loader accepts, the fill-in for a section with no keys at all, and what
// a save makes of them.
TEST_F(LauncherFiles, SectionOfNoneGetsDefaultFirstKeysAndPairsRoundTrip) {
    // The section number is read as a number, so player01 is player 1. The two mouse spellings
    // name the same button and both load as 515.
    std::string text = "[player01]\ncross = X, Space\nsquare = mouse3\ncircle = RMB\n[player2]\n";
    for (int c = 0; c < 24; ++c) text += std::string(launcher_control_names[c]) + " = None\n";
    // Sections go up to player5; this one is read past without effect and is gone after the save.
    text += "[player6]\ncross = Q\n";
    spit(keys(), text);
    launcher_keys_load(keys().string());
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, CROSS, 0), 27);
    // The second name after the comma fills slot 1; 44 is Space.
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, CROSS, 1), 44);
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, SQUARE, 0), 515);
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, CIRCLE, 0), 515);
    // player 2 read as all unbound gets the default first keys
    EXPECT_EQ(launcher_keys_get(keys().string(), 1, CROSS, 0), 27);
    EXPECT_EQ(launcher_keys_get(keys().string(), 1, UP, 0), 82);
    // Saving writes from the loaded keys and not from the old text, so names come out in one
    // spelling: mouse3 and RMB both become Mouse3.
    launcher_keys_save(keys().string());
    std::string out = read_bindings_file(keys());
    EXPECT_NE(out.find("cross     = X, Space\n"), std::string::npos);
    EXPECT_NE(out.find("square    = Mouse3\n"), std::string::npos);
    EXPECT_EQ(out.find("[player6]"), std::string::npos);
}

// Names match without regard to case, and aliases such as esc, enter and rmb are accepted. Mouse
// buttons are 512 plus the button number, from 513 to 517, so Mouse6 yields 0. An unknown name
// yields 0 as well, the same as none, so the code alone does not tell them apart.
TEST_F(LauncherFiles, KeyNameTable) {
    const struct {
        const char *name;
        int code;
    } cases[] = {{"", 0},        {"X", 27},       {"space", 44},   {"Return", 40}, {"enter", 40}, {"LShift", 225},
                 {"esc", 41},    {"Backspace", 42}, {"MOUSE3", 515}, {"rmb", 515},   {"lmb", 513},  {"Mouse6", 0},
                 {"mouse", 0},   {"none", 0},     {"Right Shift", 229}, {"Keypad +", 87}, {"nonsense", 0}};
    for (const auto &c : cases) EXPECT_EQ(key_code_from_name(c.name), c.code) << c.name;
    // Files and pages word the same code differently: 0 is None in a file but (unbound) on a page.
    // Code 515 is written as Mouse3 whichever alias it was read from.
    EXPECT_EQ(launcher_key_file_name(515), "Mouse3");
    EXPECT_EQ(launcher_key_file_name(0), "None");
    EXPECT_EQ(bindings_key_name(0), "(unbound)");
    EXPECT_EQ(bindings_key_name(517), "Mouse5");
}

// One control does not hold the same key twice. Cross starts with X, 27, in slot 0; setting 27 in
// slot 1 empties slot 0, and the file says None, X so that the key is still the second one when
// read back.
TEST_F(LauncherFiles, SecondKeyEqualToTheFirstMovesIt) {
    launcher_keys_load(keys().string());
    launcher_keys_set(keys().string(), 0, CROSS, 1, 27);
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, CROSS, 0), 0);
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, CROSS, 1), 27);
    EXPECT_NE(read_bindings_file(keys()).find("cross     = None, X\n"), std::string::npos);
    // Out-of-range players and controls are ignored.
    launcher_keys_set(keys().string(), 5, CROSS, 0, 4);
    // Controls run from 0 to 23 and players from 0 to 4, so 24 here and player 5 above are each
    // the first value past the end.
    launcher_keys_set(keys().string(), 0, 24, 0, 4);
    // Reading out of range gives 0, the same as an unbound key.
    EXPECT_EQ(launcher_keys_get(keys().string(), 5, CROSS, 0), 0);
}

// A bad name costs only its own binding, while a file that cannot be a binding file is refused as
// a whole. In both cases the user's file stays on disk and the reason goes to stderr.
TEST_F(LauncherFiles, BadKeybindsFilesAreReportedAndLeftAlone) {
    // A name SDL does not know is reported with its line; the file stays.
    spit(keys(), "[player1]\ncross = Bogus Key\ntriangle = A\n");
    // Capture has to start before the load, because the message is printed during it.
    testing::internal::CaptureStderr();
    launcher_keys_load(keys().string());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("keybinds.ini line 2: \"Bogus Key\" names no key; cross of player 1 left unbound"),
              std::string::npos)
        << err;
    // Cross stays unbound and does not get its default: triangle still has a key, so the section
    // does not count as all unbound.
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, CROSS, 0), 0);

    // A file far too large to be a binding file is refused, not rewritten.
    launcher_keys_forget();
    // Ten bytes over the limit, so the size alone is enough to have it refused.
    std::string big(BINDING_FILE_MAX + 10, '#');
    spit(keys(), big);
    testing::internal::CaptureStderr();
    launcher_keys_load(keys().string());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not a binding file; using the default keys"), std::string::npos) << err;
    EXPECT_EQ(fs::file_size(keys()), big.size());
    // The refusal affects only the file. The launcher still has working keys in memory, here the
    // default X for cross.
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, CROSS, 0), 27);

    // A folder where the file should be is refused the same way.
    launcher_keys_forget();
    fs::remove(keys());
    fs::create_directory(keys());
    testing::internal::CaptureStderr();
    launcher_keys_load(keys().string());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("keybinds.ini"), std::string::npos) << err;
    // The folder is neither removed nor replaced by a new file, although the defaults are in use.
    EXPECT_TRUE(fs::is_directory(keys()));
}

// A write that fails halfway must leave the previous file complete. The new key still applies in
// memory, so file and memory differ until a later write succeeds.
TEST_F(LauncherFiles, FullDiskKeepsTheOldFileWhole) {
    launcher_keys_load(keys().string());
    std::string before = read_bindings_file(keys());
    // A file-size limit stands in for a full disk.
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the code can report.
    signal(SIGXFSZ, SIG_IGN);
    // 512 bytes is less than five sections of 24 lines need. Only the soft limit drops; the hard
    // limit is kept, since an ordinary process could not raise it again.
    struct rlimit small = {512, old_limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    testing::internal::CaptureStderr();
    launcher_keys_set(keys().string(), 0, CROSS, 0, 4);
    std::string err = testing::internal::GetCapturedStderr();
    // The limit holds for the whole process, so it is lifted before the checks and before later
    // tests write their files.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_NE(err.find("not written"), std::string::npos) << err;
    EXPECT_EQ(read_bindings_file(keys()), before);
    EXPECT_EQ(launcher_keys_get(keys().string(), 0, CROSS, 0), 4);  // the model keeps the edit
}

// ---- config.ini editing and hotkeys ----

TEST_F(LauncherFiles, IniSetValueCases) {
    // One rule per row: a missing file is created; section and key match without case, and the
    // section keeps its spelling; a commented-out key is replaced in place, unless a live line
    // exists, which then wins; a new key goes before the blank lines that end its section; a null
    // value writes an empty one and \r\n becomes \n; the same key in another section is left
    // alone; KeyMapX is not KeyMap.
    const struct {
        const char *before;
        const char *section, *key, *value;
        const char *after;
    } cases[] = {
        {nullptr, "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
        {"[keymap]\nturbo=F1\n", "KeyMap", "Turbo", "Tab", "[keymap]\nTurbo = Tab\n"},
        {"[KeyMap]\n#Rewind=F8\n", "KeyMap", "Rewind", "F2", "[KeyMap]\nRewind = F2\n"},
        {"[KeyMap]\n# Rewind = F8\nRewind=F3\n", "KeyMap", "Rewind", "F2", "[KeyMap]\n# Rewind = F8\nRewind = F2\n"},
        {"[KeyMap]\nA = 1\n\n\n[Other]\nB = 2", "KeyMap", "C", "3", "[KeyMap]\nA = 1\nC = 3\n\n\n[Other]\nB = 2\n"},
        {"[Video]\r\nscale = 2\r\n", "KeyMap", "Pause", nullptr, "[Video]\nscale = 2\n\n[KeyMap]\nPause = \n"},
        {"[Video]\nTurbo = 1\n[KeyMap]\n", "KeyMap", "Turbo", "F9", "[Video]\nTurbo = 1\n[KeyMap]\nTurbo = F9\n"},
        {"[KeyMapX]\nTurbo = 1\n", "KeyMap", "Turbo", "F9", "[KeyMapX]\nTurbo = 1\n\n[KeyMap]\nTurbo = F9\n"},
    };
    for (const auto &c : cases) {
        // Removed on every pass, so a row whose before text is null starts with no file and not
        // with the previous row's result.
        fs::remove(config());
        if (c.before) spit(config(), c.before);
        ASSERT_TRUE(ini_set_value(config().string(), c.section, c.key, c.value));
        EXPECT_EQ(read_bindings_file(config()), c.after) << (c.before ? c.before : "(missing)");
    }
    // The folder part ends at the last slash or backslash. A bare name or a null path has no
    // folder, so the result is relative to the working directory.
    EXPECT_EQ(ini_sibling_path("/a/b/keybinds.ini", "input.ini"), "/a/b/input.ini");
    EXPECT_EQ(ini_sibling_path("C:\\x\\keybinds.ini", "input.ini"), "C:\\x\\input.ini");
    EXPECT_EQ(ini_sibling_path("keybinds.ini", "input.ini"), "input.ini");
    EXPECT_EQ(ini_sibling_path(nullptr, "input.ini"), "input.ini");
    // An empty file name gives an empty path and not the folder itself.
    EXPECT_EQ(ini_sibling_path("/a/", ""), "");
}

TEST_F(LauncherFiles, HotkeysAndShortcutsLoadFromKeyMap) {
    // Turbo under [Video] must not count, the comment after Ctrl+F8 is cut off, and keys match
    // without case. An empty value and none both unbind.
    spit(config(), "[Video]\nTurbo = X\n[KeyMap]\n  Rewind = Ctrl+F8   # held\nTURBO=\nPause = none\nquicksave = F1\n"
                   "SaveStateMenu = F6\n");
    hotkeys_load(&model);
    EXPECT_STREQ(model.hotkeys[14], "Ctrl+F8");
    EXPECT_STREQ(model.hotkeys[4], "(unbound)");
    EXPECT_STREQ(model.hotkeys[2], "(unbound)");
    EXPECT_STREQ(model.hotkeys[18], "F1");
    // Entries that the file does not mention show their default, which can be a list of several
    // chords.
    EXPECT_STREQ(model.hotkeys[0], "Alt+Return, Ctrl+F") << "the game's own defaults";
    EXPECT_STREQ(model.hotkeys[16], "Ctrl+L, F10");
    EXPECT_STREQ(model.hotkeys[20], "F6");
    EXPECT_STREQ(model.hotkeys[21], "F3");
    // This entry has no default either, so its text is empty, unlike the (unbound) of an entry
    // that the file clears.
    EXPECT_STREQ(model.hotkeys[5], "");
    EXPECT_EQ(model.shortcut_keys[0], 0);   // "Ctrl+F8" is no plain key
    // SDL's scancode for F6. The shortcut and hotkeys[20] both come from the SaveStateMenu line.
    EXPECT_EQ(model.shortcut_keys[1], 63);  // F6
    EXPECT_EQ(model.shortcut_keys[2], 0);   // an empty value names no key
    // None of the file's lines sets this shortcut, so its default stands: 66 is SDL's scancode for
    // F9.
    EXPECT_EQ(model.shortcut_keys[3], 66);
}

// Starts without a [KeyMap] section, so the first write has to add it behind the existing text,
// which stays as it is.
TEST_F(LauncherFiles, HotkeySetComposesModifiersAndWritesKeyMap) {
    spit(config(), "[Video]\nscale = 3\n");
    hotkey_set(&model, 18, SDLK_F1, KMOD_LSHIFT);
    // Left and right modifiers are written alike and in a fixed order: right Ctrl with left Alt
    // becomes Ctrl+Alt+Return.
    hotkey_set(&model, 0, SDLK_RETURN, KMOD_RCTRL | KMOD_LALT);
    // Clears the Fast-forward hotkey. The next call sets the Turbo shortcut, which is the same
    // file entry, so F10 wins and the file ends up with a single Turbo line.
    hotkey_set(&model, 4, 0, 0);
    shortcut_key_set(&model, 2, SDL_SCANCODE_F10);
    EXPECT_STREQ(model.hotkeys[18], "Shift+F1");
    EXPECT_STREQ(model.hotkeys[0], "Ctrl+Alt+Return");
    EXPECT_STREQ(model.hotkeys[4], "F10") << "the Turbo shortcut's key is the Fast-forward hotkey's";
    // New keys are appended in the order they were first set, which is why QuickSave stands before
    // Fullscreen.
    EXPECT_EQ(read_bindings_file(config()), "[Video]\nscale = 3\n\n[KeyMap]\nQuickSave = Shift+F1\nFullscreen = Ctrl+Alt+Return\n"
                               "Turbo = F10\n");
    EXPECT_EQ(model.shortcut_keys[2], SDL_SCANCODE_F10);
    // Reloading gives the same texts back.
    LauncherBindingModel again;
    // A fresh model loads through the global config path, so these texts come from the file and
    // not from the edited model.
    hotkeys_load(&again);
    EXPECT_STREQ(again.hotkeys[18], "Shift+F1");
    EXPECT_STREQ(again.hotkeys[0], "Ctrl+Alt+Return");
    EXPECT_STREQ(again.hotkeys[4], "F10");
    EXPECT_EQ(again.shortcut_keys[2], SDL_SCANCODE_F10);
}

// A pad shortcut's key and its hotkey are one [KeyMap] entry: setting
// either shows in both, and the change is marked for the pages to check.
TEST_F(LauncherFiles, ShortcutKeysAndTheirHotkeysStayInStep) {
    spit(config(), "[KeyMap]\n");
    hotkeys_load(&model);
    shortcut_key_set(&model, 0, SDL_SCANCODE_F8);  // Rewind
    EXPECT_STREQ(model.hotkeys[14], "F8");
    // Holds the index of the hotkey, not of the shortcut: shortcut 0 belongs to hotkey 14.
    EXPECT_EQ(model.hotkey_changed, 14);
    hotkey_set(&model, 4, SDLK_F11, 0);  // Fast-forward, the Turbo shortcut
    EXPECT_EQ(model.shortcut_keys[2], SDL_SCANCODE_F11);
    EXPECT_EQ(model.hotkey_changed, 4);
    hotkey_set(&model, 4, SDLK_F11, KMOD_LCTRL);
    EXPECT_EQ(model.shortcut_keys[2], 0) << "a chord is no plain key for the shortcut column";
    // Key 0 unbinds the shortcut and its hotkey together.
    shortcut_key_set(&model, 0, 0);
    EXPECT_STREQ(model.hotkeys[14], "(unbound)");
    // Unbinding writes None and keeps the line. Without a line, the next load would bring the
    // default key back.
    EXPECT_EQ(read_bindings_file(config()), "[KeyMap]\nRewind = None\nTurbo = Ctrl+F11\n");
}

// ---- input.ini store ----

TEST_F(LauncherFiles, MissingInputIniGetsHeaderControllerAndAllControls) {
    // Asking for the count is enough to create the file. The general [mapping] is not a gamepad
    // entry, so the count is 0.
    EXPECT_EQ(pad_binds_count(&pad_binds_ps1_layout, ini().c_str()), 0);
    std::string text = read_bindings_file(ini());
    EXPECT_EQ(text.rfind("; Quorvanix input mapping.", 0), 0u);
    EXPECT_NE(text.find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n"), std::string::npos);
    EXPECT_NE(text.find("[mapping]\nup        = dpup\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = rightx+\n"), std::string::npos);
}

// One load that meets several kinds of bad or old values: it repairs what it understands, writes
// the result back and carries sections it does not own along.
TEST_F(LauncherFiles, RepairsAndLegacyRewriteKeepForeignSections) {
    // The up control takes only its own d-pad button, so dpdown is repaired, and of a list such as
    // a, b only the first source stays.
    spit(ini(), "[controller]\nenabled = true\ndeadzone = 4000\n\n[mapping]\nup = dpdown\ncross = a, b\n"
                "[mapping.ABCDEF0123456789]\ndeadzone = 250\nname = Pad One\nname = Other\ncircle = none\n"
                "[Mapping.other]\ndeadzone = -5\n[custom]\nkeep = me\n");
    // Counts the two pad sections, whose prefix matches without case; the general [mapping] and
    // [custom] are not pads.
    EXPECT_EQ(pad_binds_count(&pad_binds_ps1_layout, ini().c_str()), 2);
    EXPECT_EQ(pad_text(nullptr, UP), "dpup");  // repaired
    EXPECT_EQ(pad_text(nullptr, CROSS), "a");
    EXPECT_EQ(pad_text("abcdef0123456789", CIRCLE), "b");  // "none" falls back to [mapping], then the default
    // Deadzones are held to 0 through 100: 250 becomes 100 and the -5 of the other pad becomes 0.
    // A pad without an entry reports 10.
    EXPECT_EQ(pad_binds_deadzone(&pad_binds_ps1_layout, ini().c_str(), "ABCDEF0123456789"), 100);
    EXPECT_EQ(pad_binds_deadzone(&pad_binds_ps1_layout, ini().c_str(), "other"), 0);
    EXPECT_EQ(pad_binds_deadzone(&pad_binds_ps1_layout, ini().c_str(), "unknown"), 10);
    char name[64];
    pad_binds_name(&pad_binds_ps1_layout, ini().c_str(), "abcdef0123456789", name, sizeof name);
    // Of two name lines in a section, the first counts.
    EXPECT_STREQ(name, "Pad One");
    std::string text = read_bindings_file(ini());
    // The old mapping sections are taken out from between the foreign ones, so [custom] now
    // follows [controller] directly with its lines unchanged.
    EXPECT_NE(text.find("[controller]\nenabled = true\ndeadzone = 4000\n[custom]\nkeep = me\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("cross     = a\n"), std::string::npos);
    // Controls that the old file did not list are written out with their defaults.
    EXPECT_NE(text.find("ls_up     = lefty-\n"), std::string::npos);
    // The identity is written in lower case, and the corrected deadzone reaches the file as well
    // as memory.
    EXPECT_NE(text.find("[mapping.abcdef0123456789]\ndeadzone  = 100\n"), std::string::npos) << text;
    // Names move out of the pad's own section into one shared [gamepads] list.
    EXPECT_NE(text.find("[gamepads]\nabcdef0123456789 = Pad One\n"), std::string::npos);
    // The dropped second name is gone. The search is case-sensitive, so the pad section named
    // other does not match it.
    EXPECT_EQ(text.find("Other"), std::string::npos);
    // The runtime reads the repaired file: cross answers to button A only.
    input_ini_parse(ini().string());
    EXPECT_EQ(input_global_deadzone, 4000);
}

TEST_F(LauncherFiles, FileWithLegacyLinesAndNoRepairIsNotTouched) {
    pad_binds_count(&pad_binds_ps1_layout, ini().c_str());
    std::string once = read_bindings_file(ini()) + "; a note of the user\n";
    spit(ini(), once);
    // Makes the next count read the file again instead of answering from the store already in
    // memory.
    pad_binds_release_all();
    pad_binds_count(&pad_binds_ps1_layout, ini().c_str());
    EXPECT_EQ(read_bindings_file(ini()), once);
}

// Follows one pad's entry through its life, then fills the store to its limit of sixteen gamepads.
TEST_F(LauncherFiles, BindTouchResetForgetAndTheSeventeenthGamepad) {
    const char *id = "0300aaaa5e0400008e02000010010000";
    // After the control come the kind of source, its index and its direction: kind 1 is a button,
    // 2 an axis, 0 no source.
    pad_binds_bind(&pad_binds_ps1_layout, ini().c_str(), id, CROSS, 1, SDL_CONTROLLER_BUTTON_B, 0);
    // A control on a pad has one source, so this bind replaces B and does not add to it.
    pad_binds_bind(&pad_binds_ps1_layout, ini().c_str(), id, CROSS, 1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0);
    pad_binds_bind(&pad_binds_ps1_layout, ini().c_str(), id, LS_UP, 2, SDL_CONTROLLER_AXIS_RIGHTY, -1);
    // 99 is no axis that SDL names, so the text shows only the word axis with its direction.
    pad_binds_bind(&pad_binds_ps1_layout, ini().c_str(), id, L2, 2, 99, 1);
    pad_binds_bind(&pad_binds_ps1_layout, ini().c_str(), id, SQUARE, 0, 0, 0);
    EXPECT_EQ(pad_text(id, CROSS), "rightshoulder");
    EXPECT_EQ(pad_text(id, LS_UP), "righty-");
    EXPECT_EQ(pad_text(id, L2), "axis+");
    EXPECT_EQ(pad_text(id, SQUARE), "x");  // cleared: the general source applies
    // Gamepad is too general to store as a name, so only the deadzone of 40 is kept, and the
    // listing below makes up a name from the last eight characters of the identity.
    pad_binds_touch(&pad_binds_ps1_layout, ini().c_str(), id, "Gamepad", 40);
    char name[64];
    pad_binds_name(&pad_binds_ps1_layout, ini().c_str(), id, name, sizeof name);
    EXPECT_STREQ(name, "");
    char got_id[40];
    ASSERT_EQ(pad_binds_entry_at(&pad_binds_ps1_layout, ini().c_str(), 0, got_id, sizeof got_id, name, sizeof name), 1);
    // The literal is split because a hex escape takes in every hex digit that follows; unsplit,
    // the digits of the identity would run into \xA6.
    EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "10010000");
    pad_binds_rename(&pad_binds_ps1_layout, ini().c_str(), id, "Mine");
    // A deadzone of -1 leaves the stored one alone, and a device name does not replace the name
    // the user gave.
    pad_binds_touch(&pad_binds_ps1_layout, ini().c_str(), id, "Device Name", -1);
    pad_binds_name(&pad_binds_ps1_layout, ini().c_str(), id, name, sizeof name);
    EXPECT_STREQ(name, "Mine");
    EXPECT_EQ(pad_binds_deadzone(&pad_binds_ps1_layout, ini().c_str(), id), 40);

    // The runtime maps the same file: cross is the right shoulder on this pad.
    input_ini_parse(ini().string());
    // Confirmed first, so that the lookup below finds a profile made by the parse and not an empty
    // one added by indexing.
    ASSERT_EQ(input_device_profiles.count(id), 1u);
    const PadControl *cross = nullptr;
    for (const PadControl &c : input_device_profiles[id].controls)
        if (std::string(c.name) == "cross") cross = &c;
    ASSERT_NE(cross, nullptr);
    // The pad's own source replaces the general one: the runtime must not let button A answer for
    // cross as well.
    ASSERT_EQ(cross->sources.size(), 1u);
    EXPECT_EQ(cross->sources[0].kind, SRC_BUTTON);
    EXPECT_EQ(cross->sources[0].index, uint32_t(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER));

    // Resetting clears the pad's own sources but keeps its entry, which still counts toward the
    // sixteen below.
    pad_binds_reset_entry(&pad_binds_ps1_layout, ini().c_str(), id);
    EXPECT_EQ(pad_text(id, CROSS), "a");
    // Fifteen new pads join the one already stored, which makes sixteen.
    for (int i = 1; i < 16; ++i)
        pad_binds_touch(&pad_binds_ps1_layout, ini().c_str(), ("pad" + std::to_string(i)).c_str(), "P", -1);
    EXPECT_EQ(pad_binds_count(&pad_binds_ps1_layout, ini().c_str()), 16);
    // With the store full, this bind is dropped: the count stays at 16 and the pad reads the
    // general source a.
    pad_binds_bind(&pad_binds_ps1_layout, ini().c_str(), "pad17", CROSS, 1, 3, 0);
    EXPECT_EQ(pad_binds_count(&pad_binds_ps1_layout, ini().c_str()), 16);
    EXPECT_EQ(pad_text("pad17", CROSS), "a");
    pad_binds_forget(&pad_binds_ps1_layout, ini().c_str(), id);
    EXPECT_EQ(pad_binds_count(&pad_binds_ps1_layout, ini().c_str()), 15);
    // Forgetting removes both the mapping section and the line under [gamepads], so the identity
    // appears nowhere.
    EXPECT_EQ(read_bindings_file(ini()).find(id), std::string::npos);
}

TEST_F(LauncherFiles, FifthSpecFindsNoStore) {
    // Equal copies at different addresses: a store belongs to the layout object and not to its
    // contents, so each copy takes one of the four stores.
    const PadBindLayout layouts[5] = {pad_binds_ps1_layout, pad_binds_ps1_layout, pad_binds_ps1_layout, pad_binds_ps1_layout,
                                  pad_binds_ps1_layout};
    for (int i = 0; i < 4; ++i) EXPECT_NE(pad_binds_store_for(&layouts[i]), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pad_binds_store_for(&layouts[4]), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[pad_binds] no free store for layout"), std::string::npos);
    char out[32];
    pad_binds_source_text(&layouts[4], ini().c_str(), "x", CROSS, out, sizeof out);
    // Without a store there are no defaults to fall back on either, so the text is (unbound) and
    // not the usual a.
    EXPECT_STREQ(out, "(unbound)");
}

// ---- the model ----

TEST_F(LauncherFiles, LoadAllFillsEveryPlayersTexts) {
    spit(keys(), "[player1]\ncross = X, Space\ntriangle = A\n[player2]\ncross = K\n");
    spit(ini(), "[mapping]\ncross = b\n[mapping.feed]\ncircle = leftshoulder\nls_up = none\n");
    // Set before the load, so that loading can fill in the texts and the name for this identity.
    gamepad_player(2, "feed");
    load_all();
    // The last index of binds is the column: 0 and 1 are the two keys, 2 is the gamepad source.
    EXPECT_STREQ(model.players[0].binds[CROSS][0], "X");
    EXPECT_STREQ(model.players[0].binds[CROSS][1], "Space");
    EXPECT_STREQ(model.players[0].binds[CROSS][2], "b");
    EXPECT_STREQ(model.players[1].binds[CROSS][0], "K");
    EXPECT_STREQ(model.players[1].binds[SQUARE][0], "Z");  // not in the file: the default
    EXPECT_STREQ(model.players[6].binds[CROSS][0], "(unbound)");  // keybinds.ini has players 1..5
    // Circle comes from the pad's own section, while its none for ls_up falls through to the
    // default lefty-.
    EXPECT_STREQ(model.players[2].binds[CIRCLE][2], "leftshoulder");
    EXPECT_STREQ(model.players[2].binds[LS_UP][2], "lefty-");
    // No name is stored, so one is made from the identity; one as short as feed is shown whole.
    EXPECT_STREQ(model.players[2].name, "Controller feed");
    EXPECT_STREQ(model.hotkeys[15], "F7");
}

TEST_F(LauncherFiles, SyncAssignsRememberedAndConnectedGamepads) {
    spit(ini(), "[gamepads]\naaaa1111 = Pad A\nbbbb2222 = Pad B\n[mapping]\nls_up = lefty-\n");
    load_all();
    gamepad_player(0, "aaaa1111");
    // Sets only the kind and leaves the identity empty, so the sync has to choose a pad for this
    // player.
    model.players[1].device_kind = LAUNCHER_DEVICE_GAMEPAD;
    bindings_sync_gamepads(&model, nullptr, 0);
    // With nothing connected, the remembered pads are handed out. Pad A is already player 1's, so
    // player 2 gets Pad B.
    EXPECT_STREQ(model.players[1].identity, "bbbb2222");
    EXPECT_STREQ(model.players[1].name, "Pad B");
    EXPECT_EQ(model.players[1].joystick_id, 0);

    // One connected pad and two players without identity: both get it.
    LauncherBindingModel two;
    two.players[0].device_kind = two.players[1].device_kind = LAUNCHER_DEVICE_GAMEPAD;
    LauncherGamepad list[1] = {{7, "Virtual Pad", "cccc3333"}};
    bindings_sync_gamepads(&two, list, 1);
    // In this runtime kind a lone connected pad may serve several players; neither is left without
    // one.
    EXPECT_STREQ(two.players[0].identity, "cccc3333");
    EXPECT_STREQ(two.players[1].identity, "cccc3333");
    EXPECT_EQ(two.players[1].joystick_id, 7);
    EXPECT_STREQ(two.players[0].name, "Virtual Pad");
    // A new device name is remembered once; the next frame writes nothing.
    std::snprintf(list[0].name, sizeof list[0].name, "Renamed Pad");
    bindings_sync_gamepads(&two, list, 1);
    EXPECT_STREQ(two.players[0].name, "Renamed Pad");
    EXPECT_NE(read_bindings_file(ini()).find("cccc3333 = Renamed Pad"), std::string::npos);
    // The time is compared as well as the text, because a rewrite with the same bytes would change
    // only the time. The sync runs every frame, so it must not write when nothing changed.
    auto stamp = fs::last_write_time(ini());
    std::string before = read_bindings_file(ini());
    bindings_sync_gamepads(&two, list, 1);
    EXPECT_EQ(read_bindings_file(ini()), before);
    EXPECT_EQ(fs::last_write_time(ini()), stamp);
    // Disconnected: joystick id 0, the stored name stays.
    bindings_sync_gamepads(&two, nullptr, 0);
    EXPECT_EQ(two.players[0].joystick_id, 0);
    EXPECT_STREQ(two.players[0].name, "Renamed Pad");
}

TEST_F(LauncherFiles, ForgettingAGamepadSwitchesEveryPlayerWithItToTheKeyboard) {
    load_all();
    model.multitap = 1;
    model.game_players = 8;
    for (int p : {0, 2, 4}) gamepad_player(p, "dddd4444", 3, "Shared");
    gamepad_player(1, "eeee5555", 4, "Other");
    // Player 3 counted from 1 is players[2], one of the three that share the pad.
    bindings_save_gamepad_profile(&model, 3);
    EXPECT_NE(read_bindings_file(ini()).find("dddd4444 = Shared"), std::string::npos);
    // Goes by the identity of player 3's pad: everyone who holds that pad loses it, while player 2
    // with another pad keeps theirs.
    bindings_forget_gamepad(&model, 3);
    for (int p : {0, 2, 4}) {
        EXPECT_EQ(model.players[p].device_kind, LAUNCHER_DEVICE_KEYBOARD) << p;
        EXPECT_STREQ(model.players[p].identity, "") << p;
    }
    EXPECT_EQ(model.players[1].device_kind, LAUNCHER_DEVICE_GAMEPAD);
    EXPECT_EQ(read_bindings_file(ini()).find("dddd4444"), std::string::npos);
}

TEST_F(LauncherFiles, EditsReachTheFilesAtOnce) {
    load_all();
    bindings_set_key(&model, 1, CROSS, 0, 0);  // right-click on the cell
    // The page text and the file both change within the same call; there is no separate save step.
    EXPECT_STREQ(model.players[0].binds[CROSS][0], "(unbound)");
    EXPECT_NE(read_bindings_file(keys()).find("cross     = None\n"), std::string::npos);
    bindings_set_key(&model, 7, CROSS, 0, 4);  // players 6..8 have no keyboard row
    EXPECT_STREQ(model.players[6].binds[CROSS][0], "(unbound)");
    // Past the eight players of the model, so the call must return without touching anything.
    bindings_set_key(&model, 9, CROSS, 0, 4);
    bindings_reset_player(&model, 1);
    EXPECT_STREQ(model.players[0].binds[CROSS][0], "X");
    gamepad_player(0, "ffff6666", 2, "Named Pad");
    // Out of range on purpose: saving the profile stores 100.
    model.players[0].deadzone = 130;
    bindings_set_pad(&model, 1, TRIANGLE, 2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
    EXPECT_STREQ(model.players[0].binds[TRIANGLE][2], "lefttrigger+");
    bindings_save_gamepad_profile(&model, 1);
    EXPECT_EQ(pad_binds_deadzone(&pad_binds_ps1_layout, ini().c_str(), "ffff6666"), 100);
    bindings_rename_gamepad(&model, 1, "Couch Pad");
    // Renaming marks the name as the user's own, unlike a name taken from the device.
    EXPECT_EQ(bindings_gamepad_name_custom(&model, "ffff6666"), 1);
    // A fresh launcher run reads all of it back.
    LauncherBindingModel next;
    launcher_set_player_device(&next, 0, LAUNCHER_DEVICE_GAMEPAD, 0, nullptr, "ffff6666");
    // Emptied so that the name checked below can only have come from the file.
    next.players[0].name[0] = '\0';
    bindings_load_all(&next, config().c_str(), keys().c_str());
    bindings_gamepad_selected(&next, 0);
    EXPECT_STREQ(next.players[0].name, "Couch Pad");
    EXPECT_EQ(next.players[0].deadzone, 100);
    EXPECT_STREQ(next.players[0].binds[TRIANGLE][2], "lefttrigger+");
    bindings_reset_player(&next, 1);
    // For a gamepad player the reset also restores the pad's sources: triangle goes back from
    // lefttrigger+ to y.
    EXPECT_STREQ(next.players[0].binds[TRIANGLE][2], "y");
    EXPECT_EQ(bindings_fallback_name("12345"), "Controller 12345");
    // A long identity is cut to its last eight characters behind an ellipsis; shorter ones, as
    // above, appear whole.
    EXPECT_EQ(bindings_fallback_name("0123456789abcdef0123456789abcdef"), "Controller \xE2\x80\xA6" "89abcdef");
    EXPECT_EQ(bindings_fallback_name(""), "Controller");
    // Another runtime kind is left alone.
    LauncherRuntimeDesc other = {"other", 12, 2, 1};
    LauncherBindingModel foreign;
    // The binding calls look at the model's runtime first. With a kind that is not theirs, a valid
    // player and key must leave keybinds.ini unchanged.
    foreign.runtime = &other;
    std::string before = read_bindings_file(keys());
    bindings_set_key(&foreign, 1, CROSS, 0, 9);
    EXPECT_EQ(read_bindings_file(keys()), before);
}

// ---- capture ----

SDL_Event key_event(SDL_Scancode sc, uint16_t mods = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    // Key bindings store the scancode and hotkeys are composed from the keycode, so an event has
    // to carry both and they must agree.
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mods;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}
// Here which is SDL's instance id, one less than the launcher's joystick_id for the same pad.
SDL_Event button_event(int which, int button, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = which;
    e.cbutton.button = uint8_t(button);
    return e;
}
// The value is cut to SDL's signed 16-bit axis range, so callers stay within -32768 to 32767.
SDL_Event axis_event(int which, int axis, int value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = uint8_t(axis);
    e.caxis.value = int16_t(value);
    return e;
}
SDL_Event mouse_event(int button) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = uint8_t(button);
    return e;
}

// False hands the event back to the caller. While a capture runs the result is true even for an
// event that binds nothing, so a rejected press does not also work the launcher's pages.
TEST_F(LauncherFiles, NoCaptureLetsEventsThrough) {
    load_all();
    SDL_Event e = key_event(SDL_SCANCODE_X);
    EXPECT_FALSE(bindings_capture_event(&model, &e));
}

// D-pad controls take only their own d-pad button, stick controls take stick axes, and the others
// take buttons and triggers but not the d-pad or the sticks. An axis counts from 20000 in either
// direction.
TEST_F(LauncherFiles, GamepadCaptureFiltersByControlAndPad) {
    load_all();
    gamepad_player(0, "abab1212", 5, "Pad");  // SDL instance 4
    const int pad = 4;
    // Here binds says whether the event ends the capture, and text is what the cell shows
    // afterwards. The steps share one model, so cross still shows a until the trigger binds it.
    struct Step {
        int control;
        SDL_Event event;
        bool binds;
        const char *text;
    } steps[] = {
        {UP, button_event(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN), false, "dpup"},
        {UP, button_event(pad, SDL_CONTROLLER_BUTTON_A), false, "dpup"},
        {UP, button_event(pad + 1, SDL_CONTROLLER_BUTTON_DPAD_UP), false, "dpup"},  // another pad
        {UP, button_event(pad, SDL_CONTROLLER_BUTTON_DPAD_UP), true, "dpup"},
        {CROSS, button_event(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT), false, "a"},
        {CROSS, axis_event(pad, SDL_CONTROLLER_AXIS_LEFTX, 30000), false, "a"},  // sticks only for stick controls
        {CROSS, axis_event(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 19999), false, "a"},
        {CROSS, axis_event(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000), true, "righttrigger+"},
        {LS_UP, axis_event(pad, SDL_CONTROLLER_AXIS_RIGHTY, 19999), false, "lefty-"},
        {LS_UP, axis_event(pad, SDL_CONTROLLER_AXIS_RIGHTY, -20000), true, "righty-"},
        {SQUARE, button_event(pad, SDL_CONTROLLER_BUTTON_Y), true, "y"},
    };
    for (const Step &s : steps) {
        launcher_begin_capture(&model, s.control, 0, true);
        EXPECT_TRUE(bindings_capture_event(&model, &s.event));
        // The text alone cannot show this for up, whose accepted button equals its default; only
        // the ended capture tells the two apart.
        EXPECT_EQ(model.capture_active == 0, s.binds) << launcher_control_names[s.control];
        EXPECT_STREQ(model.players[0].binds[s.control][2], s.text) << launcher_control_names[s.control];
        // Rejected events leave the capture open, so it is closed here before the next step starts
        // its own.
        launcher_end_capture(&model);
    }
    EXPECT_NE(read_bindings_file(ini()).find("cross     = righttrigger+"), std::string::npos);

    // Not connected and no connected pad with its identity: nothing counts.
    model.players[0].joystick_id = 0;
    launcher_begin_capture(&model, CIRCLE, 0, true);
    SDL_Event e = button_event(pad, SDL_CONTROLLER_BUTTON_X);
    EXPECT_TRUE(bindings_capture_event(&model, &e));
    // The press is swallowed, yet the capture goes on waiting.
    EXPECT_EQ(model.capture_active, 1);
    EXPECT_STREQ(model.players[0].binds[CIRCLE][2], "b");
}

TEST_F(LauncherFiles, WaitForReleaseHoldsTheFirstEventBack) {
    load_all();
    gamepad_player(0, "abab1212", 5, "Pad");
    launcher_begin_capture(&model, CIRCLE, 0, true);
    // Set while a button may still be down, so that the press that opened the capture is not taken
    // as the new binding.
    model.wait_for_release = 1;
    SDL_Event up = button_event(4, SDL_CONTROLLER_BUTTON_X, false);
    EXPECT_TRUE(bindings_capture_event(&model, &up));
    // The release only lifts the hold. The capture stays open, and the next press is the one that
    // binds.
    EXPECT_EQ(model.wait_for_release, 0);
    EXPECT_STREQ(model.players[0].binds[CIRCLE][2], "b");
    SDL_Event down = button_event(4, SDL_CONTROLLER_BUTTON_X);
    bindings_capture_event(&model, &down);
    EXPECT_STREQ(model.players[0].binds[CIRCLE][2], "x");
}

TEST_F(LauncherFiles, KeyboardCaptureEscapeBackspaceMouseAndMapAll) {
    load_all();
    // Slot 1 is the second key; cross keeps X in slot 0, which the Escape check below relies on.
    launcher_begin_capture(&model, CROSS, 1, false);
    SDL_Event e = key_event(SDL_SCANCODE_SPACE);
    bindings_capture_event(&model, &e);
    EXPECT_STREQ(model.players[0].binds[CROSS][1], "Space");
    EXPECT_EQ(model.capture_active, 0);

    launcher_begin_capture(&model, CROSS, 0, false);
    // Both kinds of capture are on at once, and Escape has to end both without changing a binding.
    model.hotkey_capture = 1;
    e = key_event(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(bindings_capture_event(&model, &e));
    EXPECT_EQ(model.capture_active, 0);
    EXPECT_EQ(model.hotkey_capture, 0);
    EXPECT_STREQ(model.players[0].binds[CROSS][0], "X");

    launcher_begin_capture(&model, CROSS, 0, false);
    e = key_event(SDL_SCANCODE_BACKSPACE, 0, true);  // a repeat does nothing
    EXPECT_TRUE(bindings_capture_event(&model, &e));
    EXPECT_STREQ(model.players[0].binds[CROSS][0], "X");
    e = key_event(SDL_SCANCODE_BACKSPACE);
    bindings_capture_event(&model, &e);
    // Backspace clears the cell and does not bind the Backspace key itself.
    EXPECT_STREQ(model.players[0].binds[CROSS][0], "(unbound)");
    EXPECT_EQ(model.capture_active, 0);

    // Button 6 has no key code and cannot bind; button 3 then gives 515, written as Mouse3.
    for (int b : {6, 3}) {
        launcher_begin_capture(&model, SQUARE, 0, false);
        e = mouse_event(b);
        bindings_capture_event(&model, &e);
    }
    EXPECT_STREQ(model.players[0].binds[SQUARE][0], "Mouse3");
    EXPECT_NE(read_bindings_file(keys()).find("square    = Mouse3\n"), std::string::npos);

    // The walk: up, then down; a repeated key does not bind down.
    launcher_begin_map_all(&model);
    // The walk starts at the first control and moves on with each accepted key.
    EXPECT_EQ(model.capture_target, UP);
    e = key_event(SDL_SCANCODE_W);
    bindings_capture_event(&model, &e);
    EXPECT_EQ(model.capture_target, DOWN);
    // A held key keeps sending repeats; if they counted, one long press would fill several
    // controls.
    e = key_event(SDL_SCANCODE_W, 0, true);
    bindings_capture_event(&model, &e);
    EXPECT_EQ(model.capture_target, DOWN);
    EXPECT_STREQ(model.players[0].binds[DOWN][0], "Down");
    const SDL_Scancode rest[] = {SDL_SCANCODE_S, SDL_SCANCODE_A, SDL_SCANCODE_D};
    for (SDL_Scancode sc : rest) {
        e = key_event(sc);
        bindings_capture_event(&model, &e);
    }
    EXPECT_EQ(model.capture_target, 16);  // ls_up comes after the d-pad
    // Twenty controls remain. The keys run from F1 to F12 and come round again, F5 for both i = 4
    // and i = 16, so the walk must accept a key that another control already has.
    for (int i = 4; i < 24; ++i) {
        e = key_event(SDL_Scancode(SDL_SCANCODE_F1 + (i % 12)));
        bindings_capture_event(&model, &e);
    }
    // The last control ends the walk and the capture together, with no extra key press.
    EXPECT_EQ(model.map_all, 0);
    EXPECT_EQ(model.capture_active, 0);
    EXPECT_STREQ(model.players[0].binds[UP][0], "W");
    EXPECT_STREQ(model.players[0].binds[RIGHT][0], "D");
}

TEST_F(LauncherFiles, HotkeyAndShortcutCapture) {
    load_all();
    model.hotkey_capture = 1;
    model.hotkey_index = 19;
    // A modifier pressed alone must not end the capture, or a chord such as Shift+F1 could not be
    // entered.
    SDL_Event e = key_event(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    EXPECT_TRUE(bindings_capture_event(&model, &e));
    EXPECT_EQ(model.hotkey_capture, 1);
    e = key_event(SDL_SCANCODE_F1, KMOD_LSHIFT);
    bindings_capture_event(&model, &e);
    EXPECT_EQ(model.hotkey_capture, 0);
    EXPECT_STREQ(model.hotkeys[19], "Shift+F1");
    EXPECT_NE(read_bindings_file(config()).find("QuickLoad = Shift+F1\n"), std::string::npos);

    // A keyboard shortcut capture writes the plain scancode name.
    model.capture_active = 1;
    // With this flag on, capture_target is the index of a shortcut and not of a control: 1 is
    // SaveStateMenu.
    model.shortcut_capture = 1;
    model.capture_target = 1;
    e = key_event(SDL_SCANCODE_F6);
    bindings_capture_event(&model, &e);
    EXPECT_EQ(model.shortcut_keys[1], SDL_SCANCODE_F6);
    EXPECT_NE(read_bindings_file(config()).find("SaveStateMenu = F6\n"), std::string::npos);

    // A gamepad shortcut: Select alone binds nothing, an axis binds 100 + 2 x axis (+1).
    model.capture_active = model.shortcut_capture = model.gamepad_capture = 1;
    model.capture_target = 2;
    e = button_event(0, SDL_CONTROLLER_BUTTON_BACK);
    bindings_capture_event(&model, &e);
    EXPECT_EQ(model.capture_active, 1);
    e = axis_event(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 25000);
    bindings_capture_event(&model, &e);
    // The right trigger is SDL's axis 5 and was moved in the positive direction: 100 + 2 x 5 + 1 =
    // 111.
    EXPECT_EQ(model.shortcut_pads[2], 111);
    EXPECT_EQ(model.capture_active, 0);
    // The bind just made has ended the capture, so the flags are set again for the next one.
    model.capture_active = model.shortcut_capture = model.gamepad_capture = 1;
    model.capture_target = 0;
    model.select_shortcut = 0;
    e = button_event(0, SDL_CONTROLLER_BUTTON_A);
    bindings_capture_event(&model, &e);
    EXPECT_EQ(model.shortcut_pads[0], 1001);
}

}  // namespace
