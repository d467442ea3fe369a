// The binding files of the launcher's other runtime kinds: each is written,
// read back and edited the way the launcher's operations use it.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "input/launcher_bindings.h"
#include "input/launcher_keys.h"
#include "input/launcher_kinds.h"
#include "input/pad_binds.h"
#include "input/runtime_kinds.h"

namespace fs = std::filesystem;

namespace {

std::string read_kinds_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}
void spit(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}
int sc(const char *name) { return int(SDL_GetScancodeFromName(name)); }

class RuntimeKinds : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_kinds_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char *name) const { return (dir / name).string(); }
};

TEST(RuntimeKindKeys, PlatformKeysAndShortAliases) {
    EXPECT_EQ(runtime_kind_of("psx"), RUNTIME_PSX);
    EXPECT_EQ(runtime_kind_of("duokey"), RUNTIME_KIND_E);
    EXPECT_EQ(runtime_kind_of("duokey2"), RUNTIME_KIND_E);
    EXPECT_EQ(runtime_kind_of("cfgpad"), RUNTIME_KIND_B);
    EXPECT_EQ(runtime_kind_of("something else"), RUNTIME_GENERIC);
    EXPECT_EQ(runtime_kind_of(nullptr), RUNTIME_GENERIC);
    const struct {
        const char *text;
        int code;
    } cases[] = {{"Return", 40}, {"enter", 40}, {"ESC", 41},   {"lshift", 225}, {"rctrl", 228}, {"backslash", 49},
                 {"none", 0},   {"", 0},       {"lalt", 0},   {"lmb", 0},      {"Mouse1", 0},  {" Keypad 8 ", sc("Keypad 8")}};
    for (const auto &c : cases) EXPECT_EQ(kind_key_code(c.text), c.code) << c.text;
}

