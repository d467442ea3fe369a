// The save-state image: one chunked little-endian format for slot files on
// disk, in-memory images (the self-check's snapshots, the rollback taken
// before a load) and the boot-state file.
//
// Loading never changes the machine for a refused image: the header, every
// chunk frame, every body size and every device's own check pass before the
// first chunk is applied, and a failure while applying puts back an image of
// the machine taken just before.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CpuContext;

constexpr uint32_t SAVESTATE_MAGIC = 0x50535842u;
constexpr uint32_t SAVESTATE_VERSION = 11;
constexpr uint32_t SAVESTATE_VERSION_MODS = 12;
constexpr uint32_t SAVESTATE_ABI_TAG = 35;
constexpr uint32_t SAVESTATE_CODEGEN_VERSION = 18;
constexpr uint32_t SAVESTATE_HEADER_SIZE = 36;
constexpr uint32_t SAVESTATE_CHUNK_HEADER_SIZE = 16;
constexpr uint64_t SAVESTATE_MAX_BODY = 0x4000000;  // 64 MiB
constexpr uint64_t SAVESTATE_MAX_IMAGE = 0x4000000;
constexpr uint32_t SAVESTATE_MAX_CHUNKS = 256;
// What all of an image's compressed bodies may inflate to together: no
// more than an uncompressed image may hold.
constexpr uint64_t SAVESTATE_MAX_INFLATED = SAVESTATE_MAX_IMAGE;
constexpr uint32_t SAVESTATE_COMPRESS_MIN = 256;
// Profile-word constants of the two main-RAM sizes (fixed for this build).
constexpr uint32_t SAVESTATE_PROFILE_RAM_8M = 0x38A5C3E1u;
constexpr uint32_t SAVESTATE_PROFILE_RAM_2M = 0x27B4D2F0u;

enum SaveStateChunkType : uint32_t {
    SS_CPU = 1,
    SS_RAM = 2,
    SS_SCRATCHPAD = 3,
    SS_IRQ = 4,
    SS_TIMERS = 5,
    SS_CYCLES = 6,
    SS_GPU = 7,
    SS_VRAM = 8,
    SS_SPU = 9,
    SS_SPU_RAM = 10,
    SS_CDROM = 11,
    SS_DMA = 12,
    SS_SIO = 13,
    SS_DIRTY = 14,
    SS_MDEC = 15,
    SS_ICACHE = 16,
    SS_EXTRA = 17,
    SS_GAME_STARTED = 18,
    SS_CYCLE_SCALE = 19,
    SS_TIMING_TAIL = 20,
    SS_CDIN = 21,
    SS_MODS = 22,
};

struct SaveStateHeader {
    uint32_t magic, version, bios_id, entry_id, codegen_hash, abi_tag, codegen_version, chunk_count, profile;
};
static_assert(sizeof(SaveStateHeader) == SAVESTATE_HEADER_SIZE);

// Types 1..22: the ones a loader reads; any other type is skipped.
inline bool savestate_chunk_type_known(uint32_t type) { return type >= SS_CPU && type <= SS_MODS; }

// One parsed chunk; `data` points into the image or into the parse's own
// inflated copy (null, size 0, for a compressed chunk of an unknown type,
// which is framed but not inflated).
struct SaveStateChunk {
    uint32_t type;
    uint32_t encoding;
    const uint8_t *data;
    uint32_t size;
};

// The result of framing an image: header and chunks, inflated bodies owned
// here. No device is consulted.
struct SaveStateParse {
    SaveStateHeader header{};
    std::vector<SaveStateChunk> chunks;
    std::vector<std::vector<uint8_t>> inflated;
    double inflate_ms = 0;
    std::string error;  // why the frame is refused
};

// Reads the header and frames every chunk (sizes, counts, encodings,
// inflation to the exact raw length). False with `error` set; never reads
// outside [image, image + size).
bool savestate_parse(const uint8_t *image, size_t size, SaveStateParse *out);

// The profile word of the running configuration (extra-memory layout, mod
// fingerprint, RAM size).
uint32_t savestate_profile_word();
// Identity of the generated guest code, part of every header (set once by
// start-up; 0 until then).
void savestate_set_codegen_hash(uint32_t hash);
uint32_t savestate_codegen_hash();

// True when the header is acceptable; otherwise `reasons` lists every
// mismatch, comma-separated.
bool savestate_header_check(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id,
                            std::string *reasons);

// Serialises the machine. `compress`: bodies of 256 bytes or more as zlib
// level 1 (files); otherwise raw, sized up front (in-memory images).
bool savestate_write_image(const CpuContext *ctx, uint32_t bios_id, uint32_t entry_id, bool compress,
                           std::vector<uint8_t> *out);
// Size of the uncompressed image of the running machine.
size_t savestate_presize();

// Writes a slot file through a sibling temporary that replaces the old file
// only when complete; a failed save leaves any previous file as it was.
bool savestate_save_file(const CpuContext *ctx, uint32_t bios_id, uint32_t entry_id, const std::string &path,
                         std::string *error = nullptr);
// In-memory image (no compression).
bool savestate_save_blob(const CpuContext *ctx, uint32_t bios_id, uint32_t entry_id, std::vector<uint8_t> *out);

// The load engine. `resume_ok`, when given, must accept the restored pc.
// On any refusal the machine is as it was and `error` says why; the one
// exception is a device that refused its body after earlier chunks were
// applied and an undo image that then could not be applied either, which
// sets `rollback_failed` (the machine is then in no usable state).
bool savestate_load_image(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx,
                          bool (*resume_ok)(uint32_t pc), std::string *error = nullptr,
                          bool *rollback_failed = nullptr);
// A self-check replay (no resume check).
bool savestate_load_blob(const uint8_t *image, size_t size, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx);
// Reads the whole file (36 bytes .. 64 MiB) and loads it.
bool savestate_load_file(const std::string &path, uint32_t bios_id, uint32_t entry_id, CpuContext *ctx,
                         bool (*resume_ok)(uint32_t pc), std::string *error = nullptr,
                         bool *rollback_failed = nullptr);

// Times of the last load, in milliseconds.
struct SaveStateLoadTiming {
    double inflate, ram, vram, spu_ram, other, total;
};
SaveStateLoadTiming savestate_last_load_timing();

// Set when a state load restored the CPU timing tail (consumed by the clock).
extern uint64_t state_load_epoch;
