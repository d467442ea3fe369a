#include "content/tests/host/guest_runner.h"

#include <cstring>

namespace {

constexpr uint32_t kRamSize = 2 * 1024 * 1024;
constexpr uint32_t kReturnSentinel = 0xFFFFFFF0u;

struct Cpu {
  uint32_t r[32] = {};
  uint32_t hi = 0, lo = 0, pc = 0, next_pc = 0;
  uint32_t sr = 0, cause = 0, epc = 0;
  std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
  uint8_t scratch[1024] = {};
  std::string error;
  std::string tty;
};

uint8_t* locate(Cpu& c, uint32_t address, uint32_t size) {
  uint32_t phys = address & 0x1FFFFFFFu;
  if (phys < 0x00800000u) return c.ram.data() + (phys & (kRamSize - 1));
  if (phys >= 0x1F800000u && phys + size <= 0x1F800400u) return c.scratch + (phys - 0x1F800000u);
  return nullptr;
}

uint32_t load(Cpu& c, uint32_t address, uint32_t size) {
  if (address & (size - 1)) {
    c.error = "misaligned load";
    return 0;
  }
  uint8_t* p = locate(c, address, size);
  if (!p) {
    c.error = "load outside RAM and scratchpad";
    return 0;
  }
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

void store(Cpu& c, uint32_t address, uint32_t size, uint32_t value) {
  if (address & (size - 1)) {
    c.error = "misaligned store";
    return;
  }
  uint8_t* p = locate(c, address, size);
  if (!p) {
    c.error = "store outside RAM and scratchpad";
    return;
  }
  for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t(value >> (8 * i));
}

// The kernel calls the CPU-only programs make; everything else stops the run.
void kernel_call(Cpu& c, uint32_t vector) {
  uint32_t fn = c.r[9];
  if (vector == 0xB0 && fn == 0x3D) {
    c.tty += char(c.r[4]);
  } else if (vector == 0xA0 && fn == 0x44) {
    // FlushCache: nothing is cached here
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "kernel call %02Xh:%02Xh is not served here", vector, fn);
    c.error = buf;
    return;
  }
  c.pc = c.r[31];
  c.next_pc = c.pc + 4;
}

void step(Cpu& c) {
  uint32_t pc = c.pc;
  if (pc == 0xA0 || pc == 0xB0 || pc == 0xC0) return kernel_call(c, pc);
  uint32_t w = load(c, pc, 4);
  if (!c.error.empty()) return;
  c.pc = c.next_pc;
  c.next_pc += 4;
  uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
  uint32_t imm = w & 0xFFFF, simm = uint32_t(int32_t(int16_t(imm)));
  uint32_t s = c.r[rs], t = c.r[rt];
  uint32_t branch_target = c.pc + (simm << 2);
  auto set = [&](uint32_t reg, uint32_t v) {
    if (reg) c.r[reg] = v;
  };
  auto overflow_check = [&](uint32_t a, uint32_t b, uint32_t result, bool subtract) {
    bool ovf = subtract ? (((a ^ b) & (a ^ result)) >> 31) : ((~(a ^ b) & (a ^ result)) >> 31);
    if (ovf) c.error = "signed overflow";
    return !ovf;
  };
  switch (op) {
    case 0x00:
      switch (w & 63) {
        case 0x00: set(rd, t << sa); break;
        case 0x02: set(rd, t >> sa); break;
        case 0x03: set(rd, uint32_t(int32_t(t) >> sa)); break;
        case 0x04: set(rd, t << (s & 31)); break;
        case 0x06: set(rd, t >> (s & 31)); break;
        case 0x07: set(rd, uint32_t(int32_t(t) >> (s & 31))); break;
        case 0x08: c.next_pc = s; break;
        case 0x09: set(rd, pc + 8); c.next_pc = s; break;
        case 0x0C: c.error = "SYSCALL is not served here"; break;
        case 0x0D: c.error = "BREAK"; break;
        case 0x10: set(rd, c.hi); break;
        case 0x11: c.hi = s; break;
        case 0x12: set(rd, c.lo); break;
        case 0x13: c.lo = s; break;
        case 0x18: {
          int64_t p = int64_t(int32_t(s)) * int64_t(int32_t(t));
          c.hi = uint32_t(uint64_t(p) >> 32);
          c.lo = uint32_t(p);
          break;
        }
        case 0x19: {
          uint64_t p = uint64_t(s) * t;
          c.hi = uint32_t(p >> 32);
          c.lo = uint32_t(p);
          break;
        }
        case 0x1A:
          if (t == 0) {
            c.lo = int32_t(s) < 0 ? 1 : 0xFFFFFFFFu;
            c.hi = s;
          } else if (s == 0x80000000u && t == 0xFFFFFFFFu) {
            c.lo = 0x80000000u;
            c.hi = 0;
          } else {
            c.lo = uint32_t(int32_t(s) / int32_t(t));
            c.hi = uint32_t(int32_t(s) % int32_t(t));
          }
          break;
        case 0x1B:
          if (t == 0) {
            c.lo = 0xFFFFFFFFu;
            c.hi = s;
          } else {
            c.lo = s / t;
            c.hi = s % t;
          }
          break;
        case 0x20: if (overflow_check(s, t, s + t, false)) set(rd, s + t); break;
        case 0x21: set(rd, s + t); break;
        case 0x22: if (overflow_check(s, t, s - t, true)) set(rd, s - t); break;
        case 0x23: set(rd, s - t); break;
        case 0x24: set(rd, s & t); break;
        case 0x25: set(rd, s | t); break;
        case 0x26: set(rd, s ^ t); break;
        case 0x27: set(rd, ~(s | t)); break;
        case 0x2A: set(rd, int32_t(s) < int32_t(t)); break;
        case 0x2B: set(rd, s < t); break;
        default: c.error = "reserved SPECIAL function";
      }
      break;
    case 0x01: {
      bool link = (rt & 0x1E) == 0x10;
      bool taken = (rt & 1) ? int32_t(s) >= 0 : int32_t(s) < 0;
      if (link) set(31, pc + 8);
      if (taken) c.next_pc = branch_target;
      break;
    }
    case 0x02: c.next_pc = (c.pc & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); break;
    case 0x03: set(31, pc + 8); c.next_pc = (c.pc & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); break;
    case 0x04: if (s == t) c.next_pc = branch_target; break;
    case 0x05: if (s != t) c.next_pc = branch_target; break;
    case 0x06: if (int32_t(s) <= 0) c.next_pc = branch_target; break;
    case 0x07: if (int32_t(s) > 0) c.next_pc = branch_target; break;
    case 0x08: if (overflow_check(s, simm, s + simm, false)) set(rt, s + simm); break;
    case 0x09: set(rt, s + simm); break;
    case 0x0A: set(rt, int32_t(s) < int32_t(simm)); break;
    case 0x0B: set(rt, s < simm); break;
    case 0x0C: set(rt, s & imm); break;
    case 0x0D: set(rt, s | imm); break;
    case 0x0E: set(rt, s ^ imm); break;
    case 0x0F: set(rt, imm << 16); break;
    case 0x10:
      if (rs == 0) {
        set(rt, rd == 12 ? c.sr : rd == 13 ? c.cause : rd == 14 ? c.epc : 0);
      } else if (rs == 4) {
        if (rd == 12) c.sr = t;
        if (rd == 13) c.cause = (c.cause & ~0x300u) | (t & 0x300u);
      } else if (rs == 0x10 && (w & 63) == 0x10) {
        c.sr = (c.sr & ~0xFu) | ((c.sr >> 2) & 0xFu);
      } else {
        c.error = "COP0 operation not served here";
      }
      break;
    case 0x20: set(rt, uint32_t(int32_t(int8_t(load(c, s + simm, 1))))); break;
    case 0x21: set(rt, uint32_t(int32_t(int16_t(load(c, s + simm, 2))))); break;
    case 0x23: set(rt, load(c, s + simm, 4)); break;
    case 0x24: set(rt, load(c, s + simm, 1)); break;
    case 0x25: set(rt, load(c, s + simm, 2)); break;
    case 0x22:
    case 0x26: {
      uint32_t a = s + simm, k = a & 3, mem = load(c, a & ~3u, 4);
      if (op == 0x22)
        set(rt, (t & (0x00FFFFFFu >> (8 * k))) | (mem << (24 - 8 * k)));
      else
        set(rt, (k == 0 ? 0 : t & (0xFFFFFFFFu << (32 - 8 * k))) | (mem >> (8 * k)));
      break;
    }
    case 0x28: store(c, s + simm, 1, t); break;
    case 0x29: store(c, s + simm, 2, t); break;
    case 0x2B: store(c, s + simm, 4, t); break;
    case 0x2A:
    case 0x2E: {
      uint32_t a = s + simm, k = a & 3, mem = load(c, a & ~3u, 4), v;
      if (op == 0x2A)
        v = (k == 3 ? 0 : mem & (0xFFFFFF00u << (8 * k))) | (t >> (24 - 8 * k));
      else
        v = (mem & ~(0xFFFFFFFFu << (8 * k))) | (t << (8 * k));
      store(c, a & ~3u, 4, v);
      break;
    }
    default: c.error = "opcode not served here";
  }
  if (!c.error.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " at 0x%08X (word %08X)", pc, w);
    c.error += buf;
  }
}

}  // namespace

