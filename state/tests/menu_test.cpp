// The slot picker: its picture (pixels where the layout puts them, and a PNG
// to look at), stepping with the pad and its auto-repeat, the binding that
// opened it, Cross/Square/Circle, and the player's messages for empty slots
// and refused runs.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/png.h"
#include "input/hotkeys.h"
#include "state/menu.h"
#include "state/state.h"
#include "state/tests/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kUp = 1u << 4, kDown = 1u << 6, kCircle = 1u << 13, kCross = 1u << 14, kSquare = 1u << 15;

StateMenuInput pad;
std::vector<std::string> toasts;

void pad_source(StateMenuInput *in) { *in = pad; }
void press(uint16_t bits) { pad.buttons = uint16_t(0xFFFF & ~bits); }

class Picker : public Machine {
protected:
    fs::path dir;
    void SetUp() override {
        Machine::SetUp();
        dir = fs::temp_directory_path() / ("qv_state_menu_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        state_slots_reset();
        state_requests_reset();
        state_menu_reset();
        state_configure(dir.string(), kBios, kEntry, "", 0);
        pad = StateMenuInput{};
        toasts.clear();
        state_set_toast_sink([](const char *t, int ms) { toasts.push_back(std::string(t) + "/" + std::to_string(ms)); });
        state_menu_set_input_source(pad_source);
    }
    void TearDown() override {
        state_menu_set_input_source(nullptr);
        state_set_toast_sink(nullptr);
        state_menu_reset();
        state_requests_reset();
        state_slots_reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
        Machine::TearDown();
    }
    static uint32_t at(const uint32_t *px, int x, int y) { return px[y * STATE_MENU_W + x]; }
    const uint32_t *picture() {
        const uint32_t *px = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(state_menu_image_get(&px, &w, &h), 1);
        EXPECT_EQ(w, STATE_MENU_W);
        EXPECT_EQ(h, STATE_MENU_H);
        return px;
    }
    void save_png(const uint32_t *px, const char *name) {
        std::vector<uint8_t> rgb(size_t(STATE_MENU_W) * STATE_MENU_H * 3);
        for (size_t i = 0; i < size_t(STATE_MENU_W) * STATE_MENU_H; i++) {
            rgb[i * 3] = uint8_t(px[i] >> 16), rgb[i * 3 + 1] = uint8_t(px[i] >> 8), rgb[i * 3 + 2] = uint8_t(px[i]);
        }
        const fs::path out = dir / name;
        FILE *f = std::fopen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(host_png_write(f, rgb.data(), STATE_MENU_W, STATE_MENU_H, 3));
        std::fclose(f);
        std::printf("picture: %s\n", out.c_str());
    }
    // A slot with a state file and a thumbnail of one colour.
    void fill_slot(int slot, uint32_t colour) {
        std::ofstream(state_slot_path(slot, "pst"), std::ios::binary) << "state";
        std::vector<uint8_t> file(12 + STATE_THUMB_W * STATE_THUMB_H * 4);
        std::memcpy(file.data(), "PSTH", 4);
        const uint32_t dims[2] = {STATE_THUMB_W, STATE_THUMB_H};
        std::memcpy(file.data() + 4, dims, 8);
        for (int i = 0; i < STATE_THUMB_W * STATE_THUMB_H; i++) {
            // A left-right split so the sampling direction shows.
            uint32_t v = (i % STATE_THUMB_W) < STATE_THUMB_W / 2 ? colour : 0x00FFFFFFu;
            std::memcpy(file.data() + 12 + i * 4, &v, 4);
        }
        std::ofstream(state_slot_path(slot, "thumb"), std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    }
};

TEST_F(Picker, NotShownGivesNoPicture) {
    const uint32_t *px = reinterpret_cast<const uint32_t *>(1);
    int w = 1, h = 1;
    EXPECT_EQ(state_menu_image_get(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(state_menu_is_shown(), 0);
}

TEST_F(Picker, PictureShowsCardsThumbnailsAndTheFooter) {
    fill_slot(1, 0x00336699u);
    state_menu_toggle(0);
    state_menu_select(1);
    int shown = 0, sel = -1, banner = -1;
    state_menu_status(&shown, &sel, &banner);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(sel, 1);
    EXPECT_EQ(banner, 0);
    const uint32_t *px = picture();
    save_png(px, "state_picker.png");
    struct Probe {
        int x, y;
        uint32_t want;
        const char *what;
    } probes[] = {
        {5, 100, 0xFF0F1118u, "background"},
        {600, 2, 0xFF171B25u, "header band"},
        {600, 45, 0xFF171B25u, "header band last row"},
        {28, 58, 0xFF303746u, "card 1 border"},
        {600, 100, 0xFF191D27u, "card 1 fill"},
        {28, 172, 0xFFFFD24Du, "card 2 border, selected"},
        {611, 279, 0xFFFFD24Du, "card 2 border corner"},
        {600, 200, 0xFF2B2830u, "card 2 fill, selected"},
        {150, 175 + 10, 0xFF336699u, "slot 2 thumbnail, left half"},
        {146 + 135, 175 + 101, 0xFFFFFFFFu, "slot 2 thumbnail, right half, alpha forced"},
        {146 + 67, 175 + 50, 0xFF336699u, "thumbnail column 67 samples 63"},
        {146 + 68, 175 + 50, 0xFFFFFFFFu, "thumbnail column 68 samples 64"},
        {150, 61 + 10, 0xFF242A35u, "slot 1 empty box"},
        {146, 61, 0xFF3A4352u, "empty box border"},
        {281, 61 + 101, 0xFF3A4352u, "empty box border corner"},
        {41, 427, 0xFFD7DCE6u, "pad icon vertical bar"},
        {35, 433, 0xFFD7DCE6u, "pad icon horizontal bar"},
        {136, 427, 0xFF5FA8FFu, "cross icon"},
        {141, 432, 0xFF5FA8FFu, "cross centre"},
        {233, 427, 0xFFFF7EB6u, "square outline"},
        {239, 433, 0xFF171B25u, "square inside"},
        {337 + 7, 433, 0xFFFF6B6Bu, "circle ring"},
        {337, 433, 0xFF171B25u, "circle hole"},
        {5, 470, 0xFF171B25u, "footer band"},
    };
    for (const Probe &p : probes) EXPECT_EQ(at(px, p.x, p.y), p.want) << p.what;
    // Text lands where it belongs: the title in yellow at twice the size,
    // the selected card's SELECT and the help line.
    auto count = [&](int x0, int y0, int x1, int y1, uint32_t c) {
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) n += at(px, x, y) == c;
        return n;
    };
    EXPECT_GT(count(24, 14, 24 + 11 * 16, 14 + 15, 0xFFFFD24Du), 300);
    EXPECT_GT(count(524, 172 + 82, 524 + 47, 172 + 89, 0xFFFFD24Du), 40);
    EXPECT_EQ(count(524, 58 + 82, 524 + 47, 58 + 89, 0xFFFFD24Du), 0);
    EXPECT_GT(count(32, 454, 600, 461, 0xFFB8BDC8u), 200);
    EXPECT_GT(count(156, 428, 187, 435, 0xFFE2E5EBu), 40);  // LOAD, not greyed
    // The filled slot shows a date, the empty ones "NEW SLOT" (same length).
    EXPECT_GT(count(306, 172 + 42, 306 + 8 * 16, 172 + 49, 0xFFFFFFFFu), 60);
    EXPECT_GT(count(306, 58 + 42, 306 + 8 * 8, 58 + 49, 0xFFB2B8C2u), 40);
}

TEST_F(Picker, ARefusedRunShowsTheBannerAndGreysLoadAndSave) {
    state_set_game_mode_block(1);
    state_menu_toggle(0);
    int banner = 0;
    state_menu_status(nullptr, nullptr, &banner);
    EXPECT_EQ(banner, 1);
    const uint32_t *px = picture();
    save_png(px, "state_picker_blocked.png");
    int yellow = 0, help = 0, grey = 0, white = 0;
    for (int y = 454; y < 462; y++)
        for (int x = 32; x < 640; x++) yellow += at(px, x, y) == 0xFFFFD24Du, help += at(px, x, y) == 0xFFB8BDC8u;
    for (int y = 428; y < 436; y++)
        for (int x = 156; x < 188; x++) grey += at(px, x, y) == 0xFF707887u, white += at(px, x, y) == 0xFFE2E5EBu;
    EXPECT_GT(yellow, 200);
    EXPECT_EQ(help, 0);
    EXPECT_GT(grey, 40);
    EXPECT_EQ(white, 0);
    // Cross and Square are refused with the message; the picker stays.
    press(kSquare);
    state_menu_poll_input(1000);
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), "Save states are unavailable in this game mode/1800");
    EXPECT_EQ(state_has_pending(), 0);
    EXPECT_EQ(state_menu_is_open(), 1);
    state_set_game_mode_block(0);
}

TEST_F(Picker, CardWindowFollowsTheSelectionAndWraps) {
    // selected -> the card that is drawn selected (first shown = sel - 1 in 0..9).
    struct Case {
        int selected, card;
    } cases[] = {{0, 0}, {1, 1}, {5, 1}, {10, 1}, {11, 2}};
    state_menu_toggle(0);
    for (const Case &c : cases) {
        state_menu_select(c.selected);
        const uint32_t *px = picture();
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(at(px, 600, 58 + 114 * k + 50), k == c.card ? 0xFF2B2830u : 0xFF191D27u)
                << "selected " << c.selected << " card " << k;
    }
    // Next from the last slot wraps to the first.
    press(kDown);
    state_menu_poll_input(5000);
    EXPECT_EQ(state_menu_selected(), 0);
    press(0);
    state_menu_poll_input(5010);
    press(kUp);
    state_menu_poll_input(5020);
    EXPECT_EQ(state_menu_selected(), 11);
}

TEST_F(Picker, HoldingDownStepsOnceThenEvery160Ms) {
    state_menu_toggle(0);
    press(kDown);
    struct Step {
        uint64_t t;
        int selected;
    } steps[] = {{1000, 1}, {1050, 1}, {1159, 1}, {1160, 2}, {1200, 2}, {1320, 3}};
    for (const Step &s : steps) {
        state_menu_poll_input(s.t);
        EXPECT_EQ(state_menu_selected(), s.selected) << "at " << s.t;
    }
    // Let go: the next press steps at once.
    press(0);
    state_menu_poll_input(1330);
    press(kDown);
    state_menu_poll_input(1340);
    EXPECT_EQ(state_menu_selected(), 4);
    // The stick and the arrow keys count as directions too.
    press(0);
    pad.stick_x = -20000;
    state_menu_poll_input(2000);
    EXPECT_EQ(state_menu_selected(), 3);
    pad.stick_x = -10000;  // inside the dead zone: a release
    state_menu_poll_input(2010);
    pad.stick_x = 0;
    pad.next_key = true;
    state_menu_poll_input(2020);
    EXPECT_EQ(state_menu_selected(), 4);
    pad.next_key = false;
    state_menu_set_pending_direction(-1);
    state_menu_poll_input(2030);
    EXPECT_EQ(state_menu_selected(), 3);
}

TEST_F(Picker, TheBindingThatOpenedItClosesItOnlyAfterARelease) {
    pad.binding = true;
    state_menu_toggle(0);
    for (uint64_t t : {100, 200, 300}) state_menu_poll_input(t);
    EXPECT_EQ(state_menu_is_open(), 1);
    pad.binding = false;
    state_menu_poll_input(400);
    EXPECT_EQ(state_menu_is_open(), 1);
    EXPECT_TRUE(toasts.empty());
    pad.binding = true;
    state_menu_poll_input(500);
    EXPECT_EQ(state_menu_is_open(), 0);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.back(), "Save states closed/800");
    EXPECT_EQ(state_menu_is_shown(), 0);
    // Circle closes as well.
    pad.binding = false;
    state_menu_toggle(0);
    press(kCircle);
    state_menu_poll_input(600);
    EXPECT_EQ(state_menu_is_open(), 0);
    // A toggle while open closes it.
    press(0);
    state_menu_toggle(0);
    state_menu_toggle(0);
    EXPECT_EQ(state_menu_is_open(), 0);
    EXPECT_EQ(toasts.back(), "Save states closed/800");
}

