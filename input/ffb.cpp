// JogCon force feedback through SDL's haptic API.
#include "input/ffb.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "input/host_input.h"
#include "input/pad.h"

namespace {

bool enabled = false;
bool invert = false;
const FeedbackSink *override_sink = nullptr;
FeedbackSink haptic_sink;

constexpr uint32_t EFFECT_MS = 120;

SDL_HapticEffect constant_effect(int16_t level, uint32_t ms) {
    SDL_HapticEffect e;
    SDL_memset(&e, 0, sizeof e);
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    e.constant.direction.dir[0] = 1;
    e.constant.length = ms;
    e.constant.level = level;
    return e;
}

SDL_HapticEffect spring_effect(uint16_t coefficient, uint32_t ms) {
    SDL_HapticEffect e;
    SDL_memset(&e, 0, sizeof e);
    e.type = SDL_HAPTIC_SPRING;
    e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
    e.condition.length = ms;
    e.condition.right_sat[0] = e.condition.left_sat[0] = 0xFFFF;
    int16_t c = int16_t(coefficient > 0x7FFF ? 0x7FFF : coefficient);
    e.condition.right_coeff[0] = e.condition.left_coeff[0] = c;
    return e;
}

void sink_update(void *block, const int32_t values[2], uint32_t ms) {
    input_ffb_update_effects(static_cast<HostFfb *>(block), values, ms);
}
void sink_stop(void *block) { input_ffb_stop(static_cast<HostFfb *>(block)); }

}  // namespace

FeedbackSink *input_feedback_init(FeedbackSink *sink, HostFfb *block) {
    if (!sink) return nullptr;
    sink->block = block;
    sink->update = sink_update;
    sink->stop = sink_stop;
    return sink;
}

void input_set_feedback_sink(const FeedbackSink *sink) { override_sink = sink; }

bool input_ffb_open(HostFfb *b, SDL_Joystick *joystick) {
    if (!b) return false;
    b->haptic = nullptr;
    b->constant_id = b->spring_id = -1;
    if (!joystick) return false;
    if (!SDL_WasInit(SDL_INIT_HAPTIC) && SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) return false;
    SDL_Haptic *h = SDL_HapticOpenFromJoystick(joystick);
    if (!h) return false;
    unsigned features = SDL_HapticQuery(h);
    if (features & SDL_HAPTIC_CONSTANT) {
        SDL_HapticEffect e = constant_effect(0, EFFECT_MS);
        b->constant_id = SDL_HapticNewEffect(h, &e);
    }
    if (features & SDL_HAPTIC_SPRING) {
        SDL_HapticEffect e = spring_effect(0, EFFECT_MS);
        b->spring_id = SDL_HapticNewEffect(h, &e);
    }
    if (b->constant_id < 0 && b->spring_id < 0) {
        SDL_HapticClose(h);
        return false;
    }
    b->haptic = h;
    return true;
}

void input_ffb_update_effects(HostFfb *b, const int32_t values[2], uint32_t ms) {
    if (!b || !b->haptic || !values) return;
    if (b->constant_id >= 0) {
        if (values[0] != 0) {
            SDL_HapticEffect e = constant_effect(int16_t(values[0]), ms);
            SDL_HapticUpdateEffect(b->haptic, b->constant_id, &e);
            SDL_HapticRunEffect(b->haptic, b->constant_id, 1);
        } else {
            SDL_HapticStopEffect(b->haptic, b->constant_id);
        }
    }
    if (b->spring_id >= 0) {
        if (values[1] != 0) {
            SDL_HapticEffect e = spring_effect(uint16_t(values[1]), ms);
            SDL_HapticUpdateEffect(b->haptic, b->spring_id, &e);
            SDL_HapticRunEffect(b->haptic, b->spring_id, 1);
        } else {
            SDL_HapticStopEffect(b->haptic, b->spring_id);
        }
    }
}

void input_ffb_stop(HostFfb *b) {
    if (b && b->haptic) SDL_HapticStopAll(b->haptic);
}

void input_ffb_close(HostFfb *b) {
    if (!b) return;
    if (b->haptic) {
        SDL_HapticStopAll(b->haptic);
        SDL_HapticClose(b->haptic);
    }
    b->haptic = nullptr;
    b->constant_id = b->spring_id = -1;
    b->playing = 0;
}

void input_set_jogcon_ffb(bool on) {
    if (!on && enabled) {
        const FeedbackSink *sink = override_sink ? override_sink : input_feedback_init(&haptic_sink, &host_pad.ffb);
        if (host_pad.ffb.playing && sink->stop) sink->stop(sink->block);
        host_pad.ffb.playing = 0;
        host_pad.ffb.last_packed = 0;
    }
    if (on != enabled)
        std::printf("quorvanix: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", on ? "on" : "off");
    enabled = on;
}

void input_set_jogcon_ffb_invert(bool on) { invert = on; }
bool input_jogcon_ffb_enabled() { return enabled; }

void input_update_jogcon_ffb(int port, HostPad *pad, bool trace) {
    if (!pad) return;
    HostFfb &b = pad->ffb;
    bool active = enabled && sio_pad_mode(port) == PAD_JOGCON;
    uint8_t command = 0, strength = 0;
    if (active) {
        sio_jogcon_ff_state(port, &command, &strength);
        if (!b.open_attempted && pad->gamepad) {
            b.open_attempted = 1;
            if (input_ffb_open(&b, SDL_GameControllerGetJoystick(pad->gamepad)))
                std::printf("quorvanix runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                            port + 1, b.constant_id >= 0 ? "yes" : "no", b.spring_id >= 0 ? "yes" : "no");
        }
    }
    int32_t constant = 0, spring = 0;
    if (active) {
        int c = command & 0xF;
        int level = (strength & 0xF) * 32767 / 15;
        if (c && level) {
            if (c == 1) constant = invert ? -level : level;
            else if (c == 2) constant = invert ? level : -level;
            else spring = level;
        }
    }
    uint32_t packed = uint32_t(uint16_t(int16_t(constant))) | uint32_t(spring) << 16;
    const FeedbackSink *sink = override_sink ? override_sink : input_feedback_init(&haptic_sink, &b);
    if (packed) {
        const int32_t values[2] = {constant, spring};
        if (sink->update) sink->update(sink->block, values, EFFECT_MS);
        b.playing = 1;
    } else {
        if (b.playing && sink->stop) sink->stop(sink->block);
        b.playing = 0;
    }
    if (trace && packed != b.last_packed)
        std::printf("quorvanix ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", port + 1,
                    unsigned(command), unsigned(strength), int(constant), unsigned(spring),
                    b.haptic ? "wheel" : "none");
    b.last_packed = packed;
}
