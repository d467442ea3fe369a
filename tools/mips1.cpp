#include "tools/mips1.h"

#include <cstdio>

namespace {

uint32_t field_rs(uint32_t w) { return (w >> 21) & 31; }
uint32_t field_rt(uint32_t w) { return (w >> 16) & 31; }
uint32_t field_sa(uint32_t w) { return (w >> 6) & 31; }

const char* check_special(uint32_t w) {
  uint32_t funct = w & 63;
  switch (funct) {
    case 0x00: case 0x02: case 0x03:  // SLL SRL SRA; rs != 0 on SRL is ROTR (MIPS32r2)
      return field_rs(w) == 0 ? nullptr : "shift with non-zero rs field (rotate, MIPS32r2)";
    case 0x04: case 0x06: case 0x07:  // SLLV SRLV SRAV; sa != 0 on SRLV is ROTRV
      return field_sa(w) == 0 ? nullptr : "variable shift with non-zero sa field (MIPS32r2)";
    case 0x08:  // JR
      return (w & 0x001FFFC0) == 0 ? nullptr : "JR with non-zero rt/rd/hint fields (jr.hb, MIPS32r2)";
    case 0x09:  // JALR
      return (field_rt(w) == 0 && field_sa(w) == 0) ? nullptr : "JALR with non-zero rt/hint fields";
    case 0x0C: case 0x0D:  // SYSCALL BREAK
      return nullptr;
    case 0x10: case 0x12:  // MFHI MFLO
      return (w & 0x03FF07C0) == 0 ? nullptr : "MFHI/MFLO with non-zero rs/rt/sa";
    case 0x11: case 0x13:  // MTHI MTLO
      return (w & 0x001FFFC0) == 0 ? nullptr : "MTHI/MTLO with non-zero rt/rd/sa";
    case 0x18: case 0x19: case 0x1A: case 0x1B:  // MULT MULTU DIV DIVU
      return (w & 0x0000FFC0) == 0 ? nullptr : "MULT/DIV with non-zero rd/sa (MIPS32 or vendor form)";
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
    case 0x2A: case 0x2B:
      return field_sa(w) == 0 ? nullptr : "ALU operation with non-zero sa field";
    case 0x01: return "MOVF/MOVT (MIPS IV)";
    case 0x0A: case 0x0B: return "MOVZ/MOVN (MIPS IV)";
    case 0x0F: return "SYNC (MIPS II)";
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x36: return "trap instruction (MIPS II)";
    default:
      if (funct >= 0x14 && funct <= 0x17) return "64-bit shift (MIPS III)";
      if (funct >= 0x1C && funct <= 0x1F) return "64-bit multiply/divide (MIPS III)";
      if (funct >= 0x2C && funct <= 0x2F) return "64-bit add/sub (MIPS III)";
      if (funct >= 0x38) return "64-bit shift (MIPS III)";
      return "reserved SPECIAL function";
  }
}

const char* check_regimm(uint32_t w) {
  switch (field_rt(w)) {
    case 0x00: case 0x01: case 0x10: case 0x11: return nullptr;  // BLTZ BGEZ BLTZAL BGEZAL
    case 0x02: case 0x03: case 0x12: case 0x13: return "branch-likely (MIPS II)";
    default:
      if (field_rt(w) >= 0x08 && field_rt(w) <= 0x0E) return "trap instruction (MIPS II)";
      return "reserved REGIMM function";
  }
}

const char* check_cop0(uint32_t w) {
  uint32_t rs = field_rs(w);
  if (rs == 0x00 || rs == 0x04)  // MFC0 MTC0; a select field is MIPS32
    return (w & 0x7FF) == 0 ? nullptr : "MFC0/MTC0 with select or non-zero low bits (MIPS32)";
  if (rs == 0x10) {
    uint32_t funct = w & 63;
    if (funct == 0x10) return (w & 0x01FFFFC0) == 0 ? nullptr : "RFE with non-zero fields";
    if (funct == 0x18) return "ERET (MIPS III)";
    if (funct == 0x20) return "WAIT (MIPS32)";
    if (funct >= 0x01 && funct <= 0x08) return "TLB instruction (the console has no TLB)";
    return "reserved COP0 function";
  }
  return "COP0 operation the console CPU does not have";
}

const char* check_cop2(uint32_t w) {
  if (w & (1u << 25)) return nullptr;  // geometry engine command
  uint32_t rs = field_rs(w);
  if (rs == 0x00 || rs == 0x02 || rs == 0x04 || rs == 0x06)  // MFC2 CFC2 MTC2 CTC2
    return (w & 0x7FF) == 0 ? nullptr : "COP2 move with non-zero low bits";
  return "COP2 operation the geometry engine does not have";
}

}  // namespace

