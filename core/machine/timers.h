// Root counters 0-2 (0x1F801100-0x1F80112F) and VBlank timing, both stepped
// by the event scheduler in bulk slices.
#pragma once
#include <cstdint>

struct RootCounter {
    uint16_t count;
    uint32_t mode;    // bits 0-9 as written, 10 IRQ line (1 = none), 11 target, 12 0xFFFF
    uint16_t target;
    uint32_t toggle;
    uint32_t fired;
    uint8_t pause;    // counter 2 held at 0 after reaching its target
};

constexpr uint32_t TMR_NTSC_FRAME_CYCLES = 564480;
constexpr uint32_t TMR_PAL_FRAME_CYCLES = 677376;
constexpr uint32_t TMR_NTSC_LINE_CYCLES = 2146;
constexpr uint32_t TMR_PAL_LINE_CYCLES = 2157;
constexpr uint32_t TMR_NTSC_LINES = 263;
constexpr uint32_t TMR_PAL_LINES = 314;

extern RootCounter tmr_counters[3];
extern uint32_t tmr_remainder[3];
extern uint64_t tmr_irq_count[3];
extern uint32_t tmr_frame_accum;       // cycles since the last VBlank
extern uint64_t tmr_vblank_count;
extern uint32_t tmr_frame_period;      // cycles per frame of the current standard
extern uint32_t tmr_line_cycles;       // cycles per line
extern uint32_t tmr_lines_per_frame;
extern uint64_t tmr_vblank_anchor;

uint32_t tmr_read(uint32_t address);
void tmr_write(uint32_t address, uint32_t value);
void tmr_step(uint32_t n);
uint32_t tmr_next_event(uint32_t mask);
void tmr_advance(int i, uint32_t ticks);
void tmr_reach(int i);
void tmr_reset();
void tmr_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                  uint32_t remainders[3]);
void tmr_state_set(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                   const uint32_t toggles[3], const uint32_t remainders[3]);
void tmr_get(uint32_t i, uint16_t *count, uint16_t *target, uint32_t *mode, uint64_t *irq_count);

void tmr_vblank_step();
void tmr_frame_advance(uint32_t n);
uint32_t tmr_cycles_to_vblank();
uint32_t tmr_frame_cycles();
void tmr_set_frame_cycles(uint32_t v);
// Clears the frame accumulator and the VBlank count; run by irq_reset.
void tmr_vblank_reset();

int tmr_set_video_standard(int pal);
int tmr_is_pal();
uint32_t tmr_video_standard_changes();
// Re-reads the serial-port transaction count as the VBlank hold anchor.
void tmr_take_sio_anchor();
