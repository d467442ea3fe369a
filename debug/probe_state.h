// The guest-program instruments' settings that debug requests arm (the
// register trace's ranges, the cycle watch, the pc probe, the dirty-break
// range): one record in debug/cmd_probe.cpp.
#pragma once

// Forgets every armed range, watch and probe.
void dbg_probe_reset();
