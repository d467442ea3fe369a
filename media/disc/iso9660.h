// A small ISO9660 reader over an open DiscImage's user-data reads: the
// primary volume descriptor, the root directory or one directory below it,
// and file contents. Used by the host side (SYSTEM.CNF, the boot program);
// the guest reads the disc through the emulated drive instead.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/disc/image.h"

struct DiscIsoEntry {
    std::string name;  // identifier up to the first ';', as stored
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_dir = false;
};

// Directory extents above this size are treated as damaged (a real
// directory of a CD volume is a few sectors long).
constexpr uint32_t kDiscIsoMaxDirBytes = 4u << 20;

bool disc_image_probe_iso(DiscImage *image);
std::vector<DiscIsoEntry> disc_iso_read_dir(const DiscImage *image, uint32_t lba, uint32_t size);
std::vector<DiscIsoEntry> disc_iso_list_dir(const DiscImage *image, const std::string &name);
bool disc_iso_find(const DiscImage *image, const std::string &path, DiscIsoEntry *out);
uint64_t disc_iso_read_file(const DiscImage *image, const std::string &path, uint8_t *buffer, uint64_t length);
