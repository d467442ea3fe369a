// Serial-port diagnostic stores and their recording.
#include "input/sio_diag.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "input/mcd.h"
#include "input/sio.h"
#include "base/env_switch.h"

namespace {

// Large stores, allocated when armed.
SioWideTraceRecord *wide = nullptr;
uint32_t wide_total = 0;
SioIrqRecord *irq_log = nullptr;
uint32_t irq_total = 0;
McdTxnRecord *txn_ring = nullptr;
uint32_t txn_closed = 0;
int env_checked = 0;

// Small stores.
McdTxnRecord open_txn;
bool txn_is_open = false;
SioHandoffRecord handoff[SIO_HANDOFF_CAPACITY];
uint32_t handoff_total = 0;
bool handoff_armed = false;
McdReadSummaryEntry read_summary[MCD_READ_SUMMARY_MAX];
uint32_t read_summary_count = 0;
uint64_t read_summary_seq = 0;
McdDataWriteRecord data_writes[MCD_DATA_WRITE_CAPACITY];
uint64_t data_write_total = 0;
struct {
    uint8_t byte, index, slot, armed;
    uint16_t state;
} watch;
SioSyncAudit audit;
uint32_t audit_countdown = 0;

uint32_t counter_address = 0;  // set at start-up, read on the emulation thread
uint8_t guest_counter() { return counter_address ? uint8_t(host_guest_ram_read(counter_address, 1)) : 0; }

void add_handoff(uint8_t kind, uint8_t byte) {
    SioHandoffRecord &r = handoff[handoff_total % SIO_HANDOFF_CAPACITY];
    r.kind = kind;
    r.byte = byte;
    r.imask = uint16_t(irq_mask & 0x7FF);
    r.pc = last_store_pc;
    r.func = cpu_dispatch_pc;
    r.ctrl = sio_port.ctrl;
    r.stat = sio_port.stat;
    r.card_state = mcd_proto.live.state;
    r.cyc = cpu_cycles_now();
    ++handoff_total;
}

void check_env() {
    if (env_checked) return;
    env_checked = 1;
    if (env_switch_on_now("PSX_SIO_DIAG", EnvSwitch::OptIn)) sio_diag_arm();
}

void mcd_txn_finish(uint8_t reason, uint8_t terminal) {
    if (!txn_is_open) return;
    open_txn.end_reason = reason;
    open_txn.terminal_state = terminal;
    open_txn.end_func = cpu_dispatch_pc;
    if (txn_ring) txn_ring[txn_closed % MCD_TXN_CAPACITY] = open_txn;
    bool probe = reason == TXN_ABORT_OTHER && open_txn.bytes == 3 && open_txn.tx[0] == 0x81 && open_txn.tx[1] == 'R';
    ++txn_closed;
    txn_is_open = false;
    if (probe) {
        handoff_armed = true;
        add_handoff(HANDOFF_PROBE_ABORT, 'R');
    }
}

void open_record(uint32_t seq) {
    std::memset(&open_txn, 0, sizeof open_txn);
    open_txn.txn_seq = txn_closed;
    open_txn.slot = uint8_t(mcd_proto.slot);
    open_txn.start_byte_seq = seq;
    open_txn.start_func = cpu_dispatch_pc;
    open_txn.sector = 0xFFFF;
    txn_is_open = true;
}

// Arms the data-write watch with the card byte the guest just read.
void mcd_trace_arm(uint8_t value) {
    const McdContext &live = mcd_proto.live;
    watch.byte = value;
    watch.state = uint16_t(live.state);
    watch.index = uint8_t(live.index > 255 ? 255 : live.index);
    watch.slot = uint8_t(mcd_proto.slot);
    watch.armed = 1;
    // The bus calls mcd_trace_ram_write for RAM stores only while this is set.
    mem_store_observers |= MEM_OBSERVE_MCD_TRACE;
}

}  // namespace

void sio_diag_set_counter_address(uint32_t address) { counter_address = address; }
uint32_t sio_diag_counter_address() { return counter_address; }

