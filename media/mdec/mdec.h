// The movie decoder (MDEC): its two registers at 0x1F801820 (command/data)
// and 0x1F801824 (control/status), the parameter FIFO and output buffer, the
// DMA request lines of channels 0 (in) and 1 (out), the saved-state blob and
// the debug snapshot. Decoding (run-length codes, dequantisation, inverse
// DCT, YCbCr to RGB) runs the moment a decode command's last parameter
// arrives. Everything here belongs to the emulation thread.
#pragma once
#include <cstddef>
#include <cstdint>

// Output depths, command bits 27-28.
enum MdecDepth : uint8_t { MDEC_DEPTH_4 = 0, MDEC_DEPTH_8 = 1, MDEC_DEPTH_24 = 2, MDEC_DEPTH_15 = 3 };

// Why the last decode stopped.
enum MdecStopReason : uint32_t {
    MDEC_STOP_NONE = 0,
    MDEC_STOP_END = 1,   // every block completed
    MDEC_STOP_CR = 2,    // no Cr block could be started (a mono decode: no block)
    MDEC_STOP_CB = 3,
    MDEC_STOP_Y1 = 4,
    MDEC_STOP_Y2 = 5,
    MDEC_STOP_Y3 = 6,
    MDEC_STOP_Y4 = 7,
};

constexpr uint32_t MDEC_STATE_HEADER = 340;       // blob bytes before the FIFO and output
constexpr uint32_t MDEC_STATE_MAX_HALFWORDS = 0x400000;
constexpr uint32_t MDEC_STATE_MAX_OUTPUT = 0x800000;
constexpr uint32_t MDEC_TRACE_SIZE = 4096;

// Read-only view for the debug server (field names are the reply's keys).
struct MdecStateSnapshot {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint32_t output_size;
    uint32_t output_pos;
    uint8_t output_depth;
    uint8_t output_signed;
    uint8_t output_bit15;
    uint8_t busy;
    uint8_t input_full;
    uint8_t enable_dma_in;
    uint8_t enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks;
    uint32_t decode_blocks;
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;
    uint32_t decode_input_end;
    uint32_t dma_in_words;
    uint32_t dma_out_words;
    uint32_t dma_read_underflows;
};

// One record of the debug trace ring (56 bytes).
struct MdecTraceRecord {
    uint64_t seq;
    uint32_t frame, kind, value, command, input_count, expected_halfwords;
    uint32_t output_size, output_pos, macroblocks, blocks, stop_reason, underruns;
};
static_assert(sizeof(MdecTraceRecord) == 56, "trace record layout");

// ---- lifecycle and registers ----
void mdec_reset();
void mdec_write(uint32_t address, uint32_t value);
uint32_t mdec_read_status(uint32_t address);
void mdec_write_command(uint32_t word);
uint32_t mdec_read_data();

// ---- DMA (channel 0 in, channel 1 out) ----
bool mdec_in_request();
bool mdec_out_request();
uint32_t mdec_dma_write_block(const uint32_t *words, uint32_t n);
void mdec_dma_write_word(uint32_t word);
void mdec_add_dma_words(uint32_t n);

// ---- movie activity ----
// A colour decode happened at most units x 10 ms + 5 ms of guest time ago.
bool mdec_active_within(uint32_t units);
// Decode commands executed since the power-on reset.
uint32_t mdec_decode_count();
// A sector of the movie frame the picture on screen was decoded from: the
// frame's first sector, told by the drive's record of whole movie frames;
// for a stream without movie headers, one sector before what the game had
// read when the picture before it began to be decoded. While a newer
// picture is still being decoded, the one before it is on screen. -1
// before any, after a reset or a state load.
int32_t mdec_picture_lba();
void mdec_picture_forget();

// ---- saved state ----
uint32_t mdec_state_size();
// Writes mdec_state_size() bytes.
void mdec_state_save(uint8_t *out);
bool mdec_state_check(const uint8_t *data, size_t size);
bool mdec_state_load(const uint8_t *data, size_t size);

// ---- diagnostics ----
void mdec_get_state(MdecStateSnapshot *out);
uint64_t mdec_trace_count();
uint32_t mdec_trace_read(uint64_t from_seq, uint64_t to_seq, MdecTraceRecord *out, uint32_t n);
void mdec_trace_reset();

// Fills the MDEC members of core_services.
void mdec_install_services();

// ---- decoding building blocks (exposed for tests and benchmarks) ----
// Rebuilds one 8x8 block from the codes in[*pos..end) with `quant`, runs the
// inverse DCT and leaves 64 values in -128..127. False when only padding (or
// nothing) was left before the end.
bool mdec_rle_decode_block(int16_t block[64], const uint8_t quant[64], const uint16_t *in, uint32_t *pos,
                           uint32_t end);
// The same without the inverse DCT: the dequantised coefficients, row-major.
bool mdec_rle_unpack_block(int16_t block[64], const uint8_t quant[64], const uint16_t *in, uint32_t *pos,
                           uint32_t end);
// Inverse DCT in place with the current scale table (fast path).
void mdec_idct(int16_t block[64]);
// The same, written straight from the definition (the fast path's reference).
void mdec_idct_reference(int16_t block[64], const int16_t scale[64]);
// One pixel in the current depth (15 or 24-bit) and flags; returns the next
// output position.
uint8_t *mdec_yuv_to_rgb(uint8_t *out, int32_t y, int32_t cr, int32_t cb);
// Current tables (scale as stored: scale[i * 8 + j] = parameter[j * 8 + i] >> 3).
const int16_t *mdec_scale_table();
const uint8_t *mdec_luma_table();
const uint8_t *mdec_chroma_table();
// The output buffer and its unread part (tests).
const uint8_t *mdec_output_data();
uint32_t mdec_output_size();
uint32_t mdec_output_pos();
