// Serial port 0: registers, the cycle-paced byte timing with its one-byte
// transmit buffer, /ACK and interrupt line 7, and the exchange that routes
// each byte to the pad or the memory card.
#include "input/sio.h"

#include <cstdlib>
#include <cstring>

#include "core/machine/clock.h"
#include "core/diag/event_ring.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "input/mcd.h"
#include "input/pad.h"
#include "input/sio_diag.h"
#include "base/env_switch.h"

SioPort sio_port;
SioCounters sio_counters;

namespace {

SioTraceRecord trace_ring[SIO_TRACE_CAPACITY];
uint32_t trace_total = 0;

int sync_rx_flag = -1;  // PSX_SIO_PAD_SYNC_RX, read once
bool byte_counted_abort = false;

bool sync_rx() {
    if (sync_rx_flag < 0) {
        sync_rx_flag = env_switch_on_now("PSX_SIO_PAD_SYNC_RX", EnvSwitch::FirstIs1) ? 1 : 0;
    }
    return sync_rx_flag != 0;
}

void count_access() {
    if (++sio_counters.accesses % 1024 == 0) core_services.dbg_poll();
}

void clear_timing() {
    SioPort &s = sio_port;
    s.timing_active = 0;
    s.shift_active = 0;
    s.shift_remaining = 0;
    s.shift_byte = 0;
    s.shift_irq = 0;
    s.tx_buffered = 0;
    s.buffered_byte = 0;
    s.buffered_irq = 0;
    s.ack_active = 0;
    s.ack_remaining = 0;
    s.ack_irq = 0;
}

void set_context(uint8_t source) {
    SioPort &s = sio_port;
    s.ctx_source = source;
    s.ctx_port = uint8_t(s.port);
    s.ctx_delay = uint8_t(SIO_ACK_CYCLES);
    s.ctx_card_state = uint8_t(mcd_proto.live.state);
    s.ctx_trace_seq = trace_total;
}

void byte_completion() {
    SioPort &s = sio_port;
    uint32_t cs = mcd_proto.live.state;
    if (s.shift_byte == 0x01 && cs >= 10 && cs <= 12) ++sio_counters.pad_byte_processed_in_card_data;
    sio_exchange_byte(s.shift_byte);
    s.shift_active = 0;
    set_context(s.device == SIO_DEV_CARD ? 1 : 2);
    if (s.stat & 0x80) {
        s.ack_active = 1;
        s.ack_remaining = SIO_ACK_CYCLES;
        s.ack_irq = s.shift_irq;
        s.stat &= uint16_t(~0x80);
    }
    if (s.tx_buffered) {
        s.shift_byte = s.buffered_byte;
        s.shift_irq = s.buffered_irq;
        s.shift_remaining = SIO_BYTE_CYCLES;
        s.shift_active = 1;
        s.tx_buffered = 0;
        s.stat |= 0x0006;
        ++sio_counters.tx_buffer_promoted;
        if (s.bus_owner == 1) ++sio_counters.tx_buffer_promoted_during_card;
    } else {
        s.stat |= 0x0007;
        if (!s.ack_active) s.timing_active = 0;
    }
}

void raise_line7(uint32_t value) {
    uint32_t before = irq_stat;
    irq_raise(7, 28);
    cpu_event_record(10, 28, value);
    sio_diag_irq(sio_port.ctx_source, before, irq_stat);
}

void ack_event() {
    SioPort &s = sio_port;
    s.ack_active = 0;
    s.stat |= 0x0080;
    s.ack_visible = 2;
    if (s.ack_irq || (s.ctrl & 0x1000)) {
        s.stat |= 0x0200;
        raise_line7(0);
    }
    if (!s.shift_active && !s.tx_buffered) s.timing_active = 0;
}

void run_timing(uint32_t cycles) {
    SioPort &s = sio_port;
    uint32_t remaining = cycles;
    for (;;) {
        // 1: overdue events first, byte completion before /ACK.
        int choice = 0;  // 1 completion, 2 ack
        int32_t step = 0;
        if (s.shift_active && s.shift_remaining <= 0) {
            choice = 1;
        } else if (s.ack_active && s.ack_remaining <= 0) {
            choice = 2;
        } else {
            if (s.shift_active && uint32_t(s.shift_remaining) <= remaining) {
                choice = 1;
                step = s.shift_remaining;
            }
            if (s.ack_active && s.ack_remaining > 0 && uint32_t(s.ack_remaining) <= remaining &&
                (choice == 0 || s.ack_remaining < step)) {
                choice = 2;
                step = s.ack_remaining;
            }
        }
        if (choice == 0) {
            // No event within the remaining cycles: just count them down.
            if (remaining) {
                if (s.shift_active) s.shift_remaining -= int32_t(remaining);
                if (s.ack_active) s.ack_remaining -= int32_t(remaining);
            }
            return;
        }
        if (step > 0) {
            if (s.shift_active) s.shift_remaining -= step;
            if (s.ack_active) s.ack_remaining -= step;
            remaining -= uint32_t(step);
        }
        if (choice == 1) byte_completion();
        else ack_event();
    }
}

void legacy_step() {
    SioPort &s = sio_port;
    if (!s.legacy_ack_pending || s.legacy_ack_count <= 0) return;
    if (--s.legacy_ack_count > 0) return;
    s.stat |= 0x0285;
    s.legacy_ack_pending = 0;
    s.ack_visible = 2;
    raise_line7(1);
}

void no_answer() {
    sio_port.stat |= 0x0005;
    mcd_proto.live.state = 0;
    sio_port.rx = 0xFF;
}

void trace_append(uint8_t tx, uint8_t mc_pre, uint8_t dev_pre) {
    SioTraceRecord &r = trace_ring[trace_total % SIO_TRACE_CAPACITY];
    r.seq = trace_total;
    r.tx = tx;
    r.rx = sio_port.rx;
    r.mc_pre = mc_pre;
    r.mc_post = uint8_t(mcd_proto.live.state);
    r.dev_pre = dev_pre;
    r.dev_post = uint8_t(sio_port.device);
    r.ctrl = sio_port.ctrl;
    ++trace_total;
    sio_diag_exchange(tx, mc_pre, dev_pre, r.seq, byte_counted_abort);
    byte_counted_abort = false;
}

void data_write(uint8_t value) {
    SioPort &s = sio_port;
    ++sio_counters.tx_writes;
    sio_diag_data_write(value, s.ctrl);
    s.last_tx = value;
    sio_counters.last_ctrl_on_tx = s.ctrl;
    if (!(s.ctrl & 1)) {
        ++sio_counters.tx_gated;
        return;
    }
    if (sync_rx() && s.device != SIO_DEV_CARD && (s.device == SIO_DEV_PAD || s.bus_owner == 2 || value == 0x01)) {
        ++s.bus_byte_index;
        clear_timing();
        s.bus_owner = 2;
        uint16_t stat_pre = s.stat;
        sio_exchange_byte(value);
        sio_diag_sync_byte(s.device, (s.stat & 0x80) && (s.ctrl & 0x1000), s.ctrl, stat_pre, s.stat);
        if ((s.stat & 0x80) && (s.ctrl & 0x1000)) {
            s.ack_active = 1;
            s.ack_remaining = SIO_SYNC_ACK_CYCLES;
            s.ack_irq = 1;
            s.stat &= 0xFF7A;
            s.timing_active = 1;
            set_context(2);
            cpu_event_record(9, 28, uint32_t(SIO_SYNC_ACK_CYCLES));
        } else {
            s.stat |= 0x0005;
        }
        return;
    }
    if (s.bus_byte_index == 0) s.bus_owner = value == 0x81 ? 1 : value == 0x01 ? 2 : 3;
    ++s.bus_byte_index;
    if (!s.shift_active) {
        s.shift_byte = value;
        s.shift_irq = (s.ctrl >> 12) & 1;
        s.stat &= 0xFFFA;
        s.shift_remaining = SIO_BYTE_CYCLES;
        s.shift_active = 1;
        s.timing_active = 1;
    } else if (!s.tx_buffered) {
        s.buffered_byte = value;
        s.buffered_irq = (s.ctrl >> 12) & 1;
        s.stat &= uint16_t(~0x0004);
        s.tx_buffered = 1;
        ++sio_counters.tx_writes_buffered;
    } else {
        ++sio_counters.tx_writes_dropped_busy;
    }
}

void ctrl_write(uint16_t value) {
    SioPort &s = sio_port;
    uint16_t old = s.ctrl;
    s.ctrl = value;
    if (value & 0x10) {
        s.ack_visible = 0;
        s.stat &= uint16_t(~0x0280);
    }
    if (value & 0x40) {
        if (mcd_transaction_pending()) {
            ++sio_counters.mc_aborts;
            sio_counters.mc_abort_state = mcd_proto.live.state;
            sio_counters.mc_abort_ctrl = value;
        }
        sio_diag_ctrl_reset();
        s.mode = 0;
        s.stat = 0x0005;
        s.ctrl = 0;
        s.baud = 0;
        sio_pad_go_idle();
        mcd_reset_states();
        s.device = SIO_DEV_NONE;
        clear_timing();
        s.bus_owner = 0;
        s.bus_byte_index = 0;
        s.legacy_ack_pending = 0;
        s.legacy_ack_count = 0;
        return;
    }
    if (!(old & 2) && (value & 2)) {
        s.bus_owner = 0;
        s.bus_byte_index = 0;
    }
    if ((old & 1) && !(value & 1) && (s.shift_active || s.tx_buffered || s.ack_active)) {
        clear_timing();
        if (!(value & 2)) {
            s.bus_owner = 0;
            s.bus_byte_index = 0;
        }
        s.stat |= 0x0005;
    }
    if ((old & 2) && !(value & 2)) {
        sio_diag_deselect();
        mcd_deselect(s.device == SIO_DEV_CARD);
        s.stat |= 0x0005;
        sio_pad_go_idle();
        s.device = SIO_DEV_NONE;
        clear_timing();
        s.bus_owner = 0;
        s.bus_byte_index = 0;
    }
}

}  // namespace

