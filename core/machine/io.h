// I/O register dispatch for the window 0x1F801000-0x1F803FFF by access
// width, plus memory control, RAM_SIZE and the I_MASK write path.
#pragma once
#include <cstdint>

struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t dispatch_pc;
    uint32_t store_pc;
    uint8_t width;
    uint8_t enabled;
    uint8_t disabled;
    uint8_t in_handler;
};
constexpr uint32_t IMASK_TRACE_SIZE = 4096;

extern uint32_t mem_control_regs[16];
extern uint32_t mem_ram_size_reg;
extern uint64_t mem_io_access_count;
extern uint64_t irq_vblank_ack_count;

uint32_t mem_io_read8(uint32_t p);
uint32_t mem_io_read16(uint32_t p);
uint32_t mem_io_read32(uint32_t p);
void mem_io_write8(uint32_t p, uint32_t value);
void mem_io_write16(uint32_t p, uint32_t value);
void mem_io_write32(uint32_t p, uint32_t value);
void mem_io_write_by_width(uint32_t address, uint32_t value, uint32_t width);

void irq_mask_write(uint32_t value, uint32_t write_mask, uint8_t width);
const ImaskTraceEntry *irq_mask_trace(uint32_t *write_index, uint32_t *total);
uint32_t irq_mask_sio_enable_count();
uint32_t irq_mask_sio_disable_count();
// Forgets the traced I_MASK writes and their counts (a machine reset).
void irq_mask_trace_reset();
