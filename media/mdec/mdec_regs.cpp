// MDEC registers, commands, status word, DMA request lines and reset.
#include <cstdlib>
#include <cstring>

#include "core/machine/clock.h"
#include "core/machine/services.h"
#include "media/mdec/mdec.h"
#include "media/mdec/mdec_state.h"
#include "media/mdec/mdec_ref.h"

// Takes command and parameter words from register writes or DMA, runs a command once its last
// parameter is in, and hands decoded bytes back one word at a time. All of it works on the single
// mdec_dev record: expected and received decide whether the next word is a parameter or a new
// command, and read_pos against output_size tells whether output is waiting. The decoding itself
// is done by mdec_decode_input, which execute calls. Unread output holds back the input request
// and the block transfer until mdec_read_data has drained it.
MdecDevice mdec_dev;

namespace {

constexpr uint32_t kFifoStart = 256;
constexpr uint32_t kOutputStart = 4096;

// Doubling growth from `start` until `need` fits; false when it cannot.
template <typename T>
bool reserve(T *&buffer, uint32_t &capacity, uint32_t need, uint32_t start) {
    if (need <= capacity) return true;
    // The 64-bit size keeps the doubling from wrapping before the limit is tested. For the FIFO,
    // which starts at 256, a need of 300 halfwords gives 512.
    uint64_t cap = capacity ? capacity : start;
    while (cap < need) cap *= 2;
    if (cap * sizeof(T) > 0x7FFFFFFFull) return false;
    void *p = std::realloc(buffer, static_cast<size_t>(cap) * sizeof(T));
    // A failed realloc leaves the old block alive, so buffer and capacity stay as they were and
    // still match.
    if (!p) return false;
    buffer = static_cast<T *>(p);
    capacity = static_cast<uint32_t>(cap);
    return true;
}

bool output_unread() { return md.read_pos < md.output_size; }

// No output is unread and no command sits with all its parameters in.
bool can_take_input() { return !output_unread() && !(md.receiving && md.received >= md.expected); }

// Runs the command whose parameters are complete, chosen by its top three bits. The tables and the
// decoder work from the received halfwords, so the counters are cleared only after the switch.
void execute() {
    switch (md.command >> 29) {
    case 1:
        mdec_decode_input();
        break;
    case 2: {
        // Halfwords little-endian, low byte first.
        for (uint32_t i = 0; i < 32; ++i) {
            md.luma[2 * i] = static_cast<uint8_t>(md.fifo[i]);
            md.luma[2 * i + 1] = static_cast<uint8_t>(md.fifo[i] >> 8);
        }
        if (md.command & 1) {
            for (uint32_t i = 0; i < 32; ++i) {
                md.chroma[2 * i] = static_cast<uint8_t>(md.fifo[32 + i]);
                md.chroma[2 * i + 1] = static_cast<uint8_t>(md.fifo[32 + i] >> 8);
            }
        } else {
            std::memcpy(md.chroma, md.luma, 64);
        }
        break;
    }
    // The cast to int16_t comes before the shift so that the sign survives: 0xFFF8 is -8 and
    // becomes -1. Parameter 1 lands in scale[8].
    case 3:
        // Stored transposed; each parameter loses its three fraction bits.
        for (uint32_t i = 0; i < 8; ++i)
            for (uint32_t j = 0; j < 8; ++j)
                md.scale[i * 8 + j] = static_cast<int16_t>(static_cast<int16_t>(md.fifo[j * 8 + i]) >> 3);
        // The decoder's fast path has its own transposed copy, which would keep the old table
        // without this call.
        mdec_scale_changed();
        break;
    default:
        break;
    }
    // With nothing expected, mdec_write_command takes the next word as a new command.
    md.expected = 0;
    md.received = 0;
    md.receiving = 0;
    md.input_full = 0;
}

// One parameter halfword pair (or only the low one when that completes the
// command); executes the command when its last parameter has arrived.
void take_parameter_word(uint32_t w) {
    // Needs received < expected on entry, which the caller checks; begin_command has already
    // reserved room for all expected halfwords.
    md.fifo[md.received++] = static_cast<uint16_t>(w);
    if (md.received < md.expected) md.fifo[md.received++] = static_cast<uint16_t>(w >> 16);
    if (md.received >= md.expected) execute();
}

void begin_command(uint32_t w) {
    md.command = w;
    md.current_block = 4;
    md.receiving = 1;
    // The output format bits are latched for every command, also one without parameters, because
    // the status word reports them.
    md.bit15 = (w >> 25) & 1;
    md.is_signed = (w >> 26) & 1;
    md.depth = (w >> 27) & 3;
    md.received = 0;
    md.input_full = 0;
    switch (w >> 29) {
    case 1:
        // The command counts words and expected counts halfwords, so a count of 0x20 gives 64. A
        // count of zero takes the idle exit below.
        md.expected = (w & 0xFFFF) * 2;
        mdec_picture_note_command();
        break;
    case 2: md.expected = (w & 1) ? 64 : 32; break;
    case 3: md.expected = 64; break;
    default: md.expected = 0; break;
    }
    if (md.expected == 0) {
        md.receiving = 0;
        return;
    }
    // Room for all parameters is taken up front, so the copy loops need no growth check. When
    // memory is refused the command is dropped and the device is idle again.
    if (!mdec_fifo_reserve(md.expected)) {
        md.expected = 0;
        md.received = 0;
        md.receiving = 0;
    }
}

uint32_t compute_status() {
    uint32_t s = 0;
    // The low 16 bits hold the parameter words still missing, minus one. With 64 expected and 10
    // received, 54 halfwords are 27 words and the field reads 26; with nothing missing it reads
    // 0xFFFF.
    if (md.receiving && md.received < md.expected)
        s |= (((md.expected - md.received + 1) >> 1) - 1) & 0xFFFF;
    else
        s |= 0xFFFF;
    s |= static_cast<uint32_t>(md.current_block & 7) << 16;
    s |= static_cast<uint32_t>(md.bit15 & 1) << 23;
    s |= static_cast<uint32_t>(md.is_signed & 1) << 24;
    s |= static_cast<uint32_t>(md.depth & 3) << 25;
    const bool unread = output_unread();
    const bool take = can_take_input();
    if (md.dma_out_enable && unread) s |= 1u << 27;
    if (md.dma_in_enable && take) s |= 1u << 28;
    // Busy covers a command in progress and also more than 0x80 unread bytes, so after a decode it
    // drops once 32 words or fewer remain.
    if (md.receiving || (unread && md.output_size - md.read_pos > 0x80)) s |= 1u << 29;
    if (!take) s |= 1u << 30;
    if (!unread) s |= 1u << 31;
    return s;
}

// Control bit 31: back to idle, tables and buffers kept.
void soft_reset() {
    // The decode count and the cycle of the last decode are left alone, so mdec_active_within
    // still sees work done before this reset.
    md.command = md.expected = md.received = 0;
    md.output_size = md.read_pos = 0;
    md.bit15 = md.is_signed = 0;
    md.depth = MDEC_DEPTH_15;
    md.current_block = 4;
    md.receiving = md.input_full = 0;
    md.last_status = 0;
    md.decode_macroblocks = md.decode_blocks = md.decode_stop_reason = md.decode_input_pos = md.decode_input_end = 0;
    md.dma_in_words = md.data_reads = md.read_underflows = 0;
}

}  // namespace