bool sio_diag_arm() {
    if (wide) return true;
    wide = new (std::nothrow) SioWideTraceRecord[SIO_WIDE_TRACE_CAPACITY];
    irq_log = new (std::nothrow) SioIrqRecord[SIO_IRQ_LOG_CAPACITY];
    txn_ring = new (std::nothrow) McdTxnRecord[MCD_TXN_CAPACITY];
    if (!wide || !irq_log || !txn_ring) {
        sio_diag_disarm();
        return false;
    }
    return true;
}

bool sio_diag_armed() { return wide != nullptr; }

void sio_diag_disarm() {
    delete[] wide;
    delete[] irq_log;
    delete[] txn_ring;
    wide = nullptr;
    irq_log = nullptr;
    txn_ring = nullptr;
    wide_total = irq_total = 0;
}

const SioWideTraceRecord *sio_wide_trace_ring(uint32_t *index, uint32_t *total) {
    if (index) *index = wide_total % SIO_WIDE_TRACE_CAPACITY;
    if (total) *total = wide ? wide_total : 0;
    return wide;
}

const SioIrqRecord *sio_irq_log(uint32_t *index, uint32_t *total) {
    if (index) *index = irq_total % SIO_IRQ_LOG_CAPACITY;
    if (total) *total = irq_log ? irq_total : 0;
    return irq_log;
}

bool sio_handoff_trace_armed() { return handoff_armed; }
uint32_t sio_handoff_trace_capacity() { return SIO_HANDOFF_CAPACITY; }
const SioHandoffRecord *sio_handoff_trace_ring(uint32_t *index, uint32_t *total) {
    if (index) *index = handoff_total % SIO_HANDOFF_CAPACITY;
    if (total) *total = handoff_total;
    return handoff;
}

const McdTxnRecord *mcd_txn_open_record() { return txn_is_open ? &open_txn : nullptr; }
const McdTxnRecord *mcd_txn_ring(uint32_t *index, uint32_t *closed) {
    if (index) *index = txn_closed % MCD_TXN_CAPACITY;
    if (closed) *closed = txn_closed;
    return txn_ring;
}

uint32_t mcd_read_summary(const McdReadSummaryEntry **table) {
    if (table) *table = read_summary;
    return read_summary_count;
}
void mcd_read_summary_reset() {
    read_summary_count = 0;
    read_summary_seq = 0;
}

uint32_t mcd_data_writes(const McdDataWriteRecord **ring, uint64_t *total, uint32_t *index) {
    if (ring) *ring = data_writes;
    if (total) *total = data_write_total;
    if (index) *index = uint32_t(data_write_total % MCD_DATA_WRITE_CAPACITY);
    return uint32_t(data_write_total < MCD_DATA_WRITE_CAPACITY ? data_write_total : MCD_DATA_WRITE_CAPACITY);
}
void mcd_data_writes_reset() {
    data_write_total = 0;
    watch = {};
    mem_store_observers &= ~MEM_OBSERVE_MCD_TRACE;
}

void sio_pace_state(SioPaceState *out) {
    if (!out) return;
    const SioPort &s = sio_port;
    const SioCounters &c = sio_counters;
    *out = SioPaceState{1,
                        64,
                        s.shift_active,
                        uint32_t(s.shift_remaining),
                        s.tx_buffered,
                        s.ack_active,
                        uint32_t(s.ack_remaining),
                        s.bus_owner == 1 ? 1u : s.bus_owner == 2 ? 2u : s.bus_owner ? 3u : 0u,
                        s.bus_byte_index,
                        c.tx_writes_buffered,
                        c.tx_writes_dropped_busy,
                        c.tx_buffer_promoted,
                        c.tx_buffer_promoted_during_card,
                        c.pad_byte_processed_in_card_data,
                        0,
                        0};
}

void sio_sync_audit(SioSyncAudit *out) {
    if (out) *out = audit;
}
uint32_t sio_sync_audit_countdown() { return audit_countdown; }

