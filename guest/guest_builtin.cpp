// The generated code the runtime executable carries: the project's BIOS as
// the built-in backend and the bundled demo as the game.
#include "guest/guest_builtin.h"

extern const GuestBiosLayout guest_bios_bios;
extern const GuestModuleLayout guest_demo_layout;

const GuestBiosLayout &guest_builtin_bios() { return guest_bios_bios; }
const GuestModuleLayout &guest_builtin_game() { return guest_demo_layout; }
