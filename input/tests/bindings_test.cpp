// Binding files: keybinds.ini, input.ini and config.ini's [KeyMap] read,
// written and read back; source names; deadzone; hotkeys.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "input/gamepad.h"
#include "input/hotkeys.h"
#include "input/keybinds.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Bindings : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_bind_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        input_keybinds_reset_defaults();
        input_profile_reset_defaults(&input_general_profile);
        input_device_profiles.clear();
        input_global_deadzone = 3277;
    }
    void TearDown() override { fs::remove_all(dir); }
};

// The default controller profile the gamepad mapping starts from: the 24
// controls by name, each with the button bit it clears and the d-pad bit
// it also clears in digital mode; the stick directions carry no button bit.
TEST_F(Bindings, DefaultControllerProfileHasTheTwentyFourControls) {
    struct Want {
        const char *name;
        uint16_t button, dpad;
    };
    const Want wants[24] = {
        {"up", 0x0010, 0},      {"down", 0x0040, 0},     {"left", 0x0080, 0},     {"right", 0x0020, 0},
        {"cross", 0x4000, 0},   {"circle", 0x2000, 0},   {"square", 0x8000, 0},   {"triangle", 0x1000, 0},
        {"l1", 0x0400, 0},      {"r1", 0x0800, 0},       {"l2", 0x0100, 0},       {"r2", 0x0200, 0},
        {"l3", 0x0002, 0},      {"r3", 0x0004, 0},       {"start", 0x0008, 0},    {"select", 0x0001, 0},
        {"ls_up", 0, 0x0010},   {"ls_down", 0, 0x0040},  {"ls_left", 0, 0x0080},  {"ls_right", 0, 0x0020},
        {"rs_up", 0, 0},        {"rs_down", 0, 0},       {"rs_left", 0, 0},       {"rs_right", 0, 0},
    };
    DeviceProfile fresh;
    input_profile_reset_defaults(&fresh);
    const DeviceProfile *profiles[] = {&input_general_profile, &fresh, &input_find_device_profile_by_name("no pad")};
    for (const DeviceProfile *p : profiles) {
        for (int i = 0; i < 24; i++) {
            SCOPED_TRACE(wants[i].name);
            ASSERT_NE(p->controls[i].name, nullptr);
            EXPECT_STREQ(p->controls[i].name, wants[i].name);
            EXPECT_EQ(p->controls[i].mask, wants[i].button);
            EXPECT_EQ(p->controls[i].dpad_mask, wants[i].dpad);
        }
    }
}

TEST_F(Bindings, MissingKeybindsFileIsWrittenWithTheDefaults) {
    input_keybinds_load((dir / "quorvanix").string());
    std::string text = slurp(dir / "keybinds.ini");
    EXPECT_EQ(text.rfind("# Quorvanix Keyboard Keybinds (keyboard -> DualShock).\r\n", 0), 0u);
    EXPECT_NE(text.find("[player1]\r\nup        = Up\r\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\r\n"), std::string::npos);
    EXPECT_NE(text.find("rs_up     = None\r\n"), std::string::npos);
    EXPECT_NE(text.find("[player5]"), std::string::npos);
}

