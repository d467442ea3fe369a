// The memory card's byte protocol behind the serial port: sector read,
// sector write (the card file is replaced before the end byte goes out) and
// get-ID, with the FLAG byte, the XOR checksum and per-slot contexts that a
// pad transaction may interrupt.
#include <cstring>

#include "core/machine/clock.h"
#include "input/mcd.h"
#include "input/sio.h"

// Turns each byte the console sends into one reply byte by stepping a numbered state in the live
// context. States 0 to 5 take the select byte, the command and the sector address, then the path
// splits: 6 to 12 send a sector, 13 to 18 receive one and store it, and 19 to 22 answer 'S'. The
// live context can be parked in a per-slot saved copy and brought back, so pending checks look at
// live and both saved states. A watch on the serial trace count tells a moving transaction from a
// stalled one.
McdProtocol mcd_proto;
McdCounters mcd_counters;

namespace {

constexpr uint64_t WATCH_CYCLES = 5644800;
bool watch_running = false;
uint32_t watch_count = 0;
uint64_t watch_start = 0;

// In the protocol step, ack is true exactly when the state moves on to a non-zero value, and false
// whenever it falls back to 0.
void reply(uint8_t v, bool ack) {
    sio_port.rx = v;
    sio_port.stat |= 0x0007;
    if (ack) sio_port.stat |= 0x0080;
}

// Covers both address bytes and the 128 data bytes. With address 0x01, 0x02 and a sector filled
// with 0xFF, the even number of equal bytes cancels out and the result is 0x03.
uint8_t read_checksum(const McdContext &c) {
    uint8_t x = c.msb ^ c.lsb;
    for (uint8_t b : c.data) x ^= b;
    return x;
}

// Nothing is written unless the checksum and the sector number both pass. 0x47 needs the frame
// write and the write-back status to succeed as well.
uint8_t write_result(McdContext &c, uint8_t checksum) {
    int slot = int(mcd_proto.slot);
    if (checksum != read_checksum(c)) return c.sector < MCD_FRAMES ? 0x4E : 0xFF;
    if (c.sector >= MCD_FRAMES) return 0xFF;
    if (mcd_write_frame(slot, c.sector, c.data) != 0) return 0x4E;
    mcd_write_back(slot);
    return mcd_write_status(slot) == 0 ? 0x47 : 0x4E;
}

}  // namespace

