/*
 * Keeps host texel banks by 16-bit id and works out from a packet's address and spare colour bytes
 * which bank a primitive names. Until a range is registered, both packet queries answer 0 without
 * reading guest memory. A pixel fetch that meets an empty slot calls the provider, which can fill
 * it through mod_texture_bank_set before the slot is looked at again. Ranges, table and byte count
 * are plain shared state; only the provider's busy flag is atomic.
 */
#include "modrt/texture_banks.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/machine/bus.h"

namespace {

struct Bank {
    std::unique_ptr<uint16_t[]> texels;
    int32_t width = 0, height = 0;
};

struct TaggedRange {
    uint32_t address = 0, length = 0;
};

// Slot 0 is never used; the table is made when the first bank is filled.
std::unique_ptr<Bank[]> banks;
uint64_t bank_bytes = 0;
TaggedRange ranges[kModTaggedRangeMax];
uint32_t range_count = 0;
ModTextureBankProvider provider = nullptr;
std::atomic<uint8_t> provider_busy{0};
int enabled = 0;
ModTextureBankRenderer renderer;

// The range holding [p, p + need) wholly, if any.
bool in_range(uint32_t p, uint32_t need, uint32_t longer_than) {
    for (uint32_t i = 0; i < range_count; ++i) {
        const TaggedRange &r = ranges[i];
        // These tests come before the subtractions below so that neither can wrap. For a range at
        // 0x1000 of length 100 and a need of 36, p may reach 0x1040, because 100 - 36 = 64.
        if (r.length <= longer_than || r.length < need || p < r.address) continue;
        if (p - r.address <= r.length - need) return true;
    }
    return false;
}

float read_float(uint32_t address) {
    const uint32_t w = mem_read32(address);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

bool finite_word(float f) { return std::isfinite(f); }

}  // namespace

uint32_t mod_packet_texture_bank(uint32_t packet_address, const uint32_t *packet, int32_t words) {
    if (range_count == 0 || !packet || words != 9) return 0;
    const uint32_t op = packet[0] >> 24;
    if (op < 0x34 || op > 0x37) return 0;
    // The mask folds the mirrored address segments onto the physical address the ranges are kept
    // in: 0x80012340 becomes 0x00012340. 36 is the packet's nine words in bytes.
    if (!in_range(packet_address & 0x1FFFFFFFu, 36, 0)) return 0;
    // The top bytes of the second and third vertices' colour words.
    return (packet[6] >> 24) << 8 | (packet[3] >> 24);
}

int mod_packet_trailer(uint32_t packet_address, float depths[3], float xy[6]) {
    const uint32_t p = packet_address & 0x1FFFFFFFu;
    // 76 bytes are nine packet words, the tag, three depths and six coordinates. The range itself
    // must also be at least 80 bytes long.
    if (range_count == 0 || !depths || !xy || !in_range(p, 76, 79)) return 0;
    if (mem_read32(packet_address + 36) != kModTrailerTag) return 0;
    float d[3], c[6];
    for (int i = 0; i < 3; ++i) {
        d[i] = read_float(packet_address + 40 + 4 * uint32_t(i));
        if (!finite_word(d[i]) || !(d[i] > 0.0f && d[i] <= 1.0f)) return 0;
    }
    for (int i = 0; i < 6; ++i) {
        c[i] = read_float(packet_address + 52 + 4 * uint32_t(i));
        if (!finite_word(c[i]) || c[i] < -2048.0f || c[i] > 2048.0f) return 0;
    }
    // Outputs are written only after all nine floats have passed, so a refused trailer leaves the
    // caller's arrays as they were.
    std::memcpy(depths, d, sizeof d);
    std::memcpy(xy, c, sizeof c);
    return 1;
}

const uint16_t *mod_texture_bank_pixels(uint32_t id, int32_t *width, int32_t *height) {
    id &= 0xFFFFu;
    if (id == 0 || !width || !height) return nullptr;
    // The busy flag stops a provider that fetches pixels itself from being called again inside its
    // own call.
    if ((!banks || !banks[id].texels) && provider && !provider_busy.load(std::memory_order_acquire)) {
        provider_busy.store(1, std::memory_order_release);
        provider(id);
        provider_busy.store(0, std::memory_order_release);
    }
    // Looked up afresh, since the provider may have created the table or left the slot empty.
    if (!banks || !banks[id].texels) return nullptr;
    *width = banks[id].width;
    *height = banks[id].height;
    // The bank keeps ownership; the pointer lasts until this id is set again or the banks are
    // reset.
    return banks[id].texels.get();
}

int mod_texture_bank_draw_allowed(int bank_selected, int32_t state_word, uint32_t mode) {
    // Modes 0, 1 and 3 pass.
    return enabled && bank_selected && state_word == 0 && mode < 4 && mode != 2 ? 1 : 0;
}

bool mod_texture_bank_set(uint32_t id, const uint16_t *texels, int32_t width, int32_t height) {
    id &= 0xFFFFu;
    if (id == 0 || !texels || width < 1 || width > 1024 || height < 1 || height > 512) return false;
    if (!banks) banks = std::make_unique<Bank[]>(kModTextureBankCount + 1);
    Bank &b = banks[id];
    // The old size must come off before width and height are overwritten, or the byte count drifts
    // on a refill.
    if (b.texels) bank_bytes -= uint64_t(b.width) * uint64_t(b.height) * 2;
    b.texels = std::make_unique<uint16_t[]>(size_t(width) * size_t(height));
    std::memcpy(b.texels.get(), texels, size_t(width) * size_t(height) * 2);
    b.width = width;
    b.height = height;
    bank_bytes += uint64_t(width) * uint64_t(height) * 2;
    // The renderer's texture of that id holds the old texels.
    if (renderer.forget_range) renderer.forget_range(id, 1);
    return true;
}

bool mod_texture_banks_add_range(uint32_t address, uint32_t length) {
    address &= 0x1FFFFFFFu;
    // The sum is taken in 64 bits so a large length cannot wrap past the limit. A range may end
    // exactly at 0x20000000.
    if (range_count >= kModTaggedRangeMax || length == 0 || uint64_t(address) + length > 0x20000000ull) return false;
    ranges[range_count++] = {address, length};
    return true;
}

void mod_texture_bank_set_provider(ModTextureBankProvider p) { provider = p; }
void mod_texture_banks_set_enabled(int on) { enabled = on ? 1 : 0; }
int mod_texture_banks_enabled() { return enabled; }
uint64_t mod_texture_bank_bytes() { return bank_bytes; }
void mod_texture_banks_set_renderer(const ModTextureBankRenderer &r) { renderer = r; }

int mod_texture_banks_reset(int really) {
    if (!really) return 1;
    // Both refusals come before the first change, so an answer of 0 leaves everything in place.
    if (provider_busy.load(std::memory_order_acquire)) return 0;
    if (renderer.pass_in_progress && renderer.pass_in_progress()) return 0;
    if (renderer.forget_range) renderer.forget_range(1, kModTextureBankCount);
    banks.reset();
    bank_bytes = 0;
    range_count = 0;
    provider = nullptr;
    enabled = 0;
    return 1;
}