TEST_F(Bindings, KeybindsRoundTrip) {
    std::ofstream(dir / "keybinds.ini") << "# comment\n[player1]\nCROSS = x, Mouse1\nstart = space\n"
                                           "circle = NoSuchKey\n[player6]\ncross = Q\n[controls]\nup = W\n"
                                           "[player2]\n"
                                        << [] {
                                               std::string s;
                                               const char *rows[] = {"up", "down", "left", "right", "cross", "circle",
                                                                     "square", "triangle", "l1", "r1", "l2", "r2",
                                                                     "l3", "r3", "start", "select", "ls_up", "ls_down",
                                                                     "ls_left", "ls_right", "rs_up", "rs_down",
                                                                     "rs_left", "rs_right"};
                                               for (const char *r : rows) s += std::string(r) + " = None\n";
                                               return s;
                                           }();
    input_keybinds_load(dir.string());
    EXPECT_EQ(input_keyboard_binding_code(1, 4, false), 27);  // X
    EXPECT_EQ(input_keyboard_binding_code(1, 4, true), KEYCODE_MOUSE1);
    EXPECT_EQ(input_keyboard_binding_code(1, 14, false), 44);  // Space
    EXPECT_EQ(input_keyboard_binding_code(1, 5, false), 0) << "an unknown key leaves the row unbound";
    EXPECT_EQ(input_keyboard_binding_code(1, 0, false), 82) << "rows not named keep their codes";
    EXPECT_EQ(input_keyboard_binding_code(2, 4, false), 27) << "an all-None player gets the defaults back";
    // Written out and read back into fresh tables gives the same codes.
    ASSERT_TRUE(input_keybinds_write((dir / "out.ini").string()));
    int32_t p[5][24], s[5][24];
    std::memcpy(p, keybind_primary, sizeof p);
    std::memcpy(s, keybind_secondary, sizeof s);
    input_keybinds_reset_defaults();
    input_keybinds_parse((dir / "out.ini").string());
    EXPECT_EQ(std::memcmp(p, keybind_primary, sizeof p), 0);
    EXPECT_EQ(std::memcmp(s, keybind_secondary, sizeof s), 0);
    EXPECT_NE(slurp(dir / "out.ini").find("cross     = X, Mouse1\r\n"), std::string::npos);
}

TEST_F(Bindings, KeyNamesAndAliases) {
    struct {
        const char *name;
        int32_t code;
    } cases[] = {{"Return", 40}, {"enter", 40}, {"esc", 41},   {"LSHIFT", 225}, {"rctrl", 228}, {"Mouse3", 515},
                 {"rmb", 515},   {"mouse x2", 517}, {"Mouse6", 0}, {"", 0},      {"None", 0},    {"A", 4}};
    for (auto &c : cases) EXPECT_EQ(input_key_code_from_name(c.name), c.code) << c.name;
}

TEST_F(Bindings, KeyboardStateToButtonsAndSticks) {
    uint8_t keys[512] = {};
    keys[27] = 1;  // X: cross
    keys[80] = keys[79] = 1;  // both left and right arrows
    EXPECT_EQ(input_keyboard_pad_buttons(keys, 1), uint16_t(0xFFFF & ~0x4000 & ~0x0080 & ~0x0020));
    uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
    input_keyboard_pad_sticks(keys, 1, s);
    EXPECT_EQ(s[0], 255) << "right wins over left";
    EXPECT_EQ(s[1], 0x80);
    EXPECT_EQ(input_keyboard_pad_buttons(keys, 6), 0xFFFF);
    EXPECT_EQ(input_keyboard_pad_buttons(nullptr, 1), 0xFFFF);
    // A suppressed key reads released until it has been seen released once.
    input_key_suppress(1, 27);
    EXPECT_EQ(input_keyboard_pad_buttons(keys, 1) & 0x4000, 0x4000);
    keys[27] = 0;
    input_keyboard_pad_buttons(keys, 1);
    keys[27] = 1;
    EXPECT_EQ(input_keyboard_pad_buttons(keys, 1) & 0x4000, 0);
}

TEST_F(Bindings, DefaultInputIniIsWrittenByteForByte) {
    input_ini_load(dir.string());
    std::string text = slurp(dir / "input.ini");
    EXPECT_EQ(text.size(), 872u);
    EXPECT_EQ(text, input_ini_default_text());
    EXPECT_NE(text.find("+/\xE2\x88\x92;"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "keybinds.ini"));
}