TEST_F(Picker, CrossOnAnEmptySlotSaysSoAndSquareSaves) {
    state_menu_toggle(0);
    state_menu_select(2);
    press(kCross);
    state_menu_poll_input(100);
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), "Slot 3 is empty/1200");
    EXPECT_EQ(state_menu_is_open(), 1);
    EXPECT_EQ(state_has_pending(), 0);
    // Cross held on does nothing more; Square saves and closes quietly.
    press(kCross | kSquare);
    state_menu_poll_input(200);
    EXPECT_EQ(state_has_pending(), 1);
    EXPECT_EQ(state_menu_is_open(), 0);
    EXPECT_EQ(toasts.size(), 1u);
    SaveStateStatus st{};
    state_status_get(&st);
    EXPECT_EQ(st.last_slot, 2u);
    EXPECT_EQ(st.last_op_is_load, 0u);
}

TEST_F(Picker, CrossOnAFilledSlotStagesItsLoad) {
    fill_slot(7, 0x00112233u);
    state_menu_toggle(0);
    state_menu_select(7);
    press(kCross);
    state_menu_poll_input(100);
    EXPECT_EQ(state_menu_is_open(), 0);
    SaveStateStatus st{};
    state_status_get(&st);
    EXPECT_EQ(st.pending, 1u);
    EXPECT_EQ(st.last_op_is_load, 1u);
    EXPECT_EQ(st.last_slot, 7u);
}

