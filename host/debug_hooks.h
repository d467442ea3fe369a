// Fills the debug server's table of host-side state (window, present
// ring, stack samples, load acceleration, scanlines).
#pragma once

void host_install_debug_hooks();
