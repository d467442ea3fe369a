// JogCon force feedback on steering wheels: the guest's JogCon motor
// command (constant force left or right, or a centring spring) played as
// SDL haptic effects on the wheel that port 1 presents as a JogCon. An
// experimental feature, off unless the game or the player turns it on.
#pragma once
#include <cstdint>

struct _SDL_Haptic;
typedef struct _SDL_Haptic SDL_Haptic;
struct _SDL_Joystick;
typedef struct _SDL_Joystick SDL_Joystick;
struct HostPad;

// The force-feedback block of a host pad.
struct HostFfb {
    SDL_Haptic *haptic = nullptr;
    int constant_id = -1;
    int spring_id = -1;
    uint32_t last_packed = 0;  // low 16 bits: signed constant level; high: spring coefficient
    int playing = 0;
    uint8_t open_attempted = 0;
};

// Where the per-frame logic sends its effects: values[0] the signed
// constant level, values[1] the spring coefficient.
struct FeedbackSink {
    void *block = nullptr;
    void (*update)(void *block, const int32_t values[2], uint32_t length_ms) = nullptr;
    void (*stop)(void *block) = nullptr;
};

// A sink that plays on the SDL haptic device of `block`.
FeedbackSink *input_feedback_init(FeedbackSink *sink, HostFfb *block);
// Replaces the sink the frame step uses (null: the pad's haptic device).
void input_set_feedback_sink(const FeedbackSink *sink);

bool input_ffb_open(HostFfb *block, SDL_Joystick *joystick);
void input_ffb_update_effects(HostFfb *block, const int32_t values[2], uint32_t length_ms);
void input_ffb_stop(HostFfb *block);
void input_ffb_close(HostFfb *block);

// The player's setting (on/off) and the game's invert flag.
void input_set_jogcon_ffb(bool on);
void input_set_jogcon_ffb_invert(bool on);
bool input_jogcon_ffb_enabled();
// Once per frame before the rumble: reads the guest's command and plays it.
void input_update_jogcon_ffb(int port, HostPad *pad, bool trace);
