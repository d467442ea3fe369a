// Root counters and VBlank timing.
#include "core/machine/timers.h"

#include <cstring>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/diag/event_ring.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"

// Turns elapsed CPU cycles into root counter ticks and VBlanks, and raises the interrupts both
// produce. tmr_step divides cycles by each counter's clock source, keeps the leftover in
// tmr_remainder, and passes whole ticks to tmr_advance, which calls tmr_reach when an enabled
// target or wrap is hit. tmr_next_event does the same arithmetic ahead of time without changing
// state, so its rules must stay matched to tmr_advance. On the frame side, tmr_frame_advance fills
// an accumulator that tmr_vblank_step drains one period at a time. The video standard links the
// halves: it sets the frame period and the line length that clocks counter 1.
RootCounter tmr_counters[3];
uint32_t tmr_remainder[3];
uint64_t tmr_irq_count[3];
uint32_t tmr_frame_accum = 0;
uint64_t tmr_vblank_count = 0;
uint32_t tmr_frame_period = TMR_NTSC_FRAME_CYCLES;
uint32_t tmr_line_cycles = TMR_NTSC_LINE_CYCLES;
uint32_t tmr_lines_per_frame = TMR_NTSC_LINES;
uint64_t tmr_vblank_anchor = 0;

namespace {
bool is_pal = false;
uint32_t standard_changes = 0;
uint32_t sio_seen = 0;

inline uint32_t source_of(int i) { return (tmr_counters[i].mode >> 8) & 3; }
// Counters 0 and 1 test the low source bit and counter 2 the high one. Mode 0x200 (source 2)
// therefore divides by 8 on counter 2 but counts plain cycles on counter 0.
inline bool dot_clock(int i) { return i == 0 && (source_of(0) & 1); }
inline bool line_clock(int i) { return i == 1 && (source_of(1) & 1); }
inline bool div8_clock(int i) { return i == 2 && (source_of(2) & 2); }

// Counter 2 with sync enabled and sync mode 0 or 3 is stopped.
inline bool counter2_stopped() {
    uint32_t m = tmr_counters[2].mode;
    if (!(m & 1)) return false;
    uint32_t sync = (m >> 1) & 3;
    return sync == 0 || sync == 3;
}

inline uint32_t line_divisor() { return tmr_line_cycles ? tmr_line_cycles : 1; }
}  // namespace

uint32_t tmr_read(uint32_t address) {
    // The range check also bounds the index: off is at most 0x2F, so off >> 4 is 0 to 2. Address
    // 0x1F801124 gives off 0x24, which is counter 2, register 4.
    if (address < 0x1F801100u || address > 0x1F80112Fu) return 0;
    uint32_t off = address - 0x1F801100u;
    int i = static_cast<int>(off >> 4);
    RootCounter &t = tmr_counters[i];
    switch (off & 0xF) {
    case 0: return t.count;
    case 4: {
        uint32_t v = t.mode;
        // Reading the mode acknowledges the two reached flags (bits 11 and 12), so v has to be
        // copied first. tmr_get returns the mode without this side effect.
        t.mode &= ~0x1800u;
        return v;
    }
    case 8: return t.target;
    default: return 0;
    }
}

void tmr_write(uint32_t address, uint32_t value) {
    if (address < 0x1F801100u || address > 0x1F80112Fu) return;
    uint32_t off = address - 0x1F801100u;
    int i = static_cast<int>(off >> 4);
    RootCounter &t = tmr_counters[i];
    switch (off & 0xF) {
    case 0:
        t.count = static_cast<uint16_t>(value);
        // A hold left in place would make tmr_advance put the count back to 0 and lose the value
        // just written.
        t.pause = 0;
        break;
    case 4:
        // Ten bits are writable; the reached flags drop to 0 and the IRQ line returns to idle. The
        // write also restarts the counter, and clearing fired re-arms a one-shot interrupt.
        t.mode = (value & 0x3FF) | 0x400;
        t.count = 0;
        tmr_remainder[i] = 0;
        t.toggle = 0;
        t.fired = 0;
        t.pause = 0;
        cpu_event_record(9, 24 + i, t.target);
        break;
    case 8: t.target = static_cast<uint16_t>(value); break;
    default: break;
    }
}

