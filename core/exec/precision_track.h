// Whether the precision shadow follows guest values through the CPU: set
// while its tracking members of the service table are installed. Generated
// game code reads it (after every call into the runtime) to decide whether
// to report its loads, stores, integer results and GTE moves the way the
// interpreter reports them.
#pragma once
#include <cstdint>

extern uint8_t cpu_precision_track;
