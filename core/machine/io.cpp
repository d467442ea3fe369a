// I/O window dispatch by width: memory control, RAM_SIZE, serial port,
// I_STAT/I_MASK, DMA, root counters, CD-ROM, GPU, MDEC, SPU, expansion 2.
#include "core/machine/io.h"
#include "core/diag/sio_pc_trace.h"

#include <cstdio>

#include <cstring>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/machine/extra_memory.h"
#include "core/machine/irq.h"
#include "core/machine/layout.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"

// These sixteen words end at 0x1F80103F; this dispatcher stores them and reads them back without
// further effect.
uint32_t mem_control_regs[16];
uint32_t mem_ram_size_reg = 0;
uint64_t mem_io_access_count = 0;
uint64_t irq_vblank_ack_count = 0;

namespace {

ImaskTraceEntry imask_trace[IMASK_TRACE_SIZE];
// This is the next slot to write, so once the ring has filled it is also the oldest entry;
// imask_total tells whether it has.
uint32_t imask_index = 0;
uint32_t imask_total = 0;
uint32_t imask_enable_count = 0;
uint32_t imask_disable_count = 0;

// The lowest address is the low byte: 0x11223344 with p & 3 equal to 1 gives 0x33.
inline uint32_t byte_of(uint32_t x, uint32_t p) { return (x >> (8 * (p & 3))) & 0xFF; }
// Bit 0 of p is ignored, so 0x11223344 gives 0x1122 when bit 1 is set and 0x3344 when it is clear.
inline uint32_t half_of(uint32_t x, uint32_t p) { return (x >> (8 * (p & 2))) & 0xFFFF; }
// Replaces one byte lane and keeps the other three: 0xAA into lane 2 of 0x11223344 gives
// 0x11AA3344.
inline uint32_t merge_byte(uint32_t x, uint32_t p, uint32_t v) {
    uint32_t s = 8 * (p & 3);
    return (x & ~(0xFFu << s)) | ((v & 0xFF) << s);
}
// 0xBEEF into the upper half of 0x11223344 gives 0xBEEF3344.
inline uint32_t merge_half(uint32_t x, uint32_t p, uint32_t v) {
    uint32_t s = 8 * (p & 2);
    return (x & ~(0xFFFFu << s)) | ((v & 0xFFFF) << s);
}

// Render-pass refusal, device sync and access count; false when refused.
// Reads that change no device: I_STAT/I_MASK and the CD-ROM's status and
// interrupt-flag/enable registers. Every other access may change a device,
// so the next sync computes a new deadline.
inline bool read_changes_nothing(uint32_t p) {
    return (p >= 0x1F801070u && p <= 0x1F801077u) || p == 0x1F801800u || p == 0x1F801803u;
}

// The CD-ROM's status and interrupt-flag registers change only at the
// drive's events: while none can be due, reading them needs no device caught
// up (a polling loop reads them thousands of times a frame).
inline bool reads_event_state_only(uint32_t p) { return p == 0x1F801800u || p == 0x1F801803u; }

// The refusal test comes first, so a refused read syncs no device and is not counted, and the
// callers return 0. The sync precedes the register read so that the value belongs to the current
// cycle.
bool preamble_load(uint32_t p, uint32_t width) {
    if (gl_render_pass_active && !core_services.gl_render_pass_device_read(p, width)) return false;
    if (reads_event_state_only(p))
        cpu_io_sync_unless_quiet();
    else
        cpu_io_sync();
    ++mem_io_access_count;
    if (!read_changes_nothing(p)) cpu_schedule_mark_dirty();
    return true;
}

// The CD-ROM's index register only selects a register bank: no device step
// reads it, so its store waits for no device and leaves the deadline.
void preamble_store(uint32_t p) {
    if (p == 0x1F801800u) {
        cpu_io_sync_unless_quiet();
        ++mem_io_access_count;
        return;
    }
    // Devices are brought up to the present before the store lands, so the old register value
    // governs the time before it and the new one the time after.
    cpu_io_sync();
    ++mem_io_access_count;
    cpu_schedule_mark_dirty();
}

// value is already shifted to its lane, and write_mask tells irq_stat_ack which bits the store
// covered. An acknowledge is counted when bit 0, the vertical blank line, goes from set to clear;
// a write that finds it clear or leaves it set adds nothing.
void istat_ack(uint32_t value, uint32_t write_mask) {
    bool vblank_before = irq_stat & 1;
    irq_stat_ack(value, write_mask);
    if (vblank_before && !(irq_stat & 1)) ++irq_vblank_ack_count;
}

uint32_t istat_load() {
    // The serial port is ticked before I_STAT is read, so an interrupt raised by that call shows
    // in the value returned. During a render pass the tick is skipped.
    if (!gl_render_pass_active) core_services.sio_ack_tick(0);
    return irq_stat;
}

// The GPU is told where a word came from before it receives the word. By default that is the
// port's own address; at the configured store site it is the word four bytes below the address in
// register 4.
void gp0_store(uint32_t value) {
    uint32_t source = 0x1F801810u;
    const GuestLayout &g = guest_layout;
    CpuContext *ctx = cpu_context_published();
    if (ctx && g.gp0_shell_site_enabled && mem_bios_store_site(g.gp0_shell_site.pc, g.gp0_shell_site.rom))
        source = mem_word_offset(ctx->gpr[4] - 4);
    core_services.gpu_set_packet_source(source);
    core_services.gpu_gp0_port_write(value);
}

}  // namespace

