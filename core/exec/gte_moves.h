// The register half of the geometry engine's moves (MFC2/CFC2 reads,
// MTC2/CTC2/LWC2 writes) as plain inline code, for the callers that move
// registers without a call: generated code and the core's default moves.
//
// Every writer of the register file keeps it in read form (the commands,
// these stores, the GTE's move entries, a save-state load), so a write only
// stores the word it names in its read form and refreshes the registers
// derived from it: IRGB/ORGB from IR1-IR3, LZCR from LZCS. The screen
// registers 12-15 are not written here: their moves also update the
// precision shadow and go through the GTE's own entry. Reads take the low
// half of a 16-bit register and compute the packed ones, so they answer
// the same even for a word placed by a plain copy.
//
// Register numbers are below 32; with a constant number each function
// folds to a store or two.
#pragma once
#include <cstdint>

#include "core/machine/cpu_context.h"

inline uint32_t gte_sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// IRGB/ORGB from IR1-IR3: each clamped to 0..0xFFF, its top five bits.
inline uint32_t gte_pack_orgb(int32_t ir1, int32_t ir2, int32_t ir3) {
    auto five = [](int32_t ir) -> uint32_t {
        ir = ir < 0 ? 0 : ir;
        ir = ir > 0xFFF ? 0xFFF : ir;
        return static_cast<uint32_t>(ir) >> 7;
    };
    return five(ir1) | five(ir2) << 5 | five(ir3) << 10;
}

// LZCR: how many leading bits of LZCS equal its sign bit (32 for 0 and -1).
inline uint32_t gte_count_leading(int32_t lzcs) {
    const uint32_t v = static_cast<uint32_t>(lzcs < 0 ? ~lzcs : lzcs);
    return v == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(v));
}

inline uint32_t gte_orgb_of(const uint32_t *d) {
    return gte_pack_orgb(static_cast<int16_t>(d[9]), static_cast<int16_t>(d[10]), static_cast<int16_t>(d[11]));
}

// Control registers kept as sign-extended halves: RT33, L33, LB3, H, DQA,
// ZSF3, ZSF4.
constexpr bool gte_ctrl_is_half(uint32_t reg) {
    return reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30;
}

__attribute__((always_inline)) inline uint32_t gte_move_read_data(const GteRegisters *r, uint32_t reg) {
    const uint32_t *d = r->data;
    switch (reg) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11: return gte_sext16(d[reg]);  // VZ0-VZ2, IR0-IR3
    case 7: case 16: case 17: case 18: case 19: return d[reg] & 0xFFFFu;                   // OTZ, SZ0-SZ3
    case 15: return d[14];                                                                 // SXYP reads SXY2
    case 28: case 29: return gte_orgb_of(d);                                               // IRGB, ORGB
    case 31: return gte_count_leading(static_cast<int32_t>(d[30]));                        // LZCR
    default: return d[reg];
    }
}

__attribute__((always_inline)) inline uint32_t gte_move_read_ctrl(const GteRegisters *r, uint32_t reg) {
    return gte_ctrl_is_half(reg) ? gte_sext16(r->ctrl[reg]) : r->ctrl[reg];
}

// The screen registers 12-15 are stored here too (SXYP pushes the FIFO),
// but their moves also tell the precision shadow: callers with a shadow to
// keep use the GTE's own entry for them.
__attribute__((always_inline)) inline void gte_move_write_data(GteRegisters *r, uint32_t reg, uint32_t value) {
    uint32_t *d = r->data;
    switch (reg) {
    case 1: case 3: case 5: case 8: d[reg] = gte_sext16(value); break;  // VZ0-VZ2, IR0
    case 9: case 10: case 11:                                          // IR1-IR3 and their packed view
        d[reg] = gte_sext16(value);
        d[28] = d[29] = gte_orgb_of(d);
        break;
    case 7: case 16: case 17: case 18: case 19: d[reg] = value & 0xFFFFu; break;  // OTZ, SZ0-SZ3
    case 28:  // IRGB sets IR1-IR3 from its three fields
        d[9] = (value & 0x1Fu) << 7;
        d[10] = (value & 0x3E0u) << 2;
        d[11] = (value >> 3) & 0xF80u;
        d[28] = d[29] = value & 0x7FFFu;
        break;
    case 14: d[14] = d[15] = value; break;  // SXY2 shows in SXYP
    case 15:                                // SXYP pushes the screen FIFO
        d[12] = d[13];
        d[13] = d[14];
        d[14] = d[15] = value;
        break;
    case 29: d[28] = d[29] = gte_orgb_of(d); break;  // ORGB is read-only
    case 30:
        d[30] = value;
        d[31] = gte_count_leading(static_cast<int32_t>(value));
        break;
    case 31: d[31] = gte_count_leading(static_cast<int32_t>(d[30])); break;  // LZCR is read-only
    default: d[reg] = value; break;
    }
}

__attribute__((always_inline)) inline void gte_move_write_ctrl(GteRegisters *r, uint32_t reg, uint32_t value) {
    if (gte_ctrl_is_half(reg)) {
        r->ctrl[reg] = gte_sext16(value);
    } else if (reg == 31) {
        // FLAG: bits 0-11 do not exist; bit 31 sums bits 30-23 and 18-13.
        value &= 0x7FFFF000u;
        r->ctrl[31] = (value & 0x7F87E000u) ? (value | 0x80000000u) : value;
    } else {
        r->ctrl[reg] = value;
    }
}
