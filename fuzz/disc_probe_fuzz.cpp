// A bare disc image as a player picks it (.bin: raw or user-data sectors
// decided from the content), opened, probed for a volume and read around.
#include <vector>

#include "fuzz/fuzz_files.h"
#include "media/disc/check.h"
#include "media/disc/image.h"
#include "media/disc/iso9660.h"
#include "media/disc/resolve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::filesystem::path p = fuzz_write("disc.bin", data, size);
    DiscImageInfo info = disc_resolve_image(p);
    DiscImage image;
    if (!disc_image_open(&image, info.mount)) return 0;
    uint8_t sector[kDiscRawSectorSize];
    uint32_t end = disc_image_leadout(&image);
    for (uint32_t lba : {0u, 1u, 16u, end ? end - 1 : 0u, end, 0x7FFFFFFFu}) {
        (void)disc_image_read_raw(&image, lba, sector);
        (void)disc_image_read_user(&image, lba, sector);
    }
    if (disc_image_probe_iso(&image)) {
        DiscIsoEntry e;
        (void)disc_iso_find(&image, "SYSTEM.CNF", &e);
    }
    // The whole look at the image the host takes before a boot.
    DiscCheckReport report;
    disc_inspect_toc(report, info);
    return 0;
}
