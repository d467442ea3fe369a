// The DMA controller's save-state block: channel registers, the paced
// transfers, the GPU list walk and the pending completions, with the checks a
// loaded block must pass before it replaces the running state.
#include "core/machine/dma.h"

#include <cstring>

#include "core/machine/services.h"

#include "core/machine/dma_internal.h"

using namespace dma_impl;

namespace {
// Writes the low byte first whatever the host's byte order, so 0x12345678 becomes 78 56 34 12.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    // The top byte is cast before the shift because a value of 0x80 or more shifted by 24 does not
    // fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// A record takes 18 bytes: two flags, then four words at unaligned offsets, which byte-wise writes
// allow. get_paced must keep the same order.
void put_paced(uint8_t *p, const DmaPaced &r) {
    p[0] = r.active;
    p[1] = r.started;
    put32(p + 2, r.total);
    put32(p + 6, r.remaining);
    put32(p + 10, r.credit);
    put32(p + 14, r.start_address);
}
void get_paced(const uint8_t *p, DmaPaced &r) {
    r.active = p[0];
    r.started = p[1];
    r.total = get32(p + 2);
    r.remaining = get32(p + 6);
    r.credit = get32(p + 10);
    r.start_address = get32(p + 14);
}
}  // namespace

uint32_t dma_state_size() { return DMA_STATE_SIZE; }

// The offsets are fixed: seven channels of 12 bytes end at 84, two registers at 92, three paced
// records at 146, the 44-byte walk at 190 and seven 9-byte pending entries at 253. Moving one
// means changing dma_state_problem and dma_state_load as well.
void dma_state_save(uint8_t *b) {
    std::memset(b, 0, DMA_STATE_SIZE);
    for (int i = 0; i < 7; ++i) {
        put32(b + 12 * i, dma.ch[i].madr);
        put32(b + 12 * i + 4, dma.ch[i].bcr);
        put32(b + 12 * i + 8, dma.ch[i].chcr);
    }
    put32(b + 84, dma.dpcr);
    // On the console, bit 31 of DICR is a summary worked out from the other bits, so it is left
    // out here and masked off again on load.
    put32(b + 88, dma.dicr & 0x7FFFFFFFu);
    put_paced(b + 92, dma.mdec[0]);
    put_paced(b + 110, dma.mdec[1]);
    put_paced(b + 128, dma.cdrom);
    uint8_t *w = b + 146;
    const DmaListWalk &k = dma.walk;
    w[0] = k.active;
    w[1] = k.phase;
    w[2] = k.send;
    w[3] = k.error;
    const uint32_t words[10] = {k.start, k.current, k.next, k.packet_words, k.words_sent,
                                k.wait,  k.nodes,   k.node_limit, k.total_words, k.packets};
    for (int i = 0; i < 10; ++i) put32(w + 4 + 4 * i, words[i]);
    for (int i = 0; i < 7; ++i) {
        uint8_t *p = b + 190 + 9 * i;
        p[0] = dma.pending[i].pending;
        put32(p + 1, dma.pending[i].words);
        put32(p + 5, dma.pending[i].cycles_left);
    }
}

// Returns null for a block that can be loaded, otherwise the reason. The size is tested first
// because the reads after it depend on it.
const char *dma_state_problem(const uint8_t *b, size_t size) {
    if (!b || size != DMA_STATE_SIZE) return "bad size";
    const uint8_t *w = b + 146;
    if (w[0] > 1 || w[2] > 1 || w[3] > 1) return "list-walk flag out of range";
    if (w[1] > 3) return "list-walk phase out of range";
    // Words 4 and 3 of the walk are words_sent and packet_words, so 5 words sent out of a packet
    // of 4 is refused.
    if (get32(w + 4 + 4 * 4) > get32(w + 4 + 4 * 3)) return "list-walk words out of range";
    for (int i = 0; i < 3; ++i) {
        const uint8_t *p = b + 92 + 18 * i;
        if (p[0] > 1 || p[1] > 1) return "paced-transfer flag out of range";
        if (get32(p + 6) > get32(p + 2)) return "paced-transfer words out of range";
    }
    for (int i = 0; i < 7; ++i)
        if (b[190 + 9 * i] > 1) return "pending-transfer flag out of range";
    return nullptr;
}

int dma_state_load(const uint8_t *b, size_t size) {
    if (dma_state_problem(b, size)) return 0;
    const uint8_t *w = b + 146;
    // The walk is built in a local copy so that nothing in dma changes until the last check has
    // passed.
    DmaListWalk k{};
    k.active = w[0];
    k.phase = w[1];
    k.send = w[2];
    k.error = w[3];
    uint32_t *fields[10] = {&k.start, &k.current, &k.next, &k.packet_words, &k.words_sent,
                            &k.wait,  &k.nodes,   &k.node_limit, &k.total_words, &k.packets};
    for (int i = 0; i < 10; ++i) *fields[i] = get32(w + 4 + 4 * i);
    if (k.words_sent > k.packet_words || k.phase > 3) return 0;
    // This is taken before dma.walk is replaced, because the packet source is reset when either
    // the old or the loaded walk is active.
    const bool was_active = dma.walk.active;
    for (int i = 0; i < 7; ++i) {
        dma.ch[i].madr = get32(b + 12 * i);
        dma.ch[i].bcr = get32(b + 12 * i + 4);
        dma.ch[i].chcr = get32(b + 12 * i + 8);
    }
    dma.dpcr = get32(b + 84);
    dma.dicr = get32(b + 88) & 0x7FFFFFFFu;
    get_paced(b + 92, dma.mdec[0]);
    get_paced(b + 110, dma.mdec[1]);
    get_paced(b + 128, dma.cdrom);
    dma.walk = k;
    for (int i = 0; i < 7; ++i) {
        const uint8_t *p = b + 190 + 9 * i;
        dma.pending[i].pending = p[0];
        dma.pending[i].words = get32(p + 1);
        dma.pending[i].cycles_left = get32(p + 5);
    }
    if (was_active || k.active) core_services.gpu_packet_source_reset();
    if (k.active) {
        core_services.ws_hud_squash_ot_walk(k.start);
        core_services.gpu_set_packet_count(k.packets);
    }
    return 1;
}
