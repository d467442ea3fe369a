#include "tools/psxexe.h"

#include <algorithm>
#include <cstdio>
#include <cstdarg>
#include <cstring>

namespace {

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void wr32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
const char* segment_name(uint32_t base) {
  return base == 0 ? "KUSEG" : base == 0x80000000u ? "KSEG0" : "KSEG1";
}
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

}  // namespace

uint32_t psxexe_segment_of(uint32_t a) {
  if (a < 0x00800000u) return 0;
  if (a >= 0x80000000u && a < 0x80800000u) return 0x80000000u;
  if (a >= 0xA0000000u && a < 0xA0800000u) return 0xA0000000u;
  return 0xFFFFFFFFu;
}

PsxExeHeader psxexe_read_header(const uint8_t* h) {
  PsxExeHeader r;
  r.pc = rd32(h + 0x10);
  r.gp = rd32(h + 0x14);
  r.load_address = rd32(h + 0x18);
  r.text_size = rd32(h + 0x1C);
  r.data_address = rd32(h + 0x20);
  r.data_size = rd32(h + 0x24);
  r.bss_address = rd32(h + 0x28);
  r.bss_size = rd32(h + 0x2C);
  r.stack_base = rd32(h + 0x30);
  r.stack_offset = rd32(h + 0x34);
  return r;
}

bool psxexe_check_header(const uint8_t* h, std::string& text) {
  text.clear();
  if (std::memcmp(h, "PS-X EXE", 8) != 0) {
    text = "Invalid magic identifier. Expected 'PS-X EXE', got '" +
           std::string(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 8)) + "'";
    return false;
  }
  PsxExeHeader x = psxexe_read_header(h);
  uint32_t la = x.load_address, ts = x.text_size, pc = x.pc;
  bool la_ok = (la < 0x20000000u || (la >= 0x80000000u && la <= 0xBFFFFFFFu)) && (la & 0x1FFFFFFFu) < 0x800000u;
  if (!la_ok) {
    text = fmt("Invalid load address 0x%08X. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
               "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF", la);
    return false;
  }
  if (ts == 0) {
    text = "Invalid file size: 0 bytes";
    return false;
  }
  if (ts > 0x800000u) {
    text = fmt("Suspicious file size: %u bytes (> 8 MiB main-RAM window)", ts);
    return false;
  }
  if ((la & 0x1FFFFFFFu) + ts > 0x800000u) {
    text = fmt("Load region overflows RAM: 0x%08X-0x%08X (beyond 0x%08X)", la, la + ts,
               psxexe_segment_of(la) | 0x800000u);
    return false;
  }
  uint32_t pc_seg = psxexe_segment_of(pc);
  if (pc_seg == 0xFFFFFFFFu) {
    text = fmt("Invalid entry point 0x%08X. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", pc);
    return false;
  }
  uint32_t la_seg = psxexe_segment_of(la);
  if (pc_seg != la_seg) {
    text = fmt("Entry point 0x%08X (%s) and load address 0x%08X (%s) are in different segments; "
               "an image has one link segment",
               pc, segment_name(pc_seg), la, segment_name(la_seg));
    return false;
  }
  if (pc < la || pc >= la + ts)
    text = fmt("Warning: Entry point 0x%08X is outside loaded range [0x%08X, 0x%08X). "
               "This may indicate overlay-based loading.",
               pc, la, la + ts);
  return true;
}