TEST_F(RuntimeKinds, GenericFileIsWrittenWhenMissingAndReadBack) {
    const std::string p = path("keybinds.ini");
    generic_keys_load(p);
    std::string text = read_kinds_file(p);
    ASSERT_FALSE(text.empty());
    // Twelve comment lines and an empty one before the first section.
    size_t first = text.find("[player1]");
    ASSERT_NE(first, std::string::npos);
    std::string head = text.substr(0, first);
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 13);
    EXPECT_NE(text.find("start   = Return\n"), std::string::npos);
    EXPECT_NE(text.find("select  = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("l3      = None\n"), std::string::npos);
    EXPECT_EQ(text.find("\n[player3]\n"), std::string::npos) << "players 3..8 only when used";
    EXPECT_NE(text.find("[player2]"), std::string::npos);

    generic_keys.codes[0][0] = sc("J");
    generic_keys.codes[3][6] = sc("Tab");  // player 4 start
    ASSERT_TRUE(generic_keys_write(p));
    generic_keys_load(p);
    EXPECT_EQ(generic_keys.codes[0][0], sc("J"));
    EXPECT_EQ(generic_keys.codes[3][6], sc("Tab"));
    EXPECT_EQ(generic_keys.had_section[3], 1);
    EXPECT_EQ(generic_keys.codes[1][0], sc("X")) << "player 2 keeps the default";
}

TEST_F(RuntimeKinds, GenericSectionOfAnUnboundPlayerFiveSurvivesTheNextWrite) {
    const std::string p = path("keybinds.ini");
    spit(p, "[player1]\na = K\n  ; comment\n[player5]\nstart = None\n[player9]\na = Q\n[Player2]\nb = Q\n");
    generic_keys_load(p);
    EXPECT_EQ(generic_keys.codes[0][0], sc("K"));
    EXPECT_EQ(generic_keys.had_section[4], 1);
    EXPECT_EQ(generic_keys.codes[1][1], sc("Z")) << "section names are exact: [Player2] selects nothing";
    ASSERT_TRUE(generic_keys_write(p));
    std::string text = read_kinds_file(p);
    EXPECT_NE(text.find("[player5]\na       = None\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[player9]"), std::string::npos);
    EXPECT_EQ(text.find("[player6]"), std::string::npos);
}

TEST(RuntimeKindKeys, PageControlsMapOntoTheGenericTable) {
    // up, a, select on kind A's page; kind F has no x and y.
    EXPECT_EQ(generic_control_of_page(RUNTIME_KIND_A, 0), 8);
    EXPECT_EQ(generic_control_of_page(RUNTIME_KIND_A, 6), 2);
    EXPECT_EQ(generic_control_of_page(RUNTIME_KIND_A, 11), 7);
    EXPECT_EQ(generic_control_of_page(RUNTIME_KIND_F, 6), 4);
    EXPECT_EQ(generic_control_of_page(RUNTIME_KIND_F, 9), 7);
    EXPECT_EQ(generic_control_of_page(RUNTIME_KIND_F, 10), -1);
    EXPECT_EQ(generic_control_of_page(RUNTIME_KIND_A, 12), -1);
}

TEST_F(RuntimeKinds, PrefsConflictKeepsTheKeyWhereItIsNotTheDefault) {
    PrefsKeyTable t;
    prefs_keys_defaults(&t);
    // Z is a's default; binding it to b as well leaves it only on b.
    prefs_keys_parse(&t, "# prefs\nkeyboard.b.0 = key:29\n");
    EXPECT_EQ(t.codes[5][0], 29);
    EXPECT_EQ(t.codes[4][0], 0);
    // Two non-default holders: slot 0 wins over slot 1, then the earlier control.
    prefs_keys_defaults(&t);
    prefs_keys_parse(&t, "keyboard.up.1=key:10\nkeyboard.right.0=key:10\nkeyboard.left.0=key:10\n");
    EXPECT_EQ(t.codes[2][0], 10);
    EXPECT_EQ(t.codes[3][0], 0);
    EXPECT_EQ(t.codes[0][1], 0);
    // Values: "none" clears, anything unknown leaves the binding alone.
    prefs_keys_defaults(&t);
    prefs_keys_parse(&t, "keyboard.start.0=none\nkeyboard.a.1=bogus\nkeyboard.b.1=key:600\n");
    EXPECT_EQ(t.codes[6][0], 0);
    EXPECT_EQ(t.codes[4][1], sc("J"));
    EXPECT_EQ(t.codes[5][1], sc("K"));
}

TEST_F(RuntimeKinds, PrefsSetMovesTheKeyAndKeepsOtherLines) {
    const std::string p = path("runtime_prefs.ini");
    spit(p, "volume=80\n  keyboard.up.0 = key:82\n; note\n");
    prefs_keys_load(p);
    EXPECT_FALSE(prefs_keys_set(p, 0, 0, 513)) << "mouse codes are refused";
    ASSERT_TRUE(prefs_keys_set(p, 0, 0, sc("W")));  // W leaves up's second slot
    EXPECT_EQ(prefs_keys.codes[0][0], sc("W"));
    EXPECT_EQ(prefs_keys.codes[0][1], 0);
    std::string text = read_kinds_file(p);
    EXPECT_EQ(text.rfind("volume=80\nkeyboard.up.0=key:26\n; note\n", 0), 0u) << text;
    EXPECT_NE(text.find("keyboard.up.1=none\n"), std::string::npos);
    EXPECT_NE(text.find("keyboard.select.1=key:229\n"), std::string::npos);
    prefs_keys_load(p);
    EXPECT_EQ(prefs_keys.codes[0][0], sc("W"));
    EXPECT_EQ(prefs_keys.codes[0][1], 0) << "an unbound slot stays unbound";
}

TEST_F(RuntimeKinds, CfgIndexZeroLineClearsTheSecondBindingReadBefore) {
    CfgInputTable t;
    cfg_inputs_defaults(&t);
    cfg_inputs_parse(&t,
                     "# header\n"
                     "kb.a.1=key:5\n"
                     "kb.a.0=key:6\n"
                     "pad.start.1=button:7\n"
                     "pad.l.0=axis-:3\n"
                     "kb.z=key:9\n"          // fewer than two dots
                     "kb.nothing.0=key:9\n"  // unknown input
                     "kb.b.2=key:9\n"        // index out of range
                     "joy.b.0=key:9\n"       // unknown device
                     "kb.b.0=axis:2\n"       // unknown field
                     "kb.c_up.0=none\n");
    EXPECT_EQ(t.b[0][0][0].type, CFG_KEY);
    EXPECT_EQ(t.b[0][0][0].value, 6);
    EXPECT_EQ(t.b[0][0][1].type, CFG_NONE) << "the earlier index-1 line is dropped";
    EXPECT_EQ(t.b[1][3][1].type, CFG_BUTTON);
    EXPECT_EQ(t.b[1][8][0].type, CFG_AXIS_MINUS);
    EXPECT_EQ(t.b[0][1][0].value, sc("C")) << "bad lines leave the default";
    EXPECT_EQ(t.b[0][10][0].type, CFG_UNBOUND_WRITTEN);
    // An input the user unbound stays unbound after a write and a read.
    std::string text = cfg_inputs_text(t);
    EXPECT_EQ(text.rfind("# Controller bindings", 0), 0u);
    EXPECT_NE(text.find("kb.c_up.0=none\n"), std::string::npos);
    EXPECT_NE(text.find("pad.start.1=button:7\n"), std::string::npos);
    EXPECT_LT(text.find("kb.stick_right.0="), text.find("pad.a.0=")) << "keyboard lines first";
    CfgInputTable back;
    cfg_inputs_defaults(&back);
    cfg_inputs_parse(&back, text);
    EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0);
}

