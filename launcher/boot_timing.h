// Boot timing: named marks with elapsed milliseconds on stderr, switched on
// by PSX_LAUNCHER_BOOT_TIMING (or, when that is unset or empty,
// QOB_BOOT_TIMING). Placed by the host's start-up and by the launcher.
#pragma once

void boot_timing_mark(const char *label);
// Forgets the switch and the first mark (tests).
void boot_timing_reset();
