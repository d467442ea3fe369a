// The process entry's whole sequence: command line, game.toml,
// settings.toml and the game options, disc and BIOS selection, device
// resets, the guest boot and run, and every way start-up ends.
#pragma once

// Returns the process exit code: 0 for a normal end, 1 for any start-up
// failure.
int host_main(int argc, char **argv);

// Build identity printed at start-up (64 lowercase hexadecimal characters).
extern const char host_build_identity[];