void tmr_reach(int i) {
    RootCounter &t = tmr_counters[i];
    // With bit 6 clear the counter is one-shot: after the first hit it stays silent until fired is
    // cleared, for example by a mode write.
    if (!(t.mode & 0x40) && t.fired) return;
    ++tmr_irq_count[i];
    t.fired = 1;
    // In toggle mode the line flips on each hit, so in repeat mode the first hit raises the
    // interrupt, the second just returns the line to idle, and so on. tmr_irq_count counts both.
    if (t.mode & 0x80) {
        t.toggle ^= 1;
        if (t.toggle) {
            t.mode &= ~0x400u;
            irq_raise(4 + i, i);
        } else {
            t.mode |= 0x400u;
        }
    } else {
        // In pulse mode bit 10 is low just while irq_raise runs, so a later mode read finds it
        // high again.
        t.mode &= ~0x400u;
        irq_raise(4 + i, i);
        t.mode |= 0x400u;
    }
    cpu_event_record(10, 24 + i, t.count);
}

void tmr_advance(int i, uint32_t ticks) {
    RootCounter &t = tmr_counters[i];
    // Most steps reach neither the target nor the wrap: the count moves.
    if (!t.pause && ticks < static_cast<uint16_t>(t.target - t.count) && ticks < 0x10000u - t.count) {
        // Both comparisons are strict, so this path cannot land on an event. A count already equal
        // to the target gives a difference of 0 and goes to the loop.
        t.count = static_cast<uint16_t>(t.count + ticks);
        return;
    }
    while (ticks) {
        if (t.pause) {
            // Held ticks are used up with the count at 0. With target 5 and pause 2, the next
            // match is 7 ticks away, the sum tmr_next_event uses.
            t.count = 0;
            uint32_t k = ticks < t.pause ? ticks : t.pause;
            ticks -= k;
            t.pause = static_cast<uint8_t>(t.pause - k);
            continue;
        }
        uint32_t dt = static_cast<uint16_t>(t.target - t.count);
        // Sitting on the target means that match has already been handled; the next is a full lap
        // away.
        if (dt == 0) dt = 0x10000;
        uint32_t dw = 0x10000u - t.count;
        uint32_t step = ticks;
        // Stopping at the nearer event keeps hits in order. From 0xFFF0 with target 0x0010, the
        // first step of 0x10 wraps and the second reaches the target.
        if (dt < step) step = dt;
        if (dw < step) step = dw;
        if (step == 0) step = 1;
        ticks -= step;
        t.count = static_cast<uint16_t>(t.count + step);
        if (step == dt) {
            t.mode |= 0x800;
            if (t.mode & 0x10) tmr_reach(i);
            if (t.mode & 0x8) {
                if (i == 2 && source_of(2) < 2 && t.target != 0) {
                    t.count = t.target;
                    t.pause = 2;
                } else {
                    t.count = 0;
                }
            }
        }
        // dw was measured before the step, so this holds even if the target branch changed the
        // count. With target 0 both distances are equal and one step handles both events.
        if (step == dw) {
            t.mode |= 0x1000;
            if (t.mode & 0x20) tmr_reach(i);
        }
    }
}

void tmr_step(uint32_t n) {
    if (dot_clock(0)) {
        uint32_t total = tmr_remainder[0] + n;
        // The leftover carries into the next call: a remainder of 3 plus 4 cycles gives one tick
        // and leaves 2.
        tmr_remainder[0] = total % 5;
        if (total / 5) tmr_advance(0, total / 5);
    } else {
        tmr_advance(0, n);
    }
    if (line_clock(1)) {
        uint64_t total = static_cast<uint64_t>(tmr_remainder[1]) + n;
        uint32_t div = line_divisor();
        tmr_remainder[1] = static_cast<uint32_t>(total % div);
        if (total / div) tmr_advance(1, static_cast<uint32_t>(total / div));
    } else {
        tmr_advance(1, n);
    }
    // Counter 2 comes last because this return leaves the function; while stopped, its count and
    // remainder stay frozen.
    if (counter2_stopped()) return;
    if (div8_clock(2)) {
        uint64_t total = static_cast<uint64_t>(tmr_remainder[2]) + n;
        tmr_remainder[2] = static_cast<uint32_t>(total & 7);
        if (total >> 3) tmr_advance(2, static_cast<uint32_t>(total >> 3));
    } else {
        tmr_advance(2, n);
    }
}

