// A gamepad for tests: a virtual joystick of SDL's own driver with every
// standard button and axis, which SDL opens as a game controller.
#pragma once
#include <SDL2/SDL.h>

// Attaches a gamepad named `name`, with `rumble` as its rumble hook when
// given. Its device index, or -1 with the reason in SDL_GetError().
inline int virtual_gamepad_attach(const char *name, int (*rumble)(void *, Uint16, Uint16) = nullptr) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = name;
    d.Rumble = rumble;
    return SDL_JoystickAttachVirtualEx(&d);
}