bool mdec_fifo_reserve(uint32_t halfwords) { return reserve(md.fifo, md.fifo_capacity, halfwords, kFifoStart); }
bool mdec_output_reserve(uint32_t bytes) { return reserve(md.output, md.output_capacity, bytes, kOutputStart); }

void mdec_reset() {
    mdec_picture_forget();
    // The buffers and their capacities are carried across the memset, which would otherwise lose
    // the allocations.
    uint16_t *fifo = md.fifo;
    uint8_t *output = md.output;
    const uint32_t fifo_cap = md.fifo_capacity, out_cap = md.output_capacity;
    std::memset(&md, 0, sizeof md);
    md.fifo = fifo;
    md.output = output;
    md.fifo_capacity = fifo_cap;
    md.output_capacity = out_cap;
    md.depth = MDEC_DEPTH_15;
    md.current_block = 4;
    std::memset(md.luma, 1, sizeof md.luma);
    std::memset(md.chroma, 1, sizeof md.chroma);
    mdec_trace_reset();
    mdec_idct_selftest();
    mdec_colour_selftest();
    // Cleared after the self-tests and followed by a rebuild of the fast copy, so both tables
    // start at zero whatever the tests did.
    std::memset(md.scale, 0, sizeof md.scale);
    mdec_scale_changed();
}

void mdec_write_command(uint32_t w) {
    if (md.receiving && md.received < md.expected) {
        take_parameter_word(w);
        return;
    }
    begin_command(w);
}

void mdec_write(uint32_t address, uint32_t value) {
    if ((address & 7) == 0) {
        mdec_write_command(value);
        return;
    }
    // The reset comes first; the DMA enables are then taken from the same word, so one write can
    // reset and enable.
    if (value & 0x80000000u) soft_reset();
    md.dma_in_enable = (value >> 30) & 1;
    md.dma_out_enable = (value >> 29) & 1;
}

uint32_t mdec_read_data() {
    ++md.data_reads;
    uint32_t word = 0;
    const uint32_t left = md.output_size - md.read_pos;
    if (md.read_pos >= md.output_size) {
        ++md.read_underflows;
    } else if (left >= 4) {
        const uint8_t *p = md.output + md.read_pos;
        word = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        md.read_pos += 4;
    } else {
        // The last one to three bytes are padded with zeros: 0x11, 0x22 read as 0x00002211.
        for (uint32_t i = 0; i < left; ++i) word |= static_cast<uint32_t>(md.output[md.read_pos + i]) << (8 * i);
        md.read_pos = md.output_size;
    }
    if (md.read_pos >= md.output_size) md.read_pos = md.output_size = 0;  // drained
    return word;
}