TEST(RuntimeKindKeys, CfgBindingTexts) {
    const struct {
        CfgBinding b;
        const char *text;
    } cases[] = {{{CFG_KEY, 40}, "Return"},        {{CFG_KEY, 0}, "Key 0"},
                 {{CFG_BUTTON, 9}, "LB"},          {{CFG_BUTTON, 14}, "D-Pad Right"},
                 {{CFG_BUTTON, 20}, "Button"},     {{CFG_AXIS_PLUS, 1}, "L-Stick Down"},
                 {{CFG_AXIS_MINUS, 1}, "L-Stick Up"}, {{CFG_AXIS_MINUS, 5}, "RT"},
                 {{CFG_AXIS_PLUS, 7}, "Axis+"},    {{CFG_JOY_BUTTON, 3}, "Btn 3"},
                 {{CFG_JOY_AXIS_MINUS, 2}, "Axis 2-"}, {{CFG_NONE, 0}, "\xE2\x80\x94"},
                 {{CFG_UNBOUND_WRITTEN, 0}, "\xE2\x80\x94"}};
    for (const auto &c : cases) EXPECT_EQ(cfg_binding_display(c.b), c.text) << c.b.type << ":" << c.b.value;
}

TEST_F(RuntimeKinds, GamepadMapCaptureOfStickAxesOrATriggersMinusBindsNothing) {
    const std::string p = path("config.ini");
    spit(p, "[Video]\nscale = 2\n");
    std::string slots[GAMEPAD_MAP_SLOTS];
    gamepad_map_read(p, 1, slots);
    EXPECT_EQ(slots[0], "DpadUp");
    EXPECT_EQ(slots[11], "Rb");
    const std::string before = read_kinds_file(p);
    EXPECT_FALSE(gamepad_map_bind(p, 1, 4, 2, 4, -1)) << "minus direction of the left trigger";
    EXPECT_FALSE(gamepad_map_bind(p, 1, 4, 2, 0, 1)) << "a stick axis";
    EXPECT_FALSE(gamepad_map_bind(p, 1, 4, 1, 15, 1)) << "a button past the d-pad";
    EXPECT_EQ(read_kinds_file(p), before);
    // a is slot 6; the trigger's plus direction binds "L2".
    ASSERT_TRUE(gamepad_map_bind(p, 1, 4, 2, 4, 1));
    ASSERT_TRUE(gamepad_map_bind(p, 3, 11, 1, 9, 1));  // player 3 select on Lb
    ASSERT_TRUE(gamepad_map_bind(p, 3, 0, 0, 0, 0));   // player 3 up cleared
    gamepad_map_read(p, 1, slots);
    EXPECT_EQ(slots[6], "L2");
    EXPECT_EQ(slots[7], "A");
    gamepad_map_read(p, 3, slots);
    EXPECT_EQ(slots[4], "Lb");
    EXPECT_EQ(slots[0], "");
    std::string text = read_kinds_file(p);
    EXPECT_NE(text.find("[Video]\nscale = 2\n"), std::string::npos);
    EXPECT_NE(text.find("Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, L2, A, Y, X, Lb, Rb\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ControlsP3 = , DpadDown"), std::string::npos);
    // Reading takes at most 12 items, trimmed, from the first line; keys
    // and the section without regard to case.
    spit(p, "[gamepadmap]\ncontrols =  A ,B,C,D,E,F,G,H,I,J,K,L,M\nControls = X\n");
    gamepad_map_read(p, 1, slots);
    EXPECT_EQ(slots[0], "A");
    EXPECT_EQ(slots[11], "L");
}