TEST_F(Picker, QuickKeysAndKeyboardActivation) {
    struct Case {
        int slot, is_save, staged;
        const char *toast;
    } cases[] = {
        {STATE_QUICK_SLOT, 0, 0, "No quick save exists/1200"},
        {4, 0, 0, "Slot 5 is empty/1200"},
        {STATE_QUICK_SLOT, 1, 1, nullptr},
    };
    for (const Case &c : cases) {
        toasts.clear();
        state_requests_reset();
        EXPECT_EQ(state_slot_request(c.slot, c.is_save), c.staged);
        if (c.toast) {
            ASSERT_EQ(toasts.size(), 1u);
            EXPECT_EQ(toasts[0], c.toast);
        } else {
            EXPECT_TRUE(toasts.empty());
        }
    }
    state_requests_reset();
    // Shift+Enter / 's' in the open picker: save the selected slot, close.
    state_menu_toggle(0);
    state_menu_select(9);
    state_menu_activate(1);
    EXPECT_EQ(state_menu_is_open(), 0);
    SaveStateStatus st{};
    state_status_get(&st);
    EXPECT_EQ(st.last_slot, 9u);
    // Refused everywhere while the game mode blocks states.
    state_requests_reset();
    state_set_game_mode_block(1);
    toasts.clear();
    EXPECT_EQ(state_slot_request(STATE_QUICK_SLOT, 1), 0);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], "Save states are unavailable in this game mode/1800");
    state_set_game_mode_block(0);
}

