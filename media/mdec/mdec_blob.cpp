// The MDEC's saved-state blob (version 2 written, 1 and 2 accepted): a
// 340-byte little-endian header, the received parameter halfwords, then the
// output buffer. Every size and range is checked before anything changes.
#include <cstring>

#include "core/machine/clock.h"
#include "media/mdec/mdec.h"
#include "media/mdec/mdec_state.h"
#include "media/mdec/mdec_ref.h"

namespace {

constexpr uint64_t kNoDecode = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kNoDecodeV1 = 1000;

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t get64(const uint8_t *p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }

}  // namespace

uint32_t mdec_state_size() {
    const uint64_t size = MDEC_STATE_HEADER + 2ull * md.received + md.output_size;
    return size > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(size);
}

void mdec_state_save(uint8_t *out) {
    std::memset(out, 0, MDEC_STATE_HEADER);
    put32(out + 0, 2);
    put32(out + 4, md.command);
    put32(out + 8, md.expected);
    put32(out + 12, md.last_status);
    put32(out + 16, md.decode_macroblocks);
    put32(out + 20, md.decode_blocks);
    put32(out + 24, md.decode_stop_reason);
    put32(out + 28, md.decode_input_pos);
    put32(out + 32, md.decode_input_end);
    put32(out + 36, md.dma_in_words);
    put32(out + 40, md.data_reads);
    put32(out + 44, md.read_underflows);
    put32(out + 48, md.read_pos);
    const uint8_t flags[8] = {md.bit15, md.is_signed, md.depth, md.current_block,
                              md.receiving, md.input_full, md.dma_in_enable, md.dma_out_enable};
    std::memcpy(out + 60, flags, 8);
    std::memcpy(out + 68, md.luma, 64);
    std::memcpy(out + 132, md.chroma, 64);
    for (int i = 0; i < 64; ++i) {
        out[196 + 2 * i] = static_cast<uint8_t>(md.scale[i]);
        out[197 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(md.scale[i]) >> 8);
    }
    put32(out + 324, md.received);
    put32(out + 328, md.output_size);
    uint64_t since = kNoDecode;
    const uint64_t now = cpu_cycles_now();
    if (md.have_last_decode && md.last_decode_cycle <= now) since = now - md.last_decode_cycle;
    put64(out + 332, since);
    uint8_t *p = out + MDEC_STATE_HEADER;
    for (uint32_t i = 0; i < md.received; ++i) {
        p[2 * i] = static_cast<uint8_t>(md.fifo[i]);
        p[2 * i + 1] = static_cast<uint8_t>(md.fifo[i] >> 8);
    }
    if (md.output_size) std::memcpy(p + 2ull * md.received, md.output, md.output_size);
}

bool mdec_state_check(const uint8_t *data, size_t size) {
    if (!data || size < MDEC_STATE_HEADER) return false;
    const uint32_t version = get32(data);
    if (version != 1 && version != 2) return false;
    const uint32_t expected = get32(data + 8), read_pos = get32(data + 48);
    const uint32_t received = get32(data + 324), output_size = get32(data + 328);
    if (received > MDEC_STATE_MAX_HALFWORDS || expected > MDEC_STATE_MAX_HALFWORDS) return false;
    if (output_size > MDEC_STATE_MAX_OUTPUT || output_size < read_pos) return false;
    // Flags the device indexes or reports by bit: each in its own range.
    const uint8_t *f = data + 60;
    if (f[0] > 1 || f[1] > 1 || f[2] > 3 || f[3] > 7 || f[4] > 1 || f[5] > 1 || f[6] > 1 || f[7] > 1) return false;
    return size - MDEC_STATE_HEADER >= 2ull * received + output_size;
}

bool mdec_state_load(const uint8_t *data, size_t size) {
    if (!mdec_state_check(data, size)) return false;
    mdec_picture_forget();
    const uint32_t version = get32(data);
    md.command = get32(data + 4);
    md.expected = get32(data + 8);
    md.last_status = get32(data + 12);
    md.decode_macroblocks = get32(data + 16);
    md.decode_blocks = get32(data + 20);
    md.decode_stop_reason = get32(data + 24);
    md.decode_input_pos = get32(data + 28);
    md.decode_input_end = get32(data + 32);
    md.dma_in_words = get32(data + 36);
    md.data_reads = get32(data + 40);
    md.read_underflows = get32(data + 44);
    const uint32_t read_pos = get32(data + 48);
    const uint8_t *f = data + 60;
    md.bit15 = f[0];
    md.is_signed = f[1];
    md.depth = f[2];
    md.current_block = f[3];
    md.receiving = f[4];
    md.input_full = f[5];
    md.dma_in_enable = f[6];
    md.dma_out_enable = f[7];
    std::memcpy(md.luma, data + 68, 64);
    std::memcpy(md.chroma, data + 132, 64);
    for (int i = 0; i < 64; ++i)
        md.scale[i] = static_cast<int16_t>(data[196 + 2 * i] | data[197 + 2 * i] << 8);
    mdec_scale_changed();
    const uint32_t received = get32(data + 324), output_size = get32(data + 328);
    const uint64_t since = get64(data + 332);
    const uint64_t now = cpu_cycles_now();
    if (since == kNoDecode || (version == 1 && since == kNoDecodeV1) || since > now) {
        md.have_last_decode = false;
        md.last_decode_cycle = 0;
    } else {
        md.have_last_decode = true;
        md.last_decode_cycle = now - since;
    }
    // The FIFO must also hold the parameters a restored command still expects.
    const uint32_t fifo_need = received > md.expected ? received : md.expected;
    if (!mdec_fifo_reserve(fifo_need) || !mdec_output_reserve(output_size)) {
        md.received = md.expected = 0;
        md.receiving = 0;
        md.output_size = md.read_pos = 0;
        return false;
    }
    const uint8_t *p = data + MDEC_STATE_HEADER;
    for (uint32_t i = 0; i < received; ++i) md.fifo[i] = static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
    md.received = received;
    if (output_size) std::memcpy(md.output, p + 2ull * received, output_size);
    md.output_size = output_size;
    md.read_pos = read_pos;
    return true;
}