TEST(RuntimeKindKeys, GamepadMapSlotTexts) {
    const struct {
        const char *slot, *text;
    } cases[] = {{"DpadUp", "D-Pad Up"}, {"dpadright", "D-Pad Right"}, {"back", "Back"}, {"Lb", "L1"},
                 {"R1", "R1"},           {"l3", "L3"},                 {"A", "A"},       {"", "(unbound)"},
                 {"Whatever", "Whatever"}};
    for (const auto &c : cases) EXPECT_EQ(gamepad_map_display(c.slot), c.text) << c.slot;
}

TEST_F(RuntimeKinds, GamepadProfilesCarryTheListDeadzoneAndName) {
    const std::string p = path("config.ini");
    const std::string id = "03000000de280000ff11000001000000";
    ASSERT_TRUE(gamepad_map_bind(p, 2, 4, 1, 3, 1));  // player 2 a on Y
    gamepad_profile_save(p, 2, id, "Arcade Stick", 150);
    GamepadProfile prof;
    ASSERT_TRUE(gamepad_profile_read(p, id, &prof));
    EXPECT_EQ(prof.deadzone, 100);
    EXPECT_EQ(prof.name, "Arcade Stick");
    EXPECT_EQ(prof.name_custom, 0);
    // Player 1 selects that gamepad: the profile's list becomes its line.
    int dz = -1;
    std::string name;
    gamepad_profile_apply(p, 1, id, &dz, &name);
    std::string slots[GAMEPAD_MAP_SLOTS];
    gamepad_map_read(p, 1, slots);
    EXPECT_EQ(slots[6], "Y");
    EXPECT_EQ(dz, 100);
    EXPECT_EQ(name, "Arcade Stick");
    gamepad_profile_rename(p, id, "Mine");
    ASSERT_TRUE(gamepad_profile_read(p, id, &prof));
    EXPECT_EQ(prof.name, "Mine");
    EXPECT_EQ(prof.name_custom, 1);
    gamepad_profile_forget(p, id);
    ASSERT_TRUE(gamepad_profile_read(p, id, &prof));
    EXPECT_EQ(prof.controls, "");
    EXPECT_EQ(prof.name, "");
    EXPECT_EQ(prof.name_custom, 0);
    EXPECT_EQ(prof.deadzone, 10) << "an empty deadzone reads as 10";
    EXPECT_FALSE(gamepad_profile_read(p, "unknown", &prof));
}