int mcd_trace_ram_write(uint32_t address, uint32_t value, uint32_t width) {
    if (!watch.armed || (value & 0xFF) != watch.byte) return 0;
    McdDataWriteRecord &r = data_writes[data_write_total % MCD_DATA_WRITE_CAPACITY];
    r.seq = data_write_total;
    r.cyc = cpu_cycles_now();
    r.addr = address;
    r.store_pc = last_store_pc;
    r.func = cpu_dispatch_pc;
    r.value = value;
    r.mc_state = watch.state;
    r.mc_idx = watch.index;
    r.width = uint8_t(width);
    r.slot = watch.slot;
    ++data_write_total;
    watch.armed = 0;
    // Plain stores stop paying for the watch until the next card byte is read.
    mem_store_observers &= ~MEM_OBSERVE_MCD_TRACE;
    return 1;
}

void sio_irq_mask_changed(uint32_t old_mask, uint32_t new_mask) {
    if (!handoff_armed) return;
    bool was = old_mask & 0x80, now = new_mask & 0x80;
    if (!was && now) add_handoff(HANDOFF_B7_SET, 0);
    else if (was && !now) add_handoff(HANDOFF_B7_CLEAR, 0);
}

void sio_diag_exchange(uint8_t tx, uint8_t mc_pre, uint8_t dev_pre, uint32_t seq, bool counted_abort) {
    check_env();
    const McdContext &live = mcd_proto.live;
    if (wide) {
        SioWideTraceRecord &r = wide[wide_total % SIO_WIDE_TRACE_CAPACITY];
        r.seq = seq;
        r.tx = tx;
        r.rx = sio_port.rx;
        r.mc_pre = mc_pre;
        r.mc_post = uint8_t(live.state);
        r.dev_pre = dev_pre;
        r.dev_post = uint8_t(sio_port.device);
        r.ctrl = sio_port.ctrl;
        r.func = cpu_dispatch_pc;
        r.abort = counted_abort ? 1 : 0;
        r.irq_cd = uint8_t(sio_port.legacy_ack_count < 0 ? 0 : sio_port.legacy_ack_count > 255 ? 255
                                                                                               : sio_port.legacy_ack_count);
        r.in_exc = irq_handler_active ? 1 : 0;
        r.ctr = guest_counter();
        r.sr = cpu_sr_value();
        r.saved_state[0] = uint8_t(mcd_proto.saved[0].state);
        r.saved_state[1] = uint8_t(mcd_proto.saved[1].state);
        ++wide_total;
    }
    // Card transactions: opened by the card's select byte (or a byte that
    // continues a restored command), closed when the card state returns to 0.
    bool card = sio_port.device == SIO_DEV_CARD;
    if (!txn_is_open && card && (tx == 0x81 || mc_pre != 0 || dev_pre != SIO_DEV_CARD)) open_record(seq);
    if (txn_is_open && (card || dev_pre == SIO_DEV_CARD)) {
        McdTxnRecord &t = open_txn;
        if (t.bytes < 256) {
            t.tx[t.bytes] = tx;
            t.rx[t.bytes] = sio_port.rx;
        }
        if (t.bytes < 0xFFFF) ++t.bytes;
        t.end_byte_seq = seq + 1;
        if (!t.cmd && tx != 0 && tx != 0x81) t.cmd = tx;
        // The sector is known once the address bytes are in (the read and
        // write paths; get-ID has none).
        auto addressed = [](uint32_t st) { return st > 5 && st <= 18; };
        if (addressed(live.state) || (addressed(mc_pre) && live.state == 0)) t.sector = live.sector;
        if (tx == 0x81 && (sio_port.stat & 0x80)) ++t.acks;
        // A read is summed up at its end byte: one cut short after the
        // checksum is not a completed read.
        if (mc_pre == 12 && live.state == 0 && read_summary_count < MCD_READ_SUMMARY_MAX) {
            McdReadSummaryEntry &e = read_summary[read_summary_count++];
            e.seq = read_summary_seq++;
            e.cyc = cpu_cycles_now();
            e.current_func = cpu_dispatch_pc;
            e.last_store_pc = last_store_pc;
            e.sector = live.sector;
            e.slot = uint8_t(mcd_proto.slot);
            e.cmd = live.command;
            e.checksum = live.result;
            e.data_idx = uint8_t(live.index > 255 ? 255 : live.index);
            e.dest_ram = 0;
            std::memcpy(e.data_peek, live.data, sizeof e.data_peek);
        }
        if (mc_pre != 0 && live.state == 0) {
            uint8_t reason = mc_pre == 1 ? TXN_ABORT_BAD_CMD
                             : (mc_pre == 12 || mc_pre == 18 || mc_pre == 22) ? TXN_SUCCESS
                                                                              : TXN_ABORT_OTHER;
            mcd_txn_finish(reason, mc_pre);
        }
    }
}