uint32_t tmr_next_event(uint32_t mask) {
    // The result is in CPU cycles, and 0xFFFFFFFF means no selected counter can interrupt. Mask
    // bits 4 to 6 match the numbers tmr_reach passes to irq_raise.
    uint64_t best = 0xFFFFFFFFull;
    for (int i = 0; i < 3; ++i) {
        if (!(mask & (1u << (4 + i)))) continue;
        if (i == 2 && counter2_stopped()) break;
        const RootCounter &t = tmr_counters[i];
        bool at_target = t.mode & 0x10;
        bool at_wrap = t.mode & 0x20;
        if (!((t.mode & 0x40) || !t.fired) || !(at_target || at_wrap)) continue;
        uint32_t dt = static_cast<uint16_t>(t.target - t.count);
        if (dt == 0) dt = 0x10000;
        uint32_t dw = 0x10000u - t.count;
        uint64_t e = 0xFFFFFFFFull;
        bool set = false;
        if (at_target) {
            e = t.pause ? static_cast<uint64_t>(t.target) + t.pause : dt;
            set = true;
        }
        // A counter that resets at its target wraps only if the wrap comes no later than the
        // target.
        if (at_wrap && (!(t.mode & 0x8) || (!t.pause && dt >= dw))) {
            if (dw < e) e = dw;
            set = true;
        }
        if (!set) continue;
        uint64_t scale = 1;
        if (dot_clock(i)) scale = 5;
        else if (line_clock(i)) scale = line_divisor();
        else if (div8_clock(i)) scale = 8;
        uint64_t cycles = e * scale;
        // Cycles already banked shorten the wait: two line ticks of 2146 with a remainder of 146
        // are due in 4146 cycles.
        cycles = cycles > tmr_remainder[i] ? cycles - tmr_remainder[i] : 0;
        if (cycles < best) best = cycles;
    }
    return static_cast<uint32_t>(best);
}

void tmr_reset() {
    std::memset(tmr_counters, 0, sizeof(tmr_counters));
    std::memset(tmr_remainder, 0, sizeof(tmr_remainder));
    std::memset(tmr_irq_count, 0, sizeof(tmr_irq_count));
}

void tmr_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                  uint32_t remainders[3]) {
    for (int i = 0; i < 3; ++i) {
        const RootCounter &t = tmr_counters[i];
        counts[i] = t.count;
        // fired goes in bit 16 and pause in bits 17 and 18, above the 13 mode bits. tmr_state_set
        // unpacks the same layout, so change both together.
        modes[i] = t.mode | (t.fired << 16) | (static_cast<uint32_t>(t.pause) << 17);
        targets[i] = t.target;
        toggles[i] = t.toggle;
        remainders[i] = tmr_remainder[i];
    }
}

void tmr_state_set(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                   const uint32_t toggles[3], const uint32_t remainders[3]) {
    for (int i = 0; i < 3; ++i) {
        RootCounter &t = tmr_counters[i];
        t.count = counts[i];
        t.mode = modes[i] & 0x1FFF;
        t.fired = (modes[i] >> 16) & 1;
        t.pause = static_cast<uint8_t>((modes[i] >> 17) & 3);
        t.target = targets[i];
        t.toggle = toggles[i];
        tmr_remainder[i] = remainders[i];
    }
}

void tmr_get(uint32_t i, uint16_t *count, uint16_t *target, uint32_t *mode, uint64_t *irq_count) {
    if (i > 2) return;
    if (count) *count = tmr_counters[i].count;
    if (target) *target = tmr_counters[i].target;
    if (mode) *mode = tmr_counters[i].mode;
    if (irq_count) *irq_count = tmr_irq_count[i];
}

// ---------------------------------------------------------------- VBlank

void tmr_take_sio_anchor() {
    // The count is stored along with the anchor, so the next tmr_vblank_step doesn't take old
    // transactions for new ones.
    sio_seen = core_services.sio_trace_count();
    tmr_vblank_anchor = cpu_cycles_now();
}

