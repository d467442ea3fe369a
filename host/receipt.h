// The start-up receipt: a tool that starts the program names a file in
// PSX_OPENXR_READY_FILE and gets one JSON line there, written atomically and
// once, when start-up is complete (a VR session running and submitting,
// which this build never has) or has failed: here, when the save-state slot
// PSX_LOAD_SLOT asked for at start-up could not be loaded. Main thread only.
#pragma once
#include <cstdint>

// Counts boots of the guest; main raises it before each boot's first frame.
extern uint64_t host_boot_epoch;

// Records the outcome of the start-up load request: the slot (-1 for an
// invalid request) and a status text, or null when the load was staged.
void host_startup_state_status(int slot, const char *error);

// Called by the frame end every frame with the new frame number.
void host_startup_receipt(uint64_t frame);

// The receipt line for these values (what the receipt file holds).
void host_startup_receipt_line(char *buf, unsigned size, int ready, const char *error, uint64_t frame);

// Forgets everything, so the switches are read again (tests); `now_ms`
// replaces the SDL millisecond clock of the retry (null: SDL's).
void host_startup_receipt_reset(uint64_t (*now_ms)());
