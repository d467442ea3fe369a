// Per-pc hit counting of the static overlay table: the game module that
// owns the table installs the counter (null = none), and the dispatcher
// calls it for every call it makes through the table, after the lookup
// that found the row.
#pragma once

extern void (*overlay_static_dispatched)();