bool psxexe_check(const std::vector<uint8_t>& file, std::string& text) {
  if (file.size() <= PSXEXE_HEADER_SIZE + 3) {
    text = fmt("Buffer too small: %zu bytes (minimum 2052 bytes)", file.size());
    return false;
  }
  if (!psxexe_check_header(file.data(), text)) return false;
  PsxExeHeader x = psxexe_read_header(file.data());
  uint64_t want = uint64_t(PSXEXE_HEADER_SIZE) + x.text_size;
  if (file.size() != want) {
    text = fmt("File size mismatch: header specifies %llu bytes total (2048 + %u), got %zu",
               static_cast<unsigned long long>(want), x.text_size, file.size());
    return false;
  }
  if (x.bss_size == 0) return true;
  uint32_t ba = x.bss_address & 0x1FFFFFFFu;
  uint32_t la = x.load_address & 0x1FFFFFFFu;
  uint32_t end = (x.load_address + x.text_size) & 0x1FFFFFFFu;
  if (ba >= end) return true;
  if (ba >= la) {
    const uint8_t* image = file.data() + PSXEXE_HEADER_SIZE;
    for (uint32_t i = ba - la; i < x.text_size; ++i) {
      if (image[i] != 0) {
        text = fmt("BSS section [0x%08X, 0x%08X) overlaps non-zero code/data [0x%08X, 0x%08X)", x.bss_address,
                   x.bss_address + x.bss_size, x.load_address, x.load_address + x.text_size);
        return false;
      }
    }
    return true;
  }
  text = fmt("BSS section [0x%08X, 0x%08X) begins before code [0x%08X, 0x%08X)", x.bss_address,
             x.bss_address + x.bss_size, x.load_address, x.load_address + x.text_size);
  return false;
}

bool psxexe_pack(const ElfFile& elf, const PsxExeOptions& options, std::vector<uint8_t>& out,
                 std::string& error) {
  uint64_t lo = UINT64_MAX, hi = 0, bss_lo = UINT64_MAX, bss_hi = 0;
  for (const ElfSection& s : elf.sections) {
    if (!(s.flags & ELF_SHF_ALLOC) || s.size == 0) continue;
    if (s.type == ELF_SHT_NOBITS) {
      bss_lo = std::min<uint64_t>(bss_lo, s.addr);
      bss_hi = std::max<uint64_t>(bss_hi, uint64_t(s.addr) + s.size);
    } else {
      lo = std::min<uint64_t>(lo, s.addr);
      hi = std::max<uint64_t>(hi, uint64_t(s.addr) + s.size);
    }
  }
  if (lo == UINT64_MAX) {
    error = "the ELF has no loadable contents";
    return false;
  }
  if (hi - lo > 0x800000u) {
    error = "loadable contents span more than 8 MiB";
    return false;
  }
  uint32_t text_size = uint32_t((hi - lo + PSXEXE_HEADER_SIZE - 1) / PSXEXE_HEADER_SIZE * PSXEXE_HEADER_SIZE);
  out.assign(PSXEXE_HEADER_SIZE + size_t(text_size), 0);
  for (const ElfSection& s : elf.sections) {
    if (!(s.flags & ELF_SHF_ALLOC) || s.size == 0 || s.type == ELF_SHT_NOBITS) continue;
    std::memcpy(out.data() + PSXEXE_HEADER_SIZE + (s.addr - lo), elf.bytes.data() + s.offset, s.size);
  }
  uint8_t* h = out.data();
  std::memcpy(h, "PS-X EXE", 8);
  uint32_t gp = 0;
  elf_find_symbol(elf, "_gp", gp);
  wr32(h + 0x10, elf.entry);
  wr32(h + 0x14, gp);
  wr32(h + 0x18, uint32_t(lo));
  wr32(h + 0x1C, text_size);
  if (bss_lo != UINT64_MAX) {
    wr32(h + 0x28, uint32_t(bss_lo));
    wr32(h + 0x2C, uint32_t((bss_hi - bss_lo + 3) & ~uint64_t(3)));
  }
  wr32(h + 0x30, options.stack_base);
  wr32(h + 0x34, options.stack_offset);
  size_t id_len = std::min<size_t>(options.identification.size(), 0x7E0 - 0x4C - 1);
  std::memcpy(h + 0x4C, options.identification.data(), id_len);

  std::string text;
  if (!psxexe_check(out, text)) {
    error = "packed file fails its check: " + text;
    out.clear();
    return false;
  }
  if (!text.empty()) error = text;  // a warning only
  return true;
}
