// The input-binding option's value text and its capture: token labels,
// slots split and joined, and which window events the capture takes.
#include <gtest/gtest.h>

#include <string>

#include "launcher/binding_option.h"

namespace {

// Pins the text form of a binding, up to three comma-separated tokens, and the capture that turns
// an input into one such token. The capture is state shared behind free functions: one call arms
// it, another feeds it SDL events and a third reads the token back. The last test therefore drops
// whatever was armed before it starts, and builds its events by hand.
TEST(BindingOption, TokenLabels) {
    // A key or button number that has no label comes back as the token itself, as with key:600 and
    // mouse:6. Characters after the number spoil the match too, so key:4x does not become A.
    struct Case {
        const char *token, *label;
    } cases[] = {{"key:4", "A"},           {"key:0", "key:0"},          {"key:600", "key:600"},
                 {"key:4x", "key:4x"},     {"mouse:1", "Left mouse"},   {"mouse:3", "Right mouse"},
                 {"mouse:5", "Mouse X2"},  {"mouse:6", "mouse:6"},      {"wheel:up", "Wheel up"},
                 {"wheel:down", "Wheel down"}, {"none", "Add..."},      {"", "Add..."},
                 {"gamepad:a", "gamepad:a"}};
    for (const Case &c : cases) EXPECT_EQ(ui_binding_token_label(c.token), c.label) << c.token;
}

TEST(BindingOption, SlotsSplitAndJoin) {
    std::string t[3];
    ui_binding_split("key:4", t);
    EXPECT_EQ(t[0], "key:4");
    EXPECT_EQ(t[1], "none");
    EXPECT_EQ(t[2], "none");
    t[0] = "none";
    EXPECT_EQ(ui_binding_join(t), "none");  // cleared by a right-click
    ui_binding_split("key:4", t);
    t[1] = "mouse:3";
    EXPECT_EQ(ui_binding_join(t), "key:4,mouse:3");
    ui_binding_split("key:4", t);
    t[2] = "wheel:up";
    // An empty middle slot is written as none so that the third keeps its place, while empty slots
    // at the end are left out.
    EXPECT_EQ(ui_binding_join(t), "key:4,none,wheel:up");
    ui_binding_split("a,b,c,d,e", t);
    EXPECT_EQ(t[2], "c");
    ui_binding_split("a,,c", t);
    EXPECT_EQ(t[1], "none");
    ui_binding_split(nullptr, t);
    EXPECT_EQ(ui_binding_join(t), "none");
}

TEST(BindingOption, TheCaptureTakesKeysButtonsAndAllowedWheels) {
    ui_bind_capture_drop();
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_K;
    EXPECT_FALSE(ui_bind_capture_event(&e)) << "nothing armed";

    ui_bind_capture_arm(7, 1, false, 10);
    e.key.repeat = 1;
    EXPECT_FALSE(ui_bind_capture_event(&e)) << "a held key's repeats pass";
    e.key.repeat = 0;
    EXPECT_TRUE(ui_bind_capture_event(&e));
    EXPECT_EQ(ui_bind_capture().token, "key:" + std::to_string(int(SDL_SCANCODE_K)));

    ui_bind_capture_arm(7, 1, false, 10);
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.y = 1;
    EXPECT_TRUE(ui_bind_capture_event(&w)) << "a wheel is swallowed even when not allowed";
    EXPECT_EQ(ui_bind_capture().token, "");
    ui_bind_capture_arm(7, 1, true, 10);
    // Flipped scrolling reverses the sign, so the same y of 1 now gives wheel:down.
    w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    EXPECT_TRUE(ui_bind_capture_event(&w));
    EXPECT_EQ(ui_bind_capture().token, "wheel:down");

    ui_bind_capture_arm(7, 0, false, 10);
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_RIGHT;
    EXPECT_TRUE(ui_bind_capture_event(&b));
    EXPECT_EQ(ui_bind_capture().token, "mouse:3");

    SDL_Event other{};
    other.type = SDL_WINDOWEVENT;
    EXPECT_FALSE(ui_bind_capture_event(&other));
    // The capture is not armed again here: after taking mouse:3 it still swallows Escape, which
    // sets its owner to 0.
    e.key.keysym.sym = SDLK_ESCAPE;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    EXPECT_TRUE(ui_bind_capture_event(&e));
    EXPECT_EQ(ui_bind_capture().owner, 0u) << "Escape cancels";
}

}  // namespace
