// The MDEC's device state, shared by the register side and the decoder.
#pragma once
#include <cstdint>

struct MdecDevice {
    uint32_t command;
    uint32_t expected;  // parameter halfwords the command needs
    uint32_t received;  // parameter halfwords received so far
    uint16_t *fifo;     // parameter halfwords, in arrival order
    uint32_t fifo_capacity;
    uint8_t *output;
    uint32_t output_capacity;
    uint32_t output_size;
    uint32_t read_pos;
    uint8_t bit15, is_signed, depth, current_block;
    uint8_t receiving, input_full, dma_in_enable, dma_out_enable;
    uint32_t last_status;
    uint8_t luma[64];
    uint8_t chroma[64];
    int16_t scale[64];       // as stored: scale[i * 8 + j] = parameter[j * 8 + i] >> 3
    int32_t scale_t[64];     // fast path: scale_t[u * 8 + x] = scale[x * 8 + u]
    uint32_t decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end;
    uint32_t dma_in_words, data_reads, read_underflows;
    uint32_t decode_count;
    uint64_t last_decode_cycle;
    bool have_last_decode;
};

extern MdecDevice mdec_dev;

// Grow the buffers by doubling (FIFO from 256 halfwords, output from 4096
// bytes); false when the memory cannot be had.
bool mdec_fifo_reserve(uint32_t halfwords);
bool mdec_output_reserve(uint32_t bytes);
// Rebuilds the fast path's copy of the scale table.
void mdec_scale_changed();
// Decodes the received halfwords (decode command).
void mdec_decode_input();
// A decode command was written: it may begin a new picture.
void mdec_picture_note_command();
// Checks the fast IDCT and colour conversion against their definitions;
// aborts the process on a difference.
void mdec_idct_selftest();
void mdec_colour_selftest();
