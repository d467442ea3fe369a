#include "content/bios/tools/bios_layout.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <toml.hpp>

namespace {

constexpr uint32_t kRomSize = 0x80000;
constexpr uint32_t kRomBase = 0xBFC00000;
constexpr uint32_t kVectorBytes = 0x50;  // 0x80..0xCF

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

bool sym(const ElfFile& elf, const char* name, uint32_t& v, std::string& error, const char* which) {
  if (elf_find_symbol(elf, name, v)) return true;
  error = std::string(which) + " has no symbol " + name;
  return false;
}

// Bytes of an ELF's loadable contents at [addr, addr + n), with the gaps
// between sections zero as in a flat image; false when no section starts
// the range.
bool elf_bytes(const ElfFile& elf, uint32_t addr, uint32_t n, std::vector<uint8_t>& out) {
  out.assign(n, 0);
  bool starts = false;
  for (const ElfSection& s : elf.sections) {
    if (s.type != ELF_SHT_PROGBITS || !(s.flags & ELF_SHF_ALLOC) || s.size == 0) continue;
    uint64_t lo = std::max<uint64_t>(s.addr, addr);
    uint64_t hi = std::min<uint64_t>(uint64_t(s.addr) + s.size, uint64_t(addr) + n);
    if (s.addr == addr) starts = true;
    for (uint64_t a = lo; a < hi; ++a) {
      size_t from = size_t(s.offset) + size_t(a - s.addr);
      if (from >= elf.bytes.size()) return false;
      out[a - addr] = elf.bytes[from];
    }
  }
  return starts;
}

}  // namespace

const char* const bios_cd_read_labels[14] = {
    "kernel_cd_read_seek_ret",        "kernel_cd_read_seek_done_ret",  "kernel_cd_read_seek_failed_ret",
    "kernel_cd_read_read_ret",        "kernel_cd_read_read_done_ret",  "kernel_cd_read_read_failed_ret",
    "kernel_cd_read_read_end_ret",    "kernel_cd_read_fail_seek_ret",  "kernel_cd_read_fail_end_ret",
    "kernel_cd_read_fail_read_ret",   "kernel_cd_read_retry_ret",      "kernel_cd_read_fail_retry_ret",
    "kernel_cd_read_seek_wait",       "kernel_cd_read_read_wait",
};
const char* const bios_cd_read_event_words[3] = {"cd_event_done", "cd_event_failed", "cd_event_end"};

uint32_t bios_rom_word(const std::vector<uint8_t>& rom, uint32_t offset) {
  if (offset > rom.size() || rom.size() - offset < 4) return 0;
  return uint32_t(rom[offset]) | uint32_t(rom[offset + 1]) << 8 | uint32_t(rom[offset + 2]) << 16 |
         uint32_t(rom[offset + 3]) << 24;
}

bool bios_decode_vector_stub(const uint32_t w[4], uint32_t& target) {
  if ((w[0] & 0xFFFF0000u) == 0x3C080000u && (w[1] & 0xFFFF0000u) == 0x25080000u && w[2] == 0x01000008u &&
      w[3] == 0) {
    target = ((w[0] & 0xFFFFu) << 16) + uint32_t(int32_t(int16_t(w[1] & 0xFFFFu)));
    return true;
  }
  if ((w[0] & 0xFFFF0000u) == 0x24080000u && w[1] == 0x01000008u && w[2] == 0 && w[3] == 0) {
    target = uint32_t(int32_t(int16_t(w[0] & 0xFFFFu)));
    return true;
  }
  return false;
}

bool bios_decode_handler_pair(const uint32_t w[4], uint32_t& target) {
  uint32_t reg = (w[0] >> 16) & 31;
  if ((w[0] >> 26) != 0x0F || (w[1] >> 26) != 0x09) return false;   // LUI, ADDIU
  if (((w[1] >> 21) & 31) != reg || ((w[1] >> 16) & 31) != reg) return false;
  if (w[2] != ((reg << 21) | 8u) || w[3] != 0) return false;        // JR reg; NOP
  target = ((w[0] & 0xFFFFu) << 16) + uint32_t(int32_t(int16_t(w[1] & 0xFFFFu)));
  return true;
}

