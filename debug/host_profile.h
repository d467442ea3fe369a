// The host profile ring: where the emulation thread's own code runs, as
// program-counter samples taken every millisecond, each kept as its offset
// from the program's load address with the frame and the execution phase.
// Off by default; PSX_HOST_PROFILE at the server's start (or
// dbg_host_profile_set_armed on the emulation thread) allocates the
// 1048576 records (16 MiB) and starts the sampler on the calling thread.
// The sampler's signal handler writes; the commands read on the emulation
// thread between samples' slots (a slot being rewritten is skipped by its
// sequence stamp).
#pragma once
#include <cstdint>
#include <string>

constexpr uint32_t DBG_HOST_PROFILE_CAPACITY = 1048576;

struct DbgHostProfileSample {
    uint64_t offset;  // from the image base; 0: a pc outside the program's image range
    uint32_t frame, pass;  // pass: the execution phase (1 interpreter, 2 native overlay, 3 compiled, 4 GPU)
};

// False with the reason when the store or the sampler cannot be had.
bool dbg_host_profile_set_armed(bool on, std::string *error);
int dbg_host_profile_supported();  // 1 while the sampler runs
uint64_t dbg_host_profile_total();
uint64_t dbg_host_profile_image_base();
// Copies sample `seq` when it is still held.
bool dbg_host_profile_get(uint64_t seq, DbgHostProfileSample *out);
// Stops the sampler and forgets every sample; the ring stays allocated
// (tests).
void dbg_host_profile_reset();
