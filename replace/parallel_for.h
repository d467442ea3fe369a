// The worker pool both texture packs' preloads share: `item(i)` for every
// i below `count`, spread over at most `requested` threads (the caller's
// own thread among them) and never more than the CPUs this process may run
// on, so a run pinned to a few cores does not start a thread per core of
// the machine.
#pragma once
#include <cstddef>
#include <functional>

// Returns how many items threw (each is counted and the rest still run).
int hdtex_parallel_for(size_t count, int requested, const std::function<void(size_t)> &item);
