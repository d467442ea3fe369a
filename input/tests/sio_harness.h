// Drives the serial port the way guest code does: select, data writes,
// cycles passing, reads of RX and STAT.
#pragma once
#include <cstdint>
#include <vector>

#include "core/machine/irq.h"
#include "input/mcd.h"
#include "input/pad.h"
#include <cstring>

#include "input/sio.h"

namespace sio_test {

constexpr uint32_t DATA = 0x1F801040, STAT = 0x1F801044, MODE = 0x1F801048, CTRL = 0x1F80104A, BAUD = 0x1F80104E;

struct Reply {
    uint8_t rx;
    bool ack;  // /ACK came (STAT bit 7 seen after the /ACK delay)
    bool irq;  // interrupt line 7 raised
};

inline void power_on() {
    irq_reset();
    sio_reset();
    sio_pads_init(1);
}

inline void select(int port) { sio_write(CTRL, 0x1003u | (uint32_t(port & 1) << 13)); }
inline void deselect() { sio_write(CTRL, 0); }

// One byte: written, shifted (1088 cycles), /ACK window (170 cycles).
inline Reply exchange(uint8_t byte) {
    irq_stat &= ~0x80u;
    sio_write(CTRL, sio_port.ctrl | 0x10);  // acknowledge the previous /ACK
    sio_write(DATA, byte);
    sio_advance(SIO_BYTE_CYCLES);
    Reply r{};
    r.rx = uint8_t(sio_read(DATA));
    sio_advance(SIO_ACK_CYCLES);
    r.ack = (sio_port.stat & 0x80) != 0;
    r.irq = (irq_stat & 0x80) != 0;
    return r;
}

// A whole transaction on `port`: select, every byte, deselect.
inline std::vector<Reply> transaction(int port, const std::vector<uint8_t> &bytes, bool keep_selected = false) {
    select(port);
    std::vector<Reply> out;
    for (uint8_t b : bytes) out.push_back(exchange(b));
    if (!keep_selected) deselect();
    return out;
}

inline std::vector<uint8_t> rx_of(const std::vector<Reply> &r) {
    std::vector<uint8_t> v;
    for (const Reply &x : r) v.push_back(x.rx);
    return v;
}

inline std::vector<bool> ack_of(const std::vector<Reply> &r) {
    std::vector<bool> v;
    for (const Reply &x : r) v.push_back(x.ack);
    return v;
}

}  // namespace sio_test