TEST_F(Bindings, InputIniProfilesAndRoundTrip) {
    std::ofstream(dir / "input.ini") << "[mapping.0300aaaa]\ncross = b ; copy of the defaults\n"
                                        "[controller]\ndeadzone = 40000\n"
                                        "[mapping]\nl2 = lefttrigger, l1\nls_up = dpup\ncircle = bogus\n"
                                        "[MAPPING.0300BBBB]\nsquare = y\ndeadzone = 5\n";
    input_ini_parse((dir / "input.ini").string());
    EXPECT_EQ(input_global_deadzone, 32767);
    const PadControl &l2 = input_general_profile.controls[10];
    ASSERT_EQ(l2.sources.size(), 2u);
    EXPECT_EQ(l2.sources[0], (PadSource{SRC_AXIS_POS, 4}));
    EXPECT_EQ(l2.sources[1], (PadSource{SRC_BUTTON, 9}));
    EXPECT_TRUE(input_general_profile.controls[5].sources.empty()) << "unparsable sources are dropped";
    const DeviceProfile &a = input_find_device_profile_by_name("0300AAAA");
    EXPECT_EQ(a.controls[4].sources[0], (PadSource{SRC_BUTTON, 1}));
    EXPECT_EQ(a.controls[10].sources.size(), 1u) << "a section before [mapping] copies the built-in defaults";
    const DeviceProfile &b = input_find_device_profile_by_name("0300bbbb");
    EXPECT_EQ(b.controls[10].sources.size(), 2u) << "a section after [mapping] copies what was read so far";
    EXPECT_EQ(b.controls[6].sources[0], (PadSource{SRC_BUTTON, 3}));
    EXPECT_EQ(&input_find_device_profile_by_name("unknown"), &input_general_profile);

    ASSERT_TRUE(input_ini_write((dir / "again.ini").string()));
    DeviceProfile general = input_general_profile;
    auto profiles = input_device_profiles;
    input_ini_parse((dir / "again.ini").string());
    for (int i = 0; i < PAD_CONTROL_COUNT; ++i)
        EXPECT_EQ(general.controls[i].sources, input_general_profile.controls[i].sources) << i;
    ASSERT_EQ(profiles.size(), input_device_profiles.size());
    for (auto &kv : profiles)
        for (int i = 0; i < PAD_CONTROL_COUNT; ++i)
            EXPECT_EQ(kv.second.controls[i].sources, input_device_profiles[kv.first].controls[i].sources);
}

TEST_F(Bindings, DisabledControllerSectionBindsNothing) {
    std::ofstream(dir / "input.ini") << "[controller]\nenabled = false\n[mapping.abcd]\n";
    input_ini_parse((dir / "input.ini").string());
    for (const PadControl &c : input_general_profile.controls) EXPECT_TRUE(c.sources.empty());
    for (const PadControl &c : input_device_profiles["abcd"].controls) EXPECT_TRUE(c.sources.empty());
}

TEST_F(Bindings, SourceNames) {
    struct {
        const char *text;
        PadSource s;
    } cases[] = {
        {"a", {SRC_BUTTON, 0}},          {" Back ", {SRC_BUTTON, 4}},   {"menu", {SRC_BUTTON, 6}},
        {"guide", {SRC_BUTTON, 5}},      {"lb", {SRC_BUTTON, 9}},       {"dpadleft", {SRC_BUTTON, 13}},
        {"lefttrigger", {SRC_AXIS_POS, 4}}, {"lefttrigger+", {SRC_AXIS_POS, 4}}, {"rt", {SRC_AXIS_POS, 5}},
        {"leftx", {SRC_NONE, 0}},        {"leftx-", {SRC_AXIS_NEG, 0}}, {"righty+", {SRC_AXIS_POS, 3}},
        {"lsup", {SRC_AXIS_NEG, 1}},     {"rsright", {SRC_AXIS_POS, 2}}, {"none", {SRC_NONE, 0}},
        {"disabled", {SRC_NONE, 0}},     {"paddle1", {SRC_BUTTON, 16}}, {"frobnicate", {SRC_NONE, 0}},
    };
    for (auto &c : cases) EXPECT_EQ(input_parse_gamepad_control(c.text), c.s) << c.text;
}