TEST_F(RuntimeKinds, GunFileIsWrittenWholeOrCompletedWithCameraKeys) {
    const std::string p = path("keybinds.ini");
    gun_keys_load(p);
    std::string text = read_kinds_file(p);
    EXPECT_NE(text.find("[player1]\na = Z\nb = X\nselect = Right Shift\nstart = Return\nup = Up\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[player4]\na = None\n"), std::string::npos);
    EXPECT_NE(text.find("[lightgun]"), std::string::npos);
    EXPECT_NE(text.find("look_up = Keypad 8\n"), std::string::npos);
    EXPECT_NE(text.find("[gamepad2]\na = a,b\n"), std::string::npos);
    EXPECT_NE(text.find("deadzone = 16000\nanalog = true\n"), std::string::npos);

    // A file of the user's own without camera keys gets them; the lines it
    // had stay as they were.
    spit(p, "[player1]\nA = K\nstart = esc\n[lightgun]\nmouse = YES\ncrosshair = 0\n[camera]\nzoom_in = P\n");
    gun_keys_load(p);
    EXPECT_EQ(gun_keys.players[0][4], sc("K"));
    EXPECT_EQ(gun_keys.players[0][6], 41);
    EXPECT_EQ(gun_keys.mouse_aim, 1);
    EXPECT_EQ(gun_keys.crosshair, 0);
    EXPECT_EQ(gun_keys.camera[6], sc("P"));
    text = read_kinds_file(p);
    EXPECT_EQ(text.rfind("[player1]\nA = K\nstart = esc\n", 0), 0u) << text;
    EXPECT_NE(text.find("zoom_in = P\n"), std::string::npos);
    EXPECT_NE(text.find("look_up = Keypad 8\n"), std::string::npos);
    EXPECT_NE(text.find("toggle = Keypad 0\n"), std::string::npos);

    gun_keys_set_player(p, 2, 6, sc("Space"));
    gun_keys_set_camera(p, 11, 0);
    gun_keys_set_lightgun(p, false, true);
    gun_keys_load(p);
    EXPECT_EQ(gun_keys.players[1][6], sc("Space"));
    EXPECT_EQ(gun_keys.camera[11], 0);
    EXPECT_EQ(gun_keys.mouse_aim, 0);
    EXPECT_EQ(gun_keys.crosshair, 1);
    gun_keys_reset_player(p, 1);
    gun_keys_load(p);
    EXPECT_EQ(gun_keys.players[0][4], sc("Z"));
    EXPECT_EQ(gun_keys.players[0][6], sc("Return"));
}

TEST_F(RuntimeKinds, QuadPlayerSectionIsMergedIntoTheFile) {
    const std::string p = path("settings.ini");
    spit(p, "[video]\nscale=3\n[input.p2]\nkey.a=7\n  pad.b =button:1\n\n[audio]\nvolume=5");
    quad_binds_load(p);
    EXPECT_EQ(quad_binds.keys[1][4], 7);
    quad_binds.keys[1][4] = 9;
    quad_binds.pads[1][0] = {2, 1, -1};
    ASSERT_TRUE(quad_binds_write_player(p, 2));
    std::string text = read_kinds_file(p);
    EXPECT_EQ(text.rfind("[video]\nscale=3\n[input.p2]\nkey.a = 9\npad.b = button:1\n", 0), 0u) << text;
    EXPECT_NE(text.find("pad.up = axis:1:-\n"), std::string::npos);
    EXPECT_NE(text.find("\n\n[audio]\nvolume=5\n"), std::string::npos) << "the next section stays after the player";
    // A player without a section is appended after an empty line.
    ASSERT_TRUE(quad_binds_write_player(p, 4));
    text = read_kinds_file(p);
    EXPECT_NE(text.find("volume=5\n\n[input.p4]\nkey.up = 0\n"), std::string::npos) << text;
    QuadTable back;
    quad_binds_defaults(&back);
    quad_binds_parse(&back, text);
    EXPECT_EQ(back.keys[1][4], 9);
    EXPECT_EQ(back.pads[1][0].type, 2);
    EXPECT_EQ(back.pads[1][0].sign, -1);
    EXPECT_EQ(back.keys[3][0], 0);
}