uint32_t sio_read(uint32_t address) {
    count_access();
    sio_ack_tick(0);
    SioPort &s = sio_port;
    switch (address & 0x1F) {
    case 0x0:
        s.stat &= uint16_t(~0x0002);
        sio_diag_data_read(s.rx);
        return s.rx;
    case 0x4: {
        uint16_t v = s.stat;
        if (s.ack_visible > 0 && --s.ack_visible == 0) s.stat &= uint16_t(~0x0080);
        return v;
    }
    case 0x8: return s.mode;
    case 0xA: return s.ctrl;
    case 0xE: return s.baud;
    default: return 0;
    }
}

void sio_write(uint32_t address, uint32_t value) {
    count_access();
    switch (address & 0x1F) {
    case 0x0: data_write(uint8_t(value)); break;
    case 0x8: sio_port.mode = uint16_t(value); break;
    case 0xA: ctrl_write(uint16_t(value)); break;
    case 0xE: sio_port.baud = uint16_t(value); break;
    default: break;
    }
    sio_ack_tick(0);
}

void sio_advance(uint32_t cycles) {
    if (cycles == 0) return;
    if (sio_port.timing_active || sio_port.shift_active || sio_port.ack_active) run_timing(cycles);
}

void sio_ack_tick(uint32_t count) {
    if (count > 0) sio_advance(count);
    legacy_step();
}

