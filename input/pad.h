// The controller on port 1 as the guest sees it through the serial port: a
// digital pad, a DualShock analog pad with its configuration protocol and two
// rumble motors, a JogCon or a NeGcon, chosen by a mode. Only port index 0
// holds a pad; setters ignore other indices and getters answer with the
// values of an absent pad.
#pragma once
#include <cstdint>

// Mode 4 is the PlayStation mouse: ID 0x12, left and right buttons in bits
// 11 and 10 of the button word, and the motion since the last poll.
enum PadMode : uint8_t { PAD_DIGITAL = 0, PAD_ANALOG = 1, PAD_JOGCON = 2, PAD_NEGCON = 3, PAD_MOUSE = 4 };

struct SioPad {
    uint16_t buttons = 0xFFFF;  // active low
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};  // LX, LY, RX, RY
    uint8_t negcon[3] = {0, 0, 0};                  // I, II, L
    uint8_t mode = PAD_DIGITAL;
    uint8_t connected = 0;
    uint8_t dualshock = 1;
    uint8_t config_mode = 0;
    uint8_t mode_locked = 0;
    uint8_t analog_pref = 1;
    uint8_t pending = 0xFF;  // 0xFF none, 0xFE toggle analog, 0..3 a mode
    uint8_t rumble_map[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t small_motor = 0, large_motor = 0;
    uint8_t ff_command = 0, ff_strength = 0;
    int8_t jog_last = 0;
    int32_t mouse_dx = 0, mouse_dy = 0;  // motion not yet reported
};

struct SioPadTransaction {
    uint32_t state = 0;  // 0 idle, 1 address received, 2 replying
    int32_t port = 0;
    uint8_t command = 0;
    uint8_t reply[8] = {};
    uint8_t length = 0;
    uint8_t pos = 0;
};

extern SioPad sio_pad;
extern SioPadTransaction sio_pad_txn;
extern uint32_t sio_legacy_pad_config;

// One byte of a controller transaction (serial port only).
void sio_pad_protocol_step(uint8_t byte);
void sio_pad_go_idle();
// Power-on values, disconnected (serial-port reset).
void sio_pad_power_on();

void sio_pads_init(int count);
void sio_pad_reset(int port);
void sio_pad_set_buttons(int port, uint16_t word);
void sio_pad_set_axes(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_pad_set_negcon_buttons(int port, uint8_t i, uint8_t ii, uint8_t l);
void sio_pad_configure(int port, uint32_t mode, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_pad_set_mode(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_pad_request_mode(int port, uint32_t mode);
bool sio_pad_request_analog_toggle(int port);
void sio_pad_set_dualshock(int port, int on);
void sio_pad_set_connected(int port, int on);
void sio_pad_apply_mode(int port, uint8_t mode);
void sio_set_legacy_pad_config(int on);
// Multitap settings: accepted, no effect on the port (none is emulated).
extern uint32_t sio_multitap;
extern int sio_multitap_port;
void sio_set_multitap(int value);
void sio_set_multitap_port(int value);
// Plugs the mouse in (on) or puts the port back to a digital pad.
void sio_pad_set_mouse(int port, int on);
// Host mouse motion to report at the next polls.
void sio_mouse_add_motion(int port, int32_t dx, int32_t dy);

uint8_t sio_pad_mode(int port);
uint16_t sio_pad_buttons(int port);
uint16_t sio_pad1_buttons();
bool sio_pad_connected(int port);
uint8_t sio_pad_config_mode(int port);
uint8_t sio_pad_mode_locked(int port);
void sio_pad_axes(int port, uint8_t out[4]);
void sio_pad_negcon_buttons(int port, uint8_t out[3]);
void sio_pad_motor_values(int port, uint8_t *small, uint8_t *large);
void sio_jogcon_ff_state(int port, uint8_t *command, uint8_t *strength);
uint8_t sio_pad_id(int port);
void sio_jogcon_reply(int port, uint8_t id, uint8_t out[8]);