TEST(RuntimeKindKeys, QuadPadValues) {
    QuadTable t;
    quad_binds_defaults(&t);
    quad_binds_parse(&t, "[input.p1]\npad.up=axis:3:+\npad.down=axis:3\npad.left=button:x\npad.right=none\n"
                         "[input.p5]\npad.a=button:2\n");
    EXPECT_EQ(quad_source_text(t.pads[0][0]), "axis:3:+");
    EXPECT_EQ(quad_source_text(t.pads[0][1]), "none");
    EXPECT_EQ(quad_source_text(t.pads[0][2]), "none");
    EXPECT_EQ(quad_source_text(t.pads[0][3]), "none");
    EXPECT_EQ(quad_source_text(t.pads[0][4]), "button:1") << "[input.p5] selects nothing";
}

TEST_F(RuntimeKinds, RefusedFilesAreNeverOverwritten) {
    const std::string p = path("runtime_prefs.ini");
    fs::create_directories(p);  // a folder where the file should be
    prefs_keys_load(p);
    EXPECT_FALSE(prefs_keys_set(p, 0, 0, sc("Q")));
    EXPECT_TRUE(fs::is_directory(p));
    const std::string g = path("keybinds.ini");
    fs::create_directories(g);
    generic_keys_load(g);
    EXPECT_TRUE(fs::is_directory(g));
    EXPECT_EQ(generic_keys.codes[0][0], sc("X")) << "defaults in memory";
}

// The launcher's operations on a model of another runtime kind reach that
// kind's files and texts.
class KindModel : public RuntimeKinds {
protected:
    LauncherBindingModel model;
    LauncherRuntimeDesc desc{};
    fs::path cwd;
    void SetUp() override {
        RuntimeKinds::SetUp();
        cwd = fs::current_path();
        fs::current_path(dir);  // the generic file lives in the working directory
        pad_binds_release_all();
        model = LauncherBindingModel{};
    }
    void TearDown() override {
        fs::current_path(cwd);
        pad_binds_release_all();
        RuntimeKinds::TearDown();
    }
    void use(const char *key, int controls, int players, int keys) {
        desc = {key, controls, players, keys};
        model.runtime = &desc;
    }
};

// A camera-key capture: Backspace clears the action's key, any other key
// down binds its scancode; both end the capture, which nothing else ends
// but Escape. The file keeps what was bound.
TEST_F(KindModel, CameraCaptureBindsAndClearsTheActionsKey) {
    use("gunpad", 8, 4, 1);
    bindings_load_all(&model, path("config.ini").c_str(), path("gun.ini").c_str());
    auto key = [](SDL_Scancode sc, SDL_Keycode sym, int repeat = 0) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        e.key.repeat = uint8_t(repeat);
        return e;
    };
    launcher_begin_camera_capture(&model, 6); // zoom_in
    EXPECT_EQ(model.camera_capture, 1);
    SDL_Event up{};
    up.type = SDL_KEYUP;
    EXPECT_TRUE(bindings_capture_event(&model, &up));
    EXPECT_EQ(model.camera_capture, 1) << "a key up binds nothing";
    SDL_Event p = key(SDL_SCANCODE_P, SDLK_p);
    EXPECT_TRUE(bindings_capture_event(&model, &p));
    EXPECT_EQ(model.camera_capture, 0);
    EXPECT_STREQ(model.camera[6], "P");
    launcher_begin_camera_capture(&model, 11);
    SDL_Event back = key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    EXPECT_TRUE(bindings_capture_event(&model, &back));
    EXPECT_EQ(model.camera_capture, 0);
    EXPECT_STREQ(model.camera[11], bindings_key_name(0).c_str());
    launcher_begin_camera_capture(&model, 0);
    SDL_Event esc = key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_TRUE(bindings_capture_event(&model, &esc));
    EXPECT_EQ(model.camera_capture, 0);
    EXPECT_STREQ(model.camera[0], "Keypad 8") << "Escape binds nothing";
    launcher_begin_camera_capture(&model, 12); // no such action
    EXPECT_EQ(model.camera_capture, 0);
    LauncherBindingModel again;
    again.runtime = &desc;
    bindings_load_all(&again, path("config.ini").c_str(), path("gun.ini").c_str());
    EXPECT_STREQ(again.camera[6], "P");
    EXPECT_STREQ(again.camera[11], bindings_key_name(0).c_str());
}