// ------------------------------------------------------------------ loads

uint32_t mem_io_read8(uint32_t p) {
    if (!preamble_load(p, 1)) return 0;
    // The CD-ROM's registers first: a drive's polling loop reads them
    // thousands of times a frame (the ranges below do not overlap them).
    if (p - 0x1F801800u <= 3u) return core_services.cdrom_read(p) & 0xFF;
    if (p <= 0x1F80103Fu) return byte_of(mem_control_regs[(p - MEM_IO_BASE) >> 2], p);
    if (p <= 0x1F80104Fu) return core_services.sio_read(p & ~3u) & 0xFF;
    if (p <= 0x1F80105Fu) return 0;
    if (p <= 0x1F801063u) return byte_of(mem_ram_size_reg, p);
    if (p >= 0x1F801070u && p <= 0x1F801073u) return byte_of(istat_load(), p);
    if (p >= 0x1F801074u && p <= 0x1F801077u) return byte_of(irq_mask, p);
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) return byte_of(dma_reg_read(p & ~3u), p);
    if (p >= 0x1F801820u && p <= 0x1F801827u) return byte_of(core_services.mdec_read_status(p & ~3u), p);
    return 0;
}

// The render-pass check and the device sync of 16-bit loads are done by the
// bus before it calls here.
uint32_t mem_io_read16(uint32_t p) {
    // preamble_load is not called for this width, so the count and the dirty mark are made here.
    ++mem_io_access_count;
    if (!read_changes_nothing(p)) cpu_schedule_mark_dirty();
    if (p <= 0x1F80103Fu) return half_of(mem_control_regs[(p - MEM_IO_BASE) >> 2], p);
    // The exact address is passed on, because some serial registers, such as the control register
    // at 0x1F80104A, sit in the upper half of a word.
    if (p <= 0x1F80105Fu) return core_services.sio_read(p) & 0xFFFF;
    if (p <= 0x1F801063u) return half_of(mem_ram_size_reg, p);
    if (p >= 0x1F801070u && p <= 0x1F801072u) return half_of(istat_load(), p);
    if (p >= 0x1F801074u && p <= 0x1F801076u) return half_of(irq_mask, p);
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) return half_of(dma_reg_read(p & ~3u), p);
    if (p >= 0x1F801100u && p <= 0x1F80112Fu) return tmr_read(p) & 0xFFFF;
    if (p >= 0x1F801820u && p <= 0x1F801827u) return half_of(core_services.mdec_read_status(p & ~3u), p);
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return core_services.spu_read(p) & 0xFFFF;
    return 0;
}

uint32_t mem_io_read32(uint32_t p) {
    if (!preamble_load(p, 4)) return 0;
    if (p == 0x1F801810u) return core_services.gpu_read_data();
    if (p == 0x1F801814u) return core_services.gpu_read_status();
    if (p <= 0x1F80103Fu) return p <= 0x1F80103Cu ? mem_control_regs[(p - MEM_IO_BASE) >> 2] : 0;
    if (p <= 0x1F80105Fu) return core_services.sio_read(p);
    if (p <= 0x1F801063u) return p == 0x1F801060u ? mem_ram_size_reg : 0;
    if (p == 0x1F801070u) return istat_load();
    // The serial tick inside istat_load still runs for these addresses, although the result is 0.
    if (p >= 0x1F801070u && p <= 0x1F801073u) {
        (void)istat_load();
        return 0;
    }
    if (p == 0x1F801074u) return irq_mask;
    if (p >= 0x1F801080u && p <= 0x1F8010FFu) return dma_reg_read(p);
    if (p >= 0x1F801100u && p <= 0x1F80112Fu) return tmr_read(p);
    if (p >= 0x1F801800u && p <= 0x1F801803u) return core_services.cdrom_read(p) & 0xFF;
    if (p == 0x1F801820u || p == 0x1F801824u) return core_services.mdec_read_status(p);
    // The SPU's registers are 16 bits wide, so the upper half of the result is zero.
    if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return core_services.spu_read(p) & 0xFFFF;
    return 0;
}

// ----------------------------------------------------------------- stores