TEST_F(Bindings, RadialDeadzone) {
    uint8_t x, y;
    input_stick_deadzone(3000, 0, 3277, 0, &x, &y);
    EXPECT_EQ(x, 0x80);
    EXPECT_EQ(y, 0x80);
    input_stick_deadzone(32767, 0, 3277, 0, &x, &y);
    EXPECT_EQ(x, 255);
    input_stick_deadzone(-32768, 0, 3277, 0, &x, &y);
    EXPECT_EQ(x, 0);
    input_stick_deadzone(32767, 32767, 3277, 0, &x, &y);
    EXPECT_NEAR(x, 218, 1) << "a full diagonal lies on the circle";
    input_stick_deadzone(3300, 0, 3277, 8000, &x, &y);
    EXPECT_NEAR(x, 128 + 8000 / 256, 1) << "the anti-deadzone jumps past the dead area";
}

TEST_F(Bindings, KeyMapDefaultsOverridesAndRoundTrip) {
    std::ofstream(dir / "config.ini") << "[General]\nfoo = 1\n[keymap]\nFullscreen = None\nQuickSave = Ctrl+F5, "
                                         "Shift+Alt+q\nTurbo = NoSuchKey\nBogus = F1\n[Other]\nbar = 2\n";
    input_keymap_load((dir / "config.ini").string().c_str());
    EXPECT_EQ(input_hotkeys[HK_FULLSCREEN].count, 0) << "None leaves the action unbound, without defaults";
    EXPECT_EQ(input_hotkeys[HK_TURBO].count, 0);
    EXPECT_EQ(input_hotkeys[HK_QUICK_SAVE].count, 2);
    EXPECT_TRUE(input_hotkey_matches(HK_QUICK_SAVE, 0x4000003E, 62, 0x0040));
    EXPECT_TRUE(input_hotkey_matches(HK_QUICK_SAVE, 0x4000003E, 62, 0x0040 | 0x2000)) << "Caps Lock is ignored";
    EXPECT_FALSE(input_hotkey_matches(HK_QUICK_SAVE, 0x4000003E, 62, 0x0041)) << "Ctrl+Shift is not Ctrl";
    EXPECT_TRUE(input_hotkey_matches(HK_SAVE_STATE_MENU, 0x40000040, 64, 0)) << "defaults fill the others";
    EXPECT_EQ(input_hotkeys[HK_OPEN_LAUNCHER].count, 2);
    char label[32];
    EXPECT_STREQ(input_hotkey_label(HK_QUICK_SAVE, label, sizeof label), "CTRL+F5");
    ASSERT_TRUE(input_keymap_write((dir / "config.ini").string()));
    std::string text = slurp(dir / "config.ini");
    EXPECT_NE(text.find("[General]\nfoo = 1\n"), std::string::npos);
    EXPECT_NE(text.find("[Other]\nbar = 2\n"), std::string::npos);
    HotkeyEntry before[HK_COUNT];
    std::memcpy(before, input_hotkeys, sizeof before);
    input_keymap_load((dir / "config.ini").string().c_str());
    for (int a = 0; a < HK_COUNT; ++a) {
        ASSERT_EQ(before[a].count, input_hotkeys[a].count) << a;
        for (int i = 0; i < before[a].count; ++i) {
            EXPECT_EQ(before[a].bindings[i].key, input_hotkeys[a].bindings[i].key) << a;
            EXPECT_EQ(before[a].bindings[i].mods & 0x3C3, input_hotkeys[a].bindings[i].mods & 0x3C3) << a;
        }
    }
}

TEST_F(Bindings, NoConfigFileGivesTheDefaultHotkeys) {
    input_keymap_load(nullptr);
    EXPECT_TRUE(input_hotkey_matches(HK_FULLSCREEN, 13, 40, 0x0100));
    EXPECT_TRUE(input_hotkey_matches(HK_QUICK_LOAD, 0x4000003E, 62, 0x0001));
    char label[32];
    EXPECT_STREQ(input_hotkey_label(HK_FULLSCREEN, label, sizeof label), "ALT+RETURN");
    input_hotkeys[HK_SAVE_STATE_MENU].count = 0;
    EXPECT_STREQ(input_hotkey_label(HK_SAVE_STATE_MENU, label, sizeof label), "F7");
}