// Kinds B and F take gamepad events only from the player's own gamepad:
// with none assigned nothing binds; a kind without that rule takes any.
TEST_F(KindModel, KindsBAndFAcceptOnlyTheAssignedGamepad) {
    for (const char *k : {"cfgpad", "solopad", "twinpad"}) {
        use(k, 12, 1, 1);
        bindings_load_all(&model, path("config.ini").c_str(), path("keybinds.ini").c_str());
        launcher_begin_capture(&model, 4, 0, true);
        SDL_Event e{};
        e.type = SDL_CONTROLLERBUTTONDOWN;
        e.cbutton.which = 3;
        e.cbutton.button = SDL_CONTROLLER_BUTTON_A;
        EXPECT_TRUE(bindings_capture_event(&model, &e));
        const bool strict = std::string(k) != "twinpad";
        EXPECT_EQ(model.capture_active, strict ? 1 : 0) << k;
        launcher_end_capture(&model);
    }
}

TEST_F(KindModel, TwoKeyKindEditsRuntimePrefs) {
    use("duokey", 8, 1, 2);
    spit(path("runtime_prefs.ini"), "keyboard.a.0=key:29\nkeyboard.b.0=key:29\n");
    bindings_load_all(&model, path("config.ini").c_str(), nullptr);
    EXPECT_EQ(launcher_binding_path, "runtime_prefs.ini") << "the kind's own default name";
    EXPECT_STREQ(model.players[0].binds[4][0], "(unbound)") << "Z stays only where it is not the default";
    EXPECT_STREQ(model.players[0].binds[5][0], "Z");
    EXPECT_STREQ(model.players[0].binds[4][1], "J");
    bindings_set_key_any_kind(&model, 1, 4, sc("Z"));
    EXPECT_STREQ(model.players[0].binds[4][0], "Z");
    EXPECT_STREQ(model.players[0].binds[5][0], "(unbound)");
    EXPECT_NE(read_kinds_file(path("runtime_prefs.ini")).find("keyboard.b.0=none\n"), std::string::npos);
    bindings_set_key_any_kind(&model, 2, 4, sc("Q"));  // one player only
    EXPECT_STREQ(model.players[0].binds[4][0], "Z");
    bindings_reset_player(&model, 1);
    EXPECT_STREQ(model.players[0].binds[5][0], "X");
}

