// Mod texture banks and tagged primitives: a mod registers guest-memory
// ranges in which it builds shaded textured triangles whose unused colour
// bytes name a bank of host texels, optionally followed by a trailer of
// exact positions and depths. The GPU asks here about each such packet and
// the OpenGL renderer fetches a bank's texels from here. Nothing in this
// build registers ranges, banks or a provider, so every packet answers "no
// bank" until a mod does.
// Threads: the GPU path and the fetch run on the main thread, or on the
// render thread while the OpenGL renderer records; registration happens on
// the main thread between frames (at the mod session start).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kModTextureBankCount = 65535;  // ids 1..65535
constexpr uint32_t kModTaggedRangeMax = 16;
constexpr uint32_t kModTrailerTag = 0x48545031u;  // "1PTH" little-endian

// The bank id of a 9-word shaded textured triangle (GP0 0x34-0x37) whose
// source lies in a tagged range with room for the packet: byte 27 high,
// byte 15 low; 0 for any other packet.
uint32_t mod_packet_texture_bank(uint32_t packet_address, const uint32_t *packet, int32_t words);
// The trailer behind such a packet: 1 with the three depths (each in
// (0, 1]) and the six coordinates (each in [-2048, 2048]) when the tag is
// there and every float is finite and in range; else 0.
int mod_packet_trailer(uint32_t packet_address, float depths[3], float xy[6]);
// A bank's texels (16-bit words in the GPU's VRAM format), asking the
// provider once for an empty slot; null for id 0, an empty slot or missing
// outputs. Only the low 16 bits of the id count.
const uint16_t *mod_texture_bank_pixels(uint32_t id, int32_t *width, int32_t *height);
// Whether the renderer may draw a primitive from its selected bank.
int mod_texture_bank_draw_allowed(int bank_selected, int32_t state_word, uint32_t mode);

// Fills a bank with a copy of `texels` (width x height words); false for id
// 0, a size outside 1..1024 x 1..512, or no texels.
bool mod_texture_bank_set(uint32_t id, const uint16_t *texels, int32_t width, int32_t height);
// Registers a tagged range (physical address and length); false when all
// 16 are taken or the range is empty or wraps.
bool mod_texture_banks_add_range(uint32_t address, uint32_t length);
using ModTextureBankProvider = void (*)(uint32_t id);
void mod_texture_bank_set_provider(ModTextureBankProvider provider);
void mod_texture_banks_set_enabled(int on);
int mod_texture_banks_enabled();
// Bytes held by filled banks.
uint64_t mod_texture_bank_bytes();

// The renderer's side, installed by the host: whether a render pass is in
// progress, and forgetting the renderer's bank textures first..first+count-1.
struct ModTextureBankRenderer {
    int (*pass_in_progress)() = nullptr;
    void (*forget_range)(uint32_t first, uint32_t count) = nullptr;
};
void mod_texture_banks_set_renderer(const ModTextureBankRenderer &renderer);

// With really = 0 does nothing and answers 1. Otherwise refuses (0) while
// the provider runs or a render pass is in progress; else forgets the
// renderer's bank textures, frees every bank, clears the ranges, the
// provider and the enabled flag, and answers 1.
int mod_texture_banks_reset(int really);
