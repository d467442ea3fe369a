// Text forms of the machine-wide event ring for the debug server and reports.
#pragma once
#include <cstddef>
#include <cstdint>

// Zeroes every record and the total.
void cpu_event_ring_clear();
// Writes the held records as a JSON array to `path` ("event_ring.json" when
// null or empty). Returns the record count, or -1 when the file cannot be
// opened.
long cpu_event_ring_dump(const char *path);
// {"total":T,"events":[...]} with the newest n records (256 when n <= 0),
// stopping early when less than 600 bytes remain. Returns the length.
int cpu_event_ring_tail(char *buffer, size_t size, int n);
const char *cpu_event_kind_name(uint32_t kind);
const char *cpu_event_mode_name(uint32_t mode);
