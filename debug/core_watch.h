// The settings the memory and watch commands keep between requests (the
// byte watch slots, the freeze target, the modified-code gate, the s3 and
// ra-load watches): one record in debug/cmd_core.cpp.
#pragma once

// Forgets every watch slot and setting.
void dbg_core_watch_reset();