uint32_t sio_cycles_to_event(uint32_t mask) {
    if (!(mask & 0x80)) return 0xFFFFFFFFu;
    const SioPort &s = sio_port;
    uint32_t d = 0xFFFFFFFFu;
    if (s.legacy_ack_pending && s.legacy_ack_count > 0) d = uint32_t(s.legacy_ack_count);
    if (s.timing_active) {
        if (s.ack_active && s.ack_remaining > 0 && uint32_t(s.ack_remaining) < d) d = uint32_t(s.ack_remaining);
        if (s.shift_active && s.shift_remaining > 0 && uint32_t(s.shift_remaining) < d)
            d = uint32_t(s.shift_remaining);
    }
    return d;
}

void sio_reset() {
    SioPort &s = sio_port;
    s.rx = 0xFF;
    s.last_tx = 0;
    s.stat = 0x0005;
    s.mode = s.ctrl = s.baud = 0;
    s.device = SIO_DEV_NONE;
    s.port = 0;
    clear_timing();
    s.bus_owner = 0;
    s.bus_byte_index = 0;
    s.ack_visible = 0;
    s.legacy_ack_pending = 0;
    s.legacy_ack_count = 0;
    sio_pad_power_on();
    mcd_protocol_power_on();
    sio_diag_reset();
}

