#include "media/fuzz/chd_fuzz.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "media/disc/chd.h"
#include "media/disc/image.h"

int media_fuzz_chd_header(const uint8_t *data, size_t size) {
    ChdHeader h;
    std::string error;
    if (!chd_parse_header(data, size, size, &h, &error)) return 0;
    if (h.map_offset < size) {
        std::vector<ChdMapEntry> map;
        chd_decode_map(h, data + h.map_offset, size - size_t(h.map_offset), size, &map, &error);
    }
    return 0;
}

int media_fuzz_chd_map(const uint8_t *data, size_t size) {
    if (size < kChdHeaderSize) return 0;
    ChdHeader h;
    std::string error;
    // The map is taken to start right after the header, whatever the
    // header says, so mutations land in the map itself.
    if (!chd_parse_header(data, kChdHeaderSize, uint64_t(size) + (1u << 20), &h, &error)) return 0;
    std::vector<ChdMapEntry> map;
    if (chd_decode_map(h, data + kChdHeaderSize, size - kChdHeaderSize, size, &map, &error)) {
        // A map that decodes has every entry inside the file.
        for (const auto &e : map)
            if (e.type <= kChdStored && e.offset + e.length > size) __builtin_trap();
    }
    return 0;
}

int media_fuzz_chd_reader(const uint8_t *data, size_t size) {
    // The reader opens a path: an in-memory file stands for it.
    static int fd = memfd_create("chd_fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    std::string error;
    DiscChdImage *c = disc_chd_open(path, &error);
    if (!c) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    DiscImage img;
    if (disc_chd_attach(&img, c)) {
        uint8_t raw[2352], user[2048];
        const uint32_t end = disc_image_leadout(&img) < 2000 ? disc_image_leadout(&img) : 2000;
        for (uint32_t lba = 0; lba < end; lba++) {
            if (!disc_image_read_raw(&img, lba, raw) && disc_image_read_error(&img).empty()) __builtin_trap();
            disc_image_read_user(&img, lba, user);
        }
        disc_image_close(&img);
    } else {
        disc_chd_free(c);
    }
    return 0;
}
