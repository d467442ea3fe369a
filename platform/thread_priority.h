// Scheduling priority of background threads.
#pragma once

// Makes the calling thread one step nicer than it is now (at most 19), so a
// decode worker yields to the emulator and renderer threads. Does nothing
// when the current value cannot be read.
void platform_thread_lower_priority();

// Makes the calling thread a background thread: nice 10, so the emulation
// thread never waits on it (a thread already nicer keeps its value). Does
// nothing when the current value cannot be read.
void platform_thread_set_background();
