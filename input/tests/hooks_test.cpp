// Input hooks: the focus stack, the present overlay and frame capture
// across threads, and the mod input extensions' checks and their effect on
// what the guest reads from the pad.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "input/hooks.h"
#include "input/host_input.h"
#include "input/keybinds.h"
#include "input/pad.h"
#include "input/tests/sio_harness.h"

using namespace sio_test;

namespace {

// Fixture for hook state that outlives a single test. TearDown only runs the game-start reset,
// while SetUp also empties the focus stack, removes the veto and uses up the one-shot neutral
// results that a clear leaves behind, so the order of the tests does not matter.
class Hooks : public ::testing::Test {
protected:
    void SetUp() override {
        input_hooks_game_start();
        while (input_focus_depth() > 0) input_focus_pop();
        input_focus_set_veto(nullptr);
        // The poll below has to open a new frame, because a second poll within one frame is
        // answered from the cache. The call after it closes that frame again for the test's first
        // poll.
        mod_controller_source_new_frame();
        // Drain a neutral-once left by an earlier test's clear.
        ModSourceState st;
        bool removed;
        mod_controller_source_poll(0, &st, &removed);
        mod_controller_source_new_frame();
        ModTransformFrame f = {44, 0, 0xFFFF, 128, 128, 128, 128, 0, 0, 0, 0};
        ModTransformOutput o;
        // The return value and output are ignored. This apply only uses up the single neutral
        // output still owed after a clear, which would otherwise turn up in a later test as an
        // unexpected true.
        mod_pad_transform_apply(0, &f, nullptr, &o);
    }
    void TearDown() override { input_hooks_game_start(); }
};

TEST_F(Hooks, FocusStackHoldsEightOwners) {
    EXPECT_TRUE(input_focus_push(nullptr));
    EXPECT_STREQ(input_focus_top(), "host");
    // The host entry counts as the first owner, so seven more fill the stack. The same name may be
    // pushed repeatedly, and each push takes its own place.
    for (int i = 1; i < 8; ++i) EXPECT_TRUE(input_focus_push("overlay"));
    EXPECT_FALSE(input_focus_push("debug"));
    EXPECT_EQ(input_focus_depth(), 8);
    // Ten pops for eight entries: popping an empty stack leaves the depth at 0 rather than going
    // below it.
    for (int i = 0; i < 10; ++i) input_focus_pop();
    EXPECT_EQ(input_focus_depth(), 0);
    // The veto is asked with the owner's name, and true refuses the push. Other names still get
    // through, as the next push shows.
    input_focus_set_veto([](const char *owner) { return std::strcmp(owner, "netplay-blocked") == 0; });
    EXPECT_FALSE(input_focus_push("netplay-blocked"));
    EXPECT_TRUE(input_focus_push("debug"));
    input_focus_set_veto(nullptr);
}

TEST_F(Hooks, EventFilterSwallowsWhatItClaims) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    EXPECT_FALSE(input_hook_filter_event(&e));
    input_hook_set_event_filter([](const SDL_Event *ev, void *) { return ev->type == SDL_KEYDOWN; }, nullptr);
    EXPECT_TRUE(input_hook_filter_event(&e));
    e.type = SDL_KEYUP;
    EXPECT_FALSE(input_hook_filter_event(&e));
    // The installed filter reads the event's type without a null check, so a null event must be
    // answered before the callback is reached.
    EXPECT_FALSE(input_hook_filter_event(nullptr));
    input_hook_set_event_filter(nullptr, nullptr);
    EXPECT_EQ(input_hook_menu_provider(), nullptr);
    char buf[3];
    // The two characters and their terminator need three bytes. The result counts only the
    // characters, and a buffer of two bytes yields 0 instead of a cut-off list.
    EXPECT_EQ(vk_perf_empty_list(buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "[]");
    EXPECT_EQ(vk_perf_empty_list(buf, 2), 0);
}

// The overlay callbacks capture nothing, so they share their state with the test through these
// globals. They are atomic because the presenter thread and the test thread use them at the same
// time.
std::atomic<int> overlay_calls{0};
std::atomic<bool> overlay_release{false};
std::atomic<bool> overlay_entered{false};

TEST_F(Hooks, OverlayReplacementWaitsForARunningCallAndNotForItself) {
    overlay_calls = 0;
    overlay_release = false;
    overlay_entered = false;
    // A callback that replaces itself from inside its own call returns.
    input_hook_set_present_overlay(
        [](int w, int h, void *) {
            overlay_calls += w * h;
            // The thread making this call is the one running the overlay. If replacement waited
            // for every running call, it would wait for itself and never return.
            input_hook_set_present_overlay([](int, int, void *) { overlay_calls += 1000; }, nullptr);
        },
        nullptr);
    input_hook_run_present_overlay(2, 3);
    input_hook_run_present_overlay(4, 4);
    input_hook_run_present_overlay(0, 4);  // no size: not called
    // The first run adds 2 * 3 = 6 and installs the replacement, the second adds 1000, and the run
    // with zero width adds nothing.
    EXPECT_EQ(overlay_calls.load(), 1006);

    // A replacement from another thread waits until the running call ends.
    overlay_calls = 0;
    input_hook_set_present_overlay(
        [](int, int, void *) {
            overlay_entered = true;
            while (!overlay_release) std::this_thread::yield();
            ++overlay_calls;
        },
        nullptr);
    // The callback spins on this thread until it is released. The test waits for overlay_entered
    // before starting the setter, so the replacement is certain to meet a call in progress.
    std::thread presenter([] { input_hook_run_present_overlay(640, 480); });
    while (!overlay_entered) std::this_thread::yield();
    std::atomic<bool> replaced{false};
    std::thread setter([&] {
        input_hook_set_present_overlay(nullptr, nullptr);
        replaced = true;
    });
    // Gives the setter time to reach its call and block there. A slow setter cannot fail the check
    // below, since replaced stays false until the replacement returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(replaced.load());
    // Must come before the joins: the presenter leaves its loop only on this flag, and the setter
    // waits for the presenter.
    overlay_release = true;
    presenter.join();
    setter.join();
    EXPECT_TRUE(replaced.load());
    EXPECT_EQ(overlay_calls.load(), 1);
    input_hook_run_present_overlay(10, 10);
    EXPECT_EQ(overlay_calls.load(), 1);
}

TEST_F(Hooks, FrameCaptureRunsWithSizeAndClearsAtGameStart) {
    static int seen_w = 0, seen_h = 0;
    int user = 7;
    input_hook_set_frame_capture(
        [](int w, int h, void *u) {
            // Multiplying by the user value shows that the pointer arrived with the call: 320 * 7
            // = 2240.
            seen_w = w * *static_cast<int *>(u);
            seen_h = h;
        },
        &user);
    input_hook_run_frame_capture(320, 240);
    EXPECT_EQ(seen_w, 320 * 7);
    EXPECT_EQ(seen_h, 240);
    input_hooks_game_start();
    // Cleared so that the 2240 from the earlier run cannot be mistaken for a new call, or hide
    // that none was made.
    seen_w = 0;
    input_hook_run_frame_capture(320, 240);
    EXPECT_EQ(seen_w, 0);
}

int source_calls = 0;
// The installed source copies this out on each call, so a test changes the next answer by
// assigning here.
ModSourceState source_reply;

TEST_F(Hooks, SourceStatesAreCheckedCachedAndRateLimited) {
    mod_controller_source_install(
        [](ModSourceState *s) {
            ++source_calls;
            *s = source_reply;
            return true;
        },
        true);
    EXPECT_TRUE(mod_controller_source_active(0));
    EXPECT_FALSE(mod_controller_source_present(1));
    source_reply = {28, 0xBFFF, 10, 20, 30, 40, 0};
    ModSourceState st;
    bool removed = true;
    // Reset after the install and the two queries, so that only calls caused by polling are
    // counted.
    source_calls = 0;
    ASSERT_TRUE(mod_controller_source_poll(0, &st, &removed));
    EXPECT_FALSE(removed);
    EXPECT_EQ(st.buttons, 0xBFFFu);
    EXPECT_EQ(st.lx, 128u);  // digital state: sticks centred
    EXPECT_EQ(st.ry, 128u);
    mod_controller_source_poll(0, &st, &removed);  // same frame: cached
    EXPECT_EQ(source_calls, 1);
    EXPECT_FALSE(mod_controller_source_poll(1, &st, &removed));

    // Invalid states: neutral, with a message on the 1st, 601st and 1201st.
    const ModSourceState bad[] = {{24, 0xFFFF, 1, 1, 1, 1, 1}, {28, 0x10000, 1, 1, 1, 1, 1},
                                  {28, 0, 256, 1, 1, 1, 1},   {28, 0, 1, 1, 1, 1, 2}};
    // Each entry breaks one rule: a size other than 28, buttons beyond 16 bits, a stick value
    // above 255, and an analog flag that is neither 0 nor 1. The stick values of 1 or 256 make the
    // neutral 128 recognisable as a replacement.
    for (const ModSourceState &b : bad) {
        source_reply = b;
        mod_controller_source_new_frame();
        mod_controller_source_poll(0, &st, &removed);
        EXPECT_EQ(st.buttons, 0xFFFFu);
        EXPECT_EQ(st.analog, 1u);
        EXPECT_EQ(st.lx, 128u);
    }
    testing::internal::CaptureStderr();
    // The four entries above were invalid answers 1 to 4, and source_reply still holds the last of
    // them. This loop adds 1197 more, which brings the count to exactly 1201.
    for (int i = 4; i < 1201; ++i) {
        mod_controller_source_new_frame();
        mod_controller_source_poll(0, &st, &removed);
    }
    std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t p = err.find("returned an invalid state"); p != std::string::npos;
         p = err.find("returned an invalid state", p + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << err;  // the 601st and 1201st (the 1st came before the capture)
    EXPECT_NE(err.find("delivering neutral (1201 so far)"), std::string::npos);

    // Removed: exactly one neutral frame flagged as removed.
    mod_controller_source_clear();
    mod_controller_source_new_frame();
    ASSERT_TRUE(mod_controller_source_poll(0, &st, &removed));
    EXPECT_TRUE(removed);
    mod_controller_source_new_frame();
    EXPECT_FALSE(mod_controller_source_poll(0, &st, &removed));
}

TEST_F(Hooks, TransformOutputsAreChecked) {
    mod_pad_transform_install(
        [](const ModTransformFrame *f, ModTransformOutput *o) {
            if (f->buttons == 0x1111) return false;
            // Only buttons and type are written. The lx of 100 expected below therefore comes from
            // the frame, which fills the output beforehand when no default is passed.
            o->buttons = f->buttons & 0xDFFF;
            o->type = f->lx > 200 ? 3 : 1;
            return true;
        },
        0x3, 1);
    EXPECT_EQ(mod_pad_transform_mode(0), 1);
    ModTransformFrame f = {44, 0, 0xFFFF, 100, 128, 128, 128, 1, 0, 0, 0};
    ModTransformOutput o;
    ASSERT_TRUE(mod_pad_transform_apply(0, &f, nullptr, &o));
    EXPECT_EQ(o.buttons, 0xDFFFu);
    EXPECT_EQ(o.type, 1u);
    EXPECT_EQ(o.lx, 100u);
    f.lx = 250;  // type 3 is not in the mask
    testing::internal::CaptureStderr();
    // A rejected output still counts as applied. It is replaced as a whole: the valid button word
    // 0xDFFF is dropped along with the bad type, and lx reads 128 instead of 250.
    ASSERT_TRUE(mod_pad_transform_apply(0, &f, nullptr, &o));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("returned an invalid frame (struct_size 40, type 3"),
              std::string::npos);
    EXPECT_EQ(o.buttons, 0xFFFFu);
    EXPECT_EQ(o.type, 1u);
    EXPECT_EQ(o.lx, 128u);
    f.buttons = 0x1111;  // declined: the starting output stands
    ModTransformOutput def = {40, 0x2222, 0, 1, 2, 3, 4, 0, 0, 0};
    // With a default passed, a declined call yields the default's 0x2222 and not the frame's own
    // 0x1111.
    ASSERT_TRUE(mod_pad_transform_apply(0, &f, &def, &o));
    EXPECT_EQ(o.buttons, 0x2222u);
    mod_pad_transform_clear();
    EXPECT_EQ(mod_pad_transform_mode(0), -1);
    ASSERT_TRUE(mod_pad_transform_apply(0, &f, nullptr, &o));  // one neutral output
    EXPECT_EQ(o.buttons, 0xFFFFu);
    EXPECT_FALSE(mod_pad_transform_apply(0, &f, nullptr, &o));
}

TEST_F(Hooks, PolicyAnswersAreChecked) {
    const uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    EXPECT_EQ(input_mod_controller_policy(0, 1, 1, 0xFFFF, sticks, false, false), 1);
    // Answers 2 while the d-pad is held, which is accepted, and otherwise 7, which is out of range
    // and falls back to the 1 given without a policy. The last argument of the query is what
    // arrives as dpad_held.
    mod_controller_policy_install([](const ModPolicyRecord *r) { return r->dpad_held ? 2u : 7u; }, 2, 1);
    EXPECT_EQ(input_mod_controller_policy(0, 1, 1, 0xFFFF, sticks, false, true), 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_mod_controller_policy(0, 1, 1, 0xFFFF, sticks, false, false), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("mod controller policy returned invalid mode 7 (player 1)"),
              std::string::npos);
    input_hooks_game_start();
    EXPECT_FALSE(mod_controller_policy_installed());
}

// The extensions reach the guest: what it reads from port 1.
class HooksOnThePad : public Hooks {
protected:
    void SetUp() override {
        Hooks::SetUp();
        // Must be set before SDL_Init, which picks the video driver. The dummy driver needs no
        // display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        power_on();
        input_keybinds_reset_defaults();
        // The binding files the input host writes at start go into a folder
        // of this test's own.
        dir = std::filesystem::temp_directory_path() /
              ("qv_hooks_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        InputStartup s;
        s.exe_dir = dir.string();
        s.device = "keyboard";
        s.mode = 2;
        input_host_start(s);
    }
    void TearDown() override {
        // The host stops while SDL is still up, and the folder goes only afterwards. The error
        // code keeps a failed removal from throwing out of the teardown.
        input_host_stop();
        SDL_Quit();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        Hooks::TearDown();
    }
    std::filesystem::path dir;
    // Polls port 1 with command 0x42 and joins reply bytes 3 (low) and 4 (high). A pressed button
    // is a 0 bit, so 0xFFFF means nothing is held.
    uint16_t guest_buttons() {
        auto r = rx_of(transaction(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}));
        return uint16_t(r[3] | r[4] << 8);
    }
    // Hands the event straight to the input layer, past SDL's queue. No release is ever sent, so
    // the key stays held for the rest of the test.
    void press(SDL_Scancode sc) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        input_handle_event(&e, true);
    }
};

