// The bodies of a save state's chunks, between the framing and file logic
// of state/savestate.cpp and the devices: what each chunk holds when it is
// written, the checks every body passes before anything is applied, and
// how the checked bodies are put back into the machine.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "state/savestate.h"

constexpr uint32_t SAVESTATE_VRAM_BYTES = 1024 * 512 * 2;
constexpr uint32_t SAVESTATE_CPU_BODY = 524;
constexpr uint32_t SAVESTATE_TAIL_BODY = 48;

// Little-endian fields of headers and bodies (which may sit unaligned in a
// file image).
inline void savestate_put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void savestate_put64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint32_t savestate_get32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t savestate_get64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline double savestate_ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One chunk a write makes: its type and body size.
struct SaveStateChunkPlan {
    uint32_t type;
    uint32_t size;
};

// The chunks the running machine writes, in the writer's order (the mods
// chunk, which the caller adds, not among them).
std::vector<SaveStateChunkPlan> savestate_chunk_plan();
// Writes the body of chunk `type` (`size` bytes, as planned) into `out`;
// false when the device cannot give it.
bool savestate_chunk_fill(const CpuContext *ctx, uint32_t type, uint8_t *out, uint32_t size);

// Checks one chunk's size and fields before anything is applied; `seen18`
// and `seen22` track the chunks that may come once. False with the reason.
bool savestate_chunk_check(const SaveStateChunk &c, uint32_t version, bool *seen18, bool *seen22, std::string *why);
// The known chunk types come at most once each and in the writer's order.
bool savestate_chunks_order_ok(const SaveStateParse &p, std::string *why);

// Milliseconds spent putting back the large bodies and everything else.
struct SaveStateApplyTimes {
    double ram = 0, vram = 0, spu_ram = 0, other = 0;
};
// Applies the checked chunks in file order (the mods chunk is left to the
// caller); false at the first a device refuses, with its type in `why`.
bool savestate_chunks_apply(const SaveStateParse &p, CpuContext *ctx, SaveStateApplyTimes *t, std::string *why);
