// Serial-port diagnostics beyond the always-on 4096-byte trace: a wide
// transaction trace and an interrupt log of 1048576 records each, and a
// card transaction log of 65536 closed transactions. Those three are large
// and are allocated only when armed (sio_diag_arm, or PSX_SIO_DIAG set at
// the first serial byte). Small stores are always kept: the card hand-off
// trace (256), the card read summary (32) and the card data-write ring
// (4096) with its watch, the timing snapshot and the synchronous-path audit.
#pragma once
#include <cstdint>

// The guest byte the wide trace ("ctr") and the interrupt log
// ("guest_counter") copy with each record: what the game keeps there is its
// own business (game.toml's [diagnostics] serial_counter). 0 = none, and
// the printers then leave the member out.
void sio_diag_set_counter_address(uint32_t address);
uint32_t sio_diag_counter_address();

struct SioWideTraceRecord {
    uint32_t seq;
    uint8_t tx, rx, mc_pre, mc_post, dev_pre, dev_post;
    uint16_t ctrl;
    uint32_t func;
    uint8_t abort, irq_cd, in_exc, ctr;
    uint32_t sr;
    uint8_t saved_state[2];
};

struct SioIrqRecord {
    uint32_t seq, byte_seq, i_stat_before, i_stat_after, mc_state, active_device, ctrl, func, guest_counter;
    uint8_t src, slot, delay;
};

enum SioHandoffKind : uint8_t { HANDOFF_PROBE_ABORT = 1, HANDOFF_B7_SET, HANDOFF_B7_CLEAR, HANDOFF_TX, HANDOFF_CARD_ACK };
struct SioHandoffRecord {
    uint8_t kind, byte;
    uint16_t imask;
    uint32_t pc, func, ctrl, stat, card_state;
    uint64_t cyc;
};

enum McdTxnEnd : uint8_t {
    TXN_OPEN = 0, TXN_SUCCESS, TXN_ABORT_RESELECT, TXN_ABORT_RESET, TXN_ABORT_SLOT, TXN_ABORT_BAD_CMD, TXN_ABORT_OTHER
};
struct McdTxnRecord {
    uint32_t txn_seq, start_byte_seq, end_byte_seq, start_func, end_func;
    uint8_t slot, cmd;
    uint16_t sector, acks;
    uint8_t terminal_state, end_reason;
    uint16_t bytes;
    uint8_t tx[256], rx[256];
};

struct McdReadSummaryEntry {
    uint64_t seq, cyc;
    uint32_t current_func, last_store_pc;
    uint16_t sector;
    uint8_t slot, cmd, checksum, data_idx;
    uint32_t dest_ram;
    uint8_t data_peek[16];
};

struct McdDataWriteRecord {
    uint64_t seq, cyc;
    uint32_t addr, store_pc, func, value;
    uint16_t mc_state;
    uint8_t mc_idx, width, slot;
};

struct SioPaceState {
    uint32_t model;  // 1 "cycle_paced"
    uint32_t sio_quantum_cycles;
    uint32_t shift_active, shift_remaining, tx_buffered, ack_active, ack_remaining, bus_owner, bus_byte_index;
    uint32_t tx_writes_buffered, tx_writes_dropped_busy, tx_buffer_promoted, tx_buffer_promoted_during_card,
        pad_byte_processed_in_card_data, tx_writes_dropped_cross_device, cross_device_pad_during_card;
};

struct SioSyncAuditBlock {
    uint32_t tx_total, armed, no_ack, no_ackirqen;
    uint16_t ctrl_last, stat_pre_last, stat_post_last;
};
struct SioSyncAudit {
    SioSyncAuditBlock card, pad, none;
};

constexpr uint32_t SIO_WIDE_TRACE_CAPACITY = 1u << 20;
constexpr uint32_t SIO_IRQ_LOG_CAPACITY = 1u << 20;
constexpr uint32_t SIO_HANDOFF_CAPACITY = 256;
constexpr uint32_t MCD_TXN_CAPACITY = 65536;
constexpr uint32_t MCD_READ_SUMMARY_MAX = 32;
constexpr uint32_t MCD_DATA_WRITE_CAPACITY = 4096;

// Arms the large stores (allocating them); false when memory is short.
bool sio_diag_arm();
bool sio_diag_armed();
// Frees the large stores (tests; a run that no longer needs them).
void sio_diag_disarm();

// Readers (null / 0 while not armed).
const SioWideTraceRecord *sio_wide_trace_ring(uint32_t *index, uint32_t *total);
const SioIrqRecord *sio_irq_log(uint32_t *index, uint32_t *total);
bool sio_handoff_trace_armed();
uint32_t sio_handoff_trace_capacity();
const SioHandoffRecord *sio_handoff_trace_ring(uint32_t *index, uint32_t *total);
const McdTxnRecord *mcd_txn_open_record();
const McdTxnRecord *mcd_txn_ring(uint32_t *index, uint32_t *closed_total);
uint32_t mcd_read_summary(const McdReadSummaryEntry **table);
void mcd_read_summary_reset();
uint32_t mcd_data_writes(const McdDataWriteRecord **ring, uint64_t *total, uint32_t *index);
void mcd_data_writes_reset();
void sio_pace_state(SioPaceState *out);
void sio_sync_audit(SioSyncAudit *out);
uint32_t sio_sync_audit_countdown();

// Guest store paths: every RAM store; 1 when it matched the armed watch.
int mcd_trace_ram_write(uint32_t address, uint32_t value, uint32_t width);
// Interrupt controller: I_MASK changed.
void sio_irq_mask_changed(uint32_t old_mask, uint32_t new_mask);

// ---- called by the serial port ----
void sio_diag_exchange(uint8_t tx, uint8_t mc_pre, uint8_t dev_pre, uint32_t seq, bool counted_abort);
void sio_diag_irq(uint8_t src, uint32_t i_stat_before, uint32_t i_stat_after);
void sio_diag_data_write(uint8_t value, uint16_t ctrl);
void sio_diag_data_read(uint8_t value);
void sio_diag_card_reselect();
void sio_diag_ctrl_reset();
void sio_diag_deselect();
void sio_diag_foreign_slot_byte();
void sio_diag_sync_byte(uint32_t device_after, bool armed, uint16_t ctrl, uint16_t stat_pre, uint16_t stat_post);
void sio_diag_reset();