void tmr_vblank_step() {
    uint32_t sio = core_services.sio_trace_count();
    if (sio != sio_seen) {
        sio_seen = sio;
        tmr_vblank_anchor = cpu_cycles_now();
    }
    // The accumulator is untouched here, so a VBlank that falls due inside a handler is delayed,
    // not lost.
    if (irq_in_handler()) return;
    // Host frame work an earlier VBlank postponed (a memory-card command was
    // under way) runs here, ahead of any new VBlank, once it may.
    core_services.gpu_run_deferred_frame_hooks();
    // Several periods may be due at once: 1,200,000 cycles at the NTSC period give two VBlanks and
    // leave 71,040.
    while (tmr_frame_accum >= tmr_frame_period) {
        if (core_services.sio_card_transfer_active()) {
            uint64_t now = cpu_cycles_now();
            uint64_t since = now > tmr_vblank_anchor ? now - tmr_vblank_anchor : 0;
            if (since < 10ull * tmr_frame_period) return;
        }
        tmr_frame_accum -= tmr_frame_period;
        dma_list_read_ahead_forget();  // the frame work below may write RAM
        irq_reset_polls_since_vblank();
        uint64_t now = cpu_cycles_now();
        cpu_event_record(10, 16, static_cast<uint32_t>(now));
        cpu_event_record(9, 16, static_cast<uint32_t>(now + tmr_frame_period));
        irq_stat |= 1;
        irq_vblank_raised(now);
        irq_update_cause();
        core_services.dbg_devtrace_irq(0, 0);
        ++tmr_vblank_count;
        cpu_event_record(3, 0, static_cast<uint32_t>(tmr_vblank_count));
        core_services.gpu_vblank();  // the host's frame work may change any device
        core_services.state_frame_check(cpu_context_published());
        cpu_schedule_mark_dirty();
        core_services.cpu_cycle_gate_eval();
        cpu_audio_hook_call();
    }
}

void tmr_frame_advance(uint32_t n) {
    uint64_t v = static_cast<uint64_t>(tmr_frame_accum) + n;
    // Saturates, since wrapping past 32 bits would discard frames that are due.
    tmr_frame_accum = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    tmr_vblank_step();
}

uint32_t tmr_cycles_to_vblank() {
    if (tmr_frame_accum < tmr_frame_period) return tmr_frame_period - tmr_frame_accum;
    // Due but held by a memory-card transfer: the hold can only end when
    // ten periods have passed since the last serial transaction (a new
    // transaction happens at a serial-port event or register access, both
    // of which stop the scheduler anyway), so the scheduler can jump there
    // instead of stepping one cycle at a time.
    if (core_services.sio_card_transfer_active() && !irq_in_handler()) {
        uint64_t now = cpu_cycles_now();
        uint64_t since = now > tmr_vblank_anchor ? now - tmr_vblank_anchor : 0;
        uint64_t hold = 10ull * tmr_frame_period;
        if (since < hold) {
            uint64_t left = hold - since;
            // The cap keeps a real wait distinct from 0xFFFFFFFF.
            return left > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<uint32_t>(left);
        }
    }
    return 0;
}

uint32_t tmr_frame_cycles() { return tmr_frame_accum; }
void tmr_set_frame_cycles(uint32_t v) { tmr_frame_accum = v; }

void tmr_vblank_reset() {
    tmr_frame_accum = 0;
    tmr_vblank_count = 0;
}

int tmr_set_video_standard(int pal) {
    bool want = pal != 0;
    // Setting the same standard again is not counted as a change. A real change keeps the
    // accumulator, so 600,000 cycles gathered under PAL are already a full NTSC frame.
    if (want == is_pal) return 0;
    is_pal = want;
    tmr_frame_period = want ? TMR_PAL_FRAME_CYCLES : TMR_NTSC_FRAME_CYCLES;
    tmr_line_cycles = want ? TMR_PAL_LINE_CYCLES : TMR_NTSC_LINE_CYCLES;
    tmr_lines_per_frame = want ? TMR_PAL_LINES : TMR_NTSC_LINES;
    ++standard_changes;
    return 1;
}

int tmr_is_pal() { return is_pal ? 1 : 0; }
uint32_t tmr_video_standard_changes() { return standard_changes; }
