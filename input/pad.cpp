// The port-1 controller: poll replies by mode, the DualShock configuration
// commands, the rumble map and motors, JogCon and NeGcon replies.
#include "input/pad.h"

#include <cstring>

#include "input/sio.h"

// Answers the controller port one byte at a time: state 0 waits for the address byte, state 1
// takes the command and builds the whole reply, and state 2 sends the rest while the incoming
// parameters act on the pad. Host code sets buttons, axes and mode in the shared pad record, which
// the transaction reads when it builds a reply. Requested mode changes wait in a pending field
// until a byte arrives in the idle state, so they do not change the reply length halfway. Only
// port 0 has a pad; setters ignore other ports and getters return neutral values for them.
SioPad sio_pad;
SioPadTransaction sio_pad_txn;
uint32_t sio_legacy_pad_config = 0;
uint32_t sio_multitap = 0;
int sio_multitap_port = 1;

namespace {

uint32_t port_mode_setting = 0;

void ack() { sio_port.stat |= 0x0080; }
void reply(uint8_t v) {
    sio_port.rx = v;
    sio_port.stat |= 0x0007;
}

// Fills the poll part (id, 0x5A, buttons, then by mode); returns the length.
uint8_t fill_poll(uint8_t id) {
    // A digital pad in config mode still gets the 8-byte form, which matches the 0xF3 id it
    // reports then.
    SioPadTransaction &t = sio_pad_txn;
    SioPad &p = sio_pad;
    t.reply[0] = id;
    t.reply[1] = 0x5A;
    t.reply[2] = uint8_t(p.buttons);
    t.reply[3] = uint8_t(p.buttons >> 8);
    if (p.mode == PAD_JOGCON) {
        // This also moves the stored wheel position, so each JogCon poll reports the turn since
        // the one before.
        sio_jogcon_reply(0, id, t.reply);
        return 8;
    }
    if (p.mode == PAD_DIGITAL && !p.config_mode) return 4;
    // The right stick goes out before the left: sticks holds lx, ly, rx, ry, and the reply wants
    // rx, ry, lx, ly.
    t.reply[4] = p.sticks[2];
    t.reply[5] = p.sticks[3];
    t.reply[6] = p.sticks[0];
    t.reply[7] = p.sticks[1];
    return 8;
}

void fill(const uint8_t (&bytes)[8]) { std::memcpy(sio_pad_txn.reply, bytes, 8); }

// The replies of the status commands; false when the command has none.
bool status_reply(uint8_t cmd, bool legacy) {
    // The whole reply is laid down before any parameter byte is known. For a JogCon, state_reply
    // patches bytes 4 to 7 once the first parameter arrives.
    SioPad &p = sio_pad;
    uint8_t m = p.mode != PAD_DIGITAL ? 1 : 0;
    bool jog = p.mode == PAD_JOGCON && !legacy;
    switch (cmd) {
    case 0x44:
        if (legacy) return false;
        fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
        return true;
    case 0x45:
        if (jog) fill({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
        else fill({0xF3, 0x5A, 0x03, m, 0x01, 0x02, 0x01, 0x00});
        return true;
    case 0x46:
        if (jog) fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
        else fill({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
        return true;
    case 0x47: fill({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return true;
    case 0x4C:
        if (jog) fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
        else fill({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
        return true;
    case 0x4D:
        if (legacy) {
            fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
        } else {
            sio_pad_txn.reply[0] = 0xF3;
            sio_pad_txn.reply[1] = 0x5A;
            // The old map is copied out first, so the console reads the previous values while its
            // new ones are stored byte by byte.
            std::memcpy(sio_pad_txn.reply + 2, p.rumble_map, 6);
        }
        return true;
    case 0x4F:
        if (legacy) return false;
        fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
        return true;
    default: return false;
    }
}

// Sends byte 0 at once. state_command has already set pos to 1, so the next incoming byte is
// answered with reply[1].
void start_reply(uint8_t length) {
    SioPadTransaction &t = sio_pad_txn;
    t.length = length;
    t.state = 2;
    reply(t.reply[0]);
    ack();
}

// Closes the transaction with a last byte that carries no acknowledge.
void end_with(uint8_t v) {
    sio_pad_go_idle();
    reply(v);
}

// In pending, 0xFF means nothing to do, 0xFE asks for a digital/analog toggle, and 0 to 3 is a
// requested mode.
void apply_pending() {
    SioPad &p = sio_pad;
    if (p.mode == PAD_MOUSE) {
        p.pending = 0xFF;
    } else if (p.pending == 0xFE) {
        p.pending = 0xFF;
        // Flipping the low bit swaps modes 0 and 1. A toggle that meets a locked mode is dropped,
        // since pending was already cleared.
        if (!p.mode_locked) sio_pad_apply_mode(0, uint8_t(p.mode ^ 1));
    } else if (p.pending <= 3) {
        // A requested mode stays pending while config mode is on or the mode is locked. Going to
        // or from the NeGcon ignores the lock, as that swaps the controller itself.
        if (p.config_mode) return;
        bool negcon_edge = (p.pending == PAD_NEGCON) != (p.mode == PAD_NEGCON);
        if (!p.mode_locked || negcon_edge) {
            sio_pad_apply_mode(0, p.pending);
            p.pending = 0xFF;
        }
    }
}

void state_command(uint8_t byte) {
    SioPadTransaction &t = sio_pad_txn;
    SioPad &p = sio_pad;
    t.command = byte;
    t.pos = 1;
    if (t.port != 0 || !p.connected) {
        end_with(0xFF);
        return;
    }
    // The id is read before any parameter is handled, so a command that switches config mode still
    // answers with the old id.
    uint8_t id = sio_pad_id(0);
    if (p.mode == PAD_MOUSE) {
        // Only the poll is answered; each report takes up to 127 counts of
        // the pending motion per axis and leaves the rest for later polls.
        if (byte != 0x42) {
            end_with(0x12);
            return;
        }
        // With 300 counts pending, three polls report 127, 127 and 46. The amount is taken when
        // the reply is built, not when its bytes are sent. A negative step goes out in two's
        // complement: -5 becomes 0xFB.
        auto take = [](int32_t &acc) {
            int32_t v = acc < -128 ? -128 : acc > 127 ? 127 : acc;
            acc -= v;
            return uint8_t(int8_t(v));
        };
        t.reply[0] = 0x12;
        t.reply[1] = 0x5A;
        t.reply[2] = uint8_t(p.buttons);
        t.reply[3] = uint8_t(p.buttons >> 8);
        t.reply[4] = take(p.mouse_dx);
        t.reply[5] = take(p.mouse_dy);
        start_reply(6);
        return;
    }
    if (p.mode == PAD_NEGCON) {
        t.reply[0] = 0x23;
        t.reply[1] = 0x5A;
        t.reply[2] = uint8_t(p.buttons);
        t.reply[3] = uint8_t(p.buttons >> 8);
        t.reply[4] = p.sticks[0];
        t.reply[5] = p.negcon[0];
        t.reply[6] = p.negcon[1];
        t.reply[7] = p.negcon[2];
        // The NeGcon answers only the poll; any other command gets the id byte and no acknowledge.
        if (byte == 0x42) {
            start_reply(8);
        } else {
            end_with(0x23);
        }
        return;
    }
    if (byte == 0x42) {
        start_reply(fill_poll(id));
        return;
    }
    // Without DualShock support the configuration commands end here, after a single byte.
    if (!p.dualshock) {
        end_with(p.mode == PAD_DIGITAL ? id : 0xFF);
        return;
    }
    if (byte == 0x43) {
        // Outside config mode this command doubles as a poll and returns live buttons and sticks.
        // Whether config mode is entered or left depends on the parameter seen later in
        // state_reply.
        if (sio_legacy_pad_config || p.config_mode) {
            fill({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
            start_reply(8);
        } else {
            start_reply(fill_poll(id));
        }
        return;
    }
    // The legacy setting answers status commands without config mode being entered first.
    if (sio_legacy_pad_config) {
        if (!status_reply(byte, true)) return end_with(0xFF);
        start_reply(8);
        return;
    }
    // The order matters: status_reply fills the reply buffer, so it runs only once config mode is
    // confirmed.
    if (!p.config_mode || !status_reply(byte, false)) {
        end_with(0xFF);
        return;
    }
    start_reply(8);
}

void state_reply(uint8_t byte) {
    SioPadTransaction &t = sio_pad_txn;
    SioPad &p = sio_pad;
    // pos is the index of the reply byte about to be sent. The first byte after the command
    // arrives at pos 1, so the six parameters come at pos 2 to 7 and line up with the six rumble
    // map entries.
    uint8_t pos = t.pos;
    bool jog_param = false;
    // The parameter selects which JogCon table to report. Patching at pos 2 is in time, because
    // bytes 4 to 7 have not been sent yet.
    if (p.mode == PAD_JOGCON && pos == 2) {
        jog_param = true;
        if (t.command == 0x46 && byte == 0x00) {
            t.reply[4] = 0x01, t.reply[5] = 0x02, t.reply[6] = 0x00, t.reply[7] = 0x0A;
        } else if (t.command == 0x46 && byte == 0x01) {
            t.reply[4] = 0x01, t.reply[5] = 0x01, t.reply[6] = 0x01, t.reply[7] = 0x14;
        } else if (t.command == 0x47 && byte != 0x00) {
            t.reply[4] = t.reply[5] = t.reply[6] = t.reply[7] = 0;
        } else if (t.command == 0x4C && byte == 0x00) {
            t.reply[5] = 0x04;
        } else if (t.command == 0x4C && byte == 0x01) {
            t.reply[4] = 0x03;
        } else {
            jog_param = false;
        }
    }
    if (!jog_param) {
        // The map decides which poll byte drives which motor. If it starts 0x00, 0x01, the byte at
        // pos 2 sets the small motor and the one at pos 3 the large motor. A 4-byte digital poll
        // ends at pos 3, so later map entries have no effect there.
        if (t.command == 0x42 && pos >= 2 && pos <= 7 && p.mode != PAD_NEGCON) {
            uint8_t m = p.rumble_map[pos - 2];
            if (m == 0x00) {
                if (p.mode == PAD_JOGCON) {
                    // For a JogCon the same byte holds two values: 0x35 gives command 3 with
                    // strength 5.
                    p.ff_command = byte >> 4;
                    p.ff_strength = byte & 0x0F;
                } else {
                    p.small_motor = byte;
                }
            } else if (m == 0x01) {
                p.large_motor = byte;
            }
        }
        if (t.command == 0x4D && pos >= 2 && pos <= 7) p.rumble_map[pos - 2] = byte;
        // Under the legacy setting the console cannot change config mode, the mode or the lock.
        if (!sio_legacy_pad_config) {
            if (t.command == 0x43 && pos == 2) p.config_mode = byte == 0x01;
            if (t.command == 0x44 && pos == 2) {
                p.mode = byte == 0x01 ? p.analog_pref : uint8_t(PAD_DIGITAL);
                // The console's own choice cancels a mode change still waiting from the host.
                p.pending = 0xFF;
            }
            if (t.command == 0x44 && pos == 3) {
                // 0x03 locks the mode and 0x02 unlocks it; other values leave the lock as it was.
                if (byte == 0x03) p.mode_locked = 1;
                else if (byte == 0x02) p.mode_locked = 0;
            }
        }
    }
    if (pos < t.length) {
        uint8_t v = t.reply[pos];
        t.pos = uint8_t(pos + 1);
        // The final byte goes out without an acknowledge and the transaction is idle again.
        if (pos + 1 < t.length) {
            reply(v);
            ack();
        } else {
            sio_pad_go_idle();
            reply(v);
        }
    } else {
        end_with(0xFF);
    }
}

}  // namespace

// The reply buffer and the port are left alone, so callers can still send a last byte afterwards.
void sio_pad_go_idle() {
    sio_pad_txn.state = 0;
    sio_pad_txn.command = 0;
    sio_pad_txn.length = 0;
    sio_pad_txn.pos = 0;
}

void sio_pad_protocol_step(uint8_t byte) {
    SioPadTransaction &t = sio_pad_txn;
    switch (t.state) {
    case 0: {
        // Runs before the address byte is checked, so a waiting mode change takes effect even when
        // that byte is refused.
        apply_pending();
        uint32_t port = sio_port.port;
        if (byte == 0x01 && port == 0 && sio_pad.connected) {
            t.port = int32_t(port);
            t.state = 1;
            reply(0xFF);
            ack();
        } else {
            // The data byte is 0xFF whether or not the pad was selected; the acknowledge is what
            // tells the two apart.
            reply(0xFF);
        }
        break;
    }
    case 1: state_command(byte); break;
    default: state_reply(byte); break;
    }
}

void sio_pad_power_on() {
    sio_pad = SioPad{};
    sio_pad_txn = SioPadTransaction{};
}

// The comparisons need the old mode, so p.mode is assigned after them.
void sio_pad_apply_mode(int port, uint8_t mode) {
    if (port != 0) return;
    SioPad &p = sio_pad;
    if (mode != p.mode) {
        p.jog_last = 0;
        p.ff_command = 0;
        p.ff_strength = 0;
    }
    // Changing to or from the NeGcon counts as plugging in another controller: config mode, lock,
    // rumble map and motors all start afresh.
    if ((mode == PAD_NEGCON) != (p.mode == PAD_NEGCON)) {
        p.config_mode = 0;
        p.mode_locked = 0;
        std::memset(p.rumble_map, 0xFF, 6);
        p.small_motor = p.large_motor = 0;
    }
    p.mode = mode;
    // Remembered so that command 0x44 can return to the last of these two modes after a spell in
    // digital.
    if (mode == 1 || mode == 2) p.analog_pref = mode;
}

void sio_pads_init(int) {
    SioPad &p = sio_pad;
    sio_pad_go_idle();
    std::memset(sio_pad_txn.reply, 0, 8);
    // The pad's transaction has just been dropped, so the port must not keep it as the selected
    // device.
    if (sio_port.device == SIO_DEV_PAD) sio_port.device = SIO_DEV_NONE;
    p.connected = 1;
    sio_pad_apply_mode(0, PAD_DIGITAL);
    std::memset(p.sticks, 0x80, 4);
    p.dualshock = 1;
    std::memset(p.rumble_map, 0xFF, 6);
    p.pending = 0xFF;
    p.mode_locked = 0;
    p.analog_pref = 1;
    p.small_motor = p.large_motor = 0;
    p.config_mode = 0;
    // A pressed button is a 0 bit, so 0xFFFF means all released.
    p.buttons = 0xFFFF;
}

// Unlike sio_pads_init, this leaves the connection and any running transaction alone, and also
// clears the wheel, force feedback and NeGcon values.
void sio_pad_reset(int port) {
    if (port != 0) return;
    SioPad &p = sio_pad;
    p.analog_pref = 1;
    std::memset(p.rumble_map, 0xFF, 6);
    p.config_mode = 0;
    p.mode_locked = 0;
    p.small_motor = p.large_motor = 0;
    p.jog_last = 0;
    p.ff_command = p.ff_strength = 0;
    std::memset(p.negcon, 0, 3);
    p.buttons = 0xFFFF;
    p.dualshock = 1;
    sio_pad_apply_mode(0, PAD_DIGITAL);
    p.pending = 0xFF;
    std::memset(p.sticks, 0x80, 4);
}

void sio_pad_set_buttons(int port, uint16_t word) {
    if (port == 0) sio_pad.buttons = word;
}

void sio_pad_set_axes(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (port != 0) return;
    sio_pad.sticks[0] = lx, sio_pad.sticks[1] = ly, sio_pad.sticks[2] = rx, sio_pad.sticks[3] = ry;
}

void sio_pad_set_negcon_buttons(int port, uint8_t i, uint8_t ii, uint8_t l) {
    if (port != 0) return;
    sio_pad.negcon[0] = i, sio_pad.negcon[1] = ii, sio_pad.negcon[2] = l;
}

// Takes effect at once instead of waiting for an idle byte, ignores the mode lock, and discards
// any pending request and mouse motion. A mode above 3 is taken as 0.
void sio_pad_configure(int port, uint32_t mode, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (port != 0) return;
    sio_pad.mouse_dx = sio_pad.mouse_dy = 0;
    if (mode > 3) mode = 0;
    if (mode == 2) sio_pad.dualshock = 1;
    sio_pad_apply_mode(0, uint8_t(mode));
    sio_pad_set_axes(0, lx, ly, rx, ry);
    sio_pad.pending = 0xFF;
}

void sio_pad_set_mode(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    sio_pad_configure(port, analog ? 1 : 0, lx, ly, rx, ry);
}

void sio_pad_request_mode(int port, uint32_t mode) {
    if (port != 0 || sio_pad.mode == PAD_MOUSE) return;
    if (mode > 3) mode = 0;
    if (mode == 2) sio_pad.dualshock = 1;
    // Asking for the mode already in use clears pending, which also cancels an earlier request.
    sio_pad.pending = sio_pad.mode == mode ? 0xFF : uint8_t(mode);
}

bool sio_pad_request_analog_toggle(int port) {
    SioPad &p = sio_pad;
    if (port != 0 || !p.connected || !p.dualshock || p.mode_locked || p.analog_pref != 1 || p.mode > 1) return false;
    // A second toggle before the first was applied cancels it.
    p.pending = p.pending == 0xFE ? 0xFF : 0xFE;
    return true;
}

void sio_pad_set_dualshock(int port, int on) {
    if (port != 0) return;
    sio_pad.dualshock = on ? 1 : 0;
    if (!on) {
        // With DualShock off, command 0x43 is no longer handled, so a config mode left on could
        // not be ended by the console.
        sio_pad.config_mode = 0;
        sio_pad.small_motor = sio_pad.large_motor = 0;
    }
}

void sio_pad_set_connected(int port, int on) {
    if (port != 0) return;
    sio_pad.connected = on ? 1 : 0;
    if (!on) {
        sio_pad.small_motor = sio_pad.large_motor = 0;
        sio_pad.jog_last = 0;
        sio_pad.ff_command = sio_pad.ff_strength = 0;
    }
}

// Sets the mode directly, without sio_pad_apply_mode, so analog_pref survives. Switching the mouse
// off changes the mode only if the mouse was active.
void sio_pad_set_mouse(int port, int on) {
    if (port != 0) return;
    SioPad &p = sio_pad;
    p.mouse_dx = p.mouse_dy = 0;
    p.pending = 0xFF;
    if (on) {
        p.config_mode = 0;
        p.mode_locked = 0;
        p.small_motor = p.large_motor = 0;
        p.mode = PAD_MOUSE;
    } else if (p.mode == PAD_MOUSE) {
        p.mode = PAD_DIGITAL;
    }
}

void sio_mouse_add_motion(int port, int32_t dx, int32_t dy) {
    if (port != 0) return;
    // Bounded so a long unread stretch cannot overflow.
    auto add = [](int32_t &acc, int32_t d) {
        // The sum is made in 64 bits and then limited: 32000 plus 2000 is kept as 32767.
        int64_t v = int64_t(acc) + d;
        acc = int32_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    };
    add(sio_pad.mouse_dx, dx);
    add(sio_pad.mouse_dy, dy);
}

void sio_set_legacy_pad_config(int on) {
    sio_legacy_pad_config = on ? 1 : 0;
    sio_pad.config_mode = 0;
}

// A multitap is not emulated: the settings are taken and kept for the
// reports, and the port answers as without one.
void sio_set_multitap(int value) { sio_multitap = value ? 1 : 0; }
void sio_set_multitap_port(int value) { sio_multitap_port = value; }

void input_port_mode_setting_set(int on) { port_mode_setting = on ? 1 : 0; }
bool input_port_mode_setting() { return port_mode_setting != 0; }

uint8_t sio_pad_mode(int port) { return port == 0 ? sio_pad.mode : 0; }
uint16_t sio_pad_buttons(int port) { return port == 0 ? sio_pad.buttons : 0xFFFF; }
uint16_t sio_pad1_buttons() { return sio_pad.buttons; }
bool sio_pad_connected(int port) { return port == 0 && sio_pad.connected; }
uint8_t sio_pad_config_mode(int port) { return port == 0 ? sio_pad.config_mode : 0; }
uint8_t sio_pad_mode_locked(int port) { return port == 0 ? sio_pad.mode_locked : 0; }

void sio_pad_axes(int port, uint8_t out[4]) {
    if (!out) return;
    for (int i = 0; i < 4; ++i) out[i] = port == 0 ? sio_pad.sticks[i] : 0x80;
}

void sio_pad_negcon_buttons(int port, uint8_t out[3]) {
    if (!out) return;
    for (int i = 0; i < 3; ++i) out[i] = port == 0 ? sio_pad.negcon[i] : 0;
}

// Either pointer may be null. A disconnected pad reports both motors as stopped.
void sio_pad_motor_values(int port, uint8_t *small, uint8_t *large) {
    bool on = port == 0 && sio_pad.connected;
    if (small) *small = on ? sio_pad.small_motor : 0;
    if (large) *large = on ? sio_pad.large_motor : 0;
}

void sio_jogcon_ff_state(int port, uint8_t *command, uint8_t *strength) {
    bool on = port == 0 && sio_pad.connected && sio_pad.mode == PAD_JOGCON;
    if (command) *command = on ? sio_pad.ff_command : 0;
    if (strength) *strength = on ? sio_pad.ff_strength : 0;
}

// Config mode wins over the mode. The low digit counts the 16-bit words after 0x5A: 0x41 has one,
// for 4 bytes in all, 0x12 has two for 6, and 0x73 has three for 8.
uint8_t sio_pad_id(int port) {
    // Only port index 0 has a pad: the others answer as absent ones do.
    if (port != 0) return 0;
    if (sio_pad.config_mode) return 0xF3;
    switch (sio_pad.mode) {
    case PAD_JOGCON: return 0xE3;
    case PAD_NEGCON: return 0x23;
    case PAD_MOUSE: return 0x12;
    case PAD_ANALOG: return 0x73;
    default: return 0x41;
    }
}

void sio_jogcon_reply(int port, uint8_t id, uint8_t out[8]) {
    if (port != 0 || !out) return;
    SioPad &p = sio_pad;
    out[0] = id;
    out[1] = 0x5A;
    out[2] = uint8_t(p.buttons);
    out[3] = uint8_t(p.buttons >> 8);
    // Turns the stick byte into a signed angle around the centre: 0x80 is 0, 0x90 is 16 and 0x70
    // is -16. The next byte extends the sign, so -16 is sent as 0xF0, 0xFF.
    int8_t rot = int8_t(uint8_t(p.sticks[0] - 128));
    out[4] = uint8_t(rot);
    out[5] = rot < 0 ? 0xFF : 0x00;
    // The high half repeats the last force command and the low bits give the direction since the
    // previous report. With command 3 and a move from 0 to 16 this is 0x31.
    out[6] = uint8_t((p.ff_command << 4) + (rot > p.jog_last ? 1 : 0) + (rot < p.jog_last ? 2 : 0));
    out[7] = 0;
    p.jog_last = rot;
}
