// The launcher model built from the host record and the settings block, the
// option rows, the PLAY gates with their texts, and the PLAY commit, all with
// fake host operations.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "launcher/content.h"
#include "launcher/model.h"
#include "launcher/text_file.h"
#include "launcher/palette.h"
#include "launcher/status.h"
#include "launcher/ui/window.h"

namespace fs = std::filesystem;

namespace {

// Each test runs in a temporary folder of its own, which is both the working folder and the parent
// of the executable folder, so path files left on the machine can't change a result. Tests edit
// host and settings and then call launcher_model_init again: the model works on its own copies, so
// an edit made after init has no effect on it.
struct LauncherModelTest : ::testing::Test {
    fs::path dir;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherHostConfig host{};
    LauncherSettings settings{};
    fs::path old_cwd;
    void SetUp() override {
        // mkdtemp writes the folder's final name over the X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char t[] = "/tmp/qv_launcher_model_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        // Kept before the folder changes, because TearDown has to step out of the temporary folder
        // before deleting it.
        old_cwd = fs::current_path();
        fs::current_path(dir);  // path files are looked up in the working folder
        launcher_set_exe_dir((dir / "exe").string());  // and beside the executable
        host.platform_name = "PLAYSTATION";
        host.platform_key = "psx";
        host.media_word = "Disc";
        host.offers_window_size = 1;
        host.offers_vsync = 1;
        host.offers_renderer_choice = 1;
        host.offers_deadzone_steps = 1;
        host.pad_type_offered = 1;
        host.pad_type_free = 1;
    }
    void TearDown() override {
        launcher_set_exe_dir("");
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
    // Writes a file of the given size filled with 'x' in the test's folder and returns its full
    // path. The fake disc check goes by the name alone, so the content never matters and the size
    // does only where the size text is tested.
    std::string make_file(const char *name, size_t bytes = 4096) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
        return p.string();
    }
};

// Null settings, host and content path are all accepted at once. Without a host the media word is
// "ROM", not the "Disc" this fixture sets, and saving to a null record has to be harmless too.
TEST_F(LauncherModelTest, NullHostAndSettingsGiveTheDefaults) {
    launcher_model_init(model.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(model->game_title, "Unknown Game");
    EXPECT_STREQ(model->game_region, "");
    EXPECT_STREQ(model->media_word, "ROM");
    EXPECT_EQ(model->player_count, 2);
    EXPECT_EQ(model->hotkey_pad_action, -1);
    EXPECT_EQ(model->view, 0);
    EXPECT_EQ(model->selected_disc, -1);
    EXPECT_STREQ(model->content_file_name, "(none)");
    EXPECT_TRUE(model->bios_ok);  // no BIOS step
    launcher_model_save(model.get(), nullptr);  // writes nothing, no crash
}

TEST_F(LauncherModelTest, PlayerCountsAndSettingClamps) {
    // Zero means the host gave no count and becomes 2. A given number is held to 1..8, so -3
    // becomes 1 and 12 becomes 8.
    struct {
        int in, want;
    } counts[] = {{0, 2}, {-3, 1}, {12, 8}, {5, 5}};
    for (auto c : counts) {
        host.player_count = c.in;
        launcher_model_init(model.get(), nullptr, &host, nullptr);
        EXPECT_EQ(model->player_count, c.want) << c.in;
    }
    // Stored values the rows can't show are pulled to ones they can: width 1000 becomes 960,
    // deadzone 37 becomes 35, and renderer 5 becomes 1, the last index of a list of two.
    settings.window_width = 1000;
    settings.vsync = 4;
    settings.deadzone[0] = 37;
    settings.renderer = 5;
    const char *names[] = {"Software", "OpenGL (Recommended)"};
    host.renderer_names = names;
    host.renderer_count = 2;
    launcher_model_init(model.get(), &settings, &host, nullptr);
    EXPECT_EQ(model->settings.window_width, 960);
    EXPECT_EQ(model->settings.vsync, 1);  // no VRR offered
    EXPECT_EQ(model->settings.deadzone[0], 35);
    EXPECT_EQ(model->settings.deadzone[1], 35);
    EXPECT_EQ(model->settings.renderer, 1);
    EXPECT_STREQ(launcher_renderer_label(model.get(), model->settings.renderer), "OpenGL (Recommended)");
    // The same stored vsync value 4 that fell back to 1 above is kept once the host offers VRR. A
    // deadzone of 73 ends at 50 rather than at a step near 73, so there is an upper limit as well.
    host.offers_vrr = 1;
    settings.deadzone[0] = 73;
    launcher_model_init(model.get(), &settings, &host, nullptr);
    EXPECT_EQ(model->settings.vsync, 4);
    EXPECT_EQ(model->settings.deadzone[0], 50);
}

TEST_F(LauncherModelTest, WindowSizeVsyncAndAudioRows) {
    launcher_model_init(model.get(), &settings, &host, nullptr);
    // Set after init, which would have turned 1000 into 960. Cycling therefore starts from a width
    // that is not in the list and still has to land on a listed one, here 1280.
    model->settings.window_width = 1000;
    model->settings.display_aspect = 2;
    launcher_cycle_window_size(model.get());
    char label[64];
    launcher_window_size_label(model.get(), label, sizeof(label));
    // The bytes C3 97 are the multiplication sign in UTF-8. The literal is split by a space after
    // them, so the digits that follow can't be read as part of the hex escape.
    EXPECT_STREQ(label, "1280 \xC3\x97 548");
    // The toggle leads from 3 to 2. Asking for 4 directly is then ignored, not clamped, so the row
    // stays at 2.
    model->settings.vsync = 3;
    launcher_toggle_vsync(model.get());
    EXPECT_EQ(model->settings.vsync, 2);
    launcher_set_vsync(model.get(), 4);  // refused without VRR
    EXPECT_EQ(model->settings.vsync, 2);
    // The rates are stepped in the order of a list and not by size: 48000 leads to 32040, and
    // 32040 leads to 32000.
    model->settings.audio_rate = 32040;
    launcher_cycle_audio_rate(model.get());
    EXPECT_EQ(model->settings.audio_rate, 32000);
    model->settings.audio_rate = 48000;
    launcher_cycle_audio_rate(model.get());
    EXPECT_EQ(model->settings.audio_rate, 32040);
}

// Tap seats exist with more than two players on the PlayStation, whether
// or not the multitap is switched on, unless the game fixes its pads as
// digital ones. The PlayStation row is the only one this launcher selects,
// so a host's other platform key still has tap seats.
TEST_F(LauncherModelTest, TapSeatsNeedThreePlayersAndPadsThatMayBeAnalog) {
    // Zero players counts as the default two, so it gives no tap seats. Pad type 2 rules them out
    // only when the type is fixed: {8 players, free, 2} is active while {4 players, not free, 2}
    // is not.
    struct Case {
        const char *platform;
        int players, pad_type_free, default_pad_type;
        bool active;
    } cases[] = {
        {"psx", 3, 1, 0, true},  {"psx", 8, 1, 2, true},  {"psx", 4, 0, 1, true}, {"psx", 4, 0, 2, false},
        {"psx", 2, 1, 0, false}, {"psx", 0, 1, 0, false}, {"psx", 1, 1, 0, false}, {"n64", 4, 1, 0, true},
    };
    for (const Case &c : cases) {
        host.platform_key = c.platform;
        host.player_count = c.players;
        host.pad_type_free = c.pad_type_free;
        host.default_pad_type = c.default_pad_type;
        launcher_model_init(model.get(), &settings, &host, nullptr);
        EXPECT_EQ(launcher_multitap_active(model.get()), c.active)
            << c.platform << " players=" << c.players << " free=" << c.pad_type_free << " type=" << c.default_pad_type;
        // Having tap seats and having the multitap switched on are separate answers. Init alone
        // must not turn the switch on.
        EXPECT_FALSE(launcher_multitap_on(model.get())) << "the multitap itself stays off";
    }
}

TEST_F(LauncherModelTest, MultitapAndDevices) {
    // The host allows five players, but the model reports two until the multitap is on, and falls
    // back to two when it goes off.
    host.player_count = 5;
    launcher_model_init(model.get(), &settings, &host, nullptr);
    EXPECT_EQ(launcher_model_player_count(model.get()), 2);
    launcher_toggle_multitap(model.get());
    EXPECT_EQ(launcher_model_player_count(model.get()), 5);
    // Tab 4 is the fifth seat, which disappears with the multitap. The selected tab has to move to
    // 1, the last seat left, or the page would show a player that no longer exists.
    model->player_tab = 4;
    launcher_toggle_multitap(model.get());
    EXPECT_EQ(model->player_tab, 1);
    // Player 9 is out of range and lands in the last seat, index 7. The device name is empty, so
    // the label falls back to the identifier passed after it.
    launcher_model_set_player_device(model.get(), 9, 2, 3, "", "0300abcd");
    EXPECT_EQ(model->settings.player_source[7], 2);
    EXPECT_EQ(model->settings.player_pad_number[7], 4);  // instance id + 1
    EXPECT_STREQ(launcher_player_device_label(model.get(), 7), "0300abcd");
    // Null name and identifier are accepted; source 1 is labelled "Keyboard" without them.
    launcher_model_set_player_device(model.get(), 0, 1, 0, nullptr, nullptr);
    EXPECT_STREQ(launcher_player_device_label(model.get(), 0), "Keyboard");
}

// The analog seats of the multitap follow the pad type: a game that fixes
// its pads to digital has no analog switch.
TEST_F(LauncherModelTest, MultitapAnalogNeedsThreePlayersAndAPadTypeThatIsNotDigital) {
    struct Case {
        int players;
        uint32_t free;
        int fixed_type;
        bool active;
    } cases[] = {{2, 1, 0, false}, {4, 1, 2, true}, {4, 0, 1, true}, {4, 0, 2, false}};
    for (const Case &c : cases) {
        host.player_count = c.players;
        host.pad_type_free = c.free;
        host.default_pad_type = c.fixed_type;
        // Starts each case from off, so one toggle tells the two outcomes apart: it reaches 1
        // where tap seats are active and stays 0 where they are not.
        settings.multitap_analog = 0;
        launcher_model_init(model.get(), &settings, &host, nullptr);
        EXPECT_EQ(launcher_multitap_active(model.get()), c.active) << c.players << " " << c.free << " " << c.fixed_type;
        launcher_toggle_multitap_analog(model.get());
        EXPECT_EQ(model->settings.multitap_analog, c.active ? 1 : 0);
        EXPECT_EQ(launcher_multitap_analog_on(model.get()), c.active);
    }
}

// Rows of hosts that offer them: each switch moves only with its host's
// flag (this system's host offers none of them).
TEST_F(LauncherModelTest, SpuQualitySkipMoviesAndAssistToolsNeedTheirHostFlags) {
    // The host has none of the three flags yet, so each toggle must leave its setting at 0.
    launcher_model_init(model.get(), &settings, &host, nullptr);
    launcher_toggle_spu_quality(model.get());
    launcher_toggle_skip_fmvs(model.get());
    launcher_toggle_assist_tools(model.get());
    EXPECT_EQ(model->settings.spu_high_quality, 0);
    EXPECT_EQ(model->settings.skip_fmvs, 0);
    EXPECT_EQ(model->settings.assist_tools_enabled, 0);
    // The flags reach the model only through another init, since it checks its own copy of the
    // host record.
    host.offers_spu_quality = host.offers_skip_fmvs = host.offers_assist_tools = 1;
    launcher_model_init(model.get(), &settings, &host, nullptr);
    launcher_toggle_spu_quality(model.get());
    launcher_toggle_skip_fmvs(model.get());
    launcher_toggle_assist_tools(model.get());
    // The values are read back from a saved record and not from the model, which also proves that
    // launcher_model_save carries these three settings.
    LauncherSettings out{};
    launcher_model_save(model.get(), &out);
    EXPECT_EQ(out.spu_high_quality, 1);
    EXPECT_EQ(out.skip_fmvs, 1);
    EXPECT_EQ(out.assist_tools_enabled, 1);
    launcher_toggle_skip_fmvs(model.get());
    EXPECT_EQ(model->settings.skip_fmvs, 0);
}

// A host with renderer identifiers: the stored identifier picks the
// renderer, a choice stores its identifier, a renderer without a name is
// shown by its identifier; an empty identifier list offers no row.
TEST_F(LauncherModelTest, RendererIdentifiersChooseAndNameTheRenderer) {
    // The second renderer has an empty name on purpose, so its label has to come from ids. The
    // stored index 0 and the stored identifier "gl" disagree, and the identifier wins: renderer 1
    // is selected.
    const char *names[] = {"Software", ""};
    const char *ids[] = {"soft", "gl"};
    host.renderer_names = names;
    host.renderer_ids = ids;
    host.renderer_count = 2;
    std::snprintf(settings.renderer_name, sizeof settings.renderer_name, "gl");
    settings.renderer = 0;
    launcher_model_init(model.get(), &settings, &host, nullptr);
    EXPECT_EQ(model->settings.renderer, 1);
    EXPECT_STREQ(model->settings.renderer_name, "gl");
    EXPECT_STREQ(launcher_renderer_label(model.get(), 1), "gl") << "no name: the identifier";
    EXPECT_STREQ(launcher_renderer_label(model.get(), 0), "Software");
    // An index past the list gives an empty label and no read beyond the arrays, while the setter
    // below clamps: -4 becomes 0 and "soft" is stored with it.
    EXPECT_STREQ(launcher_renderer_label(model.get(), 5), "");
    launcher_set_renderer(model.get(), -4);
    EXPECT_EQ(model->settings.renderer, 0);
    EXPECT_STREQ(model->settings.renderer_name, "soft");
    // An identifier the list no longer has gives the first renderer.
    std::snprintf(settings.renderer_name, sizeof settings.renderer_name, "vulkan");
    launcher_model_init(model.get(), &settings, &host, nullptr);
    EXPECT_EQ(model->settings.renderer, 0);
    EXPECT_STREQ(model->settings.renderer_name, "soft");
    // An empty list makes launcher_set_renderer do nothing. The setting is put to 0 by hand first,
    // so an unwanted change to 1 would show.
    host.renderer_count = 0;
    launcher_model_init(model.get(), &settings, &host, nullptr);
    EXPECT_EQ(launcher_renderer_rows(model.get()), 0);
    model->settings.renderer = 0;
    launcher_set_renderer(model.get(), 1);
    EXPECT_EQ(model->settings.renderer, 0) << "nothing to choose from";
    // Without identifiers a choice clears the stored name.
    host.renderer_ids = nullptr;
    // With ids gone only the index can identify a renderer. The stored "vulkan" has to be cleared
    // on a choice, or it would contradict the index once a host with identifiers reads the
    // settings.
    host.renderer_count = 2;
    launcher_model_init(model.get(), &settings, &host, nullptr);
    launcher_set_renderer(model.get(), 1);
    EXPECT_STREQ(model->settings.renderer_name, "");
}

TEST_F(LauncherModelTest, OutputDeviceAndSampleRateTexts) {
    launcher_model_init(model.get(), &settings, &host, nullptr);
    EXPECT_STREQ(launcher_audio_device_label(model.get()), "(system default)");
    launcher_set_audio_device(model.get(), "USB Headset");
    EXPECT_STREQ(launcher_audio_device_label(model.get()), "USB Headset");
    // Null means going back to the system default, the same state as never having chosen a device.
    launcher_set_audio_device(model.get(), nullptr);
    EXPECT_STREQ(launcher_audio_device_label(model.get()), "(system default)");
    // A name of 300 characters is cut to 127, which leaves the stored text terminated.
    launcher_set_audio_device(model.get(), std::string(300, 'd').c_str());
    EXPECT_EQ(std::strlen(model->settings.audio_device), 127u);
    model->settings.audio_rate = 44100;
    char rate[32];
    launcher_audio_rate_label(model.get(), rate, sizeof rate);
    EXPECT_STREQ(rate, "44100 Hz");
}

// The host record's counts and fast-forward range are clamped as the
// model copies them, and the stored speed is brought into the range.
TEST_F(LauncherModelTest, HostCountsAndFastForwardRangeAreClamped) {
    // The host's count of 20 is cut to 16, and the pad action is checked against that cut count.
    // The minimum of 10 and maximum of 4 are crossed on purpose: the maximum gives way, so the
    // range becomes 10..10.
    host.hotkey_action_count = 20;
    host.hotkey_pad_action = 17;
    host.ff_speed_min_x10 = 10;
    host.ff_speed_max_x10 = 4;
    // A step of 0 would never move the speed and 2000 is far beyond the range; both are replaced
    // by 1.
    for (int step : {0, 2000}) {
        host.ff_speed_step_x10 = step;
        launcher_model_init(model.get(), &settings, &host, nullptr);
        EXPECT_EQ(model->host.hotkey_action_count, 16);
        EXPECT_EQ(model->hotkey_pad_action, -1) << "17 is beyond the 16 actions";
        EXPECT_EQ(model->host.ff_speed_max_x10, 10) << "raised to the minimum";
        EXPECT_EQ(model->host.ff_speed_step_x10, 1) << step;
    }
    host.ff_speed_max_x10 = 50;
    host.ff_speed_step_x10 = 10;
    // The host counts actions from 1 and the model from 0, so 3 is kept as 2. In the model -1
    // stands for no action, which is what a host value of 0 gives.
    host.hotkey_pad_action = 3;
    // Stored speeds are clamped to 10..50 but not snapped to the step: 25 lies between the steps
    // 20 and 30 and is kept as it is.
    struct {
        int stored, want;
    } speeds[] = {{0, 10}, {7, 10}, {80, 50}, {25, 25}};
    for (auto c : speeds) {
        settings.fast_forward_speed_x10 = c.stored;
        launcher_model_init(model.get(), &settings, &host, nullptr);
        EXPECT_EQ(model->settings.fast_forward_speed_x10, c.want) << c.stored;
        EXPECT_EQ(model->hotkey_pad_action, 2);
    }
    host.ff_speed_min_x10 = 0;
    launcher_model_init(model.get(), &settings, &host, nullptr);
    EXPECT_EQ(model->host.ff_speed_min_x10, 2) << "a minimum below 1 becomes 2";
}

// Leaving the lobby browser drops a connection asked for there; the page
// defaults choose a download for the toolchain step.
TEST_F(LauncherModelTest, LeavingTheLobbyBrowserDropsARequestedConnection) {
    launcher_model_init(model.get(), &settings, &host, nullptr);
    EXPECT_TRUE(model->toolchain_download);
    // The lobby browser is the NETPLAY view, and LOBBY is a different one. The drop depends on the
    // view being left, so going from NETPLAY to LOBBY clears the request and going from LOBBY to
    // SETTINGS does not.
    launcher_set_view(model.get(), LAUNCHER_VIEW_NETPLAY);
    model->lobby.lobby_connect_requested = true;
    launcher_set_view(model.get(), LAUNCHER_VIEW_NETPLAY);
    EXPECT_TRUE(model->lobby.lobby_connect_requested) << "staying is not leaving";
    launcher_set_view(model.get(), LAUNCHER_VIEW_LOBBY);
    EXPECT_FALSE(model->lobby.lobby_connect_requested);
    model->lobby.lobby_connect_requested = true;
    launcher_set_view(model.get(), LAUNCHER_VIEW_SETTINGS);
    EXPECT_TRUE(model->lobby.lobby_connect_requested) << "only leaving the browser drops it";
}

TEST_F(LauncherModelTest, OptionLabelsStopAtTheFirstRepeat) {
    launcher_model_init(model.get(), &settings, &host, nullptr);
    model->settings.window_width = 960;
    int seen = 0;
    // The callbacks are lambdas without captures, so that they convert to plain function pointers.
    // The count therefore travels through the user pointer: each label adds 1, which has to match
    // the returned number.
    float user = 0;
    int n = launcher_option_labels(
        model.get(), launcher_cycle_window_size,
        [](const LauncherModel *m) -> const char * {
            // Every call returns this same buffer with new text in it. A repeat can only be
            // recognised by comparing with a kept copy of the first label, never by comparing
            // pointers.
            static char buf[64];
            launcher_window_size_label(m, buf, sizeof(buf));
            return buf;
        },
        [](const char *, float *u) { *u += 1; }, &user);
    seen = int(user);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(model->settings.window_width, 960);  // the real model never changes
}

TEST_F(LauncherModelTest, SkipLauncherCheckboxAsksOnlyWhenTicking) {
    launcher_model_init(model.get(), &settings, &host, nullptr);
    // Ticking only opens the question and leaves the setting at 0; launcher_skip_confirm is what
    // sets it to 1. The second click unticks, which takes effect at once and opens nothing.
    launcher_skip_checkbox(model.get());
    EXPECT_TRUE(model->skip_confirm_open);
    EXPECT_EQ(model->settings.skip_launcher, 0);
    launcher_skip_confirm(model.get());
    EXPECT_EQ(model->settings.skip_launcher, 1);
    EXPECT_FALSE(model->skip_confirm_open);
    launcher_skip_checkbox(model.get());
    EXPECT_EQ(model->settings.skip_launcher, 0);
    EXPECT_FALSE(model->skip_confirm_open);
}

// The fake disc check answers by the file's name.
int fake_disc_check(const char *path, LauncherDiscVerdict *out) {
    // The names are tried in order and the first match decides. The search covers the whole path,
    // folders included, so test folders must not contain any of these words.
    std::string p = path;
    if (p.find("handoff") != std::string::npos) {
        out->handoff = 1;
        out->verdict = 1;
        return 1;
    }
    // Failed without a serial, as for a file that can't be read as a disc. The "other" branch
    // fails with the same verdict 3 but does report a serial.
    if (p.find("corrupt") != std::string::npos) {
        out->verdict = 3;
        return 1;
    }
    if (p.find("other") != std::string::npos) {
        std::strcpy(out->serial, "SLUS-00001");
        out->verdict = 3;
        return 1;
    }
    if (p.find("warn") != std::string::npos) {
        std::strcpy(out->serial, "SCUS-94900");
        out->header_ok = 1;
        out->verdict = 2;
        return 1;
    }
    // Any name without one of the words above is the good disc, with serial, region and header all
    // filled in.
    std::strcpy(out->serial, "SCUS-94900");
    std::strcpy(out->region, "NTSC-U");
    out->header_ok = 1;
    out->verdict = 1;
    return 1;
}

TEST_F(LauncherModelTest, VerdictsAndPlayGates) {
    host.disc_check_fn = fake_disc_check;
    struct Case {
        const char *file;  // null: no disc; "missing": a path that does not exist
        bool can_play;
        const char *verdict;
        const char *tooltip;  // when PLAY is blocked
    } cases[] = {
        {nullptr, false, "No disc selected", "Select a valid Disc first"},
        {"missing.cue", false, "Disc verification failed", "Select a valid Disc first"},
        {"good.cue", true, "Disc verified", nullptr},
        {"warn.cue", true, "Disc verified (warnings)", nullptr},
        {"corrupt.cue", false, "Disc verification failed", "Select a verified Disc first"},
        {"other.cue", false, "Disc verification failed", "Select a verified Disc first"},
    };
    for (const Case &c : cases) {
        std::string path;
        // The file for the "missing" case is never created. Its tooltip asks for a "valid" disc,
        // while a file that exists and fails the check gets "verified", so the two kinds of
        // blocked PLAY stay distinguishable.
        if (c.file) path = std::strcmp(c.file, "missing.cue") == 0 ? (dir / "corrupt_missing.cue").string() : make_file(c.file);
        launcher_model_init(model.get(), &settings, &host, c.file ? path.c_str() : nullptr);
        EXPECT_EQ(launcher_can_play(model.get()), c.can_play) << (c.file ? c.file : "none");
        EXPECT_STREQ(launcher_verdict_text(model.get(), nullptr), c.verdict) << (c.file ? c.file : "none");
        // Only blocked cases carry a tooltip. The word "Disc" in it comes from the fixture's
        // media_word.
        if (c.tooltip) {
            char tip[128];
            launcher_play_block_text(model.get(), tip, sizeof(tip));
            EXPECT_STREQ(tip, c.tooltip) << (c.file ? c.file : "none");
        }
    }
    // Mods are editable only with a verified disc; a hand-off closes at once.
    launcher_model_init(model.get(), &settings, &host, make_file("good.cue").c_str());
    EXPECT_TRUE(launcher_mods_editable(model.get()));
    // Verdict 2 is the case where the two gates differ: PLAY is allowed with warnings, as the
    // table above shows, but editing mods needs verdict 1.
    launcher_model_init(model.get(), &settings, &host, make_file("warn.cue").c_str());
    EXPECT_FALSE(launcher_mods_editable(model.get()));
    launcher_model_init(model.get(), &settings, &host, make_file("handoff.cue").c_str());
    EXPECT_TRUE(model->regional_handoff);
    // A hand-off ends with result 2, where a normal start gives 1. Mods stay locked although the
    // fake check gave this disc verdict 1.
    EXPECT_EQ(model->result_code, 2);
    EXPECT_FALSE(launcher_mods_editable(model.get()));
}

TEST_F(LauncherModelTest, WithoutDiscCheckAnyContentIsTheNorthAmericanDisc) {
    // No disc_check_fn is set, so serial, region and verdict are filled in by the model itself.
    // The file holds nothing but 'x' characters and still passes.
    launcher_model_init(model.get(), &settings, &host, make_file("game.cue").c_str());
    EXPECT_STREQ(model->disc_serial, "SCUS-90417");
    EXPECT_STREQ(model->disc_region, "NTSC-U");
    EXPECT_EQ(model->disc_verdict, 1);
    EXPECT_TRUE(launcher_can_play(model.get()));
    EXPECT_STREQ(model->content_file_name, "game.cue");
}

// Refuses by filling in only the message and leaving out->usable unset. The return value is 1 here
// as in accept_bios_ex, so it is not what tells a refusal from an acceptance.
int refuse_bios(const char *, LauncherBiosCheck *out) {
    std::strcpy(out->message, "BIOS must be exactly 524288 bytes (got 3). Use x.");
    return 1;
}

TEST_F(LauncherModelTest, BiosStepBlocksPlayOnlyWhenEnabled) {
    host.bios_check_enabled = 1;
    host.bios_validate_fn = refuse_bios;
    std::strcpy(settings.bios_path, "/nonexistent.bin");
    launcher_model_init(model.get(), &settings, &host, make_file("good.cue").c_str());
    EXPECT_FALSE(model->bios_ok);
    EXPECT_STREQ(model->bios_status, "BIOS must be exactly 524288 bytes (got 3). Use x.");
    EXPECT_FALSE(launcher_can_play(model.get()));
    char tip[128];
    launcher_play_block_text(model.get(), tip, sizeof(tip));
    EXPECT_STREQ(tip, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    // The refusing function stays in the host record. Only the switch is turned off, which shows
    // that the function's answer counts only while the step is enabled.
    host.bios_check_enabled = 0;
    launcher_model_init(model.get(), &settings, &host, make_file("good.cue").c_str());
    EXPECT_TRUE(model->bios_ok);
    EXPECT_TRUE(launcher_can_play(model.get()));
}

// What the fake mod service answers and what it was asked. It is kept in one global that the plain
// callback functions can reach, so a test has to reset it before use or it sees the previous
// test's values.
struct FakeMods {
    bool accept = false;
    std::string error;
    std::string checked;
};
FakeMods fake_mods;
// Keeps the path it was given, so a test can check that the selected disc is the one the service
// was asked about.
int fake_check(void *, const char *path) {
    fake_mods.checked = path;
    return fake_mods.accept;
}
// The pointer leads into fake_mods.error and is good only until that string is changed.
const char *fake_error(void *) { return fake_mods.error.c_str(); }

TEST_F(LauncherModelTest, PlayCommitThroughTheModService) {
    std::string disc = make_file("good.cue");
    launcher_model_init(model.get(), &settings, &host, disc.c_str());
    launcher_play_commit(model.get());  // no mod service: play at once
    EXPECT_EQ(model->result_code, 1);

    // Only the check and its error text are filled in; the table's other entries stay null, so
    // PLAY and resume have to manage with these two.
    ModServiceTable svc{};
    svc.check_content = fake_check;
    svc.last_error = fake_error;
    host.mod_service = &svc;
    fake_mods = {};
    launcher_model_init(model.get(), &settings, &host, disc.c_str());
    launcher_play_commit(model.get());
    // A refused check keeps the launcher open and moves it to view 4, where the reason is shown.
    // The service's error is empty here, so the general text takes its place.
    EXPECT_EQ(model->result_code, 0);
    EXPECT_EQ(model->view, 4);
    EXPECT_EQ(std::string(model->mod_status), std::string(kModPlayAgainText) + "The mod operation failed.");
    EXPECT_EQ(fake_mods.checked, disc);
    // Another problem is shown first too.
    fake_mods.error = std::string(400, 'e');
    // The error differs from the one shown before, so PLAY is held back again. The text is cut to
    // 255 characters, and since the "play again" hint comes first, the cut falls on the error and
    // never on the hint.
    launcher_play_commit(model.get());
    EXPECT_EQ(model->result_code, 0);
    EXPECT_EQ(std::strlen(model->mod_status), 255u);
    EXPECT_EQ(std::string(model->mod_status).rfind(kModPlayAgainText, 0), 0u);
    // The same problem at the next PLAY: the game starts (start-up leaves
    // the failing mods out).
    launcher_play_commit(model.get());
    EXPECT_EQ(model->result_code, 1);
    EXPECT_STREQ(model->mod_status, "");
    // Set back by hand to tell a new start from the last one. The start also forgot the problem
    // already shown, so the same error blocks the next PLAY once more.
    model->result_code = 0;
    launcher_play_commit(model.get());
    EXPECT_EQ(model->result_code, 0) << "shown again after a start";
    // An accepted check starts at the first press and clears the status left by the refusal.
    fake_mods.accept = true;
    launcher_play_commit(model.get());
    EXPECT_EQ(model->result_code, 1);
    EXPECT_STREQ(model->mod_status, "");
}

int refuse_bios_ex(void *, const char *, const char *, LauncherBiosCheck *out) {
    std::strcpy(out->message, "This BIOS cannot run the game.");
    return 1;
}
int accept_bios_ex(void *, const char *, const char *, LauncherBiosCheck *out) {
    out->usable = 1;
    std::strcpy(out->message, "BIOS ok.");
    return 1;
}

// Going back to a running game: the mod service's check first, then the
// BIOS; each refusal leaves its reason in mod_status.
TEST_F(LauncherModelTest, ResumeCheckAsksTheModServiceThenTheBios) {
    // A null model has nothing to check and is allowed to resume.
    EXPECT_TRUE(launcher_resume_check(nullptr));
    std::string disc = make_file("good.cue");
    launcher_model_init(model.get(), &settings, &host, disc.c_str());
    EXPECT_TRUE(launcher_resume_check(model.get())) << "no service, no BIOS check";

    ModServiceTable svc{};
    svc.check_content = fake_check;
    svc.last_error = fake_error;
    host.mod_service = &svc;
    fake_mods = {};
    // On resume the service's reason is shown as it is, without the "play again" text that a
    // refused PLAY puts in front.
    fake_mods.error = "Mod 'voices' needs the other disc.";
    launcher_model_init(model.get(), &settings, &host, disc.c_str());
    EXPECT_FALSE(launcher_resume_check(model.get()));
    EXPECT_STREQ(model->mod_status, "Mod 'voices' needs the other disc.");
    EXPECT_EQ(fake_mods.checked, disc);

    fake_mods.accept = true;
    host.bios_check_enabled = 1;
    host.bios_validate_ex_fn = refuse_bios_ex;
    launcher_model_init(model.get(), &settings, &host, disc.c_str());
    // Emptied by hand, so that a text found afterwards can only come from the resume check and not
    // from init.
    model->mod_status[0] = 0;
    EXPECT_FALSE(launcher_resume_check(model.get()));
    EXPECT_STREQ(model->mod_status, "This BIOS cannot run the game.");

    host.bios_validate_ex_fn = accept_bios_ex;
    launcher_model_init(model.get(), &settings, &host, disc.c_str());
    model->mod_status[0] = 0;
    EXPECT_TRUE(launcher_resume_check(model.get()));
    EXPECT_STREQ(model->mod_status, "");
    // Only the host's full check counts: the plain one is not asked.
    host.bios_validate_ex_fn = nullptr;
    // The plain check would refuse, and the resume still passes with an empty status.
    host.bios_validate_fn = refuse_bios;
    launcher_model_init(model.get(), &settings, &host, disc.c_str());
    model->mod_status[0] = 0;
    EXPECT_TRUE(launcher_resume_check(model.get()));
    host.mod_service = nullptr;
}

TEST_F(LauncherModelTest, DiscSetSelection) {
    // The two files differ from the names given elsewhere in letter case and extension. The
    // content path lies in another folder with ".cue", yet it matches "title (disc 2).BIN",
    // because only the name without folder and extension is compared, ignoring case.
    std::string d1 = make_file("Title (Disc 1).bin"), d2 = make_file("title (disc 2).BIN");
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "Title (Disc 2).cue") << "x";
    // Three entries are given and the other two are zero. The third has an empty path, so of the
    // five announced only two count. The entries hold raw pointers into d1 and d2, which must
    // outlive the model's use of them.
    LauncherDiscEntry entries[5] = {{1, nullptr, d1.c_str()}, {2, "Second", d2.c_str()}, {3, nullptr, ""}};
    host.disc_entries = entries;
    host.disc_entry_count = 5;
    // A stored choice of 5 lies outside the set and gives way to the disc recognised from the
    // content path.
    settings.disc_selected = 5;
    launcher_model_init(model.get(), &settings, &host, (dir / "elsewhere" / "Title (Disc 2).cue").c_str());
    EXPECT_EQ(model->disc_set_count, 2);
    EXPECT_EQ(model->selected_disc, 1);  // the stems match
    EXPECT_EQ(model->settings.disc_selected, 2);
    // An entry without a label is named by the media word and its number; one with a label keeps
    // it.
    EXPECT_STREQ(launcher_disc_label(model.get(), 0), "Disc 1");
    EXPECT_STREQ(launcher_disc_label(model.get(), 1), "Second");
    // Choosing by index, counted from 0, also replaces the content path and stores 1, so the file
    // and the setting can't drift apart.
    launcher_select_disc(model.get(), 0);
    EXPECT_STREQ(model->content_path, d1.c_str());
    EXPECT_EQ(model->settings.disc_selected, 1);
}

TEST_F(LauncherModelTest, LockedSelectionIgnoresOtherFiles) {
    host.disc_selection_locked = 1;
    // The disc given to init is still taken; only a later change is ignored.
    std::string a = make_file("a.cue"), b = make_file("b.cue");
    launcher_model_init(model.get(), &settings, &host, a.c_str());
    launcher_set_content(model.get(), b.c_str());
    EXPECT_STREQ(model->content_path, a.c_str());
}

TEST_F(LauncherModelTest, SizeText) {
    launcher_model_init(model.get(), &settings, &host, make_file("big.bin", 700000).c_str());
    // 700000 / 1048576 = 0.668, shown as 0.67 MB. In bits that is 5600000 / 1048576 = 5.34, shown
    // as a whole 5.
    EXPECT_STREQ(model->content_size_text, "0.67 MB (5 Mbit)");
    // A path that doesn't exist still replaces the content, so the old size must not linger and
    // PLAY has to close.
    launcher_set_content(model.get(), (dir / "nothing.bin").c_str());
    EXPECT_STREQ(model->content_size_text, "--");
    EXPECT_FALSE(launcher_can_play(model.get()));
}

TEST(LauncherPalette, KeysChooseTheSet) {
    ThemePalette a, b, c;
    // "PSX" and "ps2" give the same palette, so letter case is ignored and both keys share one
    // set. A null key gives the other set, which has scanlines on.
    ui_theme_palette(&a, "PSX");
    ui_theme_palette(&b, "ps2");
    ui_theme_palette(&c, nullptr);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_NE(std::memcmp(a.colors, c.colors, sizeof(a.colors)), 0);
    EXPECT_EQ(a.scanlines, 0);
    EXPECT_EQ(c.scanlines, 1);
    // These four colours and all the metrics are common to both sets; the key changes only the
    // rest.
    for (int i : {9, 13, 14, 15}) EXPECT_EQ(std::memcmp(a.colors[i], c.colors[i], 16), 0) << i;
    EXPECT_EQ(std::memcmp(a.metrics, c.metrics, sizeof(a.metrics)), 0);
    EXPECT_FLOAT_EQ(a.metrics[11], 18);
    // White at full opacity has four equal bytes, so this holds whatever the order of the
    // channels.
    EXPECT_EQ(theme_color_u32(a, 9), 0xFFFFFFFFu);
}

TEST(LauncherWindowFit, RequestedSizeFittedToTheUsableBounds) {
    // 900x600 leaves 900 - 80 = 820 by 600 - 64 = 536. For 1366x768 the height is 768 - 64 = 704
    // and the width follows the requested shape, 704 * 1100 / 880 = 880. Bounds only 64 wide are
    // unusable, so the request stays whole, even though 900 - 64 is less than 880.
    struct {
        int uw, uh, want_w, want_h;
    } cases[] = {{900, 600, 820, 536}, {1366, 768, 880, 704}, {1920, 1080, 1100, 880}, {64, 900, 1100, 880}};
    for (auto c : cases) {
        // Both are passed in as the request and overwritten with the result, so each case starts
        // from the full size again.
        int w = 1100, h = 880;
        launcher_fit_window_to_bounds(c.uw, c.uh, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.uw << "x" << c.uh;
        EXPECT_EQ(h, c.want_h) << c.uw << "x" << c.uh;
    }
}

// On a scaled window (divisor 2: two window units per logical unit) every
// pointer position reaches the UI in logical units, the wheel's pointer
// among them; the wheel's amount is steps and stays; divisor 1 changes
// nothing.
TEST(LauncherWindowFit, PointerEventsReachTheUiInLogicalUnits) {
    SDL_Event motion{}, click{}, wheel{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 400;
    motion.motion.y = 300;
    motion.motion.xrel = -10;
    click.type = SDL_MOUSEBUTTONDOWN;
    // Odd positions: 101 and 61 become 50 and 30, so the half is not rounded up.
    click.button.x = 101;
    click.button.y = 61;
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -3;
    wheel.wheel.mouseX = 640;
    wheel.wheel.mouseY = 480;
    for (SDL_Event *e : {&motion, &click, &wheel}) launcher_pointer_to_logical(e, 2.0f);
    EXPECT_EQ(motion.motion.x, 200);
    EXPECT_EQ(motion.motion.y, 150);
    EXPECT_EQ(motion.motion.xrel, -5);
    EXPECT_EQ(click.button.x, 50);
    EXPECT_EQ(click.button.y, 30);
    EXPECT_EQ(wheel.wheel.mouseX, 320);
    EXPECT_EQ(wheel.wheel.mouseY, 240);
    EXPECT_EQ(wheel.wheel.y, -3);
    // Events are rewritten in place, so each may be converted only once: another pass with 2 would
    // turn 320 into 160. A divisor of 0 is taken like 1, as no scaling, and is never divided by.
    launcher_pointer_to_logical(&wheel, 1.0f);
    launcher_pointer_to_logical(&wheel, 0.0f);
    EXPECT_EQ(wheel.wheel.mouseX, 320);
    EXPECT_EQ(wheel.wheel.mouseY, 240);
}

}  // namespace
