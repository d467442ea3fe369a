// The post-load probe: a developer diagnostic for games that stall after a
// state load (PSX_POST_LOAD_PROBE=1).
#pragma once

// Called by the reset after every successful load; does nothing with the
// switch off.
void state_post_load_probe_arm();
// Every VBlank from the frame hook, with its turbo and reached words.
void state_post_load_probe_tick(int turbo, int reached);
// True while the probe runs (the core may collect its statistics then).
bool state_post_load_probe_diag();
// VBlanks the probe still has to report.
int state_post_load_probe_left();
// Forgets the switch and the probe (tests).
void state_post_load_probe_reset();
