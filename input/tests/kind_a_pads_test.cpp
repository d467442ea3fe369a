// The launcher's per-frame gamepad assignment for the two-player kind that
// keeps its gamepad lines in config.ini: SDL virtual joysticks stand in for
// pads that come and go while the launcher runs.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/launcher_bindings.h"
#include "input/launcher_model.h"
#include "input/pad_binds.h"
#include "input/runtime_kinds.h"
#include "input/tests/virtual_gamepad.h"

namespace fs = std::filesystem;

namespace {

std::string read_pads_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class KindAPads : public ::testing::Test {
protected:
    fs::path dir, cwd;
    LauncherBindingModel model;
    LauncherRuntimeDesc desc{"twinpad", 12, 8, 1};
    std::vector<SDL_JoystickID> attached;  // instance ids of our virtual pads
    LauncherGamepad list[LAUNCHER_MAX_GAMEPADS];
    int count = 0;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_kinda_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        cwd = fs::current_path();
        fs::current_path(dir);  // the generic keybinding file lives in the working directory
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
        pad_binds_release_all();
        model = LauncherBindingModel{};
        model.runtime = &desc;
        model.game_players = 3;
    }
    void TearDown() override {
        launcher_close_gamepads();
        while (!attached.empty()) detach(0);
        SDL_Quit();
        fs::current_path(cwd);
        fs::remove_all(dir);
    }
    std::string config() const { return (dir / "config.ini").string(); }

    SDL_JoystickID attach(const char *name) {
        int index = virtual_gamepad_attach(name);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        attached.push_back(id);
        return id;
    }
    void detach(size_t which) {
        SDL_JoystickID id = attached[which];
        attached.erase(attached.begin() + long(which));
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
    }
    // One launcher frame: the connected list, then the device sync.
    void frame() {
        SDL_PumpEvents();
        count = launcher_list_gamepads(list, LAUNCHER_MAX_GAMEPADS);
        bindings_sync_gamepads(&model, list, count);
    }
    // The launcher's id of one of our pads (SDL's instance id plus one).
    static int launcher_id(SDL_JoystickID id) { return int(id) + 1; }
    void all_gamepad_players() {
        for (int i = 0; i < 3; ++i) launcher_set_player_device(&model, i, LAUNCHER_DEVICE_GAMEPAD, 0, nullptr, nullptr);
    }
};

