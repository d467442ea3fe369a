// Names of threads as shown by debuggers and `top -H`.
#pragma once
#include <string>

// Names the calling thread; Linux keeps at most 15 bytes, so longer names
// are cut. Returns false when the system refused.
bool platform_thread_set_name(const char *name);

// The calling thread's name (empty when it cannot be read).
std::string platform_thread_get_name();
