#include "tools/elf32.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}
bool in_file(const std::vector<uint8_t>& b, uint64_t offset, uint64_t size) {
  return offset <= b.size() && size <= b.size() - offset;
}

std::string string_at(const std::vector<uint8_t>& b, const ElfSection& table, uint32_t index) {
  if (index >= table.size) return {};
  size_t start = size_t(table.offset) + index;
  size_t end = size_t(table.offset) + table.size;
  size_t n = start;
  while (n < end && b[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b.data() + start), n - start);
}

}  // namespace

bool elf_parse(std::vector<uint8_t> bytes, ElfFile& out, std::string& error) {
  out = ElfFile{};
  const std::vector<uint8_t>& b = bytes;
  if (b.size() < 52 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0) {
    error = "not an ELF file";
    return false;
  }
  if (b[4] != 1 || b[5] != 1) {
    error = "not a 32-bit little-endian ELF file";
    return false;
  }
  if (rd16(b, 18) != 8) {
    error = "not a MIPS ELF file";
    return false;
  }
  out.entry = rd32(b, 24);
  uint32_t phoff = rd32(b, 28), shoff = rd32(b, 32);
  uint16_t phentsize = rd16(b, 42), phnum = rd16(b, 44);
  uint16_t shentsize = rd16(b, 46), shnum = rd16(b, 48), shstrndx = rd16(b, 50);

  if (phnum != 0) {
    if (phentsize < 32 || !in_file(b, phoff, uint64_t(phentsize) * phnum)) {
      error = "program headers out of range";
      return false;
    }
    for (uint32_t i = 0; i < phnum; ++i) {
      size_t p = size_t(phoff) + size_t(i) * phentsize;
      ElfSegment s;
      s.type = rd32(b, p);
      s.offset = rd32(b, p + 4);
      s.vaddr = rd32(b, p + 8);
      s.filesz = rd32(b, p + 16);
      s.memsz = rd32(b, p + 20);
      s.flags = rd32(b, p + 24);
      if (s.type == ELF_PT_LOAD && !in_file(b, s.offset, s.filesz)) {
        error = "loadable segment out of range";
        return false;
      }
      out.segments.push_back(s);
    }
  }
  if (shnum != 0) {
    if (shentsize < 40 || !in_file(b, shoff, uint64_t(shentsize) * shnum)) {
      error = "section headers out of range";
      return false;
    }
    std::vector<uint32_t> name_index(shnum);
    std::vector<uint32_t> links(shnum);
    for (uint32_t i = 0; i < shnum; ++i) {
      size_t p = size_t(shoff) + size_t(i) * shentsize;
      ElfSection s;
      name_index[i] = rd32(b, p);
      s.type = rd32(b, p + 4);
      s.flags = rd32(b, p + 8);
      s.addr = rd32(b, p + 12);
      s.offset = rd32(b, p + 16);
      s.size = rd32(b, p + 20);
      links[i] = rd32(b, p + 24);
      if (s.type != ELF_SHT_NOBITS && s.type != 0 && !in_file(b, s.offset, s.size)) {
        error = "section " + std::to_string(i) + " out of range";
        return false;
      }
      out.sections.push_back(s);
    }
    if (shstrndx < shnum) {
      for (uint32_t i = 0; i < shnum; ++i)
        out.sections[i].name = string_at(b, out.sections[shstrndx], name_index[i]);
    }
    for (uint32_t i = 0; i < shnum; ++i) {
      const ElfSection& st = out.sections[i];
      if (st.type != ELF_SHT_SYMTAB) continue;
      if (links[i] >= shnum) {
        error = "symbol table names a missing string table";
        return false;
      }
      const ElfSection& strs = out.sections[links[i]];
      for (uint32_t at = 0; at + 16 <= st.size; at += 16) {
        size_t p = size_t(st.offset) + at;
        ElfSymbol sym;
        sym.name = string_at(b, strs, rd32(b, p));
        sym.value = rd32(b, p + 4);
        sym.size = rd32(b, p + 8);
        sym.info = b[p + 12];
        sym.shndx = rd16(b, p + 14);
        if (!sym.name.empty()) out.symbols.push_back(std::move(sym));
      }
    }
  }
  out.bytes = std::move(bytes);
  return true;
}

bool elf_load_file(const std::string& path, ElfFile& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!tools_read_file(path, bytes, error)) return false;
  if (!elf_parse(std::move(bytes), out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool elf_find_symbol(const ElfFile& elf, const std::string& name, uint32_t& value) {
  for (const ElfSymbol& s : elf.symbols) {
    if (s.name == name) {
      value = s.value;
      return true;
    }
  }
  return false;
}

bool tools_read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) error = "cannot read " + path;
  return ok;
}

bool tools_write_file(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
  // A file that already holds these bytes is left as it is: its time stays,
  // so the build sees an unchanged output and rebuilds nothing made from it
  // (a runtime library relinked into a tool must not remake the guest
  // content the tool's output feeds).
  std::error_code size_ec;
  const auto old_size = std::filesystem::file_size(path, size_ec);
  if (!size_ec && old_size == data.size()) {
    std::vector<uint8_t> old;
    std::string ignored;
    if (tools_read_file(path, old, ignored) && old == data) return true;
  }
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    error = "cannot create " + tmp;
    return false;
  }
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::remove(tmp.c_str());
    error = "cannot write " + tmp;
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::remove(tmp.c_str());
    error = "cannot rename " + tmp + " to " + path + ": " + ec.message();
    return false;
  }
  return true;
}