uint32_t GuestRun::word(uint32_t address) const {
  uint32_t p = address & (kRamSize - 1) & ~3u;
  if (ram.size() < kRamSize) return 0;
  return uint32_t(ram[p]) | uint32_t(ram[p + 1]) << 8 | uint32_t(ram[p + 2]) << 16 | uint32_t(ram[p + 3]) << 24;
}

GuestRun guest_run_exe(const std::vector<uint8_t>& exe, uint64_t max_instructions, bool with_kernel) {
  GuestRun run;
  if (exe.size() < 2048 + 4) {
    run.error = "file too small";
    return run;
  }
  auto hword = [&](size_t at) {
    return uint32_t(exe[at]) | uint32_t(exe[at + 1]) << 8 | uint32_t(exe[at + 2]) << 16 | uint32_t(exe[at + 3]) << 24;
  };
  uint32_t pc = hword(0x10), load_addr = hword(0x18), size = hword(0x1C), stack = hword(0x30);
  if ((load_addr & 0x1FFFFFFFu) + uint64_t(size) > kRamSize || exe.size() != 2048 + size_t(size)) {
    run.error = "image does not fit";
    return run;
  }
  Cpu c;
  std::memcpy(c.ram.data() + (load_addr & 0x1FFFFFFFu), exe.data() + 2048, size);
  // Something at the kernel vectors, as a BIOS would leave there; calls to
  // them are served by kernel_call before any fetch.
  if (with_kernel)
    for (uint32_t vector : {0xA0u, 0xB0u, 0xC0u}) c.ram[vector] = 0x08;
  c.pc = pc;
  c.next_pc = pc + 4;
  c.r[29] = stack ? stack : 0x801EFF00u;
  c.r[31] = kReturnSentinel;
  c.sr = 0x40000000u;  // COP0 usable, interrupts off
  while (run.instructions < max_instructions) {
    if (c.pc == kReturnSentinel) {
      run.finished = true;
      break;
    }
    step(c);
    ++run.instructions;
    if (!c.error.empty()) break;
  }
  if (!run.finished && c.error.empty()) c.error = "instruction limit reached";
  run.error = c.error;
  run.tty = c.tty;
  run.ram = std::move(c.ram);
  return run;
}
