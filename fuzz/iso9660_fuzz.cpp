// The input is a 2048-byte-sector volume from sector 16 on (the volume
// descriptors); the 16 system-area sectors before it are zero.
#include <vector>

#include "fuzz/fuzz_files.h"
#include "media/disc/check.h"
#include "media/disc/image.h"
#include "media/disc/iso9660.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> iso(16 * kDiscUserSectorSize, 0);
    iso.insert(iso.end(), data, data + size);
    iso.resize((iso.size() + kDiscUserSectorSize - 1) / kDiscUserSectorSize * kDiscUserSectorSize, 0);
    std::filesystem::path p = fuzz_write("volume.iso", iso.data(), iso.size());
    DiscImage image;
    if (!disc_image_open(&image, p)) return 0;
    if (!disc_image_probe_iso(&image)) return 0;
    std::vector<DiscIsoEntry> root = disc_iso_list_dir(&image, "");
    for (size_t i = 0; i < root.size() && i < 8; i++) {
        if (root[i].is_dir) (void)disc_iso_list_dir(&image, root[i].name);
    }
    DiscIsoEntry e;
    (void)disc_iso_find(&image, "SYSTEM.CNF", &e);
    (void)disc_iso_find(&image, "SUB/A.TXT", &e);
    static std::vector<uint8_t> buffer(64 * 1024);
    (void)disc_iso_read_file(&image, "SYSTEM.CNF", buffer.data(), buffer.size());
    if (!root.empty() && !root[0].is_dir)
        (void)disc_iso_read_file(&image, root[0].name, buffer.data(), buffer.size());
    // The boot check: SYSTEM.CNF's BOOT line and the boot file's header.
    DiscCheckReport report;
    disc_check_boot(report, &image);
    return 0;
}