TEST_F(HooksOnThePad, SourceButtonsAreAndedWithTheKeyboardAndTransformRewritesThem) {
    mod_controller_source_install(
        [](ModSourceState *s) {
            *s = {28, 0xFFFF & ~0x0008u, 128, 128, 128, 128, 0};  // start
            return true;
        },
        true);
    press(SDL_SCANCODE_X);  // cross from the keyboard
    mod_controller_source_new_frame();
    input_frame(-1, true);
    // The source gives 0xFFF7 and the keyboard 0xBFFF. With pressed bits at 0, ANDing them keeps
    // both presses: 0xBFF7.
    EXPECT_EQ(guest_buttons(), 0xFFFF & ~0x0008 & ~0x4000);

    // A transform that turns cross into circle.
    mod_pad_transform_install(
        [](const ModTransformFrame *f, ModTransformOutput *o) {
            // Receives the merged word: 0xBFF7 becomes 0xFFF7 once cross is released, then 0xDFF7
            // with circle pressed. Start passes through unchanged.
            o->buttons = f->buttons | 0x4000;
            if (!(f->buttons & 0x4000)) o->buttons &= ~0x2000u;
            return true;
        },
        0x3, 0);
    mod_controller_source_new_frame();
    input_frame(-1, true);
    EXPECT_EQ(guest_buttons(), 0xFFFF & ~0x0008 & ~0x2000);

    // Held back by the menu: neutral even through the extensions.
    input_hook_set_menu_grab(1);
    mod_controller_source_new_frame();
    input_frame(-1, true);
    EXPECT_EQ(guest_buttons(), 0xFFFF);
    // Released before the removal steps, since a grab also reads as 0xFFFF and would hide whether
    // the neutral frames came from the clears.
    input_hook_set_menu_grab(0);

    // Both go away: the source's neutral frame, then the transform's, then
    // the keyboard alone.
    mod_pad_transform_clear();
    mod_controller_source_clear();
    // X is still held here, so 0xFFFF shows that the neutral frames replace the keyboard's word.
    // ANDed with it they would give 0xBFFF, which returns only in the frame after this loop.
    for (int i = 0; i < 2; ++i) {
        mod_controller_source_new_frame();
        input_frame(-1, true);
        EXPECT_EQ(guest_buttons(), 0xFFFF) << i;
    }
    mod_controller_source_new_frame();
    input_frame(-1, true);
    EXPECT_EQ(guest_buttons(), 0xFFFF & ~0x4000);
}

}  // namespace