void sio_diag_irq(uint8_t src, uint32_t before, uint32_t after) {
    if (src == 1 || sio_port.device == SIO_DEV_CARD) {
        if (handoff_armed) add_handoff(HANDOFF_CARD_ACK, sio_port.rx);
    }
    if (!irq_log) return;
    SioIrqRecord &r = irq_log[irq_total % SIO_IRQ_LOG_CAPACITY];
    r.seq = irq_total;
    r.byte_seq = sio_port.ctx_trace_seq;
    r.i_stat_before = before;
    r.i_stat_after = after;
    r.mc_state = sio_port.ctx_card_state;
    r.active_device = sio_port.device;
    r.ctrl = sio_port.ctrl;
    r.func = cpu_dispatch_pc;
    r.guest_counter = guest_counter();
    r.src = src;
    r.slot = sio_port.ctx_port;
    r.delay = sio_port.ctx_delay;
    ++irq_total;
}

void sio_diag_data_write(uint8_t value, uint16_t ctrl) {
    if (value == 0x81 && (ctrl & 2)) {
        handoff_armed = true;
        add_handoff(HANDOFF_TX, value);
    } else if (handoff_armed && (value == 'R' || value == 'S' || value == 'W' || value == 0x81)) {
        add_handoff(HANDOFF_TX, value);
    }
}

void sio_diag_data_read(uint8_t value) {
    const McdContext &live = mcd_proto.live;
    if (sio_port.device != SIO_DEV_CARD || live.state < 10 || live.state > 12) return;
    mcd_trace_arm(value);
}

void sio_diag_card_reselect() {
    if (txn_is_open) mcd_txn_finish(TXN_ABORT_RESELECT, uint8_t(mcd_proto.live.state));
}

void sio_diag_ctrl_reset() {
    if (txn_is_open) mcd_txn_finish(TXN_ABORT_RESET, uint8_t(mcd_proto.live.state));
}

void sio_diag_deselect() {
    if (txn_is_open && mcd_proto.live.state != 0) mcd_txn_finish(TXN_ABORT_OTHER, uint8_t(mcd_proto.live.state));
}

void sio_diag_foreign_slot_byte() {
    if (txn_is_open) mcd_txn_finish(TXN_ABORT_SLOT, uint8_t(mcd_proto.live.state));
}

void sio_diag_sync_byte(uint32_t device_after, bool armed, uint16_t ctrl, uint16_t stat_pre, uint16_t stat_post) {
    SioSyncAuditBlock &b = device_after == SIO_DEV_CARD ? audit.card : device_after == SIO_DEV_PAD ? audit.pad
                                                                                                 : audit.none;
    ++b.tx_total;
    if (armed) ++b.armed;
    else if (!(stat_post & 0x80)) ++b.no_ack;
    else if (!(ctrl & 0x1000)) ++b.no_ackirqen;
    b.ctrl_last = ctrl;
    b.stat_pre_last = stat_pre;
    b.stat_post_last = stat_post;
    if (device_after == SIO_DEV_CARD) audit_countdown = uint32_t(sio_port.legacy_ack_count);
}

void sio_diag_reset() {
    // A reset drops the open card record; every store keeps its records.
    txn_is_open = false;
}