uint32_t mdec_read_status(uint32_t address) {
    if ((address & 7) == 0) return mdec_read_data();
    md.last_status = compute_status();
    return md.last_status;
}

bool mdec_in_request() {
    // The DMA enable bits play no part here; they only gate status bits 27 and 28. An idle device
    // asks for input because the next word may be a command.
    if (output_unread()) return false;
    if (!md.receiving) return true;
    return md.received < md.expected;
}

bool mdec_out_request() { return output_unread(); }

uint32_t mdec_dma_write_block(const uint32_t *words, uint32_t n) {
    uint32_t used = 0;
    while (used < n) {
        // Checked on each round because a decode command finishing inside the block may leave
        // output. The transfer then stops early and the return value tells how many words were
        // taken.
        if (output_unread()) break;
        if (md.receiving && md.received < md.expected) {
            // Straight copy of the halfword pairs the command still needs.
            const uint32_t need = (md.expected - md.received + 1) / 2;
            uint32_t take = n - used < need ? n - used : need;
            const uint32_t *src = words + used;
            uint32_t full = take;
            if (md.received + 2 * take > md.expected) --full;  // last word gives its low half only
            for (uint32_t k = 0; k < full; ++k) {
                md.fifo[md.received++] = static_cast<uint16_t>(src[k]);
                md.fifo[md.received++] = static_cast<uint16_t>(src[k] >> 16);
            }
            if (full < take) md.fifo[md.received++] = static_cast<uint16_t>(src[full]);
            used += take;
            if (md.received >= md.expected) execute();
        } else {
            // One block may hold several commands; the word after a finished one starts the next.
            begin_command(words[used++]);
        }
    }
    return used;
}

void mdec_dma_write_word(uint32_t word) { mdec_write_command(word); }

void mdec_add_dma_words(uint32_t n) { md.dma_in_words += n; }

bool mdec_active_within(uint32_t units) {
    if (!md.have_last_decode) return false;
    const uint64_t now = cpu_cycles_now();
    // Guards the unsigned subtraction below, which would wrap if the stored cycle lay ahead of the
    // clock.
    if (md.last_decode_cycle > now) return false;
    // Half a unit is added as slack, so 2 units give 677376 + 169344 = 846720 cycles.
    const uint64_t window = static_cast<uint64_t>(units) * 338688u + 169344u;
    return now - md.last_decode_cycle <= window;
}

uint32_t mdec_decode_count() { return md.decode_count; }

void mdec_get_state(MdecStateSnapshot *out) {
    MdecStateSnapshot s{};
    s.command = md.command;
    s.expected_halfwords = md.expected;
    s.input_count = md.received;
    s.output_size = md.output_size;
    s.output_pos = md.read_pos;
    s.output_depth = md.depth;
    s.output_signed = md.is_signed;
    s.output_bit15 = md.bit15;
    s.busy = md.receiving;
    s.input_full = md.input_full;
    s.enable_dma_in = md.dma_in_enable;
    s.enable_dma_out = md.dma_out_enable;
    s.last_status = md.last_status;
    s.decode_macroblocks = md.decode_macroblocks;
    s.decode_blocks = md.decode_blocks;
    s.decode_stop_reason = md.decode_stop_reason;
    s.decode_input_pos = md.decode_input_pos;
    s.decode_input_end = md.decode_input_end;
    s.dma_in_words = md.dma_in_words;
    // Counts every mdec_read_data call, including those that found no output.
    s.dma_out_words = md.data_reads;
    s.dma_read_underflows = md.read_underflows;
    *out = s;
}

// The trace ring exists for the debug commands; the device records nothing
// into it, so it stays empty and never needs storage.
namespace {
uint64_t trace_total = 0;
}
uint64_t mdec_trace_count() { return trace_total; }
uint32_t mdec_trace_read(uint64_t, uint64_t, MdecTraceRecord *, uint32_t) { return 0; }
void mdec_trace_reset() { trace_total = 0; }

const int16_t *mdec_scale_table() { return md.scale; }
const uint8_t *mdec_luma_table() { return md.luma; }
const uint8_t *mdec_chroma_table() { return md.chroma; }
const uint8_t *mdec_output_data() { return md.output; }
uint32_t mdec_output_size() { return md.output_size; }
uint32_t mdec_output_pos() { return md.read_pos; }

void mdec_install_services() {
    core_services.mdec_dma_in_done = mdec_add_dma_words;
    core_services.mdec_dma_read = mdec_read_data;
    core_services.mdec_dma_write = mdec_dma_write_word;
    core_services.mdec_dma_write_block = mdec_dma_write_block;
    core_services.mdec_in_request = mdec_in_request;
    core_services.mdec_out_request = mdec_out_request;
    core_services.mdec_read_status = mdec_read_status;
    core_services.mdec_write = mdec_write;
}