namespace {

// The expansion-2 debug terminal's transmit register: what the guest's BIOS
// writes to its TTY is shown on standard output a line at a time, so a run
// without a display still says why a disc does not boot.
constexpr uint32_t kTtyTransmit = 0x1F802023u;
// Room for 255 characters and the terminating zero.
char tty_line[256];
uint32_t tty_length = 0;

// The ring gets the byte before any filtering. The printed line drops carriage returns and ends at
// a newline or when the buffer is full, so 300 characters followed by a newline come out as one
// line of 255 and one of 45.
void tty_byte(uint32_t c) {
    const char byte = char(c);
    bios_tty_ring_append(&byte, 1);  // the debug server's copy, as written
    if (c == '\r') return;
    if (c != '\n' && tty_length < sizeof tty_line - 1) tty_line[tty_length++] = char(c);
    if (c == '\n' || tty_length == sizeof tty_line - 1) {
        tty_line[tty_length] = 0;
        std::printf("tty: %s\n", tty_line);
        // Flushed at once so that the line is visible even if the program stops soon afterwards.
        std::fflush(stdout);
        tty_length = 0;
    }
}

}  // namespace

// Narrow stores follow two patterns. Control and timer registers are merged with their old value
// and written back whole. The interrupt and DMA registers get the shifted value with a mask of the
// written lane, because writing back untouched bits can have effects: a DICR flag that reads as 1
// is cleared by writing 1.
void mem_io_write8(uint32_t p, uint32_t v) {
    preamble_store(p);
    v &= 0xFF;
    if (p - 0x1F801800u <= 3u) {  // the CD-ROM's registers first, as for loads
        core_services.cdrom_write(p, v);
    } else if (p <= 0x1F80103Fu) {
        uint32_t &r = mem_control_regs[(p - MEM_IO_BASE) >> 2];
        r = merge_byte(r, p, v);
    } else if (p <= 0x1F80105Fu) {
        cpu_sio_pc_trace_note(p, v, 1);
        core_services.sio_write(p & ~3u, v);
    } else if (p <= 0x1F801063u) {
        mem_ram_size_reg = merge_byte(mem_ram_size_reg, p, v);
    } else if (p >= 0x1F801070u && p <= 0x1F801073u) {
        // 0xFE stored at 0x1F801071 becomes value 0xFE00 with mask 0xFF00, so the interrupts in
        // the low byte are not touched.
        uint32_t s = 8 * (p & 3);
        istat_ack(v << s, 0xFFu << s);
    } else if (p >= 0x1F801074u && p <= 0x1F801077u) {
        uint32_t s = 8 * (p & 3);
        irq_mask_write(v << s, 0xFFu << s, 8);
    } else if (p >= 0x1F801080u && p <= 0x1F8010FFu) {
        uint32_t s = 8 * (p & 3);
        dma_reg_write(p & ~3u, v << s, 0xFFu << s);
    } else if (p >= 0x1F801100u && p <= 0x1F80112Fu) {
        tmr_write(p & ~3u, merge_byte(tmr_read(p & ~3u), p, v));
    } else if (p >= 0x1F801820u && p <= 0x1F801827u) {
        uint32_t base = p & ~3u;
        core_services.mdec_write(base, merge_byte(core_services.mdec_read_status(base), p, v));
    } else if (p == kTtyTransmit) {
        tty_byte(v);
    }
}

void mem_io_write16(uint32_t p, uint32_t v) {
    preamble_store(p);
    v &= 0xFFFF;
    if (p <= 0x1F80103Fu) {
        uint32_t &r = mem_control_regs[(p - MEM_IO_BASE) >> 2];
        r = merge_half(r, p, v);
    } else if (p <= 0x1F80105Fu) {
        cpu_sio_pc_trace_note(p, v, 2);
        core_services.sio_write(p, v);
    } else if (p <= 0x1F801063u) {
        mem_ram_size_reg = merge_half(mem_ram_size_reg, p, v);
    } else if (p >= 0x1F801070u && p <= 0x1F801072u) {
        uint32_t s = 8 * (p & 2);
        istat_ack(v << s, 0xFFFFu << s);
    } else if (p >= 0x1F801074u && p <= 0x1F801076u) {
        uint32_t s = 8 * (p & 2);
        irq_mask_write(v << s, 0xFFFFu << s, 16);
    } else if (p >= 0x1F801080u && p <= 0x1F8010FFu) {
        // With bit 1 of the address set, 0x1234 reaches the DMA controller as 0x12340000 under
        // mask 0xFFFF0000.
        uint32_t s = 8 * (p & 2);
        dma_reg_write(p & ~3u, v << s, 0xFFFFu << s);
    } else if (p >= 0x1F801100u && p <= 0x1F80112Fu) {
        // No merge is needed, since the timer registers are 16 bits wide.
        tmr_write(p, v);
    } else if (p >= 0x1F801820u && p <= 0x1F801827u) {
        uint32_t base = p & ~3u;
        core_services.mdec_write(base, merge_half(core_services.mdec_read_status(base), p, v));
    } else if (p >= 0x1F801C00u && p <= 0x1F801FFFu) {
        core_services.spu_write(p, v);
    }
}

