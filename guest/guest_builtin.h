// Generated code built into the runtime executable (target qv_guest_builtin).
// Start-up installs both after the engine reset:
//   guest_bios_install(guest_builtin_bios());
//   guest_module_install(guest_builtin_game());
#pragma once
#include "guest/guest_module.h"

const GuestBiosLayout &guest_builtin_bios();
const GuestModuleLayout &guest_builtin_game();