void mcd_protocol_step(uint8_t byte) {
    McdContext &c = mcd_proto.live;
    if (c.state > mcd_counters.mc_max_state) mcd_counters.mc_max_state = c.state;
    switch (c.state) {
    case 0:
        // The slot is taken from the port only in the idle state, so later bytes of a transaction
        // keep using it.
        mcd_proto.slot = sio_port.port & 1;
        if (byte == 0x81 && mcd_present(int(mcd_proto.slot))) {
            ++mcd_counters.mc_acks;
            c.state = 1;
            reply(0xFF, true);
        } else {
            reply(0xFF, false);
            c.state = 0;
        }
        break;
    case 1:
        if (byte == 'R' || byte == 'W' || byte == 'S') {
            c.command = byte;
            ++mcd_counters.mc_cmds;
            if (byte == 'R') ++mcd_counters.mc_reads;
            reply(c.flag, true);
            c.state = 2;
        } else {
            reply(0xFF, false);
            c.state = 0;
        }
        break;
    case 2: reply(0x5A, true), c.state = 3; break;
    case 3: reply(0x5D, true), c.state = c.command == 'S' ? 19 : 4; break;
    case 4:
        c.msb = byte;
        reply(0x00, true);
        c.state = 5;
        break;
    case 5:
        c.lsb = byte;
        // Example: 0x01 then 0x02 gives sector 258.
        c.sector = uint16_t(c.msb * 256 + c.lsb);
        c.index = 0;
        if (c.command == 'R') {
            // An out-of-range or unreadable sector still runs the full length, with 0xFF as data
            // and a checksum that matches it.
            if (c.sector >= MCD_FRAMES || mcd_read_frame(int(mcd_proto.slot), c.sector, c.data) != 0)
                std::memset(c.data, 0xFF, 128);
            c.result = read_checksum(c);
            reply(0x00, true);
            c.state = 6;
        } else {
            reply(c.msb, true);
            c.state = 13;
        }
        break;
    case 6: reply(0x5C, true), c.state = 7; break;
    case 7: reply(0x5D, true), c.state = 8; break;
    case 8: reply(c.msb, true), c.state = 9; break;
    case 9:
        c.index = 0;
        reply(c.lsb, true);
        c.state = 10;
        break;
    case 10: {
        uint8_t v = c.index < 128 ? c.data[c.index] : 0xFF;
        ++c.index;
        reply(v, true);
        if (c.index >= 128) c.state = 11;
        break;
    }
    case 11: reply(c.result, true), c.state = 12; break;
    case 12:
        ++mcd_counters.mc_read_done;
        reply(c.sector < MCD_FRAMES ? 0x47 : 0xFF, false);
        c.state = 0;
        break;
    case 13:
        // This byte is already the first data byte, while the reply echoes the low address byte
        // received before it. State 14 therefore starts at index 1 and takes the other 127.
        c.data[0] = byte;
        c.index = 1;
        reply(c.lsb, true);
        c.state = 14;
        break;
    case 14:
        if (c.index < 128) c.data[c.index] = byte;
        ++c.index;
        reply(0x00, true);
        if (c.index >= 128) c.state = 15;
        break;
    case 15:
        // The outcome is fixed here but held in the context until state 18 sends it, three bytes
        // later.
        c.result = write_result(c, byte);
        reply(0x00, true);
        c.state = 16;
        break;
    case 16: reply(0x5C, true), c.state = 17; break;
    case 17: reply(0x5D, true), c.state = 18; break;
    case 18:
        c.flag = 0x00;
        reply(c.result, false);
        c.state = 0;
        break;
    case 19: reply(0x04, true), c.state = 20; break;
    case 20: reply(0x00, true), c.state = 21; break;
    case 21: reply(0x00, true), c.state = 22; break;
    case 22: reply(0x80, false), c.state = 0; break;
    default:
        c.state = 0;
        reply(0xFF, false);
        break;
    }
}

void mcd_context_restore(int slot) {
    if (slot != 0 && slot != 1) return;
    mcd_proto.live = mcd_proto.saved[slot];
}

// An idle live context is not saved, so it cannot overwrite a parked transaction.
void mcd_context_save_live() {
    if (mcd_proto.live.state == 0) return;
    mcd_proto.saved[mcd_proto.slot & 1] = mcd_proto.live;
    mcd_proto.live.state = 0;
}

void mcd_deselect(bool card_was_device) {
    // The flag is carried into the saved context, because a later restore replaces the whole live
    // context, flag included.
    if (card_was_device) mcd_proto.saved[mcd_proto.slot & 1].flag = mcd_proto.live.flag;
    mcd_proto.live.state = 0;
    for (McdContext &c : mcd_proto.saved) {
        c.state = 0;
        c.command = 0;
        c.sector = 0;
        c.index = 0;
        c.result = 0;
    }
}

void mcd_reset_states() {
    mcd_proto.live.state = 0;
    mcd_proto.saved[0].state = 0;
    mcd_proto.saved[1].state = 0;
}

void mcd_protocol_power_on() {
    mcd_counters = McdCounters{};
    mcd_proto.live.state = 0;
    for (McdContext &c : mcd_proto.saved) c = McdContext{};
}

bool mcd_transaction_pending() {
    return mcd_proto.live.state != 0 || mcd_proto.saved[0].state != 0 || mcd_proto.saved[1].state != 0;
}

// True while a pending transaction has seen the trace count change within the last WATCH_CYCLES.
// Once the time has run out it stays false until the count moves again or nothing is pending.
bool mcd_transaction_watch() {
    if (!mcd_transaction_pending()) {
        watch_running = false;
        return false;
    }
    uint32_t n = sio_trace_count();
    uint64_t now = cpu_cycles_now();
    if (!watch_running || n != watch_count) {
        watch_running = true;
        watch_count = n;
        watch_start = now;
    }
    return now - watch_start < WATCH_CYCLES;
}
