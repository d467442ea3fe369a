#include "tools/tests/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

ProgramRun run_program(const std::vector<std::string>& argv) {
  ProgramRun run;
  int fds[2];
  if (argv.empty() || pipe(fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  run.started = true;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.output.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool program_available(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

uint32_t edc_bitwise(const uint8_t* data, size_t size) {
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
  }
  return crc;
}

namespace {

uint8_t times_alpha(uint8_t x, int n) {
  for (int i = 0; i < n; ++i) x = uint8_t((x << 1) ^ ((x & 0x80) ? 0x1D : 0));
  return x;
}

// Both syndromes of one codeword of n symbols (weights alpha^(n-1-i)).
bool codeword_ok(const std::vector<uint8_t>& symbols) {
  int n = int(symbols.size());
  uint8_t s0 = 0, s1 = 0;
  for (int i = 0; i < n; ++i) {
    s0 ^= symbols[i];
    s1 ^= times_alpha(symbols[i], n - 1 - i);
  }
  return s0 == 0 && s1 == 0;
}

uint8_t from_bcd(uint8_t v) { return uint8_t((v >> 4) * 10 + (v & 15)); }

}  // namespace

std::string sector_problem(const uint8_t* s, uint32_t lba) {
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  if (std::memcmp(s, sync, 12) != 0) return "bad sync";
  uint32_t frame = lba + 150;
  if (from_bcd(s[12]) != frame / 4500 || from_bcd(s[13]) != (frame / 75) % 60 || from_bcd(s[14]) != frame % 75)
    return "header address does not match the sector's position";
  if (s[15] != 2) return "not a Mode 2 sector";
  if (std::memcmp(s + 16, s + 20, 4) != 0) return "subheader copies differ";
  if (s[18] & 0x20) {
    // Form 2 (XA audio, interleave fillers): 2324 data bytes, an EDC over
    // subheader and data, no ECC.
    uint32_t edc2 = uint32_t(s[2348]) | uint32_t(s[2349]) << 8 | uint32_t(s[2350]) << 16 | uint32_t(s[2351]) << 24;
    return edc2 == edc_bitwise(s + 16, 2332) ? "" : "Form 2 EDC mismatch";
  }
  uint32_t edc = uint32_t(s[2072]) | uint32_t(s[2073]) << 8 | uint32_t(s[2074]) << 16 | uint32_t(s[2075]) << 24;
  if (edc != edc_bitwise(s + 16, 2056)) return "EDC mismatch";
  // The protected area from byte 12 with the header taken as zero.
  std::vector<uint8_t> area(s + 12, s + 2352);
  std::fill(area.begin(), area.begin() + 4, 0);
  for (int plane = 0; plane < 2; ++plane) {
    for (int c = 0; c < 43; ++c) {
      std::vector<uint8_t> cw;
      for (int r = 0; r < 26; ++r) cw.push_back(area[2 * (43 * r + c) + plane]);
      if (!codeword_ok(cw)) return "P parity wrong (column " + std::to_string(c) + ")";
    }
    for (int d = 0; d < 26; ++d) {
      std::vector<uint8_t> cw;
      for (int k = 0; k < 43; ++k) cw.push_back(area[2 * ((44 * k + 43 * d) % 1118) + plane]);
      cw.push_back(area[2 * (1118 + d) + plane]);
      cw.push_back(area[2 * (1144 + d) + plane]);
      if (!codeword_ok(cw)) return "Q parity wrong (diagonal " + std::to_string(d) + ")";
    }
  }
  return {};
}

std::vector<uint8_t> user_data(const std::vector<uint8_t>& raw, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count && (i + 1) * 2352 <= raw.size(); ++i)
    out.insert(out.end(), raw.begin() + long(i * 2352 + 24), raw.begin() + long(i * 2352 + 24 + 2048));
  return out;
}

namespace {
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
}  // namespace

std::vector<uint8_t> make_elf(uint32_t entry, const std::vector<TestSection>& sections,
                              const std::vector<TestSymbol>& symbols) {
  // Layout: header, section contents, .symtab, .strtab, .shstrtab, section headers.
  std::vector<uint8_t> out(52, 0);
  std::string shstr(1, '\0'), str(1, '\0');
  struct Placed {
    uint32_t name, type, flags, addr, offset, size, link, entsize;
  };
  std::vector<Placed> placed;
  placed.push_back({0, 0, 0, 0, 0, 0, 0, 0});
  for (const TestSection& s : sections) {
    Placed p{uint32_t(shstr.size()), s.type, s.flags, s.addr, uint32_t(out.size()), 0, 0, 0};
    shstr += s.name + '\0';
    if (s.type == 8) {
      p.size = s.nobits_size;
    } else {
      p.size = uint32_t(s.data.size());
      out.insert(out.end(), s.data.begin(), s.data.end());
    }
    placed.push_back(p);
  }
  while (out.size() % 4) out.push_back(0);
  uint32_t symtab_index = uint32_t(placed.size());
  Placed symtab{uint32_t(shstr.size()), 2, 0, 0, uint32_t(out.size()), 0, symtab_index + 1, 16};
  shstr += std::string(".symtab") + '\0';
  out.resize(out.size() + 16, 0);  // null symbol
  for (const TestSymbol& sym : symbols) {
    size_t at = out.size();
    out.resize(at + 16, 0);
    put32(out, at, uint32_t(str.size()));
    put32(out, at + 4, sym.value);
    put32(out, at + 8, sym.size);
    out[at + 12] = uint8_t(0x10 | sym.type);  // global
    put16(out, at + 14, sym.section);
    str += sym.name + '\0';
  }
  symtab.size = uint32_t(out.size()) - symtab.offset;
  placed.push_back(symtab);
  Placed strtab{uint32_t(shstr.size()), 3, 0, 0, uint32_t(out.size()), uint32_t(str.size()), 0, 0};
  shstr += std::string(".strtab") + '\0';
  out.insert(out.end(), str.begin(), str.end());
  placed.push_back(strtab);
  Placed shs{uint32_t(shstr.size()), 3, 0, 0, 0, 0, 0, 0};
  shstr += std::string(".shstrtab") + '\0';
  shs.offset = uint32_t(out.size());
  shs.size = uint32_t(shstr.size());
  out.insert(out.end(), shstr.begin(), shstr.end());
  placed.push_back(shs);
  while (out.size() % 4) out.push_back(0);
  uint32_t shoff = uint32_t(out.size());
  for (const Placed& p : placed) {
    size_t at = out.size();
    out.resize(at + 40, 0);
    put32(out, at, p.name);
    put32(out, at + 4, p.type);
    put32(out, at + 8, p.flags);
    put32(out, at + 12, p.addr);
    put32(out, at + 16, p.offset);
    put32(out, at + 20, p.size);
    put32(out, at + 24, p.link);
    put32(out, at + 36, p.entsize);
  }
  std::memcpy(out.data(), "\x7f" "ELF", 4);
  out[4] = 1;
  out[5] = 1;
  out[6] = 1;
  put16(out, 16, 2);   // executable
  put16(out, 18, 8);   // MIPS
  put32(out, 20, 1);
  put32(out, 24, entry);
  put32(out, 32, shoff);
  put16(out, 40, 52);
  put16(out, 42, 32);
  put16(out, 46, 40);
  put16(out, 48, uint16_t(placed.size()));
  put16(out, 50, uint16_t(placed.size() - 1));
  return out;
}

std::vector<uint8_t> words_le(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

std::string temp_dir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("qv_" + tag + "_XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  return made ? std::string(made) : std::string();
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(f);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