TEST_F(KindModel, GenericKindWritesKeybindsInTheWorkingDirectory) {
    use("twinpad", 12, 8, 1);
    bindings_load_all(&model, path("config.ini").c_str(), path("elsewhere/keys.ini").c_str());
    ASSERT_TRUE(fs::exists(dir / "keybinds.ini"));
    EXPECT_STREQ(model.players[0].binds[0][0], "Up");
    EXPECT_STREQ(model.players[0].binds[4][2], "B") << "a on the default [GamepadMap] slot";
    bindings_set_key_any_kind(&model, 5, 10, sc("P"));  // player 5 start
    generic_keys_load("keybinds.ini");
    EXPECT_EQ(generic_keys.codes[4][6], sc("P"));
    EXPECT_STREQ(model.players[4].binds[10][0], "P");
    // A capture of the left trigger's minus direction binds nothing.
    const std::string before = fs::exists(path("config.ini")) ? read_kinds_file(path("config.ini")) : "";
    bindings_set_pad_slot(&model, 1, 4, 0, 2, 4, -1);
    EXPECT_EQ(fs::exists(path("config.ini")) ? read_kinds_file(path("config.ini")) : "", before);
    bindings_set_pad_slot(&model, 1, 4, 0, 1, 3, 1);
    EXPECT_STREQ(model.players[0].binds[4][2], "Y");
    bindings_reset_player(&model, 1);
    EXPECT_STREQ(model.players[0].binds[4][2], "B");
}

TEST_F(KindModel, CfgKindWritesBothTheStoreAndInputCfg) {
    use("cfgpad", 18, 8, 1);
    bindings_load_all(&model, path("config.ini").c_str(), path("keybinds.ini").c_str());
    EXPECT_STREQ(model.players[0].binds[0][0], "X");
    EXPECT_STREQ(model.players[0].binds[0][2], "a");
    launcher_set_player_device(&model, 0, LAUNCHER_DEVICE_GAMEPAD, 0, "Pad", "0300aa");
    bindings_set_pad(&model, 1, 2, 2, 5, 1);  // z on the right trigger
    std::string cfg = read_kinds_file(path("input.cfg"));
    EXPECT_NE(cfg.find("pad.z.0=axis+:5\n"), std::string::npos) << cfg;
    EXPECT_STREQ(model.players[0].binds[2][2], "righttrigger+");
    bindings_set_key_any_kind(&model, 1, 3, 0);
    EXPECT_NE(read_kinds_file(path("input.cfg")).find("kb.start.0=none\n"), std::string::npos);
    // The next launcher start reads both back.
    pad_binds_release_all();
    LauncherBindingModel again;
    again.runtime = &desc;
    launcher_set_player_device(&again, 0, LAUNCHER_DEVICE_GAMEPAD, 0, "Pad", "0300aa");
    bindings_load_all(&again, path("config.ini").c_str(), path("keybinds.ini").c_str());
    EXPECT_STREQ(again.players[0].binds[3][0], "\xE2\x80\x94");
    EXPECT_STREQ(again.players[0].binds[2][2], "righttrigger+");
}

TEST_F(KindModel, LightGunKindKeepsCameraKeysAndFlags) {
    use("gunpad", 8, 4, 1);
    bindings_load_all(&model, path("config.ini").c_str(), path("gun.ini").c_str());
    EXPECT_STREQ(model.camera[0], "Keypad 8");
    EXPECT_EQ(model.lightgun_mouse, 1);
    bindings_set_camera_key(&model, 0, sc("U"));
    bindings_set_lightgun(&model, false, false);
    bindings_set_key_any_kind(&model, 4, 6, sc("M"));
    bindings_set_key_any_kind(&model, 5, 6, sc("M"));  // no fifth player
    LauncherBindingModel again;
    again.runtime = &desc;
    bindings_load_all(&again, path("config.ini").c_str(), path("gun.ini").c_str());
    EXPECT_STREQ(again.camera[0], "U");
    EXPECT_EQ(again.lightgun_mouse, 0);
    EXPECT_EQ(again.lightgun_crosshair, 0);
    EXPECT_STREQ(again.players[3].binds[6][0], "M");
    bindings_reset_camera_keys(&again);
    EXPECT_STREQ(again.camera[0], "Keypad 8");
    // A host that keeps bindings itself: the flags stay out of the file.
    again.host_managed_bindings = 1;
    bindings_set_lightgun(&again, true, true);
    EXPECT_NE(read_kinds_file(path("gun.ini")).find("mouse = false"), std::string::npos);
}

}  // namespace