TEST_F(Picker, ASaveRedrawsThePictureWithItsThumbnail) {
    state_menu_toggle(0);
    state_menu_select(0);
    const uint32_t *px = picture();
    EXPECT_EQ(at(px, 150, 61 + 10), 0xFF242A35u);
    fill_slot(0, 0x00AA5500u);
    // Nothing changed as far as the picture knows: no redraw yet.
    px = picture();
    EXPECT_EQ(at(px, 150, 61 + 10), 0xFF242A35u);
    state_toast_result(0, 0, 1);
    px = picture();
    EXPECT_EQ(at(px, 150, 61 + 10), 0xFFAA5500u);
}

// A new mods scope names other slot files: the open picker lists that
// scope's slots at once, and a save staged under the old scope is dropped
// rather than written under either name. Giving the same scope again
// changes nothing.
TEST_F(Picker, AModsScopeChangeListsThatScopesSlotsAndDropsAStagedSave) {
    const std::string digest(64, 'b');
    fill_slot(0, 0x00AA5500u);
    state_menu_toggle(0);
    state_menu_select(0);
    EXPECT_EQ(at(picture(), 150, 61 + 10), 0xFFAA5500u);
    ASSERT_EQ(state_request_save(1), 1);
    const std::string plain_slot1 = state_slot_path(1, "pst");
    ASSERT_EQ(state_set_mods_token(digest.c_str()), 1);
    const std::string mods_slot1 = state_slot_path(1, "pst");
    EXPECT_NE(mods_slot1, plain_slot1);
    const uint32_t *px = picture();
    save_png(px, "state_picker_mods_scope.png");
    EXPECT_EQ(at(px, 150, 61 + 10), 0xFF242A35u) << "slot 1 of the new scope is empty";
    SaveStateStatus st{};
    state_status_get(&st);
    EXPECT_EQ(st.pending, 0u) << "the staged save is dropped";
    EXPECT_FALSE(fs::exists(plain_slot1));
    EXPECT_FALSE(fs::exists(mods_slot1));
    // The same scope again keeps a newly staged save.
    ASSERT_EQ(state_request_save(1), 1);
    EXPECT_EQ(state_set_mods_token(digest.c_str()), 1);
    state_status_get(&st);
    EXPECT_EQ(st.pending, 1u);
    // Back to the game without mods: its slot is listed again.
    fill_slot(0, 0x00335577u);  // the mods scope's slot 1
    EXPECT_EQ(state_set_mods_token(""), 1);
    EXPECT_EQ(at(picture(), 150, 61 + 10), 0xFFAA5500u);
    state_status_get(&st);
    EXPECT_EQ(st.pending, 0u);
}

