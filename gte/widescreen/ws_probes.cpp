// Developer probes of the widescreen layer: the check of a 2D background's
// refill ring against the game's own tile map, and the refill flag the
// probe command reports.
#include "core/machine/bus.h"
#include "gpu/core/gpu.h"
#include "gte/widescreen/ws.h"

namespace {

// Compares the tiles a 2D background keeps in its refill ring with the tiles the game's block and
// tile maps say belong there, and keeps a refill flag for the probe command. The check needs the
// two map pointer addresses to be set first; until then it returns 0 and compares nothing. Its
// guest reads go through the small peek helpers, so a check changes no guest state.
int refill_flag = 1;
uint32_t block_map_ptr = 0, tile_map_ptr = 0;  // guest words holding the map pointers

// Guest memory reads without side effects: RAM, scratchpad and ROM only
// (the game's pointers are followed, and they must never reach a device
// port); anything else reads 0.
uint32_t peek(uint32_t address, int bytes) {
    uint32_t word = 0;
    if (!mem_peek32(address & ~3u, &word)) return 0;
    const uint32_t v = word >> (8 * (address & 3));
    if (bytes == 1) return v & 0xFF;
    // At offset 3 the low byte is the top byte of this word and the high byte is the bottom byte
    // of the next.
    if ((address & 3) == 3) {  // a halfword across two words
        uint32_t next = 0;
        mem_peek32((address & ~3u) + 4, &next);
        return (v & 0xFF) | (next & 0xFF) << 8;
    }
    return v & 0xFFFF;
}
uint32_t probe_peek8(uint32_t a) { return peek(a, 1); }
uint32_t probe_peek16(uint32_t a) { return peek(a, 2); }
// The cast sign-extends, so a stored 0xFFF0 becomes a scroll of -16.
int32_t peek_s16(uint32_t a) { return int16_t(probe_peek16(a)); }
uint32_t peek32(uint32_t a) {
    uint32_t w = 0;
    return mem_peek32(a, &w) ? w : 0;
}

}  // namespace

// Returns the number of tiles compared and stores the number that differ, if asked. Zero
// mismatches mean something only when the return value is above zero.
int ws_bg2d_validate(int *mismatches) {
    uint32_t lay[8];
    gpu_get_freshfix_layout(lay);
    const uint32_t layer_base = lay[0], ring_base = lay[1], map_size_addr = lay[2], stride_addr = lay[3];
    const uint32_t ring_cols = lay[4], layers = lay[5], layer_stride = lay[6];
    int sum = 0, bad = 0;
    if (ring_cols == 0 || block_map_ptr == 0 || tile_map_ptr == 0) {  // nothing to compare against
        if (mismatches) *mismatches = 0;
        return 0;
    }
    const int64_t R = 16 * int64_t(ring_cols);
    for (uint32_t a = 0; a < layers; a++) {
        const uint32_t L = layer_base + a * layer_stride;
        int32_t sx = peek_s16(L + 10), sy = peek_s16(L + 14);
        const uint32_t link = probe_peek8(L + 82);
        // A link of 128 or more, or one past the last layer, adds nothing; otherwise the linked
        // layer's scroll is added to this one's.
        if (link < 128 && link < layers) {
            const uint32_t K = layer_base + link * layer_stride;
            sx += peek_s16(K + 10);
            sy += peek_s16(K + 14);
        }
        const int32_t b0 = int32_t(probe_peek8(L + 77)), b1 = int32_t(probe_peek8(L + 78));
        for (int i = 0; i <= 20; i++) {
            const int32_t x = sx + 16 * i;
            // Division and remainder truncate toward zero, so a negative x would give a wrong
            // column.
            if (x < 0) continue;
            const int32_t y0 = sy - 16;
            const int rows = y0 < 0 ? 17 : 18;
            const int32_t cy = y0 < 0 ? 0 : y0;
            // With 32 ring columns R is 512, so x = 600 leaves 88 and lands in column 5.
            const int64_t col = (x % R) / 16;
            const uint32_t c = uint32_t(col) & (ring_cols - 1);
            const uint32_t tx = uint32_t(col) & 15;
            uint32_t r = uint32_t(cy % 512) / 16;
            uint32_t ty = r & 15;
            if (x < 256 * b0) continue;
            int32_t bx = x / 256;
            const int32_t span = b1 - b0 + 1;
            // One wrap only: with blocks 2 to 5, block 6 becomes 2, while block 10 becomes 6 and
            // is skipped.
            if (bx > b1) bx -= span;
            else if (bx < b0) bx += span;
            if (span <= 0 || bx < b0 || bx > b1) continue;  // cannot wrap into the layer's blocks
            const uint32_t F = probe_peek8(map_size_addr), G = peek32(block_map_ptr), H = peek32(tile_map_ptr);
            const uint32_t I = probe_peek16(stride_addr);
            if (F == 0 || G == 0 || H == 0) continue;
            uint32_t block_row = uint32_t(cy) / 256;
            uint32_t block = probe_peek8(G + a * I + block_row * F + uint32_t(bx));
            for (int k = 0; k < rows; k++) {
                // A block is 16 by 16 halfwords: 512 bytes, 32 per row.
                const uint32_t expected = probe_peek16(H + 512 * block + 32 * ty + 2 * tx);
                // Each layer's ring has 32 rows of ring_cols halfwords, hence 64 * ring_cols
                // bytes. The row is masked here because r keeps counting past 31.
                const uint32_t ring = probe_peek16(ring_base + 64 * ring_cols * a + 2 * ((r & 31) * ring_cols + c));
                bad += expected != ring;
                // Past a block's last row the walk enters the block below. From cy = 496, r is 31
                // and ty is 15, so the next tile is row 0 of block row 2 and ring row 0.
                if (ty == 15) {
                    block_row++;
                    block = probe_peek8(G + a * I + block_row * F + uint32_t(bx));
                    ty = 0;
                } else {
                    ty++;
                }
                r++;
            }
            sum += rows;
        }
    }
    if (mismatches) *mismatches = bad;
    return sum;
}

// Takes the addresses of the guest words, not the maps themselves; the words are read again for
// every column, so a map the game moves is followed.
void ws_set_bg2d_map_pointers(uint32_t block_map, uint32_t tile_map) {
    block_map_ptr = block_map;
    tile_map_ptr = tile_map;
}

void ws_set_refill_flag(int on) { refill_flag = on ? 1 : 0; }
int ws_refill_flag() { return refill_flag; }

// Whichever pointers are given receive empty stats; null ones are skipped.
void ws_tag_stats(WsTagStats *hud, WsTagStats *background) {
    if (hud) *hud = WsTagStats{};
    if (background) *background = WsTagStats{};
}

void ws_tag_counts(uint64_t *hud, uint64_t *background) {
    if (hud) *hud = 0;
    if (background) *background = 0;
}

int64_t ws_nclip_rescues() { return 0; }
