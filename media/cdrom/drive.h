// The drive's state and the steps shared between the register/command side
// and the read pump. Internal to media/cdrom (tests read it too).
#pragma once
#include <cstdint>

#include "media/cdrom/cdrom.h"

struct SpuFrame;

struct CdromSectorSlot {
    uint8_t data[2340];
    int32_t size;      // 2048, 2060 or 2340 bytes valid; 0 empty
    int32_t consumed;  // ring: `size` once copied to the data FIFO; FIFO: read position
};

struct CdromWarmRoute {
    int32_t arm_lba;
    int32_t lbas[64];
    int32_t count;
    int32_t rate;
};

struct CdromDrive {
    // registers
    uint8_t index, stat, request, irq_enable, irq_flag;
    uint8_t params[16];
    int32_t param_count;
    uint8_t response[16];
    int32_t response_read, response_count;
    uint64_t irq_due_cycle;
    bool irq_delivered;
    uint32_t response_seq, delivered_seq;

    uint8_t mode;
    uint8_t seek_msf[3];
    int32_t setloc_lba;
    bool setloc_pending, far_seek;
    int32_t read_msf[3];

    // second response
    uint8_t pending_cmd;
    bool pending_active;
    uint64_t pending_due_cycle;
    int32_t pending_phase;

    // command queue
    uint8_t queued_cmd;
    uint8_t queued_params[16];
    int32_t queued_count;
    bool queued;

    uint8_t filter_file, filter_channel;
    bool muted;

    // lid
    bool lid_open, shell_open_latch, lid_error_pending;
    uint64_t lid_close_cycle;

    char region[4];
    uint8_t cd_volume_next[4], cd_volume[4];

    // read pump
    CdromSectorSlot ring[8];
    int32_t ring_read, ring_write;
    CdromSectorSlot data_fifo;
    bool reading;
    uint8_t read_cmd;
    int32_t read_delay;
    uint64_t read_due_cycle;
    bool int1_pending;
    uint8_t int1_stat;
    int32_t int1_slot;
    uint64_t int1_due_cycle;
    int64_t int1_timing_seq;  // read timing record of the held-back sector, -1 = none
    bool xa_eof_pending;

    // last sector
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode;
    bool last_have_raw;
    uint8_t last_sector_mode, last_file, last_channel, last_submode, last_coding;
    uint8_t last_sector_copy[2340];
    bool first_sector_pending;
    uint64_t last_burst_frame;  // host frame of the last data sector + 1; 0 = none yet

    // CD audio play (advanced by the audio side); cdda_end_pending: play has
    // ended and its type-4 answer is still to be sent.
    bool cdda_playing, cdda_end_pending;
    int32_t cdda_track;
    int32_t cdda_lba;
    int32_t cdda_delay;
    uint64_t cdda_sector_count;
    // XA-ADPCM decoder: histories (previous, the one before), the stream latch
    bool xa_active;
    int32_t xa_hist_left[2], xa_hist_right[2];
    uint8_t xa_latch_file, xa_latch_channel, xa_latch_coding;

    // speed
    int32_t divisor, pending_divisor, instant_rate;
    // Holds of an accelerated read while its consumer is busy: the cycles of
    // the current hold and the number of holds begun.
    uint64_t accel_hold_cycles, accel_hold_events, accel_consumer_waits, accel_consumer_wait_cycles;

    // warm routes
    CdromWarmRoute routes[16];
    int32_t route_count;
    bool route_configured, route_enabled, route_armed, route_active;
    int32_t route_armed_lba, route_active_index, route_next_entry, route_last_match;
    uint64_t route_matches, route_mismatches, route_sectors, route_consumer_waits, route_consumer_wait_cycles;

    // counters
    uint64_t ring_dropped, ring_starved, int1_pended, int1_lost, data_sectors_signalled;
    int64_t seek_generation;

    DiscImage *disc;
};

extern CdromDrive g_cdrom;

// Shared steps.
uint64_t cdrom_now();
// One drive command with the parameters in the parameter FIFO (a register
// write, or the queued command once the flag is clear).
void cdrom_execute_command(uint8_t cmd);
// The steps of cdrom_advance, also run after an acknowledge: the second
// answer that has come due, the queued command, the lid's type-5 answer and
// the lid closing.
void cdrom_complete_pending();
void cdrom_run_queued();
void cdrom_lid_error();
void cdrom_lid_step();
void cdrom_respond(uint8_t type);
void cdrom_set_response(const uint8_t *bytes, int count);
void cdrom_irq_poll();
void cdrom_stop_reading();
void cdrom_arm_read(uint8_t cmd);
// ReadN/ReadS while the head already reads toward the target: the pending
// Setloc is taken as reached and reading goes on.
void cdrom_read_continue();
void cdrom_read_tick(uint32_t cycles);
// The sector at that absolute time: XA audio to the decoder, data into the
// ring; true when a sector was stored.
bool cdrom_read_sector(int32_t minute, int32_t second, int32_t frame);
// The sector at the head, the head moved on; with its data interrupt, or
// only buffered (into the data FIFO too when `refill`).
bool cdrom_deliver_next_sector();
bool cdrom_buffer_next_sector(bool refill);
void cdrom_int1_step();
void cdrom_fifo_refill(bool force);
bool cdrom_have_disc();
int32_t cdrom_head_lba();
void cdrom_route_match(int32_t lba);

// Audio side (media/cdrom/audio.cpp): XA-ADPCM sectors met while reading and
// CD-DA play, both into the sound chip's CD input ring.
bool cdrom_xa_decode_sector(const uint8_t *raw, int32_t lba, const uint8_t header[5]);
void cdrom_xa_reset();
void cdrom_cdin_reset();
void cdrom_cdda_start(int32_t track, int32_t lba);
void cdrom_cdda_stop();
void cdrom_cdda_pump(uint32_t cycles);
// Report mode's type-1 position answer for the CD-DA sector just read.
void cdrom_cdda_report(const SpuFrame *frames);
// The type-4 answer of a play that ended, once the flag is clear.
void cdrom_play_end_irq();
// Runs of 64 or more silent frames to the audio event ring (stage 0: as
// decoded, 1: after resampling and volume).
void cdrom_xa_log_silence(const SpuFrame *frames, int count, int32_t lba, uint32_t stage);
// Cycles until the next CD-DA sector is due (0xFFFFFFFF when not playing).
uint32_t cdrom_cdda_cycles_to_event();
// The 18 sound groups from raw byte 24 to stereo frames (4032 mono, 2016 stereo).
int32_t cdrom_xa_decode_mono(const uint8_t *raw, SpuFrame *out);
int32_t cdrom_xa_decode_stereo(const uint8_t *raw, SpuFrame *out);
// The CD audio volume matrix in place.
void cdrom_volume_apply(SpuFrame *frames, int count);

inline int32_t cdrom_msf_to_lba(int32_t m, int32_t s, int32_t f) { return m * 4500 + s * 75 + f - 150; }
inline uint8_t cdrom_to_bcd(int32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }
inline int32_t cdrom_from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