const char* mips1_reject_reason(uint32_t w) {
  uint32_t op = w >> 26;
  switch (op) {
    case 0x00: return check_special(w);
    case 0x01: return check_regimm(w);
    case 0x02: case 0x03: return nullptr;  // J JAL
    case 0x04: case 0x05: return nullptr;  // BEQ BNE
    case 0x06: case 0x07: return field_rt(w) == 0 ? nullptr : "BLEZ/BGTZ with non-zero rt";
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: return nullptr;
    case 0x0F: return field_rs(w) == 0 ? nullptr : "LUI with non-zero rs (AUI, MIPS32r6)";
    case 0x10: return check_cop0(w);
    case 0x11: return "COP1 floating point (the console has no FPU)";
    case 0x12: return check_cop2(w);
    case 0x13: return "COP3/COP1X (not present)";
    case 0x14: case 0x15: case 0x16: case 0x17: return "branch-likely (MIPS II)";
    case 0x18: case 0x19: return "DADDI/DADDIU (MIPS III)";
    case 0x1A: case 0x1B: return "LDL/LDR (MIPS III)";
    case 0x1C: return "SPECIAL2 (MIPS32: MUL/MADD/CLZ)";
    case 0x1D: return "JALX (MIPS16/microMIPS)";
    case 0x1F: return "SPECIAL3 (MIPS32r2: EXT/INS/SEB/SEH/RDHWR)";
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: return nullptr;
    case 0x27: return "LWU (MIPS III)";
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E: return nullptr;
    case 0x2C: case 0x2D: return "SDL/SDR (MIPS III)";
    case 0x2F: return "CACHE (MIPS III)";
    case 0x30: return "LL (MIPS II)";
    case 0x31: case 0x39: return "LWC1/SWC1 (the console has no FPU)";
    case 0x32: case 0x3A: return nullptr;  // LWC2 SWC2
    case 0x33: return "PREF (MIPS IV)";
    case 0x34: return "LLD (MIPS III)";
    case 0x35: case 0x3D: return "LDC1/SDC1 (MIPS II)";
    case 0x36: case 0x3E: return "LDC2/SDC2 (MIPS II)";
    case 0x37: return "LD (MIPS III)";
    case 0x38: return "SC (MIPS II)";
    case 0x3B: case 0x3F: return op == 0x3F ? "SD (MIPS III)" : "SWC3 (not present)";
    case 0x3C: return "SCD (MIPS III)";
    default: return "reserved opcode";
  }
}

namespace {

uint32_t word_at(const ElfFile& elf, size_t p) {
  return uint32_t(elf.bytes[p]) | uint32_t(elf.bytes[p + 1]) << 8 | uint32_t(elf.bytes[p + 2]) << 16 |
         uint32_t(elf.bytes[p + 3]) << 24;
}

bool check_range(const ElfFile& elf, const ElfSection& s, uint32_t from, uint32_t to,
                 std::vector<std::string>& problems) {
  bool ok = true;
  for (uint32_t at = from; at + 4 <= to; at += 4) {
    uint32_t w = word_at(elf, size_t(s.offset) + at);
    const char* why = mips1_reject_reason(w);
    if (!why) continue;
    ok = false;
    char line[256];
    std::snprintf(line, sizeof line, "%s+0x%X @0x%08X: %08X %s", s.name.c_str(), at, s.addr + at, w, why);
    problems.push_back(line);
  }
  return ok;
}

}  // namespace

bool mips1_check_elf(const ElfFile& elf, std::vector<std::string>& problems) {
  bool ok = true;
  for (const ElfSection& s : elf.sections) {
    if (s.type != ELF_SHT_PROGBITS || !(s.flags & ELF_SHF_EXECINSTR)) continue;
    ok = check_range(elf, s, 0, s.size, problems) && ok;
  }
  // Functions placed in data sections (code that is patched or copied at run
  // time) are instructions too.
  for (const ElfSymbol& sym : elf.symbols) {
    if ((sym.info & 0xF) != 2 || sym.size == 0 || sym.shndx == 0 || sym.shndx >= elf.sections.size()) continue;
    const ElfSection& s = elf.sections[sym.shndx];
    if (s.type != ELF_SHT_PROGBITS || (s.flags & ELF_SHF_EXECINSTR) || sym.value < s.addr) continue;
    uint32_t from = sym.value - s.addr;
    if (from > s.size || sym.size > s.size - from) continue;
    ok = check_range(elf, s, from, from + sym.size, problems) && ok;
  }
  return ok;
}
