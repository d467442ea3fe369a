// discimage-patch <image.bin> <first lba> <data file>: writes the data
// file's bytes over the user data of the Mode 2 Form 1 sectors from
// <first lba> on, in place, rebuilding each sector's EDC and ECC. The
// example packages use it to make a rebuilt disc for their delta.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cdsector.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: discimage-patch <image.bin> <first lba> <data file>\n");
        return 2;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long first = std::strtoul(argv[2], &end, 10);
    if (errno || !end || *end || first > 0x7FFFFFFFul) {
        std::fprintf(stderr, "discimage-patch: bad LBA %s\n", argv[2]);
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "discimage-patch: cannot read %s\n", argv[3]);
        return 1;
    }
    std::fstream image(argv[1], std::ios::binary | std::ios::in | std::ios::out);
    if (!image) {
        std::fprintf(stderr, "discimage-patch: cannot open %s\n", argv[1]);
        return 1;
    }
    image.seekg(0, std::ios::end);
    const uint64_t size = uint64_t(image.tellg());
    const uint64_t sectors = (data.size() + CD_SECTOR_DATA - 1) / CD_SECTOR_DATA;
    if ((first + sectors) * CD_SECTOR_RAW > size) {
        std::fprintf(stderr, "discimage-patch: the data runs past the end of the image\n");
        return 1;
    }
    for (uint64_t i = 0; i < sectors; ++i) {
        const uint64_t lba = first + i;
        uint8_t sector[CD_SECTOR_RAW];
        image.seekg(std::streamoff(lba * CD_SECTOR_RAW));
        image.read(reinterpret_cast<char *>(sector), CD_SECTOR_RAW);
        if (!image || sector[15] != 2 || (sector[18] & CD_SUBMODE_FORM2)) {
            std::fprintf(stderr, "discimage-patch: LBA %llu is not a Mode 2 Form 1 sector\n", (unsigned long long)lba);
            return 1;
        }
        uint8_t user[CD_SECTOR_DATA];
        std::memcpy(user, sector + 24, CD_SECTOR_DATA);
        const size_t n = std::min<size_t>(CD_SECTOR_DATA, data.size() - size_t(i) * CD_SECTOR_DATA);
        std::memcpy(user, data.data() + size_t(i) * CD_SECTOR_DATA, n);
        uint8_t subheader[4];
        std::memcpy(subheader, sector + 16, 4);
        cd_build_mode2_sector(sector, uint32_t(lba), subheader, user);
        image.seekp(std::streamoff(lba * CD_SECTOR_RAW));
        image.write(reinterpret_cast<const char *>(sector), CD_SECTOR_RAW);
        if (!image) {
            std::fprintf(stderr, "discimage-patch: cannot write %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}