// Full words need no lane shift, so the masks are all ones. Within this dispatcher the GPU's two
// ports are written through this width alone.
void mem_io_write32(uint32_t p, uint32_t v) {
    preamble_store(p);
    if (p == 0x1F801810u) {
        gp0_store(v);
    } else if (p == 0x1F801814u) {
        core_services.gpu_gp1_write(v);
    } else if (p <= 0x1F80103Fu) {
        if (p <= 0x1F80103Cu) mem_control_regs[(p - MEM_IO_BASE) >> 2] = v;
    } else if (p <= 0x1F80105Fu) {
        cpu_sio_pc_trace_note(p, v, 4);
        core_services.sio_write(p, v);
    } else if (p <= 0x1F801063u) {
        if (p == 0x1F801060u) mem_ram_size_reg = v;
    } else if (p == 0x1F801070u) {
        istat_ack(v, 0xFFFFFFFFu);
    } else if (p == 0x1F801074u) {
        irq_mask_write(v, 0xFFFFFFFFu, 32);
    } else if (p >= 0x1F801080u && p <= 0x1F8010FFu) {
        dma_reg_write(p, v, 0xFFFFFFFFu);
    } else if (p >= 0x1F801100u && p <= 0x1F80112Fu) {
        tmr_write(p, v);
    } else if (p >= 0x1F801800u && p <= 0x1F801803u) {
        core_services.cdrom_write(p, v);
    } else if (p == 0x1F801820u || p == 0x1F801824u) {
        core_services.mdec_write(p, v);
    } else if (p >= 0x1F801C00u && p <= 0x1F801FFFu) {
        core_services.spu_write(p, v);
    }
}

// The render pass receives this function as io_write in its memory view, so one pointer serves the
// three store widths. A width other than 4 or 2 is treated as a byte.
void mem_io_write_by_width(uint32_t address, uint32_t value, uint32_t width) {
    if (width == 4)
        mem_io_write32(address, value);
    else if (width == 2)
        mem_io_write16(address, value);
    else
        mem_io_write8(address, value);
}

// ------------------------------------------------------------- I_MASK

void irq_mask_write(uint32_t value, uint32_t write_mask, uint8_t width) {
    const uint32_t old = irq_mask;
    // Bits outside write_mask keep their old value, so a byte store cannot disturb the other
    // lanes.
    const uint32_t merged = (value & write_mask) | (old & ~write_mask);
    irq_mask = merged & IRQ_LINE_BITS;
    ImaskTraceEntry &e = imask_trace[imask_index];
    e.old_mask = old;
    e.new_mask = irq_mask;
    e.dispatch_pc = cpu_dispatch_pc;
    e.store_pc = last_store_pc;
    e.width = width;
    // Bit 7 is the line for controllers and memory cards. Going from 0x89 to 0x09 sets disabled
    // and adds one to imask_disable_count; a write that leaves the bit as it was adds nothing to
    // either count.
    e.enabled = !(old & 0x80) && (irq_mask & 0x80);
    e.disabled = (old & 0x80) && !(irq_mask & 0x80);
    e.in_handler = static_cast<uint8_t>(irq_in_handler());
    imask_enable_count += e.enabled;
    imask_disable_count += e.disabled;
    ++imask_total;
    // Wrapping with a bit mask needs IMASK_TRACE_SIZE to be a power of two.
    imask_index = (imask_index + 1) & (IMASK_TRACE_SIZE - 1);
    // These two calls follow the store to irq_mask so that the serial port and the CPU's cause are
    // updated against the new mask.
    core_services.sio_imask_changed(old, irq_mask);
    irq_update_cause();
}

// Returns the live ring, not a copy, so its entries change with later mask writes. Either pointer
// may be null.
const ImaskTraceEntry *irq_mask_trace(uint32_t *write_index, uint32_t *total) {
    if (write_index) *write_index = imask_index;
    if (total) *total = imask_total;
    return imask_trace;
}

uint32_t irq_mask_sio_enable_count() { return imask_enable_count; }
uint32_t irq_mask_sio_disable_count() { return imask_disable_count; }

// The entries are cleared along with the counters, because readers get the ring itself and would
// otherwise still see the old ones.
void irq_mask_trace_reset() {
    std::memset(imask_trace, 0, sizeof imask_trace);
    imask_index = imask_total = 0;
    imask_enable_count = imask_disable_count = 0;
}
