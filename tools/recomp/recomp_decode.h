// Field extraction and transfer classification of MIPS I instruction words.
#pragma once
#include <cstdint>

inline uint32_t mips_op(uint32_t w) { return w >> 26; }
inline uint32_t mips_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t mips_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t mips_rd(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t mips_sa(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t mips_funct(uint32_t w) { return w & 63; }
inline uint32_t mips_simm(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFF); }

struct MipsTransfer {
    enum Kind { None, Branch, BranchLink, Jump, JumpLink, JumpReg, JumpRegLink } kind = None;
    uint32_t target = 0;  // static target of branches and J/JAL
};

inline MipsTransfer mips_transfer(uint32_t w, uint32_t pc) {
    MipsTransfer t;
    uint32_t op = mips_op(w);
    uint32_t branch_target = pc + 4 + (mips_simm(w) << 2);
    switch (op) {
    case 0:
        if (mips_funct(w) == 8) t.kind = MipsTransfer::JumpReg;
        else if (mips_funct(w) == 9) t.kind = MipsTransfer::JumpRegLink;
        break;
    case 1: {
        uint32_t rt = mips_rt(w);
        if (rt == 0 || rt == 1) t.kind = MipsTransfer::Branch;
        else if (rt == 16 || rt == 17) t.kind = MipsTransfer::BranchLink;
        t.target = branch_target;
        break;
    }
    case 2: t.kind = MipsTransfer::Jump; t.target = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2); break;
    case 3: t.kind = MipsTransfer::JumpLink; t.target = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2); break;
    case 4: case 5: case 6: case 7: t.kind = MipsTransfer::Branch; t.target = branch_target; break;
    default: break;
    }
    if (t.kind == MipsTransfer::None) t.target = 0;
    return t;
}

inline bool mips_is_transfer(uint32_t w) { return mips_transfer(w, 0).kind != MipsTransfer::None; }