bool bios_image_load(const std::string& kernel_elf, const std::string& shell_elf, const std::string& rom_elf,
                     const std::string& rom_bin, BiosImage& out, std::string& error) {
  if (!elf_load_file(kernel_elf, out.kernel, error)) return false;
  if (!elf_load_file(shell_elf, out.shell, error)) return false;
  if (!elf_load_file(rom_elf, out.rom_elf, error)) return false;
  return tools_read_file(rom_bin, out.rom, error);
}

bool bios_layout_read(const std::string& path, BiosLayout& l, std::string& error) {
  try {
    const toml::value v = toml::parse(path);
    auto u = [&](const char* table, const char* key) -> uint32_t {
      const int64_t x = toml::find<int64_t>(v, table, key);
      if (x < 0 || x > 0xFFFFFFFFll) throw std::runtime_error(std::string(table) + "." + key + " out of range");
      return uint32_t(x);
    };
    auto list = [&](const char* table, const char* key) {
      std::vector<uint32_t> r;
      for (int64_t x : toml::find<std::vector<int64_t>>(v, table, key)) {
        if (x < 0 || x > 0xFFFFFFFFll) throw std::runtime_error(std::string(table) + "." + key + " out of range");
        r.push_back(uint32_t(x));
      }
      return r;
    };
    l.image_id = toml::find<std::string>(v, "image", "id");
    l.image_size = u("image", "size");
    l.image_base = u("image", "base");
    l.reset = u("image", "reset");
    l.kernel_ram_start = u("kernel", "ram_start");
    l.kernel_code_end = u("kernel", "code_end");
    l.kernel_image_end = u("kernel", "image_end");
    l.kernel_bss_end = u("kernel", "bss_end");
    l.kernel_rom_offset = u("kernel", "rom_offset");
    l.shell_entry = u("shell", "entry");
    l.shell_ram_start = u("shell", "ram_start");
    l.shell_image_end = u("shell", "image_end");
    l.shell_bss_end = u("shell", "bss_end");
    l.shell_rom_offset = u("shell", "rom_offset");
    l.vectors_rom_offset = u("vectors", "rom_offset");
    l.exception_vector = u("vectors", "exception_vector");
    l.stubs = list("vectors", "stubs");
    l.exception_handler = u("vectors", "exception_handler");
    l.a0_dispatch = u("vectors", "a0_dispatch");
    l.b0_dispatch = u("vectors", "b0_dispatch");
    l.c0_dispatch = u("vectors", "c0_dispatch");
    l.a0_table = u("vectors", "a0_table");
    l.b0_table = u("vectors", "b0_table");
    l.c0_table = u("vectors", "c0_table");
    l.exception_returns = list("routines", "exception_return");
    l.jump_buffer_returns = list("routines", "jump_buffer_return");
    l.setjmp = u("routines", "setjmp");
    l.exec = u("routines", "exec");
    l.patch_ranges = list("kernel", "patch_ranges");
    l.kbless_ram_lo = u("descriptor", "kbless_ram_lo");
    l.kbless_ram_hi = u("descriptor", "kbless_ram_hi");
    l.kbless_rom_off = u("descriptor", "kbless_rom_off");
    l.shell_entry_phys = u("descriptor", "shell_entry_phys");
    l.deliver_event_ret = u("descriptor", "deliver_event_ret");
    if (v.contains("cd_read")) {
      l.cd_read_entry = u("cd_read", "entry");
      l.cd_read_resume = list("cd_read", "resume");
      l.cd_read_events = list("cd_read", "events");
      if (l.cd_read_resume.size() != 14 || l.cd_read_events.size() != 3)
        throw std::runtime_error("cd_read needs 14 resume addresses and 3 event words");
    }
    if (l.patch_ranges.size() % 2) throw std::runtime_error("kernel.patch_ranges needs start/end pairs");
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
  return true;
}

bool bios_layout_derive(const BiosImage& img, BiosLayout& l, std::string& error) {
  const ElfFile& k = img.kernel;
  const ElfFile& s = img.shell;
  const ElfFile& r = img.rom_elf;
  uint32_t rom_kernel = 0, rom_shell = 0, rom_vectors = 0;
  l.image_id = "QUORVANIX";
  l.image_size = kRomSize;
  l.image_base = kRomBase;
  l.reset = r.entry;
  uint32_t ret = 0, hook = 0, ljmp = 0;
  bool ok = sym(k, "__kernel_start", l.kernel_ram_start, error, "kernel") &&
            sym(k, "__kernel_code_end", l.kernel_code_end, error, "kernel") &&
            sym(k, "__kernel_image_end", l.kernel_image_end, error, "kernel") &&
            sym(k, "__kernel_bss_end", l.kernel_bss_end, error, "kernel") &&
            sym(k, "kernel_exception_entry", l.exception_handler, error, "kernel") &&
            sym(k, "kernel_a0_dispatch", l.a0_dispatch, error, "kernel") &&
            sym(k, "kernel_b0_dispatch", l.b0_dispatch, error, "kernel") &&
            sym(k, "kernel_c0_dispatch", l.c0_dispatch, error, "kernel") &&
            sym(k, "kernel_b0_table", l.b0_table, error, "kernel") &&
            sym(k, "kernel_c0_table", l.c0_table, error, "kernel") &&
            sym(k, "kernel_return_from_exception", ret, error, "kernel") &&
            sym(k, "kernel_exit_through_hook", hook, error, "kernel") &&
            sym(k, "kernel_longjmp", ljmp, error, "kernel") &&
            sym(k, "kernel_setjmp", l.setjmp, error, "kernel") &&
            sym(k, "kernel_exec", l.exec, error, "kernel") &&
            sym(k, "kernel_deliver_event_ret", l.deliver_event_ret, error, "kernel") &&
            sym(s, "__shell_start", l.shell_ram_start, error, "shell") &&
            sym(s, "__shell_image_end", l.shell_image_end, error, "shell") &&
            sym(s, "__shell_bss_end", l.shell_bss_end, error, "shell") &&
            sym(r, "rom_kernel_image", rom_kernel, error, "ROM") &&
            sym(r, "rom_shell_image", rom_shell, error, "ROM") &&
            sym(r, "rom_vectors", rom_vectors, error, "ROM");
  if (!ok) return false;
  if (!sym(k, "kernel_cd_read", l.cd_read_entry, error, "kernel")) return false;
  l.cd_read_resume.assign(14, 0);
  l.cd_read_events.assign(3, 0);
  for (int i = 0; i < 14; ++i)
    if (!sym(k, bios_cd_read_labels[i], l.cd_read_resume[i], error, "kernel")) return false;
  for (int i = 0; i < 3; ++i)
    if (!sym(k, bios_cd_read_event_words[i], l.cd_read_events[i], error, "kernel")) return false;
  l.kernel_rom_offset = rom_kernel - kRomBase;
  l.shell_rom_offset = rom_shell - kRomBase;
  l.vectors_rom_offset = rom_vectors - kRomBase;
  l.shell_entry = s.entry;
  l.a0_table = 0x200;
  l.exception_vector = 0x80000080u;
  l.stubs = {0xA0, 0xB0, 0xC0};
  l.exception_returns = {ret};
  l.jump_buffer_returns = {hook, ljmp};
  l.patch_ranges.clear();
  l.kbless_ram_lo = l.kernel_ram_start;
  l.kbless_ram_hi = l.kernel_code_end;
  l.kbless_rom_off = l.kernel_rom_offset;
  l.shell_entry_phys = 0;  // the shell is the boot path itself: nothing to skip
  return true;
}

std::string bios_layout_format(const BiosLayout& l) {
  auto list = [](const std::vector<uint32_t>& v) {
    std::string t = "[";
    for (size_t i = 0; i < v.size(); ++i) t += (i ? ", " : "") + hex(v[i]);
    return t + "]";
  };
  std::string t;
  t += "# Layout of the quorvanix BIOS image, for the generator and the runtime.\n";
  t += "# The build checks every value against the linked image; after a change to\n";
  t += "# the BIOS sources, refresh it with the bios_layout_update target.\n\n";
  t += "[image]\n";
  t += "id = \"" + l.image_id + "\"\n";
  t += "size = " + hex(l.image_size) + "\n";
  t += "base = " + hex(l.image_base) + "   # linked address of ROM offset 0\n";
  t += "reset = " + hex(l.reset) + "\n\n";
  t += "[kernel]\n";
  t += "# Runs from RAM at these (KUSEG) addresses; the image is copied there from ROM at reset.\n";
  t += "ram_start = " + hex(l.kernel_ram_start) + "\n";
  t += "code_end = " + hex(l.kernel_code_end) + "   # end of code and read-only data: stays equal to the ROM image\n";
  t += "image_end = " + hex(l.kernel_image_end) + "   # end of the copied image (initialised data follows the code)\n";
  t += "bss_end = " + hex(l.kernel_bss_end) + "\n";
  t += "rom_offset = " + hex(l.kernel_rom_offset) + "   # ROM offset of the byte copied to ram_start\n";
  t += "patch_ranges = " + list(l.patch_ranges) + "   # start/end pairs of code a game may overwrite: none\n\n";
  t += "[shell]\n";
  t += "entry = " + hex(l.shell_entry) + "\n";
  t += "ram_start = " + hex(l.shell_ram_start) + "\n";
  t += "image_end = " + hex(l.shell_image_end) + "\n";
  t += "bss_end = " + hex(l.shell_bss_end) + "\n";
  t += "rom_offset = " + hex(l.shell_rom_offset) + "   # ROM offset of the byte copied to ram_start\n\n";
  t += "[vectors]\n";
  t += "rom_offset = " + hex(l.vectors_rom_offset) + "   # the 0x50 bytes copied to 0x80..0xCF\n";
  t += "exception_vector = " + hex(l.exception_vector) + "   # LUI k0 / ADDIU k0,k0 / JR k0 / NOP\n";
  t += "exception_handler = " + hex(l.exception_handler) + "   # the address that pair loads\n";
  t += "stubs = " + list(l.stubs) + "   # ADDIU t0,$zero,dispatcher / JR t0 / NOP / NOP, function number in t1\n";
  t += "a0_dispatch = " + hex(l.a0_dispatch) + "\n";
  t += "b0_dispatch = " + hex(l.b0_dispatch) + "\n";
  t += "c0_dispatch = " + hex(l.c0_dispatch) + "\n";
  t += "a0_table = " + hex(l.a0_table) + "\n";
  t += "b0_table = " + hex(l.b0_table) + "\n";
  t += "c0_table = " + hex(l.c0_table) + "\n\n";
  t += "[routines]\n";
  t += "# Restores the interrupted thread from the current TCB and ends with JR k0 / RFE.\n";
  t += "exception_return = " + list(l.exception_returns) + "\n";
  t += "# Reload ra, sp, fp, s0..s7, gp from a jump buffer and JR ra: the interrupt exit\n";
  t += "# through the HookEntryInt buffer (returns 1) and longjmp (buffer a0, returns a1).\n";
  t += "jump_buffer_return = " + list(l.jump_buffer_returns) + "\n";
  t += "setjmp = " + hex(l.setjmp) + "\n";
  t += "exec = " + hex(l.exec) + "   # calls pc0; a booted program's return ends at address 0\n\n";
  if (l.cd_read_entry) {
    t += "[cd_read]\n";
    t += "# CdReadSector (A0:A5h): seek, wait, read, wait, with retries, through the kernel's calls.\n";
    t += "entry = " + hex(l.cd_read_entry) + "\n";
    t += "# Where its calls return and its wait loops start: seek, seek done, seek failed, read,\n";
    t += "# read done, read failed, read end, four failure reports, the retry report, the two waits.\n";
    t += "resume = " + list(l.cd_read_resume) + "\n";
    t += "events = " + list(l.cd_read_events) + "   # kernel words: done, failed, end-of-data handles\n\n";
  }
  t += "[descriptor]\n";
  t += "# The values above in the fields of a BIOS backend descriptor.\n";
  t += "kbless_ram_lo = " + hex(l.kbless_ram_lo) + "\n";
  t += "kbless_ram_hi = " + hex(l.kbless_ram_hi) + "\n";
  t += "kbless_rom_off = " + hex(l.kbless_rom_off) + "\n";
  t += "shell_entry_phys = " + hex(l.shell_entry_phys) + "   # no boot skip: the shell boots the disc itself and plays no intro\n";
  t += "deliver_event_ret = " + hex(l.deliver_event_ret) + "   # where DeliverEvent's handler call returns\n";
  return t;
}

std::vector<std::string> bios_layout_compare(const BiosLayout& a, const BiosLayout& b) {
  std::vector<std::string> d;
  auto one = [&](const char* key, uint32_t x, uint32_t y) {
    if (x != y) d.push_back(std::string(key) + ": file " + hex(x) + ", image " + hex(y));
  };
  auto many = [&](const char* key, const std::vector<uint32_t>& x, const std::vector<uint32_t>& y) {
    if (x != y) d.push_back(std::string(key) + ": the file's list differs from the image's");
  };
  if (a.image_id != b.image_id) d.push_back("image.id: file " + a.image_id + ", image " + b.image_id);
  one("image.size", a.image_size, b.image_size);
  one("image.base", a.image_base, b.image_base);
  one("image.reset", a.reset, b.reset);
  one("kernel.ram_start", a.kernel_ram_start, b.kernel_ram_start);
  one("kernel.code_end", a.kernel_code_end, b.kernel_code_end);
  one("kernel.image_end", a.kernel_image_end, b.kernel_image_end);
  one("kernel.bss_end", a.kernel_bss_end, b.kernel_bss_end);
  one("kernel.rom_offset", a.kernel_rom_offset, b.kernel_rom_offset);
  many("kernel.patch_ranges", a.patch_ranges, b.patch_ranges);
  one("shell.entry", a.shell_entry, b.shell_entry);
  one("shell.ram_start", a.shell_ram_start, b.shell_ram_start);
  one("shell.image_end", a.shell_image_end, b.shell_image_end);
  one("shell.bss_end", a.shell_bss_end, b.shell_bss_end);
  one("shell.rom_offset", a.shell_rom_offset, b.shell_rom_offset);
  one("vectors.rom_offset", a.vectors_rom_offset, b.vectors_rom_offset);
  one("vectors.exception_vector", a.exception_vector, b.exception_vector);
  many("vectors.stubs", a.stubs, b.stubs);
  one("vectors.exception_handler", a.exception_handler, b.exception_handler);
  one("vectors.a0_dispatch", a.a0_dispatch, b.a0_dispatch);
  one("vectors.b0_dispatch", a.b0_dispatch, b.b0_dispatch);
  one("vectors.c0_dispatch", a.c0_dispatch, b.c0_dispatch);
  one("vectors.a0_table", a.a0_table, b.a0_table);
  one("vectors.b0_table", a.b0_table, b.b0_table);
  one("vectors.c0_table", a.c0_table, b.c0_table);
  many("routines.exception_return", a.exception_returns, b.exception_returns);
  many("routines.jump_buffer_return", a.jump_buffer_returns, b.jump_buffer_returns);
  one("routines.setjmp", a.setjmp, b.setjmp);
  one("routines.exec", a.exec, b.exec);
  one("cd_read.entry", a.cd_read_entry, b.cd_read_entry);
  many("cd_read.resume", a.cd_read_resume, b.cd_read_resume);
  many("cd_read.events", a.cd_read_events, b.cd_read_events);
  one("descriptor.kbless_ram_lo", a.kbless_ram_lo, b.kbless_ram_lo);
  one("descriptor.kbless_ram_hi", a.kbless_ram_hi, b.kbless_ram_hi);
  one("descriptor.kbless_rom_off", a.kbless_rom_off, b.kbless_rom_off);
  one("descriptor.shell_entry_phys", a.shell_entry_phys, b.shell_entry_phys);
  one("descriptor.deliver_event_ret", a.deliver_event_ret, b.deliver_event_ret);
  return d;
}

std::vector<std::string> bios_image_verify(const BiosImage& img, const BiosLayout& l) {
  std::vector<std::string> p;
  if (img.rom.size() != kRomSize) {
    p.push_back("ROM is " + std::to_string(img.rom.size()) + " bytes, not 524288");
    return p;
  }
  auto placed = [&](const ElfFile& elf, const char* what, uint32_t ram, uint32_t end, uint32_t off) {
    if (end < ram || off > kRomSize || end - ram > kRomSize - off) {
      p.push_back(std::string(what) + " does not fit in the ROM at " + hex(off));
      return;
    }
    std::vector<uint8_t> bytes;
    if (!elf_bytes(elf, ram, end - ram, bytes)) {
      p.push_back(std::string(what) + ": the ELF has no contents for " + hex(ram) + ".." + hex(end));
      return;
    }
    for (uint32_t i = 0; i < bytes.size(); ++i) {
      if (img.rom[off + i] != bytes[i]) {
        p.push_back(std::string(what) + " differs from the ROM at ROM offset " + hex(off + i));
        return;
      }
    }
  };
  placed(img.kernel, "kernel image", l.kernel_ram_start, l.kernel_image_end, l.kernel_rom_offset);
  placed(img.shell, "shell image", l.shell_ram_start, l.shell_image_end, l.shell_rom_offset);

  if (l.vectors_rom_offset > kRomSize - kVectorBytes) {
    p.push_back("vector words lie outside the ROM");
    return p;
  }
  uint32_t w[20];
  for (int i = 0; i < 20; ++i) w[i] = bios_rom_word(img.rom, l.vectors_rom_offset + 4 * i);
  uint32_t target = 0;
  if (!bios_decode_handler_pair(w, target) || target != l.exception_handler)
    p.push_back("the words for 0x80 do not load the exception handler " + hex(l.exception_handler));
  const uint32_t want[3] = {l.a0_dispatch, l.b0_dispatch, l.c0_dispatch};
  for (int v = 0; v < 3; ++v) {
    if (!bios_decode_vector_stub(w + 8 + 4 * v, target) || target != want[v])
      p.push_back("the stub for " + hex(0xA0 + 0x10 * v) + " does not jump to " + hex(want[v]));
  }
  // Each exception return ends in JR k0 with RFE in its delay slot (read
  // from the kernel image in the ROM, already checked against the ELF).
  for (uint32_t at : l.exception_returns) {
    bool found = false;
    if (at >= l.kernel_ram_start && at < l.kernel_code_end) {
      for (uint32_t a = at; a + 8 <= l.kernel_code_end && a < at + 0x200; a += 4) {
        uint32_t off = l.kernel_rom_offset + (a - l.kernel_ram_start);
        if (bios_rom_word(img.rom, off) != 0x03400008u) continue;
        found = bios_rom_word(img.rom, off + 4) == 0x42000010u;
        break;
      }
    }
    if (!found) p.push_back("exception return " + hex(at) + " does not end in JR k0 / RFE");
  }
  return p;
}