void sio_exchange_byte(uint8_t byte) {
    SioPort &s = sio_port;
    uint8_t mc_pre = uint8_t(mcd_proto.live.state);
    uint8_t dev_pre = uint8_t(s.device);
    if (s.device == SIO_DEV_CARD && mcd_proto.live.state == 0) {
        // The previous card command ended on this selection.
        if (byte == 0x81) {
            mcd_protocol_step(0x81);
        } else {
            // The card's turn ends here, not at the deselect: its FLAG (a
            // write clears it) is kept for its slot now.
            mcd_proto.saved[mcd_proto.slot & 1].flag = mcd_proto.live.flag;
            s.port = (s.ctrl >> 13) & 1;
            s.device = SIO_DEV_NONE;
            if (byte == 0x01) {
                s.device = SIO_DEV_PAD;
                sio_pad_protocol_step(0x01);
            } else {
                no_answer();
            }
        }
    } else if (s.device == SIO_DEV_CARD) {
        mcd_protocol_step(byte);
    } else if (s.device == SIO_DEV_PAD) {
        sio_pad_protocol_step(byte);
    } else {
        s.port = (s.ctrl >> 13) & 1;
        if (byte == 0x01) {
            mcd_context_save_live();
            s.device = SIO_DEV_PAD;
            sio_pad_protocol_step(0x01);
        } else {
            uint32_t last_slot = mcd_proto.slot;
            mcd_context_restore(int(s.port));
            bool mid = mcd_proto.live.state != 0;
            if (byte == 0x81) {
                if (mid) {
                    sio_diag_card_reselect();
                    byte_counted_abort = true;
                    ++sio_counters.mc_aborts;
                    sio_counters.mc_abort_state = mcd_proto.live.state;
                    sio_counters.mc_abort_ctrl = s.ctrl;
                    mcd_proto.live.state = 0;
                }
                ++sio_counters.mc_probes;
                s.device = SIO_DEV_CARD;
                mcd_proto.slot = s.port;
                mcd_protocol_step(0x81);
            } else if (mid && last_slot == s.port) {
                s.device = SIO_DEV_CARD;
                mcd_protocol_step(byte);
            } else {
                if (mid) sio_diag_foreign_slot_byte();
                no_answer();
            }
        }
    }
    trace_append(byte, mc_pre, dev_pre);
}

void sio_get_status(uint32_t *legacy_pending, int32_t *legacy_count, uint16_t *stat, uint16_t *ctrl, int *card_busy) {
    if (legacy_pending) *legacy_pending = sio_port.legacy_ack_pending;
    if (legacy_count) *legacy_count = sio_port.legacy_ack_count;
    if (stat) *stat = sio_port.stat;
    if (ctrl) *ctrl = sio_port.ctrl;
    if (card_busy) *card_busy = mcd_transaction_pending() ? 1 : 0;
}

uint32_t sio_trace_count() { return trace_total; }

void sio_set_pad_sync_rx(int on) { sync_rx_flag = on ? 1 : 0; }

const SioTraceRecord *sio_trace_ring(uint32_t *index, uint32_t *total) {
    if (index) *index = trace_total % SIO_TRACE_CAPACITY;
    if (total) *total = trace_total;
    return trace_ring;
}

void sio_trace_set_total(uint32_t total) { trace_total = total; }

uint16_t sio_stat_read() { return sio_port.stat; }
uint16_t sio_ctrl_read() { return sio_port.ctrl; }
uint8_t sio_rx_value() { return sio_port.rx; }

void sio_install_services() {
    core_services.sio_ack_tick = sio_ack_tick;
    core_services.sio_advance = sio_advance;
    core_services.sio_card_transfer_active = [] { return mcd_transaction_pending() ? 1 : 0; };
    core_services.sio_card_transaction_watch = [] { return mcd_transaction_watch() ? 1 : 0; };
    core_services.sio_cycles_to_event = sio_cycles_to_event;
    core_services.sio_read = sio_read;
    core_services.sio_write = sio_write;
    core_services.sio_trace_count = sio_trace_count;
    core_services.mcd_trace_ram_write = mcd_trace_ram_write;
    core_services.sio_imask_changed = sio_irq_mask_changed;
}