// Two actions on one key are named once per shared binding; the defaults
// share none.
TEST_F(Bindings, KeyMapClashesAreNamed) {
    input_keymap_load(nullptr);
    EXPECT_TRUE(input_hotkey_clashes().empty());
    std::ofstream(dir / "config.ini") << "[KeyMap]\nDisplayPerf = F8\nRewind = F8\nScanlines = Ctrl+F10, F4\n"
                                         "QuickLoad = ctrl+f10\n";
    input_keymap_load((dir / "config.ini").string().c_str());
    EXPECT_EQ(input_hotkey_clashes(),
              (std::vector<std::string>{"F8 is bound to both DisplayPerf and Rewind",
                                        "Ctrl+F10 is bound to both Scanlines and QuickLoad"}));
}

// The key help lists player 1's pad keys and every hotkey with its keys.
TEST_F(Bindings, KeyHelpListsThePadAndEveryHotkey) {
    input_keymap_load(nullptr);
    const std::string help = input_keys_help();
    for (const char *line : {"  cross           X\n", "  start           Return\n", "  select          Right Shift\n",
                             "  OpenLauncher    Ctrl+L, F10           the in-game menu\n",
                             "  Scanlines       F6                    scanlines on or off\n",
                             "  AnalogMode      F3                    the pad's analog mode\n",
                             "  Rewind          None                  ", "  Reinsert        Ctrl+C  "})
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
    for (int a = 0; a < HK_COUNT; ++a)
        EXPECT_NE(help.find(std::string("\n  ") + input_hotkey_action_name(a) + " "), std::string::npos)
            << input_hotkey_action_name(a);
    // A rebinding shows in the help.
    std::ofstream(dir / "config.ini") << "[KeyMap]\nScanlines = F2\n";
    input_keymap_load((dir / "config.ini").string().c_str());
    EXPECT_NE(input_keys_help().find("  Scanlines       F2  "), std::string::npos);
}

TEST_F(Bindings, WheelNames) {
    EXPECT_TRUE(host_is_wheel_name("Logitech G923 Racing Wheel"));
    EXPECT_TRUE(host_is_wheel_name("MOZA R5"));
    EXPECT_FALSE(host_is_wheel_name("Xbox Wireless Controller"));
    EXPECT_FALSE(host_is_wheel_name(nullptr));
}

}  // namespace

namespace {

// Bad binding files reach the runtime too: each is reported with a clear
// text naming the file (and the line), and none is replaced or waited on.
TEST_F(Bindings, BadBindingFilesAreReportedAndNeverReplaced) {
    // A FIFO would block a plain open for ever.
    ASSERT_EQ(mkfifo((dir / "keybinds.ini").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "input.ini").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    input_ini_load(dir.string());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("input.ini"), std::string::npos) << err;
    EXPECT_NE(err.find("using the default gamepad mapping"), std::string::npos) << err;
    EXPECT_NE(err.find("keybinds.ini"), std::string::npos) << err;
    EXPECT_NE(err.find("using the default keys"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_fifo(dir / "keybinds.ini"));
    EXPECT_TRUE(fs::is_fifo(dir / "input.ini"));
    EXPECT_EQ(keybind_primary[0][4], 27);  // cross keeps its default X

    // Unknown names: reported with file and line, the rest of the file used.
    fs::remove(dir / "keybinds.ini");
    fs::remove(dir / "input.ini");
    {
        std::ofstream k(dir / "keybinds.ini");
        k << "[player1]\ncross = Kay, Space\ncircle = J\n";
        std::ofstream i(dir / "input.ini");
        i << "[mapping]\ncross = a, buttonz\n[mapping.abc]\ncircle = leftx\n";
    }
    testing::internal::CaptureStderr();
    input_ini_load(dir.string());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("keybinds.ini line 2: \"Kay\" names no key; cross of player 1 left unbound"), std::string::npos)
        << err;
    EXPECT_NE(err.find("input.ini line 2: \"buttonz\" is no gamepad button or axis direction (cross)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("input.ini line 4: \"leftx\""), std::string::npos) << err;
    EXPECT_EQ(keybind_primary[0][4], 0);
    EXPECT_EQ(keybind_secondary[0][4], 44);
    EXPECT_EQ(keybind_primary[0][5], int32_t(SDL_SCANCODE_J));
}

}  // namespace
