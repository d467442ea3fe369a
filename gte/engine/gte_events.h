// Named events of the projective geometry paths (the homogeneous and
// projection-correction draws, NCLIP while either is on), counted by
// whoever installs a counter: start-up installs the mod runtime's named
// counters, so a developer sees them through the debug command
// "mod_counters". Without a counter nothing is counted. Emulation thread
// only.
#pragma once
#include <cstdint>

using GteEventCounter = void (*)(const char *name, uint32_t n);
void gte_set_event_counter(GteEventCounter counter);

// Adds one to the named event (a static text) when a counter is installed.
void gte_count_event(const char *name);
