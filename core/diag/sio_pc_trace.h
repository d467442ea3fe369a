// The serial pc trace: every guest store to the serial port's registers
// (0x1F801040..0x1F80105F) with the code that made it and the number of
// bytes the port had exchanged by then. Loads are not recorded: generated
// code does not keep the pc of a load. Off by default; its 262144 records
// (8 MiB) are allocated when it is first armed (PSX_SIO_PC_TRACE, or
// cpu_sio_pc_trace_set_armed). Emulation thread writes; the freeze dump
// reads it from the watchdog thread without locks (a record being rewritten
// may come out torn).
#pragma once
#include <cstdint>

constexpr uint32_t CPU_SIO_PC_TRACE_CAPACITY = 262144;

struct CpuSioPcRecord {
    uint64_t seq;
    uint32_t pc, func, addr, value, byte_seq;
    uint8_t width;
};

// Returns false when the store cannot be allocated (it stays off).
bool cpu_sio_pc_trace_set_armed(bool on);
// Whether it is armed now (the switch is read at the first serial store).
bool cpu_sio_pc_trace_armed();
uint64_t cpu_sio_pc_trace_total();
const CpuSioPcRecord *cpu_sio_pc_trace_at(uint64_t seq);  // null when not held
void cpu_sio_pc_trace_clear();
// The store path's entry (the I/O write dispatch calls it).
void cpu_sio_pc_trace_note(uint32_t address, uint32_t value, uint32_t width);
// Disarms, forgets and releases the store, and reads the switch again (tests).
void cpu_sio_pc_trace_reset();