// Two identical pads share one identity: each gamepad player takes one that
// nobody holds, with the profile of that identity; a pad pulled out frees
// its player, who takes the next one plugged in; a frame without changes
// writes nothing.
TEST_F(KindAPads, PlayersTakeFreePadsAndTheirProfileAndFindThemAgain) {
    const SDL_JoystickID a = attach("Arcade Pad");
    const SDL_JoystickID b = attach("Arcade Pad");
    count = launcher_list_gamepads(list, LAUNCHER_MAX_GAMEPADS);
    ASSERT_EQ(count, 2);
    ASSERT_STREQ(list[0].identity, list[1].identity) << "identical pads share their identity";
    const std::string guid = list[0].identity;
    {
        std::ofstream out(config());
        out << "[Controller." << guid << "]\nControls = A, B, X, Y, Back, Start, DpadUp, DpadDown, DpadLeft, DpadRight, "
            << "Lb, Rb\nName = Arcade Stick\nDeadzone = 25\n";
    }
    bindings_load_all(&model, config().c_str(), nullptr);
    all_gamepad_players();

    frame();
    EXPECT_EQ(model.players[0].joystick_id, launcher_id(a));
    EXPECT_EQ(model.players[1].joystick_id, launcher_id(b));
    EXPECT_STREQ(model.players[0].identity, guid.c_str());
    EXPECT_STREQ(model.players[2].identity, "") << "no pad left for the third player";
    EXPECT_EQ(model.players[2].joystick_id, 0);
    for (int p = 0; p < 2; ++p) {
        EXPECT_STREQ(model.players[p].name, "Arcade Stick") << "the profile's name, player " << p + 1;
        EXPECT_EQ(model.players[p].deadzone, 25);
        std::string slots[GAMEPAD_MAP_SLOTS];
        gamepad_map_read(config(), p + 1, slots);
        EXPECT_EQ(slots[0], "A") << "the profile's list became player " << p + 1 << "'s line";
        EXPECT_EQ(slots[11], "Rb");
    }
    EXPECT_STREQ(model.players[0].binds[0][2], "A") << "the page shows the profile's source for up";

    const std::string written = read_pads_file(config());
    frame();
    frame();
    EXPECT_EQ(read_pads_file(config()), written) << "steady frames write nothing";
    EXPECT_EQ(model.players[0].joystick_id, launcher_id(a));

    detach(0);  // player 1's pad
    frame();
    EXPECT_EQ(model.players[0].joystick_id, 0) << "the other pad of that identity is player 2's";
    EXPECT_STREQ(model.players[0].identity, guid.c_str()) << "the identity is kept";
    EXPECT_EQ(model.players[1].joystick_id, launcher_id(b));

    const SDL_JoystickID c = attach("Arcade Pad");
    frame();
    EXPECT_EQ(model.players[0].joystick_id, launcher_id(c)) << "a pad of its identity comes back";
    EXPECT_EQ(model.players[1].joystick_id, launcher_id(b));
    EXPECT_STREQ(model.players[2].identity, "");

    detach(0);  // b, player 2's
    frame();
    EXPECT_EQ(model.players[1].joystick_id, 0);
    EXPECT_EQ(model.players[0].joystick_id, launcher_id(c));
}

// A player who remembers a pad without a profile name, and a player without
// any pad: the first gets the returning pad and its own name, the second
// the first pad nobody holds.
TEST_F(KindAPads, ReturningPadWithoutAProfileNameShowsItsOwnName) {
    const SDL_JoystickID a = attach("Wheel Pad");
    count = launcher_list_gamepads(list, LAUNCHER_MAX_GAMEPADS);
    ASSERT_EQ(count, 1);
    const std::string guid = list[0].identity;
    bindings_load_all(&model, config().c_str(), nullptr);
    launcher_set_player_device(&model, 0, LAUNCHER_DEVICE_KEYBOARD, 0, nullptr, nullptr);
    launcher_set_player_device(&model, 1, LAUNCHER_DEVICE_GAMEPAD, 0, "Old Name", guid.c_str());
    launcher_set_player_device(&model, 2, LAUNCHER_DEVICE_GAMEPAD, 0, nullptr, nullptr);
    frame();
    EXPECT_EQ(model.players[0].device_kind, LAUNCHER_DEVICE_KEYBOARD);
    EXPECT_EQ(model.players[0].joystick_id, 0) << "keyboard players are left alone";
    EXPECT_EQ(model.players[1].joystick_id, launcher_id(a));
    EXPECT_STREQ(model.players[1].name, "Wheel Pad");
    EXPECT_STREQ(model.players[2].identity, "") << "the only pad is held";

    const SDL_JoystickID b = attach("Other Pad");
    frame();
    EXPECT_EQ(model.players[2].joystick_id, launcher_id(b));
    EXPECT_STREQ(model.players[2].name, "Other Pad");
    EXPECT_EQ(model.players[2].deadzone, 10) << "no profile: the default deadzone";
    std::string slots[GAMEPAD_MAP_SLOTS];
    gamepad_map_read(config(), 3, slots);
    EXPECT_EQ(slots[0], "DpadUp") << "no profile list: player 3 keeps the default line";

    // The game has two players: the third is not assigned anything new.
    model.game_players = 2;
    launcher_set_player_device(&model, 2, LAUNCHER_DEVICE_GAMEPAD, 0, nullptr, nullptr);
    frame();
    EXPECT_STREQ(model.players[2].identity, "");
}

}  // namespace
