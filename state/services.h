// The save-state library's entry points for start-up.
#pragma once

// Fills the save-state, self-check, crash and data-shard members of
// core_services.
void state_install_services();