TEST_F(Picker, HeaderNamesTheMenuHotkeysBinding) {
    // The menu's binding starts from its default and the table is given back as found.
    HotkeyEntry saved[HK_COUNT];
    std::copy(std::begin(input_hotkeys), std::end(input_hotkeys), saved);
    input_hotkeys[HK_SAVE_STATE_MENU] = HotkeyEntry{};
    input_hotkey_defaults();
    char text[64];
    state_menu_header_text(text, sizeof text);
    EXPECT_STREQ(text, "F7 MENU");
    state_menu_toggle(0);
    auto header = [] {
        const uint32_t *px = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(state_menu_image_get(&px, &w, &h), 1);
        std::vector<uint32_t> band;
        for (int y = 16; y < 28; y++)
            for (int x = 430; x < 520; x++) band.push_back(px ? px[y * STATE_MENU_W + x] : 0);
        return band;
    };
    const std::vector<uint32_t> f7 = header();
    // Bound to F9 instead, the header says so at the next redraw.
    input_hotkeys[HK_SAVE_STATE_MENU] = HotkeyEntry{};
    input_hotkey_add(HK_SAVE_STATE_MENU, 0x40000042u, 66, 0);
    state_menu_header_text(text, sizeof text);
    EXPECT_STREQ(text, "F9 MENU");
    state_menu_invalidate();
    const std::vector<uint32_t> f9 = header();
    EXPECT_NE(f7, f9);
    // A label set by the host wins; an empty one follows the binding again.
    state_menu_set_hotkey_label("F2");
    state_menu_header_text(text, sizeof text);
    EXPECT_STREQ(text, "F2 MENU");
    state_menu_set_hotkey_label("");
    state_menu_header_text(text, sizeof text);
    EXPECT_STREQ(text, "F9 MENU");
    std::copy(std::begin(saved), std::end(saved), input_hotkeys);
}

TEST_F(Picker, LeftStickStepsLikeTheDpad) {
    state_menu_toggle(0);
    ASSERT_EQ(state_menu_selected(), 0);
    struct Case {
        int32_t x;
        int expect;
    };
    // Beyond 16000 either way steps; inside it does not.
    const Case cases[] = {{16001, 1}, {0, 1}, {-16001, 0}, {0, 0}, {-16000, 0}, {16000, 0}, {-32768, 11}};
    uint64_t now = 1000;
    for (const Case &c : cases) {
        pad.stick_x = c.x;
        state_menu_poll_input(now += 500);
        EXPECT_EQ(state_menu_selected(), c.expect) << "stick " << c.x;
    }
    pad.stick_x = 0;
}

// What the debug server reports of the picker follows the picker itself:
// closed, then open on the slot the pad moved to, unavailable while the
// game mode blocks save states, and closed again (the slot kept).
TEST_F(Picker, StatusFollowsTheOpenPickerAndItsSlot) {
    int open = -1, slot = -1, unavailable = -1;
    state_slot_picker_status(&open, &slot, &unavailable);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(unavailable, 0);
    state_menu_toggle(0);
    press(kDown);
    state_menu_poll_input(1000);
    press(0);
    state_menu_poll_input(1500);
    press(kDown);
    state_menu_poll_input(2000);
    press(0);
    state_menu_poll_input(2500);
    state_slot_picker_status(&open, &slot, &unavailable);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(unavailable, 0);
    state_set_game_mode_block(1);
    state_slot_picker_status(&open, &slot, &unavailable);
    EXPECT_EQ(unavailable, 1);
    state_set_game_mode_block(0);
    state_menu_close();
    state_slot_picker_status(&open, &slot, nullptr);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(slot, 2);
}

}  // namespace
